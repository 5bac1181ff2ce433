/*
 * Tests the month calendar, the date arithmetic under it and the list of date steps for
 * navigation. The fixture resets the regional settings, so dates print the same on each machine,
 * and builds a calendar under a page element with a clock fixed on a chosen day. The XML tests
 * then select cells from the result, while the arithmetic tests call the functions directly with
 * day numbers, where a fraction is the time of day.
 */
#include "Source/Core/XMLUtilsCalendar.h"

#include <gtest/gtest.h>

#include "platform/os/RegionalSettings.h"

namespace zolt::XMLUtils {
namespace {

using platform::automation::MakeRef;
using platform::os::EncodeDateTime;

// Gives midnight of the day, so tests add a fraction for a time: + 0.5 is noon.
TDateTime Day(int y, int m, int d) { return EncodeDateTime({y, m, d}); }

class CalendarTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::os::SetSystemRegionalSettings({}); }

  // The calendar of date's month as the current date `today` marks it.
  IXMLCursor::Ref Calendar(TDateTime date, TDateTime today) {
    // 0.4 of a day is 09:36, so the current time is not midnight and the mark for today has to be
    // found by day, not by equal values.
    platform::os::ManualClock clock(today + 0.4);
    auto doc = MakeRef<TXMLCursor>();
    const auto root = doc->AppendChild("Page", "");
    CalendarXML("Agenda", *root, date, clock);
    return root->Select("Calendar");
  }
};

// The cell count is always a multiple of 7. February 2024 starts on a Thursday: 3 days of January,
// 29 of its own and 3 of March make 35. March 2026 starts on a Sunday and needs 6 + 31 + 5 = 42.
TEST_F(CalendarTest, MonthsShowWholeWeeksFromMondayToSunday) {
  struct Case {
    TDateTime date;
    int cells;
    const char* firstCell;
    const char* lastCell;
  } cases[] = {
      {Day(2021, 2, 14), 28, "01/02/2021", "28/02/2021"},  // Monday 1 to Sunday 28
      {Day(2024, 2, 29), 35, "29/01/2024", "03/03/2024"},  // a leap February
      {Day(2023, 2, 1), 35, "30/01/2023", "05/03/2023"},
      {Day(2026, 3, 31), 42, "23/02/2026", "05/04/2026"},  // 31 days from a Sunday
  };
  for (const Case& c : cases) {
    // The current date lies far outside each of the months, so no cell is today's.
    const auto calendar = Calendar(c.date, Day(2000, 1, 1));
    const auto cells = calendar->Select("Cell");
    EXPECT_EQ(cells->Count(), c.cells) << c.firstCell;
    EXPECT_EQ(cells->GetValue("Date"), c.firstCell);
    // Values are read from the cell the cursor stands on, the first one until this call.
    cells->Last();
    EXPECT_EQ(cells->GetValue("Date"), c.lastCell);
    EXPECT_EQ(cells->GetValue("DayOfWeek"), "7");
  }
}

TEST_F(CalendarTest, TheCalendarElementAndItsCells) {
  // A date in mid-month is enough; MonthDate comes out as the 1st.
  const auto calendar = Calendar(Day(2024, 2, 10), Day(2024, 2, 29));
  EXPECT_EQ(
      calendar->XML().substr(0, calendar->XML().find(">") + 1),
      "<Calendar Name=\"Agenda\" MonthDate=\"01/02/2024\" MonthName=\"February\" Month=\"02\" "
      "Year=\"2024\">");
  const auto first = calendar->Select("Cell[1]");
  EXPECT_EQ(first->XML(),
            "<Cell IsInSelectedMonth=\"0\"><Date>29/01/2024</Date><Day>29</Day><Month>01</Month>"
            "<Year>2024</Year><DayOfWeek>1</DayOfWeek><WeekOfYear>5</WeekOfYear></Cell>");
  EXPECT_EQ(calendar->Select("Cell[@IsInSelectedMonth='1']")->Count(), 29);
  const auto today = calendar->Select("Cell[@Today]");
  ASSERT_EQ(today->Count(), 1);
  EXPECT_EQ(today->GetValue("Day"), "29");
  // 4 March is one day past the last cell, so nothing is marked. 3 March is the last cell and is
  // marked although it belongs to the next month.
  EXPECT_EQ(Calendar(Day(2024, 2, 10), Day(2024, 3, 4))->Select("Cell[@Today]")->Count(), 0);
  EXPECT_EQ(Calendar(Day(2024, 2, 10), Day(2024, 3, 3))->Select("Cell[@Today]")->Count(), 1);
}

// An ISO week belongs to the year that holds its Thursday. 29 December 2025 is a Monday whose
// Thursday is 1 January 2026, so it is in week 1 of 2026; 1 January 2021 is a Friday whose
// Thursday fell in 2020, so it is in week 53 of 2020.
TEST_F(CalendarTest, IsoWeekNumbersAtTheTurnOfTheYear) {
  struct Case {
    TDateTime date;
    int year, week;
  } cases[] = {
      {Day(2025, 12, 29), 2026, 1}, {Day(2021, 1, 1), 2020, 53},   {Day(2024, 12, 31), 2025, 1},
      {Day(2021, 1, 4), 2021, 1},   {Day(2020, 12, 31), 2020, 53}, {Day(2023, 1, 1), 2022, 52},
      {Day(2026, 6, 15), 2026, 25},
  };
  for (const Case& c : cases) {
    int year = 0, week = 0;
    DecodeWeek(c.date, year, week);
    EXPECT_EQ(year, c.year) << c.date;
    EXPECT_EQ(week, c.week) << c.date;
    EXPECT_EQ(WeekOfYear(c.date), c.week);
  }
}

TEST_F(CalendarTest, DateArithmetic) {
  EXPECT_EQ(DaysInMonth(2, 1900), 28);
  EXPECT_EQ(DaysInMonth(2, 2000), 29);
  EXPECT_EQ(DaysInMonth(2, 2023), 28);
  EXPECT_EQ(DaysInMonth(4, 2024), 30);
  // A month outside 1 to 12 has 0 days and raises no error.
  EXPECT_EQ(DaysInMonth(13, 2024), 0);
  EXPECT_EQ(DaysInMonth(0, 2024), 0);
  // The time of day is dropped by the month and calendar bounds below but kept by IncMonth.
  const TDateTime noon = Day(2024, 3, 31) + 0.5;
  EXPECT_EQ(FirstDayOfMonth(noon), Day(2024, 3, 1));
  EXPECT_EQ(LastDayOfMonth(Day(2024, 2, 3)), Day(2024, 2, 29));
  EXPECT_EQ(CalendarStart(noon), Day(2024, 2, 26));
  EXPECT_EQ(CalendarEnd(noon), Day(2024, 3, 31));
  EXPECT_EQ(DayOfWeekMondayFirst(Day(2024, 3, 31)), 7);
  EXPECT_EQ(DayOfWeekMondayFirst(Day(2024, 4, 1)), 1);
  // The day is cut to the length of the target month: 31 March less one month is 29 February in
  // 2024, and less 13 months it is 28 February 2023.
  EXPECT_EQ(IncMonth(noon, -1), Day(2024, 2, 29) + 0.5);
  EXPECT_EQ(IncMonth(noon, -13), Day(2023, 2, 28) + 0.5);
  EXPECT_EQ(IncMonth(Day(2024, 1, 31), 1), Day(2024, 2, 29));
}

TEST_F(CalendarTest, DateStepsAtAMonthsEnd) {
  auto doc = MakeRef<TXMLCursor>();
  // The four numbers are months, for PrevYear, PrevMonth, NextMonth and NextYear in that order;
  // weeks and days are fixed steps of 7 and 1.
  DateStepsXML(*doc, Day(2023, 3, 31), -12, -1, 1, 12);
  EXPECT_EQ(doc->XML(),
            "<DateSteps><PrevYear>31/03/2022</PrevYear><PrevMonth>28/02/2023</PrevMonth>"
            "<PrevWeek>24/03/2023</PrevWeek><PrevDay>30/03/2023</PrevDay>"
            "<NextDay>01/04/2023</NextDay><NextWeek>07/04/2023</NextWeek>"
            "<NextMonth>30/04/2023</NextMonth><NextYear>31/03/2024</NextYear></DateSteps>");
  auto timed = MakeRef<TXMLCursor>();
  // 0.75 of a day is 18:00. The time is written only when there is one, as the midnight dates
  // above show.
  DateStepsXML(*timed, Day(2024, 2, 29) + 0.75, -12, -1, 1, 12);
  EXPECT_EQ(timed->GetValue("PrevYear"), "28/02/2023 18:00:00");
  EXPECT_EQ(timed->GetValue("NextDay"), "01/03/2024 18:00:00");
}

}  // namespace
}  // namespace zolt::XMLUtils
