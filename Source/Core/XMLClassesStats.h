#pragma once
// TStats: the timing statistics that every timed activity books into (performance-counter
// ticks). Min starts at the largest signed 64-bit value, which counts as no value wherever it is
// shown.
//
// Thread-safety: a booking (Book) and a copy (Snapshot, copy construction) each take the
// record's own small lock, so records shared by many threads never lose a booking or show a
// half-written value. The plain fields may be read and written directly by an owner that uses
// the record from one thread at a time.

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>

namespace zolt {

// The duration that means "no value" (the creation value of TStats::Min).
inline constexpr int64_t kNoTicks = std::numeric_limits<int64_t>::max();

class TStats {
 public:
  TStats() = default;
  TStats(const TStats& other) { CopyFrom(other); }
  TStats& operator=(const TStats& other) {
    if (this != &other) {
      const TStats copy(other);
      Lock();
      Assign(copy);
      Unlock();
    }
    return *this;
  }

  // Books one duration as one step: Last, Count, Total, Max and Min.
  void Book(int64_t elapsed) noexcept {
    Lock();
    Last = elapsed;
    ++Count;
    Total += elapsed;
    if (elapsed > Max) Max = elapsed;
    if (elapsed < Min) Min = elapsed;
    Unlock();
  }

  // Books one more part of the call booked last, as one step: the part joins Total and Last,
  // and counts as a duration of its own for Max and Min; Count stays.
  void BookIntoLastCall(int64_t elapsed) noexcept {
    Lock();
    Last += elapsed;
    Total += elapsed;
    if (elapsed > Max) Max = elapsed;
    if (elapsed < Min) Min = elapsed;
    Unlock();
  }

  // Marks the start of the activity under way, and counts fetched rows, each as one step:
  // a copy taken meanwhile by another thread sees the record whole.
  void StartAt(int64_t ticks) noexcept {
    Lock();
    Start = ticks;
    Unlock();
  }
  void CountFetches(int32_t rows) noexcept {
    Lock();
    Fetches += rows;
    Unlock();
  }

  // A consistent copy of the record, even while other threads book into it.
  TStats Snapshot() const { return TStats(*this); }

  int64_t Start = 0;  // tick value at which the activity under way began
  int64_t Total = 0;
  int64_t Last = 0;
  int64_t Min = kNoTicks;
  int64_t Max = 0;
  int32_t Count = 0;
  int32_t Fetches = 0;  // rows fetched, counted by the data-access query

 private:
  void CopyFrom(const TStats& other) noexcept {
    other.Lock();
    Assign(other);
    other.Unlock();
  }
  void Assign(const TStats& other) noexcept {
    Start = other.Start;
    Total = other.Total;
    Last = other.Last;
    Min = other.Min;
    Max = other.Max;
    Count = other.Count;
    Fetches = other.Fetches;
  }
  // Held only for a handful of assignments, so a waiter yields rather than sleeps: the atomic
  // wait and notify would write, at every unlock, a counter that every thread of the process
  // shares, and a page books many records.
  void Lock() const noexcept {
    while (lock_.test_and_set(std::memory_order_acquire))
      while (lock_.test(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void Unlock() const noexcept { lock_.clear(std::memory_order_release); }

  mutable std::atomic_flag lock_;
};

}  // namespace zolt
