#include "Source/Core/XMLUtilsClock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/os/SystemInfo.h"

namespace zolt::XMLUtils {
namespace {

int64_t MonotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

std::atomic<TCounterFunction> counter{&MonotonicNanoseconds};
std::atomic<int64_t> referenceTicks{0};
std::atomic<TDateTime> referenceDateTime{0};
// The last instant, in microseconds, that UniqueFileName took on the current reference.
std::atomic<int64_t> lastNamed{0};

}  // namespace

double TicksToSeconds(int64_t ticks) {
  const int64_t frequency = ClockFrequency.load(std::memory_order_relaxed);
  if (frequency == 0) throw EZeroDivide("Floating point division by zero");
  return static_cast<double>(ticks) / static_cast<double>(frequency);
}

TClockReference ClockReference() {
  return {referenceTicks.load(std::memory_order_relaxed),
          referenceDateTime.load(std::memory_order_relaxed)};
}

void SetClockReference(TClockReference reference) {
  referenceTicks.store(reference.Ticks, std::memory_order_relaxed);
  referenceDateTime.store(reference.DateTime, std::memory_order_relaxed);
  // A new reference starts a new time line.
  lastNamed.store(0, std::memory_order_relaxed);
}

void StartClock(const platform::os::Clock& wallClock) {
  ClockFrequency = 1'000'000'000;
  SetClockReference({PerformanceCounter(), wallClock.Now()});
}

void SetPerformanceCounter(TCounterFunction f) {
  counter.store(f != nullptr ? f : &MonotonicNanoseconds, std::memory_order_relaxed);
}

int64_t PerformanceCounter() { return counter.load(std::memory_order_relaxed)(); }

int64_t ElapsedTicks(int64_t start) { return PerformanceCounter() - start; }

double ElapsedSeconds(int64_t start) { return TicksToSeconds(ElapsedTicks(start)); }

int64_t ClockTicks() {
  const TClockReference reference = ClockReference();
  return ElapsedTicks(reference.Ticks) +
         static_cast<int64_t>(std::trunc(reference.DateTime * 24 * 3600 *
                                         static_cast<double>(ClockFrequency.load())));
}

TDateTime ClockDateTime() {
  const TClockReference reference = ClockReference();
  return reference.DateTime + ElapsedSeconds(reference.Ticks) / 3600 / 24;
}

std::string SecondsToClockText(double seconds) {
  const auto whole = static_cast<int64_t>(std::trunc(seconds));
  const double fraction = seconds - std::trunc(seconds);
  const double milliseconds = fraction * 1000;
  const auto microseconds =
      static_cast<int>(std::trunc((milliseconds - std::trunc(milliseconds)) * 1000));
  char text[64];
  std::snprintf(text, sizeof text, "%.2lld:%.2d:%.2d %.3d.%.3d",
                static_cast<long long>(whole / 3600), static_cast<int>(whole % 3600 / 60),
                static_cast<int>(whole % 60), static_cast<int>(std::trunc(milliseconds)),
                microseconds);
  return text;
}

std::string UniqueFileName(std::string_view folderPattern, std::string_view suffix) {
  // The framework time in whole microseconds: the reference date-time (which the wall clock
  // gives to the millisecond) rounded, plus the exact ticks since; the double of a present-day
  // date-time cannot hold its microseconds exactly.
  const TClockReference reference = ClockReference();
  const int64_t frequency = ClockFrequency.load(std::memory_order_relaxed);
  if (frequency == 0) throw EZeroDivide("Floating point division by zero");
  const int64_t elapsed = ElapsedTicks(reference.Ticks);
  const int64_t now = std::llround(reference.DateTime * 24 * 3600 * 1e6) +
                      elapsed / frequency * 1'000'000 + elapsed % frequency * 1'000'000 / frequency;
  // Every call takes an instant of its own, a microsecond after the last one taken when the
  // clock has not moved on since, so that concurrent requests never share a file.
  int64_t microseconds = lastNamed.load(std::memory_order_relaxed);
  while (!lastNamed.compare_exchange_weak(microseconds, std::max(now, microseconds + 1),
                                          std::memory_order_relaxed)) {
  }
  microseconds = std::max(now, microseconds + 1);
  // The millisecond the instant lies in; formatting it rounds to exactly that millisecond.
  const TDateTime millisecond = static_cast<double>(microseconds / 1000) / (24.0 * 3600 * 1000);
  std::string name;
  if (!folderPattern.empty()) name = platform::os::FormatDateTime(folderPattern, millisecond) + "/";
  name += platform::os::FormatDateTime("yyyymmdd", millisecond);
  name += '.';
  name += platform::os::FormatDateTime("hhnnss.zzz", millisecond);
  name += std::to_string(microseconds % 1000);
  name += suffix;
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

int ProcessorCount() { return platform::os::ProcessorCount(); }

}  // namespace zolt::XMLUtils
