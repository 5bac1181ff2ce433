#pragma once
// The value of an ADO field or parameter: empty, null, or one typed value (boolean, whole
// number, floating number, currency, decimal, date-time, text, bytes). Text is UTF-8; decimals
// keep their digits as text so that no precision is lost; date-times keep their calendar
// fields as the provider gives them. A value object, safe to copy; not shared between threads
// while it is changed.

#include <cstdint>
#include <string>
#include <variant>

namespace platform::ado {

// A date-time as calendar fields. The default is ADO's zero date, 30 December 1899 at midnight.
struct DateValue {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0;
  int Nanosecond = 0;

  bool IsZero() const noexcept { return *this == DateValue{}; }
  friend bool operator==(const DateValue&, const DateValue&) = default;
};

class Variant {
 public:
  enum class Kind { Empty, Null, Boolean, Integer, Double, Currency, Decimal, Date, String, Bytes };

  Variant() = default;  // empty

  static Variant Null();
  static Variant Boolean(bool value);
  static Variant Integer(int64_t value);
  static Variant Double(double value);
  // A currency amount in ten-thousandths (ADO's fixed-point currency).
  static Variant Currency(int64_t tenThousandths);
  // A decimal number written with '.' as separator, for example "-12.50".
  static Variant Decimal(std::string digits);
  static Variant Date(const DateValue& value);
  static Variant String(std::string utf8);
  static Variant Bytes(std::string bytes);

  Kind GetKind() const noexcept { return kind_; }
  // Empty or null: no value at all.
  bool IsNullOrEmpty() const noexcept { return kind_ == Kind::Empty || kind_ == Kind::Null; }

  // The typed value; each raises "Type mismatch." for another kind.
  bool AsBoolean() const;
  int64_t AsInteger() const;
  double AsDouble() const;
  int64_t AsCurrency() const;
  DateValue AsDate() const;
  // The text of a String, Decimal or Bytes value.
  const std::string& AsText() const;

  // A locale-independent text of any value, as a provider sends a value of one type to a
  // column of another: numbers with '.', dates as yyyy-mm-dd hh:nn:ss, booleans as 1 and 0,
  // empty text for empty and null.
  std::string InvariantText() const;

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  using Storage = std::variant<std::monostate, bool, int64_t, double, DateValue, std::string>;
  Variant(Kind kind, Storage value) : kind_(kind), value_(std::move(value)) {}

  Kind kind_ = Kind::Empty;
  Storage value_;
};

}  // namespace platform::ado
