#pragma once
// The text of a value in PostgreSQL's binary result format, by the column's type OID.
//
// Integers of every width, money (in the currency's smallest unit) and booleans ("1"/"0") read
// in decimal; floats in general format with 15 significant digits and numeric with its own
// scale, both with the system's decimal separator; dates, times and time stamps in the system's
// short date and long time formats (a time stamp at midnight as the date alone); bytea as
// PostgreSQL's own hex text ("\x" and two digits per byte), so that zero bytes survive and the
// text can be bound back; uuid in its usual hex form; text, json, jsonb and xml as their text.
// Stateless and thread-safe.

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/RegionalSettings.h"

namespace zolt::PostgreSQL {

// What a result's values are written with: the system's formats, and whether the server sends
// date and time values as 64-bit microseconds (else as double seconds). Settings stay as they
// are once a value was decoded: the texts made from them are kept.
struct TDecodeFormats {
  platform::os::RegionalSettings Settings;
  bool IntegerDateTimes = true;
  // The text of the date decoded last: rows of a result often share their dates.
  mutable int64_t LastDay = INT64_MIN;
  mutable std::string LastDayText;
  // How times are written, settled from the long time format at the first time value: by the
  // steps compiled from it when it holds only hours, minutes, seconds and plain characters,
  // else by the general formatter.
  enum class TTimeForm : char { Unsettled, Usual, Steps, General };
  mutable TTimeForm TimeForm = TTimeForm::Unsettled;
  mutable std::string TimeSteps;
};

// The type OIDs the decoder knows.
namespace PgType {
inline constexpr Oid Bool = 16, Bytea = 17, Char = 18, Name = 19, Int8 = 20, Int2 = 21, Int4 = 23,
                     Text = 25, Oid = 26, Json = 114, Xml = 142, Float4 = 700, Float8 = 701,
                     Unknown = 705, Money = 790, Bpchar = 1042, Varchar = 1043, Date = 1082,
                     Time = 1083, Timestamp = 1114, TimestampTz = 1184, Interval = 1186,
                     TimeTz = 1266, Numeric = 1700, Uuid = 2950, Jsonb = 3802;
}

// Whether DecodeValue reads values of the type; the others (network addresses, arrays,
// intervals, geometry, ranges, user types...) have a binary form only the server knows how to
// write as text.
bool Decodes(Oid type);

// The text of one non-NULL binary value of a type that Decodes (any other reads as its bytes up
// to the first zero byte). A value too short for its type, or a date outside the years 1 to
// 9999, raises an error.
// Not for concurrent use of one formats object (it remembers the last date).
std::string DecodeValue(Oid type, std::string_view bytes, const TDecodeFormats& formats);

// Number written in general format with 15 significant digits: fixed notation for decimal
// exponents from -5 to 14, else d.dddE[-]x; trailing zeros dropped.
std::string FormatGeneralFloat(double value, std::string_view decimalSeparator);

}  // namespace zolt::PostgreSQL
