// The schema rowsets of the ODBC provider: ODBC's catalogue functions, with their rows
// rewritten into the columns that ADO's schema rowsets have (SchemaRowsets.h).

#include <functional>

#include "platform/ado/AdoErrors.h"
#include "platform/ado/OdbcSession.h"
#include "platform/ado/SchemaRowsets.h"

namespace platform::ado::odbc {
namespace {

// An argument of a catalogue function: null for "any", else the text.
class Argument {
 public:
  // An empty restriction leaves given_ false, so data() yields a null pointer and length() 0. ODBC
  // treats a null pointer and an empty string differently in catalogue calls: the first sets no
  // limit, the second can ask for objects that have no such qualifier.
  explicit Argument(const std::string& value) : given_(!value.empty()), text_(value) {}
  SQLWCHAR* data() { return given_ ? text_.data() : nullptr; }
  SQLSMALLINT length() const { return given_ ? text_.shortLength() : 0; }

 private:
  bool given_;
  WideText text_;
};

// A search pattern that matches `value` literally: the driver's escape before '_' and '%'.
std::string LiteralPattern(SQLHDBC dbc, const std::string& value) {
  // An empty value stays empty, so that Argument still turns it into "any".
  if (value.empty()) return value;
  SQLWCHAR escape[8] = {};
  SQLSMALLINT length = 0;
  // Without an escape from the driver the value goes on unchanged, and '_' and '%' in it keep
  // their wildcard meaning.
  if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_SEARCH_PATTERN_ESCAPE, escape, sizeof escape, &length)) ||
      length == 0)
    return value;
  // SQLGetInfoW reports the length in bytes, while Narrow is given a count of characters: with a
  // two-byte SQLWCHAR, a length of 2 is one character.
  const std::string prefix = Narrow(escape, static_cast<size_t>(length) / sizeof(SQLWCHAR));
  std::string pattern;
  for (char c : value) {
    // The escape character is itself escaped, or it would swallow the character after it. With a
    // backslash as escape, a_b becomes a\_b and a\b becomes a\\b.
    if (c == '_' || c == '%' || prefix == std::string(1, c)) pattern += prefix;
    pattern += c;
  }
  return pattern;
}

// Runs one catalogue function on a fresh statement and wraps its rows in an OdbcResult, which then
// shares ownership of the statement. NewStatement raises on a closed connection before the call is
// made; if the call itself fails, Check raises and the statement goes with the last reference to
// it.
std::unique_ptr<OdbcResult> Catalogue(const std::shared_ptr<ConnectionState>& connection,
                                      const std::function<SQLRETURN(SQLHSTMT)>& call) {
  std::shared_ptr<StatementHandle> statement = connection->NewStatement();
  Check(call(statement->Statement.get()), statement->Statement);
  return std::make_unique<OdbcResult>(connection, statement);
}

// Restrictions come by position: catalogue, schema, table, type. Schema and table are search
// patterns to SQLTablesW, hence the escaping.
std::unique_ptr<IProviderResult> Tables(const std::shared_ptr<ConnectionState>& connection,
                                        const std::vector<Variant>& restrictions) {
  SQLHDBC dbc = connection->Connection.get();
  Argument catalog(SchemaRestriction(restrictions, 0));
  Argument schema(LiteralPattern(dbc, SchemaRestriction(restrictions, 1)));
  Argument table(LiteralPattern(dbc, SchemaRestriction(restrictions, 2)));
  Argument type(SchemaRestriction(restrictions, 3));
  // The lambda captures the arguments by reference. That holds because Catalogue makes the call
  // before it returns, while they are still in scope.
  return TablesRowset(Catalogue(connection, [&](SQLHSTMT h) {
    return SQLTablesW(h, catalog.data(), catalog.length(), schema.data(), schema.length(),
                      table.data(), table.length(), type.data(), type.length());
  }));
}

// SQLStatisticsW takes its names as plain arguments and not as patterns, so they go unescaped; an
// added escape would become part of the name.
std::unique_ptr<IProviderResult> Indexes(const std::shared_ptr<ConnectionState>& connection,
                                         const std::vector<Variant>& restrictions) {
  Argument table(IndexesTableRestriction(restrictions));
  Argument catalog(SchemaRestriction(restrictions, 0));
  Argument schema(SchemaRestriction(restrictions, 1));
  return IndexesRowset(Catalogue(connection,
                                 [&](SQLHSTMT h) {
                                   // SQL_INDEX_ALL asks for unique and non-unique indexes alike.
                                   // SQL_QUICK lets the driver leave out cardinality and page
                                   // counts that it does not have at hand.
                                   return SQLStatisticsW(h, catalog.data(), catalog.length(),
                                                         schema.data(), schema.length(),
                                                         table.data(), table.length(),
                                                         SQL_INDEX_ALL, SQL_QUICK);
                                 }),
                       restrictions);
}

// Schema and name are patterns here, as in Tables. The restrictions also go on to
// ProceduresRowset, since SQLProceduresW can filter by catalogue, schema and name only.
std::unique_ptr<IProviderResult> Procedures(const std::shared_ptr<ConnectionState>& connection,
                                            const std::vector<Variant>& restrictions) {
  SQLHDBC dbc = connection->Connection.get();
  Argument catalog(SchemaRestriction(restrictions, 0));
  Argument schema(LiteralPattern(dbc, SchemaRestriction(restrictions, 1)));
  Argument name(LiteralPattern(dbc, SchemaRestriction(restrictions, 2)));
  return ProceduresRowset(Catalogue(connection,
                                    [&](SQLHSTMT h) {
                                      return SQLProceduresW(h, catalog.data(), catalog.length(),
                                                            schema.data(), schema.length(),
                                                            name.data(), name.length());
                                    }),
                          restrictions);
}

}  // namespace

std::unique_ptr<IProviderResult> OpenSchema(const std::shared_ptr<ConnectionState>& connection,
                                            SchemaEnum schema,
                                            const std::vector<Variant>& restrictions) {
  switch (schema) {
    case adSchemaTables:
      return Tables(connection, restrictions);
    case adSchemaIndexes:
      return Indexes(connection, restrictions);
    case adSchemaProcedures:
      return Procedures(connection, restrictions);
  }
  // Any other schema raises here, before a statement is created.
  throw EOleException(AdoMessages::kNotCapable);
}

}  // namespace platform::ado::odbc
