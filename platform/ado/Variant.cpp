/*
 * Builds ADO values, hands them back by kind and prints them as plain text. A value is a kind tag
 * beside a std::variant; each factory sets both, and each accessor checks the tag before std::get,
 * so a factory that paired them wrongly would surface as std::bad_variant_access rather than "Type
 * mismatch.". Integer and Currency share int64_t, and Decimal, String and Bytes share std::string,
 * so the tag alone tells them apart. The typed accessors never convert; InvariantText accepts
 * every kind.
 */
#include "platform/ado/Variant.h"

#include <cstdio>

#include "platform/ado/AdoErrors.h"

namespace platform::ado {
namespace {

[[noreturn]] void TypeMismatch() { throw EOleException("Type mismatch."); }

// Splits the amount into whole units and a four-digit remainder, then drops trailing zeros: -12500
// gives "1" and "2500", hence "-1.25".
std::string CurrencyText(int64_t tenThousandths) {
  const bool negative = tenThousandths < 0;
  // Work on the magnitude as unsigned so that the smallest value does not overflow.
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(tenThousandths) : static_cast<uint64_t>(tenThousandths);
  std::string text = std::to_string(magnitude / 10000);
  std::string fraction = std::to_string(magnitude % 10000);
  // Restores the leading zeros that to_string drops: 10500 leaves 500, which must become "0500" to
  // print 1.05 and not 1.5.
  fraction.insert(0, 4 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // A whole amount has lost its entire fraction by now, so 20000 prints as "2" without a point.
  if (!fraction.empty()) text += "." + fraction;
  return negative ? "-" + text : text;
}

}  // namespace

// Stores the same monostate as an empty value; the differing tag keeps the two unequal.
Variant Variant::Null() { return Variant(Kind::Null, std::monostate{}); }
Variant Variant::Boolean(bool value) { return Variant(Kind::Boolean, value); }
Variant Variant::Integer(int64_t value) { return Variant(Kind::Integer, value); }
Variant Variant::Double(double value) { return Variant(Kind::Double, value); }
Variant Variant::Currency(int64_t tenThousandths) {
  return Variant(Kind::Currency, tenThousandths);
}
Variant Variant::Decimal(std::string digits) { return Variant(Kind::Decimal, std::move(digits)); }
Variant Variant::Date(const DateValue& value) { return Variant(Kind::Date, value); }
Variant Variant::String(std::string utf8) { return Variant(Kind::String, std::move(utf8)); }
Variant Variant::Bytes(std::string bytes) { return Variant(Kind::Bytes, std::move(bytes)); }

bool Variant::AsBoolean() const {
  if (kind_ != Kind::Boolean) TypeMismatch();
  return std::get<bool>(value_);
}

int64_t Variant::AsInteger() const {
  if (kind_ != Kind::Integer) TypeMismatch();
  return std::get<int64_t>(value_);
}

double Variant::AsDouble() const {
  if (kind_ != Kind::Double) TypeMismatch();
  return std::get<double>(value_);
}

int64_t Variant::AsCurrency() const {
  if (kind_ != Kind::Currency) TypeMismatch();
  return std::get<int64_t>(value_);
}

DateValue Variant::AsDate() const {
  if (kind_ != Kind::Date) TypeMismatch();
  return std::get<DateValue>(value_);
}

// The reference points into this value, so it must not outlive it or be used after an assignment
// to it.
const std::string& Variant::AsText() const {
  if (kind_ != Kind::String && kind_ != Kind::Decimal && kind_ != Kind::Bytes) TypeMismatch();
  return std::get<std::string>(value_);
}

std::string Variant::InvariantText() const {
  switch (kind_) {
    case Kind::Empty:
    case Kind::Null:
      return {};
    case Kind::Boolean:
      return std::get<bool>(value_) ? "1" : "0";
    case Kind::Integer:
      return std::to_string(std::get<int64_t>(value_));
    case Kind::Double: {
      char buffer[32];
      // Seventeen significant digits are enough to tell any two doubles apart, and the longest
      // such text, 24 characters, fits the buffer.
      std::snprintf(buffer, sizeof buffer, "%.17g", std::get<double>(value_));
      return buffer;
    }
    case Kind::Currency:
      return CurrencyText(std::get<int64_t>(value_));
    case Kind::Date: {
      const DateValue& d = std::get<DateValue>(value_);
      char buffer[48];
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", d.Year, d.Month, d.Day,
                    d.Hour, d.Minute, d.Second);
      return buffer;
    }
    case Kind::Decimal:
    case Kind::String:
    case Kind::Bytes:
      return std::get<std::string>(value_);
  }
  return {};
}

}  // namespace platform::ado
