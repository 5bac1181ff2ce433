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
constexpr const char* kFieldDefsSQL =
    "SELECT column_name, data_type, character_maximum_length AS DATA_LENGTH FROM "
    "information_schema.columns WHERE table_schema <> 'information_schema'   AND table_schema "
    "<> 'pg_catalog'   AND TABLE_NAME = $1 ORDER BY ordinal_position";
constexpr const char* kIndexDefsSQL =
    "SELECT indexname, indexdef FROM pg_indexes WHERE tablename = $1";

std::atomic<uint64_t> sessionCounter{0};
std::atomic<uint64_t> statementCounter{0};

std::string ResultError(const PGresult* result) {
  return LibPQ::Get().PQresultErrorMessage(result);
}

}  // namespace

TDacPostgreSQLDatabase::TDacPostgreSQLDatabase() { LibPQ::Get(); }

TDacPostgreSQLDatabase::~TDacPostgreSQLDatabase() = default;

std::string TDacPostgreSQLDatabase::NewStatementName() {
  return "zolt_" + std::to_string(statementCounter.fetch_add(1, std::memory_order_relaxed) + 1);
}

void TDacPostgreSQLDatabase::SetParams(const std::string& commaText) {
  TWideStrings params;
  params.SetCommaText(commaText);
  connInfo_ = PostgreSQL::BuildConnInfo(params);
  checkDuplicatedParams_ = params.Values("CheckDuplicatedParams") != "0";
}

void TDacPostgreSQLDatabase::Open() {
  const LibPQ& pq = LibPQ::Get();
  Close();
  connection_.reset(pq.PQconnectdb((kConnectionDefaults + connInfo_).c_str()));
  session_ = sessionCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!connection_) throw Exception("PQconnectdb: out of memory");
  // Notices (a DROP ... IF EXISTS that found nothing) are no errors and go nowhere.
  pq.PQsetNoticeProcessor(
      connection_.get(), [](void*, const char*) {}, nullptr);
  // The handle stays held after a failure, as the caller closes the driver then.
  if (pq.PQstatus(connection_.get()) != CONNECTION_OK)
    throw Exception(pq.PQerrorMessage(connection_.get()));
  const char* integerDateTimes = pq.PQparameterStatus(connection_.get(), "integer_datetimes");
  integerDateTimes_ = !integerDateTimes || std::string_view(integerDateTimes) != "off";
}

void TDacPostgreSQLDatabase::Close() {
  connection_.reset();
  session_ = 0;
  pendingDeallocations_.clear();
}

void TDacPostgreSQLDatabase::RunTransactionCommand(const char* command, const char* operation) {
  const LibPQ& pq = LibPQ::Get();
  TPGresultPtr result(pq.PQexec(connection_.get(), command));
  if (pq.PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    std::string message =
        result ? ResultError(result.get()) : std::string(pq.PQerrorMessage(connection_.get()));
    throw Exception(std::string("TDacPostgreSQLDatabase.") + operation + "\r\n" + message);
  }
  result.reset();
  DeallocatePending();
}

void TDacPostgreSQLDatabase::StartTransaction() {
  transactions_.Start([this] { RunTransactionCommand("START TRANSACTION", "StartTransaction"); });
}

void TDacPostgreSQLDatabase::Commit() {
  transactions_.Commit([this] { RunTransactionCommand("COMMIT", "Commit"); });
}

void TDacPostgreSQLDatabase::Rollback() {
  transactions_.Rollback([this] { RunTransactionCommand("ROLLBACK", "Rollback"); });
}

void TDacPostgreSQLDatabase::ForceCommit() {
  transactions_.ForceCommit([this] { RunTransactionCommand("COMMIT", "ForceCommit"); });
}

std::string TDacPostgreSQLDatabase::RunCatalogue(const char* statement, const char* operation,
                                                 const std::string* table, bool fieldDefs) {
  if (!GetConnected()) Open();
  const LibPQ& pq = LibPQ::Get();
  const std::string tableName = table ? platform::os::AsciiLowerCase(*table) : std::string();
  const char* values[] = {tableName.c_str()};
  TPGresultPtr result(pq.PQexecParams(connection_.get(), statement, table ? 1 : 0, nullptr,
                                      table ? values : nullptr, nullptr, nullptr, 0));
  if (pq.PQresultStatus(result.get()) != PGRES_TUPLES_OK)
    throw Exception(
        std::string("TDacPostgreSQLDatabase.") + operation + " - " +
        (result ? ResultError(result.get()) : std::string(pq.PQerrorMessage(connection_.get()))));
  TWideStrings list;
  const int rows = pq.PQntuples(result.get());
  for (int row = 0; row < rows; ++row) {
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
  if (!connection_ || session != session_) return;
  pendingDeallocations_.push_back(name);
  DeallocatePending();
}

void TDacPostgreSQLDatabase::DeallocatePending() noexcept {
  if (pendingDeallocations_.empty() || !connection_) return;
  const LibPQ& pq = LibPQ::Get();
  // Inside an aborted transaction the server refuses every command but its end.
  if (pq.PQtransactionStatus(connection_.get()) == PQTRANS_INERROR) return;
  for (const std::string& name : pendingDeallocations_) {
    const std::string command = "DEALLOCATE \"" + name + "\"";
    TPGresultPtr result(pq.PQexec(connection_.get(), command.c_str()));
  }
  pendingDeallocations_.clear();
}

}  // namespace zolt
