/*
 * Tests the worker thread base class and the registry that lists its threads. Small subclasses
 * stand for the ways a thread can behave: looping, idle, freeing itself, failing. The fixture
 * points the global ThreadList at a fresh registry for each test, so ids start at 0 and counts are
 * exact. A thread is built suspended, is started by Resume, and is then watched through atomics or
 * joined with WaitFor before its results are read.
 */
#include "Source/Core/XMLThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Clock.h"

namespace zolt {
namespace {

// Counts its turns through a loop with a safe point until it is terminated.
class TCountingThread : public TXMLThread {
 public:
  TCountingThread() : TXMLThread("TCountingThread") {}
  // Ends the worker while the members below still exist. Execute writes to them, and they are
  // destroyed before the base destructor runs, so the join cannot be left to the base class.
  ~TCountingThread() override {
    Terminate();
    WaitFor();
  }
  // Atomic because the test thread polls it while the worker is counting.
  std::atomic<int> turns{0};
  std::atomic<int> seenID{-1};
  // A plain string, so a test may read it only after it has seen turns above 0; Execute writes it
  // before the first increment, and the atomic counter orders the two.
  std::string seenClassName;

 protected:
  void Execute() override {
    seenID = ID();
    seenClassName = ClassName();
    while (!Terminated()) {
      // The safe point comes before the count, so a suspension that arrives just after it still
      // lets one more turn through.
      WaitWhileSuspended();
      ++turns;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

// Has nothing to do when run; the tests use it unstarted, for what construction and destruction
// alone do to the registry.
class TIdleThread : public TXMLThread {
 public:
  TIdleThread() : TXMLThread("TIdleThread") {}

 protected:
  void Execute() override {}
};

// Ends at once; frees itself and tells the test.
class TSelfFreeingThread : public TXMLThread {
 public:
  explicit TSelfFreeingThread(std::atomic<bool>& freed)
      : TXMLThread("TSelfFreeing"), freed_(freed) {
    // The object must come from new, and its creator must not touch the pointer once Resume has
    // been called.
    SetFreeOnTerminate(true);
  }
  // This body runs before the base destructor, so the flag can be seen as true while the base part
  // of the object still exists.
  ~TSelfFreeingThread() override { freed_ = true; }

 protected:
  void Execute() override {}

 private:
  // Refers to the test's own flag, which must outlive the thread.
  std::atomic<bool>& freed_;
};

class TFailingThread : public TXMLThread {
 public:
  TFailingThread() : TXMLThread("TFailingThread") {}

 protected:
  void Execute() override { throw std::runtime_error("worker failed"); }
};

// Polls about once a millisecond and gives up after 5000 sleeps, so roughly five seconds at the
// least. The condition is evaluated once more for the result, so it must have no side effects and
// must stay true once it is.
template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 5000 && !condition(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

std::vector<int> ListedIDs(const TThreadList& list) {
  std::vector<int> ids;
  list.ForEach([&](const TXMLThread& thread) { ids.push_back(thread.ID()); });
  return ids;
}

class XMLThreadTest : public ::testing::Test {
 protected:
  // Keeps the previous registry for TearDown, which runs after the locals of the test body are
  // gone, so threads held there are destroyed while the test's registry is still installed.
  void SetUp() override { saved_ = ThreadList.exchange(&registry); }
  void TearDown() override { ThreadList = saved_; }

  TThreadList registry;

 private:
  TThreadList* saved_ = nullptr;
};

TEST_F(XMLThreadTest, ThreadsAreListedFromConstructionToDestruction) {
  const double before = platform::os::SystemClock().Now();
  auto first = std::make_unique<TIdleThread>();
  auto second = std::make_unique<TIdleThread>();
  EXPECT_EQ(second->ID(), first->ID() + 1);
  EXPECT_EQ(first->ClassName(), "TIdleThread");
  EXPECT_GE(first->StartTime(), before);
  EXPECT_LE(first->StartTime(), platform::os::SystemClock().Now());
  EXPECT_TRUE(first->Suspended());  // not started yet
  EXPECT_FALSE(first->Started());
  EXPECT_EQ(ListedIDs(registry), (std::vector<int>{first->ID(), second->ID()}));

  // Taken before the first thread goes, to show that a removal does not renumber those that stay.
  const int secondID = second->ID();
  first.reset();
  EXPECT_EQ(ListedIDs(registry), (std::vector<int>{secondID}));
  registry.Remove(12345);  // unknown: nothing changes
  EXPECT_EQ(registry.Count(), 1);
}

// Both threads have id 0 here, one as the registry's first and one for want of a registry, so a
// removal that went by id alone would drop the wrong entry.
TEST_F(XMLThreadTest, AThreadMadeWithoutARegistryIsNeverListed) {
  ThreadList = nullptr;
  auto unlisted = std::make_unique<TIdleThread>();
  EXPECT_EQ(unlisted->ID(), 0);
  ThreadList = &registry;
  auto listed = std::make_unique<TIdleThread>();
  EXPECT_EQ(listed->ID(), 0);  // the registry's first id
  unlisted.reset();            // must not take the listed thread with it
  EXPECT_EQ(ListedIDs(registry), (std::vector<int>{0}));
}

TEST_F(XMLThreadTest, ExecuteRunsOnlyOnceTheObjectIsBuilt) {
  TCountingThread thread;
  thread.SetInfos("Pool[User]");
  thread.Resume();
  // This wait is also what allows seenClassName to be read below.
  ASSERT_TRUE(Eventually([&] { return thread.turns > 0; }));
  EXPECT_EQ(thread.seenID, thread.ID());
  EXPECT_EQ(thread.seenClassName, "TCountingThread");
  std::string infos;
  registry.ForEach([&](const TXMLThread& listed) { infos = listed.Infos(); });
  EXPECT_EQ(infos, "Pool[User]");
}

TEST_F(XMLThreadTest, SuspensionStopsTheThreadAtItsNextSafePoint) {
  TCountingThread thread;
  thread.Resume();
  ASSERT_TRUE(Eventually([&] { return thread.turns > 0; }));
  thread.Suspend();
  EXPECT_TRUE(thread.Suspended());
  EXPECT_TRUE(thread.Started());  // suspended, but it ran: not the same as never started
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it reach the safe point
  const int stopped = thread.turns;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // One turn may have been past the safe point when the count was read: with stopped at 20, 21 is
  // still accepted. The wait after Resume therefore asks for more than stopped + 1, which only a
  // resumed thread can reach.
  EXPECT_LE(thread.turns, stopped + 1);
  thread.Resume();
  EXPECT_FALSE(thread.Suspended());
  EXPECT_TRUE(Eventually([&] { return thread.turns > stopped + 1; }));

  thread.Suspend();
  thread.Terminate();  // a suspended thread still ends when asked to
  thread.WaitFor();
  EXPECT_TRUE(thread.Terminated());
}

TEST_F(XMLThreadTest, AThreadThatFreesItselfLeavesTheRegistry) {
  std::atomic<bool> freed{false};
  (new TSelfFreeingThread(freed))->Resume();
  EXPECT_TRUE(Eventually([&] { return freed.load(); }));
  // Polled separately because the flag is set before the base destructor has run.
  EXPECT_TRUE(Eventually([&] { return registry.Count() == 0; }));
}

TEST_F(XMLThreadTest, AnErrorEndsTheThreadNotTheProcess) {
  TFailingThread thread;
  thread.Resume();
  thread.WaitFor();
  // Must stop the test on failure, as rethrowing an empty exception pointer in the next line is
  // undefined.
  ASSERT_TRUE(thread.FatalException());
  EXPECT_THROW(std::rethrow_exception(thread.FatalException()), std::runtime_error);
}

TEST_F(XMLThreadTest, ConcurrentRegistrationsGetDistinctIDs) {
  constexpr int kThreads = 8, kEach = 200;
  // Sized before the workers start, so each one appends to its own inner vector and the outer one
  // never moves.
  std::vector<std::vector<int>> ids(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      // Even turns are kept and odd ones are destroyed at the end of their turn, so registrations
      // and removals from eight threads interleave. The kept ones go when the worker's function
      // returns, hence the count of 0 after the joins.
      std::vector<std::unique_ptr<TIdleThread>> kept;
      for (int i = 0; i < kEach; ++i) {
        auto thread = std::make_unique<TIdleThread>();
        ids[t].push_back(thread->ID());
        if (i % 2 == 0) kept.push_back(std::move(thread));  // half stay listed until the end
      }
      // Walks the list while other workers may still be adding to it and removing from it.
      registry.ForEach(
          [](const TXMLThread& listed) { EXPECT_EQ(listed.ClassName(), "TIdleThread"); });
    });
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(registry.Count(), 0);
  std::vector<int> all;
  for (const auto& some : ids) all.insert(all.end(), some.begin(), some.end());
  std::sort(all.begin(), all.end());
  // Equal ids are neighbours once sorted. With 1600 distinct ids and 1599 as the highest,
  // numbering from 0 has left no gap.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
  EXPECT_EQ(all.back(), kThreads * kEach - 1);
}

}  // namespace
}  // namespace zolt
