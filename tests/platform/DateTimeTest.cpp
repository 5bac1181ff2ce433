/*
 * Checks the conversion between calendar fields and day numbers, the formatting of day numbers by
 * pattern, and the two clocks. A day number holds days in its whole part and the time of day in
 * its fraction, so most tests encode fields first and then decode or format the result. Patterns
 * are tried without regional settings, then with marked ones that show which setting each piece of
 * output came from. Refused input is expected to raise zolt::Exception rather than give a nearby
 * date.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <tuple>

#include "platform/automation/Exceptions.h"
#include "platform/os/Clock.h"
#include "platform/os/DateTime.h"
#include "platform/os/RegionalSettings.h"

namespace platform::os {
namespace {

TEST(DateTime, DayNumbersCountFrom30December1899) {
  EXPECT_EQ(EncodeDateTime({1899, 12, 30}), 0.0);
  EXPECT_EQ(EncodeDateTime({1900, 1, 1}), 2.0);
  EXPECT_EQ(EncodeDateTime({2000, 1, 1}), 36526.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime({2000, 1, 1, 18, 0, 0, 0}), 36526.75);
  // Before day zero the fraction still counts forward in the day but is written away from zero: 29
  // December is -1, and 6 o'clock, a quarter of a day, makes it -1.25, not -0.75.
  EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 29, 6, 0, 0, 0}), -1.25);
}

TEST(DateTime, DecodeRoundTripsToTheMillisecond) {
  for (const DateTimeFields& f :
       {DateTimeFields{2024, 2, 29, 23, 59, 59, 999}, DateTimeFields{1970, 1, 1, 0, 0, 0, 1},
        DateTimeFields{2099, 12, 31, 12, 30, 15, 500}, DateTimeFields{1899, 12, 29, 6, 0, 0, 0}}) {
    // The rows include a leap day, the last and the first millisecond of a day, and a negative day
    // number, where a sign slip in the fraction would show.
    const DateTimeFields back = DecodeDateTime(EncodeDateTime(f));
    EXPECT_EQ(std::tie(back.Year, back.Month, back.Day, back.Hour, back.Minute, back.Second,
                       back.Millisecond),
              std::tie(f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second, f.Millisecond));
  }
}

// One field is wrong in each row: 29 February outside a leap year, month 13, 31 April, day 0, hour
// 24 and minute 60. None of them may roll over into the next valid date.
TEST(DateTime, NonexistentDatesAndTimesAreRefused) {
  for (const DateTimeFields& f :
       {DateTimeFields{2023, 2, 29}, DateTimeFields{2024, 13, 1}, DateTimeFields{2024, 4, 31},
        DateTimeFields{2024, 1, 0}, DateTimeFields{2024, 1, 1, 24, 0, 0, 0},
        DateTimeFields{2024, 1, 1, 0, 60, 0, 0}})
    EXPECT_THROW(EncodeDateTime(f), zolt::Exception) << f.Year << "-" << f.Month << "-" << f.Day;
}

TEST(DateTime, ValuesOutsideTheCalendarAreRefused) {
  const double lastDay = EncodeDateTime({32767, 12, 31});
  const double firstDay = EncodeDateTime({-32767, 1, 1});
  EXPECT_EQ(DecodeDateTime(EncodeDateTime({32767, 12, 31, 23, 59, 59, 0})).Year, 32767);
  // The first day's late hours lie below firstDay itself, since a negative number's fraction runs
  // away from zero. A plain check against firstDay as the lower limit would wrongly refuse
  // 23:59:59.
  const DateTimeFields first = DecodeDateTime(EncodeDateTime({-32767, 1, 1, 23, 59, 59, 0}));
  EXPECT_EQ(std::tie(first.Year, first.Day, first.Hour), std::make_tuple(-32767, 1, 23));
  // The last two round into the day after the last and the day before the first.
  for (double value :
       {lastDay + 1, firstDay - 1, 1e300, -1.79769e308, std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), lastDay + 0.9999999999,
        firstDay - 0.9999999999}) {
    // Infinity, NaN and huge values must be caught before they are turned into a whole number of
    // days, as such a conversion is undefined in C++.
    EXPECT_THROW(DecodeDateTime(value), zolt::Exception) << value;
    EXPECT_THROW(FormatDateTime("yyyy", value), zolt::Exception) << value;
  }
}

TEST(DateTime, FormatsTokensAndLiterals) {
  // Day, month, hour, minute and second have one digit and the milliseconds two, so padded and
  // unpadded tokens differ: "z" gives 45 and "zzz" gives 045.
  const TDateTime t = EncodeDateTime({2024, 3, 5, 9, 7, 2, 45});
  struct Case {
    const char* format;
    const char* expected;
  } cases[] = {
      {"dd/mm/yyyy", "05/03/2024"},
      {"hh:nn:ss", "09:07:02"},
      {"yyyymmddhhnn", "202403050907"},
      {"yyyymmdd", "20240305"},
      {"d/m/yy h:n:s.z", "5/3/24 9:7:2.45"},
      {"zzz", "045"},
      {"DD-MM-YYYY", "05-03-2024"},
      {"\"le\" d 'at' h", "le 5 at 9"},
      {"dddd", "Tuesday"},
      {"", ""},
      {"-> x", "-> x"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, t), c.expected) << c.format;
}

// Texts unlike the defaults, so that each part's source shows.
RegionalSettings MarkedTexts() {
  RegionalSettings texts;
  texts.ShortDateFormat = "dd/mm/yyyy";
  texts.LongDateFormat = "dddd d mmmm yyyy";
  texts.ShortTimeFormat = "hh:nn";
  texts.LongTimeFormat = "hh:nn:ss";
  texts.DateSeparatorText = "-";
  texts.TimeSeparatorText = ".";
  texts.TimeAMText = "matin";
  texts.TimePMText = "soir";
  // The name lists count from 0 and the week starts on Sunday, so index 2 is both March and
  // Tuesday, the month and weekday of the date tested below.
  texts.ShortMonthNames[2] = "mars";
  texts.LongMonthNames[2] = "Mars";
  texts.ShortDayNames[2] = "mar";
  texts.LongDayNames[2] = "Mardi";
  return texts;
}

TEST(DateTime, PatternTokensWithTheirTexts) {
  const RegionalSettings texts = MarkedTexts();
  // Month 3 and minute 5 differ, which shows how m was read: "hh:mm" gives 15.05 because m follows
  // an hour, while "hh x mm" gives 03. At hour 15 the 12-hour forms show 3, and "am/pm" keeps the
  // pattern's own letters where "ampm" takes "soir" from the settings.
  const TDateTime afternoon = EncodeDateTime({2024, 3, 5, 15, 5, 2, 45});  // a Tuesday
  struct Case {
    const char* format;
    const char* expected;
  } cases[] = {
      {"dd/mm/yyyy", "05-03-2024"},
      {"hh:mm", "15.05"},
      {"hh:nn:ss", "15.05.02"},
      {"h:mm am/pm", "3.05 pm"},
      {"HH:MM AM/PM", "03.05 PM"},
      {"h a/p", "3 p"},
      {"h ampm", "3 soir"},
      {"h 'am/pm'", "15 am/pm"},
      {"hh h am/pm", "15 3 pm"},  // the first hour's search stops at the second
      {"hh x mm", "15 x 03"},     // a letter between: m is the month again
      {"hh 'x' mm", "15 x 05"},   // quoted text does not count
      {"mmm mmmm ddd dddd aaa aaaa", "mars Mars mar Mardi mar Mardi"},
      {"Mm", "33"},
      {"y yy yyy yyyyy", "24 24 2024 2024"},
      {"z zz zzz zzzz", "45 45 045 045"},
      {"ddddd", "05-03-2024"},
      {"dddddd", "Mardi 5 Mars 2024"},
      {"t|tt", "15.05|15.05.02"},
      {"c", "05-03-2024 15.05.02"},
      {"e ggg", " "},
      {"\"d\" 'unterminated", "d unterminated"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatDateTime(c.format, afternoon, texts), c.expected) << c.format;
}

// Hour 0 is written as 12 AM and hour 12 as 12 PM, so neither a bare remainder by 12 nor "later
// than 12" as the test for PM would do.
TEST(DateTime, TwelveHourFormsAtMidnightAndNoon) {
  const RegionalSettings texts;
  EXPECT_EQ(FormatDateTime("HH:MM AM/PM", EncodeDateTime({2024, 1, 1, 0, 30, 0, 0}), texts),
            "12:30 AM");
  EXPECT_EQ(FormatDateTime("h:nn ampm", EncodeDateTime({2024, 1, 1, 12, 0, 0, 0}), texts),
            "12:00 PM");
  EXPECT_EQ(FormatDateTime("h:nn a/p", EncodeDateTime({2024, 1, 1, 11, 59, 0, 0}), texts),
            "11:59 a");
}

TEST(DateTime, ExpansionsGoOneLevelDeepAndCDropsMidnight) {
  RegionalSettings texts;
  texts.ShortDateFormat = "dd/mm/yyyy c t";  // c and t inside an expansion write nothing
  const TDateTime midnight = EncodeDateTime({2024, 3, 5});
  // The two blanks at the end are those around the inner c, which writes nothing. At noon a third
  // comes from the outer c, which puts a blank before the time.
  EXPECT_EQ(FormatDateTime("c", midnight, texts), "05/03/2024  ");
  EXPECT_EQ(FormatDateTime("c", midnight + 0.5, texts), "05/03/2024   12:00:00");
  texts.DateSeparatorText.clear();
  EXPECT_EQ(FormatDateTime("dd/mm", midnight, texts), "0503");
}

TEST(DateTime, RoundingCarriesIntoTheNextDay) {
  // The value is about 9 microseconds short of midnight, less than half a millisecond, so it
  // rounds up, and day, month and year must all move with it.
  const TDateTime almostMidnight = EncodeDateTime({2024, 12, 31}) + 0.9999999999;
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", almostMidnight), "2025-01-01 00:00:00");
}

TEST(Clock, ManualClockStandsStillUntilSet) {
  ManualClock clock(EncodeDateTime({2024, 3, 5, 9, 7, 2, 0}));
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss", clock.Now()), "05/03/2024 09:07:02");
  clock.Set(EncodeDateTime({2025, 1, 1}));
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy", clock.Now()), "01/01/2025");
}

TEST(Clock, SystemClockReadsLocalTime) {
  const std::time_t seconds = std::time(nullptr);
  std::tm local{};
  localtime_r(&seconds, &local);
  // The C library counts years from 1900 and months from 0. The cap at 59 covers a leap second,
  // which tm_sec reports as 60.
  const TDateTime expected =
      EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, std::min(local.tm_sec, 59), 0});
  // Two seconds, as a fraction of a day, allow for the dropped milliseconds and the time between
  // the two readings.
  EXPECT_NEAR(SystemClock().Now(), expected, 2.0 / 86400);
}

}  // namespace
}  // namespace platform::os
