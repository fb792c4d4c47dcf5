#include "engine/services/fileutils.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "engine/services/unicodeprotocol.h"

int64_t GetFileSizeByName(const TPathFileName& fileName) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path(fileName);  // Linux names are bytes: UTF-8 passes as it is
  if (!fs::is_regular_file(path, ec) || ec) return -1;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : int64_t(size);
}

std::string LocalPathOfURL(const std::string& url) {
  const std::string resolved = ResolveEngineURL(url);
  static constexpr char kFile[] = "file:";
  if (resolved.rfind(kFile, 0) == 0) return resolved.substr(sizeof(kFile) - 1);
  // Any other "proto:" prefix before the first "/" is a protocol, not a file.
  const auto colon = resolved.find(':');
  if (colon != std::string::npos && colon < resolved.find('/')) return {};
  return resolved;
}

TFileIdentity FileIdentityOf(const std::string& localPath) {
  namespace fs = std::filesystem;
  TFileIdentity identity;
  if (localPath.empty()) return identity;
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(localPath), ec);
  if (ec) absolute = fs::path(localPath);
  const fs::path normal = fs::weakly_canonical(absolute, ec);
  identity.path = (ec ? absolute.lexically_normal() : normal).string();
  struct stat info {};
  if (stat(localPath.c_str(), &info) == 0) {
    identity.exists = true;
    identity.device = uint64_t(info.st_dev);
    identity.inode = uint64_t(info.st_ino);
  }
  return identity;
}

bool SameFile(const TFileIdentity& a, const TFileIdentity& b) {
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
  return !a.path.empty() && a.path == b.path;
}

std::string NotAFileOrDeviceRefusal(const TPathFileName& fileName) {
  const std::string path = LocalPathOfURL(FileNameToUTF8(fileName));
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return {};
  if (!S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode)) return {};
  return fileName + ": not a regular file or device";
}
