#pragma once
// TDacAdoDatabase: the built-in driver connection for the middleware ADO, over one ADO
// Connection (platform/ado) whose providers are ODBC drivers. It takes the data source's
// parameters into the connection's settings, nests transactions by count (a Rollback at any
// depth rolls back at once), and answers the catalogue lists from schema rowsets and table
// record sets. Not thread-safe: one connection serves one database component.

#include <string>

#include "Source/Data/DAC_TLB.h"
#include "Source/Data/TransactionNesting.h"
#include "platform/ado/Connection.h"

namespace zolt {

class TDacAdoDatabase : public platform::automation::TInterfacedObject<IDacDatabase> {
 public:
  // Makes the ADO Connection, with client-side record sets.
  TDacAdoDatabase();
  ~TDacAdoDatabase() override;

  // Closing a connection that is not open fails with ADO's message.
  void Close() override;
  void Commit() override;
  bool GetConnected() override;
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

  // For the queries, and for tests.
  const Ref<platform::ado::Connection>& Connection() const noexcept { return connection_; }
  bool CheckDuplicatedParams() const noexcept { return checkDuplicatedParams_; }
  bool ForcePlan() const noexcept { return forcePlan_; }
  bool NativePreparation() const noexcept { return nativePreparation_; }
  const std::string& SQLFormat() const noexcept { return sqlFormat_; }
  bool TransactionsEnabled() const noexcept { return transactionsEnabled_; }
  bool UseTableSchema() const noexcept { return useTableSchema_; }
  int TransactionCount() const noexcept { return transactions_.Count(); }

 private:
  // Runs CommitTrans or RollbackTrans.
  void EndTransaction(bool commit, const char* operation);

  bool checkDuplicatedParams_ = true;
  Ref<platform::ado::Connection> connection_;
  bool forcePlan_ = false;
  bool nativePreparation_ = false;
  // A Rollback at any depth rolls back at once.
  TTransactionNesting transactions_{TTransactionNesting::TInnerRollback::WholeTransaction};
  std::string sqlFormat_;
  bool transactionsEnabled_ = false;
  bool useTableSchema_ = false;
};

}  // namespace zolt
