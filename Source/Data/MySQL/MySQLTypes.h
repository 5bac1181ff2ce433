#pragma once
// The MySQL driver's rules over versions, field descriptions and connection flags. Pure
// functions, safe on any thread (the type word reads the library's character-set table).

#include <mysql.h>

#include <string>
#include <string_view>

namespace zolt::MySQL {

// Client libraries and servers of 3.23 and 4.0 take the old rules: no transactions on the
// server, the text-substitution query, DECIMAL read as FLOAT. Every other version (4.1, 5.x,
// and the version numbers of today's libraries and servers) takes the 4.1 rules.
bool IsOldVersion(std::string_view version);

// Which of the two field-type readings applies.
enum class TFieldTypeReader { Old, Current };

// The type word of a result column. Text columns give VARCHAR(n) with n in characters.
std::string TypeWordOf(const MYSQL_FIELD& field, TFieldTypeReader reader);

// The client flags named in a comma text (any case); unknown names are ignored.
unsigned long ClientFlagsOf(std::string_view commaText);

}  // namespace zolt::MySQL
