/*
 * Translates between ODBC's types and variants in both directions. For results, DescribeColumn
 * asks the driver about a column and DescribedColumn puts the answer in ADO's terms through
 * AdoType; that ADO type later decides, by way of ReadForm, which C type ReadValue requests. For
 * parameters, Bind chooses the C and SQL types by BindForm, converts the value into a buffer of
 * its own and gives the driver the buffer's address. ODBC reads that address only at execution, so
 * the BoundParameters object must outlive the run, and another Bind discards the buffers of the
 * one before.
 */
#include "platform/ado/OdbcTypes.h"

#include <sqlext.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/ado/AdoErrors.h"
#include "platform/ado/OdbcApi.h"
#include "platform/ado/ParameterValues.h"
#include "platform/os/CodePage.h"

namespace platform::ado::odbc {
namespace {

// Past these lengths a value goes as long data, as ADO's ODBC provider sends it.
constexpr size_t kLongTextUnits = 4000;
// The text limit counts UTF-16 units and this one bytes. Both are exclusive: 8000 bytes still go
// as SQL_VARBINARY, 8001 as SQL_LONGVARBINARY.
constexpr size_t kLongBinaryBytes = 8000;

// Binary types count as well: these are the types whose DefinedSize is the column size the driver
// reports, and not a figure from FixedSize.
bool IsTextType(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return true;
    default:
      return false;
  }
}

// ADO's DefinedSize of the fixed-size types.
int64_t FixedSize(DataTypeEnum type) {
  switch (type) {
    case adTinyInt:
    case adUnsignedTinyInt:
      return 1;
    case adSmallInt:
    case adUnsignedSmallInt:
    case adBoolean:
      return 2;
    case adInteger:
    case adUnsignedInt:
    case adSingle:
      return 4;
    case adBigInt:
    case adUnsignedBigInt:
    case adDouble:
    case adCurrency:
      return 8;
    case adNumeric:
    case adDecimal:
      return 19;
    case adDBDate:
      return 6;
    case adDBTime:
      return 6;
    case adDBTimeStamp:
      return 16;
    case adGUID:
      return 16;
    default:
      return 0;
  }
}

// Reads a long value in pieces: text (char16_t, each piece ends with a terminator that is
// not part of the value) or bytes (char). isNull tells a null apart from an empty value.
template <class Unit>
std::basic_string<Unit> ReadLong(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT cType,
                                 bool& isNull) {
  constexpr size_t kTerminator = std::is_same_v<Unit, char> ? 0 : 1;
  std::basic_string<Unit> value;
  Unit buffer[4096];
  // Each SQLGetData call on the same column continues where the last one stopped, so the pieces
  // are appended in order until one fits.
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(statement, column, cType, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, statement);
    // A null shows in the indicator of the first call, before anything has been appended.
    if (indicator == SQL_NULL_DATA) {
      isNull = true;
      return {};
    }
    const size_t room = std::size(buffer) - kTerminator;
    // A warning alone does not prove truncation, as drivers also give it for other reasons, so the
    // length must exceed the room too. The indicator is the bytes left before the call: for a text
    // of 10000 units it reads 20000, 11810 and 3620, and the pieces added are 4095, 4095 and 1810
    // units.
    const bool truncated =
        rc == SQL_SUCCESS_WITH_INFO &&
        (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / sizeof(Unit) > room);
    value.append(buffer, truncated ? room : static_cast<size_t>(indicator) / sizeof(Unit));
    if (!truncated) break;
  }
  isNull = false;
  return value;
}

// A null comes back as empty text, so callers must look at isNull before they use the result.
std::string ReadWide(SQLHSTMT statement, SQLUSMALLINT column, bool& isNull) {
  return os::Utf16ToUtf8(ReadLong<char16_t>(statement, column, SQL_C_WCHAR, isNull));
}

// Reads a fixed-size value; false for a null.
template <class T>
bool ReadFixed(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT cType, T& value) {
  // The caller's value has to be initialised, and is to be used only when this returns true.
  SQLLEN indicator = 0;
  Check(SQLGetData(statement, column, cType, &value, sizeof value, &indicator), SQL_HANDLE_STMT,
        statement);
  return indicator != SQL_NULL_DATA;
}

// The column size of a text or binary parameter: its value's length, at least its Size and 1.
SQLULEN ColumnSize(size_t length, int64_t size) {
  // The floor of 1 is there because drivers may reject a column size of 0, which an empty string
  // with no Size would give. A value of length 3 with Size 50 gives 50; a negative Size counts as
  // 0.
  return std::max<SQLULEN>(
      {static_cast<SQLULEN>(length), SQLULEN{1}, static_cast<SQLULEN>(std::max<int64_t>(size, 0))});
}

}  // namespace

// The unsigned flag matters only for the four integer widths. Dates and times are listed under
// both their ODBC 3 codes and the older ODBC 2 ones, since a driver may report either.
DataTypeEnum AdoType(SQLSMALLINT sqlType, bool isUnsigned) {
  switch (sqlType) {
    case SQL_CHAR:
      return adChar;
    case SQL_VARCHAR:
      return adVarChar;
    case SQL_LONGVARCHAR:
      return adLongVarChar;
    case SQL_WCHAR:
      return adWChar;
    case SQL_WVARCHAR:
      return adVarWChar;
    case SQL_WLONGVARCHAR:
      return adLongVarWChar;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return adNumeric;
    case SQL_BIT:
      return adBoolean;
    case SQL_TINYINT:
      return isUnsigned ? adUnsignedTinyInt : adTinyInt;
    case SQL_SMALLINT:
      return isUnsigned ? adUnsignedSmallInt : adSmallInt;
    case SQL_INTEGER:
      return isUnsigned ? adUnsignedInt : adInteger;
    case SQL_BIGINT:
      return isUnsigned ? adUnsignedBigInt : adBigInt;
    case SQL_REAL:
      return adSingle;
    // SQL_FLOAT is double precision in ODBC; the single-precision type is SQL_REAL.
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return adDouble;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return adDBDate;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      return adDBTime;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return adDBTimeStamp;
    case SQL_BINARY:
      return adBinary;
    case SQL_VARBINARY:
      return adVarBinary;
    case SQL_LONGVARBINARY:
      return adLongVarBinary;
    case SQL_GUID:
      return adGUID;
    default:
      return adVarWChar;
  }
}

ColumnInfo DescribeColumn(SQLHSTMT statement, SQLUSMALLINT column) {
  SQLWCHAR name[512];
  SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  // The name buffer's size is given in characters here, unlike the byte counts that SQLGetData
  // takes.
  Check(SQLDescribeColW(statement, column, name, std::size(name), &nameLength, &sqlType, &size,
                        &digits, &nullable),
        SQL_HANDLE_STMT, statement);
  SQLLEN isUnsigned = SQL_FALSE;
  // The return code is not checked: if the driver cannot answer, isUnsigned keeps SQL_FALSE and
  // the column counts as signed.
  SQLColAttributeW(statement, column, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned);

  // nameLength is the full length even when the name was cut to fit, so it is capped at the 511
  // characters that the buffer holds beside the terminator.
  return DescribedColumn(
      Narrow(name, std::min<size_t>(static_cast<size_t>(nameLength), std::size(name) - 1)), sqlType,
      size, digits, isUnsigned == SQL_TRUE);
}

ColumnInfo DescribedColumn(std::string name, SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits,
                           bool isUnsigned) {
  ColumnInfo info;
  info.Name = std::move(name);
  info.Type = AdoType(sqlType, isUnsigned);
  // A SQL_VARCHAR column of size 50 gets 50, while a SQL_INTEGER column gets 4 whatever size the
  // driver reports.
  info.DefinedSize = IsTextType(sqlType) ? static_cast<int64_t>(size) : FixedSize(info.Type);
  if (IsNumericType(info.Type)) {
    info.Precision = static_cast<int>(size);
    info.NumericScale = digits;
  }
  return info;
}

Variant ReadValue(SQLHSTMT statement, SQLUSMALLINT column, DataTypeEnum type) {
  bool isNull = false;
  switch (ReadForm(type)) {
    case ValueForm::Boolean: {
      unsigned char bit = 0;
      return ReadFixed(statement, column, SQL_C_BIT, bit) ? Variant::Boolean(bit != 0)
                                                          : Variant::Null();
    }
    // Integers of every width are fetched as signed 64-bit numbers, and the driver does the
    // widening.
    case ValueForm::Integer: {
      SQLBIGINT number = 0;
      return ReadFixed(statement, column, SQL_C_SBIGINT, number) ? Variant::Integer(number)
                                                                 : Variant::Null();
    }
    case ValueForm::Double: {
      double number = 0;
      return ReadFixed(statement, column, SQL_C_DOUBLE, number) ? Variant::Double(number)
                                                                : Variant::Null();
    }
    // Decimals are fetched as text, because a double could not hold all their digits exactly.
    case ValueForm::Decimal: {
      const std::string digits = ReadWide(statement, column, isNull);
      return isNull ? Variant::Null() : Variant::Decimal(digits);
    }
    case ValueForm::Date: {
      SQL_DATE_STRUCT d{};
      if (!ReadFixed(statement, column, SQL_C_TYPE_DATE, d)) return Variant::Null();
      return Variant::Date({d.year, d.month, d.day});
    }
    // Only the time parts are set; the date parts keep the defaults of DateValue.
    case ValueForm::Time: {
      SQL_TIME_STRUCT t{};
      if (!ReadFixed(statement, column, SQL_C_TYPE_TIME, t)) return Variant::Null();
      DateValue value;
      value.Hour = t.hour;
      value.Minute = t.minute;
      value.Second = t.second;
      return Variant::Date(value);
    }
    // ODBC counts fraction in billionths of a second, so half a second arrives as 500000000.
    case ValueForm::Timestamp: {
      SQL_TIMESTAMP_STRUCT ts{};
      if (!ReadFixed(statement, column, SQL_C_TYPE_TIMESTAMP, ts)) return Variant::Null();
      return Variant::Date({ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second,
                            static_cast<int>(ts.fraction)});
    }
    case ValueForm::Bytes: {
      std::string bytes = ReadLong<char>(statement, column, SQL_C_BINARY, isNull);
      return isNull ? Variant::Null() : Variant::Bytes(std::move(bytes));
    }
    default: {
      std::string text = ReadWide(statement, column, isNull);
      return isNull ? Variant::Null() : Variant::String(std::move(text));
    }
  }
}

// One bound parameter's storage; its address is what the driver reads at execution.
struct BoundParameters::Buffer {
  // SQL_NULL_DATA for a null, the length in bytes for text and binary values, and 0 for fixed-size
  // values, whose length follows from their C type.
  SQLLEN Indicator = 0;
  union {
    SQLINTEGER Integer;
    SQLBIGINT BigInt;
    double Real;
    unsigned char Bit;
    SQL_DATE_STRUCT Date;
    SQL_TIME_STRUCT Time;
    SQL_TIMESTAMP_STRUCT TimeStamp;
  } Fixed{};
  std::u16string Wide;
  std::string Bytes;
};

// Constructor and destructor are defined here because the header only declares Buffer, and
// destroying the unique_ptr elements needs the complete type.
BoundParameters::BoundParameters() = default;
BoundParameters::~BoundParameters() = default;

void BoundParameters::Bind(SQLHSTMT statement, const std::vector<ParameterInfo>& parameters) {
  // Addresses bound by an earlier call stop being valid here.
  buffers_.clear();
  SQLUSMALLINT number = 0;
  for (const ParameterInfo& parameter : parameters) {
    ++number;
    // An unknown direction is taken as input. Other directions raise, by which time the parameters
    // before this one are already bound.
    if (parameter.Direction != adParamInput && parameter.Direction != adParamUnknown)
      throw EOleException(AdoMessages::kNotCapable);
    // Each buffer has its own allocation, so its address stays the same when buffers_ grows or the
    // pointer is moved into it.
    auto buffer = std::make_unique<Buffer>();
    const Variant& value = parameter.Value;
    const bool isNull = value.IsNullOrEmpty();
    buffer->Indicator = isNull ? SQL_NULL_DATA : 0;
    SQLSMALLINT cType = SQL_C_WCHAR, sqlType = SQL_WVARCHAR, digits = 0;
    SQLULEN columnSize = 0;
    // Fixed-size values are read from the union, whose members share one address; the text and
    // binary cases below redirect data to their strings.
    SQLPOINTER data = &buffer->Fixed;
    SQLLEN dataLength = 0;
    switch (BindForm(parameter.Type)) {
      case ParameterForm::Boolean:
        cType = SQL_C_BIT, sqlType = SQL_BIT, columnSize = 1;
        if (!isNull) buffer->Fixed.Bit = ToInteger(value) != 0;
        break;
      case ParameterForm::Integer:
        cType = SQL_C_SLONG, sqlType = SQL_INTEGER, columnSize = 10;
        if (!isNull) buffer->Fixed.Integer = static_cast<SQLINTEGER>(ToInteger(value));
        break;
      case ParameterForm::BigInt:
        cType = SQL_C_SBIGINT, sqlType = SQL_BIGINT, columnSize = 19;
        if (!isNull) buffer->Fixed.BigInt = ToInteger(value);
        break;
      case ParameterForm::Double:
        cType = SQL_C_DOUBLE, sqlType = SQL_DOUBLE, columnSize = 15;
        if (!isNull) buffer->Fixed.Real = ToDouble(value);
        break;
      case ParameterForm::Decimal: {
        cType = SQL_C_WCHAR, sqlType = parameter.Type == adCurrency ? SQL_DECIMAL : SQL_NUMERIC;
        const std::string text = isNull ? std::string() : ToDecimalText(value);
        const size_t point = text.find('.');
        // Digits after the point: for "12.345" the point is at 2 and the size is 6, which gives 6
        // - 2 - 1 = 3. Currency overrides this with a fixed scale of 4.
        digits = point == std::string::npos ? 0 : static_cast<SQLSMALLINT>(text.size() - point - 1);
        if (parameter.Type == adCurrency) digits = 4;
        // The text's size also counts a sign and the point, so it is never less than the number of
        // digits.
        columnSize = std::max<SQLULEN>(text.size(), 19);
        buffer->Wide = os::Utf8ToUtf16(text);
        // The address is taken only after Wide is filled, as assigning to the string can move its
        // storage.
        data = buffer->Wide.data();
        if (!isNull)
          buffer->Indicator = static_cast<SQLLEN>(buffer->Wide.size() * sizeof(char16_t));
        dataLength = buffer->Indicator;
        break;
      }
      case ParameterForm::Date:
        cType = SQL_C_TYPE_DATE, sqlType = SQL_TYPE_DATE, columnSize = 10;
        if (!isNull) {
          const DateValue d = ToDate(value);
          buffer->Fixed.Date = {static_cast<SQLSMALLINT>(d.Year),
                                static_cast<SQLUSMALLINT>(d.Month),
                                static_cast<SQLUSMALLINT>(d.Day)};
        }
        break;
      case ParameterForm::Time:
        cType = SQL_C_TYPE_TIME, sqlType = SQL_TYPE_TIME, columnSize = 8;
        if (!isNull) {
          const DateValue d = ToDate(value);
          buffer->Fixed.Time = {static_cast<SQLUSMALLINT>(d.Hour),
                                static_cast<SQLUSMALLINT>(d.Minute),
                                static_cast<SQLUSMALLINT>(d.Second)};
        }
        break;
      case ParameterForm::Timestamp:
        cType = SQL_C_TYPE_TIMESTAMP, sqlType = SQL_TYPE_TIMESTAMP, columnSize = 19;
        if (!isNull) {
          const DateValue d = ToDate(value);
          // The division and multiplication cut the fraction to whole microseconds: 123456789
          // becomes 123456000.
          buffer->Fixed.TimeStamp = {
              static_cast<SQLSMALLINT>(d.Year), static_cast<SQLUSMALLINT>(d.Month),
              static_cast<SQLUSMALLINT>(d.Day), static_cast<SQLUSMALLINT>(d.Hour),
              static_cast<SQLUSMALLINT>(d.Minute), static_cast<SQLUSMALLINT>(d.Second),
              // Microseconds are what every server here keeps.
              static_cast<SQLUINTEGER>(d.Nanosecond / 1000 * 1000)};
          // A time to the second takes 19 characters; the point and six digits make it 19 + 1 + 6
          // = 26.
          if (d.Nanosecond != 0) columnSize = 26, digits = 6;
        }
        break;
      case ParameterForm::Bytes:
        cType = SQL_C_BINARY;
        if (!isNull) {
          // A string is accepted too, and its bytes are sent as they stand; any other kind raises.
          if (value.GetKind() != Variant::Kind::Bytes && value.GetKind() != Variant::Kind::String)
            throw EOleException(kWrongTypeMessage);
          buffer->Bytes = value.AsText();
          buffer->Indicator = static_cast<SQLLEN>(buffer->Bytes.size());
        }
        sqlType = buffer->Bytes.size() > kLongBinaryBytes ? SQL_LONGVARBINARY : SQL_VARBINARY;
        columnSize = ColumnSize(buffer->Bytes.size(), parameter.Size);
        data = buffer->Bytes.data();
        dataLength = buffer->Indicator;
        break;
      default: {
        if (!isNull) {
          buffer->Wide = os::Utf8ToUtf16(value.InvariantText());
          buffer->Indicator = static_cast<SQLLEN>(buffer->Wide.size() * sizeof(char16_t));
        }
        // Column size and limit count UTF-16 units, the indicator bytes: "abc" has 3 units and an
        // indicator of 6. A null leaves Wide empty and so goes as SQL_WVARCHAR.
        sqlType = buffer->Wide.size() > kLongTextUnits ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
        columnSize = ColumnSize(buffer->Wide.size(), parameter.Size);
        data = buffer->Wide.data();
        dataLength = buffer->Indicator;
        break;
      }
    }
    // For a null text, binary or decimal value dataLength holds SQL_NULL_DATA, which is negative,
    // so it is raised to 0; the indicator alone tells the driver of the null.
    Check(SQLBindParameter(statement, number, SQL_PARAM_INPUT, cType, sqlType, columnSize, digits,
                           data, std::max<SQLLEN>(dataLength, 0), &buffer->Indicator),
          SQL_HANDLE_STMT, statement);
    buffers_.push_back(std::move(buffer));
  }
}

}  // namespace platform::ado::odbc
