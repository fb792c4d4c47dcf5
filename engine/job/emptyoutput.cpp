#include "engine/job/emptyoutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include "engine/services/unicodeprotocol.h"

std::string LocalPathOfOutput(const std::string& url) {
  const std::string resolved = ResolveEngineURL(url);
  static constexpr char kFile[] = "file:";
  if (resolved.rfind(kFile, 0) == 0) return resolved.substr(sizeof(kFile) - 1);
  // Any other "proto:" prefix before the first "/" is a protocol, not a file.
  const auto colon = resolved.find(':');
  if (colon != std::string::npos && colon < resolved.find('/')) return {};
  return resolved;
}

bool DeleteIfEmptyRegularFile(const std::string& path) {
  if (path.empty()) return false;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode) || info.st_size != 0) return false;
  return unlink(path.c_str()) == 0;
}
