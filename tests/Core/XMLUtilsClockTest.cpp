/*
 * Tests the framework clock, the texts made from tick counts, the statistics of timed steps and
 * the unique file names built on the same clock. Most tests run on a pinned counter, now, that
 * moves only when a test adds nanoseconds to it, so results can be compared exactly.
 * SetClockReference ties a counter value to a date; clock times and file names follow from that
 * pair and the ticks since. Tests with several threads check that bookings are not lost and names
 * not repeated.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Source/Core/XMLUtilsStats.h"
#include "tests/Core/ClockFixture.h"

namespace zolt::XMLUtils {
namespace {

using Clock = testsupport::PinnedClock;

TEST_F(Clock, FrameworkClockCountsFromTheReference) {
  // Date and counter are tied together here; the next line moves the counter 1.5 seconds on, which
  // is what ClockDateTime adds to the date.
  SetClockReference({now, 40000.5});  // noon of a day
  now += 1'500'000'000;
  EXPECT_EQ(ElapsedTicks(now - 7), 7);
  EXPECT_DOUBLE_EQ(ElapsedSeconds(now - 2'000'000'000), 2.0);
  EXPECT_DOUBLE_EQ(ClockDateTime(), 40000.5 + 1.5 / 86400);
  // The ticks are the time elapsed plus the reference date in nanoseconds: 40000 whole days and
  // 43200 seconds for the half day. The operands are widened first because 40000 * 86400 is
  // already more than a 32-bit int holds.
  EXPECT_EQ(ClockTicks(), int64_t{1'500'000'000} + int64_t{40000} * 86400 * 1'000'000'000 +
                              int64_t{43200} * 1'000'000'000);
}

TEST_F(Clock, ConversionsFailWithoutAFrequency) {
  ClockFrequency = 0;
  EXPECT_THROW(ElapsedSeconds(0), EZeroDivide);
  // Caught by hand, since the message is checked too: it has the failing function on a line above
  // the error's own text.
  try {
    GetAverageTime(1, 100);
    FAIL() << "no error";
  } catch (const EZeroDivide& e) {
    EXPECT_EQ(e.Message(), "XMLUtils.GetAverageTime\r\nFloating point division by zero");
  }
  EXPECT_THROW(GetCPUTime(100), EZeroDivide);
}

// Hours are not wrapped into days, so 90000 seconds read 25:00:00. The last group is milliseconds
// and microseconds; 59.015625 is exact in binary, so its 015.625 owes nothing to rounding.
TEST(ClockText, SecondsAsHoursToMicroseconds) {
  struct Case {
    double seconds;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {3725.5, "01:02:05 500.000"},
           {90000, "25:00:00 000.000"},
           {0, "00:00:00 000.000"},
           {59.015625, "00:00:59 015.625"},
           {360000, "100:00:00 000.000"},
       }) {
    EXPECT_EQ(SecondsToClockText(c.seconds), c.text) << c.seconds;
  }
}

// The total is divided by the count and cut, not rounded. Below a millisecond three decimals are
// shown, so 5500 ns give 0.005; from one millisecond on only whole ones are, so 1.9 ms give 1. No
// calls, no ticks, a negative total or less than a microsecond give an empty text.
TEST_F(Clock, AverageTimeInMilliseconds) {
  struct Case {
    int count;
    int64_t ticks;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {0, 1000, ""},
           {1, 0, ""},
           {1, kNoTicks, ""},
           {1, 5'500, "0.005"},
           {1, 50'500, "0.050"},
           {1, 500'500, "0.500"},
           {1, 1'900'000, "1"},
           {2, 3'000'000'000, "1500"},
           {1, 999, ""},  // below a microsecond
           {1, -5'000, ""},
       }) {
    EXPECT_EQ(GetAverageTime(c.count, c.ticks), c.text) << c.count << " " << c.ticks;
  }
}

// Fractions of a second are cut, and anything under one second gives an empty text. Days appear
// only from the first full one: 93784 seconds are 1 day, 2 hours, 3 minutes and 4 seconds.
TEST_F(Clock, CPUTimeAsDaysAndClock) {
  constexpr int64_t second = 1'000'000'000;
  struct Case {
    int64_t ticks;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {second / 2, ""},
           {0, ""},
           {kNoTicks, ""},
           {second, "00:00:01"},
           {86400 * second, "1 00:00:00"},
           {(86400 + 2 * 3600 + 3 * 60 + 4) * second, "1 02:03:04"},
           {(3 * 86400 + 59) * second + second / 2, "3 00:00:59"},
       }) {
    EXPECT_EQ(GetCPUTime(c.ticks), c.text) << c.ticks;
  }
}

TEST_F(Clock, BookingsKeepTheRecord) {
  TStats stats;
  // The marker for "nothing booked yet", which the first booking replaces with its own time.
  EXPECT_EQ(stats.Min, kNoTicks);
  for (int64_t e : {5, 3, 8}) AddStats(stats, e);
  EXPECT_EQ(stats.Count, 3);
  EXPECT_EQ(stats.Total, 16);
  EXPECT_EQ(stats.Last, 8);
  EXPECT_EQ(stats.Min, 3);
  EXPECT_EQ(stats.Max, 8);

  TStats timed;
  const int64_t start = PerformanceCounter();
  now += 250;
  UpdateStats(timed, start);
  EXPECT_EQ(timed.Last, 250);
  SetClockReference({now, 1.0});
  // UpdateStatsTime needs a start from ClockTicks, while UpdateStats above needs one from
  // PerformanceCounter. The two scales differ by the reference date, and this start is read only
  // after the reference has been set.
  const int64_t clockStart = ClockTicks();
  now += 40;
  UpdateStatsTime(timed, clockStart);
  EXPECT_EQ(timed.Last, 40);
  EXPECT_EQ(timed.Count, 2);
}

// The piece is added to Total and Last, but Min and Max are compared with the piece itself, not
// with the longer step. After 10 and a piece of 4, Last is 14 while Max stays 10; the piece of 30
// then makes Max 30, not 44.
TEST(Stats, APieceOfTheLastStepExtendsItWithoutCountingAStep) {
  TStats stats;
  AddStats(stats, 10);
  stats.BookIntoLastCall(4);
  EXPECT_EQ(stats.Count, 1);
  EXPECT_EQ(stats.Total, 14);
  EXPECT_EQ(stats.Last, 14);
  EXPECT_EQ(stats.Min, 4);
  EXPECT_EQ(stats.Max, 10);
  stats.BookIntoLastCall(30);
  EXPECT_EQ(stats.Last, 44);
  EXPECT_EQ(stats.Max, 30);
}

TEST(Stats, ConcurrentBookingsLoseNothing) {
  TStats stats;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&stats, t] {
      // Thread t books t * 10000 + 1 to (t + 1) * 10000, so together the threads book each number
      // from 1 to 80000 once. The sum is n(n + 1) / 2 = 3200040000, too large for a 32-bit int.
      for (int i = 1; i <= 10000; ++i) AddStats(stats, t * 10000 + i);
    });
  for (std::thread& thread : threads) thread.join();
  const TStats seen = stats.Snapshot();
  EXPECT_EQ(seen.Count, 80000);
  EXPECT_EQ(seen.Total, int64_t{80000} * 80001 / 2);
  EXPECT_EQ(seen.Min, 1);
  EXPECT_EQ(seen.Max, 80000);
}

TEST(RealClock, CounterMovesForward) {
  const int64_t a = PerformanceCounter();
  const int64_t b = PerformanceCounter();
  // Two readings in a row may be equal; only a step back is an error.
  EXPECT_GE(b, a);
  EXPECT_GE(ProcessorCount(), 1);
}

}  // namespace
}  // namespace zolt::XMLUtils

namespace zolt::XMLUtils {
namespace {

class UniqueNames : public testsupport::PinnedClock {
 protected:
  // Pins the framework time at the given time of 5 March 2004, plus microseconds.
  void At(int hour, int minute, int second, int millisecond, int64_t microseconds) {
    // The encoded date stops at milliseconds, so the microseconds are added by moving the counter.
    // The reference has to be set first, or they would not count as elapsed time.
    SetClockReference(
        {now, platform::os::EncodeDateTime({2004, 3, 5, hour, minute, second, millisecond})});
    now += microseconds * 1000;
  }
};

TEST_F(UniqueNames, DatedFolderThenDateTimeAndMicroseconds) {
  At(12, 30, 45, 123, 456);
  EXPECT_EQ(UniqueFileName("yyyymmdd", ".log"), "20040305/20040305.123045.123456.log");
  // The clock stands still: each call takes the next microsecond.
  EXPECT_EQ(UniqueFileName("", ".xml"), "20040305.123045.123457.xml");
  // A backslash in the folder pattern comes out as a slash, and the extension is appended as
  // given, further dots included.
  EXPECT_EQ(UniqueFileName("yyyy\\mm", ".7.log"), "2004/03/20040305.123045.123458.7.log");
}

// The last group is three digits of milliseconds followed by the bare microseconds: 7 ms and 5 µs
// give 0075. As the first part has a fixed width, two different times cannot yield the same
// digits.
TEST_F(UniqueNames, MicrosecondsHaveNoLeadingZerosAndNeverRepeat) {
  struct Case {
    int millisecond;
    int64_t microseconds;
    std::string name;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0, "20040305.235959.0000.log"},
           {7, 5, "20040305.235959.0075.log"},
           {999, 999, "20040305.235959.999999.log"},
           {999, 1000, "20040306.000000.0000.log"},  // the next day
       }) {
    At(23, 59, 59, c.millisecond, c.microseconds);
    EXPECT_EQ(UniqueFileName("", ".log"), c.name);
  }
  // Earlier than the last name of the loop, which fell on the next day, and still used as it is.
  At(10, 0, 0, 0, 17);
  EXPECT_EQ(UniqueFileName("", ""), "20040305.100000.00017");
  now += 400;  // nanoseconds: the same microsecond, so the next one is taken
  EXPECT_EQ(UniqueFileName("", ""), "20040305.100000.00018");
  now += 1000;  // the clock has caught up with it
  EXPECT_EQ(UniqueFileName("", ""), "20040305.100000.00019");
  // The counter now stands at 23.4 µs, ahead of the last microsecond taken, so the name follows
  // the clock again and skips 20 to 22.
  now += 5000;
  EXPECT_EQ(UniqueFileName("", ""), "20040305.100000.00023");
}

TEST_F(UniqueNames, ThreadsNamingWithinOneMicrosecondNeverShareAName) {
  At(9, 15, 0, 0, 0);  // the clock stands still
  std::vector<std::vector<std::string>> names(8);
  std::vector<std::thread> threads;
  for (auto& mine : names)
    threads.emplace_back([&mine] {
      // Each thread fills a vector of its own, so the naming function is all they share. With the
      // clock still, the 40000 names must come from successive microseconds.
      for (int i = 0; i < 5000; ++i) mine.push_back(UniqueFileName("yyyymmdd", ".log"));
    });
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& mine : names) distinct.insert(mine.begin(), mine.end());
  EXPECT_EQ(distinct.size(), 8u * 5000);
}

TEST_F(UniqueNames, StartClockTakesTheWallClock) {
  // Cleared to show that StartClock sets the frequency itself.
  ClockFrequency = 0;
  // 38051.5 is noon on 5 March 2004, the date and time the file name below must show.
  platform::os::ManualClock wall(38051.5);
  StartClock(wall);
  EXPECT_EQ(ClockFrequency, 1'000'000'000);
  EXPECT_EQ(ClockReference().Ticks, now);
  EXPECT_EQ(UniqueFileName("", ""), "20040305.120000.0000");
}

}  // namespace
}  // namespace zolt::XMLUtils
