/*
 * Translates between SQLite's loosely typed values and typed ADO columns and parameters, following
 * the conventions of the SQLite ODBC driver. DescribeColumn settles a column's type once, from its
 * declared type or else from the first row's value; the caller then passes that type to ReadValue
 * for each row, which converts whatever SQLite actually stored. In the other direction
 * BindParameters checks and binds a full parameter list before the statement is stepped. Nothing
 * is kept between calls, and failures reported by SQLite leave through RaiseError as
 * EOleException.
 */
#include "platform/ado/SqliteTypes.h"

#include <sqlext.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/ado/AdoErrors.h"
#include "platform/ado/OdbcTypes.h"
#include "platform/ado/ParameterValues.h"
#include "platform/os/AsciiCase.h"

namespace platform::ado::sqlite {
namespace {

// The longest text the driver gives an untyped or unsized text column, and a long one.
constexpr SQLULEN kDefaultTextSize = 255;
constexpr SQLULEN kLongSize = 65536;

// The driver's SQL types of declared type names, matched as prefixes in this order; with the
// column sizes it reports and whether "unsigned" in the name counts.
struct DeclaredType {
  // Lower case, because the declared name is lowered before it is compared.
  std::string_view Prefix;
  SQLSMALLINT SqlType;
  SQLULEN Size;
  bool Signed;
};

// The first match wins, so longer names must stand before their own prefixes: "inter" keeps
// "interval" from being read as "int", "timestamp" precedes "time" and "datetime" precedes "date".
// "integer" does not start with "inter" and so reaches "int".
constexpr DeclaredType kDeclaredTypes[] = {
    {"inter", SQL_VARCHAR, kDefaultTextSize, false},
    {"int", SQL_INTEGER, 10, true},
    {"mediumint", SQL_INTEGER, 10, true},
    {"numeric", SQL_DOUBLE, 54, false},
    {"tinyint", SQL_TINYINT, 4, true},
    {"smallint", SQL_SMALLINT, 6, true},
    {"float", SQL_DOUBLE, 54, false},
    {"double", SQL_DOUBLE, 54, false},
    {"real", SQL_DOUBLE, 54, false},
    {"timestamp", SQL_TYPE_TIMESTAMP, 32, false},
    {"datetime", SQL_TYPE_TIMESTAMP, 32, false},
    {"time", SQL_TYPE_TIME, 8, false},
    {"date", SQL_TYPE_DATE, 10, false},
    {"text", SQL_LONGVARCHAR, kLongSize, false},
    {"memo", SQL_LONGVARCHAR, kLongSize, false},
    {"longvarchar", SQL_LONGVARCHAR, kLongSize, false},
    {"bool", SQL_BIT, 1, false},
    {"bit", SQL_BIT, 1, false},
    {"bigint", SQL_BIGINT, 20, true},
    {"blob", SQL_BINARY, kDefaultTextSize, false},
    {"varbinary", SQL_VARBINARY, kDefaultTextSize, false},
    {"longvarbinary", SQL_LONGVARBINARY, kLongSize, false},
};

// The declared type that an expression's first value stands for.
const char* StorageTypeName(int storageClass) {
  switch (storageClass) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "double";
    case SQLITE_BLOB:
      return "blob";
    // Text and null both land here. "varchar" matches no table entry, so the column takes the text
    // default of 255.
    default:
      return "varchar";
  }
}

ColumnInfo ColumnOfDeclaredType(std::string name, const std::string& declared) {
  const std::string type = os::AsciiLowerCase(declared);
  // Names that match no prefix, such as varchar or char, keep this default.
  DeclaredType match{"", SQL_VARCHAR, kDefaultTextSize, false};
  for (const DeclaredType& candidate : kDeclaredTypes)
    if (type.starts_with(candidate.Prefix)) {
      match = candidate;
      break;
    }
  SQLULEN size = match.Size;
  const size_t open = type.find('(');
  // A length in the declaration replaces the table's size: "varchar(40)" gives 40, and
  // "numeric(10,2)" gives 10 because strtoul stops at the comma. Without a digit after the
  // parenthesis the table's size stays.
  if (open != std::string::npos && std::isdigit(static_cast<unsigned char>(type[open + 1])))
    size = std::strtoul(type.c_str() + open + 1, nullptr, 10);
  SQLSMALLINT sqlType = match.SqlType;
  // "varchar(300)" therefore becomes long text of size 300, while "varchar(255)" stays plain
  // varchar.
  if (sqlType == SQL_VARCHAR && size > kDefaultTextSize) sqlType = SQL_LONGVARCHAR;
  const bool isUnsigned = match.Signed && type.find("unsigned") != std::string::npos;
  return odbc::DescribedColumn(std::move(name), sqlType, size, 0, isUnsigned);
}

// The value's text as the driver holds it: SQLite's text of numbers and text, X'..' for bytes.
std::string TextOf(sqlite3_stmt* statement, int column) {
  // The value must not be NULL, for which sqlite3_column_text returns a null pointer; ReadValue
  // sorts those out first. The type is asked before any conversion, since SQLite leaves it
  // undefined afterwards.
  if (sqlite3_column_type(statement, column) == SQLITE_BLOB) {
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
    const int length = sqlite3_column_bytes(statement, column);
    std::string text = "X'";
    for (int i = 0; i < length; ++i) {
      // Two digits and the terminator; the bytes 0A FF come out as X'0AFF'.
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
      text += hex;
    }
    return text + "'";
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  // The length is asked after the text, so it counts the converted UTF-8 bytes; passing it keeps
  // embedded zero bytes.
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// The driver's truth of a text: a number other than 0, or one that starts like yes or true.
bool TruthOf(const std::string& text) {
  // strtol reads the leading whole number only: "10" is true, "0" and "0.5" are false. Other texts
  // go by their first letter, so "yes" and "t" are true and "on" is false.
  if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])))
    return std::strtol(text.c_str(), nullptr, 10) != 0;
  return !text.empty() && std::strchr("Yy123456789Tt", text[0]) != nullptr;
}

// Reads `count` digits at `at`; false when there are fewer.
bool Digits(const char*& at, int count, int& value) {
  // Both `at` and `value` may be changed when this fails, so callers advance a copy of their
  // position. The string's terminator is not a digit and ends the reading.
  value = 0;
  for (int i = 0; i < count; ++i, ++at) {
    if (!std::isdigit(static_cast<unsigned char>(*at))) return false;
    value = value * 10 + (*at - '0');
  }
  return true;
}

// yyyy-mm-dd, or yyyymmdd where `compact`.
bool ReadDatePart(const char*& at, bool compact, DateValue& value) {
  // `at` moves only on success, which lets ReadDateTime try a time at the same place; fields of
  // `value` may already be overwritten.
  const char* p = at;
  if (!Digits(p, 4, value.Year)) return false;
  // The first separator decides for both: "2024-03-05" and, where compact, "20240305" are read,
  // but "2024-0305" is not.
  const bool dashed = *p == '-';
  if (!dashed && !compact) return false;
  if (dashed) ++p;
  if (!Digits(p, 2, value.Month)) return false;
  if (dashed && *p++ != '-') return false;
  if (!Digits(p, 2, value.Day)) return false;
  at = p;
  return true;
}

// hh:mm:ss or hhmmss, then a fraction of the second.
bool ReadTimePart(const char*& at, DateValue& value) {
  const char* p = at;
  // Seconds are required, so "14:30" is not a time.
  if (!Digits(p, 2, value.Hour)) return false;
  const bool colons = *p == ':';
  if (colons) ++p;
  if (!Digits(p, 2, value.Minute)) return false;
  if (colons && *p++ != ':') return false;
  if (!Digits(p, 2, value.Second)) return false;
  // Without colons the fraction may follow the seconds directly, with no point.
  if (*p == '.' || (!colons && std::isdigit(static_cast<unsigned char>(*p)))) {
    if (*p == '.') ++p;
    // Nanoseconds of the first decimal: ".25" adds 200000000 and 50000000. After nine digits the
    // scale is 0 and further digits add nothing. The sum is added to Nanosecond, so callers pass a
    // fresh DateValue.
    int scale = 100000000;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p, scale /= 10)
      value.Nanosecond += (*p - '0') * scale;
  }
  at = p;
  return true;
}

// A date, time or timestamp as the driver reads it: a date then a time, or a time then a date.
bool ReadDateTime(const std::string& text, ValueForm form, DateValue& value) {
  const char* at = text.c_str();
  while (*at == ' ') ++at;
  // The driver reads yyyymmdd in a timestamp only.
  if (ReadDatePart(at, form != ValueForm::Date, value)) {
    while (*at == ' ' || *at == 'T') ++at;
    // Read into a separate value so that a broken time leaves no trace: "2024-03-05 14:3" keeps
    // its date and does not pick up hour 14. Only the Time form insists on a time here.
    DateValue time;
    if (ReadTimePart(at, time))
      value.Hour = time.Hour, value.Minute = time.Minute, value.Second = time.Second,
      value.Nanosecond = time.Nanosecond;
    else if (form == ValueForm::Time)
      return false;
    return true;
  }
  if (form == ValueForm::Date) return false;
  DateValue time;
  if (!ReadTimePart(at, time)) return false;
  while (*at == ' ') ++at;
  // A timestamp that starts with its time needs a dashed date after it, as in "14:30:00
  // 2024-03-05"; a time alone is refused.
  if (form == ValueForm::Timestamp && !ReadDatePart(at, false, value)) return false;
  value.Hour = time.Hour, value.Minute = time.Minute, value.Second = time.Second,
  value.Nanosecond = time.Nanosecond;
  return true;
}

Variant DateOf(const std::string& text, ValueForm form) {
  DateValue value;
  // Text that cannot be read as the wanted form becomes null instead of an error.
  if (!ReadDateTime(text, form, value)) return Variant::Null();
  if (form == ValueForm::Date) return Variant::Date({value.Year, value.Month, value.Day});
  if (form == ValueForm::Time) {
    // A fresh value leaves out any date read along with the time, and the fraction of the second.
    DateValue time;
    time.Hour = value.Hour, time.Minute = value.Minute, time.Second = value.Second;
    return Variant::Date(time);
  }
  return Variant::Date(value);
}

// A date, time or timestamp parameter's text as the driver stores it: yyyy-mm-dd, hh:nn:ss,
// yyyy-mm-dd hh:nn:ss.fff.
std::string DateTimeText(const DateValue& d, ParameterForm form) {
  // The longest form takes 23 characters and the terminator. Milliseconds are cut off, not
  // rounded: 999999999 nanoseconds print as .999.
  char text[40];
  if (form == ParameterForm::Date)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.Year, d.Month, d.Day);
  else if (form == ParameterForm::Time)
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", d.Hour, d.Minute, d.Second);
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", d.Year, d.Month, d.Day,
                  d.Hour, d.Minute, d.Second, d.Nanosecond / 1000000);
  return text;
}

}  // namespace

void RaiseError(sqlite3* db) {
  // Call this before anything else uses the connection, since SQLite keeps only its latest error.
  // The mask reduces an extended code to its primary one, for example 2067 to 19.
  throw EOleException("[SQLite]" + std::string(sqlite3_errmsg(db)) + " (" +
                      std::to_string(sqlite3_errcode(db) & 0xff) + ")");
}

ColumnInfo DescribeColumn(sqlite3_stmt* statement, int column, bool hasRow) {
  // The driver shortens table.column (and view.table.column) to what follows the first dot,
  // or the second when there is one, whatever the name is.
  std::string name = sqlite3_column_name(statement, column);
  const size_t first = name.find('.');
  if (first != std::string::npos) {
    // "t.id" and "v.t.id" both become "id", and "a.b.c.d" becomes "c.d".
    const size_t second = name.find('.', first + 1);
    name.erase(0, (second == std::string::npos ? first : second) + 1);
  }
  const char* declared = sqlite3_column_decltype(statement, column);
  if (declared) return ColumnOfDeclaredType(std::move(name), declared);
  // Without a declared type, as for an expression, the current row's value decides. With no row
  // there is no value to ask, so the column is described as text.
  return ColumnOfDeclaredType(
      std::move(name),
      StorageTypeName(hasRow ? sqlite3_column_type(statement, column) : SQLITE_NULL));
}

Variant ReadValue(sqlite3_stmt* statement, int column, DataTypeEnum type) {
  // Taken before the conversions below, after which SQLite no longer defines it.
  const int storage = sqlite3_column_type(statement, column);
  if (storage == SQLITE_NULL) return Variant::Null();
  switch (ReadForm(type)) {
    case ValueForm::Boolean:
      return Variant::Boolean(TruthOf(TextOf(statement, column)));
    case ValueForm::Integer: {
      if (storage == SQLITE_INTEGER)
        return Variant::Integer(sqlite3_column_int64(statement, column));
      const std::string text = TextOf(statement, column);
      char* end = nullptr;
      const long long number = std::strtoll(text.c_str(), &end, 10);
      // Leading digits are enough: a stored 3.7 reads as 3 and "12abc" as 12, while "abc" has no
      // number and gives null.
      return end == text.c_str() ? Variant::Null() : Variant::Integer(number);
    }
    case ValueForm::Double: {
      if (storage == SQLITE_INTEGER)
        return Variant::Double(static_cast<double>(sqlite3_column_int64(statement, column)));
      // Through SQLite's text of the number (15 digits), as the driver reads it.
      const std::string text = TextOf(statement, column);
      char* end = nullptr;
      const double number = std::strtod(text.c_str(), &end);
      return end == text.c_str() ? Variant::Null() : Variant::Double(number);
    }
    case ValueForm::Decimal:
      return Variant::Decimal(TextOf(statement, column));
    case ValueForm::Date:
    case ValueForm::Time:
    case ValueForm::Timestamp:
      return DateOf(TextOf(statement, column), ReadForm(type));
    case ValueForm::Bytes: {
      // These are the raw bytes, not the X'..' text that a blob gives in a text column. The
      // pointer is asked before the length so that both describe the same converted value.
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
      return Variant::Bytes(
          std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(statement, column))));
    }
    default:
      return Variant::String(TextOf(statement, column));
  }
}

void BindParameters(sqlite3_stmt* statement, const std::vector<ParameterInfo>& parameters) {
  const int markers = sqlite3_bind_parameter_count(statement);
  // Surplus parameters are ignored; only missing ones are an error.
  if (static_cast<int>(parameters.size()) < markers)
    throw EOleException("[SQLite]unbound parameters in query");
  // SQLite numbers markers from 1, the vector from 0.
  for (int number = 1; number <= markers; ++number) {
    const ParameterInfo& parameter = parameters[static_cast<size_t>(number - 1)];
    if (parameter.Direction != adParamInput && parameter.Direction != adParamUnknown)
      throw EOleException(AdoMessages::kNotCapable);
    const Variant& value = parameter.Value;
    int rc = SQLITE_OK;
    // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the callers below pass
    // temporaries that are gone before the statement is stepped.
    const auto bindText = [&](const std::string& text) {
      return sqlite3_bind_text(statement, number, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
    };
    // Handled ahead of the type, so the conversions below never see a missing value.
    if (value.IsNullOrEmpty()) {
      rc = sqlite3_bind_null(statement, number);
    } else {
      switch (BindForm(parameter.Type)) {
        case ParameterForm::Boolean:
          rc = sqlite3_bind_int(statement, number, ToInteger(value) != 0);
          break;
        case ParameterForm::Integer:
          // Narrowed to 32 bits before binding; larger values need the BigInt form.
          rc = sqlite3_bind_int64(statement, number, static_cast<int32_t>(ToInteger(value)));
          break;
        case ParameterForm::BigInt:
          rc = sqlite3_bind_int64(statement, number, ToInteger(value));
          break;
        case ParameterForm::Double:
          rc = sqlite3_bind_double(statement, number, ToDouble(value));
          break;
        case ParameterForm::Decimal:
          // Bound as text, which avoids rounding the digits through a double.
          rc = bindText(ToDecimalText(value));
          break;
        case ParameterForm::Date:
        case ParameterForm::Time:
        case ParameterForm::Timestamp:
          rc = bindText(DateTimeText(ToDate(value), BindForm(parameter.Type)));
          break;
        case ParameterForm::Bytes:
          // A string is accepted as its own bytes; other kinds are refused rather than converted.
          if (value.GetKind() != Variant::Kind::Bytes && value.GetKind() != Variant::Kind::String)
            throw EOleException(kWrongTypeMessage);
          rc = sqlite3_bind_blob64(statement, number, value.AsText().data(), value.AsText().size(),
                                   SQLITE_TRANSIENT);
          break;
        default:
          rc = bindText(value.InvariantText());
          break;
      }
    }
    // Markers bound before a failure stay bound, so clear the bindings before using the statement
    // again.
    if (rc != SQLITE_OK) RaiseError(sqlite3_db_handle(statement));
  }
}

std::vector<ParameterInfo> DescribeParameters(sqlite3_stmt* statement) {
  std::vector<ParameterInfo> parameters;
  const int markers = sqlite3_bind_parameter_count(statement);
  for (int number = 1; number <= markers; ++number) {
    ParameterInfo parameter;
    parameter.Name = "Param" + std::to_string(number);
    // SQLite gives no type for a marker, so each is described as long text of 65536, under a name
    // made from its number.
    parameter.Type = adLongVarChar;
    parameter.Size = static_cast<int64_t>(kLongSize);
    parameter.Precision = static_cast<int>(kLongSize);
    parameters.push_back(std::move(parameter));
  }
  return parameters;
}

}  // namespace platform::ado::sqlite
