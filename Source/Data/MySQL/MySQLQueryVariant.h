#pragma once
// The two ways a MySQL query runs (used by TDacMySQLQuery only): the text-substitution variant
// for old servers, which writes the parameter values into the statement and reads rows as
// text, and the prepared-statement variant for every other server, which binds parameters and
// result columns to typed buffers. Both work on the query's shared state. Not thread-safe.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Source/Core/WideStrings.h"
#include "Source/Data/MySQL/DacMySQLDatabase.h"
#include "Source/Data/MySQL/LibMySQL.h"
#include "Source/Data/MySQL/MySQLTypes.h"

namespace zolt::MySQL {

// What both variants share: the connection, the statement, the field and parameter lists.
struct TMySQLQueryState {
  // The bound database. Its handle is read at each use, so that a query never reaches a handle
  // the database has closed.
  TDacMySQLDatabase* Database = nullptr;
  // The query itself, as the database knows its users.
  IMySQLConnectionUser* User = nullptr;
  TFieldTypeReader Reader = TFieldTypeReader::Old;
  std::string Statement;            // after parameter rewriting
  TWideStrings Fields;              // FieldName=type word of the current result
  TWideStrings Params;              // ParamName=type word, in statement order
  std::vector<std::string> Given;   // the values as set, by parameter index
  std::vector<std::string> Values;  // text variant: the stored values, made on first use
  std::string CursorLocation;       // upper-cased CURSORLOCATION option (text variant)
  bool Prepared = false;
  int RowsWanted = -1;  // the next Open's (IDacQuery::SetRowsWanted)
  int RowsSkipped = 0;  // the next Open's (IDacQuery::SetRowsSkipped)

  std::string ParamName(int index) const { return Params.Names(index); }
  std::string ParamType(int index) const { return Params.ValueFromIndex(index); }
  // The database's open handle, or null.
  MYSQL* Handle() const { return Database ? Database->Connection() : nullptr; }
  // The handle claimed for a command (TDacMySQLDatabase::Claim), or
  // "TDacMySQLQuery.<operation> - Database is not connected" raised.
  MYSQL* Live(const std::string& operation) const;
  // The message with the values of secret parameters (also as escaped for SQL) masked.
  std::string Masked(std::string message) const;
  // value escaped for the connection's character set.
  std::string Escaped(std::string_view value) const;
};

class IMySQLQueryVariant {
 public:
  virtual ~IMySQLQueryVariant() = default;
  // "323" or "41": the suffix of the variant's operation names in messages.
  virtual const char* Suffix() const = 0;
  virtual void Prepare() = 0;
  virtual void Open() = 0;
  virtual void ExecSQL() = 0;
  virtual void Close() = 0;
  virtual void Next() = 0;
  // Moves on by up to count rows without reading their values, as IDacQuery::MoveBy says; none
  // where the variant has no quicker way than Next.
  virtual std::optional<int> Skip(int count) = 0;
  virtual bool GetEOF() const = 0;
  virtual bool GetActive() const = 0;
  virtual int GetFieldCount() const = 0;
  // Empty for an index outside the result's columns.
  virtual std::string GetFieldNoAsString(int index) = 0;
  virtual void SetParamNoAsString(int index, const std::string& value) = 0;
  // The statement now has this many parameters.
  virtual void ResizeParams(size_t count) = 0;
  // The connection is about to close: results and server statements are let go.
  virtual void Release() noexcept = 0;
  // Another statement needs the connection: the rows not yet read are taken into memory.
  virtual void HoldRest() noexcept = 0;
};

std::unique_ptr<IMySQLQueryVariant> MakeTextVariant(TMySQLQueryState& state);
std::unique_ptr<IMySQLQueryVariant> MakePreparedVariant(TMySQLQueryState& state);

}  // namespace zolt::MySQL
