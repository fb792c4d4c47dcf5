// The one process-wide loader of the media libraries: finds, opens, binds,
// checks and frees them, singly or as a set, and hooks the engine into each
// library once it is bound.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

enum TLibrary : uint8_t { avCodec, avDevice, avFilter, avFormat, avUtil, swScale, swResample, myUtil };
constexpr int kLibraryCount = 8;

class TLibraries {
 public:
  constexpr TLibraries() = default;
  constexpr TLibraries(std::initializer_list<TLibrary> libs) {
    for (TLibrary lib : libs) bits_ |= Bit(lib);
  }
  static constexpr TLibraries All() { return TLibraries(uint8_t(0xFF)); }
  constexpr bool Contains(TLibrary lib) const { return bits_ & Bit(lib); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TLibraries With(TLibrary lib) const { return TLibraries(uint8_t(bits_ | Bit(lib))); }
  constexpr bool operator==(const TLibraries&) const = default;

 private:
  constexpr explicit TLibraries(uint8_t bits) : bits_(bits) {}
  static constexpr uint8_t Bit(TLibrary lib) { return uint8_t(1u << lib); }
  uint8_t bits_ = 0;
};

// Order in which sets load (dependencies first); unloading runs it backwards.
constexpr std::array<TLibrary, kLibraryCount> kLoadOrder = {avUtil,   swResample, swScale,  avCodec,
                                                            avFormat, avFilter,   avDevice, myUtil};

// The soname of a library, "lib<name>.so.<major>" with the headers' major;
// the C library stand-in has none (it always loads and binds nothing).
std::string LibrarySoname(TLibrary lib);

class TFFLoader {
 public:
  TFFLoader();
  ~TFFLoader();
  TFFLoader(const TFFLoader&) = delete;
  TFFLoader& operator=(const TFFLoader&) = delete;

  bool Load(TLibrary lib);
  bool Load(TLibraries libs);
  bool Loaded(TLibrary lib) const;
  bool Loaded(TLibraries libs) const;
  void Unload(TLibrary lib);
  void Unload(TLibraries libs);

  const std::string& LibraryPath() const { return libraryPath_; }
  void SetLibraryPath(const std::string& path) { libraryPath_ = path; }
  const std::string& LastErrMsg() const { return lastErrMsg_; }
  bool InstallLogger() const { return installLogger_; }
  void SetInstallLogger(bool install) { installLogger_ = install; }

  // The file this library would be opened from now (pure: no file is opened).
  std::string LibraryFileName(TLibrary lib) const;
  void* Handle(TLibrary lib) const { return status_[lib].handle; }

  // Test seams: a file name that replaces the soname, and a run-time version
  // reported in place of the library's own.
  void SetLibraryName(TLibrary lib, const std::string& name) { status_[lib].name = name; }
  void SetVersionOverride(TLibrary lib, std::optional<unsigned> version) { status_[lib].versionOverride = version; }

  // Process end: restores the library's default log callback and clears the
  // tables without closing the libraries, since threads that are not ours may
  // still run library code.
  void ForgetAll();

 private:
  struct Status {
    std::string name;
    void* handle = nullptr;
    bool fixuped = false;
    std::optional<unsigned> versionOverride;
  };
  void Fixup(TLibrary lib);
  void Unfix(TLibrary lib);
  void CheckVersion(TLibrary lib);
  void AfterLoad(TLibrary lib);

  std::array<Status, kLibraryCount> status_{};
  std::string libraryPath_;
  std::string lastErrMsg_;
  bool installLogger_ = true;
};

// The process-wide loader, created by Startup().
TFFLoader& FFLoader();
