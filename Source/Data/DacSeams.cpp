/*
 * Supplies the data layer's clock and its two process-wide settings, the statistics switch and the
 * trace sink. Both settings are atomics, so threads may read them while another changes them, and
 * trace calls end at the current sink or do nothing without one.
 */
#include "Source/Data/DacSeams.h"

#include <time.h>

#include <atomic>

namespace zolt {
namespace {

std::atomic<bool> statsOn{true};
std::atomic<IDacTraceSink*> traceSink{nullptr};

}  // namespace

namespace DacTiming {

int64_t PerformanceCounter() noexcept {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool StatsOn() noexcept { return statsOn.load(std::memory_order_relaxed); }
void SetStatsOn(bool on) noexcept { statsOn.store(on, std::memory_order_relaxed); }

void UpdateStats(TStats& stats, int64_t start) noexcept {
  stats.Book(PerformanceCounter() - start);
}

void AddStats(TStats& stats, int64_t elapsed) noexcept { stats.Book(elapsed); }

}  // namespace DacTiming

void SetDacTraceSink(IDacTraceSink* sink) noexcept { traceSink.store(sink); }

bool DacTraceOn(TDacTraceLevel level) noexcept {
  // Loaded once into a local, so a sink removed meanwhile cannot turn null between test and call.
  IDacTraceSink* sink = traceSink.load();
  if (!sink) return false;
  try {
    return sink->On(level);
  } catch (...) {
    return false;
  }
}

void DacTrace(TDacTraceLevel level, std::string_view category, std::string_view text) noexcept {
  IDacTraceSink* sink = traceSink.load();
  if (!sink) return;
  try {
    sink->Write(level, category, text);
  } catch (...) {
  }
}

}  // namespace zolt
