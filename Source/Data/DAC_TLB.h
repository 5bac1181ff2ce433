#pragma once
// The driver contract: every database the framework reaches goes through one driver object
// implementing IDacDatabase (one connection) and IDacQuery (one statement with its parameters
// and its open result set).
//
// Values of fields and parameters cross as text; column and parameter types cross as type words
// (SQLDefs.h); lists (table names, field and index definitions) cross as one comma text of the
// string list. A failing operation throws a zolt::Exception whose message is the driver's own
// text (where the driver adds context, its class and operation come first). Driver objects are
// not shared between threads: a connection and its queries serve one database component, which
// serves one request at a time.
//
// Scripts reach both through the collection (GetDatabase, GetDatabaseNo, GetQuery) and call them
// by name from one table per interface (DacDispatch.cpp), under the names below;
// GetDatabaseObject is left out, as it hands out the driver object itself.

#include <string>

#include "Source/Core/XMLDispatch.h"
#include "platform/automation/Dispatch.h"
#include "platform/automation/Ref.h"

namespace zolt {

using platform::automation::IInterface;
using platform::automation::Ref;

class IDacDatabase : public platform::automation::IDispatch {
 public:
  ZOLT_DISPATCH_FROM_TABLE

  // Releases the connection.
  virtual void Close() = 0;
  // Ends one level of transaction nesting; the last level commits. Nothing at count 0.
  virtual void Commit() = 0;
  // Whether the driver holds a connection.
  virtual bool GetConnected() = 0;
  // Connects with the parameters last given by SetParams.
  virtual void Open() = 0;
  // Abandons the open transaction (how nesting is undone is the driver's: see each driver).
  virtual void Rollback() = 0;
  // Takes the data source's parameters as comma text of Name=Value items.
  virtual void SetParams(const std::string& commaText) = 0;
  // Opens one level of transaction nesting; only the outermost begins one on the server.
  virtual void StartTransaction() = 0;
  // The implementing driver object itself; used only by the same driver's query to reach the
  // connection behind this interface.
  virtual IInterface* GetDatabaseObject() = 0;
  // Catalogue lists, as comma text.
  virtual std::string GetTableNames() = 0;
  // IndexName=CREATE ... INDEX text, one item per index.
  virtual std::string GetIndexDefs(const std::string& table) = 0;
  // FieldName=type word, one item per column.
  virtual std::string GetFieldDefs(const std::string& table) = 0;
  virtual std::string GetProcedureNames() = 0;
  // When a transaction is open, commits it whatever the nesting count; the count becomes 0.
  virtual void ForceCommit() = 0;
};

class IDacQuery : public platform::automation::IDispatch {
 public:
  ZOLT_DISPATCH_FROM_TABLE

  // Closes the result set; harmless when none is open.
  virtual void Close() = 0;
  // Runs the prepared statement with the current parameter values; keeps no result set.
  virtual void ExecSQL() = 0;
  // True when no row is current.
  virtual bool GetEOF() = 0;
  virtual int GetFieldCount() = 0;
  // A result set is open.
  virtual bool GetActive() = 0;
  // The value of a column of the current row, by name (without regard to case) or by index.
  virtual std::string GetFieldAsString(const std::string& fieldName) = 0;
  virtual std::string GetFieldName(int index) = 0;
  virtual std::string GetFieldNoAsString(int index) = 0;
  virtual std::string GetParamName(int index) = 0;
  virtual std::string GetParamAsString(const std::string& name) = 0;
  virtual std::string GetParamNoAsString(int index) = 0;
  // Moves to the next row.
  virtual void Next() = 0;
  // Runs the prepared statement and opens its result set on the first row.
  virtual void Open() = 0;
  // Number of parameters found in the statement.
  virtual int GetParamCount() = 0;
  // Prepares the statement on the bound connection.
  virtual void Prepare() = 0;
  virtual bool GetPrepared() = 0;
  // Binds the query to a connection of the same driver.
  virtual void SetDatabase(const Ref<IDacDatabase>& database) = 0;
  // Writes a column of the current row (drivers that support it).
  virtual void SetFieldAsString(const std::string& fieldName, const std::string& value) = 0;
  virtual void SetFieldNoAsString(int index, const std::string& value) = 0;
  virtual void SetParamAsString(const std::string& name, const std::string& value) = 0;
  virtual void SetParamNoAsString(int index, const std::string& value) = 0;
  // Takes the statement with named parameters, rebuilds the parameter list and leaves the query
  // unprepared.
  virtual void SetSQL(const std::string& sql) = 0;
  virtual void SetParamType(int index, const std::string& typeWord) = 0;
  // A driver option; a Name that is a parameter's name sets that parameter's type word.
  virtual void SetOption(const std::string& name, const std::string& value) = 0;
  // Type words of columns and parameters.
  virtual std::string GetFieldTypeNo(int index) = 0;
  virtual std::string GetFieldType(const std::string& fieldName) = 0;
  virtual std::string GetParamTypeNo(int index) = 0;
  virtual std::string GetParamType(const std::string& name) = 0;
  // The command type word (TEXT, QUERY, STOREDPROC or TABLE where a driver knows them).
  virtual std::string GetCommandType() = 0;
  virtual void SetCommandType(const std::string& commandType) = 0;
  // Moves on by up to count rows as that many calls of Next would, stopping at the end; answers
  // the moves made, the one onto the end included. A driver whose result can pass rows without
  // reading them does so here. This, SetRowsWanted and SetRowsSkipped come last, so that
  // drivers built before them keep their layout.
  virtual int MoveBy(int count) {
    int moved = 0;
    for (; moved < count && !GetEOF(); ++moved) Next();
    return moved;
  }
  // The next Open's result is read no further than count rows (-1: to its end), so a driver
  // whose server would otherwise send the whole result may have it stop there. Only a hint: the
  // rows read must be the same with or without it.
  virtual void SetRowsWanted(int /*count*/) {}
  // The first move after the next Open is MoveBy(count), so a driver may have the server leave
  // those rows out, provided Open and that MoveBy answer as they would without them left out.
  virtual void SetRowsSkipped(int /*count*/) {}
};

}  // namespace zolt
