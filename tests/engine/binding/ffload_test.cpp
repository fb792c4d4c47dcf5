#include "engine/binding/ffload.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/binding/dynlib.h"
#include "engine/binding/ffapi.h"
#include "engine/services/engineerror.h"

namespace fs = std::filesystem;

namespace {

template <typename Table>
int CountBound(Table& table, int* total) {
  int bound = 0;
  ff::ForEachEntry(table, [&](const char*, auto& entry) {
    ++*total;
    if (entry) ++bound;
  });
  return bound;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/vq-loader-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Every test leaves the loader as it found it: all libraries loaded from the system.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FFLoader().Load(TLibraries::All())) << FFLoader().LastErrMsg(); }
  void TearDown() override {
    TFFLoader& loader = FFLoader();
    loader.SetLibraryPath("");
    for (TLibrary lib : kLoadOrder) {
      loader.SetLibraryName(lib, "");
      loader.SetVersionOverride(lib, std::nullopt);
    }
    EXPECT_TRUE(loader.Load(TLibraries::All())) << loader.LastErrMsg();
  }
};

}  // namespace

TEST(LibraryPath, ResolvesFolderFileOrBareName) {
  const std::set<std::string> present = {"/opt/vq/libavutil.so.57"};
  auto exists = [&](const std::string& p) { return present.count(p) > 0; };
  struct Case {
    std::string folder, file;
    bool sysLib;
    std::string expected;
  } cases[] = {
      {"/opt/vq", "libavutil.so.57", false, "/opt/vq/libavutil.so.57"},
      {"/opt/vq/", "libavutil.so.57", false, "/opt/vq/libavutil.so.57"},
      {"/opt/vq", "libavcodec.so.59", false, "libavcodec.so.59"},
      {"", "libavutil.so.57", false, "libavutil.so.57"},
      {"/opt/vq", "libavutil.so.57", true, "libavutil.so.57"},
      {"/opt/vq", "/elsewhere/libx.so", false, "/elsewhere/libx.so"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResolveLibraryPath(c.folder, c.file, c.sysLib, exists), c.expected) << c.folder << " " << c.file;
}

TEST(LibraryPath, SonamesFollowTheHeadersAndOverrideWins) {
  EXPECT_EQ(LibrarySoname(avUtil), "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR));
  EXPECT_EQ(LibrarySoname(swResample), "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR));
  EXPECT_EQ(LibrarySoname(myUtil), "");
  TFFLoader loader;
  loader.SetLibraryPath("/nonexistent-folder");
  EXPECT_EQ(loader.LibraryFileName(avCodec), LibrarySoname(avCodec));
  loader.SetLibraryName(avCodec, "libother.so.1");
  EXPECT_EQ(loader.LibraryFileName(avCodec), "libother.so.1");
}

TEST_F(LoaderTest, FullSetBindsEveryEntryAndReloadKeepsHandles) {
  TFFLoader& loader = FFLoader();
  int total = 0;
  int bound = CountBound(ff::avutil, &total) + CountBound(ff::swresample, &total) + CountBound(ff::swscale, &total) +
              CountBound(ff::avcodec, &total) + CountBound(ff::avformat, &total) + CountBound(ff::avfilter, &total) +
              CountBound(ff::avdevice, &total);
  EXPECT_EQ(bound, total);

  void* codec = loader.Handle(avCodec);
  ASSERT_TRUE(loader.Load(TLibraries::All()));
  EXPECT_EQ(loader.Handle(avCodec), codec);

  loader.Unload(avFormat);
  int formatTotal = 0;
  EXPECT_EQ(CountBound(ff::avformat, &formatTotal), 0);
  EXPECT_FALSE(loader.Loaded(TLibraries{avUtil, avFormat}));
  EXPECT_TRUE(loader.Loaded(TLibraries{avUtil, avCodec}));
}

TEST_F(LoaderTest, EmptySetIsACallersError) {
  EXPECT_THROW(FFLoader().Load(TLibraries{}), EAssertionFailed);
  EXPECT_THROW(FFLoader().Loaded(TLibraries{}), EAssertionFailed);
  EXPECT_THROW(FFLoader().Unload(TLibraries{}), EAssertionFailed);
}

TEST_F(LoaderTest, GarbageLibraryFailsAndUnloadsOnlyThisCallsMembers) {
  TFFLoader& loader = FFLoader();
  TempFolder folder;
  std::ofstream(folder.Path() + "/" + LibrarySoname(avFormat)) << "this is not a shared library";

  loader.Unload(TLibraries::All());
  ASSERT_TRUE(loader.Load(avUtil));
  loader.SetLibraryPath(folder.Path());
  EXPECT_FALSE(loader.Load(TLibraries::All()));
  EXPECT_TRUE(StartsWith(loader.LastErrMsg(), "Load library " + folder.Path() + "/" + LibrarySoname(avFormat) + " error: "))
      << loader.LastErrMsg();
  EXPECT_TRUE(loader.Loaded(avUtil));
  for (TLibrary lib : {swResample, swScale, avCodec, avFormat, avFilter, avDevice})
    EXPECT_FALSE(loader.Loaded(lib)) << int(lib);
  EXPECT_EQ(loader.Handle(avCodec), nullptr);

  // The message survives a later success.
  loader.SetLibraryPath("");
  ASSERT_TRUE(loader.Load(avCodec));
  EXPECT_TRUE(StartsWith(loader.LastErrMsg(), "Load library " + folder.Path()));
}

TEST_F(LoaderTest, RefusesMissingLibraryMissingEntryAndOldVersion) {
  TFFLoader& loader = FFLoader();

  loader.Unload(avFilter);
  loader.SetLibraryName(avFilter, "libvq-missing.so.1");
  EXPECT_FALSE(loader.Load(avFilter));
  EXPECT_TRUE(StartsWith(loader.LastErrMsg(), "Load library libvq-missing.so.1 error: ")) << loader.LastErrMsg();
  loader.SetLibraryName(avFilter, "");

  // A library lacking the names of its table is refused and freed again.
  loader.Unload(avDevice);
  loader.SetLibraryName(avDevice, LibrarySoname(avUtil));
  EXPECT_FALSE(loader.Load(avDevice));
  EXPECT_TRUE(StartsWith(loader.LastErrMsg(), "Load function avdevice_version@" + LibrarySoname(avUtil) + " error: "))
      << loader.LastErrMsg();
  EXPECT_EQ(loader.Handle(avDevice), nullptr);
  int total = 0;
  EXPECT_EQ(CountBound(ff::avdevice, &total), 0);
  loader.SetLibraryName(avDevice, "");

  void* util = dlopen(LibrarySoname(avUtil).c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(util, nullptr);
  EXPECT_THROW(LoadFunction(LibrarySoname(avUtil), util, "vq_no_such_function"), EEngineError);
  EXPECT_EQ(LoadFunction(LibrarySoname(avUtil), util, "vq_no_such_function", true), nullptr);
  dlclose(util);

  loader.Unload(TLibraries::All());
  const unsigned older = (LIBAVUTIL_VERSION_MAJOR << 16) | 0;
  loader.SetVersionOverride(avUtil, older);
  EXPECT_FALSE(loader.Load(TLibraries::All()));
  const std::string expected = "Load library " + LibrarySoname(avUtil) + " error: version " +
                               std::to_string(LIBAVUTIL_VERSION_MAJOR) + ".0.0, need " +
                               std::to_string(LIBAVUTIL_VERSION_MAJOR) + "." +
                               std::to_string(LIBAVUTIL_VERSION_MINOR) + "." + std::to_string(LIBAVUTIL_VERSION_MICRO);
  EXPECT_EQ(loader.LastErrMsg(), expected);
  EXPECT_FALSE(loader.Loaded(avUtil));
  EXPECT_EQ(loader.Handle(avUtil), nullptr);

  loader.SetVersionOverride(avUtil, unsigned(LIBAVUTIL_VERSION_MAJOR + 1) << 16);
  EXPECT_FALSE(loader.Load(avUtil));
}

// Runs in a fresh process (see below): loads every library from a folder of
// copies and checks that each is mapped exactly once, from that folder.
TEST(LoaderChild, FolderCopiesAreMappedOnce) {
  const char* folder = std::getenv("VQ_LOADER_CHILD_FOLDER");
  if (!folder) GTEST_SKIP() << "runs only as the child of FolderCopiesLoadInDependencyOrder";
  FFLoader().SetLibraryPath(folder);
  ASSERT_TRUE(FFLoader().Load(TLibraries::All())) << FFLoader().LastErrMsg();
  for (TLibrary lib : kLoadOrder) {
    if (lib == myUtil) continue;
    struct Count {
      std::string soname;
      std::vector<std::string> paths;
    } count{LibrarySoname(lib), {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
          auto* c = static_cast<Count*>(data);
          if (info->dlpi_name && fs::path(info->dlpi_name).filename() == c->soname) c->paths.push_back(info->dlpi_name);
          return 0;
        },
        &count);
    ASSERT_EQ(count.paths.size(), 1u) << count.soname;
    EXPECT_EQ(fs::path(count.paths[0]).parent_path(), fs::path(folder)) << count.paths[0];
  }
}

TEST_F(LoaderTest, FolderCopiesLoadInDependencyOrder) {
  TempFolder folder;
  for (TLibrary lib : kLoadOrder) {
    if (lib == myUtil) continue;
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(FFLoader().Handle(lib), RTLD_DI_LINKMAP, &map), 0);
    fs::copy_file(fs::canonical(map->l_name), folder.Path() + "/" + LibrarySoname(lib));
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("VQ_LOADER_CHILD_FOLDER", folder.Path().c_str(), 1);
    execl("/proc/self/exe", "engine_tests", "--gtest_filter=LoaderChild.FolderCopiesAreMappedOnce", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
