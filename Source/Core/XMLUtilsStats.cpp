/*
 * Books measured durations into statistics records and turns the booked ticks into text. The
 * Update functions measure from a start reading up to now and hand the difference to the record.
 * StatsToXML goes the other way: it copies a record and writes its figures through GetAverageTime
 * and GetCPUTime.
 */
#include "Source/Core/XMLUtilsStats.h"

#include <cmath>

#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "platform/os/DateTime.h"

namespace zolt::XMLUtils {
namespace {

// The no-value number counts as zero, so a figure that was never booked shows as empty text
// instead of a huge duration.
int64_t CountedTicks(int64_t ticks) { return ticks == kNoTicks ? 0 : ticks; }

}  // namespace

std::string GetAverageTime(int count, int64_t ticks) {
  try {
    ticks = CountedTicks(ticks);
    if (ticks == 0 || count == 0) return {};
    const double milliseconds = TicksToSeconds(ticks) / count * 1000;
    const auto whole = static_cast<int64_t>(std::trunc(milliseconds));
    if (whole > 0) return std::to_string(whole);
    const auto microseconds = static_cast<int64_t>(std::trunc(milliseconds * 1000));
    if (microseconds <= 0) return {};
    // The prefix pads to three decimals: 42 microseconds give "0.0" and "42", so "0.042".
    const char* prefix = microseconds < 10 ? "0.00" : microseconds < 100 ? "0.0" : "0.";
    return prefix + std::to_string(microseconds);
  } catch (const Exception& e) {
    Reraise(e, "XMLUtils.GetAverageTime");
  }
}

std::string GetCPUTime(int64_t ticks) {
  try {
    // The unit is days, as the time formatting expects: 93784 seconds are one day and 7384
    // seconds, shown as "1 02:03:04".
    const double days = TicksToSeconds(CountedTicks(ticks)) / 3600 / 24;
    std::string result;
    const double wholeDays = std::trunc(days);
    if (wholeDays > 0) result = std::to_string(static_cast<int64_t>(wholeDays)) + " ";
    if (std::trunc(days * 24 * 60 * 60) > 0)
      result += platform::os::FormatDateTime("hh:nn:ss", days);
    return result;
  } catch (const Exception& e) {
    Reraise(e, "XMLUtils.GetCPUTime");
  }
}

void UpdateStats(TStats& stats, int64_t startTicks) {
  if (TraceDetailOn) TraceLine(4, "ZOLT_Stats", "UpdateStats");
  stats.Book(ElapsedTicks(startTicks));
}

void AddStats(TStats& stats, int64_t elapsed) { stats.Book(elapsed); }

void UpdateStatsLastCall(TStats& stats, int64_t startTicks) {
  stats.BookIntoLastCall(ElapsedTicks(startTicks));
}

void UpdateStatsTime(TStats& stats, int64_t startClockTicks) {
  if (TraceDetailOn) TraceLine(4, "ZOLT_Stats", "UpdateStatsTime");
  stats.Book(ClockTicks() - startClockTicks);
}

IXMLCursor::Ref StatsToXML(const IXMLCursor::Ref& cursor, std::string_view name,
                           const TStats& stats, bool asMilliseconds) {
  IXMLCursor::Ref result = name.empty() ? cursor : cursor->AppendChild(name, "");
  // The figures come from one copy, so a booking made by another thread during the writing cannot
  // mix old and new values.
  const TStats s = stats.Snapshot();
  // A count of 1 leaves the total undivided.
  result->SetValue("CPUTime", asMilliseconds ? GetAverageTime(1, s.Total) : GetCPUTime(s.Total));
  if (s.Count > 0) result->SetValue("RequestCount", std::to_string(s.Count));
  result->SetValue("LastCPUTime", GetAverageTime(1, s.Last));
  result->SetValue("MinCPU", GetAverageTime(1, s.Min));
  result->SetValue("MaxCPU", GetAverageTime(1, s.Max));
  result->SetValue("AverageTime", GetAverageTime(s.Count, s.Total));
  return result;
}

}  // namespace zolt::XMLUtils
