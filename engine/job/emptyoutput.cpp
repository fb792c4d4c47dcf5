#include "engine/job/emptyoutput.h"

#include <sys/stat.h>
#include <unistd.h>

std::string LocalPathOfOutput(const std::string& url) {
  return LocalPathOfURL(url);
}

bool DeleteIfEmptyRegularFile(const std::string& path) {
  if (path.empty()) return false;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode) || info.st_size != 0) return false;
  return unlink(path.c_str()) == 0;
}

TCreatedOutput NoteCreatedOutput(const std::string& url) {
  TCreatedOutput created;
  created.path = LocalPathOfOutput(url);
  if (created.path.empty()) return created;
  struct stat info {};
  if (lstat(created.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return created;
  created.identity.exists = true;
  created.identity.device = uint64_t(info.st_dev);
  created.identity.inode = uint64_t(info.st_ino);
  return created;
}

bool RemoveCreatedOutput(const TCreatedOutput& created) {
  if (!created.identity.exists) return false;
  struct stat info {};
  if (lstat(created.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (uint64_t(info.st_dev) != created.identity.device || uint64_t(info.st_ino) != created.identity.inode) return false;
  return unlink(created.path.c_str()) == 0;
}
