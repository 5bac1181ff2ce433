#pragma once
// TDacMySQLDatabase: the built-in driver connection for the middleware MYSQL, over the MySQL
// C client library loaded at run time (LibMySQL.h). The version texts of the library and of
// the server decide whether transactions reach the server and which query variant its queries
// use (MySQLTypes.h): today's libraries and servers take the 4.1 rules. Transactions nest by
// count; the outermost start switches the session's autocommit off, and the commit or
// rollback that ends it switches it on again.
//
// Text crosses as UTF-8: the connection uses the utf8mb4 character set. A query reads its rows
// as the server sends them; the connection carries one such result at a time, so the
// statement that needs it next first has the rest of that result held by its query (Claim).
// Not thread-safe: one connection serves one database component.

#include <cstdint>
#include <string>
#include <vector>

#include "Source/Data/DAC_TLB.h"
#include "Source/Data/MySQL/LibMySQL.h"
#include "Source/Data/MySQL/MySQLTypes.h"
#include "Source/Data/TransactionNesting.h"

namespace zolt {

// What a query bound to the database lets go when the connection closes: results and
// statements must be released while their handle still exists.
class IMySQLConnectionUser {
 public:
  virtual void ConnectionClosing() noexcept = 0;
  // Another statement needs the connection while this user's rows are still coming: the rows
  // not yet read are taken into client memory (a failure shows at the next fetch).
  virtual void HoldRest() noexcept = 0;

 protected:
  ~IMySQLConnectionUser() = default;
};

class TDacMySQLDatabase : public platform::automation::TInterfacedObject<IDacDatabase> {
 public:
  // Loads the client library when the process has not yet; raises when it cannot.
  TDacMySQLDatabase();
  ~TDacMySQLDatabase() override;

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

  // The connection handle; null while closed.
  MYSQL* Connection() const noexcept { return connection_.get(); }
  // The handle for a command of `by` (null: the database's own): the result whose rows are
  // still coming to another user is held by it first.
  MYSQL* Claim(const IMySQLConnectionUser* by) noexcept;
  // Claim for a command that may return rows, of which the server sends no more than rows (-1:
  // all), by the session's sql_select_limit, set only when it changes. Raises with the server's
  // message when the session refuses it.
  MYSQL* ClaimForRows(const IMySQLConnectionUser* by, int rows);
  // user's rows now come over the connection, until it calls DoneReading.
  void Reading(IMySQLConnectionUser* user) noexcept { reading_ = user; }
  void DoneReading(const IMySQLConnectionUser* user) noexcept {
    if (reading_ == user) reading_ = nullptr;
  }
  // Changes at every Open, so that a statement prepared in an earlier session is never used.
  uint64_t Session() const noexcept { return session_; }
  const std::string& ClientVersion() const noexcept { return clientVersion_; }
  // Empty while closed.
  const std::string& ServerVersion() const noexcept { return serverVersion_; }
  bool CheckDuplicatedParams() const noexcept { return checkDuplicatedParams_; }
  MySQL::TFieldTypeReader FieldTypeReader() const noexcept { return fieldTypeReader_; }
  int TransactionCount() const noexcept { return transactions_.Count(); }
  // Queries bound to the database register themselves, and are told before it closes.
  void AddUser(IMySQLConnectionUser* user);
  void RemoveUser(IMySQLConnectionUser* user) noexcept;
  bool TransactionsEnabled() const noexcept { return transactionsEnabled_; }
  // Whether the transaction steps reach the server (by the version rules).
  bool ServerTransactions() const noexcept { return serverTransactions_; }
  unsigned long ClientFlags() const noexcept { return clientFlags_; }
  unsigned int Port() const noexcept { return port_; }

 private:
  void Connect();
  // The commit or rollback step, then autocommit on again; raises "operation41 - " and the
  // library's message.
  void EndTransaction(bool commit, const char* operation);
  [[noreturn]] void Raise(const char* operation) const;

  bool checkDuplicatedParams_ = true;
  unsigned long clientFlags_ = 0;
  std::string clientVersion_;
  MySQL::TMySQLPtr connection_;
  std::string database_;
  std::string host_;
  MySQL::TFieldTypeReader fieldTypeReader_ = MySQL::TFieldTypeReader::Old;
  std::string password_;
  unsigned int port_ = 3306;
  bool clientTransactions_ = false;  // by the client rule
  bool serverTransactions_ = false;  // by the client and the server rules
  // A Rollback at any depth rolls back at once.
  TTransactionNesting transactions_{TTransactionNesting::TInnerRollback::WholeTransaction};
  std::string serverVersion_;
  uint64_t session_ = 0;
  std::string user_;
  bool transactionsEnabled_ = false;
  std::vector<IMySQLConnectionUser*> users_;
  IMySQLConnectionUser* reading_ = nullptr;
  int selectLimit_ = -1;  // the session's sql_select_limit; -1 for its default
};

}  // namespace zolt
