/*
 * Checks how dates, times and numbers are written and read for the culture and language a request
 * names. The fixture sets process-wide regional settings, and a test that wants cultures then
 * loads two global documents, one with patterns and separators and one with month and day names. A
 * request carries just the codes, and the formatter looks them up in those documents, falling back
 * to the process settings where they give nothing. The parsing tests run the other way, from text
 * to a date-time, with a fixed clock. Since settings and documents are shared state, each test
 * must put them back.
 */
#include "Source/Core/XMLUtilsCulture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Source/Core/WideText.h"
#include "Source/Core/XMLGlobals.h"
#include "platform/os/RegionalSettings.h"
#include "tests/Core/RequestFixture.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;
using platform::os::EncodeDateTime;
using XMLUtils::TDateTime;

// EN gives no date or time separator, and FR gives its own ones plus an empty thousand separator,
// so both a missing and an empty element are covered. An empty one falls back to the process: FR
// still groups 1234.5 as 1 234,50.
constexpr const char* kCultures =
    "<Cultures>"
    "<Culture><Name>EN</Name><ShortDate>mm/dd/yyyy</ShortDate>"
    "<LongDate>dddd, mmmm d, yyyy</LongDate><ShortTime>h:nn AM/PM</ShortTime>"
    "<LongTime>h:nn:ss AM/PM</LongTime><DecimalSeparator>.</DecimalSeparator>"
    "<ThousandSeparator>,</ThousandSeparator><Invoice>dd.mm.yy</Invoice></Culture>"
    "<Culture><Name>FR</Name><ShortDate>dd/mm/yyyy</ShortDate>"
    "<LongDate>dddd d mmmm yyyy</LongDate><ShortTime>hh:nn</ShortTime>"
    "<LongTime>hh:nn:ss</LongTime><DecimalSeparator>,</DecimalSeparator>"
    "<ThousandSeparator></ThousandSeparator><DateSeparator>.</DateSeparator>"
    "<TimeSeparator>h</TimeSeparator></Culture>"
    "</Cultures>";

// A language element with its four lists.
std::string Language(const std::string& name, const std::vector<std::string>& months,
                     const std::vector<std::string>& days) {
  // The language name becomes the element name itself, so a language is found by its tag and not
  // by a Name child as a culture is.
  std::string xml = "<" + name + ">";
  const auto list = [&](const char* listName, const char* entry,
                        const std::vector<std::string>& names, size_t cut) {
    // IDs count from 1, so Sunday and January are both 1. The cut of 3 turns mardi into mar, and
    // 99 is longer than the names used here, which keeps them whole.
    xml += std::string("<") + listName + ">";
    for (size_t i = 0; i < names.size(); ++i)
      xml += std::string("<") + entry + "><ID>" + std::to_string(i + 1) + "</ID><Name>" +
             WideCopy(names[i], 1, static_cast<ptrdiff_t>(cut)) + "</Name></" + entry + ">";
    xml += std::string("</") + listName + ">";
  };
  list("ShortMonthNames", "Month", months, 3);
  list("LongMonthNames", "Month", months, 99);
  list("ShortDayNames", "Day", days, 3);
  list("LongDayNames", "Day", days, 99);
  return xml + "</" + name + ">";
}

class CultureTest : public RequestTest {
 protected:
  // The dash is neither the slash of the patterns nor the dot of FR, so an expected text shows
  // which separator was used. The French AM and PM texts likewise differ from the AM/PM written in
  // the EN patterns.
  void SetUp() override {
    RequestTest::SetUp();
    platform::os::RegionalSettings process;  // dd/mm/yyyy hh:nn:ss, ',' and ' '
    process.DateSeparatorText = "-";
    process.TimeAMText = "matin";
    process.TimePMText = "soir";
    platform::os::SetSystemRegionalSettings(process);
  }
  // The documents and the settings outlive the fixture, so they are cleared here. Otherwise a
  // later test that expects no documents would find these.
  void TearDown() override {
    CultureDoc = nullptr;
    LanguageDoc = nullptr;
    platform::os::SetSystemRegionalSettings({});
    RequestTest::TearDown();
  }
  // Kept out of SetUp so that a test can also run with no documents at all.
  void LoadDocuments() {
    CultureDoc = MakeRef<TXMLCursor>();
    CultureDoc->LoadXML(kCultures);
    LanguageDoc = MakeRef<TXMLCursor>();
    LanguageDoc->LoadXML(
        "<Languages>" +
        Language("ENGLISH",
                 {"January", "February", "March", "April", "May", "June", "July", "August",
                  "September", "October", "November", "December"},
                 {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}) +
        Language("FRENCH",
                 {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août",
                  "septembre", "octobre", "novembre", "décembre"},
                 {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"}) +
        "</Languages>");
  }
  platform::automation::Ref<TXMLRequest> RequestFor(std::string_view culture,
                                                    std::string_view language = "") {
    // An empty argument leaves its context value unset instead of storing an empty one, which is
    // how the tests reach the defaults.
    auto request = MakeBareRequest();
    if (!culture.empty()) request->Context()->SetValue("ZOLT_Culture", culture);
    if (!language.empty()) request->Context()->SetValue("ZOLT_Language", language);
    return request;
  }

  // Day 5 and month 3 can be swapped and still give a valid date, so a wrong order shows as a
  // wrong text and not as a failure. The first value is midnight, and the second has an hour that
  // differs between the 12 and 24 hour clocks.
  const TDateTime tuesday = EncodeDateTime({2024, 3, 5});
  const TDateTime afternoon = EncodeDateTime({2024, 3, 5, 15, 5, 2, 0});
};

TEST_F(CultureTest, WithoutDocumentsTheRegionalSettingsApply) {
  auto request = RequestFor("FR");
  // The value 0 gives empty text, not the day that a date-time of zero stands for.
  EXPECT_EQ(XMLUtils::FormatCultureDateTime(request.get(), "ShortDate", 0), "");
  EXPECT_EQ(XMLUtils::FormatCultureDateTime(request.get(), "ShortDateTime", afternoon),
            "05-03-2024 15:05:02");
  // ShortDateTime leaves out a time of midnight, while LongDateShortTime below writes it as 00:00.
  EXPECT_EQ(XMLUtils::FormatCultureDateTime(nullptr, "ShortDateTime", tuesday), "05-03-2024");
  EXPECT_EQ(XMLUtils::FormatCultureDateTime(nullptr, "LongDateShortTime", tuesday),
            "Tuesday 5 March 2024 00:00");
  EXPECT_EQ(XMLUtils::FormatCultureDateTime(nullptr, "", afternoon), "05-03-2024 15:05:02");
  EXPECT_EQ(XMLUtils::FormatCultureFloat(request.get(), "%.2n", 1234567.891), "1 234 567,89");
  EXPECT_EQ(XMLUtils::FormatCultureFloat(nullptr, "", 0.5), "0,5");
}

// Four threads share each request while the other four use the other culture. If a call put its
// culture into the process settings, even briefly, a thread could pick up the separators of its
// neighbour.
TEST_F(CultureTest, ManyThreadsFormatAndParseEachForItsOwnCultureAtOnce) {
  LoadDocuments();
  const auto french = RequestFor("FR", "FRENCH");
  const auto english = RequestFor("EN", "ENGLISH");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      const bool fr = t % 2 == 0;
      TXMLRequest* request = fr ? french.get() : english.get();
      for (int i = 0; i < 2000; ++i) {
        // A refused parse returns the default 0, which matches neither expected value, so it
        // counts as wrong. 2.5 and 1234.5 are exact in binary, which makes the plain comparison
        // sound.
        const bool ok =
            XMLUtils::FormatCultureDateTime(request, "LongDate", tuesday) ==
                (fr ? "mardi 5 mars 2024" : "Tuesday, March 5, 2024") &&
            XMLUtils::FormatCultureFloat(request, "%.2n", 1234.5) ==
                (fr ? "1 234,50" : "1,234.50") &&
            XMLUtils::StrToCultureFloat(request, fr ? "2,5" : "2.5", 0) == 2.5 &&
            XMLUtils::StrToCultureDateTime(request, fr ? "05.03.2024" : "03/05/2024", 0) ==
                tuesday;
        // A round adds at most one, and the threads only count: the single expectation after the
        // joins reports the total.
        if (!ok) ++wrong;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(CultureTest, ReplacedDocumentsAreReadOnTheNextCall) {
  LoadDocuments();
  const auto french = RequestFor("FR", "FRENCH");
  // This call must come before the swap, so that anything remembered from the first document would
  // show up as a stale pattern afterwards.
  EXPECT_EQ(XMLUtils::FormatCultureDateTime(french.get(), "ShortDate", tuesday), "05-03-2024");
  CultureDoc = MakeRef<TXMLCursor>();
  CultureDoc->LoadXML("<Cultures><Culture><Name>FR</Name><ShortDate>yyyy-mm-dd</ShortDate>"
                      "</Culture><Culture><Name>FR</Name><ShortDate>dd</ShortDate>"
                      "<LongDate>d mmmm</LongDate></Culture></Cultures>");
  // The first Culture of a name wins; a later one only adds what the first lacks.
  EXPECT_EQ(XMLUtils::FormatCultureDateTime(french.get(), "ShortDate", tuesday), "2024-03-05");
  // The first FR entry has no LongDate, so the second supplies d mmmm, whereas its ShortDate of dd
  // was ignored above. The month name still comes from the language document, which was not
  // replaced.
  EXPECT_EQ(XMLUtils::FormatCultureDateTime(french.get(), "LongDate", tuesday), "5 mars");
}

TEST_F(CultureTest, NamedFormatsPatternsAndNamesComeFromTheRequestsCulture) {
  LoadDocuments();
  const auto english = RequestFor("");  // EN and ENGLISH by default
  const auto french = RequestFor("FR", "FRENCH");
  struct Case {
    // A raw pointer: the two references above keep the requests alive until the loop is done.
    TXMLRequest* request;
    // Tried as a name first and as a pattern after that. LONGDATETIME shows that capitals do not
    // matter for such a name, and that it takes the English LongDate and drops the midnight time.
    // The patterns c and tt also draw on the culture: tt gives FR its LongTime.
    const char* format;
    TDateTime value;
    const char* expected;
  } cases[] = {
      {english.get(), "ShortDate", tuesday, "03-05-2024"},  // '/' is the process separator
      {english.get(), "LongDate", tuesday, "Tuesday, March 5, 2024"},
      {english.get(), "ShortTime", afternoon, "3:05 PM"},
      {english.get(), "Invoice", tuesday, "05.03.24"},
      {english.get(), "LONGDATETIME", tuesday, "Tuesday, March 5, 2024"},
      {english.get(), "ShortDateTime", afternoon, "05-03-2024 15:05:02"},  // no such element
      {english.get(), "c", afternoon, "03-05-2024 3:05:02 PM"},
      {french.get(), "LongDate", tuesday, "mardi 5 mars 2024"},
      {french.get(), "dd mmmm yyyy", tuesday, "05 mars 2024"},  // names no element: a pattern
      {french.get(), "ddd dd/mm", tuesday, "mar 05-03"},
      {french.get(), "tt", afternoon, "15:05:02"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(XMLUtils::FormatCultureDateTime(c.request, c.format, c.value), c.expected)
        << c.format;
}

TEST_F(CultureTest, UnknownLanguagesGiveEmptyNamesAndOutsideNamesNeverReachThePath) {
  LoadDocuments();
  // The temporary request lives to the end of the full expression, so its pointer holds for the
  // whole call. Both names come out empty, which leaves just the bar between them.
  EXPECT_EQ(
      XMLUtils::FormatCultureDateTime(RequestFor("FR", "KLINGON").get(), "dddd|mmmm", tuesday),
      "|");
  // In a path a star would match any language element and give some day name; the empty result
  // shows it is not taken that way.
  EXPECT_EQ(XMLUtils::FormatCultureDateTime(RequestFor("FR", "*").get(), "dddd", tuesday), "");
  // A culture code that would close the path's literal names no culture: the process pattern.
  const auto odd = RequestFor("EN\"] | /*[\"");
  EXPECT_EQ(XMLUtils::FormatCultureDateTime(odd.get(), "LongDate", tuesday),
            "Tuesday 5 March 2024");
  // A format name that is no element name is a pattern, not a path.
  EXPECT_EQ(XMLUtils::FormatCultureDateTime(RequestFor("EN").get(), "yyyy'][1", tuesday),
            "2024][1");
}

TEST_F(CultureTest, FloatsTakeTheCulturesSeparatorsForTheOneCall) {
  LoadDocuments();
  EXPECT_EQ(XMLUtils::FormatCultureFloat(RequestFor("").get(), "%.2n", 1234567.891),
            "1,234,567.89");
  // 1234.25 is exact in binary and so a true tie: it goes up to 3, where rounding half to even
  // would give 1 234,2.
  EXPECT_EQ(XMLUtils::FormatCultureFloat(RequestFor("FR").get(), "%.1n", 1234.25), "1 234,3");
  // An empty format writes no thousand separator, unlike the n formats above.
  EXPECT_EQ(XMLUtils::FormatCultureFloat(RequestFor("FR").get(), "", 1234.5), "1234,5");
  EXPECT_EQ(XMLUtils::FormatCultureFloat(RequestFor("EN").get(), "", 1234.5), "1234.5");
  // The English calls wrote a point, yet the process still has its comma, so no call left its
  // culture behind.
  EXPECT_EQ(platform::os::SystemRegionalSettings().DecimalSeparator, ",");
}

// Fixes the clock, because a date without a year and a year of two digits both depend on the
// current year.
class ParseTest : public CultureTest {
 protected:
  // The current year is 2026.
  platform::os::ManualClock in2026{EncodeDateTime({2026, 6, 1})};

  // Passes the separators directly, so the scanner is tested apart from the culture lookup.
  TDateTime Parse(std::string_view text, std::string_view pattern = "dd/mm/yyyy") {
    return XMLUtils::ParseDateTime(text, pattern, "/", ":", kDefault, in2026);
  }
  // Lies before 1 January of year 1, which is day -693593, so no parsed date or time of day can be
  // mistaken for a refusal.
  static constexpr TDateTime kDefault = -700000;
};

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime({y, mo, d, h, mi, s, ms});
}
// A time alone is a fraction of a day: 6:00 is 21600000 / 86400000 = 0.25. The floating-point
// factors keep the division from being cut to 0.
TDateTime Time(int h, int mi, int s = 0, int ms = 0) {
  return (h * 3600000.0 + mi * 60000.0 + s * 1000.0 + ms) / 86400000.0;
}

// Two-digit years fall in the hundred years that start 50 before the current one: with 2026 that
// is 1976 to 2075, so 75 is 2075 and 76 is 1976. A year typed with four digits, as 0075, is taken
// as it stands. With an AM or PM marker the hour must be 1 to 12, where 12 am is hour 0 and 12 PM
// stays 12.
TEST_F(ParseTest, TheScannerFindsADateATimeOrNeither) {
  struct Case {
    const char* text;
    // Sets the order of the numbers: 2/3 is 3 February under mm/dd/yyyy and 2 March under
    // dd/mm/yyyy, with the year taken from the clock.
    const char* pattern;
    TDateTime expected;
  } cases[] = {
      {"31/12/2024", "dd/mm/yyyy", At(2024, 12, 31)},
      {"12/31/2024", "dd/mm/yyyy", kDefault},  // no month 31, and no hour 12 either
      {"12/", "dd/mm/yyyy", kDefault},
      {"31/12/2024 14:30:15", "dd/mm/yyyy", At(2024, 12, 31, 14, 30, 15)},
      {" 31 / 12 / 2024  14 : 30", "dd/mm/yyyy", At(2024, 12, 31, 14, 30)},
      {"14:30", "dd/mm/yyyy", Time(14, 30)},
      {"2/3", "mm/dd/yyyy", At(2026, 2, 3)},
      {"2/3", "dd/mm/yyyy", At(2026, 3, 2)},
      {"2024/12/31", "yyyy/mm/dd", At(2024, 12, 31)},
      {"12/31/2024", "", At(2024, 12, 31)},  // no letter: month first
      {"1/1/75", "dd/mm/yy", At(2075, 1, 1)},
      {"1/1/76", "dd/mm/yy", At(1976, 1, 1)},
      {"1/1/0075", "dd/mm/yy", At(75, 1, 1)},
      {"29/02/2023", "dd/mm/yyyy", kDefault},
      {"29/02/2024", "dd/mm/yyyy", At(2024, 2, 29)},
      {"31/12/2024 garbage", "dd/mm/yyyy", At(2024, 12, 31)},
      {"12:30 PM", "dd/mm/yyyy", Time(12, 30)},
      {"12:30 am", "dd/mm/yyyy", Time(0, 30)},
      {"PM 3:15", "dd/mm/yyyy", Time(15, 15)},
      {"soir 3:15", "dd/mm/yyyy", Time(15, 15)},
      {"13:00 PM", "dd/mm/yyyy", kDefault},
      {"0:10 AM", "dd/mm/yyyy", kDefault},
      {"9:05:07,250", "dd/mm/yyyy", Time(9, 5, 7, 250)},
      {"9:05:", "dd/mm/yyyy", kDefault},
      {"24:00", "dd/mm/yyyy", kDefault},
      {"", "dd/mm/yyyy", kDefault},
      {"abc", "dd/mm/yyyy", kDefault},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(Parse(c.text, c.pattern), c.expected) << c.text;
  // Numbers take at most four digits: the year of 12345 is 1234.
  EXPECT_DOUBLE_EQ(std::trunc(Parse("1/1/12345")), At(1234, 1, 1));
}

// 10 March is used because 3 October is valid too, so a wrong order of day and month cannot pass
// unnoticed.
TEST_F(ParseTest, TheCultureGivesThePatternAndTheSeparators) {
  LoadDocuments();
  const auto french = RequestFor("FR");
  EXPECT_DOUBLE_EQ(
      XMLUtils::StrToCultureDateTime(french.get(), "10.03.2024 14h30", kDefault, in2026),
      At(2024, 3, 10, 14, 30));
  EXPECT_DOUBLE_EQ(XMLUtils::StrToCultureDateTime(RequestFor("EN").get(), "03/10/2024 2:30 PM",
                                                  kDefault, in2026),
                   At(2024, 3, 10, 14, 30));
  // Without ZOLT_Culture the process pattern with '/' and ':' applies, whatever the settings.
  EXPECT_DOUBLE_EQ(
      XMLUtils::StrToCultureDateTime(RequestFor("").get(), "10/03/2024 14:30", kDefault, in2026),
      At(2024, 3, 10, 14, 30));
  EXPECT_DOUBLE_EQ(XMLUtils::StrToCultureDateTime(nullptr, "not a date", 42, in2026), 42);

  // Reading refuses the thousand separator that formatting writes, so a grouped number does not
  // survive the way back.
  EXPECT_EQ(XMLUtils::StrToCultureFloat(french.get(), "1 234,5", -1), -1);
  EXPECT_EQ(XMLUtils::StrToCultureFloat(french.get(), "1234,5", -1), 1234.5);
  EXPECT_EQ(XMLUtils::StrToCultureFloat(RequestFor("EN").get(), "1234.5", -1), 1234.5);
  // With no culture set, reading uses the process comma, although formatting for the same request
  // takes EN and its point.
  EXPECT_EQ(XMLUtils::StrToCultureFloat(RequestFor("").get(), "1234,5", -1), 1234.5);
  EXPECT_EQ(XMLUtils::StrToCultureFloat(nullptr, "", -1), -1);
}

TEST_F(ParseTest, TimesAndNumbersWithTheProcessSettings) {
  EXPECT_DOUBLE_EQ(XMLUtils::StrToTimeW("10:15", -1), Time(10, 15));
  EXPECT_DOUBLE_EQ(XMLUtils::StrToTimeW(" 10:15 ", -1), Time(10, 15));
  // Spaces around the time are accepted but further text is not, while ParseDateTime ignores
  // garbage after a date.
  EXPECT_DOUBLE_EQ(XMLUtils::StrToTimeW("10:15 extra", -1), -1);
  EXPECT_DOUBLE_EQ(XMLUtils::StrToTimeW("", -1), -1);
  // The process decimal comma and an exponent go together: -2.5 times 10 is -25. A point is
  // refused and gives the default.
  EXPECT_DOUBLE_EQ(XMLUtils::StrToFloatW("-2,5e1", 0), -25);
  EXPECT_DOUBLE_EQ(XMLUtils::StrToFloatW("2.5", 7), 7);
}

TEST_F(ParseTest, AnEastAsianDateSkipsItsWordsUpToTheMarker) {
  platform::os::RegionalSettings process;
  // The scanner takes this flag and the marker texts from the process settings, not from its
  // arguments, so they must be set before Parse is called.
  process.FarEast = true;
  process.ShortDateFormat = "yyyy/mm/dd dddd";
  process.TimeAMText = "AM";
  process.TimePMText = "PM";
  platform::os::SetSystemRegionalSettings(process);
  // The weekday in the pattern makes the scanner pass over Tuesday until it meets PM, which stands
  // before the time and turns 10:30 into 22:30.
  EXPECT_DOUBLE_EQ(Parse("2024/03/05 Tuesday PM 10:30", process.ShortDateFormat),
                   At(2024, 3, 5, 22, 30));
}

}  // namespace
}  // namespace zolt::testsupport
