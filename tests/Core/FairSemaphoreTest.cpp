// The pools' semaphore: counts go to waiters in the order they came, and a newcomer never takes
// a count that a waiter is owed.

#include "Source/Core/FairSemaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zolt {
namespace {

using namespace std::chrono_literals;

class FairSemaphoreTest : public ::testing::Test {
 protected:
  // Starts a thread that waits (without limit in practice) and records when it got its count.
  void StartWaiter() {
    const std::size_t before = semaphore.Waiting();
    waiters.emplace_back([this] {
      if (semaphore.try_acquire_for(1h)) order.push_back(next++);
    });
    while (semaphore.Waiting() == before) std::this_thread::yield();
  }
  void Join() {
    for (std::thread& waiter : waiters) waiter.join();
    waiters.clear();
  }
  // Released one at a time: each waiter has its count before the next release.
  void ReleaseOneAndWaitFor(std::size_t served) {
    semaphore.release();
    while (servedCount() < served) std::this_thread::yield();
  }
  std::size_t servedCount() { return served.load(); }

  TFairSemaphore semaphore{0};
  std::vector<std::thread> waiters;
  std::vector<int> order;
  std::atomic<int> next{0};
  std::atomic<std::size_t> served{0};
};

TEST_F(FairSemaphoreTest, AReleasedCountGoesToTheWaiterNotToANewcomer) {
  StartWaiter();
  semaphore.release();
  // The count is the waiter's from the release on, although it may not run yet.
  EXPECT_FALSE(semaphore.try_acquire());
  EXPECT_FALSE(semaphore.try_acquire_for(0ms));
  Join();
  EXPECT_EQ(order.size(), 1u);
  EXPECT_EQ(semaphore.Waiting(), 0u);
}

TEST_F(FairSemaphoreTest, WaitersAreServedInTheOrderTheyCame) {
  std::vector<int> firstCome;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    const std::size_t before = semaphore.Waiting();
    threads.emplace_back([this, i, &firstCome] {
      if (semaphore.try_acquire_for(1h)) {
        firstCome.push_back(i);  // one at a time: each release waits for this line
        ++served;
      }
    });
    while (semaphore.Waiting() == before) std::this_thread::yield();
  }
  for (std::size_t i = 1; i <= 4; ++i) ReleaseOneAndWaitFor(i);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(firstCome, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(FairSemaphoreTest, CountsBeyondTheWaitersStayFree) {
  StartWaiter();
  semaphore.release(3);
  Join();
  EXPECT_TRUE(semaphore.try_acquire());
  EXPECT_TRUE(semaphore.try_acquire_for(0ms));
  EXPECT_FALSE(semaphore.try_acquire());
}

TEST_F(FairSemaphoreTest, AWaiterThatTimesOutLeavesTheQueueAndTakesNothing) {
  EXPECT_FALSE(semaphore.try_acquire_for(0ms));
  EXPECT_FALSE(semaphore.try_acquire_for(5ms));
  EXPECT_EQ(semaphore.Waiting(), 0u);
  semaphore.release();
  EXPECT_TRUE(semaphore.try_acquire());
}

}  // namespace
}  // namespace zolt
