#include "engine/services/fileutils.h"

#include <filesystem>
#include <system_error>

int64_t GetFileSizeByName(const TPathFileName& fileName) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path(fileName);  // Linux names are bytes: UTF-8 passes as it is
  if (!fs::is_regular_file(path, ec) || ec) return -1;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : int64_t(size);
}
