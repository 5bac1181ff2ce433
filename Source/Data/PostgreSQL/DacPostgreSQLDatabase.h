#pragma once
// TDacPostgreSQLDatabase: the built-in driver connection for the middleware POSTGRESQL, over
// libpq loaded at run time. It builds the connection string from the data source's parameters,
// nests transactions by count (an inner Rollback is deferred to the outermost level), answers
// the catalogue lists from the information schema and pg_indexes, and keeps the server-side
// prepared statements of its queries in order: a statement is deallocated when its query lets
// it go, at once or, while the transaction is aborted, after the transaction ends.
//
// The outermost StartTransaction sends nothing: the begin goes with the first command of the
// transaction, in one round trip where the client library has pipeline mode (version 14 on),
// else just before it. A transaction that ran nothing ends without a word to the server. A
// begin refused there raises "TDacPostgreSQLDatabase.StartTransaction" CR LF and the server's
// message from the command that carried it, and leaves no level open. StartTransaction still
// fails at once on a connection known to be lost, which is what a connection probe relies on.
// A deallocation never carries the begin: it belongs to no transaction, and it cannot raise.
//
// Cursor commands (TDacPostgreSQLQuery) go through the connection's pipeline: sent together in
// one round trip and, where they hold a cursor open, without a sync, so that outside the
// application's transaction they share one implicit transaction that lasts while a cursor is
// partly read, and no rows are kept for it. Commands whose results nobody waits for (a cursor's
// close) end with a sync, and their results are read before those of the next command. Any
// other command first ends what is held: the implicit transaction commits, and the server keeps
// the rest of each cursor still open (they are held past their transaction).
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

  // Runs one command that send(connection) queues with one of libpq's PQsend* calls (1 when
  // queued), with the begin of the transaction first when one is due, and returns the
  // command's result; on a failure to send, a result holding the library's message. Raises
  // only for a refused begin. Needs an open connection.
  template <class Send>
  PostgreSQL::TPGresultPtr Run(const Send& send) {
    return Run(&send, [](const void* f, PGconn* c) { return (*static_cast<const Send*>(f))(c); });
  }
  // Whether a due begin may share the round trip of the first command, and queries read through
  // cursors; on by default when the library has pipeline mode. Off, the begin goes alone first
  // and queries keep their whole result, as with an older library.
  void SetPipeline(bool on) noexcept;
  bool Pipelined() const noexcept { return pipeline_; }

  // Sends the commands that send(connection) queues with PQsend* calls (it returns how many it
  // queued), in one round trip after the due begin, and returns their results in order; a
  // command that could not be queued or sent has a result holding the library's message. With
  // hold, no sync follows (see above); a failure ends what was held. Raises only for a refused
  // begin. Needs an open connection and pipeline mode.
  template <class Send>
  std::vector<PostgreSQL::TPGresultPtr> RunTogether(const Send& send, int commands, bool hold) {
    return RunTogether(
        &send, [](const void* f, PGconn* c) { return (*static_cast<const Send*>(f))(c); },
        commands, hold);
  }
  // Sends what send(connection) queues, with a sync, and returns without reading the results.
  template <class Send>
  void SendUnawaited(const Send& send) noexcept {
    SendUnawaited(&send,
                  [](const void* f, PGconn* c) { return (*static_cast<const Send*>(f))(c); });
  }
  // The begin of the outermost transaction has not been sent yet.
  bool BeginDue() const noexcept { return beginDue_; }

 private:
  using TSend = int (*)(const void* send, PGconn* connection);
  PostgreSQL::TPGresultPtr Run(const void* send, TSend call);
  PostgreSQL::TPGresultPtr RunPipelined(const void* send, TSend call);
  PostgreSQL::TPGresultPtr Collect();
  std::vector<PostgreSQL::TPGresultPtr> RunTogether(const void* send, TSend call, int commands,
                                                    bool hold);
  void SendUnawaited(const void* send, TSend call) noexcept;
  bool EnterPipeline() noexcept;
  void Sync() noexcept;
  // Reads the results of every sync sent before, up to the last of them.
  void SkipUnread() noexcept;
  // Ends what is held, reads every result due and leaves pipeline mode.
  void Settle() noexcept;
  void SendBegin();
  [[noreturn]] void RaiseBeginFailure(const std::string& message);
  void EndTransaction(const char* command, const char* operation);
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
  bool beginDue_ = false;
  bool pipeline_;
  // The connection is in pipeline mode; syncs whose results are still to be read; commands
  // were sent since the last sync.
  bool inPipeline_ = false;
  int unreadSyncs_ = 0;
  bool held_ = false;
};

}  // namespace zolt
