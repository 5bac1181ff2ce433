/*
 * Converts between parameter or field text and dates, integers and decimals under given regional
 * settings. The Read functions trim the text, check its form strictly and answer nothing when it
 * does not fit; the Param functions call them and turn that empty answer into an exception naming
 * the parameter. Decimals stay text throughout, normalised to a point as decimal mark, so no
 * digits are lost to a binary float. The text functions go the other way and format values by the
 * settings.
 */
#include "Source/Data/DacValueText.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Source/Core/XMLUtilsContext.h"
#include "Source/Data/PostgreSQL/Decode.h"
#include "Source/Data/SQLDefs.h"
#include "platform/automation/Exceptions.h"

namespace zolt::DacValueText {
namespace {

using platform::os::DateTimeFields;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text without the blanks and control characters around it; nothing when it holds a NUL,
// which no number or date carries.
std::optional<std::string> Trimmed(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return SQLDefs::Trim(text);
}

// The digit count is kept beside the value because ReadDateTime tells a four-digit year from a
// short one by it: "0024" and "24" have the same value.
struct TNumber {
  int Value;
  size_t Digits;
};

// The runs of digits of text, with everything between them a single separator.
std::optional<std::vector<TNumber>> Numbers(std::string_view text) {
  std::vector<TNumber> numbers;
  size_t i = 0;
  while (i < text.size()) {
    if (!IsDigit(text[i])) return std::nullopt;
    TNumber n{0, 0};
    while (i < text.size() && IsDigit(text[i])) {
      // A fifth digit refuses the whole text, which also keeps Value at 9999 or less.
      if (n.Digits == 4) return std::nullopt;
      n.Value = n.Value * 10 + (text[i] - '0');
      ++n.Digits;
      ++i;
    }
    numbers.push_back(n);
    if (i == text.size()) break;
    // Any one character that is not a digit passes as separator, so "1.2.2024" and "1/2/2024" read
    // alike; two in a row fail at the digit test above.
    ++i;  // one separator
    // A separator must be followed by another number, so "1.2." is refused.
    if (i == text.size()) return std::nullopt;
  }
  return numbers;
}

// Day, month and year positions in the short date format (by the first d, m and y met).
void DateOrder(std::string_view format, int& day, int& month, int& year) {
  // Repeated letters count once: "m/d/yyyy" gives month 0, day 1, year 2. The results are always a
  // permutation of 0 to 2, so they can index three numbers directly.
  day = month = year = -1;
  int next = 0;
  for (char c : format) {
    switch (std::tolower(static_cast<unsigned char>(c))) {
      case 'd':
        if (day < 0) day = next++;
        break;
      case 'm':
        if (month < 0) month = next++;
        break;
      case 'y':
        if (year < 0) year = next++;
        break;
    }
  }
  // A format lacking one of the letters falls back to day, month, year.
  if (day < 0 || month < 0 || year < 0) day = 0, month = 1, year = 2;
}

// Checks that the fields name an existing date and time.
void CheckDate(const DateTimeFields& value) {
  // Encoding serves only as the test; its result is dropped and its error replaced by one fixed
  // message.
  try {
    platform::os::EncodeDateTime(value);
  } catch (const Exception&) {
    throw Exception("Invalid argument to date encode");
  }
}

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsDigit(c)) return false;
  return true;
}

std::string_view WithoutSign(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  return text;
}

// Optional sign, digits with at most one point (a digit on one side at least), optional
// exponent.
bool IsDecimal(std::string_view text) {
  text = WithoutSign(text);
  const size_t exponent = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, exponent);
  const size_t point = mantissa.find('.');
  if (point == std::string_view::npos) {
    if (!IsDigits(mantissa)) return false;
  } else {
    const std::string_view whole = mantissa.substr(0, point), part = mantissa.substr(point + 1);
    // "5." and ".5" pass, a lone "." does not.
    if (whole.empty() && part.empty()) return false;
    if ((!whole.empty() && !IsDigits(whole)) || (!part.empty() && !IsDigits(part))) return false;
  }
  // An exponent mark needs digits after its optional sign, so "1e" and "1e+" are refused.
  return exponent == std::string_view::npos || IsDigits(WithoutSign(text.substr(exponent + 1)));
}

// The number's text without the thousand separators of its whole part: a blank, and the
// settings' own separator when it is no decimal mark. They may only stand between groups of
// three digits (the first of one to three); nothing when one stands elsewhere.
std::optional<std::string> Ungrouped(std::string_view text,
                                     const platform::os::RegionalSettings& settings) {
  std::vector<std::string_view> separators{" ", "\xC2\xA0", "\xE2\x80\xAF"};
  const std::string& own = settings.ThousandSeparator;
  // A comma or point is never taken as a group separator here, since ReadDecimal reads both as
  // decimal marks.
  if (!own.empty() && own != "," && own != "." && own != settings.DecimalSeparator)
    separators.push_back(own);
  const auto separatorAt = [&](size_t at) -> size_t {
    for (std::string_view separator : separators)
      if (text.substr(at, separator.size()) == separator) return separator.size();
    return 0;
  };
  std::string ungrouped;
  size_t at = 0;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ungrouped += text[at++];
  size_t digits = 0, groups = 0;
  for (; at < text.size(); ++at) {
    if (IsDigit(text[at])) {
      ++digits;
      ungrouped += text[at];
      continue;
    }
    const size_t separator = separatorAt(at);
    if (separator == 0) break;
    // "12 345 678" passes with groups of 2, 3 and 3 digits; "1234 567" fails at its first blank
    // and "1 23 456" at its second.
    if (digits == 0 || digits > 3 || (groups > 0 && digits != 3)) return std::nullopt;
    ++groups;
    digits = 0;
    // A separator may be several bytes long; the loop's own increment steps over the last one.
    at += separator - 1;
  }
  // The last group ends at the decimal mark, the exponent or the end of the text, and has to be
  // checked after the loop.
  if (groups > 0 && digits != 3) return std::nullopt;
  return ungrouped.append(text.substr(at));
}

}  // namespace

std::optional<DateTimeFields> ReadDateTime(std::string_view value,
                                           const platform::os::RegionalSettings& settings) {
  const auto trimmed = Trimmed(value);
  if (!trimmed) return std::nullopt;
  const std::string_view text = *trimmed;
  const size_t blank = text.find(' ');
  const std::string_view datePart = text.substr(0, blank);
  std::string_view timePart =
      blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  while (!timePart.empty() && timePart.front() == ' ') timePart.remove_prefix(1);

  const auto date = Numbers(datePart);
  if (!date || date->size() != 3) return std::nullopt;
  DateTimeFields f;
  // Four leading digits mean year, month, day whatever the settings say.
  if ((*date)[0].Digits == 4) {  // ISO order
    f.Year = (*date)[0].Value, f.Month = (*date)[1].Value, f.Day = (*date)[2].Value;
  } else {
    int d, m, y;
    DateOrder(settings.ShortDateFormat, d, m, y);
    f.Day = (*date)[d].Value, f.Month = (*date)[m].Value, f.Year = (*date)[y].Value;
    // Years of one or two digits fall in 1950 to 2049: 49 becomes 2049 and 50 becomes 1950.
    if ((*date)[y].Digits <= 2) f.Year += f.Year < 50 ? 2000 : 1900;
  }
  if (!timePart.empty()) {
    const auto time = Numbers(timePart);
    // Hour and minute are required. A fourth number, such as a fraction of a second, is accepted
    // but not used.
    if (!time || time->size() < 2 || time->size() > 4) return std::nullopt;
    f.Hour = (*time)[0].Value;
    f.Minute = (*time)[1].Value;
    if (time->size() > 2) f.Second = (*time)[2].Value;
  }
  // Numbers checks only the form; encoding refuses dates that do not exist, such as 30 February.
  try {
    platform::os::EncodeDateTime(f);
  } catch (const Exception&) {
    return std::nullopt;
  }
  return f;
}

// bits must lie between 1 and 64 for the shift below to be defined.
std::optional<int64_t> ReadInteger(std::string_view text, int bits) {
  const auto trimmed = Trimmed(text);
  if (!trimmed) return std::nullopt;
  const std::string_view number = *trimmed;
  const std::string_view digits = WithoutSign(number);
  if (!IsDigits(digits)) return std::nullopt;
  const bool negative = number.front() == '-';
  // The magnitude a number of this width may have: 2^(bits-1) - 1, one more when negative.
  const uint64_t limit = (uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);
  uint64_t magnitude = 0;
  for (char c : digits) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so magnitude cannot overflow. With 16 bits, "32768" arrives here
    // with 3276 and digit 8: (32767 - 8) / 10 is 3275, so it is refused, while "-32768" has the
    // limit 32768 and passes.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // Negated while unsigned, because the lowest 64-bit number has no positive signed counterpart.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

std::optional<std::string> ReadDecimal(std::string_view text,
                                       const platform::os::RegionalSettings& settings) {
  const auto trimmed = Trimmed(text);
  if (!trimmed) return std::nullopt;
  // Groups are removed before the decimal marks are unified: "1 234,5" becomes "1234,5" and then
  // "1234.5".
  auto ungrouped = Ungrouped(*trimmed, settings);
  if (!ungrouped) return std::nullopt;
  std::string& number = *ungrouped;
  const std::string& separator = settings.DecimalSeparator;
  if (!separator.empty() && separator != ".") {
    for (size_t at = number.find(separator); at != std::string::npos;
         at = number.find(separator, at + 1))
      number.replace(at, separator.size(), ".");
  }
  // A comma is a decimal mark under any settings, so "1,234" gives "1.234". "1.234,5" ends up with
  // two points and is refused below.
  for (char& c : number)
    if (c == ',') c = '.';
  // The conversion only rules out magnitudes beyond a double, such as "1e999"; the text itself is
  // returned.
  if (!IsDecimal(number) || !std::isfinite(std::strtod(number.c_str(), nullptr)))
    return std::nullopt;
  return ungrouped;
}

std::string DateText(const DateTimeFields& value, const platform::os::RegionalSettings& settings) {
  CheckDate(value);
  return platform::os::FormatDateTime(settings.ShortDateFormat, value);
}

std::string TimeText(const DateTimeFields& value, const platform::os::RegionalSettings& settings) {
  CheckDate(value);
  return platform::os::FormatDateTime(settings.LongTimeFormat, value);
}

std::string ShortTimeText(const DateTimeFields& value,
                          const platform::os::RegionalSettings& settings) {
  CheckDate(value);
  return platform::os::FormatDateTime(settings.ShortTimeFormat, value);
}

std::string DateTimeText(const DateTimeFields& value,
                         const platform::os::RegionalSettings& settings) {
  std::string text = DateText(value, settings);
  // At midnight exactly the text is the date alone. DateText has already checked all the fields,
  // so the time is formatted without another check.
  if (value.Hour != 0 || value.Minute != 0 || value.Second != 0)
    text.append(" ").append(platform::os::FormatDateTime(settings.LongTimeFormat, value));
  return text;
}

std::string FloatText(double value, const platform::os::RegionalSettings& settings) {
  return PostgreSQL::FormatGeneralFloat(value, settings.DecimalSeparator);
}

// Always throws, which the callers rely on when they dereference their optional right afterwards.
// The value passes through LoggedValue before it enters the message.
void RaiseUnreadableParam(std::string_view name, std::string_view value, std::string_view what) {
  throw Exception("Param[" + std::string(name) + "] value [" + XMLUtils::LoggedValue(name, value) +
                  "] is not a valid " + std::string(what));
}

int64_t ParamInteger(std::string_view name, std::string_view value, int bits) {
  const auto number = ReadInteger(value, bits);
  if (!number) RaiseUnreadableParam(name, value, "integer");
  return *number;
}

std::string ParamDecimal(std::string_view name, std::string_view value,
                         const platform::os::RegionalSettings& settings) {
  auto number = ReadDecimal(value, settings);
  if (!number) RaiseUnreadableParam(name, value, "float");
  return std::move(*number);
}

// Reads exactly as ParamDecimal does; only the word in the error differs.
std::string ParamMoney(std::string_view name, std::string_view value,
                       const platform::os::RegionalSettings& settings) {
  auto number = ReadDecimal(value, settings);
  if (!number) RaiseUnreadableParam(name, value, "currency");
  return std::move(*number);
}

DateTimeFields ParamDateTime(std::string_view name, std::string_view value,
                             const platform::os::RegionalSettings& settings) {
  const auto date = ReadDateTime(value, settings);
  if (!date) RaiseUnreadableParam(name, value, "date");
  return *date;
}

// The message names the parameter but leaves out its value.
void CheckParamHasNoNul(std::string_view name, std::string_view value) {
  if (value.find('\0') != std::string_view::npos)
    throw Exception("Param[" + std::string(name) + "] value holds a NUL character");
}

}  // namespace zolt::DacValueText
