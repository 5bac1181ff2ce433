#pragma once
// Booking measured durations into TStats records and the duration texts that the
// administration pages and statistics documents show.
//
// Bookings allocate nothing and take each record's own lock for one step, so records shared by
// many threads (FileStats, a pool's records) lose nothing. Thread-safe.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "Source/Core/XMLClassesStats.h"
#include "Source/Core/XMLCursor.h"

namespace zolt::XMLUtils {

// While set, the file routines and the response compression book their durations. The export
// tool clears it.
inline std::atomic<bool> StatsOn{true};

// ticks / count as whole milliseconds, or below one millisecond as "0." and three decimals
// ("0.005" for 5 microseconds); empty for no ticks, no count, the no-value number or less than
// a microsecond. Failures (a zero clock frequency) are re-raised with the context line
// "XMLUtils.GetAverageTime".
std::string GetAverageTime(int count, int64_t ticks);

// A duration as a day count and a space (from one day on), then "hh:nn:ss" (from one second
// on): "1 02:03:04"; empty below one second. Failures are re-raised with the context line
// "XMLUtils.GetCPUTime".
std::string GetCPUTime(int64_t ticks);

// Books the performance-counter ticks elapsed since startTicks.
void UpdateStats(TStats& stats, int64_t startTicks);
// Books a duration measured by the caller.
void AddStats(TStats& stats, int64_t elapsed);
// Books the ticks elapsed since startTicks as one more part of the call booked last
// (TStats::BookIntoLastCall): a stage that several steps of one run time apart.
void UpdateStatsLastCall(TStats& stats, int64_t startTicks);
// Books the framework-clock ticks elapsed since startClockTicks (a ClockTicks reading).
void UpdateStatsTime(TStats& stats, int64_t startClockTicks);

// Writes one record through the cursor: on a new child element name of cursor (on cursor itself
// when name is empty), which is returned, the child values CPUTime (GetAverageTime(1, Total)
// with asMilliseconds, else GetCPUTime(Total)), RequestCount (only when Count > 0),
// LastCPUTime, MinCPU, MaxCPU and AverageTime, in that order; an empty duration still gives its
// element. A failing cursor call raises its error.
IXMLCursor::Ref StatsToXML(const IXMLCursor::Ref& cursor, std::string_view name,
                           const TStats& stats, bool asMilliseconds);

}  // namespace zolt::XMLUtils
