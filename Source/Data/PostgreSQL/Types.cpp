/*
 * Maps PostgreSQL types to type words through two constant tables, one keyed by type OID and one
 * by type name. Both lookups scan their table from the start and fall back to VARCHAR, so a type
 * needs an entry only when its word is another one or when it carries a length.
 */
#include "Source/Data/PostgreSQL/Types.h"

#include <utility>

#include "Source/Data/SQLDefs.h"

namespace zolt::PostgreSQL {
namespace {

using namespace SQLTypes;

// Types left out read as VARCHAR, as 1043 (varchar) and 2950 (uuid) do.
constexpr std::pair<Oid, std::string_view> kOidWords[] = {
    {16, INTEGER}, {21, INTEGER}, {23, INTEGER}, {20, INT64},  {700, FLOAT}, {701, FLOAT},
    {1700, FLOAT}, {790, MONEY},  {25, MEMO},    {1082, DATE}, {1083, DATE}, {1114, DATE},
    {1184, DATE},  {1186, DATE},  {1266, DATE},  {17, BLOB},   {600, BLOB},  {601, BLOB},
    {602, BLOB},   {603, BLOB},   {604, BLOB},   {628, BLOB},  {650, BLOB},  {718, BLOB},
    {829, BLOB},   {869, BLOB}};

// An empty word marks the text types whose word carries the length.
constexpr std::pair<std::string_view, std::string_view> kNameWords[] = {
    {"character varying", ""},
    {"character", ""},
    {"bit", ""},
    {"bit varying", ""},
    {"integer", INTEGER},
    {"smallint", INTEGER},
    {"boolean", INTEGER},
    {"serial", INTEGER},
    {"bigint", INT64},
    {"bigserial", INT64},
    {"text", MEMO},
    {"money", MONEY},
    {"numeric", FLOAT},
    {"double precision", FLOAT},
    {"real", FLOAT},
    {"interval", DATE},
    {"date", DATE},
    {"time without time zone", DATE},
    {"time with time zone", DATE},
    {"timestamp without time zone", DATE},
    {"timestamp with time zone", DATE},
    {"box", BLOB},
    {"bytea", BLOB},
    {"cidr", BLOB},
    {"circle", BLOB},
    {"inet", BLOB},
    {"line", BLOB},
    {"lseg", BLOB},
    {"macaddr", BLOB},
    {"path", BLOB},
    {"point", BLOB},
    {"polygon", BLOB}};

}  // namespace

std::string_view TypeWordOfOid(Oid type) {
  // The word returned views a constant, so it stays valid after the call.
  for (const auto& [oid, word] : kOidWords)
    if (oid == type) return word;
  return VARCHAR;
}

std::string TypeWordOfName(std::string_view dataType, std::string_view length) {
  for (const auto& [name, word] : kNameWords) {
    // The comparison is exact, letter case included.
    if (name != dataType) continue;
    if (!word.empty()) return std::string(word);
    // Only the text types get here: "character varying" with length "40" gives VARCHAR(40),
    // without a length plain VARCHAR.
    if (length.empty()) return std::string(VARCHAR);
    return "VARCHAR(" + std::string(length) + ")";
  }
  return std::string(VARCHAR);
}

}  // namespace zolt::PostgreSQL
