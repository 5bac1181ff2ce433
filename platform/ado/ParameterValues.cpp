/*
 * Two switches map an ADO type to a form, and four converters turn a Variant into the integer,
 * double, decimal text or date such a form calls for. The converters choose by the Variant's kind.
 * Text goes through the local parsers, which accept a number only when it fills the whole text
 * apart from outer spaces. ADO types that a switch does not list are handled as text.
 */
#include "platform/ado/ParameterValues.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/ado/AdoErrors.h"

namespace platform::ado {
namespace {

// Strips spaces only: a tab at the end stays and makes the parsers refuse the text. Text of
// nothing but spaces becomes empty.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The whole text as a number, or a failure.
bool ParseInteger(const std::string& text, int64_t& value) {
  const std::string t = Trimmed(text);
  // Without this test empty text would pass as 0, because strtoll would stop at once on the
  // terminating zero.
  if (t.empty()) return false;
  // strtoll reports overflow through errno but does not clear it on success, so an older error
  // would refuse a good number.
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(t.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

bool ParseDouble(const std::string& text, double& value) {
  const std::string t = Trimmed(text);
  if (t.empty()) return false;
  char* end = nullptr;
  value = std::strtod(t.c_str(), &end);
  // isfinite refuses "inf" and "nan", which strtod accepts, and numbers too large for a double,
  // such as 1e999.
  return *end == '\0' && std::isfinite(value);
}

}  // namespace

ValueForm ReadForm(DataTypeEnum type) {
  switch (type) {
    case adBoolean:
      return ValueForm::Boolean;
    case adTinyInt:
    case adUnsignedTinyInt:
    case adSmallInt:
    case adUnsignedSmallInt:
    case adInteger:
    case adUnsignedInt:
    case adBigInt:
      return ValueForm::Integer;
    case adSingle:
    case adDouble:
      return ValueForm::Double;
    case adNumeric:
    case adDecimal:
    // Can exceed the int64_t range, so it is read as a decimal; the 32-bit adUnsignedInt still
    // fits Integer.
    case adUnsignedBigInt:
      return ValueForm::Decimal;
    case adDBDate:
      return ValueForm::Date;
    case adDBTime:
      return ValueForm::Time;
    case adDBTimeStamp:
      return ValueForm::Timestamp;
    case adBinary:
    case adVarBinary:
    case adLongVarBinary:
      return ValueForm::Bytes;
    default:
      return ValueForm::Text;
  }
}

ParameterForm BindForm(DataTypeEnum type) {
  switch (type) {
    case adBoolean:
      return ParameterForm::Boolean;
    case adTinyInt:
    case adUnsignedTinyInt:
    case adSmallInt:
    case adUnsignedSmallInt:
    case adInteger:
    case adError:
      return ParameterForm::Integer;
    // Runs to 4294967295, past the 2147483647 that a signed 32-bit parameter holds.
    case adUnsignedInt:
    case adBigInt:
    case adUnsignedBigInt:
      return ParameterForm::BigInt;
    case adSingle:
    case adDouble:
      return ParameterForm::Double;
    case adCurrency:
    case adDecimal:
    case adNumeric:
    case adVarNumeric:
      return ParameterForm::Decimal;
    case adDBDate:
      return ParameterForm::Date;
    case adDBTime:
      return ParameterForm::Time;
    case adDate:
    case adDBTimeStamp:
    case adFileTime:
    case adDBFileTime:
      return ParameterForm::Timestamp;
    case adBinary:
    case adVarBinary:
    case adLongVarBinary:
      return ParameterForm::Bytes;
    default:
      return ParameterForm::Text;
  }
}

int64_t ToInteger(const Variant& value) {
  switch (value.GetKind()) {
    case Variant::Kind::Integer:
      return value.AsInteger();
    case Variant::Kind::Boolean:
      // True is -1, as in OLE's VARIANT_BOOL, not the 1 of C++.
      return value.AsBoolean() ? -1 : 0;
    case Variant::Kind::Double:
      return std::llround(value.AsDouble());
    case Variant::Kind::Currency:
      return value.AsCurrency() / 10000;
    case Variant::Kind::String:
    case Variant::Kind::Decimal: {
      int64_t number = 0;
      // Tried before the double, which has only 53 bits of precision: "9007199254740993" stays
      // exact here. "2.5" fails here and is rounded to 3 below.
      if (ParseInteger(value.AsText(), number)) return number;
      double real = 0;
      if (ParseDouble(value.AsText(), real)) return std::llround(real);
      break;
    }
    default:
      break;
  }
  throw EOleException(kWrongTypeMessage);
}

double ToDouble(const Variant& value) {
  switch (value.GetKind()) {
    case Variant::Kind::Integer:
      return static_cast<double>(value.AsInteger());
    case Variant::Kind::Boolean:
      return value.AsBoolean() ? -1 : 0;
    case Variant::Kind::Double:
      return value.AsDouble();
    case Variant::Kind::Currency:
      // AsCurrency counts ten-thousandths: 12345 becomes 1.2345.
      return static_cast<double>(value.AsCurrency()) / 10000;
    case Variant::Kind::String:
    case Variant::Kind::Decimal: {
      double real = 0;
      if (ParseDouble(value.AsText(), real)) return real;
      break;
    }
    default:
      break;
  }
  throw EOleException(kWrongTypeMessage);
}

std::string ToDecimalText(const Variant& value) {
  switch (value.GetKind()) {
    case Variant::Kind::Double: {
      char buffer[40];
      // 15 significant digits hide the binary tail of a double: 0.1 gives "0.1", not
      // "0.10000000000000001".
      std::snprintf(buffer, sizeof buffer, "%.15g", value.AsDouble());
      return buffer;
    }
    case Variant::Kind::String:
    case Variant::Kind::Decimal: {
      double real = 0;
      if (!ParseDouble(value.AsText(), real)) throw EOleException(kWrongTypeMessage);
      // The parsed double served only as a check. Returning the text itself keeps digits that a
      // double would lose.
      return Trimmed(value.AsText());
    }
    case Variant::Kind::Date:
    case Variant::Kind::Bytes:
      throw EOleException(kWrongTypeMessage);
    default:
      return value.InvariantText();
  }
}

DateValue ToDate(const Variant& value) {
  if (value.GetKind() == Variant::Kind::Date) return value.AsDate();
  if (value.GetKind() == Variant::Kind::String) {
    DateValue date;
    double seconds = 0;
    const std::string text = Trimmed(value.AsText());
    const int fields = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%lf", &date.Year, &date.Month,
                                   &date.Day, &date.Hour, &date.Minute, &seconds);
    // sscanf answers how many fields it filled: 3 for a date alone, 6 with a time. "2024-05-01
    // 10:30" fills 5 and is refused.
    if (fields == 3 || fields == 6) {
      date.Second = static_cast<int>(seconds);
      // 59.25 seconds give Second 59 and Nanosecond 250000000; rounding absorbs the small error of
      // the binary fraction.
      date.Nanosecond = static_cast<int>(std::lround((seconds - date.Second) * 1e9));
      return date;
    }
  }
  throw EOleException(kWrongTypeMessage);
}

}  // namespace platform::ado
