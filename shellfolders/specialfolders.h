// The special-folder identifiers a browse dialog's root may name, and the
// folders they stand for on this system.
#pragma once

#include <QString>
#include <cstdint>
#include <span>

namespace vq::shellfolders {

struct TSpecialFolder {
  int32_t ID;
  const char* Name;
};

// Every identifier, in value order.
std::span<const TSpecialFolder> SpecialFolders();

bool IsSpecialFolderID(int32_t ID);

// The folder an identifier stands for, following the user's own folders;
// empty when this system has no such folder or it does not exist.
QString SpecialFolderPath(int32_t ID);

}  // namespace vq::shellfolders
