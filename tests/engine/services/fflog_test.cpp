#include "engine/services/fflog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/binding/ffload.h"
#include "engine/services/engineerror.h"
#include "engine/services/mainthread.h"
#include "tests/engine/job/jobtestsupport.h"

using namespace std::chrono_literals;

namespace {

// A logging context as the library sees one: its class first, then a parent.
struct TestContext {
  const AVClass* cls;
  TestContext* parent;
};

const char* ClassName(void* context) {
  return (*static_cast<const AVClass**>(context))->class_name;
}

AVClass MakeClass(const char* name, int parentOffset) {
  AVClass cls{};
  cls.class_name = name;
  cls.item_name = ClassName;
  cls.version = LIBAVUTIL_VERSION_INT;
  cls.parent_log_context_offset = parentOffset;
  return cls;
}
const AVClass kTstClass = MakeClass("tst", offsetof(TestContext, parent));
const AVClass kParentClass = MakeClass("par", 0);

std::string Prefix(const char* name, const void* context) {
  char text[64];
  std::snprintf(text, sizeof text, "[%s @ %p]", name, context);
  return text;
}

uint32_t ThisThreadId() {
  return uint32_t(gettid());
}

using jobtest::Watchdog;

struct Event {
  TObject* sender;
  uint32_t threadId;
  TLogLevel level;
  std::string msg;
  bool onMainThread;
};

class FFLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(TLibraries::All())) << FFLoader().LastErrMsg();
    TFFLogger& logger = FFLogger();
    logger.InstallAVLogCallback();
    logger.SetLogLevel(llDebug);
    logger.SetTriggerEventInMainThread(true);
    logger.SetOnLog([this](TObject* sender, uint32_t threadId, TLogLevel level, const std::string& msg) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back({sender, threadId, level, msg, IsMainThread()});
      }
      if (onEvent_) onEvent_(msg);
    });
    // Ends whatever an earlier test left pending or counted as repeated.
    ff::avutil.av_log(nullptr, AV_LOG_INFO, "\n-- %s\n",
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Clear();
  }

  void TearDown() override {
    TFFLogger& logger = FFLogger();
    logger.SetOnLog(nullptr);
    logger.SetTriggerEventInMainThread(true);
    logger.SetLogLevel(llInfo);
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::vector<Event> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const Event& e : Events()) lines.push_back(e.msg);
    return lines;
  }
  std::vector<std::string> LinesOf(uint32_t threadId) {
    std::vector<std::string> lines;
    for (const Event& e : Events())
      if (e.threadId == threadId) lines.push_back(e.msg);
    return lines;
  }

  std::function<void(const std::string&)> onEvent_;

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

TEST(FFLogLevels, MapBetweenLibraryAndLoggerLevels) {
  const struct {
    int avLevel;
    TLogLevel level;
  } cases[] = {{-9, llQuiet}, {-8, llQuiet}, {-1, llPanic}, {0, llPanic}, {7, llPanic},
               {8, llFatal},  {23, llError}, {48, llDebug}, {56, llDebug}};
  for (const auto& c : cases) EXPECT_EQ(AVLevelToLogLevel(c.avLevel), c.level) << c.avLevel;

  const int expected[] = {-8, 0, 8, 16, 24, 32, 40, 48};
  for (int level = llQuiet; level <= llDebug; ++level)
    EXPECT_EQ(LogLevelToAVLevel(TLogLevel(level)), expected[level]) << level;
}

TEST_F(FFLogTest, OptLogLevelTakesNamesOrNumbersAndRejectsTheRest) {
  const struct {
    const char* arg;
    TLogLevel level;
    bool throws;
  } cases[] = {{"Verbose", llVerbose, false}, {"QUIET", llQuiet, false},  {"debug", llDebug, false},
               {"12", llFatal, false},        {"-1", llPanic, false},     {"-8", llQuiet, false},
               {"abc", llWarning, true},      {"12abc", llWarning, true}, {"", llWarning, true}};
  TFFLogger& logger = FFLogger();
  for (const auto& c : cases) {
    logger.SetLogLevel(llWarning);
    if (c.throws)
      EXPECT_THROW(logger.OptLogLevel(c.arg), std::invalid_argument) << c.arg;
    else
      EXPECT_NO_THROW(logger.OptLogLevel(c.arg)) << c.arg;
    EXPECT_EQ(logger.LogLevel(), c.level) << c.arg;
  }
}

TEST_F(FFLogTest, LogPassesByLevelAndVerboseUnlessQuiet) {
  const struct {
    TLogLevel threshold;
    TLogLevel level;
    bool passes;
  } cases[] = {{llError, llWarning, false}, {llError, llError, true},    {llError, llVerbose, true},
               {llError, llDebug, false},   {llQuiet, llVerbose, false}, {llQuiet, llQuiet, true},
               {llDebug, llDebug, true}};
  TFFLogger& logger = FFLogger();
  TObject sender;
  for (const auto& c : cases) {
    logger.SetLogLevel(c.threshold);
    Clear();
    logger.Log(&sender, c.level, "plain");
    logger.LogFmt(&sender, c.level, "fmt %d", 7);
    const std::vector<Event> events = Events();
    ASSERT_EQ(events.size(), c.passes ? 2u : 0u) << c.threshold << " " << c.level;
    if (!c.passes) continue;
    EXPECT_EQ(events[0].sender, &sender);
    EXPECT_EQ(events[0].threadId, ThisThreadId());
    EXPECT_EQ(events[0].level, c.level);
    EXPECT_EQ(events[0].msg, "plain");
    EXPECT_EQ(events[1].msg, "fmt 7");
  }
}

TEST_F(FFLogTest, LevelAlsoFiltersLibraryText) {
  TFFLogger& logger = FFLogger();
  logger.SetLogLevel(llError);
  EXPECT_EQ(ff::avutil.av_log_get_level(), AV_LOG_ERROR);
  ff::avutil.av_log(nullptr, AV_LOG_WARNING, "warned\n");
  ff::avutil.av_log(nullptr, AV_LOG_ERROR, "failed\n");
  const std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].msg, "failed");
  EXPECT_EQ(events[0].level, llError);
  EXPECT_EQ(events[0].sender, &logger);
  EXPECT_EQ(events[0].threadId, ThisThreadId());
}

TEST_F(FFLogTest, PiecesAreJoinedIntoLinesWithOnePrefix) {
  TestContext ctx{&kTstClass, nullptr};
  ff::avutil.av_log(&ctx, AV_LOG_WARNING, "abc");
  EXPECT_TRUE(Lines().empty());
  ff::avutil.av_log(&ctx, AV_LOG_WARNING, "%s\n", "def");
  EXPECT_EQ(Lines(), std::vector<std::string>{Prefix("tst", &ctx) + "abcdef"});
  EXPECT_EQ(Events()[0].level, llWarning);

  Clear();
  ff::avutil.av_log(&ctx, AV_LOG_INFO, "x\ny\n");
  EXPECT_EQ(Lines(), (std::vector<std::string>{Prefix("tst", &ctx) + "x", "y"}));
}

TEST_F(FFLogTest, PrefixNamesParentWhenThereIsOne) {
  TestContext parent{&kParentClass, nullptr};
  TestContext child{&kTstClass, &parent};
  TestContext orphan{&kTstClass, nullptr};
  TestContext classless{nullptr, nullptr};
  TestContext childOfClassless{&kTstClass, &classless};
  const struct {
    void* context;
    std::string prefix;
  } cases[] = {
      {&child, Prefix("par", &parent) + " " + Prefix("tst", &child)},
      {&orphan, Prefix("tst", &orphan)},
      {&childOfClassless, Prefix("tst", &childOfClassless)},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    Clear();
    ff::avutil.av_log(c.context, AV_LOG_INFO, "hello %p\n", c.context);
    char body[64];
    std::snprintf(body, sizeof body, "hello %p", c.context);
    EXPECT_EQ(Lines(), std::vector<std::string>{c.prefix + body});
  }
}

TEST_F(FFLogTest, LongTextArrivesWhole) {
  std::string big;
  for (int i = 0; big.size() < 3000; ++i) big += char('a' + i % 26);
  big.resize(3000);
  TestContext ctx{&kTstClass, nullptr};
  ff::avutil.av_log(&ctx, AV_LOG_INFO, "%s\n", big.c_str());
  FFLogger().LogFmt(nullptr, llInfo, "%s|%d", big.c_str(), 42);
  EXPECT_EQ(Lines(), (std::vector<std::string>{Prefix("tst", &ctx) + big, big + "|42"}));
}

TEST_F(FFLogTest, LibraryBytesBecomeCharactersOfTheSameCode) {
  ff::avutil.av_log(nullptr, AV_LOG_INFO, "%s\n", "caf\xC3\xA9 \x80\xFF");
  EXPECT_EQ(Lines(), std::vector<std::string>{"caf\xC3\x83\xC2\xA9 \xC2\x80\xC3\xBF"});
}

TEST_F(FFLogTest, RepeatedLinesFold) {
  const struct {
    std::vector<const char*> pieces;
    std::vector<std::string> lines;
  } cases[] = {
      {{"A\n", "A\n", "A\n", "B\n"}, {"A", "    Last message repeated 2 times", "B"}},
      {{"A\n", "A\n", "B\n"}, {"A", "B"}},
      // A piece that ends an unfinished line is never taken for a repeat.
      {{"A\n", "x", "A\n", "A\n", "B\n"}, {"A", "xA", "A", "B"}},
  };
  for (const auto& c : cases) {
    Clear();
    for (const char* piece : c.pieces) ff::avutil.av_log(nullptr, AV_LOG_INFO, "%s", piece);
    EXPECT_EQ(Lines(), c.lines);
  }
}

// A handler that shows records up to a level (as the log on standard error
// does) sees the count of a message wherever it sees the message, whatever
// ends the run, and never a count of messages it hid.
TEST_F(FFLogTest, TheRepeatCountTakesTheLevelOfTheMessageItCounts) {
  constexpr TLogLevel kShown = llInfo;
  const std::string count = "    Last message repeated 2 times";
  const struct {
    std::vector<std::pair<int, const char*>> pieces;  // level, text
    std::vector<std::string> shown;
  } cases[] = {
      {{{AV_LOG_VERBOSE, "A\n"}, {AV_LOG_VERBOSE, "A\n"}, {AV_LOG_VERBOSE, "A\n"}, {AV_LOG_QUIET, "B\n"}}, {"B"}},
      {{{AV_LOG_DEBUG, "A\n"}, {AV_LOG_DEBUG, "A\n"}, {AV_LOG_DEBUG, "A\n"}, {AV_LOG_ERROR, "B\n"}}, {"B"}},
      {{{AV_LOG_WARNING, "A\n"}, {AV_LOG_WARNING, "A\n"}, {AV_LOG_WARNING, "A\n"}, {AV_LOG_DEBUG, "B\n"}},
       {"A", count}},
      {{{AV_LOG_INFO, "A\n"}, {AV_LOG_INFO, "A\n"}, {AV_LOG_INFO, "A\n"}, {AV_LOG_INFO, "B\n"}}, {"A", count, "B"}},
      // The same text at another level is another message: an error is never
      // counted among details.
      {{{AV_LOG_VERBOSE, "A\n"}, {AV_LOG_VERBOSE, "A\n"}, {AV_LOG_VERBOSE, "A\n"}, {AV_LOG_ERROR, "A\n"},
        {AV_LOG_DEBUG, "B\n"}},
       {"A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.shown));
    Clear();
    for (const auto& [level, piece] : c.pieces) ff::avutil.av_log(nullptr, level, "%s", piece);
    std::vector<std::string> shown;
    for (const Event& e : Events())
      if (e.level <= kShown) shown.push_back(e.msg);
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(FFLogTest, ThreadsInterleavingPiecesKeepTheirLinesIntact) {
  FFLogger().SetTriggerEventInMainThread(false);
  constexpr int kThreads = 3, kLines = 200;
  TestContext contexts[kThreads] = {{&kTstClass, nullptr}, {&kTstClass, nullptr}, {&kTstClass, nullptr}};
  uint32_t ids[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ids[t] = ThisThreadId();
      for (int i = 0; i < kLines; ++i) {
        ff::avutil.av_log(&contexts[t], AV_LOG_INFO, "T%d-", t);
        ff::avutil.av_log(&contexts[t], AV_LOG_INFO, "%d", i);
        ff::avutil.av_log(&contexts[t], AV_LOG_INFO, "\n");
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    std::vector<std::string> expected;
    for (int i = 0; i < kLines; ++i)
      expected.push_back(Prefix("tst", &contexts[t]) + "T" + std::to_string(t) + "-" + std::to_string(i));
    EXPECT_EQ(LinesOf(ids[t]), expected) << "thread " << t;
  }
  EXPECT_EQ(Events().size(), size_t(kThreads * kLines));
}

TEST_F(FFLogTest, ThreadEndingWithPendingTextLeavesNothingBehind) {
  FFLogger().SetTriggerEventInMainThread(false);
  TestContext ctx{&kTstClass, nullptr};
  std::thread([&] { ff::avutil.av_log(&ctx, AV_LOG_INFO, "dangling"); }).join();
  std::thread([&] { ff::avutil.av_log(&ctx, AV_LOG_INFO, "next\n"); }).join();
  ff::avutil.av_log(&ctx, AV_LOG_INFO, "main\n");
  EXPECT_EQ(Lines(), (std::vector<std::string>{Prefix("tst", &ctx) + "next", Prefix("tst", &ctx) + "main"}));
}

TEST_F(FFLogTest, EachEventCarriesTheValuesOfItsOwnCall) {
  FFLogger().SetTriggerEventInMainThread(false);
  constexpr int kThreads = 4, kCalls = 500;
  TObject senders[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) FFLogger().Log(&senders[t], TLogLevel(llPanic + t), std::to_string(t));
    });
  for (std::thread& thread : threads) thread.join();
  const std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), size_t(kThreads * kCalls));
  for (const Event& e : events) {
    const int t = std::stoi(e.msg);
    ASSERT_EQ(e.sender, &senders[t]);
    ASSERT_EQ(e.level, TLogLevel(llPanic + t));
  }
}

TEST_F(FFLogTest, WorkerLogDeliversOnMainThreadWithWorkerId) {
  Watchdog watchdog(20s, "logger test");
  std::atomic<bool> done{false};
  std::atomic<uint32_t> workerId{0};
  std::thread worker([&] {
    workerId = ThisThreadId();
    FFLogger().Log(nullptr, llInfo, "from worker");
    done = true;
  });
  while (!done) ProcessMessages();
  worker.join();
  const std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].onMainThread);
  EXPECT_EQ(events[0].threadId, workerId.load());
  EXPECT_NE(events[0].threadId, ThisThreadId());
}

TEST_F(FFLogTest, MainThreadLoggingWhileWorkerLogsDoesNotDeadlock) {
  Watchdog watchdog(30s, "logger test");
  constexpr int kWorkerLines = 300;
  TestContext workerCtx{&kTstClass, nullptr}, mainCtx{&kTstClass, nullptr};
  std::atomic<bool> done{false};
  std::atomic<uint32_t> workerId{0};
  std::thread worker([&] {
    workerId = ThisThreadId();
    for (int i = 0; i < kWorkerLines; ++i) ff::avutil.av_log(&workerCtx, AV_LOG_INFO, "w%d\n", i);
    done = true;
  });
  int mainLines = 0;
  while (!done) {
    ff::avutil.av_log(&mainCtx, AV_LOG_INFO, "m%d\n", mainLines++);
    ProcessMessages();
  }
  worker.join();

  std::vector<std::string> expectedWorker, expectedMain;
  for (int i = 0; i < kWorkerLines; ++i) expectedWorker.push_back(Prefix("tst", &workerCtx) + "w" + std::to_string(i));
  for (int i = 0; i < mainLines; ++i) expectedMain.push_back(Prefix("tst", &mainCtx) + "m" + std::to_string(i));
  EXPECT_EQ(LinesOf(workerId), expectedWorker);
  EXPECT_EQ(LinesOf(ThisThreadId()), expectedMain);
  for (const Event& e : Events()) ASSERT_TRUE(e.onMainThread) << e.msg;
}

TEST_F(FFLogTest, WorkerLoggingWithoutHandlerNeedsNoMainThread) {
  Watchdog watchdog(30s, "logger test");
  FFLogger().SetOnLog(nullptr);
  // The main thread joins without pumping: nothing may wait for it.
  std::thread([] { ff::avutil.av_log(nullptr, AV_LOG_ERROR, "nobody listens\n"); }).join();
}

TEST_F(FFLogTest, HandlerThatLogsDoesNotDeadlock) {
  Watchdog watchdog(30s, "logger test");
  for (const bool fromWorker : {false, true}) {
    Clear();
    std::atomic<bool> nested{false};
    onEvent_ = [&](const std::string& msg) {
      if (msg == "outer" && !nested.exchange(true)) ff::avutil.av_log(nullptr, AV_LOG_INFO, "inner\n");
    };
    std::atomic<bool> done{false};
    auto logOuter = [&] {
      ff::avutil.av_log(nullptr, AV_LOG_INFO, "outer\n");
      done = true;
    };
    if (fromWorker) {
      std::thread worker(logOuter);
      while (!done || Events().size() < 2) ProcessMessages();
      worker.join();
    } else {
      logOuter();
    }
    onEvent_ = nullptr;
    EXPECT_EQ(Lines(), (std::vector<std::string>{"outer", "inner"})) << (fromWorker ? "from worker" : "from main");
  }
}

TEST_F(FFLogTest, OnlyOneLoggerPerProcess) {
  TFFLogger& logger = FFLogger();
  EXPECT_EQ(logger.ComponentName(), "FFLogger");
  try {
    TFFLogger second;
    ADD_FAILURE() << "a second logger was created";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Unit(), "FFLog");
    EXPECT_EQ(e.Text(), "Allow creating only one instance of TFFLogger.");
  }
  EXPECT_EQ(&FFLogger(), &logger);
}

}  // namespace
