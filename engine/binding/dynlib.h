// Opening shared libraries from a folder and binding their exported names.
// Shared by the media-library loader and the SDL loader.
#pragma once

#include <functional>
#include <string>

// The path handed to dlopen: folder/file when the folder is given, the library
// is not a system library and the file is there; else the bare file name, for
// the system's search path.
std::string ResolveLibraryPath(const std::string& folder, const std::string& file, bool sysLib,
                               const std::function<bool(const std::string&)>& fileExists);

// Opens a library (RTLD_NOW | RTLD_LOCAL: libavdevice pulls in SDL 2, whose
// names must not clash with SDL 1.2's). Returns nullptr on failure with
// "Load library %s error: %s" in errorText.
void* LoadLibraryWithPath(const std::string& folder, const std::string& file, bool sysLib,
                          std::string& errorText);

void FreeLibrary(void* handle);

// Binds one exported name; throws EEngineError "Load function %s@%s error: %s"
// when the name is missing and allowMissing is false.
void* LoadFunction(const std::string& libraryFile, void* handle, const char* name, bool allowMissing = false);

template <typename Fn>
void LoadFunction(const std::string& libraryFile, void* handle, const char* name, Fn*& target,
                  bool allowMissing = false) {
  target = reinterpret_cast<Fn*>(LoadFunction(libraryFile, handle, name, allowMissing));
}
