/*
 * Reads results from ODBC statement handles whose lifetime the connection controls.
 * ConnectionState shares each handle with its users and keeps only a weak reference, so Disconnect
 * can empty a handle that a result still holds; the result then finds it empty through Live and
 * raises. An OdbcResult describes its columns when built and moves forward with Fetch or Skip.
 * NextResult hands the same statement to a new object, after which the old one yields nothing.
 */
#include "platform/ado/OdbcSession.h"

#include <algorithm>

#include "platform/ado/AdoErrors.h"
#include "platform/ado/OdbcTypes.h"

namespace platform::ado::odbc {

std::shared_ptr<StatementHandle> ConnectionState::NewStatement() {
  if (!Connected) throw EOleException(AdoMessages::kObjectClosed);
  // Drops entries of statements already gone, so the list does not grow with every execution.
  std::erase_if(Statements, [](const std::weak_ptr<StatementHandle>& s) { return s.expired(); });
  auto statement = std::make_shared<StatementHandle>();
  statement->Statement = Handle(SQL_HANDLE_STMT, Connection.get());
  Statements.push_back(statement);
  return statement;
}

// A second call finds no statements and Connected false, so the destructor may follow an explicit
// Disconnect.
void ConnectionState::Disconnect() noexcept {
  for (const std::weak_ptr<StatementHandle>& weak : Statements)
    if (const std::shared_ptr<StatementHandle> statement = weak.lock()) statement->Statement.Free();
  Statements.clear();
  if (Connected) SQLDisconnect(Connection.get());
  Connected = false;
}

OdbcResult::OdbcResult(std::shared_ptr<ConnectionState> connection,
                       std::shared_ptr<StatementHandle> statement)
    : connection_(std::move(connection)), statement_(std::move(statement)) {
  SQLHSTMT handle = Live();
  // A statement without a result set has a count of 0; columns_ stays empty, and Fetch and Skip
  // then report no rows.
  SQLSMALLINT count = 0;
  Check(SQLNumResultCols(handle, &count), SQL_HANDLE_STMT, handle);
  for (SQLSMALLINT column = 1; column <= count; ++column)
    columns_.push_back(DescribeColumn(handle, static_cast<SQLUSMALLINT>(column)));
}

OdbcResult::~OdbcResult() {
  // After a hand-over the cursor is the successor's, and closing it here would cut off that
  // result's rows.
  if (!finished_ && statement_->Statement) SQLFreeStmt(statement_->Statement.get(), SQL_CLOSE);
}

SQLHSTMT OdbcResult::Live() const {
  if (!statement_->Statement) throw EOleException(AdoMessages::kObjectClosed);
  return statement_->Statement.get();
}

bool OdbcResult::Fetch(std::vector<Variant>& row) {
  if (finished_ || columns_.empty()) return false;
  SQLHSTMT handle = Live();
  const SQLRETURN rc = SQLFetch(handle);
  // finished_ stays false at the end of the rows, so NextResult can still move on.
  if (rc == SQL_NO_DATA) return false;
  Check(rc, SQL_HANDLE_STMT, handle);
  row.clear();
  for (size_t column = 0; column < columns_.size(); ++column)
    row.push_back(ReadValue(handle, static_cast<SQLUSMALLINT>(column + 1), columns_[column].Type));
  return true;
}

int OdbcResult::Skip(int count) {
  if (finished_ || columns_.empty()) return 0;
  SQLHSTMT handle = Live();
  int passed = 0;
  // With a count of 5 and 3 rows left, the fourth fetch finds no data and 3 is returned.
  for (; passed < count; ++passed) {
    const SQLRETURN rc = SQLFetch(handle);
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, handle);
  }
  return passed;
}

std::unique_ptr<IProviderResult> OdbcResult::NextResult() {
  if (finished_) return nullptr;
  SQLHSTMT handle = Live();
  const SQLRETURN rc = SQLMoreResults(handle);
  if (rc == SQL_NO_DATA) {
    SQLFreeStmt(handle, SQL_CLOSE);
    finished_ = true;
    return nullptr;
  }
  Check(rc, SQL_HANDLE_STMT, handle);
  finished_ = true;  // the cursor now belongs to the next result
  return std::make_unique<OdbcResult>(connection_, statement_);
}

void SetTimeout(SQLHSTMT statement, int timeoutSeconds) {
  SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(timeoutSeconds, 0))),
                 0);
}

}  // namespace platform::ado::odbc
