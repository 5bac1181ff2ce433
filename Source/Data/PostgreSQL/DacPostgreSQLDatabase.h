#pragma once
// TDacPostgreSQLDatabase: the built-in driver connection for the middleware POSTGRESQL, over
// libpq loaded at run time. It builds the connection string from the data source's parameters,
// nests transactions by count (an inner Rollback is deferred to the outermost level), answers
// the catalogue lists from the information schema and pg_indexes, and keeps the server-side
// prepared statements of its queries in order: a statement is deallocated when its query lets
// it go, at once or, while the transaction is aborted, after the transaction ends.
//
// Text crosses as UTF-8: the connection asks the server for the UTF8 client encoding. Not
// thread-safe: one connection serves one database component.

#include <cstdint>
#include <string>
#include <vector>

#include "Source/Data/DAC_TLB.h"
#include "Source/Data/PostgreSQL/LibPQ.h"
#include "Source/Data/TransactionNesting.h"

namespace zolt {

class TDacPostgreSQLDatabase : public platform::automation::TInterfacedObject<IDacDatabase> {
 public:
  // Loads the client library when the process has not yet; raises when it cannot.
  TDacPostgreSQLDatabase();
  ~TDacPostgreSQLDatabase() override;

  void Close() override;
  void Commit() override;
  bool GetConnected() override { return connection_ != nullptr; }
  void Open() override;
  void Rollback() override;
  void SetParams(const std::string& commaText) override;
  void StartTransaction() override;
  IInterface* GetDatabaseObject() override { return this; }
  std::string GetTableNames() override;
  std::string GetIndexDefs(const std::string& table) override;
  std::string GetFieldDefs(const std::string& table) override;
  std::string GetProcedureNames() override;
  void ForceCommit() override;

  // The connection string built by SetParams.
  const std::string& ConnInfo() const noexcept { return connInfo_; }
  int TransactionCount() const noexcept { return transactions_.Count(); }
  // False only when the parameter CheckDuplicatedParams is "0".
  bool CheckDuplicatedParams() const noexcept { return checkDuplicatedParams_; }
  // The server sends date and time values as 64-bit microseconds.
  bool IntegerDateTimes() const noexcept { return integerDateTimes_; }

  // The libpq handle; null while closed.
  PGconn* Connection() const noexcept { return connection_.get(); }
  // Identifies the current server session: it changes at every Open and is 0 while closed, so
  // that a statement prepared in an earlier session is never addressed in a later one.
  uint64_t Session() const noexcept { return session_; }
  // A statement name unique in the process.
  static std::string NewStatementName();
  // Lets go of the statement prepared under name in the given session: deallocated now, or
  // after the aborted transaction ends; nothing when that session is over.
  void DropStatement(uint64_t session, const std::string& name) noexcept;

 private:
  void RunTransactionCommand(const char* command, const char* operation);
  std::string RunCatalogue(const char* statement, const char* operation, const std::string* table,
                           bool fieldDefs);
  void DeallocatePending() noexcept;

  bool checkDuplicatedParams_ = true;
  std::string connInfo_;
  PostgreSQL::TPGconnPtr connection_;
  bool integerDateTimes_ = true;
  // An inner Rollback is deferred to the outermost level.
  TTransactionNesting transactions_{TTransactionNesting::TInnerRollback::Deferred};
  uint64_t session_ = 0;
  std::vector<std::string> pendingDeallocations_;
};

}  // namespace zolt
