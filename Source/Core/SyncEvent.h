#pragma once
// TAutoResetEvent: a named event that one thread waits on and another sets. Setting it releases
// one waiter, or the next one to come when none waits, and then it is clear again; setting it
// twice before anyone waits still releases only one. The name identifies it in traces and
// administration pages; so does its handle, a serial number of the process (from 1) drawn when
// the event is made, the stand-in of a system event's handle. Thread-safe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace zolt {

class TAutoResetEvent {
 public:
  explicit TAutoResetEvent(std::string name, bool initialState = false)
      : name_(std::move(name)), handle_(NextHandle()), signalled_(initialState) {}
  TAutoResetEvent(const TAutoResetEvent&) = delete;
  TAutoResetEvent& operator=(const TAutoResetEvent&) = delete;

  const std::string& Name() const noexcept { return name_; }
  uint64_t Handle() const noexcept { return handle_; }

  void Set() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      signalled_ = true;
    }
    changed_.notify_one();
  }
  void Reset() {
    const std::lock_guard<std::mutex> hold(lock_);
    signalled_ = false;
  }
  // Waits until the event is set, without time limit; it is then clear again.
  void Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return signalled_; });
    signalled_ = false;
  }
  // Waits until the event is set or timeout has passed; true when it was set (and is now
  // clear again).
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!changed_.wait_for(hold, timeout, [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
  }

 private:
  static uint64_t NextHandle() noexcept {
    static std::atomic<uint64_t> last{0};
    return ++last;
  }

  std::string name_;
  uint64_t handle_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool signalled_;
};

}  // namespace zolt
