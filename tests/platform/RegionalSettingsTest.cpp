/*
 * Checks how the date, time and number formats of a locale are derived, and which defaults apply
 * when a locale gives none. Strftime patterns are translated into the format language of
 * FormatDateTime, and settings stored for the process must come back unchanged.
 */
#include <gtest/gtest.h>

#include "platform/os/DateTime.h"
#include "platform/os/RegionalSettings.h"

namespace platform::os {
namespace {

TEST(RegionalSettings, CLocaleGivesTheDefaults) {
  for (const char* name : {"C", "POSIX", "C.UTF-8", ""}) {
    const RegionalSettings s = RegionalSettingsOfLocale(name, name);
    EXPECT_EQ(s.ShortDateFormat, "dd/mm/yyyy") << name;
    EXPECT_EQ(s.LongTimeFormat, "hh:nn:ss") << name;
    EXPECT_EQ(s.DecimalSeparator, ",") << name;
    EXPECT_EQ(s.ThousandSeparator, " ") << name;
  }
}

TEST(RegionalSettings, LocaleThatCannotBeOpenedGivesTheDefaults) {
  const RegionalSettings s = RegionalSettingsOfLocale("xx_NOWHERE.UTF-8", "xx_NOWHERE.UTF-8");
  EXPECT_EQ(s.ShortDateFormat, "dd/mm/yyyy");
  EXPECT_EQ(s.DecimalSeparator, ",");
}

// Minutes are nn in the target language because mm is the month. A 12-hour clock, %x or a lone %
// yields an empty string rather than half a format.
TEST(RegionalSettings, StrftimePatternsBecomeFormats) {
  struct Case {
    const char* pattern;
    const char* format;
  } cases[] = {
      {"%d/%m/%Y", "dd/mm/yyyy"},
      {"%m/%d/%y", "mm/dd/yy"},
      {"%d.%m.%Y", "dd.mm.yyyy"},
      {"%Y-%m-%d", "yyyy-mm-dd"},
      {"%F", "yyyy-mm-dd"},
      {"%T", "hh:nn:ss"},
      {"%H:%M:%S", "hh:nn:ss"},
      {"%e %m", "d mm"},
      {"%Hh%M", "hh\"h\"nn"},
      {"%I:%M:%S %p", ""},
      {"%x", ""},
      {"%", ""},
  };
  // The h between hours and minutes must come out quoted, since a bare h would be read as an hour
  // field.
  for (const Case& c : cases) EXPECT_EQ(FormatFromStrftime(c.pattern), c.format) << c.pattern;
  // A literal letter stays a literal when the format is used.
  EXPECT_EQ(FormatDateTime(FormatFromStrftime("%Hh%M"), EncodeDateTime({2024, 1, 1, 9, 5, 0, 0})),
            "09h05");
}

// The pinned values all differ from the defaults, so falling back to those could not pass.
TEST(RegionalSettings, SetSettingsAreWhatTheProcessReads) {
  RegionalSettings pinned;
  pinned.ShortDateFormat = "yyyy-mm-dd";
  pinned.LongTimeFormat = "hh.nn.ss";
  pinned.DecimalSeparator = ".";
  pinned.ThousandSeparator = ",";
  SetSystemRegionalSettings(pinned);
  const RegionalSettings read = SystemRegionalSettings();
  const TDateTime t = EncodeDateTime({2024, 3, 5, 9, 7, 2, 0});
  EXPECT_EQ(read.FormatShortDate(t), "2024-03-05");
  EXPECT_EQ(read.FormatLongTime(t), "09.07.02");
  EXPECT_EQ(read.DecimalSeparator, ".");
  EXPECT_EQ(read.ThousandSeparator, ",");
}

}  // namespace
}  // namespace platform::os
