#include "engine/binding/ffload.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "engine/binding/dynlib.h"
#include "engine/binding/ffapi.h"
#include "engine/filters/ownfilters.h"
#include "engine/services/engineerror.h"
#include "engine/services/fflog.h"
#include "engine/services/unicodeprotocol.h"

namespace {

// One row per library: how it is named, bound, cleared and version-checked.
struct LibraryItem {
  const char* name;
  bool sysLib;
  int major;
  unsigned headerVersion;
  void (*bind)(const std::string& file, void* handle);
  void (*clear)();
  unsigned (*runtimeVersion)();
};

template <typename Table>
void BindTable(Table& table, const std::string& file, void* handle) {
  try {
    ff::ForEachEntry(table, [&](const char* name, auto& entry) { LoadFunction(file, handle, name, entry); });
  } catch (...) {
    table = Table{};
    throw;
  }
}

#define VQ_LIBRARY_ROW(libName, MAJOR, VERSION_INT, table, versionFn)                                    \
  LibraryItem {                                                                                           \
    libName, false, MAJOR, VERSION_INT, [](const std::string& f, void* h) { BindTable(ff::table, f, h); }, \
        [] { ff::table = {}; }, [] { return ff::table.versionFn(); }                                     \
  }

// Indexed by TLibrary.
const std::array<LibraryItem, kLibraryCount> kLibraries = {
    VQ_LIBRARY_ROW("avcodec", LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_INT, avcodec, avcodec_version),
    VQ_LIBRARY_ROW("avdevice", LIBAVDEVICE_VERSION_MAJOR, LIBAVDEVICE_VERSION_INT, avdevice, avdevice_version),
    VQ_LIBRARY_ROW("avfilter", LIBAVFILTER_VERSION_MAJOR, LIBAVFILTER_VERSION_INT, avfilter, avfilter_version),
    VQ_LIBRARY_ROW("avformat", LIBAVFORMAT_VERSION_MAJOR, LIBAVFORMAT_VERSION_INT, avformat, avformat_version),
    VQ_LIBRARY_ROW("avutil", LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_INT, avutil, avutil_version),
    VQ_LIBRARY_ROW("swscale", LIBSWSCALE_VERSION_MAJOR, LIBSWSCALE_VERSION_INT, swscale, swscale_version),
    VQ_LIBRARY_ROW("swresample", LIBSWRESAMPLE_VERSION_MAJOR, LIBSWRESAMPLE_VERSION_INT, swresample,
                   swresample_version),
    // libc stands in for the old C runtime library: called directly, nothing to bind.
    LibraryItem{"c", true, -1, 0, [](const std::string&, void*) {}, [] {}, nullptr},
};
#undef VQ_LIBRARY_ROW

std::string VersionText(unsigned v) {
  char text[40];
  std::snprintf(text, sizeof text, "%u.%u.%u", v >> 16, (v >> 8) & 0xFF, v & 0xFF);
  return text;
}

std::unique_ptr<TFFLoader>& LoaderInstance() {
  static std::unique_ptr<TFFLoader> instance;
  return instance;
}

}  // namespace

std::string LibrarySoname(TLibrary lib) {
  const LibraryItem& item = kLibraries[lib];
  if (item.major < 0) return "";
  return std::string("lib") + item.name + ".so." + std::to_string(item.major);
}

TFFLoader::TFFLoader() = default;
TFFLoader::~TFFLoader() = default;

std::string TFFLoader::LibraryFileName(TLibrary lib) const {
  const std::string file = status_[lib].name.empty() ? LibrarySoname(lib) : status_[lib].name;
  auto exists = [](const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
  };
  return ResolveLibraryPath(libraryPath_, file, kLibraries[lib].sysLib, exists);
}

bool TFFLoader::Load(TLibrary lib) {
  Status& status = status_[lib];
  if (!status.handle) {
    if (lib == myUtil) {
      status.handle = dlopen(nullptr, RTLD_NOW);
    } else {
      const std::string file = status.name.empty() ? LibrarySoname(lib) : status.name;
      std::string error;
      void* handle = LoadLibraryWithPath(libraryPath_, file, kLibraries[lib].sysLib, error);
      if (!handle) {
        lastErrMsg_ = error;
        return false;
      }
      status.handle = handle;
    }
  }
  if (!status.fixuped) {
    try {
      Fixup(lib);
      status.fixuped = true;
    } catch (const std::exception& e) {
      lastErrMsg_ = e.what();
    }
  }
  if (!status.fixuped) {
    Unload(lib);
    return false;
  }
  AfterLoad(lib);
  return true;
}

bool TFFLoader::Load(TLibraries libs) {
  EngineAssert(!libs.Empty(), "FFLoad", "Empty library set");
  // libavcodec needs libswresample; dependency order keeps one copy of each.
  if (libs.Contains(avCodec)) libs = libs.With(swResample);
  TLibraries loadedHere;
  for (TLibrary lib : kLoadOrder) {
    if (!libs.Contains(lib)) continue;
    const bool wasLoaded = Loaded(lib);
    if (!Load(lib)) {
      // Members that other callers loaded before stay: they may be in use.
      for (auto it = kLoadOrder.rbegin(); it != kLoadOrder.rend(); ++it)
        if (loadedHere.Contains(*it)) Unload(*it);
      return false;
    }
    if (!wasLoaded) loadedHere = loadedHere.With(lib);
  }
  return true;
}

bool TFFLoader::Loaded(TLibrary lib) const { return status_[lib].handle && status_[lib].fixuped; }

bool TFFLoader::Loaded(TLibraries libs) const {
  EngineAssert(!libs.Empty(), "FFLoad", "Empty library set");
  for (TLibrary lib : kLoadOrder)
    if (libs.Contains(lib) && !Loaded(lib)) return false;
  return true;
}

void TFFLoader::Unload(TLibrary lib) {
  Status& status = status_[lib];
  if (status.fixuped) {
    if (lib == avUtil) FFLogger().UninstallAVLogCallback();
    Unfix(lib);
    status.fixuped = false;
  }
  if (status.handle) {
    dlclose(status.handle);
    status.handle = nullptr;
  }
}

void TFFLoader::Unload(TLibraries libs) {
  EngineAssert(!libs.Empty(), "FFLoad", "Empty library set");
  for (auto it = kLoadOrder.rbegin(); it != kLoadOrder.rend(); ++it)
    if (libs.Contains(*it)) Unload(*it);
}

void TFFLoader::Fixup(TLibrary lib) {
  const LibraryItem& item = kLibraries[lib];
  const std::string file = LibraryFileName(lib);
  item.bind(file, status_[lib].handle);
  try {
    CheckVersion(lib);
  } catch (...) {
    item.clear();
    throw;
  }
}

void TFFLoader::Unfix(TLibrary lib) { kLibraries[lib].clear(); }

void TFFLoader::CheckVersion(TLibrary lib) {
  const LibraryItem& item = kLibraries[lib];
  if (!item.runtimeVersion) return;
  const unsigned have = status_[lib].versionOverride.value_or(item.runtimeVersion());
  const unsigned need = item.headerVersion;
  // Same major (the structures agree) and not older than the headers.
  if ((have >> 16) != (need >> 16) || have < need) {
    throw EEngineError("Load library " + LibraryFileName(lib) + " error: version " + VersionText(have) + ", need " +
                       VersionText(need));
  }
}

void TFFLoader::AfterLoad(TLibrary lib) {
  switch (lib) {
    case avUtil:
      if (installLogger_) FFLogger().InstallAVLogCallback();
      break;
    case avDevice:
      ff::avdevice.avdevice_register_all();
      break;
    case avFormat:
      RegisterUnicodeProtocol();
      break;
    case avFilter:
      RegisterRotateFilter();
      break;
    default:
      break;
  }
}

void TFFLoader::ForgetAll() {
  if (Loaded(avUtil)) FFLogger().UninstallAVLogCallback();
  for (TLibrary lib : kLoadOrder) {
    kLibraries[lib].clear();
    status_[lib].handle = nullptr;
    status_[lib].fixuped = false;
  }
}

TFFLoader& FFLoader() {
  auto& instance = LoaderInstance();
  if (!instance) instance = std::make_unique<TFFLoader>();
  return *instance;
}
