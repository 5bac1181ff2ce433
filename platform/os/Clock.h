#pragma once
// The wall clock as the system reads it (local date and time as a TDateTime), behind an
// interface so that code which stamps dates can be given a pinned clock in tests.

#include <atomic>
#include <cstdint>

#include "platform/os/DateTime.h"

namespace platform::os {

// A source of the current local date and time. Implementations are thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date and time.
  virtual TDateTime Now() const = 0;
};

// The process's real clock: local time from the system clock, to the millisecond.
const Clock& SystemClock();

// The local date and time, to the millisecond, of an instant given as seconds and nanoseconds
// since 1970-01-01 UTC (a file's modification time, for example).
TDateTime LocalDateTime(int64_t unixSeconds, int32_t nanoseconds);

// A clock that stands still at the time it is given until set again. Thread-safe.
class ManualClock : public Clock {
 public:
  explicit ManualClock(TDateTime now) : now_(now) {}
  void Set(TDateTime now) { now_ = now; }
  TDateTime Now() const override { return now_; }

 private:
  std::atomic<TDateTime> now_;
};

}  // namespace platform::os
