#pragma once
// TDacQuery: one SQL statement run through a TDacDatabase. It creates the driver query for the
// database's driver, passes the SQL to it, prepares it with the configured options and
// parameter types, runs it with or without a result set, walks the rows with an optional
// handler that may skip rows, books its timings and, on a pooled database, holds a pool level
// for each open result set. All values are text.
//
// Open, ExecSQL and the preparation raise EDatabaseError with "TDacQuery.<operation> - " in
// front after probing the database; the getters re-raise with their context line.
// Not thread-safe: a query belongs to one database and serves one request at a time.
// A query is a component: it sits on a module and its published properties (Active,
// CommandType, Database, ParamTypes, SQL) are set from the module's component tree.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Source/Core/Component.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLClassesStats.h"
#include "Source/Data/DAC_TLB.h"

namespace zolt {

class TDacDatabase;
class TDacQuery;

enum class TDacCommandType { cmdQuery, cmdStoredProc, cmdTable, cmdText };

// Called for each row that Open and Next reach; leaving skip true moves on to the next row.
using TFetchEvent = std::function<void(TDacQuery& query, bool& skip)>;

class TDacQuery : public TComponent {
 public:
  explicit TDacQuery(TComponent* owner = nullptr);
  TDacQuery(const TDacQuery&) = delete;
  TDacQuery& operator=(const TDacQuery&) = delete;
  // Unbinds from its database (closing the query first).
  ~TDacQuery() override;

  static const TComponentClass& StaticClass();
  const TComponentClass& ClassType() const override { return StaticClass(); }

  // Loading from a module's tree: while loading, Active := true is only remembered, and Loaded
  // opens.
  void Loaded() override;

  // The driver query's GetActive (false without one); setting opens or closes.
  bool GetActive();
  void SetActive(bool active);
  // Stored with the component; not passed to the driver.
  TDacCommandType CommandType = TDacCommandType::cmdQuery;
  TDacDatabase* Database() const noexcept { return database_; }
  void SetDatabase(TDacDatabase* database);
  // Driver options (CursorLocation, CommandTimeout, LockType, ShowPlan) and parameter types
  // (parameter name = type word).
  TWideStrings& ParamTypes() noexcept { return paramTypes_; }
  const TWideStrings& ParamTypes() const noexcept { return paramTypes_; }
  void SetParamTypes(const TWideStrings& paramTypes) { paramTypes_.Assign(paramTypes); }
  // The statement, one line per item; every change passes the new text to the driver query,
  // which leaves it unprepared.
  TWideStrings& SQL() noexcept { return sql_; }
  const TWideStrings& SQL() const noexcept { return sql_; }
  void SetSQL(const TWideStrings& sql) { sql_.Assign(sql); }
  TFetchEvent OnFetch;

  // From the start of Open or ExecSQL to the booking; Fetches counts the rows fetched.
  TStats& Stats() noexcept { return stats_; }
  // Time spent in the driver's Open.
  TStats& OpenStats() noexcept { return openStats_; }
  // The driver query; null until created.
  const Ref<IDacQuery>& DriverQuery() const noexcept { return driverQuery_; }

  // Creates the driver query when absent and prepares it when it is not.
  void Prepare();
  // Runs the statement and opens its result set on the first row the OnFetch handler keeps. A
  // caller that reads no further than rowsWanted rows (-1: to the end), or whose first move is
  // MoveBy(rowsSkipped), says so, and the driver is told unless an OnFetch handler, which may
  // pass rows over, is set.
  void Open(int rowsWanted = -1, int rowsSkipped = 0);
  // Runs the statement without result set.
  void ExecSQL();
  void Next();
  // Moves on by up to count rows as that many calls of Next would, counting the rows reached in
  // Fetches; answers the moves made, the one onto the end included. The driver passes the rows
  // when no OnFetch handler has to see them.
  int MoveBy(int count);
  // Closes the result set and gives back the pool level that Open took.
  void Close();
  // Runs read on the open result set, then closes it; when read raises, the query is closed
  // and the error raised again.
  template <class Read>
  void ReadAndClose(Read read) {
    try {
      read();
    } catch (const Exception&) {
      Close();
      throw;
    }
    Close();
  }
  bool GetEOF();
  int GetFieldCount();
  std::string GetFieldAsString(const std::string& fieldName);
  std::string GetFieldName(int index);
  std::string GetFieldNoAsString(int index);
  // 0 without a driver query.
  int GetParamCount();
  std::string GetParamName(int index);
  std::string GetParamNoAsString(int index);
  std::string GetParamTypeNo(int index);
  void SetParamAsString(const std::string& name, const std::string& value);
  void SetParamNoAsString(int index, const std::string& value);
  void SetOption(const std::string& name, const std::string& value);
  void SetParamType(int index, const std::string& typeWord);
  // False without a driver query.
  bool GetPrepared();

  // "Database not assigned for query <Name>" without a database.
  void CheckDatabase() const;
  // CheckDatabase, then "Query is not ready" without a driver query.
  void CheckQuery() const;

 private:
  friend class TDacDatabase;

  void CreateQuery();
  void GetPreparedQuery();
  // CreateQuery and GetPreparedQuery; when either fails, no driver query is kept.
  void CreatePreparedQuery();
  // Gives the driver query the configured options and the parameters' configured types.
  void ApplyOptionsAndTypes();
  // Sets again each parameter value that was given (driver queries prepared anew on another
  // connection start without them).
  void GiveValuesBack(const std::vector<std::optional<std::string>>& values);
  void KeepGivenValue(int index, const std::string& value);
  // CheckDatabase; connects the database when closed and creates and prepares the driver query
  // when there is none.
  void ReadyToRun();
  void AssignQuerySQL();
  void DoFetch();
  // The database closed this query and takes its driver query away.
  void DropDriverQuery() noexcept;
  // The connection the driver query is bound to now.
  void BindTo(const Ref<IDacDatabase>& connection);

  bool activateWhenLoaded_ = false;
  TDacDatabase* database_ = nullptr;
  TWideStrings paramTypes_;
  TWideStrings sql_;
  // The parameter values given since the statement was last set, by index; none where no value
  // was given.
  std::vector<std::optional<std::string>> givenValues_;
  bool pooled_ = false;
  // The pooled connection the driver query is bound to.
  Ref<IDacDatabase> currentConnection_;
  // A pool level taken by Open and not yet given back.
  bool holdsLevel_ = false;
  TStats* databaseStats_ = nullptr;
  TStats openStats_;
  Ref<IDacQuery> driverQuery_;
  TStats stats_;
};

}  // namespace zolt
