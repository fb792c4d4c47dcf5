#include "player/sdl/sdlloader.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "engine/binding/dynlib.h"
#include "engine/services/engineerror.h"

namespace vq::player {

namespace {

// Real paths of the libraries loaded by some loader, under SDLLoaderLock().
std::set<std::string>& LoadedPaths() {
  static std::set<std::string> paths;
  return paths;
}

std::string JoinPath(const std::string& folder, const std::string& file) {
  if (folder.empty() || folder.back() == '/') return folder + file;
  return folder + "/" + file;
}

// The canonical path of the file behind a handle: two requests that end at
// the same library (two folders without SDL both reach the system's) are one.
std::string RealPathOf(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(map->l_name, ec);
  return ec ? std::string(map->l_name) : real.string();
}

std::string VersionText(int major, int minor, int patch) {
  char text[40];
  std::snprintf(text, sizeof text, "%d.%d.%d", major, minor, patch);
  return text;
}

}  // namespace

std::mutex& SDLLoaderLock() {
  static std::mutex lock;
  return lock;
}

TSDLLoader::~TSDLLoader() {
  Unload();
}

bool TSDLLoader::Load(const TPathFileName& path, const TPathFileName& file) {
  const std::string fullPath = JoinPath(path, file);
  if (Loaded() && libFile_ == fullPath) return true;
  std::lock_guard lock(SDLLoaderLock());
  DoUnload();
  std::string error;
  void* handle = LoadLibraryWithPath(path, file, false, error);
  if (!handle) {
    // The message names the file asked for, not where the search ended.
    const std::size_t reason = error.find(" error: ");
    lastErrMsg_ =
        "Load library " + fullPath + " error: " + (reason == std::string::npos ? error : error.substr(reason + 8));
    return false;
  }
  const std::string realPath = RealPathOf(handle);
  if (LoadedPaths().count(realPath)) {
    FreeLibrary(handle);
    lastErrMsg_ = fullPath + " alreay loaded in another instance.";
    return false;
  }
  handle_ = handle;
  try {
    Bind(fullPath);
    fixuped_ = true;
  } catch (const std::exception& e) {
    lastErrMsg_ = e.what();
    DoUnload();
    return false;
  }
  libFile_ = fullPath;
  realPath_ = realPath;
  LoadedPaths().insert(realPath_);
  return true;
}

void TSDLLoader::Bind(const std::string& libFile) {
  try {
    ForEachEntry(table_, [&](const char* name, auto& entry) { LoadFunction(libFile, handle_, name, entry); });
    const SDL_version* linked = table_.SDL_Linked_Version();
    const int have[3] = {linked ? linked->major : 0, linked ? linked->minor : 0, linked ? linked->patch : 0};
    // Same 1.2 series (the structures agree) and not older than the headers.
    if (have[0] != SDL_MAJOR_VERSION || have[1] != SDL_MINOR_VERSION || have[2] < SDL_PATCHLEVEL) {
      throw EEngineError("Load library " + libFile + " error: version " + VersionText(have[0], have[1], have[2]) +
                         ", need " + VersionText(SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_PATCHLEVEL));
    }
  } catch (...) {
    table_ = {};
    throw;
  }
}

void TSDLLoader::Unload() {
  std::lock_guard lock(SDLLoaderLock());
  DoUnload();
}

void TSDLLoader::DoUnload() {
  if (fixuped_) {
    table_ = {};
    fixuped_ = false;
  }
  if (handle_) {
    FreeLibrary(handle_);
    handle_ = nullptr;
  }
  if (!libFile_.empty()) {
    LoadedPaths().erase(realPath_);
    libFile_.clear();
    realPath_.clear();
  }
}

}  // namespace vq::player
