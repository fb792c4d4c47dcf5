#include "engine/hooks/framehook.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include "engine/picture/formatconverter.h"
#include "engine/services/fflog.h"

static_assert(std::is_standard_layout_v<TAVPicture> && sizeof(TAVPicture) == sizeof(VqHookPicture) &&
                  offsetof(TAVPicture, linesize) == offsetof(VqHookPicture, linesize),
              "plug-ins get the picture in the engine's own layout");

namespace {

// Plug-ins stay loaded for the life of the process: an instance of another
// job may still run code of a library, and "Release" of the last one is not
// the end of what the library may have handed out.
struct TLoadedLibrary {
  std::string path;
  void* handle;
};

std::mutex& LibraryLock() {
  static std::mutex lock;
  return lock;
}

std::vector<TLoadedLibrary>& Libraries() {
  static std::vector<TLoadedLibrary> libraries;
  return libraries;
}

void LogError(const std::string& text) {
  FFLogger().Log(nullptr, llError, text);
}

// A path with a folder part, made absolute so that it names the same file
// whatever folder becomes current later, and without links; a bare name is
// left to the loader's search.
std::string KeyOf(const std::string& path) {
  if (path.find('/') == std::string::npos) return path;
  std::string absolute = path;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) absolute = std::string(cwd) + "/" + path;
  }
  char resolved[PATH_MAX];
  return realpath(absolute.c_str(), resolved) ? std::string(resolved) : absolute;
}

// The loaded library of that path, loading it when it is new; null with the
// loader's text logged.
void* LibraryFor(const std::string& path) {
  const std::string key = KeyOf(path);
  std::lock_guard lock(LibraryLock());
  for (const TLoadedLibrary& library : Libraries())
    if (library.path == key) return library.handle;
  void* handle = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    LogError(error ? error : "Cannot load " + path);
    return nullptr;
  }
  Libraries().push_back({key, handle});
  return handle;
}

// A name the library itself exports: a lookup through a library handle also
// finds what its dependencies export, which is not the plug-in's own.
void* OwnSymbol(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (!symbol) return nullptr;
  link_map* own = nullptr;
  link_map* found = nullptr;
  Dl_info info;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 ||
      !dladdr1(symbol, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP) || found != own)
    return nullptr;
  return symbol;
}

}  // namespace

int FrameHookAdd(std::unique_ptr<TFrameHookEntry>& head, const std::vector<std::string>& args) {
  if (args.empty()) return -2;
  const std::string& path = args[0];
  // An empty name would open the program itself.
  if (path.empty()) {
    LogError("No video hook library named");
    return -1;
  }
  void* library = LibraryFor(path);
  if (!library) return -1;

  std::unique_ptr<TFrameHookEntry> entry(new (std::nothrow) TFrameHookEntry);
  if (!entry) return -12;
  entry->Configure = reinterpret_cast<VqHookConfigureFn>(OwnSymbol(library, "Configure"));
  entry->Process = reinterpret_cast<VqHookProcessFn>(OwnSymbol(library, "Process"));
  entry->Release = reinterpret_cast<VqHookReleaseFn>(OwnSymbol(library, "Release"));
  if (!entry->Process) {
    LogError("Failed to find Process entrypoint in " + path);
    return -2;
  }
  if (!entry->Configure && args.size() > 1) {
    LogError("Failed to find Configure entrypoint in " + path);
    return -2;
  }
  if (entry->Configure) {
    try {
      entry->args = args;
    } catch (const std::bad_alloc&) {
      return -12;
    }
    constexpr int kHighestIndex = 63;
    std::array<char*, kHighestIndex + 1> table{};
    const size_t count = std::min(entry->args.size(), table.size());
    for (size_t i = 0; i < count; ++i) table[i] = entry->args[i].data();
    if (entry->Configure(&entry->ctx, int(count), table.data(), kHighestIndex) != 0) {
      LogError("Failed to Configure " + path);
      return -22;
    }
  }
  std::unique_ptr<TFrameHookEntry>* last = &head;
  while (*last) last = &(*last)->next;
  *last = std::move(entry);
  return 0;
}

void FrameHookProcess(const TFrameHookEntry* head, const TAVPicture& picture, int pixFmt, int width, int height,
                      int64_t pts) {
  for (const TFrameHookEntry* entry = head; entry; entry = entry->next.get()) {
    // A copy each: what a plug-in does to the pointers stays its own.
    VqHookPicture view;
    std::memcpy(&view, &picture, sizeof view);
    entry->Process(entry->ctx, &view, pixFmt, width, height, pts);
  }
}

void FrameHookRelease(std::unique_ptr<TFrameHookEntry>& head) {
  for (TFrameHookEntry* entry = head.get(); entry; entry = entry->next.get())
    if (entry->Release) entry->Release(entry->ctx);
  // Unlinked one by one: a long chain must not free itself recursively.
  while (head) head = std::move(head->next);
}
