#pragma once
// The system's regional settings: the short date and long time formats (in the format strings
// of DateTime.h) and the decimal and thousand separators. The process reads them once from its
// locale (LC_ALL, else LC_TIME for the formats and LC_NUMERIC for the separators, else LANG);
// the C and POSIX locales, and a locale that cannot be opened, give the defaults below. Tests
// set them explicitly. Reading and setting are thread-safe.

#include <string>
#include <string_view>

#include "platform/os/DateTime.h"

namespace platform::os {

struct RegionalSettings {
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string DecimalSeparator = ",";   // one character, UTF-8
  std::string ThousandSeparator = " ";  // one character, UTF-8

  // The date part of `value` in the short date format.
  std::string FormatShortDate(TDateTime value) const {
    return FormatDateTime(ShortDateFormat, value);
  }
  // The time part of `value` in the long time format.
  std::string FormatLongTime(TDateTime value) const {
    return FormatDateTime(LongTimeFormat, value);
  }
};

// The process's settings: read from the locale on first use, unless set before.
RegionalSettings SystemRegionalSettings();

// Replaces the process's settings (for tests and for programs that pin them).
void SetSystemRegionalSettings(RegionalSettings settings);

// The settings of the named locales (names as in LC_TIME and LC_NUMERIC, e.g. "fr_FR.UTF-8").
// A format the locale writes with conversions that have no equivalent here keeps its default.
RegionalSettings RegionalSettingsOfLocale(std::string_view timeLocale,
                                          std::string_view numericLocale);

// The format string equivalent to a strftime pattern made of %d %e %m %y %Y %H %M %S %D %T %F
// %R %% and literal text; empty when the pattern uses anything else.
std::string FormatFromStrftime(std::string_view pattern);

}  // namespace platform::os
