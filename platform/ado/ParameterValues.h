#pragma once
// How a provider takes values of each ADO type: the form it reads a column of the type in, the
// form it binds a parameter of the type in, and how it converts a parameter's value to that
// form, as ADO's providers convert them. A value that does not convert raises EOleException
// with kWrongTypeMessage. Pure functions, safe on any thread.

#include <cstdint>
#include <string>

#include "platform/ado/AdoConsts.h"
#include "platform/ado/Variant.h"

namespace platform::ado {

inline constexpr const char* kWrongTypeMessage =
    "Application uses a value of the wrong type for the current operation.";

enum class ValueForm { Boolean, Integer, Double, Decimal, Date, Time, Timestamp, Bytes, Text };

// The form a column of the type is read in.
ValueForm ReadForm(DataTypeEnum type);

// The form a parameter of the type is bound in: Integer holds 32 bits, BigInt 64.
enum class ParameterForm {
  Boolean,
  Integer,
  BigInt,
  Double,
  Decimal,
  Date,
  Time,
  Timestamp,
  Bytes,
  Text
};
ParameterForm BindForm(DataTypeEnum type);

// A whole number; text must be a number, a real is rounded.
int64_t ToInteger(const Variant& value);
double ToDouble(const Variant& value);
// A decimal number written with '.' as separator.
std::string ToDecimalText(const Variant& value);
// A date-time; text must read yyyy-mm-dd or yyyy-mm-dd hh:nn:ss[.fff].
DateValue ToDate(const Variant& value);

}  // namespace platform::ado
