#pragma once
// TDacPostgreSQLQuery: the built-in driver query for the middleware POSTGRESQL. It rewrites
// named parameters into $1, $2 ..., prepares the statement on the server under a name unique
// in the process, sends parameter values as text (an empty value as NULL), asks for rows in
// the binary format and decodes each value by its column's type OID (Decode.h); a value of a
// type the decoder does not read is written as text by the server, as psql shows it.
//
// With pipeline mode (TDacPostgreSQLDatabase::Pipelined), a plain SELECT or VALUES that its own
// LIMIT does not keep within a chunk (CursorStatement.h) is prepared as the declaration of a
// cursor held past its transaction: Open declares it, passes the rows its reader's first move
// passes (SetRowsSkipped) and fetches the first chunk (kChunkRows rows, no more than the reader
// wants: SetRowsWanted) in one round trip, each later chunk (twice the last one, up to
// kLargestChunkRows) comes in one more, and MoveBy passes rows on the server in the round trip of
// the chunk after them. A cursor is
// closed, without waiting for it, as soon as its last chunk is in. Outside the application's
// transaction the cursor lives in an implicit one that the connection holds while it is partly
// read; another statement on the connection ends it, and the server then keeps the cursor's
// remaining rows. A cursor declared in a transaction that is rolled back is gone, and the rows
// after the current chunk with it. Errors in the statement read as they would without the cursor;
// an error in a later chunk raises at Next or MoveBy. Every other statement keeps its whole result.
//
// The server-side statement is deallocated when the query is given new SQL, is moved to
// another connection, is prepared again or is destroyed. Parameter values are kept as given,
// so that a query moved to another connection can be bound again. Not thread-safe.

#include <string>
#include <vector>

#include "Source/Data/DAC_TLB.h"
#include "Source/Data/PostgreSQL/Decode.h"
#include "Source/Data/PostgreSQL/LibPQ.h"

namespace zolt {

class TDacPostgreSQLDatabase;

class TDacPostgreSQLQuery : public platform::automation::TInterfacedObject<IDacQuery> {
 public:
  TDacPostgreSQLQuery();
  ~TDacPostgreSQLQuery() override;

  void Close() override;
  void ExecSQL() override;
  bool GetEOF() override { return rowIndex_ >= rowCount_; }
  int GetFieldCount() override { return static_cast<int>(fields_.size()); }
  bool GetActive() override { return result_ != nullptr; }
  std::string GetFieldAsString(const std::string& fieldName) override;
  std::string GetFieldName(int index) override;
  std::string GetFieldNoAsString(int index) override;
  std::string GetParamName(int index) override;
  std::string GetParamAsString(const std::string& name) override;
  std::string GetParamNoAsString(int index) override;
  void Next() override {
    passedAtOpen_ = 0;
    if (++rowIndex_ >= rowCount_ && !cursorDone_) FetchAfter(0);
  }
  int MoveBy(int count) override;
  void Open() override;
  int GetParamCount() override { return static_cast<int>(params_.size()); }
  void Prepare() override;
  bool GetPrepared() override { return prepared_; }
  void SetDatabase(const Ref<IDacDatabase>& database) override;
  void SetFieldAsString(const std::string& fieldName, const std::string& value) override;
  void SetFieldNoAsString(int index, const std::string& value) override;
  void SetParamAsString(const std::string& name, const std::string& value) override;
  void SetParamNoAsString(int index, const std::string& value) override;
  void SetSQL(const std::string& sql) override;
  void SetParamType(int index, const std::string& typeWord) override;
  void SetOption(const std::string& name, const std::string& value) override;
  std::string GetFieldTypeNo(int index) override;
  std::string GetFieldType(const std::string& fieldName) override;
  std::string GetParamTypeNo(int index) override;
  std::string GetParamType(const std::string& name) override;
  std::string GetCommandType() override { return {}; }
  void SetCommandType(const std::string&) override {}
  void SetRowsWanted(int count) override { rowsWanted_ = count; }
  void SetRowsSkipped(int count) override { rowsSkipped_ = count; }

  // The statement after parameter rewriting, and its server-side name.
  const std::string& Statement() const noexcept { return statement_; }
  const std::string& StatementName() const noexcept { return statementName_; }
  // The text sent for parameter index, after conversion by its type word; empty for NULL.
  const std::string& SentValue(int index) const;

  // The rows of a cursor's first fetch, and of any fetch at most.
  static constexpr int kChunkRows = 1000;
  static constexpr int kLargestChunkRows = 8 * kChunkRows;

 private:
  struct TParam {
    std::string Name;
    std::string TypeWord;
    std::string Given;  // the value as set
    std::string Sent;   // the value as sent; empty is NULL
  };
  struct TField {
    std::string Name;  // as the server sent it
    std::string_view TypeWord;
    Oid Type;
  };

  PGconn* CheckConnection(const char* operation) const;
  void Unprepare() noexcept;
  // The parameter values to send, once the statement is known prepared on the connection.
  std::vector<const char*> PreparedValues(const char* operation) const;
  // Runs the prepared statement; binary asks for binary results.
  PostgreSQL::TPGresultPtr Execute(const char* operation, bool binary, ExecStatusType expected);
  // Declares the cursor, passes skip rows and fetches the first chunk of at most wanted rows
  // (-1: a whole chunk), in one round trip; the rows passed go to passedAtOpen_.
  PostgreSQL::TPGresultPtr OpenCursor(int wanted, int skip);
  // Passes skip rows after the held ones on the server and fetches the chunk after them, in
  // one round trip; returns the rows passed, fewer than skip where the result ends.
  int64_t FetchAfter(int64_t skip);
  // The fetch of the next rows rows of the cursor, and the move past count rows.
  std::string FetchCommand(int rows);
  std::string MoveCommand(int64_t count) const;
  // Holds the rows of a chunk starting at row start of the result.
  void TakeChunk(PostgreSQL::TPGresultPtr rows, int64_t start);
  void CloseCursor() noexcept;
  void CheckStatus(const char* operation, const PGresult* result, ExecStatusType expected) const;
  // The server's message with the values of secret parameters masked.
  std::string Masked(std::string message) const;
  int FindParam(const std::string& name) const;
  int FindField(const std::string& name) const;
  // The server's text of a value of a type the decoder does not read, asked of the server (one
  // round trip per value: such types are rare in the answers of an application).
  std::string ServerText(Oid type, std::string_view bytes);
  TParam& ParamAt(int index);
  const TParam& ParamAt(int index) const;

  int rowIndex_ = 0;
  Ref<TDacPostgreSQLDatabase> database_;
  std::vector<TField> fields_;
  std::vector<TParam> params_;
  bool prepared_ = false;
  uint64_t preparedSession_ = 0;
  PostgreSQL::TPGresultPtr result_;
  int rowCount_ = 0;
  // The statement is read through the cursor of this name.
  bool throughCursor_ = false;
  std::string cursorName_;
  bool cursorOpen_ = false;
  uint64_t cursorSession_ = 0;
  // The server has no row after the held ones.
  bool cursorDone_ = true;
  // The rows the last fetch asked for.
  int fetchedRows_ = kChunkRows;
  // The row of the result that the held rows start at.
  int64_t chunkStart_ = 0;
  // The next Open's: the rows its reader reads at most (-1: all), and those its first move
  // passes.
  int rowsWanted_ = -1;
  int rowsSkipped_ = 0;
  // Rows the cursor passed at Open, which the reader's first move counts as its own.
  int64_t passedAtOpen_ = 0;
  std::string statement_;
  std::string statementName_;
  PostgreSQL::TDecodeFormats formats_;
  // The client library, loaded when the query is made; held so that reading a value does not
  // ask for it again.
  const PostgreSQL::LibPQ& pq_;
};

}  // namespace zolt
