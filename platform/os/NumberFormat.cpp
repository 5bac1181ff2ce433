/*
 * Converts doubles to text through a Decimal and text back to doubles. ToDecimal takes the digits,
 * Round cuts them to what the format keeps, and Fixed, Scientific or General lay them out with the
 * caller's separators. The layouts read sign and exponent after Round, because rounding can change
 * both. FormatFloat parses the format and chooses a layout, FloatToStr goes straight to General,
 * and TextToFloat rewrites its input into the form from_chars reads.
 */
#include "platform/os/NumberFormat.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace platform::os {
namespace {

constexpr int kGeneralPrecision = 15;
constexpr int kMaxDigits = 18;

// A finite value as sign, digits and exponent: |value| = 0.Digits x 10^Exponent. The digits
// carry no leading zero; a zero value has only zero digits.
struct Decimal {
  bool Negative = false;
  std::string Digits;
  int Exponent = 0;

  bool IsZero() const { return Digits.find_first_not_of('0') == std::string::npos; }
  // The digit at index, '0' beyond the digits held.
  char At(int index) const {
    return index >= 0 && index < static_cast<int>(Digits.size()) ? Digits[index] : '0';
  }
};

// Needs a finite value, since the text of an infinity or NaN has no exponent to find. 12.5 becomes
// the digits 125 followed by fifteen zeros, with Exponent 2.
Decimal ToDecimal(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific, kMaxDigits - 1);
  const std::string_view text(buffer, result.ptr);  // d.ddd...e+XX
  const size_t e = text.find('e');
  Decimal d;
  d.Negative = std::signbit(value);
  d.Digits.assign(1, text[0]).append(text.substr(2, e - 2));
  // The buffer ends at result.ptr, without a NUL: the exponent is read up to there only.
  const char* exponent = text.data() + e + 1;
  // from_chars accepts a minus sign but no plus.
  if (*exponent == '+') ++exponent;
  std::from_chars(exponent, result.ptr, d.Exponent);
  // The text has one digit before its point and Decimal has none, so the exponent is one higher:
  // 1.25e+01 is 0.125 x 10^2.
  ++d.Exponent;
  return d;
}

// Keeps the first `keep` digits, rounding half away from zero; no digit is left for keep < 0.
void Round(Decimal& d, int keep) {
  if (keep >= static_cast<int>(d.Digits.size())) return;
  // keep 0 can still round up: 0.7 without decimals loses its digits, then gains a leading 1 and
  // prints as 1.
  const bool up = keep >= 0 && d.Digits[keep] >= '5';
  d.Digits.resize(keep < 0 ? 0 : keep);
  if (!up) return;
  int i = keep - 1;
  while (i >= 0 && d.Digits[i] == '9') d.Digits[i--] = '0';
  if (i >= 0) {
    ++d.Digits[i];
  } else {
    // Every kept digit was a 9: 9.99 cut to two digits becomes 100 with Exponent 2, which is 10.0.
    d.Digits.insert(0, 1, '1');
    ++d.Exponent;
  }
}

// Call after Round: -0.001 with two decimals has only zero digits left and gets no minus.
std::string Sign(const Decimal& d) { return d.Negative && !d.IsZero() ? "-" : ""; }

std::string IntegerDigits(const Decimal& d, std::string_view thousand) {
  if (d.Exponent <= 0) return "0";
  std::string out;
  for (int i = 0; i < d.Exponent; ++i) {
    // Exponent - i is the number of integer digits still to come, so 1234567 gets a separator
    // before the 2 and before the 5.
    if (i > 0 && (d.Exponent - i) % 3 == 0) out.append(thousand);
    out += d.At(i);
  }
  return out;
}

std::string Fixed(double value, int decimals, std::string_view separator,
                  std::string_view thousand) {
  Decimal d = ToDecimal(value);
  // Exponent counts the integer digits, so 12.345 with two decimals keeps four digits. For a small
  // value the sum can be negative, which leaves zero.
  Round(d, d.Exponent + decimals);
  std::string out = Sign(d) + IntegerDigits(d, thousand);
  if (decimals > 0) {
    out.append(separator);
    // The index is negative for the zeros after the point: 0.05 has Exponent -1, so At(-1) gives 0
    // and At(0) gives 5.
    for (int i = 0; i < decimals; ++i) out += d.At(d.Exponent + i);
  }
  return out;
}

std::string Scientific(double value, int precision, std::string_view separator) {
  Decimal d = ToDecimal(value);
  Round(d, precision);
  const int exponent = d.IsZero() ? 0 : d.Exponent - 1;
  std::string out = Sign(d);
  out += d.At(0);
  if (precision > 1) {
    out.append(separator);
    for (int i = 1; i < precision; ++i) out += d.At(i);
  }
  std::string digits = std::to_string(std::abs(exponent));
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return out + (exponent < 0 ? "E-" : "E+") + digits;
}

std::string General(double value, int precision, std::string_view separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  Decimal d = ToDecimal(value);
  Round(d, precision);
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  // Trailing zeros are gone by now, so a zero has no digits; returning here also keeps the minus
  // off a negative zero.
  if (d.Digits.empty()) return "0";
  std::string out = Sign(d);
  const int size = static_cast<int>(d.Digits.size());
  // Tested on the rounded value: 1234.5 at precision 3 has Exponent 4 and becomes 1.23E3 with a
  // point as separator.
  if (d.Exponent <= precision && d.Exponent >= -4) {
    if (d.Exponent <= 0) {
      out.append("0").append(separator).append(-d.Exponent, '0').append(d.Digits);
    } else {
      // IntegerDigits restores zeros stripped above: 1200 is held as 12 with Exponent 4.
      out += IntegerDigits(d, {});
      if (size > d.Exponent) out.append(separator).append(d.Digits, d.Exponent);
    }
    return out;
  }
  out += d.Digits[0];
  if (size > 1) out.append(separator).append(d.Digits, 1);
  return out + "E" + std::to_string(d.Exponent - 1);
}

// Reads a run of decimal digits at pos; -1 when there is none.
int ReadNumber(std::string_view text, size_t& pos) {
  const size_t start = pos;
  int value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // Stops growing once it reaches 1000, so a long run cannot overflow; its remaining digits are
    // still consumed.
    if (value < 1000) value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  return pos == start ? -1 : value;
}

}  // namespace

std::string FloatToStr(double value, std::string_view decimalSeparator) {
  return General(value, kGeneralPrecision, decimalSeparator);
}

std::string FormatFloat(std::string_view format, double value, const NumberSeparators& separators) {
  const auto invalid = [&] {
    return EConvertError("Format '" + std::string(format) +
                         "' invalid or incompatible with argument");
  };
  std::string out;
  bool argumentUsed = false;
  size_t pos = 0;
  while (pos < format.size()) {
    const size_t percent = format.find('%', pos);
    out.append(format.substr(pos, percent - pos));
    if (percent == std::string_view::npos) break;
    pos = percent + 1;
    if (pos < format.size() && format[pos] == '%') {
      out += '%';
      ++pos;
      continue;
    }
    if (argumentUsed) throw invalid();
    argumentUsed = true;
    // Digits here may be an index or a width, so they are read ahead through a copy; without a
    // colon, pos stays put and they are read again as the width.
    size_t mark = pos;
    if (ReadNumber(format, mark) >= 0 && mark < format.size() && format[mark] == ':') {
      if (std::string_view(format.data() + pos, mark - pos).find_first_not_of('0') !=
          std::string_view::npos)
        throw invalid();
      pos = mark + 1;
    }
    const bool left = pos < format.size() && format[pos] == '-';
    if (left) ++pos;
    const int width = ReadNumber(format, pos);
    int precision = -1;
    if (pos < format.size() && format[pos] == '.') {
      ++pos;
      // A point without digits means precision 0, which f and n take as no decimals and e and g as
      // their default.
      precision = std::max(ReadNumber(format, pos), 0);
    }
    if (pos >= format.size()) throw invalid();
    // Setting this bit turns an ASCII capital into its small letter.
    const char type = static_cast<char>(format[pos++] | 0x20);
    if (type != 'f' && type != 'n' && type != 'e' && type != 'g') throw invalid();
    std::string text;
    // Infinities and NaN go to General whatever the type, because the other layouts need digits.
    switch (std::isfinite(value) ? type : 'g') {
      case 'f':
        text = Fixed(value, precision < 0 ? 2 : std::min(precision, kMaxDigits), separators.Decimal,
                     {});
        break;
      case 'n':
        text = Fixed(value, precision < 0 ? 2 : std::min(precision, kMaxDigits), separators.Decimal,
                     separators.Thousand);
        break;
      case 'e':
        text =
            Scientific(value, precision < 1 ? kGeneralPrecision : std::min(precision, kMaxDigits),
                       separators.Decimal);
        break;
      case 'g':
        text = General(value, precision < 1 ? kGeneralPrecision : std::min(precision, kMaxDigits),
                       separators.Decimal);
        break;
    }
    // The size is cast to int so that a missing width, -1, compares as smaller and adds no
    // padding.
    if (width > static_cast<int>(text.size())) {
      const std::string padding(width - text.size(), ' ');
      text = left ? text + padding : padding + text;
    }
    out += text;
  }
  return out;
}

bool TextToFloat(std::string_view text, std::string_view decimalSeparator, double& value) {
  size_t pos = 0;
  const auto skipSpaces = [&] {
    while (pos < text.size() && text[pos] == ' ') ++pos;
  };
  const auto isDigit = [&] { return pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; };
  std::string number;  // the C form: sign, digits, '.', exponent
  skipSpaces();
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    // A plus is dropped, because from_chars does not accept one in front of the number.
    if (text[pos] == '-') number += '-';
    ++pos;
  }
  bool digits = false;
  while (isDigit()) number += text[pos++], digits = true;
  // An empty separator would match everywhere and insert a point, so it is excluded. Digits on
  // either side suffice: ",5" and "5," are both read when the separator is a comma.
  if (!decimalSeparator.empty() && text.substr(pos).starts_with(decimalSeparator)) {
    number += '.';
    pos += decimalSeparator.size();
    while (isDigit()) number += text[pos++], digits = true;
  }
  if (!digits) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    number += 'e';
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) number += text[pos++];
    if (!isDigit()) return false;
    while (isDigit()) number += text[pos++];
  }
  skipSpaces();
  if (pos != text.size()) return false;
  double result = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), result);
  // A number out of range sets error, and value is assigned only after this check.
  if (error != std::errc() || end != number.data() + number.size()) return false;
  value = result;
  return true;
}

}  // namespace platform::os
