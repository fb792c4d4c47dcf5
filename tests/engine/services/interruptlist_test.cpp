#include "engine/services/interruptlist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "engine/binding/ffapi.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/support/testmedia.h"

using namespace std::chrono_literals;
using jobtest::Watchdog;

namespace {

struct Probe : TObject {
  explicit Probe(bool a = true) : answer(a) {}
  bool Ask(TObject* sender) {
    ++calls;
    lastSender = sender;
    return answer.load();
  }
  bool Other(TObject*) {
    ++otherCalls;
    return false;
  }
  TInterruptProc AskProc() { return TInterruptProc::Of<&Probe::Ask>(this); }
  TInterruptProc OtherProc() { return TInterruptProc::Of<&Probe::Other>(this); }

  std::atomic<bool> answer;
  std::atomic<int> calls{0};
  std::atomic<int> otherCalls{0};
  std::atomic<TObject*> lastSender{nullptr};
};

size_t EntryCount(TInterruptCB& list) {
  const size_t count = list.LockList().size();
  list.UnlockList();
  return count;
}

// Runs fn on a fresh thread and returns its result.
template <typename Fn>
auto OnNewThread(Fn fn) {
  return std::async(std::launch::async, fn).get();
}

}  // namespace

TEST(InterruptList, ThreadWithoutEntryAnswersZero) {
  EXPECT_EQ(OnNewThread([] { return AVInterruptCallback(nullptr); }), 0);
  TInterruptCB list;
  EXPECT_FALSE(list.Interrupt(CurrentThreadID()));
}

TEST(InterruptList, AddRemoveKeepOneEntryPerThreadSenderAndCode) {
  TInterruptCB list;
  Probe probe, otherObject;
  TObject sender;
  const uint32_t tid = CurrentThreadID();
  list.Add(tid, &sender, probe.AskProc());
  list.Add(tid, &sender, probe.AskProc());
  // Only the code counts: the same method of another object is the same entry.
  list.Add(tid, &sender, otherObject.AskProc());
  EXPECT_EQ(EntryCount(list), 1u);

  // Absent entries: other thread, other sender, other code.
  list.Remove(tid + 1, &sender, probe.AskProc());
  list.Remove(tid, &probe, probe.AskProc());
  list.Remove(tid, &sender, probe.OtherProc());
  EXPECT_EQ(EntryCount(list), 1u);

  list.Remove(tid, &sender, probe.AskProc());
  EXPECT_EQ(EntryCount(list), 0u);
}

TEST(InterruptList, OnlyTheThreadsFirstEntryIsAsked) {
  TInterruptCB list;
  Probe probe;
  const uint32_t tid = CurrentThreadID();
  list.Add(tid, &probe, probe.OtherProc());  // answers false
  list.Add(tid, &probe, probe.AskProc());    // would answer true
  EXPECT_FALSE(list.Interrupt(tid));
  EXPECT_EQ(probe.otherCalls, 1);
  EXPECT_EQ(probe.calls, 0);
  list.Remove(tid, &probe, probe.OtherProc());
  EXPECT_TRUE(list.Interrupt(tid));
  EXPECT_EQ(probe.calls, 1);
}

TEST(InterruptList, OneMethodOnTwoThreadsSeesEachThreadsSender) {
  Probe probe;
  TObject senderA, senderB;
  auto askFrom = [&](TObject* sender) {
    return OnNewThread([&probe, sender] {
      InterruptCB().Add(CurrentThreadID(), sender, probe.AskProc());
      const int answer = AVInterruptCallback(nullptr);
      TObject* seen = probe.lastSender.load();
      InterruptCB().Remove(CurrentThreadID(), sender, probe.AskProc());
      return std::make_pair(answer, seen);
    });
  };
  EXPECT_EQ(askFrom(&senderA), std::make_pair(1, &senderA));
  EXPECT_EQ(askFrom(&senderB), std::make_pair(1, &senderB));
  EXPECT_EQ(probe.calls, 2);
}

TEST(InterruptList, MethodMayChangeTheListWithoutBlocking) {
  Watchdog watchdog(10s, "re-entrant interrupt method");
  struct SelfEditing : TObject {
    TInterruptCB* list = nullptr;
    bool Ask(TObject*) {
      const uint32_t tid = CurrentThreadID();
      list->Add(tid, this, TInterruptProc::Of<&SelfEditing::Extra>(this));
      list->Remove(tid, this, TInterruptProc::Of<&SelfEditing::Extra>(this));
      // Another thread may use the list meanwhile too.
      std::async(std::launch::async, [this] { list->Clear(); list->Add(1, this, {}); }).get();
      return true;
    }
    bool Extra(TObject*) { return false; }
  } method;
  TInterruptCB list;
  method.list = &list;
  list.Add(CurrentThreadID(), &method, TInterruptProc::Of<&SelfEditing::Ask>(&method));
  EXPECT_TRUE(list.Interrupt(CurrentThreadID()));
}

class InterruptIO : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
};

namespace {

// Opens the URL as an input carrying the interrupt struct, with an entry for
// this thread that answers as the probe says; returns the result and the time.
std::pair<int, std::chrono::milliseconds> OpenInputWithEntry(const std::string& url, Probe& probe) {
  InterruptCB().Add(CurrentThreadID(), &probe, probe.AskProc());
  const auto result = jobtest::TimedInterruptibleOpen(url);
  InterruptCB().Remove(CurrentThreadID(), &probe, probe.AskProc());
  return result;
}

}  // namespace

TEST_F(InterruptIO, InputOpenIsAbortedOnlyOnTheAskingThread) {
  Watchdog watchdog(20s, "interrupted input open");
  jobtest::SilentListener listener;
  Probe late(false), never(false);
  std::atomic<bool> firstDone{false};

  auto blocked = std::async(std::launch::async, [&] { return OpenInputWithEntry(listener.Url(), never); });
  auto aborted = std::async(std::launch::async, [&] {
    std::thread flip([&] {
      std::this_thread::sleep_for(300ms);
      late.answer = true;
    });
    auto result = OpenInputWithEntry(listener.Url(), late);
    flip.join();
    firstDone = true;
    return result;
  });

  const auto [ret, took] = aborted.get();
  EXPECT_EQ(ret, AVERROR_EXIT);
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2000ms);
  // The other thread's entry answers false: its open still waits.
  EXPECT_EQ(blocked.wait_for(300ms), std::future_status::timeout);
  EXPECT_GT(never.calls, 0);
  never.answer = true;
  EXPECT_EQ(blocked.get().first, AVERROR_EXIT);
}

TEST_F(InterruptIO, OutputGateAsksTheListOnlyWhileOpen) {
  Watchdog watchdog(20s, "interrupted output open");
  TInterruptGate gate;
  Probe probe(true);
  InterruptCB().Add(CurrentThreadID(), &probe, probe.AskProc());
  AVIOInterruptCB cb = gate.CallbackStruct();
  EXPECT_EQ(cb.callback(cb.opaque), 0) << "a closed gate answers 0 despite a true entry";
  {
    TInterruptGate::TScope open(gate);
    EXPECT_EQ(cb.callback(cb.opaque), 1);
  }
  EXPECT_EQ(cb.callback(cb.opaque), 0);
  InterruptCB().Remove(CurrentThreadID(), &probe, probe.AskProc());

  // A listening output waits in accept until its entry turns true.
  const std::string url = "tcp://127.0.0.1:" + std::to_string(jobtest::FreePort()) + "?listen=1";
  auto result = std::async(std::launch::async, [&] {
    Probe late(false);
    InterruptCB().Add(CurrentThreadID(), &late, late.AskProc());
    std::thread flip([&] {
      std::this_thread::sleep_for(300ms);
      late.answer = true;
    });
    AVIOContext* pb = nullptr;
    const auto start = std::chrono::steady_clock::now();
    int ret;
    {
      TInterruptGate::TScope open(gate);
      ret = ff::avformat.avio_open2(&pb, url.c_str(), AVIO_FLAG_WRITE, &cb, nullptr);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    flip.join();
    if (pb) ff::avformat.avio_closep(&pb);
    InterruptCB().Remove(CurrentThreadID(), &late, late.AskProc());
    return std::make_pair(ret, std::chrono::duration_cast<std::chrono::milliseconds>(took));
  });
  const auto [ret, took] = result.get();
  EXPECT_EQ(ret, AVERROR_EXIT);
  EXPECT_LT(took, 2000ms);
}
