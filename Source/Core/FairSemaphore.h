#pragma once
// TFairSemaphore: a counting semaphore that hands its counts to its waiters in the order they
// came. std::counting_semaphore lets a thread that arrives while a woken waiter is still being
// scheduled take the count first, so under load some waiters lose every time until their wait
// times out; here a released count goes straight to the longest waiter, and a newcomer takes a
// count only when nobody waits. The operations are those of std::counting_semaphore that the
// pools use: try_acquire, try_acquire_for and release, and Waiting for the
// administration pages and tests. Thread-safe.

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

namespace zolt {

class TFairSemaphore {
 public:
  explicit TFairSemaphore(std::ptrdiff_t count = 0) : count_(count) {}
  TFairSemaphore(const TFairSemaphore&) = delete;
  TFairSemaphore& operator=(const TFairSemaphore&) = delete;

  bool try_acquire() {
    const std::lock_guard<std::mutex> hold(lock_);
    return TakeFree();
  }

  // Waits at most time, behind every earlier waiter, for a count.
  template <class Rep, class Period>
  bool try_acquire_for(const std::chrono::duration<Rep, Period>& time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    std::unique_lock<std::mutex> hold(lock_);
    if (TakeFree()) return true;
    if (time <= time.zero()) return false;
    const auto self = waiters_.emplace(waiters_.end());
    self->granted.wait_until(hold, deadline, [&] { return self->given; });
    const bool given = self->given;
    waiters_.erase(self);
    return given;
  }

  // The threads waiting in try_acquire_for that have no count yet.
  std::size_t Waiting() {
    const std::lock_guard<std::mutex> hold(lock_);
    std::size_t count = 0;
    for (const TWaiter& waiter : waiters_) count += waiter.given ? 0 : 1;
    return count;
  }

  // Gives update counts, the first to the longest waiters.
  void release(std::ptrdiff_t update = 1) {
    assert(update >= 0);
    const std::lock_guard<std::mutex> hold(lock_);
    for (auto waiter = waiters_.begin(); update > 0 && waiter != waiters_.end(); ++waiter) {
      if (waiter->given) continue;
      waiter->given = true;
      waiter->granted.notify_one();
      --update;
    }
    count_ += update;
  }

 private:
  struct TWaiter {
    std::condition_variable granted;
    bool given = false;
  };

  // A free count, taken only when no waiter stands before the caller.
  bool TakeFree() {
    if (count_ == 0) return false;
    --count_;
    return true;
  }

  std::mutex lock_;
  std::ptrdiff_t count_;
  // Given waiters stay listed until they wake and leave.
  std::list<TWaiter> waiters_;
};

}  // namespace zolt
