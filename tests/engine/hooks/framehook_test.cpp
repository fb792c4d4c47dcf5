#include "engine/hooks/framehook.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/job/ffmpegjob.h"
#include "engine/picture/formatconverter.h"
#include "tests/engine/hooks/plugins/testhookrecord.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/support/testmedia.h"

// A lookup that strays from the plug-in into the program lands here.
namespace {
std::atomic<int> trapHits{0};
}
extern "C" int Configure(void**, int, char**, int) {
  ++trapHits;
  return 0;
}
extern "C" void Process(void*, VqHookPicture*, int, int, int, int64_t) {
  ++trapHits;
}

namespace {

std::string Plugin(const std::string& kind) {
  return std::string(VQ_HOOK_PLUGIN_DIR) + "/vq_test_hook_" + kind + ".so";
}

// The record a test plug-in keeps, cleared; the library stays loaded while
// this lives, so the record outlasts the engine's first load of it.
class PluginRecord {
 public:
  explicit PluginRecord(const std::string& path, const char* symbol = VQ_TEST_HOOK_RECORD)
      : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error(dlerror());
    symbol_ = dlsym(handle_, symbol);
    if (!symbol_) throw std::runtime_error(std::string("no ") + symbol + " in " + path);
  }
  ~PluginRecord() { dlclose(handle_); }
  PluginRecord(const PluginRecord&) = delete;
  PluginRecord& operator=(const PluginRecord&) = delete;
  VqTestHookRecord& operator*() const { return *static_cast<VqTestHookRecord*>(symbol_); }
  VqTestHookRecord* operator->() const { return static_cast<VqTestHookRecord*>(symbol_); }
  int& Counter() const { return *static_cast<int*>(symbol_); }
  void* Handle() const { return handle_; }

 private:
  void* handle_;
  void* symbol_;
};

class FrameHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trapHits = 0;
    for (auto* record : {&*all, &*processOnly, &*refuses, &*overDependency}) std::memset(record, 0, sizeof *record);
    dependencyConfigures.Counter() = 0;
  }
  void TearDown() override {
    FrameHookRelease(head);
    EXPECT_EQ(trapHits.load(), 0);
  }
  int Add(const std::vector<std::string>& args) { return FrameHookAdd(head, args); }

  std::unique_ptr<TFrameHookEntry> head;
  PluginRecord all{Plugin("all")};
  PluginRecord processOnly{Plugin("processonly")};
  PluginRecord refuses{Plugin("refuses")};
  PluginRecord overDependency{Plugin("overdependency")};
  PluginRecord dependencyConfigures{std::string(VQ_HOOK_PLUGIN_DIR) + "/vq_test_hook_dependency.so",
                                    "vq_test_dependency_configure_calls"};
};

TEST_F(FrameHookTest, RefusalsAreLoggedAndChainNothing) {
  const std::string notALibrary = testing::TempDir() + "vq_not_a_library.so";
  std::ofstream(notALibrary) << "not a shared object\n";
  struct Case {
    std::vector<std::string> args;
    int result;
    std::string logged;  // part of the logged line
  };
  const std::vector<Case> cases = {
      {{}, -2, ""},
      {{""}, -1, "No video hook library named"},
      {{"/nonexistent/vq_hook.so"}, -1, "/nonexistent/vq_hook.so: cannot open shared object file"},
      {{notALibrary}, -1, notALibrary},
      {{Plugin("processonly"), "5"}, -2, "Failed to find Configure entrypoint in " + Plugin("processonly")},
      {{Plugin("overdependency"), "5"}, -2, "Failed to find Configure entrypoint in " + Plugin("overdependency")},
      {{Plugin("refuses"), "5"}, -22, "Failed to Configure " + Plugin("refuses")},
      {{std::string(VQ_HOOK_PLUGIN_DIR) + "/vq_test_hook_dependency.so"},
       -2,
       "Failed to find Process entrypoint in " + std::string(VQ_HOOK_PLUGIN_DIR) + "/vq_test_hook_dependency.so"},
  };
  for (const Case& c : cases) {
    const std::string name = c.args.empty() ? "(none)" : c.args[0];
    jobtest::LogCapture log;
    EXPECT_EQ(Add(c.args), c.result) << name;
    EXPECT_EQ(head, nullptr) << name;
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.Contains(c.logged)) << name << "\n" << log.All();
      EXPECT_EQ(log.LevelOf(c.logged), llError) << name;
    }
  }
  // The library handle does reach the dependency's "Configure".
  EXPECT_NE(dlsym(overDependency.Handle(), "Configure"), nullptr);
  EXPECT_EQ(refuses->configure_calls, 1);
  EXPECT_EQ(refuses->release_calls, 0);
  EXPECT_EQ(dependencyConfigures.Counter(), 0);
  EXPECT_EQ(processOnly->process_calls + overDependency->process_calls, 0);
}

TEST_F(FrameHookTest, ConfiguresWithPathArgumentsAndHighestIndex) {
  ASSERT_EQ(Add({Plugin("all"), "7", "two words"}), 0);
  ASSERT_NE(head, nullptr);
  EXPECT_NE(head->ctx, nullptr);
  EXPECT_EQ(all->configure_calls, 1);
  EXPECT_EQ(all->configure_argc, 3);
  EXPECT_EQ(all->configure_argv_max, 63);
  EXPECT_STREQ(all->configure_argv[0], Plugin("all").c_str());
  EXPECT_STREQ(all->configure_argv[1], "7");
  EXPECT_STREQ(all->configure_argv[2], "two words");

  // "Process" alone serves a plug-in given no arguments; its context stays null.
  ASSERT_EQ(Add({Plugin("processonly")}), 0);
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(head->next->ctx, nullptr);
  EXPECT_EQ(head->next->Configure, nullptr);
}

TEST_F(FrameHookTest, OneLoadPerLibraryAndEveryInstanceInOptionOrder) {
  ASSERT_EQ(Add({Plugin("all"), "1"}), 0);
  ASSERT_EQ(Add({Plugin("all"), "2"}), 0);
  EXPECT_EQ(all->configure_calls, 2);  // one library, one record

  constexpr int kWidth = 16, kHeight = 8, kStride = 32;
  std::vector<uint8_t> luma(size_t(kStride) * kHeight, 10);
  TAVPicture picture;
  picture.data[0] = luma.data();
  picture.linesize[0] = kStride;
  FrameHookProcess(head.get(), picture, AV_PIX_FMT_GRAY8, kWidth, kHeight, 40000);
  FrameHookProcess(head.get(), picture, AV_PIX_FMT_GRAY8, kWidth, kHeight, 80000);

  ASSERT_EQ(all->process_calls, 4);
  EXPECT_EQ(std::vector<int>(all->process_instances, all->process_instances + 4), (std::vector<int>{1, 2, 1, 2}));
  EXPECT_EQ(all->process_pts[3], 80000);
  EXPECT_EQ(all->process_pix_fmt, AV_PIX_FMT_GRAY8);
  EXPECT_EQ(all->process_width, kWidth);
  EXPECT_EQ(all->process_height, kHeight);
  // Pixels changed by both instances twice; the plug-ins' pointer changes
  // stayed theirs; the padding beyond the width untouched.
  EXPECT_EQ(luma[0], 16);
  EXPECT_EQ(luma[size_t(kStride) * (kHeight - 1) + kWidth - 1], 16);
  EXPECT_EQ(luma[kWidth], 10);
  EXPECT_EQ(picture.data[0], luma.data());

  FrameHookRelease(head);
  EXPECT_EQ(head, nullptr);
  ASSERT_EQ(all->release_calls, 2);
  EXPECT_EQ(all->release_instances[0], 1);
  EXPECT_EQ(all->release_instances[1], 2);
}

TEST_F(FrameHookTest, RelativePathIsTakenFromTheCurrentFolderOnce) {
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  const std::string dir = VQ_HOOK_PLUGIN_DIR;
  const std::string parent = dir.substr(0, dir.rfind('/'));
  const std::string relative = dir.substr(dir.rfind('/') + 1) + "/vq_test_hook_all.so";
  ASSERT_EQ(chdir(parent.c_str()), 0);
  const int result = Add({relative, "3"});
  const int fromInside = chdir(dir.c_str()) == 0 ? FrameHookAdd(head, {relative}) : 0;
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(all->configure_argv[0], relative.c_str());
  // From inside the folder the same text names nothing.
  EXPECT_EQ(fromInside, -1);
}

class VhookOptionTest : public FrameHookTest {
 protected:
  void SetUp() override {
    FrameHookTest::SetUp();
    LoadMediaLibrariesForTest();
    job = std::make_unique<TCustomFFmpeg>(1);
  }
  std::unique_ptr<TCustomFFmpeg> job;
};

TEST_F(VhookOptionTest, AddsToTheJobsChainUntilCleanup) {
  job->SetExtOption("vhook", Plugin("all") + " 4");
  job->SetExtOption("vhook", Plugin("all") + "|5|six");
  EXPECT_TRUE(job->Fusing_vhook);
  ASSERT_NE(job->FFirstHook, nullptr);
  ASSERT_NE(job->FFirstHook->next, nullptr);
  EXPECT_EQ(all->configure_argc, 3);
  EXPECT_STREQ(all->configure_argv[2], "six");
  job->Cleanup();
  EXPECT_EQ(job->FFirstHook, nullptr);
  EXPECT_EQ(all->release_calls, 2);
}

TEST_F(VhookOptionTest, RefusedPluginFailsTheOption) {
  const std::vector<std::string> values = {"/nonexistent/vq_hook.so 1", "", Plugin("refuses")};
  for (const std::string& value : values) {
    try {
      job->SetExtOption("vhook", value);
      ADD_FAILURE() << "accepted: " << value;
    } catch (const FFmpegException& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to add video hook function: " + value);
    }
  }
  EXPECT_FALSE(job->Fusing_vhook);
  EXPECT_EQ(job->FFirstHook, nullptr);
}

}  // namespace
