/*
 * Drives one libpq connection and puts off START TRANSACTION until the first command that needs
 * it, so that both can share a round trip. Run handles one command and RunTogether several in a
 * pipeline, which may stay open between calls. The shared state is the due begin, the open
 * pipeline, commands held without a sync, and syncs whose answers are unread. Settle must bring
 * the pipeline to an end before any plain PQexec, which libpq refuses in pipeline mode. Failures
 * of a begin also make the transaction bookkeeping abandon its levels.
 */
#include "Source/Data/PostgreSQL/DacPostgreSQLDatabase.h"

#include <atomic>

#include "Source/Core/WideStrings.h"
#include "Source/Data/PostgreSQL/ConnInfo.h"
#include "Source/Data/PostgreSQL/Types.h"
#include "platform/os/AsciiCase.h"

namespace zolt {
namespace {

using PostgreSQL::LibPQ;
using PostgreSQL::TPGresultPtr;

// Written before the data source's own keys, so that a connect_timeout given there wins.
constexpr const char* kConnectionDefaults = "connect_timeout=30 client_encoding=UTF8 ";

constexpr const char* kTableNamesSQL =
    "SELECT table_name FROM information_schema.tables WHERE table_schema <> "
    "'information_schema'   AND table_schema <> 'pg_catalog' ";
// RunCatalogue reads these columns by position: name, type, length. Changing their order changes
// the field definitions.
constexpr const char* kFieldDefsSQL =
    "SELECT column_name, data_type, character_maximum_length AS DATA_LENGTH FROM "
    "information_schema.columns WHERE table_schema <> 'information_schema'   AND table_schema "
    "<> 'pg_catalog'   AND TABLE_NAME = $1 ORDER BY ordinal_position";
constexpr const char* kIndexDefsSQL =
    "SELECT indexname, indexdef FROM pg_indexes WHERE tablename = $1";

// Shared by all connections of the process. Numbers handed out start at 1, which leaves session 0
// to mean that no connection is open.
std::atomic<uint64_t> sessionCounter{0};
std::atomic<uint64_t> statementCounter{0};

std::string ResultError(const PGresult* result) {
  return LibPQ::Get().PQresultErrorMessage(result);
}

std::string ConnectionError(const PGconn* connection) {
  return LibPQ::Get().PQerrorMessage(connection);
}

std::string TransactionError(const char* operation, const std::string& message) {
  return std::string("TDacPostgreSQLDatabase.") + operation + "\r\n" + message;
}

// A command that could not be sent, as an error result holding the library's message.
TPGresultPtr SendFailure(PGconn* connection) {
  return TPGresultPtr(LibPQ::Get().PQmakeEmptyPGresult(connection, PGRES_FATAL_ERROR));
}

}  // namespace

TDacPostgreSQLDatabase::TDacPostgreSQLDatabase() : pipeline_(LibPQ::Get().HasPipeline()) {}

TDacPostgreSQLDatabase::~TDacPostgreSQLDatabase() = default;

std::string TDacPostgreSQLDatabase::NewStatementName() {
  // Relaxed order is enough, as the number only has to be unique; the first name is "zolt_1".
  return "zolt_" + std::to_string(statementCounter.fetch_add(1, std::memory_order_relaxed) + 1);
}

void TDacPostgreSQLDatabase::SetParams(const std::string& commaText) {
  TWideStrings params;
  params.SetCommaText(commaText);
  connInfo_ = PostgreSQL::BuildConnInfo(params);
  // Only the exact text "0" turns the check off.
  checkDuplicatedParams_ = params.Values("CheckDuplicatedParams") != "0";
}

void TDacPostgreSQLDatabase::Open() {
  const LibPQ& pq = LibPQ::Get();
  Close();
  connection_.reset(pq.PQconnectdb((kConnectionDefaults + connInfo_).c_str()));
  // A fresh number for each connection lets DropStatement recognise names that were prepared on an
  // earlier one.
  session_ = sessionCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!connection_) throw Exception("PQconnectdb: out of memory");
  // Notices (a DROP ... IF EXISTS that found nothing) are no errors and go nowhere.
  pq.PQsetNoticeProcessor(
      connection_.get(), [](void*, const char*) {}, nullptr);
  // The handle stays held after a failure, as the caller closes the driver then.
  if (pq.PQstatus(connection_.get()) != CONNECTION_OK)
    throw Exception(pq.PQerrorMessage(connection_.get()));
  // The library returns null for a setting the server did not report; that counts as integer
  // date-times, and only "off" selects the other form.
  const char* integerDateTimes = pq.PQparameterStatus(connection_.get(), "integer_datetimes");
  integerDateTimes_ = !integerDateTimes || std::string_view(integerDateTimes) != "off";
}

void TDacPostgreSQLDatabase::Close() {
  // Prepared statements end with their server session, so names still waiting to be deallocated
  // are forgotten, not sent.
  connection_.reset();
  session_ = 0;
  pendingDeallocations_.clear();
  inPipeline_ = held_ = false;
  unreadSyncs_ = 0;
}

void TDacPostgreSQLDatabase::RunTransactionCommand(const char* command, const char* operation) {
  const LibPQ& pq = LibPQ::Get();
  Settle();
  TPGresultPtr result(pq.PQexec(connection_.get(), command));
  if (pq.PQresultStatus(result.get()) != PGRES_COMMAND_OK)
    throw Exception(TransactionError(
        operation, result ? ResultError(result.get()) : ConnectionError(connection_.get())));
  // A COMMIT or ROLLBACK has ended any aborted transaction by now, so names that DeallocatePending
  // had to keep back can go.
  result.reset();
  DeallocatePending();
}

void TDacPostgreSQLDatabase::StartTransaction() {
  transactions_.Start([this] {
    // Nothing goes to the server yet; a connection already known lost fails as its begin would.
    if (LibPQ::Get().PQstatus(connection_.get()) != CONNECTION_OK)
      throw Exception(TransactionError("StartTransaction", ConnectionError(connection_.get())));
    // The server hears of the transaction with the next Run or RunTogether.
    beginDue_ = true;
  });
}

void TDacPostgreSQLDatabase::EndTransaction(const char* command, const char* operation) {
  // Nothing ran since the start: the server has no transaction to end.
  if (beginDue_) {
    // A StartTransaction followed directly by Commit or Rollback therefore sends nothing.
    beginDue_ = false;
    return;
  }
  RunTransactionCommand(command, operation);
}

void TDacPostgreSQLDatabase::Commit() {
  transactions_.Commit([this] { EndTransaction("COMMIT", "Commit"); });
}

void TDacPostgreSQLDatabase::Rollback() {
  transactions_.Rollback([this] { EndTransaction("ROLLBACK", "Rollback"); });
}

void TDacPostgreSQLDatabase::ForceCommit() {
  transactions_.ForceCommit([this] { EndTransaction("COMMIT", "ForceCommit"); });
}

void TDacPostgreSQLDatabase::SetPipeline(bool on) noexcept {
  // Whatever the open pipeline still holds is finished before the setting changes.
  if (connection_) Settle();
  pipeline_ = on && LibPQ::Get().HasPipeline();
}

// Always throws. Callers leave the pipeline first, so that the connection can take further
// commands after the exception.
void TDacPostgreSQLDatabase::RaiseBeginFailure(const std::string& message) {
  // The server began nothing: no level may claim a transaction there.
  beginDue_ = false;
  transactions_.Abandon();
  throw Exception(TransactionError("StartTransaction", message));
}

void TDacPostgreSQLDatabase::SendBegin() {
  // Cleared before the attempt, so that a failed begin is not sent again with the next command.
  beginDue_ = false;
  try {
    RunTransactionCommand("START TRANSACTION", "StartTransaction");
  } catch (const Exception&) {
    transactions_.Abandon();
    throw;
  }
}

// Calls call with send and the connection; a result of zero means that the command could not be
// sent. The returned pointer may be null when the connection gives no result, so callers fall back
// on the connection's error text.
TPGresultPtr TDacPostgreSQLDatabase::Run(const void* send, TSend call) {
  const LibPQ& pq = LibPQ::Get();
  PGconn* connection = connection_.get();
  Settle();
  if (beginDue_) {
    // With the pipeline the begin and the command go out together. If that mode is off or cannot
    // be entered, SendBegin waits for the begin's answer first.
    if (pipeline_ && pq.PQenterPipelineMode(connection)) return RunPipelined(send, call);
    SendBegin();
  }
  if (!call(send, connection)) return SendFailure(connection);
  return Collect();
}

TPGresultPtr TDacPostgreSQLDatabase::Collect() {
  const LibPQ& pq = LibPQ::Get();
  // Null at first, and PQresultStatus reports a null result as PGRES_FATAL_ERROR; without the
  // separate null test below, the first result would be dropped. The loop must read to the closing
  // null before libpq accepts another command.
  TPGresultPtr kept;
  while (PGresult* next = pq.PQgetResult(connection_.get())) {
    TPGresultPtr result(next);
    // As PQexec does: an error is kept over what follows it.
    if (!kept || pq.PQresultStatus(kept.get()) != PGRES_FATAL_ERROR) kept = std::move(result);
  }
  return kept;
}

// Queues begin, command and sync, then reads everything back. For a SELECT that works, the
// sequence is PGRES_COMMAND_OK, null, PGRES_TUPLES_OK, null, PGRES_PIPELINE_SYNC, so command goes
// from 0 to 2 and the two slots hold one result each.
TPGresultPtr TDacPostgreSQLDatabase::RunPipelined(const void* send, TSend call) {
  const LibPQ& pq = LibPQ::Get();
  PGconn* connection = connection_.get();
  beginDue_ = false;
  std::string beginError;
  TPGresultPtr sendFailure;
  // Pipeline mode needs the extended protocol, hence the form with parameters although there are
  // none.
  const bool begun = pq.PQsendQueryParams(connection, "START TRANSACTION", 0, nullptr, nullptr,
                                          nullptr, nullptr, 0) == 1;
  if (!begun)
    beginError = ConnectionError(connection);
  else if (!call(send, connection))
    sendFailure = SendFailure(connection);
  // Sent even after a failure, so that what was queued comes back and the pipeline can end.
  pq.PQpipelineSync(connection);
  // The results of the begin, then of the command, each ended by a null; then the sync's.
  TPGresultPtr results[2];
  size_t command = 0;
  bool ended = false;
  for (;;) {
    TPGresultPtr result(pq.PQgetResult(connection));
    if (!result) {
      // Two nulls in a row, or a lost connection: nothing more comes.
      if (ended || pq.PQstatus(connection) != CONNECTION_OK) break;
      ended = true;
      ++command;
      continue;
    }
    ended = false;
    if (pq.PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) break;
    if (command < 2 &&
        (!results[command] || pq.PQresultStatus(results[command].get()) != PGRES_FATAL_ERROR))
      results[command] = std::move(result);
  }
  // Leaving the mode works only once all results are read. Begin failures are raised after this,
  // not inside the loop, for the same reason.
  pq.PQexitPipelineMode(connection);
  if (!begun) RaiseBeginFailure(beginError);
  if (pq.PQresultStatus(results[0].get()) != PGRES_COMMAND_OK)
    RaiseBeginFailure(results[0] ? ResultError(results[0].get()) : ConnectionError(connection));
  // The begin succeeded here, so a command that could not be sent is reported as its own error and
  // the transaction stays open.
  return sendFailure ? std::move(sendFailure) : std::move(results[1]);
}

bool TDacPostgreSQLDatabase::EnterPipeline() noexcept {
  if (!inPipeline_) inPipeline_ = LibPQ::Get().PQenterPipelineMode(connection_.get()) == 1;
  return inPipeline_;
}

void TDacPostgreSQLDatabase::Sync() noexcept {
  // Counted only when it was queued; otherwise SkipUnread would wait for an answer that never
  // comes.
  if (LibPQ::Get().PQpipelineSync(connection_.get()) == 1) ++unreadSyncs_;
  held_ = false;
}

// Reads and drops results until every counted sync has been answered, errors of unawaited commands
// included. This can block until the server has caught up.
void TDacPostgreSQLDatabase::SkipUnread() noexcept {
  const LibPQ& pq = LibPQ::Get();
  PGconn* connection = connection_.get();
  bool ended = false;
  while (unreadSyncs_ > 0) {
    TPGresultPtr result(pq.PQgetResult(connection));
    if (!result) {
      // Two nulls in a row, or a lost connection: nothing more comes.
      if (ended || pq.PQstatus(connection) != CONNECTION_OK) break;
      ended = true;
      continue;
    }
    ended = false;
    if (pq.PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) --unreadSyncs_;
  }
  // After a lost connection the count may still be above zero; clearing it keeps later calls from
  // waiting again.
  unreadSyncs_ = 0;
}

void TDacPostgreSQLDatabase::Settle() noexcept {
  if (!inPipeline_) return;
  // Held commands share an implicit transaction that lasts until a sync, so the sync is sent
  // first, then all answers are read, and only then can the mode be left.
  if (held_) Sync();
  SkipUnread();
  LibPQ::Get().PQexitPipelineMode(connection_.get());
  inPipeline_ = false;
}

// Sends several commands in one go and returns one result for each of commands, none of them null.
// If the pipeline cannot be entered, the list holds a single failure instead, so check that before
// indexing. With hold, no sync follows and the commands' implicit transaction stays open for a
// later call.
std::vector<TPGresultPtr> TDacPostgreSQLDatabase::RunTogether(const void* send, TSend call,
                                                              int commands, bool hold) {
  const LibPQ& pq = LibPQ::Get();
  PGconn* connection = connection_.get();
  std::vector<TPGresultPtr> results;
  if (!EnterPipeline()) {
    results.push_back(SendFailure(connection));
    return results;
  }
  const bool begin = beginDue_;
  bool begun = true;
  if (begin) {
    // The application's transaction takes in nothing that was held before it.
    if (held_) Sync();
    beginDue_ = false;
    begun = pq.PQsendQueryParams(connection, "START TRANSACTION", 0, nullptr, nullptr, nullptr,
                                 nullptr, 0) == 1;
  }
  // The number of commands really queued. After a begin that could not be queued nothing else is
  // sent, and all commands are reported as failures.
  const int queued = begun ? call(send, connection) : 0;
  bool synced = false;
  if (hold) {
    // A flush request makes the server send its results without the sync that would end the
    // implicit transaction.
    pq.PQsendFlushRequest(connection);
    pq.PQflush(connection);
    held_ = true;
  } else {
    synced = pq.PQpipelineSync(connection) == 1;
    held_ = false;
  }
  // Answers to earlier syncs arrive first and must be passed over before this call's results. This
  // call's own sync is not counted yet, or its results would be dropped too; skipping after
  // sending also saves a wait.
  SkipUnread();
  // Each command's results, ended by a null; an error is kept over what follows it.
  const auto next = [&]() -> TPGresultPtr {
    TPGresultPtr kept;
    while (PGresult* result = pq.PQgetResult(connection)) {
      TPGresultPtr held(result);
      if (!kept || pq.PQresultStatus(kept.get()) != PGRES_FATAL_ERROR) kept = std::move(held);
    }
    return kept ? std::move(kept) : SendFailure(connection);
  };
  // Results arrive in sending order, so the begin's must be taken off before the commands'.
  const TPGresultPtr beginResult = begin && begun ? next() : nullptr;
  bool failed = begin && (!begun || pq.PQresultStatus(beginResult.get()) != PGRES_COMMAND_OK);
  for (int command = 0; command < commands; ++command) {
    // With commands 3 and queued 2, the third gets a failure without a read, as no answer to it
    // will come.
    results.push_back(command < queued ? next() : SendFailure(connection));
    const ExecStatusType status = pq.PQresultStatus(results.back().get());
    failed = failed || (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK);
  }
  if (synced) {
    unreadSyncs_ = 1;  // the commands' own
    SkipUnread();
  }
  // The server passes over every command after a failure until the next sync.
  if (failed) Settle();
  // Either begin failure has set failed, so the pipeline is already settled when these raise.
  if (begin && !begun) RaiseBeginFailure(ConnectionError(connection));
  if (begin && pq.PQresultStatus(beginResult.get()) != PGRES_COMMAND_OK)
    RaiseBeginFailure(ResultError(beginResult.get()));
  return results;
}

// Returns without reading the answer; the next SkipUnread drops it, so an error here goes unseen.
// A begin that is due stays due, and the command runs before that transaction.
void TDacPostgreSQLDatabase::SendUnawaited(const void* send, TSend call) noexcept {
  if (!connection_ || !EnterPipeline()) return;
  call(send, connection_.get());
  Sync();
}

std::string TDacPostgreSQLDatabase::RunCatalogue(const char* statement, const char* operation,
                                                 const std::string* table, bool fieldDefs) {
  if (!GetConnected()) Open();
  const LibPQ& pq = LibPQ::Get();
  // PostgreSQL folds unquoted names to lower case, and the catalogue is searched for that form.
  const std::string tableName = table ? platform::os::AsciiLowerCase(*table) : std::string();
  const char* values[] = {tableName.c_str()};
  TPGresultPtr result = Run([&](PGconn* connection) {
    return pq.PQsendQueryParams(connection, statement, table ? 1 : 0, nullptr,
                                table ? values : nullptr, nullptr, nullptr, 0);
  });
  if (pq.PQresultStatus(result.get()) != PGRES_TUPLES_OK)
    throw Exception(std::string("TDacPostgreSQLDatabase.") + operation + " - " +
                    (result ? ResultError(result.get()) : ConnectionError(connection_.get())));
  TWideStrings list;
  const int rows = pq.PQntuples(result.get());
  for (int row = 0; row < rows; ++row) {
    // PQgetvalue gives an empty text for NULL, so a column without a declared length passes "" to
    // TypeWordOfName below.
    const std::string name = pq.PQgetvalue(result.get(), row, 0);
    if (!table) {
      list.Add(name);
    } else if (fieldDefs) {
      list.Add(name + "=" +
               PostgreSQL::TypeWordOfName(pq.PQgetvalue(result.get(), row, 1),
                                          pq.PQgetvalue(result.get(), row, 2)));
    } else {
      list.Add(name + "=" + pq.PQgetvalue(result.get(), row, 1));
    }
  }
  return list.CommaText();
}

std::string TDacPostgreSQLDatabase::GetTableNames() {
  return RunCatalogue(kTableNamesSQL, "GetTableNames", nullptr, false);
}

std::string TDacPostgreSQLDatabase::GetFieldDefs(const std::string& table) {
  return RunCatalogue(kFieldDefsSQL, "GetFieldDefs", &table, true);
}

std::string TDacPostgreSQLDatabase::GetIndexDefs(const std::string& table) {
  return RunCatalogue(kIndexDefsSQL, "GetIndexDefs", &table, false);
}

std::string TDacPostgreSQLDatabase::GetProcedureNames() {
  throw Exception("TDacPostgreSQLDatabase.GetProcedureNames not implemented.");
}

void TDacPostgreSQLDatabase::DropStatement(uint64_t session, const std::string& name) noexcept {
  // A statement of an earlier session went away with it, and its name must not be sent to this
  // one.
  if (!connection_ || session != session_) return;
  pendingDeallocations_.push_back(name);
  DeallocatePending();
}

void TDacPostgreSQLDatabase::DeallocatePending() noexcept {
  if (pendingDeallocations_.empty() || !connection_) return;
  const LibPQ& pq = LibPQ::Get();
  // The transaction status is meaningful only when no command is under way, so the pipeline is
  // ended before it is asked. If the transaction is aborted, the names stay listed until
  // RunTransactionCommand has ended it.
  Settle();
  // Inside an aborted transaction the server refuses every command but its end.
  if (pq.PQtransactionStatus(connection_.get()) == PQTRANS_INERROR) return;
  for (const std::string& name : pendingDeallocations_) {
    const std::string command = "DEALLOCATE \"" + name + "\"";
    // The result is freed unread: a name whose DEALLOCATE fails is not tried again.
    TPGresultPtr result(pq.PQexec(connection_.get(), command.c_str()));
  }
  pendingDeallocations_.clear();
}

}  // namespace zolt
