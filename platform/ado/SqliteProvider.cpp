#include "platform/ado/SqliteProvider.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/ado/AdoErrors.h"
#include "platform/ado/ConnectionString.h"
#include "platform/ado/SchemaRowsets.h"
#include "platform/ado/SqliteTypes.h"
#include "platform/automation/HandlePtr.h"
#include "platform/os/AsciiCase.h"

namespace platform::ado {
namespace {

using StatementPtr = automation::HandlePtr<sqlite3_stmt, sqlite3_finalize>;

// The SQLite ODBC driver's lock time-out when the connection string gives none.
constexpr int kDefaultTimeoutMilliseconds = 100000;

constexpr const char* kOneStatementOnly = "[SQLite]only one SQL statement allowed";

// Rows passed by Skip from this many on are left out by SQLite itself, in a run of the statement
// with an offset; fewer are stepped, which costs less than a second run.
constexpr int kLeastOffsetRows = 100;

// A prepared statement of a connection; empty once the connection has finalized it, or for
// text without a statement (blanks, comments).
struct StatementHandle {
  StatementPtr Statement;
  std::string Sql;
  // The statement with an offset clause (ConnectionState::PrepareWithOffset), made when a
  // result first asks for it; null when the statement takes none.
  std::shared_ptr<StatementHandle> Offset;
  bool OffsetTried = false;
};

// One connection's state shared by its session, statements and results, so that closing the
// session finalizes every statement before the database closes.
struct ConnectionState {
  sqlite3* Db = nullptr;
  std::vector<std::weak_ptr<StatementHandle>> Statements;

  ~ConnectionState() { Close(); }

  sqlite3* Live() const {
    if (!Db) throw EOleException(AdoMessages::kObjectClosed);
    return Db;
  }

  std::shared_ptr<StatementHandle> Prepare(const std::string& sql) {
    sqlite3* db = Live();
    std::erase_if(Statements, [](const std::weak_ptr<StatementHandle>& s) { return s.expired(); });
    auto handle = std::make_shared<StatementHandle>();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK)
      sqlite::RaiseError(db);
    handle->Statement.reset(raw);
    handle->Sql = sql;
    const char* end = sql.data() + sql.size();
    if (raw && std::any_of(tail, end, [](char c) { return c != ' ' && (c < '\t' || c > '\r'); })) {
      sqlite3_stmt* next = nullptr;
      sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, nullptr);
      const bool another = next != nullptr || sqlite3_errcode(db) != SQLITE_OK;
      sqlite3_finalize(next);
      if (another) throw EOleException(kOneStatementOnly);
    }
    Statements.push_back(handle);
    return handle;
  }

  // The statement with "LIMIT -1 OFFSET ?" after it, the offset its last parameter; null where
  // SQLite does not read that as the offset of the whole result: a statement with a LIMIT of
  // its own, one that is not a read-only query, an EXPLAIN, or a clause left in a comment.
  std::shared_ptr<StatementHandle> PrepareWithOffset(const StatementHandle& plain) {
    sqlite3* db = Live();
    const std::string sql = plain.Sql + "\nLIMIT -1 OFFSET ?";
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    auto handle = std::make_shared<StatementHandle>();
    handle->Statement.reset(raw);
    handle->Sql = sql;
    if (rc != SQLITE_OK || !raw || !plain.Statement || !sqlite3_stmt_readonly(raw) ||
        sqlite3_stmt_isexplain(raw) != 0 ||
        sqlite3_bind_parameter_count(raw) !=
            sqlite3_bind_parameter_count(plain.Statement.get()) + 1)
      return nullptr;
    Statements.push_back(handle);
    return handle;
  }

  // Runs a statement without rows (BEGIN, COMMIT, ROLLBACK).
  void RunWithoutRows(const char* sql) {
    if (sqlite3_exec(Live(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) sqlite::RaiseError(Db);
  }

  bool InTransaction() const { return sqlite3_get_autocommit(Live()) == 0; }

  void Close() noexcept {
    for (const std::weak_ptr<StatementHandle>& weak : Statements)
      if (const std::shared_ptr<StatementHandle> statement = weak.lock())
        statement->Statement.reset();
    Statements.clear();
    if (Db) sqlite3_close_v2(Db);
    Db = nullptr;
  }
};

// The result of one run of a statement, stepped as it is read. Running it steps to the first
// row, so that its failures come from the run and its expressions take their first values' types.
class SqliteResult : public IProviderResult {
 public:
  SqliteResult(std::shared_ptr<ConnectionState> connection,
               std::shared_ptr<StatementHandle> statement, std::vector<ParameterInfo> parameters)
      : connection_(std::move(connection)),
        statement_(std::move(statement)),
        parameters_(std::move(parameters)) {
    sqlite3_stmt* handle = statement_->Statement.get();
    if (!handle) return;
    onRow_ = Step();
    const int count = sqlite3_column_count(handle);
    for (int column = 0; column < count; ++column)
      columns_.push_back(sqlite::DescribeColumn(handle, column, onRow_));
  }

  ~SqliteResult() override {
    if (statement_->Statement) sqlite3_reset(statement_->Statement.get());
  }

  const std::vector<ColumnInfo>& Columns() const override { return columns_; }

  bool Fetch(std::vector<Variant>& row) override {
    if (!Advance()) return false;
    sqlite3_stmt* handle = statement_->Statement.get();
    row.clear();
    for (size_t column = 0; column < columns_.size(); ++column)
      row.push_back(sqlite::ReadValue(handle, static_cast<int>(column), columns_[column].Type));
    return true;
  }

  int Skip(int count) override {
    if (count >= kLeastOffsetRows && SkipByOffset(count)) return count;
    int passed = 0;
    while (passed < count && Advance()) ++passed;
    return passed;
  }

  std::unique_ptr<IProviderResult> NextResult() override {
    Finish();
    return nullptr;
  }

 private:
  // Moves onto the next row; false at the end.
  bool Advance() {
    if (finished_ || columns_.empty()) return false;
    connection_->Live();
    if (!std::exchange(onRow_, false) && !Step()) return false;
    ++passed_;
    return true;
  }

  // Goes on in a run of the statement with an offset that SQLite passes without making the
  // rows, when it takes one and a row follows those count rows; the run starts while this one
  // still reads, so that both read the same data. False, with nothing moved, otherwise: the
  // rows are then stepped, which also tells how many were left.
  bool SkipByOffset(int count) {
    if (finished_ || columns_.empty()) return false;
    connection_->Live();
    if (!statement_->OffsetTried) {
      statement_->OffsetTried = true;
      statement_->Offset = connection_->PrepareWithOffset(*statement_);
    }
    std::shared_ptr<StatementHandle> offset = statement_->Offset;
    if (!offset) return false;
    // A result still reading it keeps it; this one gets its own.
    if (offset.use_count() > 2 && !(offset = connection_->PrepareWithOffset(*statement_)))
      return false;
    sqlite3_stmt* handle = offset->Statement.get();
    sqlite3_reset(handle);
    sqlite3_clear_bindings(handle);
    std::vector<ParameterInfo> parameters = parameters_;
    parameters.resize(static_cast<size_t>(sqlite3_bind_parameter_count(handle)));
    parameters.back().Type = adBigInt;
    parameters.back().Value = Variant::Integer(passed_ + count);
    sqlite::BindParameters(handle, parameters);
    if (sqlite3_step(handle) != SQLITE_ROW) {
      sqlite3_reset(handle);
      return false;
    }
    sqlite3_reset(statement_->Statement.get());
    statement_ = std::move(offset);
    onRow_ = true;
    passed_ += count;
    return true;
  }

  bool Step() {
    sqlite3_stmt* handle = statement_->Statement.get();
    const int rc = sqlite3_step(handle);
    if (rc == SQLITE_ROW) return true;
    Finish();
    if (rc != SQLITE_DONE) sqlite::RaiseError(connection_->Db);
    return false;
  }

  // Ends the run, which lets go of its locks.
  void Finish() {
    finished_ = true;
    if (statement_->Statement) sqlite3_reset(statement_->Statement.get());
  }

  std::shared_ptr<ConnectionState> connection_;
  std::shared_ptr<StatementHandle> statement_;
  std::vector<ParameterInfo> parameters_;  // of this run
  std::vector<ColumnInfo> columns_;
  int64_t passed_ = 0;     // rows read or passed
  bool onRow_ = false;     // stepped onto a row not yet read
  bool finished_ = false;  // stepped to the end, failed, or handed over
};

std::unique_ptr<IProviderResult> Run(const std::shared_ptr<ConnectionState>& connection,
                                     const std::shared_ptr<StatementHandle>& statement,
                                     const std::vector<ParameterInfo>& parameters) {
  if (sqlite3_stmt* handle = statement->Statement.get()) {
    sqlite3_reset(handle);
    sqlite3_clear_bindings(handle);
    sqlite::BindParameters(handle, parameters);
  }
  return std::make_unique<SqliteResult>(connection, statement, parameters);
}

class SqliteStatement : public IProviderStatement {
 public:
  SqliteStatement(std::shared_ptr<ConnectionState> connection, std::string sql)
      : connection_(std::move(connection)), sql_(std::move(sql)) {
    statement_ = connection_->Prepare(sql_);
  }

  std::vector<ParameterInfo> DescribeParameters() override {
    connection_->Live();
    sqlite3_stmt* handle = statement_->Statement.get();
    return handle ? sqlite::DescribeParameters(handle) : std::vector<ParameterInfo>();
  }

  // The command time-out is not used: a statement waits for locks as long as the connection's
  // Timeout says.
  std::unique_ptr<IProviderResult> Execute(const std::vector<ParameterInfo>& parameters,
                                           int /*timeoutSeconds*/) override {
    connection_->Live();
    // A result still reading the statement keeps it; this run gets one of its own.
    if (statement_.use_count() > 1) statement_ = connection_->Prepare(sql_);
    return Run(connection_, statement_, parameters);
  }

 private:
  std::shared_ptr<ConnectionState> connection_;
  std::string sql_;
  std::shared_ptr<StatementHandle> statement_;
};

// The schema rowsets from SQLite's catalogue, in the columns of ODBC's catalogue functions as
// the driver answers them (SchemaRowsets.h).
constexpr const char* kTablesSql =
    "SELECT NULL, NULL, name, upper(type), NULL FROM sqlite_master "
    "WHERE type IN (?1, ?2) AND (?3 = '' OR name = ?3 COLLATE NOCASE)";
// The driver lists a rowid primary key (one INTEGER column) as the unique index
// sqlite_autoindex_0, then the indexes as SQLite lists them; 3 is SQL_INDEX_OTHER.
constexpr const char* kIndexesSql =
    "SELECT c, s, t, u, q, n, ty, o, col, a, ca, pg, f FROM ("
    "SELECT '' AS c, '' AS s, ?1 AS t, 0 AS u, NULL AS q, 'sqlite_autoindex_0' AS n, 3 AS ty, "
    "1 AS o, p.name AS col, 'A' AS a, NULL AS ca, NULL AS pg, NULL AS f, -1 AS k1, 0 AS k2 "
    "FROM pragma_table_info(?1) p WHERE p.pk = 1 AND lower(p.type) = 'integer' "
    "AND (SELECT count(*) FROM pragma_table_info(?1) WHERE pk > 0) = 1 "
    "UNION ALL SELECT '', '', ?1, NOT l.\"unique\", NULL, l.name, 3, i.seqno + 1, i.name, 'A', "
    "NULL, NULL, NULL, l.seq, i.seqno "
    "FROM pragma_index_list(?1) l JOIN pragma_index_info(l.name) i) ORDER BY k1, k2";
constexpr const char* kProceduresSql =
    "SELECT NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL WHERE 0";

ParameterInfo TextParameter(std::string value) {
  ParameterInfo parameter;
  parameter.Type = adVarWChar;
  parameter.Value = Variant::String(std::move(value));
  return parameter;
}

// The table types of a restriction ("TABLE", "'TABLE','VIEW'"), as the catalogue's type names.
std::vector<ParameterInfo> TableTypeParameters(const std::string& restriction) {
  if (restriction.empty()) return {TextParameter("table"), TextParameter("view")};
  std::vector<ParameterInfo> types{TextParameter(""), TextParameter("")};
  size_t start = 0;
  while (start <= restriction.size()) {
    size_t end = restriction.find(',', start);
    if (end == std::string::npos) end = restriction.size();
    std::string type = os::AsciiUpperCase(restriction.substr(start, end - start));
    std::erase_if(type, [](char c) { return c == ' ' || c == '\'' || c == '"'; });
    if (type == "TABLE") types[0] = TextParameter("table");
    if (type == "VIEW") types[1] = TextParameter("view");
    start = end + 1;
  }
  return types;
}

class SqliteSession : public IProviderSession {
 public:
  explicit SqliteSession(std::shared_ptr<ConnectionState> connection)
      : connection_(std::move(connection)) {}
  ~SqliteSession() override { connection_->Close(); }

  std::unique_ptr<IProviderStatement> Prepare(const std::string& sql) override {
    return std::make_unique<SqliteStatement>(connection_, sql);
  }

  std::unique_ptr<IProviderResult> Execute(const std::string& sql,
                                           const std::vector<ParameterInfo>& parameters,
                                           int /*timeoutSeconds*/) override {
    return Run(connection_, connection_->Prepare(sql), parameters);
  }

  // SQLite has one isolation level, serializable, which is at least every level asked for.
  void BeginTransaction(IsolationLevelEnum /*level*/) override {
    if (!connection_->InTransaction()) connection_->RunWithoutRows("BEGIN");
  }

  void Commit() override { End("COMMIT"); }
  void Rollback() override { End("ROLLBACK"); }

  std::unique_ptr<IProviderResult> OpenSchema(SchemaEnum schema,
                                              const std::vector<Variant>& restrictions) override {
    connection_->Live();
    switch (schema) {
      case adSchemaTables: {
        std::vector<ParameterInfo> parameters =
            TableTypeParameters(SchemaRestriction(restrictions, 3));
        parameters.push_back(TextParameter(SchemaRestriction(restrictions, 2)));
        return TablesRowset(Execute(kTablesSql, parameters, 0));
      }
      case adSchemaIndexes:
        return IndexesRowset(
            Execute(kIndexesSql, {TextParameter(IndexesTableRestriction(restrictions))}, 0),
            restrictions);
      case adSchemaProcedures:
        return ProceduresRowset(Execute(kProceduresSql, {}, 0), restrictions);
    }
    throw EOleException(AdoMessages::kNotCapable);
  }

  void Close() override { connection_->Close(); }

 private:
  // Ends the transaction; automatic commit again, also when the end fails.
  void End(const char* sql) {
    if (!connection_->InTransaction()) return;
    try {
      connection_->RunWithoutRows(sql);
    } catch (const EOleException&) {
      if (connection_->InTransaction())
        sqlite3_exec(connection_->Db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  std::shared_ptr<ConnectionState> connection_;
};

class Provider : public IProvider {
 public:
  std::unique_ptr<IProviderSession> Connect(const std::string& connectionString) override {
    const std::vector<ConnectionStringItem> items = ParseConnectionString(connectionString);
    const std::string file = ConnectionStringValue(items, "Database");
    const std::string timeout = ConnectionStringValue(items, "Timeout");
    auto connection = std::make_shared<ConnectionState>();
    const int rc = sqlite3_open_v2(file.c_str(), &connection->Db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
      const std::string reason = connection->Db ? sqlite3_errmsg(connection->Db) : "out of memory";
      connection->Close();
      throw EOleException("[SQLite]connect failed: " + reason + " (" + std::to_string(rc & 0xff) +
                          ")");
    }
    sqlite3_busy_timeout(connection->Db, timeout.empty() ? kDefaultTimeoutMilliseconds
                                                         : static_cast<int>(std::strtol(
                                                               timeout.c_str(), nullptr, 10)));
    return std::make_unique<SqliteSession>(std::move(connection));
  }
};

}  // namespace

std::shared_ptr<IProvider> SqliteProvider() {
  static const std::shared_ptr<IProvider> provider = std::make_shared<Provider>();
  return provider;
}

}  // namespace platform::ado
