// One item of the folder tree as the dialog's events see it.
#pragma once

#include <QString>

namespace vq::shellfolders {

struct TBrowseItem {
  QString Path;         // file-system path; empty for an item without one
  QString DisplayName;  // the name the tree shows
};

// The item's display name: the tree's name, else the path, and a name equal to
// the path becomes the path's last component ("/" stays "/").
QString BrowseDisplayName(const QString& Path, const QString& TreeName);

}  // namespace vq::shellfolders
