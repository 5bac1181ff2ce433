/*
 * Runs one SQL statement with parameters against a PostgreSQL connection and serves its rows as
 * text. The calls build on each other: SetSQL parses the text and clears the parameters, Prepare
 * creates the server-side statement, and Open or ExecSQL run it with the values set by then. Open
 * either keeps the whole result or, when Prepare chose a cursor, holds one chunk of rows that
 * MoveBy replaces through FetchAfter and TakeChunk. The prepared statement and the cursor each
 * remember the database session they belong to, and neither is addressed in another one.
 */
#include "Source/Data/PostgreSQL/DacPostgreSQLQuery.h"

#include <algorithm>
#include <utility>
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

// Queues a command without parameters, its rows asked for in the binary format.
bool SendCommand(PGconn* connection, const std::string& command) {
  return LibPQ::Get().PQsendQueryParams(connection, command.c_str(), 0, nullptr, nullptr, nullptr,
                                        nullptr, 1) == 1;
}

}  // namespace

TDacPostgreSQLQuery::TDacPostgreSQLQuery() : pq_(LibPQ::Get()) {}

TDacPostgreSQLQuery::~TDacPostgreSQLQuery() { Unprepare(); }

// A null database detaches the query. A database of another kind raises before anything has
// changed, so the earlier connection and its prepared statement remain usable.
void TDacPostgreSQLQuery::SetDatabase(const Ref<IDacDatabase>& database) {
  TDacPostgreSQLDatabase* connection = nullptr;
  if (database) {
    connection = dynamic_cast<TDacPostgreSQLDatabase*>(database->GetDatabaseObject());
    if (!connection)
      throw Exception("TDacPostgreSQLQuery.SetDatabase - not a PostgreSQL connection");
  }
  // Setting the same connection again keeps the prepared statement and an open cursor.
  if (connection == database_.get()) return;
  // A prepared statement lives on the connection it was prepared on.
  Unprepare();
  // Assigned only after Unprepare, which needs the old connection to close the cursor and drop the
  // statement.
  database_ = Ref<TDacPostgreSQLDatabase>(connection);
}

void TDacPostgreSQLQuery::SetSQL(const std::string& sql) {
  // Must come before statementName_ is replaced, because the old name is what gets deallocated.
  Unprepare();
  statement_.clear();
  params_.clear();
  statementName_ = TDacPostgreSQLDatabase::NewStatementName();
  // A text of two characters or fewer leaves an empty statement without parameters.
  if (sql.size() <= 2) return;
  // Without a database the check is on, so a connection that turns it off has to be set before the
  // SQL.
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
  // Each Prepare takes a new name: the deallocation of the old statement may be waiting for an
  // aborted transaction to end, and until then the server still knows the old name.
  statementName_ = TDacPostgreSQLDatabase::NewStatementName();
  cursorName_ = statementName_ + "_rows";
  // Decided once per Prepare; Open and ExecSQL follow it. The cursor needs the pipeline because
  // its commands go through RunTogether.
  throughCursor_ = database_->Pipelined() && PostgreSQL::ReadsThroughCursor(statement_, kChunkRows);
  const LibPQ& pq = LibPQ::Get();
  const int params = static_cast<int>(params_.size());
  TPGresultPtr result;
  if (throughCursor_) {
    const std::string declaration =
        "DECLARE \"" + cursorName_ + "\" NO SCROLL CURSOR WITH HOLD FOR " + statement_;
    // The statement goes first as itself, unnamed, so that its errors read as without a cursor.
    std::vector<TPGresultPtr> results = database_->RunTogether(
        [&](PGconn* c) {
          // The lambda returns how many commands were queued: 0 when the first failed, 1 when only
          // the declaration did, 2 when both went.
          if (!pq.PQsendPrepare(c, "", statement_.c_str(), params, nullptr)) return 0;
          const bool declaring =
              pq.PQsendPrepare(c, statementName_.c_str(), declaration.c_str(), params, nullptr);
          return declaring ? 2 : 1;
        },
        2, false);
    // Once a command in a pipeline fails, the server skips those after it, so the second result
    // would only say that it was aborted. The first result is therefore reported when it failed,
    // and the declaration's otherwise.
    const bool statementFailed = pq.PQresultStatus(results[0].get()) != PGRES_COMMAND_OK;
    result = std::move(results[statementFailed ? 0 : 1]);
  } else {
    result = database_->Run([&](PGconn* c) {
      return pq.PQsendPrepare(c, statementName_.c_str(), statement_.c_str(), params, nullptr);
    });
  }
  if (pq.PQresultStatus(result.get()) != PGRES_COMMAND_OK)
    throw Exception(
        "TDacPostgreSQLQuery.Prepare - " +
        Masked(result ? pq.PQresultErrorMessage(result.get()) : pq.PQerrorMessage(connection)));
  prepared_ = true;
  preparedSession_ = database_->Session();
}

// Safe to call repeatedly and when nothing is prepared. The cursor is closed first, then the
// statement that declared it is dropped; DropStatement itself ignores a session that is over.
void TDacPostgreSQLQuery::Unprepare() noexcept {
  CloseCursor();
  if (prepared_ && database_) database_->DropStatement(preparedSession_, statementName_);
  prepared_ = false;
}

// Checks that the statement is prepared in the current session and returns the parameter values as
// libpq takes them. The pointers refer to the Sent strings in params_, so the result must be used
// before a parameter changes. An empty Sent becomes a null pointer, which libpq sends as SQL NULL.
std::vector<const char*> TDacPostgreSQLQuery::PreparedValues(const char* operation) const {
  CheckConnection(operation);
  if (!prepared_ || preparedSession_ != database_->Session())
    throw Exception(std::string("TDacPostgreSQLQuery.") + operation +
                    " - the statement is not prepared on this connection");
  std::vector<const char*> values(params_.size());
  for (size_t i = 0; i < params_.size(); ++i)
    values[i] = params_[i].Sent.empty() ? nullptr : params_[i].Sent.c_str();
  return values;
}

TPGresultPtr TDacPostgreSQLQuery::Execute(const char* operation, bool binary,
                                          ExecStatusType expected) {
  const std::vector<const char*> values = PreparedValues(operation);
  const LibPQ& pq = LibPQ::Get();
  TPGresultPtr result = database_->Run([&](PGconn* c) {
    // The null lengths and formats make libpq send every value as zero-terminated text; only the
    // result's format is chosen here.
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
  // libpq reports a null result as a fatal error, so that case raises too, with the connection's
  // own message. A successful status of the wrong kind also raises: rows returned to ExecSQL, for
  // example, are PGRES_TUPLES_OK and not PGRES_COMMAND_OK.
  if (pq.PQresultStatus(result) != expected)
    throw Exception(std::string("TDacPostgreSQLQuery.") + operation + " - " +
                    Masked(result ? pq.PQresultErrorMessage(result)
                                  : pq.PQerrorMessage(database_->Connection())));
}

// Besides building the text it records the number of rows asked for. TakeChunk compares the rows
// received with it to detect the end, and FetchAfter doubles it for the next chunk, so call this
// only for a fetch that is about to be sent.
std::string TDacPostgreSQLQuery::FetchCommand(int rows) {
  fetchedRows_ = rows;
  return "FETCH FORWARD " + std::to_string(rows) + " FROM \"" + cursorName_ + "\"";
}

std::string TDacPostgreSQLQuery::MoveCommand(int64_t count) const {
  return "MOVE FORWARD " + std::to_string(count) + " FROM \"" + cursorName_ + "\"";
}

// Runs the prepared declaration, an optional move over skip rows and the first fetch in one round
// trip, and returns the fetched rows. A positive wanted below kChunkRows shrinks the first fetch:
// wanted 10 asks for 10 rows, while -1 asks for a full chunk.
TPGresultPtr TDacPostgreSQLQuery::OpenCursor(int wanted, int skip) {
  const std::vector<const char*> values = PreparedValues("Open");
  const std::string move = MoveCommand(skip);
  const std::string fetch = FetchCommand(wanted > 0 ? std::min(wanted, kChunkRows) : kChunkRows);
  const int commands = skip > 0 ? 3 : 2;
  const LibPQ& pq = LibPQ::Get();
  std::vector<TPGresultPtr> results = database_->RunTogether(
      [&](PGconn* c) {
        if (!pq.PQsendQueryPrepared(c, statementName_.c_str(), static_cast<int>(params_.size()),
                                    params_.empty() ? nullptr : values.data(), nullptr, nullptr, 1))
          return 0;
        if (skip > 0 && !SendCommand(c, move)) return 1;
        return SendCommand(c, fetch) ? commands : commands - 1;
      },
      commands, true);
  // The results are checked in the order sent, so that the first failure, which is the cause of
  // those after it, is the one raised. The cursor counts as open only once its declaration has
  // succeeded.
  CheckStatus("Open", results[0].get(), PGRES_COMMAND_OK);
  cursorOpen_ = true;
  cursorSession_ = database_->Session();
  if (skip > 0) {
    CheckStatus("Open", results[1].get(), PGRES_COMMAND_OK);
    // The command tag of a MOVE carries the number of rows actually passed, which is below skip
    // when the result is shorter.
    passedAtOpen_ = std::atoll(pq.PQcmdTuples(results[1].get()));
  }
  CheckStatus("Open", results.back().get(), PGRES_TUPLES_OK);
  if (passedAtOpen_ > 0 && passedAtOpen_ < skip) {
    // The page lies past the end: the cursor starts again at the first row, so that the reader
    // reaches the rows up to the end as it would have without the skip.
    passedAtOpen_ = 0;
    // The second declaration uses the same cursor name, so the first cursor has to be closed
    // before it. With skip 100 and 30 rows, the move passes 30, and the statement is run again
    // from row 0. The repeated call has skip 0 and cannot come back here.
    CloseCursor();
    return OpenCursor(wanted, 0);
  }
  return std::move(results.back());
}

// Replaces the held chunk with the one that begins skip rows after its end, and returns how many
// rows the move passed. A return below skip means that the result ended during the move and the
// new chunk is empty.
int64_t TDacPostgreSQLQuery::FetchAfter(int64_t skip) {
  CheckConnection("Next");
  if (!cursorOpen_ || cursorSession_ != database_->Session())
    throw Exception("TDacPostgreSQLQuery.Next - the result's cursor is closed");
  const std::string move = MoveCommand(skip);
  // Rows read one after the other come in ever larger chunks, up to kLargestChunkRows; a page
  // after a move needs one chunk.
  const std::string fetch =
      FetchCommand(skip > 0 ? kChunkRows : std::min(2 * fetchedRows_, kLargestChunkRows));
  const LibPQ& pq = LibPQ::Get();
  std::vector<TPGresultPtr> results = database_->RunTogether(
      [&](PGconn* c) {
        if (skip == 0) return SendCommand(c, fetch) ? 1 : 0;
        if (!SendCommand(c, move)) return 0;
        return SendCommand(c, fetch) ? 2 : 1;
      },
      skip == 0 ? 1 : 2, true);
  try {
    if (skip > 0) CheckStatus("Next", results[0].get(), PGRES_COMMAND_OK);
    CheckStatus("Next", results.back().get(), PGRES_TUPLES_OK);
  } catch (const Exception&) {
    // A failure ends the transaction the cursor was held in, or aborts it.
    cursorOpen_ = false;
    // With cursorDone_ set, MoveBy stays within the rows already held and does not fetch again.
    cursorDone_ = true;
    throw;
  }
  const int64_t passed = skip == 0 ? 0 : std::atoll(pq.PQcmdTuples(results[0].get()));
  // The new start follows the old chunk and the passed rows: a chunk of 100 rows from row 0 and a
  // move over 40 give 140.
  TakeChunk(std::move(results.back()), chunkStart_ + rowCount_ + passed);
  return passed;
}

void TDacPostgreSQLQuery::TakeChunk(TPGresultPtr rows, int64_t start) {
  chunkStart_ = start;
  rowIndex_ = 0;
  rowCount_ = LibPQ::Get().PQntuples(rows.get());
  result_ = std::move(rows);
  // Fewer rows than asked for mean the end. A result that ends exactly with a chunk is not
  // recognised yet: 100 rows from a fetch of 100 leave the cursor open, and the next fetch returns
  // none.
  cursorDone_ = rowCount_ < fetchedRows_;
  // Nothing more to fetch: the cursor goes at once, and nobody waits for it.
  if (cursorDone_) CloseCursor();
}

void TDacPostgreSQLQuery::CloseCursor() noexcept {
  if (!cursorOpen_) return;
  // Cleared before the early returns, so that one cursor is closed at most once. A cursor of an
  // earlier session went with that session and needs no command.
  cursorOpen_ = false;
  PGconn* connection = database_ ? database_->Connection() : nullptr;
  if (!connection || database_->Session() != cursorSession_) return;
  const LibPQ& pq = LibPQ::Get();
  // Inside an aborted transaction the server refuses it; the cursor goes with the transaction.
  if (pq.PQtransactionStatus(connection) == PQTRANS_INERROR) return;
  const std::string command = "CLOSE \"" + cursorName_ + "\"";
  database_->SendUnawaited([&](PGconn* c) {
    return pq.PQsendQueryParams(c, command.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  });
}

void TDacPostgreSQLQuery::Close() {
  result_.reset();
  CloseCursor();
}

void TDacPostgreSQLQuery::ExecSQL() {
  // Open may have left a partly read cursor, which is given up before the statement runs.
  CloseCursor();
  if (!throughCursor_) {
    Execute("ExecSQL", false, PGRES_COMMAND_OK);
    return;
  }
  // The prepared statement declares a cursor: the statement runs as itself, as without one.
  const std::vector<const char*> values = PreparedValues("ExecSQL");
  const LibPQ& pq = LibPQ::Get();
  const TPGresultPtr result = database_->Run([&](PGconn* c) {
    return pq.PQsendQueryParams(c, statement_.c_str(), static_cast<int>(params_.size()), nullptr,
                                params_.empty() ? nullptr : values.data(), nullptr, nullptr, 0);
  });
  CheckStatus("ExecSQL", result.get(), PGRES_COMMAND_OK);
}

void TDacPostgreSQLQuery::Open() {
  result_.reset();
  CloseCursor();
  fields_.clear();
  // The state describes an empty, finished result before anything is sent, so that a failing Open
  // leaves no rows or columns of the previous one.
  rowIndex_ = 0;
  rowCount_ = 0;
  chunkStart_ = 0;
  cursorDone_ = true;
  passedAtOpen_ = 0;
  // Both hints serve a single Open and are reset as they are read. Without a cursor they have no
  // effect: the whole result is kept and passedAtOpen_ stays 0.
  const int wanted = std::exchange(rowsWanted_, -1);
  const int skip = std::max(std::exchange(rowsSkipped_, 0), 0);
  TPGresultPtr result =
      throughCursor_ ? OpenCursor(wanted, skip) : Execute("Open", true, PGRES_TUPLES_OK);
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
  if (throughCursor_) {
    // The first chunk starts after the rows passed at Open, so chunkStart_ counts from the first
    // row of the whole result.
    TakeChunk(std::move(result), passedAtOpen_);
  } else {
    rowCount_ = pq.PQntuples(result.get());
    result_ = std::move(result);
  }
}

// Moves forward by up to count rows and returns how many were moved. After an Open that passed 100
// rows, the first MoveBy(100) returns 100 without touching the chunk, which already starts there.
int TDacPostgreSQLQuery::MoveBy(int count) {
  if (count <= 0) return 0;
  // The rows the cursor passed at Open count as the first move's own.
  if (const int64_t passed = std::min<int64_t>(count, std::exchange(passedAtOpen_, 0)); passed > 0)
    return static_cast<int>(passed) + MoveBy(count - static_cast<int>(passed));
  if (GetEOF()) return 0;
  const int64_t current = chunkStart_ + rowIndex_;
  const int64_t heldEnd = chunkStart_ + rowCount_;
  const int64_t target = current + count;
  // The target lies in the held rows, or no more can come. In the second case the move stops at
  // heldEnd, one past the last row: from row 95 of 100, a move by 10 returns 5.
  if (target < heldEnd || cursorDone_) {
    const int moved = static_cast<int>(std::min(target, heldEnd) - current);
    rowIndex_ += moved;
    return moved;
  }
  // Rows between the held chunk and the target are passed on the server and not transferred. From
  // row 40 of a chunk of rows 0 to 99, a move by 100 has target 140 and skip 40. If the result has
  // only 120 rows, the move passes 20, chunkStart_ becomes 120 and 80 is returned.
  const int64_t skip = target - heldEnd;
  // Short of the target, the result ended there.
  if (FetchAfter(skip) < skip) return static_cast<int>(chunkStart_ - current);
  return count;
}

// The server may quote a parameter in its message, either as it was given or in the converted form
// that was sent, so both are handed over for masking.
std::string TDacPostgreSQLQuery::Masked(std::string message) const {
  return XMLUtils::MaskPasswordParams(
      std::move(message), params_.size(), [this](size_t i) { return params_[i].Name; },
      [this](size_t i) {
        return std::vector<std::string>{params_[i].Given, params_[i].Sent};
      });
}

std::string TDacPostgreSQLQuery::GetFieldName(int index) {
  if (index < 0 || index >= GetFieldCount()) RaiseListIndexError(index);
  // Only ASCII letters are changed; other letters keep their case.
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
  const Oid type = fields_[index].Type;
  // Open asks for binary values. Types without a decoder here cost a round trip to the server for
  // each value read.
  return PostgreSQL::Decodes(type) ? PostgreSQL::DecodeValue(type, bytes, formats_)
                                   : ServerText(type, bytes);
}

// Has the server turn one binary value into text. This ordinary command ends what the pipeline
// holds, but a partly read cursor survives it because it was declared WITH HOLD.
std::string TDacPostgreSQLQuery::ServerText(Oid type, std::string_view bytes) {
  CheckConnection("GetFieldNoAsString");
  const char* const values[] = {bytes.data()};
  // A binary value may contain zero bytes, so its length is passed explicitly.
  const int lengths[] = {static_cast<int>(bytes.size())};
  const int binary[] = {1};
  const TPGresultPtr result = database_->Run([&](PGconn* c) {
    // Sent back as text, the value goes through the type's own output, as psql shows it (a cast
    // to text may differ: an inet's always shows its mask).
    return pq_.PQsendQueryParams(c, "SELECT $1", 1, &type, values, lengths, binary, 0);
  });
  CheckStatus("GetFieldNoAsString", result.get(), PGRES_TUPLES_OK);
  return std::string(pq_.PQgetvalue(result.get(), 0, 0),
                     static_cast<size_t>(pq_.PQgetlength(result.get(), 0, 0)));
}

// When several columns share a name, the first one is found; -1 means none.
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
  // Unlike ParamAt, an index past the end gives an empty name; only a negative one raises.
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
  // The conversion uses the type word known at this moment, so the type has to be set before the
  // value. Given is stored afterwards: if the conversion raises, both keep their earlier contents.
  param.Sent = PostgreSQL::ParamText(param.Name, param.TypeWord, value,
                                     platform::os::SystemRegionalSettings());
  param.Given = value;
}

void TDacPostgreSQLQuery::SetParamAsString(const std::string& name, const std::string& value) {
  const int index = FindParam(name);
  // A name the statement does not contain is ignored.
  if (index >= 0) SetParamNoAsString(index, value);
}

void TDacPostgreSQLQuery::SetParamType(int index, const std::string& typeWord) {
  // Only the type word changes; a value set earlier is not converted again.
  if (index >= 0 && index < GetParamCount()) params_[index].TypeWord = typeWord;
}

// The option's name is a parameter's name and its value that parameter's type word; other names
// are ignored.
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
