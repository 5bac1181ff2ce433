#pragma once
// Calendar pages as XML: a month shown as whole weeks (Monday to Sunday, ISO 8601 week
// numbers), the dates one day, week, month and year around a date, and the date arithmetic
// under them. Texts use the system's regional settings, not a request's culture. Stateless and
// thread-safe; the cursor written to belongs to the caller.

#include "Source/Core/XMLCursor.h"
#include "platform/os/Clock.h"
#include "platform/os/DateTime.h"

namespace zolt::XMLUtils {

using platform::os::TDateTime;

// Appends under the cursor's current node a Calendar element (attributes Name, MonthDate,
// MonthName, Month, Year) with one Cell per day of the weeks that date's month touches (the
// attribute IsInSelectedMonth "1" or "0"; the children Date, Day, Month, Year, DayOfWeek and
// WeekOfYear). The cell of the current date carries an empty attribute Today.
void CalendarXML(std::string_view name, IXMLCursor& cursor, TDateTime date,
                 const platform::os::Clock& wallClock = platform::os::SystemClock());

// Appends under the cursor's current node a DateSteps element with PrevYear, PrevMonth,
// PrevWeek, PrevDay, NextDay, NextWeek, NextMonth and NextYear: the date moved by the first
// and second month counts, 7 and 1 days back, 1 and 7 days on, and by the third and fourth
// month counts. Each is the short date, and a space and the long time when it has a time.
void DateStepsXML(IXMLCursor& cursor, TDateTime date, int prevYearMonths, int prevMonthMonths,
                  int nextMonthMonths, int nextYearMonths);

// date moved by months to the same day of that month (its last day when shorter), the time
// of day kept.
TDateTime IncMonth(TDateTime date, int months);

// 28 to 31 for months 1 to 12 (February by the leap-year rule); 0 for any other month.
int DaysInMonth(int month, int year);
// The first and last day of date's month, at midnight.
TDateTime FirstDayOfMonth(TDateTime date);
TDateTime LastDayOfMonth(TDateTime date);
// The Monday on or before the first day of date's month; the Sunday on or after its last day.
TDateTime CalendarStart(TDateTime date);
TDateTime CalendarEnd(TDateTime date);
// 1 (Monday) to 7 (Sunday).
int DayOfWeekMondayFirst(TDateTime date);
// The ISO 8601 week-based year and week number of date.
void DecodeWeek(TDateTime date, int& year, int& week);
// The week number of DecodeWeek.
int WeekOfYear(TDateTime date);

}  // namespace zolt::XMLUtils
