#include "shellfolders/newfolder.h"

#include <sys/stat.h>

#include <QFile>
#include <cerrno>

namespace vq::shellfolders {

namespace {

// Past this many taken names the parent is not one a person would browse.
constexpr int kMaxNumber = 10000;

}  // namespace

TNewFolder MakeNewFolder(const QString& Parent) {
  const QString Base = Parent.endsWith(u'/') ? Parent : Parent + u'/';
  for (int Number = 1; Number <= kMaxNumber; ++Number) {
    const QString Name = Number == 1 ? QStringLiteral("New Folder") : QStringLiteral("New Folder (%1)").arg(Number);
    const QString Path = Base + Name;
    // mkdir itself decides whether the name is taken, so a folder made by
    // someone else meanwhile is never adopted.
    if (::mkdir(QFile::encodeName(Path).constData(), 0777) == 0) return {Path, 0};
    if (errno != EEXIST) return {QString(), errno};
  }
  return {QString(), EEXIST};
}

}  // namespace vq::shellfolders
