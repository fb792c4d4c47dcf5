// Loads SDL 1.2 from a folder and binds its entry points. Each player owns
// one loader and copies the bound table after a successful load. SDL is a
// process-wide singleton, so one loaded library (by its real path) belongs to
// one loader at a time; the lock that guards that list also serialises the
// players' start-up of SDL, which reads its settings from the environment.
#pragma once

#include <mutex>
#include <string>

#include "engine/services/ffbasecomponent.h"
#include "player/sdl/sdlapi.h"

namespace vq::player {

// The soname the loader opens.
inline constexpr const char* kSDLLibraryName = "libSDL-1.2.so.0";

// The process-wide lock of the loaded-library list and of SDL's start-up.
std::mutex& SDLLoaderLock();

class TSDLLoader {
 public:
  TSDLLoader() = default;
  ~TSDLLoader();
  TSDLLoader(const TSDLLoader&) = delete;
  TSDLLoader& operator=(const TSDLLoader&) = delete;

  // Opens folder/file when the folder has it, else file through the system's
  // search path, binds the table and checks the version (1.2, not older than
  // the headers). False with the reason in LastErrMsg; nothing stays loaded.
  bool Load(const TPathFileName& path, const TPathFileName& file);
  bool Loaded() const { return handle_ && fixuped_; }
  void Unload();

  const std::string& LastErrMsg() const { return lastErrMsg_; }
  const TSDLTable& Table() const { return table_; }
  void* Handle() const { return handle_; }

 private:
  void DoUnload();
  void Bind(const std::string& libFile);

  std::string libFile_;   // the requested folder/file of the load held
  std::string realPath_;  // the file actually loaded, the list's key
  void* handle_ = nullptr;
  bool fixuped_ = false;
  std::string lastErrMsg_;
  TSDLTable table_;
};

}  // namespace vq::player
