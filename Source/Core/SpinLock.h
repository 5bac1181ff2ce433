#pragma once
// TSpinLock: the lock of data that one thread changes all the time and another thread reads
// now and then (a running request's context and call stack, read by the administration
// pages). Uncontended, taking it is one atomic exchange and giving it back one release store,
// cheaper than a mutex's pair of atomic operations; a waiter yields until it is free. Hold it
// only for short copies and changes. Meets BasicLockable, for std::lock_guard.

#include <atomic>
#include <thread>

namespace zolt {

class TSpinLock {
 public:
  TSpinLock() = default;
  TSpinLock(const TSpinLock&) = delete;
  TSpinLock& operator=(const TSpinLock&) = delete;

  void lock() noexcept {
    while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() noexcept { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_;
};

}  // namespace zolt
