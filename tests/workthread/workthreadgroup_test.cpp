#include "workthread/workthreadgroup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "tests/workthread/pumpsupport.h"
#include "workthread/workexecutethread.h"
#include "workthread/workthread.h"

using namespace std::chrono_literals;
using namespace vq::workthread;

namespace {

// A thread component whose work runs until it is stopped.
std::unique_ptr<TWorkThread> LongRunning() {
  auto thread = std::make_unique<TWorkThread>();
  thread->OnExecute = [](QObject*, TWorkExecuteThread* worker, void*&) {
    while (!worker->Terminated()) std::this_thread::sleep_for(1ms);
  };
  return thread;
}

// Counts of a group's events, and what its terminate events received.
struct TGroupProbe {
  int starts = 0, terminates = 0, threadStarts = 0, threadTerminates = 0;
  std::vector<QObject*> threadStartSenders;
  bool terminateGotWorker = true;
  void* terminateData = nullptr;

  void Attach(TWorkThreadGroup& group) {
    group.OnStart = [this](QObject*, TWorkExecuteThread*, void*&) { ++starts; };
    group.OnThreadStart = [this](QObject* sender, TWorkExecuteThread*, void*&) {
      ++threadStarts;
      threadStartSenders.push_back(sender);
    };
    group.OnThreadTerminate = [this](QObject*, TWorkExecuteThread* worker, void*&) {
      ++threadTerminates;
      terminateGotWorker = terminateGotWorker && worker != nullptr;
    };
    group.OnTerminate = [this](QObject*, TWorkExecuteThread* worker, void*& data) {
      ++terminates;
      terminateGotWorker = terminateGotWorker && worker != nullptr;
      terminateData = data;
    };
  }
};

TEST(WorkThreadGroup, RefusesCycles) {
  // g1 contains g2, which contains g3.
  struct Case {
    int child, parent;
    bool accepted;
  };
  const Case cases[] = {
      {1, 1, false},  // itself
      {1, 2, false},  // its child
      {1, 3, false},  // its grandchild
      {2, 3, false},
      {3, 1, true},   // moving up is fine
      {2, 4, true},   // into an unrelated group
  };
  for (const Case& c : cases) {
    std::map<int, std::unique_ptr<TWorkThreadGroup>> g;
    for (int i = 1; i <= 4; ++i) g[i] = std::make_unique<TWorkThreadGroup>();
    g[2]->SetThreadGroup(g[1].get());
    g[3]->SetThreadGroup(g[2].get());
    TWorkThreadGroup* before = g[c.child]->ThreadGroup();
    g[c.child]->SetThreadGroup(g[c.parent].get());
    SCOPED_TRACE(testing::Message() << c.child << " into " << c.parent);
    if (c.accepted) {
      EXPECT_EQ(g[c.child]->ThreadGroup(), g[c.parent].get());
      EXPECT_EQ(g[c.parent]->ThreadItems(g[c.parent]->ThreadItemsCount() - 1), g[c.child].get());
    } else {
      // Refused: it stays where it was.
      EXPECT_EQ(g[c.child]->ThreadGroup(), before);
      EXPECT_EQ(g[c.parent]->ThreadItemsCount(), c.parent == 3 ? 0 : 1);
    }
  }
}

TEST(WorkThreadGroup, CountsRunningThreadsAndFiresStartAndTerminateOnce) {
  TWorkThreadGroup group;
  TGroupProbe probe;
  probe.Attach(group);
  TWorkThread quick;
  quick.SetThreadGroup(&group);
  int data = 0;

  EXPECT_EQ(group.CountRuning(), 0);
  quick.Start(&data);
  EXPECT_EQ(group.CountRuning(), 1);
  EXPECT_TRUE(group.Runing());
  ASSERT_TRUE(PumpUntil([&] { return !group.Runing(); }));
  EXPECT_EQ(group.CountRuning(), 0);
  EXPECT_EQ(probe.starts, 1);
  EXPECT_EQ(probe.terminates, 1);
  EXPECT_TRUE(probe.terminateGotWorker);
  EXPECT_EQ(probe.terminateData, &data);

  // Two long members through the group's own Start and Stop.
  auto a = LongRunning(), b = LongRunning();
  quick.SetThreadGroup(nullptr);
  a->SetThreadGroup(&group);
  b->SetThreadGroup(&group);
  group.Start();
  EXPECT_EQ(group.CountRuning(), 2);
  group.Stop();
  ASSERT_TRUE(PumpUntil([&] { return !group.Runing(); }));
  EXPECT_EQ(probe.starts, 2);
  EXPECT_EQ(probe.terminates, 2);
  EXPECT_EQ(probe.threadStarts, 3);
  EXPECT_EQ(probe.threadTerminates, 3);
}

TEST(WorkThreadGroup, NestedGroupsForwardAndMembershipChangesKeepCountsRight) {
  TWorkThreadGroup outer, inner, other;
  TGroupProbe outerProbe;
  outerProbe.Attach(outer);
  auto a = LongRunning(), b = LongRunning(), late = LongRunning();
  a->SetThreadGroup(&outer);
  b->SetThreadGroup(&inner);
  inner.SetThreadGroup(&outer);
  late->SetThreadGroup(&inner);  // after inner joined outer: the thread list still shows it
  EXPECT_EQ(outer.ThreadsList(), (std::vector<TWorkThread*>{a.get(), b.get(), late.get()}));
  EXPECT_EQ(outer.ThreadItemsCount(), 2);

  b->Start();
  EXPECT_EQ(inner.CountRuning(), 1);
  EXPECT_EQ(outer.CountRuning(), 1);
  EXPECT_EQ(outerProbe.threadStartSenders, std::vector<QObject*>{b.get()});

  // A running member moving out and back in moves its count with it.
  b->SetThreadGroup(&other);
  EXPECT_EQ(outer.CountRuning(), 0);
  EXPECT_EQ(other.CountRuning(), 1);
  b->SetThreadGroup(&inner);
  EXPECT_EQ(outer.CountRuning(), 1);
  // A running nested group leaving takes its count along.
  inner.SetThreadGroup(nullptr);
  EXPECT_EQ(outer.CountRuning(), 0);
  inner.SetThreadGroup(&outer);
  EXPECT_EQ(outer.CountRuning(), 1);

  b->Stop();
  ASSERT_TRUE(PumpUntil([&] { return !outer.Runing(); }));
  EXPECT_EQ(inner.CountRuning(), 0);
  EXPECT_EQ(outerProbe.starts, 3);  // the count left 0 three times
  EXPECT_EQ(outerProbe.terminates, 3);
}

TEST(WorkThreadGroup, UpdateGoesToRunningMembersOfHighestPriority) {
  struct Case {
    std::vector<int> priorities;
    std::set<int> reporting;
  };
  const Case cases[] = {
      {{0, 0}, {0, 1}},
      {{0, 1}, {1}},
      {{2, 1, 2}, {0, 2}},
  };
  for (const Case& c : cases) {
    TWorkThreadGroup group;
    std::vector<std::unique_ptr<TWorkThread>> threads;
    std::map<QObject*, int> index;
    std::set<int> reported, seenByThreadUpdate;
    group.OnUpdate = [&](QObject* sender, TWorkExecuteThread*, void*&, int) { reported.insert(index[sender]); };
    group.OnThreadUpdate = [&](QObject* sender, TWorkExecuteThread*, void*&, int) {
      seenByThreadUpdate.insert(index[sender]);
    };
    for (size_t i = 0; i < c.priorities.size(); ++i) {
      threads.push_back(LongRunning());
      threads.back()->SetUpdatePriority(c.priorities[i]);
      threads.back()->SetRefreshInterval(2);
      threads.back()->SetUpdateEnabled(true);
      threads.back()->SetThreadGroup(&group);
      index[threads.back().get()] = static_cast<int>(i);
    }
    group.Start();
    PumpUntil([&] { return seenByThreadUpdate.size() == c.priorities.size() && reported == c.reporting; });
    EXPECT_EQ(seenByThreadUpdate.size(), c.priorities.size());
    EXPECT_EQ(reported, c.reporting);
    // While the members end one by one, a lower one may report once it is the highest left.
    group.Stop();
    ASSERT_TRUE(PumpUntil([&] { return !group.Runing(); }));
  }
}

TEST(WorkThreadGroup, DestroyingGroupsOrRunningMembersKeepsEverythingConsistent) {
  TWorkThreadGroup outer;
  auto inner = std::make_unique<TWorkThreadGroup>();
  auto a = LongRunning(), b = LongRunning();
  inner->SetThreadGroup(&outer);
  a->SetThreadGroup(inner.get());
  b->SetThreadGroup(&outer);
  outer.Start();
  EXPECT_EQ(outer.CountRuning(), 2);

  inner.reset();  // detaches a while it runs
  EXPECT_EQ(a->ThreadGroup(), nullptr);
  EXPECT_EQ(outer.CountRuning(), 1);
  EXPECT_EQ(outer.ThreadItemsCount(), 1);

  b.reset();  // a running member destroyed: the group does not count it any more
  EXPECT_EQ(outer.CountRuning(), 0);
  EXPECT_EQ(outer.ThreadItemsCount(), 0);

  auto group = std::make_unique<TWorkThreadGroup>();
  a->SetThreadGroup(group.get());
  group.reset();
  EXPECT_EQ(a->ThreadGroup(), nullptr);
  a->Stop();
  ASSERT_TRUE(PumpUntil([&] { return !a->Runing(); }));
}

}  // namespace
