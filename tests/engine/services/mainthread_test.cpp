#include "engine/services/mainthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Pumps like every wait of the main thread for a worker; gives up after the
// limit so a lost call fails the test instead of hanging it.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ProcessMessages();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs body in a worker while the main thread pumps; a worker that never
// finishes is left behind (detached) so the failure is reported, not hung.
class DispatcherTest : public ::testing::Test {
 protected:
  void TearDown() override { SetMainThreadHost({}); }

  bool RunWorker(std::function<void()> body) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([body = std::move(body), finished] {
      body();
      *finished = true;
    });
    const bool ok = PumpUntil([&] { return finished->load(); });
    if (ok)
      worker.join();
    else
      worker.detach();
    return ok;
  }
};

TEST_F(DispatcherTest, WorkerCallRunsOnMainThreadBeforeReturning) {
  ASSERT_TRUE(IsMainThread());
  const auto mainId = std::this_thread::get_id();
  std::thread::id ranOn;
  bool ranBeforeReturn = false;
  bool workerSawMain = true;
  ASSERT_TRUE(RunWorker([&] {
    workerSawMain = IsMainThread();
    bool ran = false;
    CallInMainThread([&] {
      ranOn = std::this_thread::get_id();
      ran = true;
    });
    ranBeforeReturn = ran;
  }));
  EXPECT_FALSE(workerSawMain);
  EXPECT_EQ(ranOn, mainId);
  EXPECT_TRUE(ranBeforeReturn);
}

TEST_F(DispatcherTest, ExceptionReachesTheWorker) {
  std::string caught;
  ASSERT_TRUE(RunWorker([&] {
    try {
      CallInMainThread([] { throw std::runtime_error("handler failed"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  }));
  EXPECT_EQ(caught, "handler failed");
}

TEST_F(DispatcherTest, OnTheMainThreadRunsInline) {
  int calls = 0;
  CallInMainThread([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(CallInMainThread([] { throw std::logic_error("x"); }), std::logic_error);
  // A call made from inside a main-thread call runs at once as well.
  CallInMainThread([&] { CallInMainThread([&] { ++calls; }); });
  EXPECT_EQ(calls, 2);
}

TEST_F(DispatcherTest, MainPumpingServesSeveralCallsOfOneWorker) {
  const auto mainId = std::this_thread::get_id();
  int onMain = 0;
  ASSERT_TRUE(RunWorker([&] {
    for (int i = 0; i < 2; ++i)
      CallInMainThread([&] {
        if (std::this_thread::get_id() == mainId) ++onMain;
      });
  }));
  EXPECT_EQ(onMain, 2);
}

TEST_F(DispatcherTest, HostIsWokenAndPumped) {
  std::atomic<int> wakes{0};
  int pumps = 0;
  SetMainThreadHost({[&] { ++wakes; }, [&](bool) { ++pumps; }});
  ASSERT_TRUE(RunWorker([] { CallInMainThread([] {}); }));
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_GT(pumps, 0);
}

TEST_F(DispatcherTest, QueuedCallsRunOnlyOnTheMainThread) {
  // A worker that runs the queue must not run the main thread's calls.
  std::atomic<bool> queued{false};
  std::atomic<bool> ran{false};
  std::thread caller([&] {
    queued = true;
    CallInMainThread([&] { ran = true; });
  });
  while (!queued) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(10ms);
  std::thread other([] { RunQueuedMainThreadCalls(); });
  other.join();
  EXPECT_FALSE(ran);
  if (!PumpUntil([&] { return ran.load(); })) {
    caller.detach();
    FAIL() << "queued call never ran";
  }
  caller.join();
}

}  // namespace

TEST_F(DispatcherTest, PostedCallsKeepTheQueueOrderAndNeverThrowAtTheCaller) {
  std::vector<std::string> order;
  // Even on the main thread a post only queues.
  PostToMainThread([&] { order.push_back("post 1"); });
  EXPECT_TRUE(order.empty());
  PostToMainThread([] { throw std::runtime_error("nobody waits for this"); });
  ASSERT_TRUE(RunWorker([&] {
    PostToMainThread([&] { order.push_back("post 2"); });
    CallInMainThread([&] { order.push_back("call"); });
    PostToMainThread([&] { order.push_back("post 3"); });
  }));
  ProcessMessages();
  EXPECT_EQ(order, (std::vector<std::string>{"post 1", "post 2", "call", "post 3"}));
}
