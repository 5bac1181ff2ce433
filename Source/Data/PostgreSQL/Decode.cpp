#include "Source/Data/PostgreSQL/Decode.h"

#include <algorithm>
#include <charconv>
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

// "00" to "99", two characters each.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

[[noreturn]] void RaiseTooShort(size_t size, size_t width) {
  throw Exception("Binary value too short: " + std::to_string(size) + " bytes, " +
                  std::to_string(width) + " expected");
}

uint64_t ReadBigEndian(std::string_view bytes, size_t width) {
  if (bytes.size() < width) RaiseTooShort(bytes.size(), width);
  switch (width) {
    case 8: {
      uint64_t value;
      std::memcpy(&value, bytes.data(), 8);
      return __builtin_bswap64(value);
    }
    case 4: {
      uint32_t value;
      std::memcpy(&value, bytes.data(), 4);
      return __builtin_bswap32(value);
    }
    default: {
      uint64_t value = 0;
      for (size_t i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
      return value;
    }
  }
}

int16_t ReadInt16(std::string_view bytes, size_t offset = 0) {
  if (bytes.size() < offset + 2)  // raises the error for the bytes there are
    return static_cast<int16_t>(ReadBigEndian(bytes.substr(std::min(offset, bytes.size())), 2));
  return static_cast<int16_t>(static_cast<unsigned char>(bytes[offset]) << 8 |
                              static_cast<unsigned char>(bytes[offset + 1]));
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
  const int64_t seconds = microseconds / 1'000'000;
  f.Hour = static_cast<int>(seconds / 3600);
  const int rest = static_cast<int>(seconds % 3600);
  f.Minute = rest / 60;
  f.Second = rest % 60;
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

// A compiled time format is a string of steps: kHour1 .. kSecond2 write a field with at least 1
// or 2 digits, any other byte is written as it stands; kGeneral alone leaves the format to the
// general formatter.
enum : char { kGeneral = 0, kHour1, kHour2, kMinute1, kMinute2, kSecond1, kSecond2 };

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The steps that write format as the general formatter does with its fixed texts; kGeneral for
// a format holding anything else than h, n, s (m after an hour), '/', ':' and plain
// characters: quotes, AM/PM and every other part take the general formatter.
std::string CompileTimeFormat(std::string_view format) {
  const std::string general(1, kGeneral);
  std::string steps;
  bool afterHour = false;  // the last letter token was an hour
  for (size_t pos = 0; pos < format.size();) {
    const char c = format[pos];
    if (c == '"' || c == '\'' || static_cast<unsigned char>(c) < ' ') return general;
    if (!IsAsciiLetter(c)) {
      steps += c;  // '/' and ':' included: the fixed texts write them as they stand
      ++pos;
      continue;
    }
    char letter = static_cast<char>(c | 0x20);
    if (letter == 'm' && afterHour) letter = 'n';
    afterHour = letter == 'h';
    size_t run = 1;
    while (pos + run < format.size() && format[pos + run] == c) ++run;
    const char wide = run > 1 ? 1 : 0;
    switch (letter) {
      case 'h':
        steps += static_cast<char>(kHour1 + wide);
        break;
      case 'n':
        steps += static_cast<char>(kMinute1 + wide);
        break;
      case 's':
        steps += static_cast<char>(kSecond1 + wide);
        break;
      default:
        return general;
    }
    pos += run;
  }
  return steps;
}

// Writes a value below 100 with at least `width` digits; returns the end.
char* WriteTwoDigits(char* out, int value, int width) {
  if (value < 10 && width == 1) {
    *out = static_cast<char>('0' + value);
    return out + 1;
  }
  std::memcpy(out, kDigitPairs + 2 * value, 2);
  return out + 2;
}

// The longest time text written through the compiled steps; a longer format takes the general
// formatter.
constexpr size_t kTimeTextMost = 64;

// Writes hh:nn:ss, the usual long time format (8 characters).
void WriteUsualTime(char* out, const DateTimeFields& f) {
  std::memcpy(out, kDigitPairs + 2 * f.Hour, 2);
  out[2] = ':';
  std::memcpy(out + 3, kDigitPairs + 2 * f.Minute, 2);
  out[5] = ':';
  std::memcpy(out + 6, kDigitPairs + 2 * f.Second, 2);
}

// How the formats write times, settled at the first one.
TDecodeFormats::TTimeForm TimeForm(const TDecodeFormats& formats) {
  using TTimeForm = TDecodeFormats::TTimeForm;
  if (formats.TimeForm == TTimeForm::Unsettled) {
    const std::string steps = CompileTimeFormat(formats.Settings.LongTimeFormat);
    if (steps == std::string{kHour2, ':', kMinute2, ':', kSecond2})
      formats.TimeForm = TTimeForm::Usual;
    else if ((steps.size() == 1 && steps[0] == kGeneral) || 2 * steps.size() > kTimeTextMost)
      formats.TimeForm = TTimeForm::General;
    else
      formats.TimeForm = TTimeForm::Steps;
    formats.TimeSteps = steps;
  }
  return formats.TimeForm;
}

// The time of day (hours below 24) in the long time format: written into buffer by the
// compiled steps, or by the general formatter into spill.
std::string_view TimeOfDay(const DateTimeFields& f, const TDecodeFormats& formats,
                           char (&buffer)[kTimeTextMost], std::string& spill) {
  using TTimeForm = TDecodeFormats::TTimeForm;
  const TTimeForm form = TimeForm(formats);
  if (form == TTimeForm::General || f.Hour < 0 || f.Minute < 0 || f.Second < 0) {
    spill = platform::os::FormatDateTime(formats.Settings.LongTimeFormat, f);
    return spill;
  }
  if (form == TTimeForm::Usual) {
    WriteUsualTime(buffer, f);
    return std::string_view(buffer, 8);
  }
  char* out = buffer;
  for (const char step : formats.TimeSteps) {
    switch (step) {
      case kHour1:
      case kHour2:
        out = WriteTwoDigits(out, f.Hour, step - kHour1 + 1);
        break;
      case kMinute1:
      case kMinute2:
        out = WriteTwoDigits(out, f.Minute, step - kMinute1 + 1);
        break;
      case kSecond1:
      case kSecond2:
        out = WriteTwoDigits(out, f.Second, step - kSecond1 + 1);
        break;
      default:
        *out++ = step;
    }
  }
  return std::string_view(buffer, static_cast<size_t>(out - buffer));
}

// The default short date format with four-digit years, written in place: a column of dates
// seldom repeats one, and the general formatter costs more than the rest of the value.
bool WriteUsualDate(const DateTimeFields& f, const platform::os::RegionalSettings& settings,
                    std::string& out) {
  if (f.Year < 1000 || f.Year > 9999 || settings.ShortDateFormat != "dd/mm/yyyy" ||
      settings.DateSeparatorText != "/")
    return false;
  char text[10];
  std::memcpy(text, kDigitPairs + 2 * f.Day, 2);
  text[2] = '/';
  std::memcpy(text + 3, kDigitPairs + 2 * f.Month, 2);
  text[5] = '/';
  std::memcpy(text + 6, kDigitPairs + 2 * (f.Year / 100), 2);
  std::memcpy(text + 8, kDigitPairs + 2 * (f.Year % 100), 2);
  out.assign(text, sizeof text);
  return true;
}

// The short date text of a day since 2000-01-01.
const std::string& DateText(int64_t days, const TDecodeFormats& formats) {
  if (days != formats.LastDay) {
    DateTimeFields f;
    SetDate(days, f);
    if (!WriteUsualDate(f, formats.Settings, formats.LastDayText))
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
  const std::string& date = DateText(days, formats);
  if (f.Hour == 0 && f.Minute == 0 && f.Second == 0) return date;
  if (TimeForm(formats) == TDecodeFormats::TTimeForm::Usual) {  // written in place
    std::string text(date.size() + 9, ' ');
    std::memcpy(text.data(), date.data(), date.size());
    WriteUsualTime(text.data() + date.size() + 1, f);
    return text;
  }
  char buffer[kTimeTextMost];
  std::string spill;
  const std::string_view timeText = TimeOfDay(f, formats, buffer, spill);
  std::string text;
  text.reserve(date.size() + 1 + timeText.size());
  text.append(date).append(1, ' ').append(timeText);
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
  char buffer[kTimeTextMost];
  std::string spill;
  return std::string(TimeOfDay(f, formats, buffer, spill));
}

// numeric: digit count, weight of the first digit, sign, display scale, then base-10000 digits.
std::string DecodeNumeric(std::string_view bytes, std::string_view decimalSeparator) {
  // A 16-bit big-endian number at an offset known to lie within bytes.
  const auto at = [&bytes](size_t offset) {
    return static_cast<int16_t>(static_cast<unsigned char>(bytes[offset]) << 8 |
                                static_cast<unsigned char>(bytes[offset + 1]));
  };
  // The header's four numbers: the first one cut short fails.
  if (bytes.size() < 8) RaiseTooShort(bytes.size() % 2, 2);
  const int ndigits = at(0);
  const int weight = at(2);
  const uint16_t sign = static_cast<uint16_t>(at(4));
  const int dscale = at(6);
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
  const auto digit = [&](int i) {
    return i >= 0 && i < ndigits ? at(8 + 2 * static_cast<size_t>(i)) : 0;
  };
  // The text is written into a buffer large enough for every digit below (the last group of
  // the fraction is cut to the scale), on the stack for the usual short numbers.
  const size_t most = 1 + (weight < 0 ? 1 : 4 * static_cast<size_t>(weight + 1) + 8) +
                      decimalSeparator.size() + static_cast<size_t>(dscale) + 4;
  char small[96];
  std::string large;
  char* const start = most <= sizeof small ? small : (large.resize(most), large.data());
  char* out = start;
  const auto writeGroup = [&out](int group) {
    if (group < 0 || group > 9999) {  // no base-10000 digit: its decimal digits modulo 10
      out[0] = static_cast<char>('0' + group / 1000 % 10);
      out[1] = static_cast<char>('0' + group / 100 % 10);
      out[2] = static_cast<char>('0' + group / 10 % 10);
      out[3] = static_cast<char>('0' + group % 10);
    } else {
      std::memcpy(out, kDigitPairs + 2 * (group / 100), 2);
      std::memcpy(out + 2, kDigitPairs + 2 * (group % 100), 2);
    }
    out += 4;
  };
  if (sign == 0x4000) *out++ = '-';
  if (weight < 0) {
    *out++ = '0';
  } else {
    // The first group without its leading zeros.
    out = std::to_chars(out, out + 8, digit(0)).ptr;
    for (int i = 1; i <= weight; ++i) writeGroup(digit(i));
  }
  if (dscale > 0) {
    out = std::copy(decimalSeparator.begin(), decimalSeparator.end(), out);
    char* const end = out + dscale;
    for (int i = weight + 1; out < end; ++i) writeGroup(digit(i));
    out = end;
  }
  return std::string(start, out);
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

// The usual form: 32 hex digits, grouped 8-4-4-4-12.
std::string DecodeUuid(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (bytes.size() < 16) RaiseTooShort(bytes.size(), 16);
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    const auto b = static_cast<unsigned char>(bytes[i]);
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// A version byte (1), then the text.
std::string DecodeJsonb(std::string_view bytes) {
  if (bytes.empty()) RaiseTooShort(0, 1);
  return std::string(bytes.substr(1));
}

}  // namespace

bool Decodes(Oid type) {
  switch (type) {
    case PgType::Bool:
    case PgType::Bytea:
    case PgType::Char:
    case PgType::Name:
    case PgType::Int8:
    case PgType::Int2:
    case PgType::Int4:
    case PgType::Text:
    case PgType::Oid:
    case PgType::Json:
    case PgType::Xml:
    case PgType::Float4:
    case PgType::Float8:
    case PgType::Unknown:
    case PgType::Money:
    case PgType::Bpchar:
    case PgType::Varchar:
    case PgType::Date:
    case PgType::Time:
    case PgType::Timestamp:
    case PgType::TimestampTz:
    case PgType::TimeTz:
    case PgType::Numeric:
    case PgType::Uuid:
    case PgType::Jsonb:
      return true;
    default:
      return false;
  }
}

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
    case PgType::Oid:
      return std::to_string(static_cast<uint32_t>(ReadInt32(bytes)));
    case PgType::Uuid:
      return DecodeUuid(bytes);
    case PgType::Jsonb:
      return DecodeJsonb(bytes);
    default:
      return std::string(bytes.substr(0, bytes.find('\0')));
  }
}

}  // namespace zolt::PostgreSQL
