#include "Source/Data/PostgreSQL/DacPostgreSQLQuery.h"

#include <algorithm>
#include <vector>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsContext.h"
#include "Source/Data/PostgreSQL/CursorStatement.h"
#include "Source/Data/PostgreSQL/DacPostgreSQLDatabase.h"
#include "Source/Data/PostgreSQL/ParamText.h"
#include "Source/Data/PostgreSQL/Types.h"
#include "Source/Data/SQLDefs.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/Unicode.h"

namespace zolt {
namespace {

using PostgreSQL::LibPQ;
using PostgreSQL::TPGresultPtr;

}  // namespace

TDacPostgreSQLQuery::TDacPostgreSQLQuery() : pq_(LibPQ::Get()) {}

TDacPostgreSQLQuery::~TDacPostgreSQLQuery() { Unprepare(); }

void TDacPostgreSQLQuery::SetDatabase(const Ref<IDacDatabase>& database) {
  TDacPostgreSQLDatabase* connection = nullptr;
  if (database) {
    connection = dynamic_cast<TDacPostgreSQLDatabase*>(database->GetDatabaseObject());
    if (!connection)
      throw Exception("TDacPostgreSQLQuery.SetDatabase - not a PostgreSQL connection");
  }
  if (connection == database_.get()) return;
  // A prepared statement lives on the connection it was prepared on.
  Unprepare();
  database_ = Ref<TDacPostgreSQLDatabase>(connection);
}

void TDacPostgreSQLQuery::SetSQL(const std::string& sql) {
  Unprepare();
  statement_.clear();
  params_.clear();
  statementName_ = TDacPostgreSQLDatabase::NewStatementName();
  if (sql.size() <= 2) return;
  const bool checkDuplicates = !database_ || database_->CheckDuplicatedParams();
  TPreparedSQL prepared = SQLDefs::PreprocessSQL(sql, TPlaceholder::Numbered, checkDuplicates);
  statement_ = std::move(prepared.Statement);
  params_.reserve(prepared.Params.size());
  for (std::string& name : prepared.Params) params_.push_back(TParam{std::move(name), {}, {}, {}});
}

PGconn* TDacPostgreSQLQuery::CheckConnection(const char* operation) const {
  PGconn* connection = database_ ? database_->Connection() : nullptr;
  if (!connection)
    throw Exception(std::string("TDacPostgreSQLQuery.") + operation +
                    " - Database is not connected");
  return connection;
}

void TDacPostgreSQLQuery::Prepare() {
  PGconn* connection = CheckConnection("Prepare");
  Unprepare();
  statementName_ = TDacPostgreSQLDatabase::NewStatementName();
  throughCursor_ = PostgreSQL::ReadsThroughCursor(statement_);
  cursorName_ = statementName_ + "_rows";
  const std::string text =
      throughCursor_ ? "DECLARE \"" + cursorName_ + "\" NO SCROLL CURSOR WITH HOLD FOR " + statement_
                     : statement_;
  const LibPQ& pq = LibPQ::Get();
  TPGresultPtr result = database_->Run([&](PGconn* c) {
    return pq.PQsendPrepare(c, statementName_.c_str(), text.c_str(),
                            static_cast<int>(params_.size()), nullptr);
  });
  if (pq.PQresultStatus(result.get()) != PGRES_COMMAND_OK)
    throw Exception(
        "TDacPostgreSQLQuery.Prepare - " +
        Masked(result ? pq.PQresultErrorMessage(result.get()) : pq.PQerrorMessage(connection)));
  prepared_ = true;
  preparedSession_ = database_->Session();
}

void TDacPostgreSQLQuery::Unprepare() noexcept {
  CloseCursor();
  if (prepared_ && database_) database_->DropStatement(preparedSession_, statementName_);
  prepared_ = false;
}

TPGresultPtr TDacPostgreSQLQuery::Execute(const char* operation, bool binary,
                                          ExecStatusType expected) {
  CheckConnection(operation);
  if (!prepared_ || preparedSession_ != database_->Session())
    throw Exception(std::string("TDacPostgreSQLQuery.") + operation +
                    " - the statement is not prepared on this connection");
  std::vector<const char*> values(params_.size());
  for (size_t i = 0; i < params_.size(); ++i)
    values[i] = params_[i].Sent.empty() ? nullptr : params_[i].Sent.c_str();
  const LibPQ& pq = LibPQ::Get();
  TPGresultPtr result = database_->Run([&](PGconn* c) {
    return pq.PQsendQueryPrepared(c, statementName_.c_str(), static_cast<int>(params_.size()),
                                  params_.empty() ? nullptr : values.data(), nullptr, nullptr,
                                  binary ? 1 : 0);
  });
  CheckStatus(operation, result.get(), expected);
  return result;
}

void TDacPostgreSQLQuery::CheckStatus(const char* operation, const PGresult* result,
                                      ExecStatusType expected) const {
  const LibPQ& pq = LibPQ::Get();
  if (pq.PQresultStatus(result) != expected)
    throw Exception(std::string("TDacPostgreSQLQuery.") + operation + " - " +
                    Masked(result ? pq.PQresultErrorMessage(result)
                                  : pq.PQerrorMessage(database_->Connection())));
}

TPGresultPtr TDacPostgreSQLQuery::RunOnCursor(const std::string& command,
                                              ExecStatusType expected) {
  CheckConnection("Next");
  if (!cursorOpen_ || cursorSession_ != database_->Session())
    throw Exception("TDacPostgreSQLQuery.Next - the result's cursor is closed");
  const LibPQ& pq = LibPQ::Get();
  TPGresultPtr result = database_->Run([&](PGconn* c) {
    return pq.PQsendQueryParams(c, command.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
  });
  CheckStatus("Next", result.get(), expected);
  return result;
}

void TDacPostgreSQLQuery::FetchChunk(int64_t start) {
  TPGresultPtr result = RunOnCursor(
      "FETCH FORWARD " + std::to_string(kChunkRows) + " FROM \"" + cursorName_ + "\"",
      PGRES_TUPLES_OK);
  chunkStart_ = start;
  rowIndex_ = 0;
  rowCount_ = LibPQ::Get().PQntuples(result.get());
  cursorDone_ = rowCount_ < kChunkRows;
  result_ = std::move(result);
}

void TDacPostgreSQLQuery::CloseCursor() noexcept {
  if (!cursorOpen_) return;
  cursorOpen_ = false;
  PGconn* connection = database_ ? database_->Connection() : nullptr;
  if (!connection || database_->Session() != cursorSession_) return;
  const LibPQ& pq = LibPQ::Get();
  // Inside an aborted transaction the server refuses it; the cursor goes with the transaction.
  if (pq.PQtransactionStatus(connection) == PQTRANS_INERROR) return;
  const std::string command = "CLOSE \"" + cursorName_ + "\"";
  TPGresultPtr result(pq.PQexec(connection, command.c_str()));
}

void TDacPostgreSQLQuery::Close() {
  result_.reset();
  CloseCursor();
}

void TDacPostgreSQLQuery::ExecSQL() {
  CloseCursor();
  Execute("ExecSQL", false, PGRES_COMMAND_OK);
  if (!throughCursor_) return;
  // As for any statement with rows, it has run and fails.
  cursorOpen_ = true;
  cursorSession_ = database_->Session();
  CloseCursor();
  throw Exception("TDacPostgreSQLQuery.ExecSQL - the statement returns rows");
}

void TDacPostgreSQLQuery::Open() {
  result_.reset();
  CloseCursor();
  fields_.clear();
  rowIndex_ = 0;
  rowCount_ = 0;
  cursorDone_ = true;
  TPGresultPtr result;
  if (throughCursor_) {
    Execute("Open", true, PGRES_COMMAND_OK);
    cursorOpen_ = true;
    cursorSession_ = database_->Session();
    FetchChunk(0);
    result = std::move(result_);
  } else {
    result = Execute("Open", true, PGRES_TUPLES_OK);
    rowCount_ = LibPQ::Get().PQntuples(result.get());
  }
  const LibPQ& pq = LibPQ::Get();
  formats_ = PostgreSQL::TDecodeFormats();  // forgets the dates of the last result
  formats_.Settings = platform::os::SystemRegionalSettings();
  formats_.IntegerDateTimes = database_->IntegerDateTimes();
  const int columns = pq.PQnfields(result.get());
  fields_.reserve(columns);
  for (int column = 0; column < columns; ++column) {
    const Oid type = pq.PQftype(result.get(), column);
    fields_.push_back(
        TField{pq.PQfname(result.get(), column), PostgreSQL::TypeWordOfOid(type), type});
  }
  result_ = std::move(result);
}

int TDacPostgreSQLQuery::MoveBy(int count) {
  if (GetEOF() || count <= 0) return 0;
  const int64_t current = chunkStart_ + rowIndex_;
  const int64_t heldEnd = chunkStart_ + rowCount_;
  const int64_t target = current + count;
  if (target < heldEnd || cursorDone_) {
    const int moved = static_cast<int>(std::min(target, heldEnd) - current);
    rowIndex_ += moved;
    return moved;
  }
  int64_t passed = 0;
  if (target > heldEnd) {
    const TPGresultPtr result = RunOnCursor(
        "MOVE FORWARD " + std::to_string(target - heldEnd) + " FROM \"" + cursorName_ + "\"",
        PGRES_COMMAND_OK);
    passed = std::atoll(LibPQ::Get().PQcmdTuples(result.get()));
  }
  if (heldEnd + passed < target) {  // the result ends before the target
    chunkStart_ = heldEnd + passed;
    rowIndex_ = rowCount_ = 0;
    cursorDone_ = true;
    return static_cast<int>(chunkStart_ - current);
  }
  FetchChunk(target);
  return count;
}

std::string TDacPostgreSQLQuery::Masked(std::string message) const {
  return XMLUtils::MaskPasswordParams(
      std::move(message), params_.size(), [this](size_t i) { return params_[i].Name; },
      [this](size_t i) {
        return std::vector<std::string>{params_[i].Given, params_[i].Sent};
      });
}

std::string TDacPostgreSQLQuery::GetFieldName(int index) {
  if (index < 0 || index >= GetFieldCount()) RaiseListIndexError(index);
  return platform::os::AsciiUpperCase(fields_[index].Name);
}

std::string TDacPostgreSQLQuery::GetFieldNoAsString(int index) {
  // fields_ holds the result's columns.
  if (!result_ || index < 0 || static_cast<size_t>(index) >= fields_.size() || rowIndex_ < 0 ||
      rowIndex_ >= rowCount_)
    return {};
  // A NULL reads as empty: only an empty value can be one.
  const int length = pq_.PQgetlength(result_.get(), rowIndex_, index);
  if (length == 0 && pq_.PQgetisnull(result_.get(), rowIndex_, index)) return {};
  const std::string_view bytes(pq_.PQgetvalue(result_.get(), rowIndex_, index),
                               static_cast<size_t>(length));
  return PostgreSQL::DecodeValue(fields_[index].Type, bytes, formats_);
}

int TDacPostgreSQLQuery::FindField(const std::string& name) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (platform::os::SameUnicodeText(fields_[i].Name, name)) return static_cast<int>(i);
  return -1;
}

std::string TDacPostgreSQLQuery::GetFieldAsString(const std::string& fieldName) {
  const int index = FindField(fieldName);
  return index < 0 ? std::string() : GetFieldNoAsString(index);
}

std::string TDacPostgreSQLQuery::GetFieldTypeNo(int index) {
  if (index < 0 || index >= GetFieldCount()) RaiseListIndexError(index);
  return std::string(fields_[index].TypeWord);
}

std::string TDacPostgreSQLQuery::GetFieldType(const std::string& fieldName) {
  const int index = FindField(fieldName);
  return index < 0 ? std::string() : std::string(fields_[index].TypeWord);
}

int TDacPostgreSQLQuery::FindParam(const std::string& name) const {
  for (size_t i = 0; i < params_.size(); ++i)
    if (platform::os::SameUnicodeText(params_[i].Name, name)) return static_cast<int>(i);
  return -1;
}

TDacPostgreSQLQuery::TParam& TDacPostgreSQLQuery::ParamAt(int index) {
  if (index < 0 || index >= GetParamCount()) RaiseListIndexError(index);
  return params_[index];
}

const TDacPostgreSQLQuery::TParam& TDacPostgreSQLQuery::ParamAt(int index) const {
  if (index < 0 || index >= static_cast<int>(params_.size())) RaiseListIndexError(index);
  return params_[index];
}

const std::string& TDacPostgreSQLQuery::SentValue(int index) const { return ParamAt(index).Sent; }

std::string TDacPostgreSQLQuery::GetParamName(int index) {
  if (index < 0) RaiseListIndexError(index);
  return index < GetParamCount() ? params_[index].Name : std::string();
}

std::string TDacPostgreSQLQuery::GetParamNoAsString(int index) { return ParamAt(index).Given; }

std::string TDacPostgreSQLQuery::GetParamAsString(const std::string& name) {
  const int index = FindParam(name);
  return index < 0 ? std::string() : params_[index].Given;
}

void TDacPostgreSQLQuery::SetParamNoAsString(int index, const std::string& value) {
  TParam& param = ParamAt(index);
  param.Sent = PostgreSQL::ParamText(param.Name, param.TypeWord, value,
                                     platform::os::SystemRegionalSettings());
  param.Given = value;
}

void TDacPostgreSQLQuery::SetParamAsString(const std::string& name, const std::string& value) {
  const int index = FindParam(name);
  if (index >= 0) SetParamNoAsString(index, value);
}

void TDacPostgreSQLQuery::SetParamType(int index, const std::string& typeWord) {
  if (index >= 0 && index < GetParamCount()) params_[index].TypeWord = typeWord;
}

void TDacPostgreSQLQuery::SetOption(const std::string& name, const std::string& value) {
  const int index = FindParam(name);
  if (index >= 0) SetParamType(index, value);
}

std::string TDacPostgreSQLQuery::GetParamTypeNo(int index) { return ParamAt(index).TypeWord; }

std::string TDacPostgreSQLQuery::GetParamType(const std::string& name) {
  const int index = FindParam(name);
  return index < 0 ? std::string() : params_[index].TypeWord;
}

void TDacPostgreSQLQuery::SetFieldAsString(const std::string&, const std::string&) {
  throw Exception("SetFieldAsString not implemented");
}

void TDacPostgreSQLQuery::SetFieldNoAsString(int, const std::string&) {
  throw Exception("SetFieldNoAsString not implemented");
}

}  // namespace zolt
