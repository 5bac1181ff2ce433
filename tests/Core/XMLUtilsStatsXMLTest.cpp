/*
 * Checks how call statistics are written as XML child elements and how a later part of a call is
 * added to them. Durations are counted in nanoseconds and written in milliseconds. The fixture
 * supplies now, the value that PerformanceCounter follows.
 */
#include <gtest/gtest.h>

#include "Source/Core/XMLUtilsStats.h"
#include "tests/Core/ClockFixture.h"

namespace zolt::XMLUtils {
namespace {

using platform::automation::MakeRef;
using StatsXML = testsupport::PinnedClock;

// The cursor that created the element is released on return, so the returned one must keep the
// document alive.
IXMLCursor::Ref NewRoot() { return MakeRef<TXMLCursor>()->AppendChild("Stats", ""); }

// RequestCount is left out altogether, while the durations stay as empty elements.
TEST_F(StatsXML, ANewRecordHasNoCountAndEmptyDurations) {
  const IXMLCursor::Ref root = NewRoot();
  const IXMLCursor::Ref item = StatsToXML(root, "Item", TStats(), false);
  EXPECT_EQ(item->NodeName(), "Item");
  EXPECT_EQ(root->XML(),
            "<Stats><Item><CPUTime></CPUTime><LastCPUTime></LastCPUTime><MinCPU></MinCPU>"
            "<MaxCPU></MaxCPU><AverageTime></AverageTime></Item></Stats>");
}

TEST_F(StatsXML, ChildValuesInOrder) {
  TStats stats;
  // The sum is 93,000 ms, written as 00:01:33 or, with the last argument true, as 93000. Divided
  // by 3 calls it gives the average of 31000.
  for (int64_t ms : {2000, 1000, 90'000}) AddStats(stats, ms * 1'000'000);
  const IXMLCursor::Ref root = NewRoot();
  StatsToXML(root, "", stats, false);  // on the cursor itself
  EXPECT_EQ(root->XML(),
            "<Stats><CPUTime>00:01:33</CPUTime><RequestCount>3</RequestCount>"
            "<LastCPUTime>90000</LastCPUTime><MinCPU>1000</MinCPU><MaxCPU>90000</MaxCPU>"
            "<AverageTime>31000</AverageTime></Stats>");
  const IXMLCursor::Ref again = NewRoot();
  StatsToXML(again, "Ms", stats, true);
  EXPECT_EQ(again->GetValue("Ms/CPUTime"), "93000");
}

// The extra 3 join Total and Last, 10 + 3 = 13. Min and Max judge the part by itself: 3 is a new
// minimum, and Max stays 10.
TEST_F(StatsXML, ALaterPartOfACallJoinsItsDurationButNotItsCount) {
  TStats stats;
  AddStats(stats, 10);
  now = 1000;
  const int64_t start = PerformanceCounter();
  now += 3;
  UpdateStatsLastCall(stats, start);
  EXPECT_EQ(stats.Count, 1);
  EXPECT_EQ(stats.Total, 13);
  EXPECT_EQ(stats.Last, 13);
  EXPECT_EQ(stats.Max, 10);
  EXPECT_EQ(stats.Min, 3);
}

}  // namespace
}  // namespace zolt::XMLUtils
