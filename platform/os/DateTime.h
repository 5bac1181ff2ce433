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

// The fields of a date-time, its time rounded to the nearest millisecond.
DateTimeFields DecodeDateTime(TDateTime value);

// Formats `value` by a date-time format string. Recognised, letters in any case:
//   d dd      day without / with a leading zero      m mm   month
//   yy yyyy   year in two / four digits              h hh   hour 0-23
//   n nn      minute                                 s ss   second
//   z zzz     millisecond without / with leading zeros
// Text in double or single quotes is copied without its quotes; every other character is
// copied as it stands (the separators '/' and ':' included).
std::string FormatDateTime(std::string_view format, TDateTime value);
// The same from the calendar fields (not checked), without going through a TDateTime.
std::string FormatDateTime(std::string_view format, const DateTimeFields& fields);

}  // namespace platform::os
