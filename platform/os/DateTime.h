#pragma once
// The system's date-time values: a double counting days since 1899-12-30 00:00, whose fraction
// is the time of day. Conversions to and from calendar fields and the formatting of date-time
// format strings. Stateless and thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::os {

using TDateTime = double;

// A date-time split into its calendar fields.
struct DateTimeFields {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// The date-time of the given fields. Throws zolt::Exception for a date or time that does not
// exist (month 13, 31 April, hour 24, ...).
TDateTime EncodeDateTime(const DateTimeFields& fields);

// The fields of a date-time, its time rounded to the nearest millisecond. Throws
// zolt::Exception for a value outside the years -32767 to 32767 (and for NaN and the
// infinities).
DateTimeFields DecodeDateTime(TDateTime value);

// The texts that the named parts of a date-time format stand for. Implementations are
// thread-safe.
class DateTimeTexts {
 public:
  enum class Format { ShortDate, LongDate, ShortTime, LongTime };
  virtual ~DateTimeTexts() = default;
  // The format that c, ddddd, dddddd, t and tt expand to.
  virtual std::string NamedFormat(Format which) const = 0;
  // The name of month 1..12, and of day of the week 1 (Sunday) .. 7 (Saturday).
  virtual std::string MonthName(int month, bool longName) const = 0;
  virtual std::string DayName(int dayOfWeek, bool longName) const = 0;
  // What '/' and ':' write (nothing when empty), and the texts of AMPM.
  virtual std::string DateSeparator() const = 0;
  virtual std::string TimeSeparator() const = 0;
  virtual std::string TimeAMString() const = 0;
  virtual std::string TimePMString() const = 0;
};

// The day of the week of a date-time, 1 (Sunday) to 7 (Saturday).
int DayOfWeek(TDateTime value);

// Formats `value` by a date-time format, the texts of its named parts taken from `texts`.
// Letters are read without regard to case; a run of one character (exactly the same
// character) is one token:
//   d dd      day, at least 1 / 2 digits       ddd dddd    short / long day name
//   ddddd     the short date format expanded   dddddd...   the long date format expanded
//   m mm      month, 1 / 2 digits              mmm mmmm... short / long month name
//   yy        year modulo 100, 2 digits        yyy...      year, at least 4 digits
//   h hh      hour; 12-hour when the first 'a' after it (quoted text skipped, the search
//             stopping at an 'h') starts AM/PM, A/P or AMPM
//   m, mm...  right after an hour token (the last letter token): the minute
//   n nn      minute    s ss   second    z zz zzz   millisecond, at least 1 / 2 / 3 digits
//   t tt      the short / long time format expanded
//   c         the short date format, then a space and the long time format unless the time of
//             day is 00:00:00
//   AM/PM A/P the first / last part as written, before / from noon; AMPM the AM / PM text
//   aaa aaaa  short / long day name     e... g...  nothing
//   / :       the date / time separator
// Text in double or single quotes is copied without its quotes (an unterminated quote runs to
// the end); every other character is copied. Expanded formats follow the same rules, but an
// expansion inside an expansion writes nothing.
std::string FormatDateTime(std::string_view format, TDateTime value, const DateTimeTexts& texts);

// The same from the calendar fields (not checked), without going through a TDateTime.
std::string FormatDateTime(std::string_view format, const DateTimeFields& fields,
                           const DateTimeTexts& texts);

// FormatDateTime with fixed texts, whatever the regional settings: '/' and ':' as they stand,
// English names, AM and PM, and the named formats dd/mm/yyyy, dddd d mmmm yyyy, hh:nn and
// hh:nn:ss. For file names, stamps and other texts that no user's locale should change.
std::string FormatDateTime(std::string_view format, TDateTime value);
std::string FormatDateTime(std::string_view format, const DateTimeFields& fields);

}  // namespace platform::os
