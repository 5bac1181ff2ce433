#include "Source/Data/PostgreSQL/Decode.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/automation/Exceptions.h"
#include "platform/os/DateTime.h"

namespace zolt::PostgreSQL {
namespace {

using platform::os::DateTimeFields;

constexpr int kPostgresEpochJulianDay = 2451545;  // 2000-01-01
constexpr int64_t kMicrosecondsPerDay = 86'400'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

uint64_t ReadBigEndian(std::string_view bytes, size_t width) {
  if (bytes.size() < width)
    throw Exception("Binary value too short: " + std::to_string(bytes.size()) + " bytes, " +
                    std::to_string(width) + " expected");
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

int16_t ReadInt16(std::string_view bytes, size_t offset = 0) {
  return static_cast<int16_t>(ReadBigEndian(bytes.substr(std::min(offset, bytes.size())), 2));
}
int32_t ReadInt32(std::string_view bytes) { return static_cast<int32_t>(ReadBigEndian(bytes, 4)); }
int64_t ReadInt64(std::string_view bytes) { return static_cast<int64_t>(ReadBigEndian(bytes, 8)); }

double ReadFloat8(std::string_view bytes) {
  const uint64_t raw = ReadBigEndian(bytes, 8);
  double value;
  std::memcpy(&value, &raw, sizeof value);
  return value;
}

double ReadFloat4(std::string_view bytes) {
  const uint32_t raw = static_cast<uint32_t>(ReadBigEndian(bytes, 4));
  float value;
  std::memcpy(&value, &raw, sizeof value);
  return value;
}

// Gregorian year, month and day of a Julian day number (the conversion PostgreSQL uses).
void JulianToDate(int64_t julianDay, DateTimeFields& f) {
  uint64_t julian = static_cast<uint64_t>(julianDay + 32044);
  uint64_t quad = julian / 146097;
  const uint64_t extra = (julian - quad * 146097) * 4 + 3;
  julian += 60 + quad * 3 + extra / 146097;
  quad = julian / 1461;
  julian -= quad * 1461;
  int64_t y = static_cast<int64_t>(julian * 4 / 1461);
  julian = ((y != 0) ? ((julian + 305) % 365) : ((julian + 306) % 366)) + 123;
  y += static_cast<int64_t>(quad * 4);
  quad = julian * 2141 / 65536;
  f.Year = static_cast<int>(y - 4800);
  f.Day = static_cast<int>(julian - 7834 * quad / 256);
  f.Month = static_cast<int>((quad + 10) % 12 + 1);
}

[[noreturn]] void RaiseDateEncode() { throw Exception("Invalid argument to date encode"); }

// Days since 2000-01-01 to calendar fields; infinite and far dates fail as the system's
// date encoding does.
void SetDate(int64_t days, DateTimeFields& f) {
  const int64_t julian = days + kPostgresEpochJulianDay;
  if (julian < 0 || julian > 100'000'000) RaiseDateEncode();
  JulianToDate(julian, f);
  if (f.Year < 1 || f.Year > 9999) RaiseDateEncode();
}

void SetTimeOfDay(int64_t microseconds, DateTimeFields& f) {
  f.Hour = static_cast<int>(microseconds / 3'600'000'000);
  microseconds %= 3'600'000'000;
  f.Minute = static_cast<int>(microseconds / 60'000'000);
  microseconds %= 60'000'000;
  f.Second = static_cast<int>(microseconds / 1'000'000);
  if (f.Hour > 23) RaiseDateEncode();
}

// Microseconds of a time value in either server representation.
int64_t TimeMicroseconds(std::string_view bytes, bool integerDateTimes) {
  if (integerDateTimes) return ReadInt64(bytes);
  return static_cast<int64_t>(std::trunc(ReadFloat8(bytes))) * 1'000'000;
}

platform::os::TDateTime Encode(const DateTimeFields& f) {
  try {
    return platform::os::EncodeDateTime(f);
  } catch (const Exception&) {
    RaiseDateEncode();
  }
}

// The short date text of a day since 2000-01-01.
const std::string& DateText(int64_t days, const TDecodeFormats& formats) {
  if (days != formats.LastDay) {
    DateTimeFields f;
    SetDate(days, f);
    formats.LastDayText = formats.Settings.FormatShortDate(Encode(f));
    formats.LastDay = days;
  }
  return formats.LastDayText;
}

std::string DecodeTimestamp(std::string_view bytes, const TDecodeFormats& formats) {
  int64_t days, time;
  if (formats.IntegerDateTimes) {
    const int64_t value = ReadInt64(bytes);
    days = value / kMicrosecondsPerDay;
    time = value - days * kMicrosecondsPerDay;
    if (time < 0) {
      days -= 1;
      time += kMicrosecondsPerDay;
    }
  } else {
    const double seconds = std::trunc(ReadFloat8(bytes));
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) RaiseDateEncode();
    const int64_t s = static_cast<int64_t>(seconds);
    days = s / kSecondsPerDay;
    int64_t rest = s - days * kSecondsPerDay;
    if (rest < 0) {
      days -= 1;
      rest += kSecondsPerDay;
    }
    time = rest * 1'000'000;
  }
  DateTimeFields f;
  SetTimeOfDay(time, f);
  std::string text = DateText(days, formats);
  if (f.Hour != 0 || f.Minute != 0 || f.Second != 0)
    text.append(" ").append(platform::os::FormatDateTime(formats.Settings.LongTimeFormat, f));
  return text;
}

std::string DecodeDate(std::string_view bytes, const TDecodeFormats& formats) {
  return DateText(ReadInt32(bytes), formats);
}

std::string DecodeTime(std::string_view bytes, const TDecodeFormats& formats) {
  DateTimeFields f;
  f.Year = 1899;
  f.Month = 12;
  f.Day = 30;
  SetTimeOfDay(TimeMicroseconds(bytes, formats.IntegerDateTimes), f);
  return platform::os::FormatDateTime(formats.Settings.LongTimeFormat, f);
}

// numeric: digit count, weight of the first digit, sign, display scale, then base-10000 digits.
std::string DecodeNumeric(std::string_view bytes, std::string_view decimalSeparator) {
  const int ndigits = ReadInt16(bytes, 0);
  const int weight = ReadInt16(bytes, 2);
  const uint16_t sign = static_cast<uint16_t>(ReadInt16(bytes, 4));
  const int dscale = ReadInt16(bytes, 6);
  switch (sign) {
    case 0xC000:
      return "NaN";
    case 0xD000:
      return "Infinity";
    case 0xF000:
      return "-Infinity";
  }
  if (ndigits < 0 || dscale < 0 || bytes.size() < 8 + 2 * static_cast<size_t>(ndigits))
    throw Exception("Binary numeric value malformed");
  auto digit = [&](int i) { return i >= 0 && i < ndigits ? ReadInt16(bytes, 8 + 2 * i) : 0; };
  auto appendGroup = [](std::string& out, int group) {
    const char four[4] = {
        static_cast<char>('0' + group / 1000 % 10), static_cast<char>('0' + group / 100 % 10),
        static_cast<char>('0' + group / 10 % 10), static_cast<char>('0' + group % 10)};
    out.append(four, 4);
  };
  std::string text;
  text.reserve(8 + 4 * static_cast<size_t>(ndigits) + static_cast<size_t>(dscale));
  if (sign == 0x4000) text += '-';
  if (weight < 0) {
    text += '0';
  } else {
    text += std::to_string(digit(0));
    for (int i = 1; i <= weight; ++i) appendGroup(text, digit(i));
  }
  if (dscale > 0) {
    text.append(decimalSeparator);
    const size_t end = text.size() + static_cast<size_t>(dscale);
    for (int i = weight + 1; text.size() < end; ++i) appendGroup(text, digit(i));
    text.resize(end);
  }
  return text;
}

std::string DecodeBytea(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 + 2 * bytes.size());
  text += "\\x";
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

}  // namespace

std::string FormatGeneralFloat(double value, std::string_view decimalSeparator) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.14e", value);
  // buffer: [-]d.ddddddddddddddde[+-]xx
  std::string_view text(buffer);
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const size_t e = text.find('e');
  std::string digits;
  digits += text[0];
  digits.append(text.substr(2, e - 2));
  const int exponent = std::atoi(text.data() + e + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = negative ? "-" : "";
  if (exponent >= 15 || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) out.append(decimalSeparator).append(digits, 1);
    out += 'E';
    out += std::to_string(exponent);
  } else if (exponent < 0) {
    out += '0';
    out.append(decimalSeparator);
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const size_t intDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
      out += digits;
      out.append(intDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, intDigits);
      out.append(decimalSeparator);
      out.append(digits, intDigits);
    }
  }
  return out;
}

std::string DecodeValue(Oid type, std::string_view bytes, const TDecodeFormats& formats) {
  const std::string& separator = formats.Settings.DecimalSeparator;
  switch (type) {
    case PgType::Int8:
    case PgType::Money:
      return std::to_string(ReadInt64(bytes));
    case PgType::Int4:
      return std::to_string(ReadInt32(bytes));
    case PgType::Int2:
      return std::to_string(ReadInt16(bytes));
    case PgType::Bool:
      return ReadBigEndian(bytes, 1) ? "1" : "0";
    case PgType::Float4:
      return FormatGeneralFloat(ReadFloat4(bytes), separator);
    case PgType::Float8:
      return FormatGeneralFloat(ReadFloat8(bytes), separator);
    case PgType::Numeric:
      return DecodeNumeric(bytes, separator);
    case PgType::Date:
      return DecodeDate(bytes, formats);
    case PgType::Time:
    case PgType::TimeTz:
      return DecodeTime(bytes, formats);
    case PgType::Timestamp:
    case PgType::TimestampTz:
      return DecodeTimestamp(bytes, formats);
    case PgType::Bytea:
      return DecodeBytea(bytes);
    default:
      return std::string(bytes.substr(0, bytes.find('\0')));
  }
}

}  // namespace zolt::PostgreSQL
