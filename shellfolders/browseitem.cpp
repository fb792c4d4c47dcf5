#include "shellfolders/browseitem.h"

namespace vq::shellfolders {

QString BrowseDisplayName(const QString& Path, const QString& TreeName) {
  QString Name = TreeName.isEmpty() ? Path : TreeName;
  if (Name == Path) {
    const QString Last = Path.mid(Path.lastIndexOf(u'/') + 1);
    // A root has no last component; an empty name would show nothing.
    if (!Last.isEmpty()) Name = Last;
  }
  return Name;
}

}  // namespace vq::shellfolders
