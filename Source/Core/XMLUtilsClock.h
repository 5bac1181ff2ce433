#pragma once
// The framework clock: durations and time stamps from the performance counter (CLOCK_MONOTONIC
// in nanoseconds), related to the date-time epoch by ClockFrequency and the ClockReference
// pair that the host's start-up takes.
//
// The counter is injectable (SetPerformanceCounter) so that tests pin the time. The process-wide
// values are written once before requests run and read without locks. Every conversion that
// divides by ClockFrequency raises EZeroDivide while it is 0 (before StartClock).

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/automation/Exceptions.h"
#include "platform/os/Clock.h"
#include "platform/os/DateTime.h"

namespace zolt {

// A division by a zero clock frequency.
ZOLT_EXCEPTION_CLASS(EZeroDivide, Exception);

namespace XMLUtils {

// Days since 1899-12-30 plus the fraction of the day.
using platform::os::TDateTime;

// Performance-counter ticks per second; 0 until the host starts the clock.
inline std::atomic<int64_t> ClockFrequency{0};

// A counter reading and the wall-clock date-time of the same instant.
struct TClockReference {
  int64_t Ticks = 0;
  TDateTime DateTime = 0;
};
TClockReference ClockReference();
void SetClockReference(TClockReference reference);

// What the host's start-up does: ClockFrequency := 1,000,000,000 (the counter's nanoseconds)
// and the reference pair := the counter now with wallClock's date-time now.
void StartClock(const platform::os::Clock& wallClock = platform::os::SystemClock());

// Where the performance counter is read; null restores CLOCK_MONOTONIC.
using TCounterFunction = int64_t (*)();
void SetPerformanceCounter(TCounterFunction counter);

// ticks / ClockFrequency, in seconds.
double TicksToSeconds(int64_t ticks);

// The performance counter now.
int64_t PerformanceCounter();
// PerformanceCounter() - start.
int64_t ElapsedTicks(int64_t start);
// ElapsedTicks(start) / ClockFrequency.
double ElapsedSeconds(int64_t start);
// The framework clock: ticks since the date-time epoch.
int64_t ClockTicks();
// The framework time: the reference date-time plus the seconds elapsed since the reference.
TDateTime ClockDateTime();

// Seconds as "%.2d:%.2d:%.2d %.3d.%.3d": hours (not reduced modulo 24), minutes, seconds,
// milliseconds, microseconds.
std::string SecondsToClockText(double seconds);

// A file name made from the framework time: "yyyymmdd" "." "hhnnss.zzz", the microseconds
// within the millisecond (0 to 999, no leading zeros), then suffix. A non-empty folderPattern
// puts the framework time formatted by that pattern and a '/' in front (a sub-folder, for
// example one per day). Every '\' of the result becomes '/'. The name is relative to a folder
// that the caller supplies. No two calls of the process give the same name: a call within the
// microsecond of the one before takes the next microsecond.
std::string UniqueFileName(std::string_view folderPattern, std::string_view suffix);

// The number of processors that the operating system reports.
int ProcessorCount();

}  // namespace XMLUtils
}  // namespace zolt
