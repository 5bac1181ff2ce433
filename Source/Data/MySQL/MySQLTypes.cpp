/*
 * Translates between the MySQL client library's numbers and the words the data layer uses. A
 * result column's type code, together with its character set for text, becomes a type word; a
 * comma text of flag names becomes one bit mask for the connection. The functions keep no state of
 * their own, but measuring a text column goes through the client library's character-set lookup.
 */
#include "Source/Data/MySQL/MySQLTypes.h"

#include "Source/Core/WideStrings.h"
#include "Source/Data/MySQL/LibMySQL.h"
#include "Source/Data/SQLDefs.h"

namespace zolt::MySQL {
namespace {

struct TClientFlag {
  const char* Name;
  unsigned long Value;
};

constexpr TClientFlag kClientFlags[] = {
    {"CLIENT_FOUND_ROWS", 2},
    {"CLIENT_NO_SCHEMA", 16},
    {"CLIENT_COMPRESS", 32},
    {"CLIENT_ODBC", 64},
    {"CLIENT_LOCAL_FILES", 128},
    {"CLIENT_IGNORE_SPACE", 256},
    {"CLIENT_INTERACTIVE", 1024},
    {"CLIENT_SSL", 2048},
    {"CLIENT_MULTI_STATEMENTS", 65536},
    {"CLIENT_MULTI_RESULTS", 131072},
};

// A text column's declared length in characters: the library gives it in bytes of the
// connection's character set.
unsigned long Characters(const MYSQL_FIELD& field) {
  const MARIADB_CHARSET_INFO* charset = LibMySQL::Get().mariadb_get_charset_by_nr(field.charsetnr);
  // A length of 80 with a char_maxlen of 4 gives 20; an unknown or single-byte character set
  // leaves the length as it is.
  return charset && charset->char_maxlen > 1 ? field.length / charset->char_maxlen : field.length;
}

}  // namespace

bool IsOldVersion(std::string_view version) {
  // Compares the start alone, so "10.4.0" is not old although it contains "4.0".
  return version.starts_with("3.23") || version.starts_with("4.0");
}

std::string TypeWordOf(const MYSQL_FIELD& field, TFieldTypeReader reader) {
  switch (field.type) {
    case MYSQL_TYPE_DECIMAL:
      return std::string(reader == TFieldTypeReader::Old ? SQLTypes::FLOAT : SQLTypes::MONEY);
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
      return std::string(SQLTypes::INTEGER);
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return std::string(SQLTypes::FLOAT);
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_NEWDATE:
      return std::string(SQLTypes::DATE);
    case MYSQL_TYPE_LONGLONG:
      return std::string(SQLTypes::INT64);
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
      return std::string(SQLTypes::VARCHAR) + "(" + std::to_string(Characters(field)) + ")";
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      return std::string(SQLTypes::BLOB);
    default:  // NULL, VARCHAR, BIT, NEWDECIMAL, GEOMETRY and the types of later servers
      return {};
  }
}

unsigned long ClientFlagsOf(std::string_view commaText) {
  TWideStrings names;
  // Both sides are upper-cased and the bits are joined with OR, so a repeated name changes
  // nothing: "client_ssl,CLIENT_COMPRESS" gives 2048 + 32 = 2080.
  names.SetCommaText(WideUpperCase(commaText));
  unsigned long flags = 0;
  for (int i = 0; i < names.Count(); ++i)
    for (const TClientFlag& flag : kClientFlags)
      if (WideUpperCase(names.Strings(i)) == flag.Name) flags |= flag.Value;
  return flags;
}

}  // namespace zolt::MySQL
