#include "engine/binding/dynlib.h"

#include <dlfcn.h>

#include <filesystem>

#include "engine/services/engineerror.h"

namespace {

std::string JoinFolder(const std::string& folder, const std::string& file) {
  if (folder.empty() || folder.back() == '/') return folder + file;
  return folder + "/" + file;
}

std::string LastDlError() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

}  // namespace

std::string ResolveLibraryPath(const std::string& folder, const std::string& file, bool sysLib,
                               const std::function<bool(const std::string&)>& fileExists) {
  if (file.find('/') != std::string::npos) return file;
  if (!sysLib && !folder.empty()) {
    std::string full = JoinFolder(folder, file);
    if (fileExists(full)) return full;
  }
  return file;
}

void* LoadLibraryWithPath(const std::string& folder, const std::string& file, bool sysLib,
                          std::string& errorText) {
  auto exists = [](const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
  };
  const std::string path = ResolveLibraryPath(folder, file, sysLib, exists);
  // An absolute path leaves the working directory and the search path alone;
  // the library's own dependencies resolve to the copies already loaded
  // because sets load in dependency order.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) errorText = "Load library " + path + " error: " + LastDlError();
  return handle;
}

void FreeLibrary(void* handle) {
  if (handle) dlclose(handle);
}

void* LoadFunction(const std::string& libraryFile, void* handle, const char* name, bool allowMissing) {
  dlerror();
  void* address = dlsym(handle, name);
  if (!address && !allowMissing) {
    throw EEngineError(std::string("Load function ") + name + "@" + libraryFile + " error: " + LastDlError());
  }
  return address;
}
