#pragma once
// What the data-access layer needs from services of the core that are built separately: the
// performance counter with the StatsOn switch, the trace log, and the request's name/value
// context. Each is reached only through this header, so that it is wired to the real service
// in one place.
//
// Timing: the performance counter is CLOCK_MONOTONIC in nanoseconds; DacStatsOn() is the
// process-wide StatsOn switch (on unless switched off). Trace: lines go to the sink set with
// SetDacTraceSink (none by default, then nothing is traced). All of it is thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

#include "Source/Core/XMLClassesStats.h"

namespace zolt {

// The request's name/value context as the row routines use it: reading a value (with the
// context's own fall-backs; empty when absent) and writing one.
class IDacContext {
 public:
  virtual ~IDacContext() = default;
  virtual std::string GetValue(const std::string& name) = 0;
  virtual void SetValue(const std::string& name, const std::string& value) = 0;
};

namespace DacTiming {
int64_t PerformanceCounter() noexcept;
bool StatsOn() noexcept;
void SetStatsOn(bool on) noexcept;
// Books the ticks elapsed since start into stats.
void UpdateStats(TStats& stats, int64_t start) noexcept;
// Books a given duration.
void AddStats(TStats& stats, int64_t elapsed) noexcept;
}  // namespace DacTiming

// Trace levels as the trace log numbers them.
enum class TDacTraceLevel { Warning = 2, Info = 3, Detail = 4 };

// Where trace lines go. Implementations are thread-safe.
class IDacTraceSink {
 public:
  virtual ~IDacTraceSink() = default;
  // Whether lines of the level are wanted (callers test it before building the text).
  virtual bool On(TDacTraceLevel level) = 0;
  virtual void Write(TDacTraceLevel level, std::string_view category, std::string_view text) = 0;
};

// Replaces the sink (none: nothing is traced). The sink must outlive its use.
void SetDacTraceSink(IDacTraceSink* sink) noexcept;
bool DacTraceOn(TDacTraceLevel level) noexcept;
// Writes one line; tracing never raises.
void DacTrace(TDacTraceLevel level, std::string_view category, std::string_view text) noexcept;

}  // namespace zolt
