/*
 * Finds the UTC offset of a zone at an instant or a local time, from a compiled TZif file or a
 * POSIX rule text. TimeZone::Load tries the file first; TimeZoneReader turns its bytes into
 * transitions and hands the footer to RuleParser, which also parses a name that is no file.
 * Lookups go through OffsetSecondsAt, which searches the transitions and uses RuleOffsetAt past
 * the last one. Offsets are held in seconds east of UTC, while POSIX text counts west, so Parse
 * negates them. The public methods round down to whole minutes.
 */
#include "platform/os/TimeZone.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace platform::os {
namespace {

constexpr const char* kZoneFolder = "/usr/share/zoneinfo/";

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so a leap day falls at the end and the month lengths follow one
  // formula. January and February belong to the previous year: 1970-01-01 becomes year 1969, day
  // 306, and the sum is 719468 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t YearOfDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return yoe + era * 400 + (m <= 2);
}

// Rounds toward minus infinity where / truncates toward zero: -1 second over 86400 gives day -1,
// not day 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The local seconds since 1970 at which a change happens in year.
int64_t ChangeLocalSeconds(const TimeZone::Change& c, int64_t year) {
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int length = kMonthDays[c.Month - 1] + (c.Month == 2 && leap);
  const int64_t first = DaysFromCivil(year, c.Month, 1);
  const int firstWeekday = static_cast<int>(((first % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // The first such weekday of the month plus whole weeks. Week 5 may overshoot and then steps
  // back: for the last Sunday of October 2024, whose 1st is a Tuesday, 1 + 5 + 28 = 34 becomes 27.
  int day = 1 + (c.Weekday - firstWeekday + 7) % 7 + (c.Week - 1) * 7;
  while (day > length) day -= 7;
  return (first + day - 1) * 86400 + c.Seconds;
}

// Reads POSIX rule texts: "STD offset [DST [offset] [,start[/time],end[/time]]]".
class RuleParser {
 public:
  explicit RuleParser(std::string_view text) : text_(text) {}

  bool Parse(TimeZone::Rule& rule) {
    int offset = 0;
    if (!Name() || !Offset(offset)) return false;
    rule.StandardOffset = -offset;
    if (AtEnd()) return true;
    if (!Name()) return false;
    rule.HasDaylight = true;
    // CET-1CEST gives a standard offset of 3600 and, with no second offset written, a daylight
    // offset of 7200.
    rule.DaylightOffset = rule.StandardOffset + 3600;
    if (!AtEnd() && text_[pos_] != ',') {
      if (!Offset(offset)) return false;
      rule.DaylightOffset = -offset;
    }
    if (AtEnd()) {  // no changes written: the United States' rules, as POSIX defaults them
      rule.Start = {3, 2, 0, 7200};
      rule.End = {11, 1, 0, 7200};
      return true;
    }
    return Take(',') && ChangeOf(rule.Start) && Take(',') && ChangeOf(rule.End) && AtEnd();
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  bool Take(char c) {
    if (AtEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool Name() {
    if (Take('<')) {
      const size_t end = text_.find('>', pos_);
      if (end == std::string_view::npos) return false;
      pos_ = end + 1;
      return true;
    }
    const size_t start = pos_;
    while (!AtEnd() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return pos_ - start >= 3;
  }
  bool Number(int& value) {
    const size_t start = pos_;
    value = 0;
    // Stops after three digits, so a value is at most 999 and the arithmetic in Offset cannot
    // overflow.
    while (!AtEnd() && std::isdigit(static_cast<unsigned char>(text_[pos_])) && pos_ - start < 3)
      value = value * 10 + (text_[pos_++] - '0');
    return pos_ > start;
  }
  // [+-]hh[:mm[:ss]] in seconds, positive west of Greenwich as POSIX writes it.
  bool Offset(int& seconds) {
    int sign = 1;
    if (Take('-'))
      sign = -1;
    else
      Take('+');
    int h = 0, m = 0, s = 0;
    if (!Number(h)) return false;
    if (Take(':') && (!Number(m) || (Take(':') && !Number(s)))) return false;
    seconds = sign * (h * 3600 + m * 60 + s);
    return true;
  }
  bool ChangeOf(TimeZone::Change& c) {
    // Accepts just the month.week.weekday form; a change written as a day of the year makes the
    // whole rule fail.
    if (!Take('M') || !Number(c.Month) || !Take('.') || !Number(c.Week) || !Take('.') ||
        !Number(c.Weekday))
      return false;
    if (c.Month < 1 || c.Month > 12 || c.Week < 1 || c.Week > 5 || c.Weekday > 6) return false;
    c.Seconds = 7200;
    if (Take('/')) {
      int seconds = 0;
      if (!Offset(seconds)) return false;
      c.Seconds = seconds;
    }
    return true;
  }

  // A view, not a copy: the text must outlive the parser.
  std::string_view text_;
  size_t pos_ = 0;
};

// The caller must have checked that four bytes exist at this position. The uint8_t casts keep
// bytes from 0x80 up from sign-extending into the higher bits.
uint32_t Big32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
         (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

int64_t Big64(const std::string& b, size_t at) {
  return static_cast<int64_t>((uint64_t(Big32(b, at)) << 32) | Big32(b, at + 4));
}

bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

// Fills a zone from the bytes of a zone file.
class TimeZoneReader {
 public:
  static bool Read(const std::string& b, TimeZone& zone) {
    if (b.size() < 44 || b.compare(0, 4, "TZif") != 0) return false;
    size_t at = 0;
    const bool wide = b[4] >= '2';
    if (wide) {  // skip the 32-bit block: the 64-bit one follows it
      size_t length;
      if (!BlockLength(b, 0, 4, length)) return false;
      at = 44 + length;
      if (b.size() < at + 44 || b.compare(at, 4, "TZif") != 0) return false;
    }
    const int timeSize = wide ? 8 : 4;
    const uint32_t leapCount = Big32(b, at + 28), timeCount = Big32(b, at + 32),
                   typeCount = Big32(b, at + 36), charCount = Big32(b, at + 40);
    size_t length;
    if (!BlockLength(b, at, timeSize, length) || typeCount == 0) return false;
    const size_t times = at + 44, indexes = times + size_t(timeCount) * timeSize,
                 types = indexes + timeCount;
    auto offsetOf = [&](uint32_t type) { return static_cast<int>(Big32(b, types + type * 6)); };
    zone.initialOffset_ = offsetOf(0);
    for (uint32_t i = 0; i < timeCount; ++i) {
      const uint32_t type = uint8_t(b[indexes + i]);
      // BlockLength proves that the bytes are present, not that their values fit, so an index past
      // the type table is refused before offsetOf reads with it.
      if (type >= typeCount) return false;
      const int64_t when = wide ? Big64(b, times + size_t(i) * 8)
                                : static_cast<int32_t>(Big32(b, times + size_t(i) * 4));
      // Kept in file order, which the TZif format defines as ascending; the search in
      // OffsetSecondsAt depends on it.
      zone.transitions_.push_back({when, offsetOf(type)});
    }
    (void)leapCount;
    (void)charCount;
    const size_t footer = at + 44 + length;
    // An empty footer or an unsupported rule leaves hasRule_ false, and the last transition's
    // offset then holds for later instants.
    if (wide && footer < b.size() && b[footer] == '\n') {
      const size_t end = b.find('\n', footer + 1);
      if (end != std::string::npos && end > footer + 1)
        zone.hasRule_ =
            RuleParser(std::string_view(b).substr(footer + 1, end - footer - 1)).Parse(zone.rule_);
    }
    return true;
  }

  static bool FromRule(std::string_view text, TimeZone& zone) {
    if (!RuleParser(text).Parse(zone.rule_)) return false;
    zone.hasRule_ = true;
    zone.initialOffset_ = zone.rule_.StandardOffset;
    return true;
  }

 private:
  // The length of a data block whose header starts at `at`, checked against the file's size.
  static bool BlockLength(const std::string& b, size_t at, int timeSize, size_t& length) {
    // The counts come from the file; widening them to 64 bits keeps the sum from wrapping before
    // it is compared with the size.
    const uint64_t isUt = Big32(b, at + 20), isStd = Big32(b, at + 24), leap = Big32(b, at + 28),
                   time = Big32(b, at + 32), type = Big32(b, at + 36), chars = Big32(b, at + 40);
    const uint64_t total =
        time * timeSize + time + type * 6 + chars + leap * (timeSize + 4) + isStd + isUt;
    if (at + 44 + total > b.size()) return false;
    length = static_cast<size_t>(total);
    return true;
  }
};

const TimeZone& TimeZone::Local() {
  static const TimeZone local = [] {
    const char* tz = std::getenv("TZ");
    std::string name = tz != nullptr ? tz : "";
    if (tz == nullptr) name = "/etc/localtime";
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    try {
      // An empty TZ means UTC, whereas an unset one has become /etc/localtime above.
      return name.empty() ? Load("UTC0") : Load(name);
    } catch (const ETimeZoneError&) {
      return Load("UTC0");
    }
  }();
  return local;
}

TimeZone TimeZone::Load(std::string_view name) {
  TimeZone zone;
  const std::string text(name);
  std::string bytes;
  const bool found = !text.empty() && text.find("..") == std::string::npos &&
                     (ReadFile(text[0] == '/' ? text : kZoneFolder + text, bytes));
  if (found && TimeZoneReader::Read(bytes, zone)) return zone;
  zone = TimeZone();
  // A file that opens but is not valid TZif is an error; the rule parser sees only names without a
  // file.
  if (!found && TimeZoneReader::FromRule(text, zone)) return zone;
  throw ETimeZoneError("Unknown time zone " + text);
}

int TimeZone::RuleOffsetAt(const Rule& rule, int64_t t) {
  if (!rule.HasDaylight) return rule.StandardOffset;
  const int64_t year = YearOfDays(FloorDiv(t + rule.StandardOffset, 86400));
  // The start is written in standard time and the end in daylight time, so each subtracts a
  // different offset. For CET-1CEST,M3.5.0,M10.5.0/3 in 2024, 02:00 on 31 March and 03:00 on 27
  // October both come to 01:00 UTC.
  const int64_t start = ChangeLocalSeconds(rule.Start, year) - rule.StandardOffset;
  const int64_t end = ChangeLocalSeconds(rule.End, year) - rule.DaylightOffset;
  // In the southern hemisphere daylight time spans New Year, so start lies after end and daylight
  // is what falls outside the gap between them.
  const bool daylight = start < end ? (t >= start && t < end) : (t < end || t >= start);
  return daylight ? rule.DaylightOffset : rule.StandardOffset;
}

int TimeZone::OffsetSecondsAt(int64_t t) const {
  if (transitions_.empty() || t < transitions_.front().At)
    return transitions_.empty() && hasRule_ ? RuleOffsetAt(rule_, t) : initialOffset_;
  if (t >= transitions_.back().At && hasRule_) return RuleOffsetAt(rule_, t);
  // Throughout the loop transitions_[low] is at or before t, and high is the end or a transition
  // after t.
  size_t low = 0, high = transitions_.size();  // the last transition at or before t
  while (high - low > 1) {
    const size_t mid = (low + high) / 2;
    (transitions_[mid].At <= t ? low : high) = mid;
  }
  return transitions_[low].Offset;
}

int TimeZone::UtcOffsetMinutes(int64_t unixSeconds) const {
  return static_cast<int>(FloorDiv(OffsetSecondsAt(unixSeconds), 60));
}

int TimeZone::LocalOffsetMinutes(TDateTime local) const {
  // 25569 is the TDateTime day number of 1970-01-01. Rounding absorbs the error of times held as
  // fractions of a day.
  const int64_t asUtc = static_cast<int64_t>(std::llround((local - 25569.0) * 86400.0));
  // The offset in force at the instant that local time names: try the offsets around it and
  // take the first that maps back onto it (the later, daylight one in a repeated hour).
  const int candidates[] = {OffsetSecondsAt(asUtc - 86400), OffsetSecondsAt(asUtc),
                            OffsetSecondsAt(asUtc + 86400)};
  // Stands when no candidate fits, as in the hour skipped in spring. For Paris on 2024-03-31 at
  // 02:30 both 3600 and 7200 fail to map back; the lookup at 00:30 UTC yields 3600, so the result
  // is 60.
  int best = OffsetSecondsAt(asUtc - candidates[1]);
  for (int offset : candidates) {
    if (OffsetSecondsAt(asUtc - offset) == offset) {
      best = offset;
      break;
    }
  }
  return static_cast<int>(FloorDiv(best, 60));
}

}  // namespace platform::os
