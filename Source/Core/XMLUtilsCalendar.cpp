/*
 * Does date arithmetic on TDateTime values, where 1 is a day and the fraction is the time of day,
 * and writes the results as XML. CalendarXML walks from CalendarStart to CalendarEnd in three runs
 * (days before the month, the month, days after it) and AddCell writes each day. DateStepsXML gets
 * its dates from IncMonth and plain day offsets. Week numbers come from DecodeWeek, which builds
 * on the Monday-first weekday.
 */
#include "Source/Core/XMLUtilsCalendar.h"

#include <algorithm>
#include <cmath>

#include "platform/os/RegionalSettings.h"

namespace zolt::XMLUtils {
namespace {

using platform::os::DateTimeFields;
using platform::os::DecodeDateTime;
using platform::os::EncodeDateTime;

// 2000 and 2024 are leap years, 1900 and 2023 are not.
bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

TDateTime DateOnly(int year, int month, int day) { return EncodeDateTime({year, month, day}); }

std::string TwoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// The date in the short date format, with a space and the long time when it has a time.
std::string StepText(TDateTime value, const platform::os::RegionalSettings& s) {
  const DateTimeFields f = DecodeDateTime(value);
  std::string text = s.FormatShortDate(value);
  // A value at exactly midnight counts as having no time and gives the date alone.
  if (f.Hour != 0 || f.Minute != 0 || f.Second != 0 || f.Millisecond != 0)
    text += " " + s.FormatLongTime(value);
  return text;
}

void AddCell(IXMLCursor& calendar, TDateTime day, bool inMonth, TDateTime today,
             const platform::os::RegionalSettings& s) {
  const DateTimeFields f = DecodeDateTime(day);
  const IXMLCursor::Ref cell = calendar.AppendChild("Cell", "");
  cell->SetAttribute("IsInSelectedMonth", inMonth ? "1" : "0");
  // Exact comparison works because both sides are whole days: CalendarXML floors today and steps
  // day by 1 from a midnight date.
  if (day == today) cell->SetAttribute("Today", "");
  cell->SetValue("Date", s.FormatShortDate(day));
  cell->SetValue("Day", TwoDigits(f.Day));
  cell->SetValue("Month", TwoDigits(f.Month));
  cell->SetValue("Year", std::to_string(f.Year));
  cell->SetValue("DayOfWeek", std::to_string(DayOfWeekMondayFirst(day)));
  cell->SetValue("WeekOfYear", std::to_string(WeekOfYear(day)));
}

}  // namespace

int DaysInMonth(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

TDateTime FirstDayOfMonth(TDateTime date) {
  const DateTimeFields f = DecodeDateTime(date);
  return DateOnly(f.Year, f.Month, 1);
}

TDateTime LastDayOfMonth(TDateTime date) {
  const DateTimeFields f = DecodeDateTime(date);
  return DateOnly(f.Year, f.Month, DaysInMonth(f.Month, f.Year));
}

int DayOfWeekMondayFirst(TDateTime date) {
  return (platform::os::DayOfWeek(date) + 5) % 7 + 1;  // Sunday 1 .. Saturday 7 -> 7, 1 .. 6
}

TDateTime CalendarStart(TDateTime date) {
  const TDateTime first = FirstDayOfMonth(date);
  // May 2024 starts on a Wednesday (3), so the calendar starts 2 days earlier, on Monday 29 April;
  // a month starting on a Monday moves by 0.
  return first - (DayOfWeekMondayFirst(first) - 1);
}

TDateTime CalendarEnd(TDateTime date) {
  const TDateTime last = LastDayOfMonth(date);
  // 31 May 2024 is a Friday (5), so 2 days are added, giving Sunday 2 June.
  return last + (7 - DayOfWeekMondayFirst(last));
}

void DecodeWeek(TDateTime date, int& year, int& week) {
  const DateTimeFields f = DecodeDateTime(date);
  year = f.Year;
  // Without the time of day, the difference below is a whole number of days: 1 March 2024 is 60
  // days after 1 January, hence day 61.
  const TDateTime day = DateOnly(f.Year, f.Month, f.Day);
  const TDateTime newYear = DateOnly(f.Year, 1, 1);
  const int dayOfYear = static_cast<int>(day - newYear) + 1;
  const int j = DayOfWeekMondayFirst(newYear);
  // Counts days from the Monday of the week that holds 1 January, that Monday being 1.
  int w = dayOfYear + j - 1;
  if (j >= 5) w -= 7;  // 1 January on a Friday, Saturday or Sunday lies in the year before
  if (w <= 0) {
    // The day belongs to the last week of the previous year, so 31 December of that year is
    // decoded instead. For 1 January 2021, a Friday, w is 1 + 5 - 1 - 7 = -2, and 31 December 2020
    // gives week 53 of 2020. The recursion goes one level deep, since w is far above 0 for a 31
    // December.
    DecodeWeek(DateOnly(f.Year - 1, 12, 31), year, week);
    return;
  }
  // Division by 7 rounded up: w 7 is still week 1, w 8 is week 2.
  week = w / 7 + (w % 7 != 0 ? 1 : 0);
  if (week >= 53) {
    // A common year ends on the weekday it began with, a leap year one weekday later.
    const int lastDay = IsLeapYear(f.Year) ? j % 7 + 1 : j;  // 31 December
    // When the year ends on a Monday to Wednesday, its last days share a week with the following
    // Thursday and belong to week 1 of the next year. For 31 December 2024, w is 366 and week 53;
    // lastDay is 2, so the result is week 1 of 2025.
    if (lastDay <= 3) {
      ++year;
      week = 1;
    }
  }
}

int WeekOfYear(TDateTime date) {
  int year = 0, week = 0;
  DecodeWeek(date, year, week);
  return week;
}

TDateTime IncMonth(TDateTime date, int months) {
  DateTimeFields f = DecodeDateTime(date);
  // Months are counted from year 0 with January as 0, so year changes need no special case. 31
  // January 2024 plus 1 gives 24289, which is month 2 of 2024, and the day is cut to 29; minus 1
  // gives 24287, December 2023.
  const int total = f.Year * 12 + (f.Month - 1) + months;
  f.Year = total / 12;
  f.Month = total % 12 + 1;
  f.Day = std::min(f.Day, DaysInMonth(f.Month, f.Year));
  return EncodeDateTime(f);
}

void CalendarXML(std::string_view name, IXMLCursor& cursor, TDateTime date,
                 const platform::os::Clock& wallClock) {
  const auto s = platform::os::CurrentRegionalSettings();
  const TDateTime today = std::floor(wallClock.Now());
  const IXMLCursor::Ref calendar = cursor.AppendChild("Calendar", "");
  calendar->SetAttribute("Name", name);
  const TDateTime first = FirstDayOfMonth(date), last = LastDayOfMonth(date);
  // Runs zero times when the month starts on a Monday.
  for (TDateTime day = CalendarStart(date); day < first; ++day)
    AddCell(*calendar, day, false, today, *s);
  const DateTimeFields month = DecodeDateTime(first);
  calendar->SetAttribute("MonthDate", s->FormatShortDate(first));
  calendar->SetAttribute("MonthName", platform::os::FormatDateTime("mmmm", first, *s));
  calendar->SetAttribute("Month", TwoDigits(month.Month));
  calendar->SetAttribute("Year", std::to_string(month.Year));
  for (TDateTime day = first; day <= last; ++day) AddCell(*calendar, day, true, today, *s);
  const TDateTime end = CalendarEnd(date);
  for (TDateTime day = last + 1; day <= end; ++day) AddCell(*calendar, day, false, today, *s);
}

void DateStepsXML(IXMLCursor& cursor, TDateTime date, int prevYearMonths, int prevMonthMonths,
                  int nextMonthMonths, int nextYearMonths) {
  const auto s = platform::os::CurrentRegionalSettings();
  const IXMLCursor::Ref steps = cursor.AppendChild("DateSteps", "");
  // The array's order is the order of the child elements. The month counts are added as given, so
  // a step back needs a negative one: -12 takes 29 February 2024 to 28 February 2023.
  const struct {
    const char* name;
    TDateTime value;
  } values[] = {
      {"PrevYear", IncMonth(date, prevYearMonths)},
      {"PrevMonth", IncMonth(date, prevMonthMonths)},
      {"PrevWeek", date - 7},
      {"PrevDay", date - 1},
      {"NextDay", date + 1},
      {"NextWeek", date + 7},
      {"NextMonth", IncMonth(date, nextMonthMonths)},
      {"NextYear", IncMonth(date, nextYearMonths)},
  };
  for (const auto& step : values) steps->AppendChild(step.name, StepText(step.value, *s));
}

}  // namespace zolt::XMLUtils
