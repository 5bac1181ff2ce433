/*
 * Turns day-count doubles into calendar fields and back, and writes such fields out by a format
 * string. The FormatDateTime overloads all end in a DateTimeFormatter; those given a double go
 * through DecodeDateTime first, so a value out of range raises before any text is built. The
 * formatter walks the format from left to right, hands letter runs to AppendToken and calls Append
 * again for named formats such as the short date. Nothing outlives a call except the fixed texts,
 * which are built on first use and then only read.
 */
#include "platform/os/DateTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/automation/Exceptions.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/RegionalSettings.h"

namespace platform::os {
namespace {

using namespace std::chrono;

constexpr int64_t kMillisecondsPerDay = 86'400'000;
// Day 0 of the scale: 1 is 1899-12-31 and -1 is 1899-12-29.
constexpr sys_days kEpoch = sys_days(year(1899) / December / 30);
// The day numbers of the calendar's first and last days (years -32767 and 32767).
constexpr double kFirstDay =
    static_cast<double>((sys_days(year::min() / January / 1) - kEpoch).count());
constexpr double kLastDay =
    static_cast<double>((sys_days(year::max() / December / 31) - kEpoch).count());

[[noreturn]] void RaiseInvalidValue(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "Invalid date-time value %g", value);
  throw zolt::Exception(text);
}

// Collects the digits from last to first, then writes them in reverse. The width is a minimum and
// leaves out the sign: -5 at width 2 gives -05, and 123 at width 2 stays 123.
void AppendPadded(std::string& out, int value, size_t width) {
  char digits[16];
  size_t n = 0;
  // Negating as unsigned also works for the smallest int, whose magnitude no int can hold.
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out += '-';
  if (n < width) out.append(width - n, '0');
  while (n > 0) out += digits[--n];
}

// c_encoding counts Sunday as 0, hence the added 1; 1899-12-30 gives 7, a Saturday. The fields may
// come unchecked from a caller: a day past the end of a valid month runs on into the next, so 31
// April has the weekday of 1 May.
int DayOfWeek(const DateTimeFields& f) {
  const year_month_day date{year(f.Year), month(static_cast<unsigned>(f.Month)),
                            day(static_cast<unsigned>(f.Day))};
  return static_cast<int>(weekday(sys_days(date)).c_encoding()) + 1;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether text at pos starts with word (lower case), compared without regard to case.
bool StartsWithWord(std::string_view text, size_t pos, std::string_view word) {
  // Needs pos <= text.size(), since the unsigned subtraction would wrap otherwise.
  if (text.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (AsciiLower(text[pos + i]) != word[i]) return false;
  return true;
}

// The position after the quoted text that starts at pos (the end of text when unterminated).
size_t AfterQuote(std::string_view text, size_t pos) {
  // The opening character is itself what is searched for, so an apostrophe inside double quotes
  // does not end them.
  const size_t close = text.find(text[pos], pos + 1);
  return close == std::string_view::npos ? text.size() : close + 1;
}

// Whether an hour token ending before pos is shown in 12-hour form: the first 'a' after it,
// quoted text skipped and the search stopping at an 'h', starts AM/PM, A/P or AMPM.
bool TwelveHourClock(std::string_view format, size_t pos) {
  // Only the format at hand is searched, so an AM/PM outside an expanded time format does not
  // affect the hours inside it. In "h-h ampm" the first hour stops at the second and stays in
  // 24-hour form, while the second finds the marker.
  while (pos < format.size()) {
    const char c = AsciiLower(format[pos]);
    if (format[pos] == '"' || format[pos] == '\'') {
      pos = AfterQuote(format, pos);
      continue;
    }
    if (c == 'a')
      return StartsWithWord(format, pos, "am/pm") || StartsWithWord(format, pos, "a/p") ||
             StartsWithWord(format, pos, "ampm");
    if (c == 'h') return false;
    ++pos;
  }
  return false;
}

// One formatting of a value: its fields decoded once, the output built token by token.
class DateTimeFormatter {
 public:
  DateTimeFormatter(const DateTimeFields& fields, const DateTimeTexts& texts)
      : f_(fields), texts_(texts) {}

  // Moves the result out of the member, so a formatter serves for one call.
  std::string Format(std::string_view format) {
    out_.reserve(format.size() + 8);
    Append(format, 0);
    return std::move(out_);
  }

 private:
  using Named = DateTimeTexts::Format;

  void AppendNumber(int value, size_t digits) { AppendPadded(out_, value, digits); }

  // Lets a format at level 0 expand and one at level 1 write nothing, so a named format that
  // refers to itself cannot recurse without end. The string from NamedFormat lives until Append
  // returns, which keeps the view of it valid.
  void Expand(Named which, int level) {
    if (level < 1) Append(texts_.NamedFormat(which), level + 1);
  }

  // Appends format; level counts the expansions around it.
  void Append(std::string_view format, int level) {
    bool afterHour = false;  // the last letter token was an hour
    size_t pos = 0;
    while (pos < format.size()) {
      const char c = format[pos];
      if (c == '"' || c == '\'') {
        const size_t close = format.find(c, pos + 1);
        const size_t end = close == std::string_view::npos ? format.size() : close;
        out_.append(format.substr(pos + 1, end - pos - 1));
        pos = end + 1;
        continue;
      }
      if (!IsLetter(c)) {
        if (c == '/')
          out_ += texts_.DateSeparator();
        else if (c == ':')
          out_ += texts_.TimeSeparator();
        else
          out_ += c;
        ++pos;
        continue;
      }
      char letter = AsciiLower(c);
      // Quoted text and separators leave afterHour alone, so the m in "h:m" is a minute. Any
      // letter token other than an hour clears it: in "h:m:m" the second m is the month again.
      if (letter == 'm' && afterHour) letter = 'n';
      afterHour = letter == 'h';
      size_t run = 1;
      while (pos + run < format.size() && format[pos + run] == c) ++run;
      // The step can differ from the run: "am/pm" starts with a run of one and takes five
      // characters, while an unknown letter takes one whatever its run.
      pos += AppendToken(letter, format, pos, run, level);
    }
  }

  // Appends the token of letter whose run of `run` characters starts at pos; returns the
  // number of characters it takes.
  size_t AppendToken(char letter, std::string_view format, size_t pos, size_t run, int level) {
    switch (letter) {
      case 'y':
        // Even a single y is padded to two digits: 1905 % 100 is 5, written 05.
        if (run <= 2)
          AppendNumber(f_.Year % 100, 2);
        else
          AppendNumber(f_.Year, 4);
        return run;
      case 'm':
        if (run <= 2)
          AppendNumber(f_.Month, run);
        else
          out_ += texts_.MonthName(f_.Month, run > 3);
        return run;
      case 'd':
        if (run <= 2)
          AppendNumber(f_.Day, run);
        else if (run <= 4)
          out_ += texts_.DayName(DayOfWeek(f_), run == 4);
        else
          Expand(run == 5 ? Named::ShortDate : Named::LongDate, level);
        return run;
      case 'h': {
        int hour = f_.Hour;
        // Midnight and noon both show as 12, and 13 becomes 1. The search begins after this run,
        // or it would stop at the token's own h.
        if (TwelveHourClock(format, pos + run))
          hour = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
        // The padding is capped but the whole run is consumed, so "hhhh" writes what "hh" does.
        AppendNumber(hour, std::min<size_t>(run, 2));
        return run;
      }
      case 'n':
        AppendNumber(f_.Minute, std::min<size_t>(run, 2));
        return run;
      case 's':
        AppendNumber(f_.Second, std::min<size_t>(run, 2));
        return run;
      case 'z':
        // The count of z sets padding, not precision: 7 with zz gives 07, but 123 with z is still
        // 123.
        AppendNumber(f_.Millisecond, std::min<size_t>(run, 3));
        return run;
      case 't':
        Expand(run == 1 ? Named::ShortTime : Named::LongTime, level);
        return run;
      case 'c':
        Expand(Named::ShortDate, level);
        // Within an expansion both Expand calls write nothing, and the level test keeps back the
        // space between them too. A time that has only milliseconds counts as midnight here.
        if (level < 1 && (f_.Hour != 0 || f_.Minute != 0 || f_.Second != 0)) {
          out_ += ' ';
          Expand(Named::LongTime, level);
        }
        return run;
      case 'e':
      case 'g':
        return run;
      case 'a':
        return AppendAmPm(format, pos);
      default:
        out_ += format[pos];
        return 1;
    }
  }

  // Morning is hours 0 to 11. The first two forms copy their letters from the format and so keep
  // its case: at 15:00 "Am/Pm" gives Pm, taken from pos + 3.
  size_t AppendAmPm(std::string_view format, size_t pos) {
    const bool morning = f_.Hour < 12;
    if (StartsWithWord(format, pos, "am/pm")) {
      out_.append(format.substr(morning ? pos : pos + 3, 2));
      return 5;
    }
    if (StartsWithWord(format, pos, "a/p")) {
      out_ += format[morning ? pos : pos + 2];
      return 3;
    }
    if (StartsWithWord(format, pos, "ampm")) {
      out_ += morning ? texts_.TimeAMString() : texts_.TimePMString();
      return 4;
    }
    // Has to be tried before "aaa", which would match the first three letters and leave a stray a.
    if (StartsWithWord(format, pos, "aaaa")) {
      out_ += texts_.DayName(DayOfWeek(f_), true);
      return 4;
    }
    if (StartsWithWord(format, pos, "aaa")) {
      out_ += texts_.DayName(DayOfWeek(f_), false);
      return 3;
    }
    out_ += format[pos];
    return 1;
  }

  // Both references must outlive the formatter; it copies neither the fields nor the texts.
  const DateTimeFields& f_;
  const DateTimeTexts& texts_;
  std::string out_;
};

// The texts of the formats that name no settings: those of the C locale.
const DateTimeTexts& FixedTexts() {
  // The language constructs a local static once, even when several threads arrive here first
  // together.
  static const RegionalSettings texts;
  return texts;
}

}  // namespace

// Adds the time of day as a fraction to the whole days since the epoch: 1900-01-01 06:00 is 2.25.
// Before the epoch the fraction is subtracted, so 1899-12-29 06:00 is -1.25.
TDateTime EncodeDateTime(const DateTimeFields& f) {
  const year_month_day date{year(f.Year), month(static_cast<unsigned>(f.Month)),
                            day(static_cast<unsigned>(f.Day))};
  if (f.Month < 1 || f.Day < 1 || !date.ok())
    throw zolt::Exception("Invalid date " + std::to_string(f.Year) + "-" + std::to_string(f.Month) +
                          "-" + std::to_string(f.Day));
  if (f.Hour < 0 || f.Hour > 23 || f.Minute < 0 || f.Minute > 59 || f.Second < 0 || f.Second > 59 ||
      f.Millisecond < 0 || f.Millisecond > 999)
    throw zolt::Exception("Invalid time " + std::to_string(f.Hour) + ":" +
                          std::to_string(f.Minute) + ":" + std::to_string(f.Second) + "." +
                          std::to_string(f.Millisecond));
  const double days = static_cast<double>((sys_days(date) - kEpoch).count());
  // The largest sum, for 23:59:59.999, is 86,399,999: it fits an int and keeps the fraction below
  // 1.
  const double time =
      static_cast<double>(((f.Hour * 60 + f.Minute) * 60 + f.Second) * 1000 + f.Millisecond) /
      kMillisecondsPerDay;
  // Before the epoch the fraction still counts forwards from midnight, as the system's does.
  return days >= 0 ? days + time : days - time;
}

DateTimeFields DecodeDateTime(TDateTime value) {
  // The comparisons refuse NaN too.
  if (!(value > kFirstDay - 1 && value < kLastDay + 1)) RaiseInvalidValue(value);
  // The range check leaves a day of room at each end for the time of day, and it keeps this cast
  // within int64_t. Truncation goes towards zero and the fraction is taken by size, so -1.25 gives
  // day -1 and 06:00, matching EncodeDateTime.
  int64_t days = static_cast<int64_t>(std::trunc(value));
  int64_t ms = std::llround(std::fabs(value - static_cast<double>(days)) * kMillisecondsPerDay);
  // Rounding can reach a full day: 0.999999999 gives 86,400,000 ms, which would read as hour 24.
  // It becomes 00:00 of day 1 instead.
  if (ms >= kMillisecondsPerDay) {
    ms -= kMillisecondsPerDay;
    days += value < 0 ? -1 : 1;
  }
  // A time rounded up to the next day at either end of the calendar.
  if (days < kFirstDay || days > kLastDay) RaiseInvalidValue(value);
  const year_month_day date{kEpoch + std::chrono::days(days)};
  DateTimeFields f;
  f.Year = static_cast<int>(date.year());
  f.Month = static_cast<int>(static_cast<unsigned>(date.month()));
  f.Day = static_cast<int>(static_cast<unsigned>(date.day()));
  f.Millisecond = static_cast<int>(ms % 1000);
  f.Second = static_cast<int>(ms / 1000 % 60);
  f.Minute = static_cast<int>(ms / 60'000 % 60);
  // Needs no modulo, as ms is below one day by now.
  f.Hour = static_cast<int>(ms / 3'600'000);
  return f;
}

int DayOfWeek(TDateTime value) { return DayOfWeek(DecodeDateTime(value)); }

std::string FormatDateTime(std::string_view format, const DateTimeFields& fields,
                           const DateTimeTexts& texts) {
  return DateTimeFormatter(fields, texts).Format(format);
}

std::string FormatDateTime(std::string_view format, TDateTime value, const DateTimeTexts& texts) {
  return FormatDateTime(format, DecodeDateTime(value), texts);
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
  return FormatDateTime(format, DecodeDateTime(value), FixedTexts());
}

std::string FormatDateTime(std::string_view format, const DateTimeFields& fields) {
  return FormatDateTime(format, fields, FixedTexts());
}

}  // namespace platform::os
