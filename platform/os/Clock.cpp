/*
 * Turns system time into local date and time. SystemClock's single clock splits the present into
 * whole seconds and leftover nanoseconds and hands them to LocalDateTime, which applies the
 * process's time zone.
 */
#include "platform/os/Clock.h"

#include <chrono>
#include <ctime>

namespace platform::os {
namespace {

class LocalClock : public Clock {
 public:
  TDateTime Now() const override {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
    const auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
    return LocalDateTime(seconds.count(), static_cast<int32_t>((sinceEpoch - seconds).count()));
  }
};

}  // namespace

TDateTime LocalDateTime(int64_t unixSeconds, int32_t nanoseconds) {
  const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&seconds, &local);
  DateTimeFields f;
  // tm counts years from 1900 and months from 0.
  f.Year = local.tm_year + 1900;
  f.Month = local.tm_mon + 1;
  f.Day = local.tm_mday;
  f.Hour = local.tm_hour;
  f.Minute = local.tm_min;
  f.Second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second is shown as :59
  // Cuts rather than rounds: 999,999,999 gives 999, never 1000.
  f.Millisecond = nanoseconds / 1'000'000;
  return EncodeDateTime(f);
}

const Clock& SystemClock() {
  static const LocalClock clock;
  return clock;
}

}  // namespace platform::os
