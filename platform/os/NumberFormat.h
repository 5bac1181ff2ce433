#pragma once
// Floating-point numbers as text and back, with the decimal and thousand separators given to
// each call (never taken from a process-wide setting, so calls on other threads are not
// affected). Formats are read here, character by character: a configured format string never
// reaches printf. Stateless and thread-safe.
//
// Digits are those of the value's 18 most significant decimal digits, rounded half away from
// zero to what the format keeps.

#include <string>
#include <string_view>

#include "platform/automation/Exceptions.h"

namespace platform::os {

// A format that does not fit its argument, or a text that is no number.
ZOLT_EXCEPTION_CLASS(EConvertError, zolt::Exception);

struct NumberSeparators {
  std::string Decimal = ",";   // one character, UTF-8
  std::string Thousand = " ";  // one character, UTF-8
};

// The general conversion: at most 15 significant digits without trailing zeros, the decimal
// separator only when a fraction remains; fixed notation while the value has at most 15
// integer digits and is at least 0.00001 in size, else "d.dddE<exponent>" (1E20, 1,5E-7).
// NaN and the infinities give NAN, INF and -INF.
std::string FloatToStr(double value, std::string_view decimalSeparator);

// Formats value by a format with one floating-point argument: literal text, "%%" for a percent
// sign, and one specification "%" [index "0:"] ["-"] [width] ["." precision] type, where type
// (any case) is
//   f  fixed, precision decimals (2 by default)
//   n  as f, the integer digits grouped by three with the thousand separator
//   e  scientific: one digit, the decimal separator, precision - 1 digits (15 significant by
//      default), "E", the exponent's sign and at least three digits
//   g  the general conversion with precision significant digits (15 by default)
// The text is padded with spaces to width, on the left (on the right after "-"). Any other
// specification, a second one, or a "*" raises EConvertError
// "Format '<format>' invalid or incompatible with argument".
std::string FormatFloat(std::string_view format, double value, const NumberSeparators& separators);

// Reads text that is one decimal number as a whole: optional spaces, an optional sign, digits
// with at most one decimal separator (at least one digit), an optional exponent (E or e, an
// optional sign, digits), optional spaces. False, value untouched, for anything else and for
// a number outside the range of a double.
bool TextToFloat(std::string_view text, std::string_view decimalSeparator, double& value);

}  // namespace platform::os
