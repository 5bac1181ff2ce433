// The culture-aware readers of dates, times and numbers (XMLUtilsCulture.h).

#include <optional>

#include "Source/Core/WideStrings.h"
#include "Source/Core/WideText.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsCulture.h"
#include "Source/Core/XMLUtilsCultureDocs.h"
#include "platform/os/NumberFormat.h"
#include "platform/os/RegionalSettings.h"
#include "platform/os/Unicode.h"

namespace zolt::XMLUtils {
namespace {

using platform::os::RegionalSettings;
using platform::os::SameUnicodeText;

constexpr int kTwoDigitYearWindow = 50;

// A position in a text with the scanner's reading steps. Blanks are spaces only.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  size_t Pos() const { return pos_; }
  void Restart() { pos_ = 0; }
  bool AtEnd() const { return pos_ >= text_.size(); }

  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  // Blanks, then decimal digits while the value is below 1000 (so at most four digits).
  bool ReadNumber(int& value, int* digits = nullptr) {
    SkipBlanks();
    const size_t start = pos_;
    int n = 0;
    while (pos_ < text_.size() && IsDigit(text_[pos_]) && n < 1000)
      n = n * 10 + (text_[pos_++] - '0');
    if (pos_ == start) return false;
    value = n;
    if (digits) *digits = static_cast<int>(pos_ - start);
    return true;
  }
  // Blanks, then c when it is next.
  bool ReadChar(std::string_view c) {
    SkipBlanks();
    if (c.empty() || !text_.substr(pos_).starts_with(c)) return false;
    pos_ += c.size();
    return true;
  }
  // Blanks, then word (without regard to case) when it is next; an empty word never matches.
  bool ReadWord(std::string_view word) {
    SkipBlanks();
    if (word.empty() || !SameUnicodeText(text_.substr(pos_, word.size()), word)) return false;
    pos_ += word.size();
    return true;
  }
  // Moves on to the next digit.
  void SkipToDigit() {
    while (pos_ < text_.size() && !IsDigit(text_[pos_])) ++pos_;
  }
  // Moves past the next word and the blanks after it.
  void SkipWord() {
    while (pos_ < text_.size() && text_[pos_] != ' ') ++pos_;
    SkipBlanks();
  }
  bool AtWord(std::string_view word) const {
    return !word.empty() && SameUnicodeText(text_.substr(pos_, word.size()), word);
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  size_t pos_ = 0;
};

enum class DateOrder { MDY, DMY, YMD };

DateOrder OrderOf(std::string_view pattern) {
  for (char c : pattern) switch (c | 0x20) {
      case 'd':
        return DateOrder::DMY;
      case 'm':
        return DateOrder::MDY;
      case 'y':
      case 'e':
        return DateOrder::YMD;
    }
  return DateOrder::MDY;
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int MonthDays(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A year written with one or two digits, placed in the hundred years that start
// kTwoDigitYearWindow years before the current year.
int WindowedYear(int year, int currentYear) {
  const int base = currentYear - kTwoDigitYearWindow;
  year += base / 100 * 100;
  return year < base ? year + 100 : year;
}

// After the date: the words that an East Asian date carries up to its time.
void SkipFarEastText(Scanner& s, const RegionalSettings& process) {
  if (!process.FarEast || WideLowerCase(process.ShortDateFormat).find("ddd") == std::string::npos)
    return;
  const std::string& shortTime = process.ShortTimeFormat;
  if (!shortTime.empty() && shortTime[0] >= '0' && shortTime[0] <= '9') {
    s.SkipToDigit();
    return;
  }
  while (!s.AtEnd() && !s.AtWord(process.TimeAMText) && !s.AtWord(process.TimePMText)) s.SkipWord();
}

// What the date part found: nothing like a date (Shaped false), or a number and a date
// separator, which make a date (Date) or a text that is no date.
struct DateFound {
  bool Shaped = false;
  std::optional<TDateTime> Date;
};

DateFound ParseDatePart(Scanner& s, std::string_view datePattern, std::string_view separator,
                        int currentYear, const RegionalSettings& process) {
  const DateOrder order = OrderOf(datePattern);
  int n1 = 0, n2 = 0, n3 = 0, digits1 = 0, digits3 = 0;
  if (!s.ReadNumber(n1, &digits1) || !s.ReadChar(separator)) return {};
  if (!s.ReadNumber(n2)) return {true, std::nullopt};
  int year = currentYear, month = n1, day = n2;
  if (s.ReadChar(separator)) {
    if (!s.ReadNumber(n3, &digits3)) return {true, std::nullopt};
    int yearDigits = digits3;
    switch (order) {
      case DateOrder::MDY:
        year = n3, month = n1, day = n2;
        break;
      case DateOrder::DMY:
        year = n3, month = n2, day = n1;
        break;
      case DateOrder::YMD:
        year = n1, month = n2, day = n3, yearDigits = digits1;
        break;
    }
    if (yearDigits <= 2) year = WindowedYear(year, currentYear);
  } else if (order == DateOrder::DMY) {
    day = n1, month = n2;
  }
  s.ReadChar(separator);
  s.SkipBlanks();
  SkipFarEastText(s, process);
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > MonthDays(month, year))
    return {true, std::nullopt};
  return {true, platform::os::EncodeDateTime({year, month, day})};
}

// AM (0) or PM (12) when a marker is next; -1 otherwise.
int ReadMarker(Scanner& s, const RegionalSettings& process) {
  if (s.ReadWord(process.TimeAMText) || s.ReadWord("AM")) return 0;
  if (s.ReadWord(process.TimePMText) || s.ReadWord("PM")) return 12;
  return -1;
}

std::optional<TDateTime> ParseTimePart(Scanner& s, std::string_view separator,
                                       const RegionalSettings& process) {
  int base = ReadMarker(s, process);
  if (base >= 0) s.SkipBlanks();
  int hour = 0, minutes = 0, seconds = 0, milliseconds = 0;
  if (!s.ReadNumber(hour)) return std::nullopt;
  if (s.ReadChar(separator)) {
    if (!s.ReadNumber(minutes)) return std::nullopt;
    if (s.ReadChar(separator)) {
      if (!s.ReadNumber(seconds)) return std::nullopt;
      if (s.ReadChar(process.DecimalSeparator) && !s.ReadNumber(milliseconds)) return std::nullopt;
    }
  }
  if (base < 0) base = ReadMarker(s, process);
  if (base >= 0) {
    if (hour < 1 || hour > 12) return std::nullopt;
    hour = hour % 12 + base;
  }
  s.SkipBlanks();
  if (hour >= 24 || minutes >= 60 || seconds >= 60 || milliseconds >= 1000) return std::nullopt;
  return (hour * 3600000.0 + minutes * 60000.0 + seconds * 1000.0 + milliseconds) / 86400000.0;
}

// The first character of text; fallback when it is empty.
std::string FirstCharacter(const std::string& text, std::string_view fallback) {
  return text.empty() ? std::string(fallback) : WideCopy(text, 1, 1);
}

}  // namespace

TDateTime ParseDateTime(std::string_view text, std::string_view datePattern,
                        std::string_view dateSeparator, std::string_view timeSeparator,
                        TDateTime defaultValue, const platform::os::Clock& wallClock) {
  try {
    const auto process = platform::os::CurrentRegionalSettings();
    const int currentYear = platform::os::DecodeDateTime(wallClock.Now()).Year;
    Scanner s(text);
    const DateFound found = ParseDatePart(s, datePattern, dateSeparator, currentYear, *process);
    // A text that starts like a date but holds none is not read again as a time: its first
    // number would become an hour.
    if (found.Shaped && !found.Date) return defaultValue;
    const std::optional<TDateTime> date = found.Date;
    if (!date) s.Restart();
    const std::optional<TDateTime> time = ParseTimePart(s, timeSeparator, *process);
    // Before the epoch the time of day counts away from zero, as the day numbers do.
    if (date && time) return *date >= 0 ? *date + *time : *date - *time;
    if (date) return *date;
    if (time) return *time;
  } catch (const std::exception&) {
  }
  return defaultValue;
}

TDateTime StrToCultureDateTime(IXMLRequest* request, std::string_view text, TDateTime defaultValue,
                               const platform::os::Clock& wallClock) {
  const auto process = platform::os::CurrentRegionalSettings();
  std::string pattern = process->ShortDateFormat, dateSeparator = "/", timeSeparator = ":";
  const std::string culture = request ? request->Context()->GetValue("ZOLT_Culture") : "";
  if (CultureDoc && !culture.empty()) {
    try {
      const std::string shortDate = CultureValue(culture, "ShortDate");
      if (!shortDate.empty()) pattern = shortDate;
      dateSeparator = FirstCharacter(CultureValue(culture, "DateSeparator"), "/");
      timeSeparator = FirstCharacter(CultureValue(culture, "TimeSeparator"), ":");
    } catch (const std::exception&) {
      // What was read so far stands; the defaults fill the rest.
    }
  }
  return ParseDateTime(text, pattern, dateSeparator, timeSeparator, defaultValue, wallClock);
}

std::string ReadingDecimalSeparator(IXMLRequest* request) {
  const std::string culture = request ? request->Context()->GetValue("ZOLT_Culture") : "";
  if (CultureDoc && !culture.empty()) {
    std::string decimal = CultureValue(culture, "DecimalSeparator");
    if (WideLength(decimal) == 1) return decimal;
  }
  return platform::os::CurrentRegionalSettings()->DecimalSeparator;
}

double StrToCultureFloat(IXMLRequest* request, std::string_view text, double defaultValue) {
  double value = defaultValue;
  return platform::os::TextToFloat(text, ReadingDecimalSeparator(request), value) ? value
                                                                                  : defaultValue;
}

TDateTime StrToTimeW(std::string_view text, TDateTime defaultValue) {
  if (text.empty()) return defaultValue;
  try {
    const auto process = platform::os::CurrentRegionalSettings();
    Scanner s(text);
    const std::optional<TDateTime> time = ParseTimePart(s, process->TimeSeparatorText, *process);
    if (time && s.AtEnd()) return *time;
  } catch (const std::exception&) {
  }
  return defaultValue;
}

double StrToFloatW(std::string_view text, double defaultValue) {
  double value = defaultValue;
  return platform::os::TextToFloat(text, platform::os::CurrentRegionalSettings()->DecimalSeparator,
                                   value)
             ? value
             : defaultValue;
}

}  // namespace zolt::XMLUtils
