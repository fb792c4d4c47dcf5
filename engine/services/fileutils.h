// File-system queries of the engine.
#pragma once

#include <cstdint>
#include <string>

#include "engine/services/ffbasecomponent.h"

// Size in bytes of a regular file (symbolic links followed); -1 when the name
// is missing, a folder or anything else that has no file size.
int64_t GetFileSizeByName(const TPathFileName& fileName);

// The local path a name or URL stands for ("file:" and "unicode:" forms too),
// or empty when it names no local file (any other protocol).
std::string LocalPathOfURL(const std::string& url);

// Which file a local path names: its device and inode when it exists (links
// followed), and its absolute path with links and dot pieces resolved as far
// as the path exists.
struct TFileIdentity {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string path;
};
TFileIdentity FileIdentityOf(const std::string& localPath);
// The same file under any spelling: by device and inode where both exist,
// else by the normalised path. Empty paths name no file.
bool SameFile(const TFileIdentity& a, const TFileIdentity& b);

// A FIFO or a socket may block an open or a read in the kernel for good,
// where no interrupt reaches: such a local name gets "%s: not a regular file
// or device". Empty for anything else (character and block devices are
// capture devices; protocols and URLs are not looked at).
std::string NotAFileOrDeviceRefusal(const TPathFileName& fileName);
