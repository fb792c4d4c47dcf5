// Makes the "New Folder" that the browse dialog's make-folder button adds.
#pragma once

#include <QString>

namespace vq::shellfolders {

struct TNewFolder {
  QString Path;   // the folder made; empty when refused
  int Error = 0;  // errno of the refusal
};

// "New Folder" inside Parent, or "New Folder (2)" and so on when taken.
TNewFolder MakeNewFolder(const QString& Parent);

}  // namespace vq::shellfolders
