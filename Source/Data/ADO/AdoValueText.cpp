/*
 * Converts values between ADO variants and text under the regional settings passed in. On the way
 * out a variant is formatted by its kind, and the field reader then adjusts the result by the
 * column's ADO type. On the way in the parameter's ADO type picks the parser, and the parsed text
 * becomes a variant of the matching kind. The same type list decides whether a parameter needs
 * parsing at all, so the two switches belong together.
 */
#include "Source/Data/ADO/AdoValueText.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "Source/Data/DacValueText.h"
#include "Source/Data/SQLDefs.h"

namespace zolt::Ado {
namespace {

using platform::ado::DataTypeEnum;
using platform::ado::DateValue;
using platform::ado::Variant;
using namespace platform::ado;

// The invariant number text with the regional decimal separator.
std::string WithSeparator(std::string text, const platform::os::RegionalSettings& settings) {
  // Only the first point is replaced, and text without one passes unchanged: with a comma as
  // separator "12.50" becomes "12,50".
  const size_t point = text.find('.');
  if (point != std::string::npos) text.replace(point, 1, settings.DecimalSeparator);
  return text;
}

platform::os::DateTimeFields FieldsOf(const DateValue& date) {
  platform::os::DateTimeFields f;
  f.Year = date.Year, f.Month = date.Month, f.Day = date.Day;
  f.Hour = date.Hour, f.Minute = date.Minute, f.Second = date.Second;
  // Integer division drops what is finer than a millisecond: 123,999,999 ns gives 123.
  f.Millisecond = date.Nanosecond / 1'000'000;
  return f;
}

bool IsDate(DataTypeEnum type) {
  return type == adDate || type == adDBDate || type == adDBTime || type == adDBTimeStamp;
}

}  // namespace

std::string VariantText(const Variant& value, const platform::os::RegionalSettings& settings) {
  switch (value.GetKind()) {
    case Variant::Kind::Empty:
    case Variant::Kind::Null:
      return {};
    case Variant::Kind::Boolean:
      return value.AsBoolean() ? "True" : "False";
    case Variant::Kind::Double:
      return DacValueText::FloatText(value.AsDouble(), settings);
    case Variant::Kind::Currency:
    case Variant::Kind::Decimal:
      return WithSeparator(value.InvariantText(), settings);
    case Variant::Kind::Date:
      return DacValueText::DateTimeText(FieldsOf(value.AsDate()), settings);
    default:  // whole numbers, text and bytes
      return value.InvariantText();
  }
}

std::string FieldText(DataTypeEnum type, const Variant* value,
                      const platform::os::RegionalSettings& settings) {
  std::string text = value ? VariantText(*value, settings) : std::string();
  // A missing value, a null variant and an empty text all arrive here as empty text, so a numeric
  // field reads "0" for each of them.
  if (text.empty() && IsNumericType(type)) return "0";
  // Text that is not empty can only have come from a value, so testing it first keeps the null
  // pointer from being dereferenced.
  if (!text.empty() && IsDate(type) && value->GetKind() == Variant::Kind::Date &&
      value->AsDate().IsZero())
    return {};
  return text;
}

// The types answered with false are exactly those ParamValue converts; a type added to one switch
// has to be added to the other. Types such as adSmallInt and adNumeric fall to the default in both
// and travel as text.
bool TakesText(DataTypeEnum type) {
  switch (type) {
    case adInteger:
    case adError:
    case adUnsignedInt:
    case adBigInt:
    case adUnsignedBigInt:
    case adSingle:
    case adDouble:
    case adCurrency:
    case adDate:
    case adFileTime:
    case adDBDate:
    case adDBTime:
    case adDBTimeStamp:
    case adDBFileTime:
      return false;
    default:
      return true;
  }
}

Variant ParamValue(DataTypeEnum type, const std::string& name, const std::string& text,
                   const platform::os::RegionalSettings& settings) {
  switch (type) {
    case adInteger:
    case adError:
    case adUnsignedInt:
      return Variant::Integer(text.empty() ? 0 : DacValueText::ParamInteger(name, text, 32));
    case adBigInt:
    case adUnsignedBigInt:
      return Variant::Integer(text.empty() ? 0 : DacValueText::ParamInteger(name, text, 64));
    case adSingle:
    case adDouble:
      if (text.empty()) return Variant::Double(0);
      return Variant::Double(
          std::strtod(DacValueText::ParamDecimal(name, text, settings).c_str(), nullptr));
    case adCurrency: {
      if (text.empty()) return Variant::Currency(0);
      const double value =
          std::strtod(DacValueText::ParamMoney(name, text, settings).c_str(), nullptr);
      // Currency is held as a 64-bit integer of ten-thousandths. The bound keeps the product below
      // at most 9.2e18, under the 64-bit limit of about 9.22e18, so it must be tested before the
      // scaling.
      if (std::fabs(value) > 9.2e14) DacValueText::RaiseUnreadableParam(name, text, "currency");
      // Rounding rather than truncating absorbs binary fractions: 12.34 becomes 123400 even if the
      // product falls slightly short.
      return Variant::Currency(std::llround(value * 10000));
    }
    case adDate:
    case adFileTime:
    case adDBDate:
    case adDBTime:
    case adDBTimeStamp:
    case adDBFileTime: {
      if (text.empty()) return Variant::Null();  // no date
      const platform::os::DateTimeFields date = DacValueText::ParamDateTime(name, text, settings);
      return Variant::Date({date.Year, date.Month, date.Day, date.Hour, date.Minute, date.Second,
                            date.Millisecond * 1'000'000});
    }
    default:
      return Variant::String(text);
  }
}

int IntegerOr(const std::string& text, int fallback) {
  const std::string trimmed = SQLDefs::Trim(text);
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise force the fallback.
  errno = 0;
  const long value = std::strtol(trimmed.c_str(), &end, 10);
  // Empty text needs its own test, because there the end pointer also stands on the terminator.
  // The range test matters where long has 64 bits: "2147483648" gives the fallback there, as "30s"
  // does for its trailing letter.
  return trimmed.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX
             ? fallback
             : static_cast<int>(value);
}

}  // namespace zolt::Ado
