#include "player/sdl/sdlloader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/testmedia.h"

namespace vq::player {
namespace {

namespace fs = std::filesystem;

// A folder of its own, removed afterwards; empty unless a test puts a file in.
class TScratchFolder {
 public:
  explicit TScratchFolder(const std::string& name)
      : path_(fs::temp_directory_path() / ("vq-sdl-" + name + "-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~TScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string Path() const { return path_.string(); }

 private:
  fs::path path_;
};

std::string FakeFolder(const char* name) {
  return std::string(VQ_FAKE_SDL_DIR) + "/" + name;
}

TEST(SDLLoader, BindsTheSystemLibraryWhenTheFolderHasNone) {
  TScratchFolder empty("empty");
  TSDLLoader loader;
  ASSERT_TRUE(loader.Load(empty.Path(), kSDLLibraryName)) << loader.LastErrMsg();
  EXPECT_TRUE(loader.Loaded());
  int bound = 0;
  TSDLTable table = loader.Table();
  ForEachEntry(table, [&](const char* name, auto* entry) {
    EXPECT_NE(entry, nullptr) << name;
    ++bound;
  });
  EXPECT_EQ(bound, 27);
  const SDL_version* version = loader.Table().SDL_Linked_Version();
  EXPECT_EQ(version->major, 1);
  EXPECT_EQ(version->minor, 2);
  loader.Unload();
  EXPECT_FALSE(loader.Loaded());
  EXPECT_EQ(loader.Table().SDL_Init, nullptr);
}

TEST(SDLLoader, RefusesWhatIsNotAUsableSDLAndKeepsNothing) {
  TScratchFolder garbage("garbage");
  std::ofstream(garbage.Path() + "/libSDL-1.2.so.0") << "not a library at all";
  struct Case {
    std::string folder;
    std::string message;
  };
  const Case cases[] = {
      {FakeFolder("nomix"), "Load function SDL_MixAudio@" + FakeFolder("nomix") + "/libSDL-1.2.so.0 error: "},
      {FakeFolder("old"), "Load library " + FakeFolder("old") + "/libSDL-1.2.so.0 error: version 1.2.14, need 1.2.15"},
      {garbage.Path(), "Load library " + garbage.Path() + "/libSDL-1.2.so.0 error: "},
  };
  for (const Case& c : cases) {
    TSDLLoader loader;
    EXPECT_FALSE(loader.Load(c.folder, kSDLLibraryName)) << c.folder;
    EXPECT_EQ(loader.LastErrMsg().rfind(c.message, 0), 0u) << loader.LastErrMsg();
    EXPECT_FALSE(loader.Loaded());
    EXPECT_EQ(loader.Handle(), nullptr);
    EXPECT_EQ(loader.Table().SDL_Init, nullptr);
  }
  // Nothing of the refused loads holds the library: a real one still loads.
  TSDLLoader real;
  EXPECT_TRUE(real.Load("", kSDLLibraryName)) << real.LastErrMsg();
}

TEST(SDLLoader, OneLibraryBelongsToOneLoaderAtATime) {
  TScratchFolder first("first"), second("second");
  TSDLLoader a, b;
  ASSERT_TRUE(a.Load(first.Path(), kSDLLibraryName));
  void* handle = a.Handle();
  EXPECT_TRUE(a.Load(first.Path(), kSDLLibraryName));
  EXPECT_EQ(a.Handle(), handle);

  // Another folder without SDL ends at the same system library.
  EXPECT_FALSE(b.Load(second.Path(), kSDLLibraryName));
  EXPECT_EQ(b.LastErrMsg(), second.Path() + "/libSDL-1.2.so.0 alreay loaded in another instance.");
  EXPECT_FALSE(b.Load(first.Path(), kSDLLibraryName));
  EXPECT_EQ(b.LastErrMsg(), first.Path() + "/libSDL-1.2.so.0 alreay loaded in another instance.");
  EXPECT_TRUE(a.Loaded());

  a.Unload();
  EXPECT_TRUE(b.Load(second.Path(), kSDLLibraryName)) << b.LastErrMsg();
}

// In a process of its own, the media libraries first: libavdevice brings SDL 2,
// and SDL 1.2's names must still resolve to SDL 1.2.
int CoexistenceChild() {
  LoadMediaLibrariesForTest();
  TSDLLoader loader;
  if (!loader.Load("", kSDLLibraryName)) return 2;
  const TSDLTable& sdl = loader.Table();
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(sdl.SDL_Init), &info) || !info.dli_fname ||
      std::string(info.dli_fname).find("libSDL-1.2") == std::string::npos)
    return 3;
  if (sdl.SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_NOPARACHUTE) != 0) return 4;
  SDL_Event event{};
  event.type = SDL_USEREVENT + 2;
  event.user.code = 7;
  if (sdl.SDL_PushEvent(&event) != 0) return 5;
  SDL_Event got{};
  if (!sdl.SDL_WaitEvent(&got) || got.type != SDL_USEREVENT + 2 || got.user.code != 7) return 6;
  static std::atomic<int> callbacks{0};
  SDL_AudioSpec wanted{};
  wanted.freq = 44100;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 2;
  wanted.samples = 1024;
  wanted.callback = [](void*, Uint8*, int) { ++callbacks; };
  if (sdl.SDL_OpenAudio(&wanted, nullptr) != 0) return 7;
  sdl.SDL_PauseAudio(0);
  for (int i = 0; i < 300 && callbacks < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  sdl.SDL_CloseAudio();
  sdl.SDL_Quit();
  return callbacks >= 2 ? 0 : 8;
}

TEST(SDLLoader, SDL12WorksBesideTheMediaLibrariesInOneProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(CoexistenceChild()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vq::player
