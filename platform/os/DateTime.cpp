#include "platform/os/DateTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Source/Core/Exceptions.h"

namespace platform::os {
namespace {

using namespace std::chrono;

constexpr int64_t kMillisecondsPerDay = 86'400'000;
constexpr sys_days kEpoch = sys_days(year(1899) / December / 30);

void AppendPadded(std::string& out, int value, size_t width) {
  char digits[16];
  size_t n = 0;
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out += '-';
  if (n < width) out.append(width - n, '0');
  while (n > 0) out += digits[--n];
}

// ASCII lower case: the format letters are ASCII, and this runs for every character.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length of the run of `letter` (any case) starting at format[pos].
size_t RunLength(std::string_view format, size_t pos, char letter) {
  size_t end = pos;
  while (end < format.size() && LowerAscii(format[end]) == letter) ++end;
  return end - pos;
}

}  // namespace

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
  const double time =
      static_cast<double>(((f.Hour * 60 + f.Minute) * 60 + f.Second) * 1000 + f.Millisecond) /
      kMillisecondsPerDay;
  // Before the epoch the fraction still counts forwards from midnight, as the system's does.
  return days >= 0 ? days + time : days - time;
}

DateTimeFields DecodeDateTime(TDateTime value) {
  int64_t days = static_cast<int64_t>(std::trunc(value));
  int64_t ms = std::llround(std::fabs(value - static_cast<double>(days)) * kMillisecondsPerDay);
  if (ms >= kMillisecondsPerDay) {
    ms -= kMillisecondsPerDay;
    days += value < 0 ? -1 : 1;
  }
  const year_month_day date{kEpoch + std::chrono::days(days)};
  DateTimeFields f;
  f.Year = static_cast<int>(date.year());
  f.Month = static_cast<int>(static_cast<unsigned>(date.month()));
  f.Day = static_cast<int>(static_cast<unsigned>(date.day()));
  f.Millisecond = static_cast<int>(ms % 1000);
  f.Second = static_cast<int>(ms / 1000 % 60);
  f.Minute = static_cast<int>(ms / 60'000 % 60);
  f.Hour = static_cast<int>(ms / 3'600'000);
  return f;
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
  return FormatDateTime(format, DecodeDateTime(value));
}

std::string FormatDateTime(std::string_view format, const DateTimeFields& f) {
  std::string out;
  out.reserve(format.size() + 8);
  size_t pos = 0;
  while (pos < format.size()) {
    const char c = format[pos];
    if (c == '"' || c == '\'') {
      const size_t close = format.find(c, pos + 1);
      const size_t end = close == std::string_view::npos ? format.size() : close;
      out.append(format.substr(pos + 1, end - pos - 1));
      pos = end + 1;
      continue;
    }
    const char letter = LowerAscii(c);
    const size_t run = RunLength(format, pos, letter);
    // The longest token that the run starts with; a longer run repeats it ("dddd" is two days).
    switch (letter) {
      case 'y':
        if (run >= 3)
          AppendPadded(out, f.Year, 4);
        else
          AppendPadded(out, f.Year % 100, 2);
        pos += std::min<size_t>(run, 4);
        continue;
      case 'z':
        AppendPadded(out, f.Millisecond, run >= 3 ? 3 : 1);
        pos += std::min<size_t>(run, 3);
        continue;
      case 'm':
      case 'd':
      case 'h':
      case 'n':
      case 's': {
        const int field = letter == 'm'   ? f.Month
                          : letter == 'd' ? f.Day
                          : letter == 'h' ? f.Hour
                          : letter == 'n' ? f.Minute
                                          : f.Second;
        AppendPadded(out, field, run >= 2 ? 2 : 1);
        pos += std::min<size_t>(run, 2);
        continue;
      }
      default:
        out += c;
        ++pos;
    }
  }
  return out;
}

}  // namespace platform::os
