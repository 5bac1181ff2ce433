#pragma once
// The system's regional settings: the date and time formats (in the format strings of
// DateTime.h), their separators and AM/PM texts, the month and day names, and the decimal and
// thousand separators. The process reads them once from its locale (LC_ALL, else LC_TIME for
// the date and time texts and LC_NUMERIC for the separators, else LANG); the C and POSIX
// locales, and a locale that cannot be opened, give the defaults below. Tests set them
// explicitly. Reading and setting are thread-safe; a settings object is a plain value.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/DateTime.h"

namespace platform::os {

struct RegionalSettings : DateTimeTexts {
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongDateFormat = "dddd d mmmm yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string DateSeparatorText = "/";  // one character, UTF-8; empty for none
  std::string TimeSeparatorText = ":";
  std::string TimeAMText = "AM";  // may be empty where the locale has no 12-hour clock
  std::string TimePMText = "PM";
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
  // Sunday first.
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  std::string DecimalSeparator = ",";   // one character, UTF-8
  std::string ThousandSeparator = " ";  // one character, UTF-8
  // The locale is an East Asian one (Chinese, Japanese, Korean), whose dates may carry words.
  bool FarEast = false;

  // The date part of `value` in the short date format.
  std::string FormatShortDate(TDateTime value) const {
    return FormatDateTime(ShortDateFormat, value, *this);
  }
  // The time part of `value` in the long time format.
  std::string FormatLongTime(TDateTime value) const {
    return FormatDateTime(LongTimeFormat, value, *this);
  }

  std::string NamedFormat(Format which) const override;
  std::string MonthName(int month, bool longName) const override {
    return (longName ? LongMonthNames : ShortMonthNames).at(static_cast<size_t>(month - 1));
  }
  std::string DayName(int dayOfWeek, bool longName) const override {
    return (longName ? LongDayNames : ShortDayNames).at(static_cast<size_t>(dayOfWeek - 1));
  }
  std::string DateSeparator() const override { return DateSeparatorText; }
  std::string TimeSeparator() const override { return TimeSeparatorText; }
  std::string TimeAMString() const override { return TimeAMText; }
  std::string TimePMString() const override { return TimePMText; }
};

// The process's settings: read from the locale on first use, unless set before.
RegionalSettings SystemRegionalSettings();
// The same without a copy: the settings current at the call, kept alive by the pointer.
std::shared_ptr<const RegionalSettings> CurrentRegionalSettings();

// Replaces the process's settings (for tests and for programs that pin them).
void SetSystemRegionalSettings(RegionalSettings settings);

// The settings of the named locales (names as in LC_TIME and LC_NUMERIC, e.g. "fr_FR.UTF-8").
// A format the locale writes with conversions that have no equivalent here keeps its default;
// the separators are the first character of the short date and long time formats that is not
// a letter; the short time format is the long one without its seconds.
RegionalSettings RegionalSettingsOfLocale(std::string_view timeLocale,
                                          std::string_view numericLocale);

// The format string equivalent to a strftime pattern made of %d %e %m %y %Y %H %M %S %D %T %F
// %R %% and literal text; empty when the pattern uses anything else.
std::string FormatFromStrftime(std::string_view pattern);

}  // namespace platform::os
