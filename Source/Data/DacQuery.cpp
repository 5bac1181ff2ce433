/*
 * Runs one SQL statement through a driver query that is made on first use and dropped again when
 * the database closes. Open and ExecSQL connect, prepare, pick the pool connection, run and book
 * the time; rows are then read through the field getters, Next and MoveBy. The SQL text, parameter
 * types and given values are held here, so a statement that moves to another connection can be set
 * up again there. After a failed run CheckConnection may have closed the database, so code that
 * follows a failure must not assume driverQuery_ is still set.
 */
#include "Source/Data/DacQuery.h"

#include <algorithm>
#include <optional>
#include <vector>
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsContext.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsStats.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacDrivers.h"
#include "Source/Data/SQLDefs.h"

namespace zolt {
namespace {

constexpr const char* kOptionNames[] = {"CursorLocation", "CommandTimeout", "LockType", "ShowPlan"};

// Runs a driver call and, when it was timed (from stats.Start), books its time into stats and
// into the database's statistics, whether the call succeeds or fails.
template <class Call>
void RunBooked(Call call, bool timed, TStats& stats, TStats* databaseStats) {
  // Both tests count: statistics switched on during the call have no start stamp, and once
  // switched off they book nothing.
  const auto book = [&] {
    if (timed && XMLUtils::StatsOn) {
      XMLUtils::UpdateStats(stats, stats.Start);
      if (databaseStats) XMLUtils::AddStats(*databaseStats, stats.Last);
    }
  };
  try {
    call();
  } catch (...) {
    book();
    throw;
  }
  book();
}

// The driver query's text at an index (a field's or parameter's name or value); a failure is
// raised again with the context line "TDacQuery.<method> - <query name> Index[<index>]".
// Inlined, with the getter as a template argument, so that GetFieldNoAsString, which runs for
// every value read, costs what a direct call costs.
template <std::string (IDacQuery::*Get)(int)>
[[gnu::always_inline]] inline std::string TextAt(const TDacQuery& query, const char* method,
                                                 int index) {
  try {
    query.CheckQuery();
    return (*query.DriverQuery().*Get)(index);
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, std::string("TDacQuery.") + method + " - " + query.Name() + " Index[" +
                             std::to_string(index) + "]");
  }
}

}  // namespace

TDacQuery::TDacQuery(TComponent* owner) : TComponent(owner) {
  // Given values belong to the parameter positions of the old text, so they go first. Without a
  // driver query the text just waits for CreateQuery.
  sql_.SetOnChange([this](TWideStrings&) {
    givenValues_.clear();
    if (!driverQuery_ || !database_) return;
    try {
      AssignQuerySQL();
    } catch (const Exception&) {
      DropDriverQuery();  // the next run makes a new one from the text it refused, and says so
      throw;
    }
  });
}

TDacQuery::~TDacQuery() {
  sql_.SetOnChange(nullptr);
  try {
    SetDatabase(nullptr);
  } catch (const Exception&) {
  }
}

void TDacQuery::Loaded() {
  TComponent::Loaded();
  if (activateWhenLoaded_) {
    activateWhenLoaded_ = false;
    SetActive(true);
  }
}

bool TDacQuery::GetActive() { return driverQuery_ && driverQuery_->GetActive(); }

void TDacQuery::SetActive(bool active) {
  if (Loading()) {
    if (active) activateWhenLoaded_ = true;
    return;
  }
  if (active == GetActive()) return;
  if (active)
    Open();
  else
    Close();
}

void TDacQuery::SetDatabase(TDacDatabase* database) {
  if (database == database_) return;
  try {
    // Closed while database_ is still the old one, since Close gives the pool level back to it. If
    // this throws on a change to another database, the old binding stays whole.
    Close();
  } catch (const Exception&) {
    if (database) throw;  // unbinding for good goes on whatever the driver says
  }
  if (database_) database_->UnregisterQuery(this);
  database_ = nullptr;
  DropDriverQuery();
  databaseStats_ = nullptr;
  pooled_ = false;
  if (database) {
    database_ = database;
    // PoolEnabled and Stats are read once, here; they have to be set on the database before a
    // query is bound to it.
    pooled_ = database->PoolEnabled;
    database->RegisterQuery(this);
    databaseStats_ = database->Stats;
  }
}

// Does not close the driver query, so a caller with an open result set calls Close first. A level
// can still be held here if that Close threw.
void TDacQuery::DropDriverQuery() noexcept {
  if (holdsLevel_ && database_) database_->ReleaseConnection();
  holdsLevel_ = false;
  driverQuery_ = nullptr;
  currentConnection_ = nullptr;
}

void TDacQuery::CheckDatabase() const {
  if (!database_) throw EDatabaseError("Database not assigned for query " + Name());
}

void TDacQuery::CheckQuery() const {
  CheckDatabase();
  if (!driverQuery_) throw EDatabaseError("Query is not ready");
}

// Does nothing without a database, so callers run CheckDatabase first. The query starts on the
// database's own connection; preparing and running may move it to a pool connection.
void TDacQuery::CreateQuery() {
  if (!database_) return;
  driverQuery_ = nullptr;
  currentConnection_ = nullptr;
  const std::string& middleware = database_->Middleware();
  driverQuery_ = DacDrivers::CreateBuiltinQuery(WideUpperCase(middleware));
  if (!driverQuery_)
    driverQuery_ =
        DacDrivers::CreateObject<IDacQuery>("LibDac" + middleware + ".Dac" + middleware + "Query");
  if (!driverQuery_) throw Exception("TDacQuery.CreateQuery - FQuery = nil");
  BindTo(database_->Driver());
  AssignQuerySQL();
}

// Rebinding has to go through here: Open and ExecSQL compare currentConnection_ with the wanted
// driver to see whether the statement must move.
void TDacQuery::BindTo(const Ref<IDacDatabase>& connection) {
  driverQuery_->SetDatabase(connection);
  currentConnection_ = connection;
}

void TDacQuery::AssignQuerySQL() {
  try {
    // TDacDatabase::Open writes SQLFormat=TEXT, so a query made after that gets plain text;
    // without that setting the lines go over in comma form.
    if (WideUpperCase(database_->Params().Values("SQLFormat")) == "TEXT")
      driverQuery_->SetSQL(sql_.Text());
    else
      driverQuery_->SetSQL(sql_.CommaText());
  } catch (const Exception& e) {
    e.RaiseWithMessage("TDacQuery.AssignQuerySQL  - " + Name() + " - \r\n" + e.Message());
  }
}

void TDacQuery::GetPreparedQuery() {
  if (driverQuery_->GetPrepared()) return;
  try {
    if (pooled_) {
      // The level is borrowed for Prepare only. An Open that follows at the same depth gets the
      // same connection and need not prepare again.
      TDacDatabase* connection = database_->AcquireConnection();
      try {
        BindTo(connection->Driver());
        driverQuery_->Prepare();
      } catch (...) {
        database_->ReleaseConnection();
        throw;
      }
      database_->ReleaseConnection();
    } else {
      driverQuery_->Prepare();
    }
    ApplyOptionsAndTypes();
  } catch (const Exception& e) {
    database_->CheckConnection();
    throw EDatabaseError("TDacQuery.GetPreparedQuery - " + e.Message());
  }
}

void TDacQuery::CreatePreparedQuery() {
  try {
    CreateQuery();
    GetPreparedQuery();
  } catch (const Exception&) {
    // A statement the driver refused leaves no driver query behind, so that the next run
    // prepares afresh and fails with the same reason instead of running a half-made one.
    DropDriverQuery();
    throw;
  }
}

// Runs after Prepare, because parameters are asked from the driver by index. Options and types
// share the Name=Value list paramTypes_, where an empty value means not set. A type given as "
// integer " reaches the driver as INTEGER.
void TDacQuery::ApplyOptionsAndTypes() {
  for (const char* option : kOptionNames) {
    const std::string value = paramTypes_.Values(option);
    if (!value.empty()) driverQuery_->SetOption(option, value);
  }
  const int count = driverQuery_->GetParamCount();
  for (int i = 0; i < count; ++i) {
    const std::string name = driverQuery_->GetParamName(i);
    if (name.empty()) continue;
    const std::string type = WideUpperCase(SQLDefs::Trim(paramTypes_.Values(name)));
    if (!type.empty()) driverQuery_->SetParamType(i, type);
  }
}

// An unset position is left alone, while an empty string is given back as a value. ExecSQL passes
// givenValues_ itself: the indexes are below its size, so KeepGivenValue does not resize the
// vector being walked.
void TDacQuery::GiveValuesBack(const std::vector<std::optional<std::string>>& values) {
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i]) SetParamNoAsString(static_cast<int>(i), *values[i]);
}

void TDacQuery::Prepare() {
  CheckDatabase();
  if (!driverQuery_)
    CreatePreparedQuery();
  else
    GetPreparedQuery();
}

void TDacQuery::ReadyToRun() {
  CheckDatabase();
  // Connecting comes first, because CreateQuery binds to the driver the database has at that
  // moment.
  if (!database_->GetConnected()) database_->SetConnected(true);
  if (!driverQuery_) CreatePreparedQuery();
}

void TDacQuery::Open(int rowsWanted, int rowsSkipped) {
  const bool timed = XMLUtils::StatsOn;
  if (timed) stats_.StartAt(XMLUtils::PerformanceCounter());
  try {
    ReadyToRun();
    if (pooled_) {
      if (holdsLevel_) {  // reopened without Close: the level held stays the query's one
        database_->ReleaseConnection();
        holdsLevel_ = false;
      }
      TDacDatabase* connection = database_->AcquireConnection();
      holdsLevel_ = true;
      if (connection->Driver() != currentConnection_) {
        // The result set needs this level's connection: prepare there with the same values.
        const std::vector<std::optional<std::string>> values = givenValues_;
        sql_.SetText(sql_.Text());
        // GetPreparedQuery takes a level of its own. With one other result set open, this query is
        // at depth 2; going back to 1 lets the preparation reach 2 again and bind to the same
        // item, where keeping the level would prepare at 3.
        database_->ReleaseConnection();
        holdsLevel_ = false;
        GetPreparedQuery();
        database_->AcquireConnection();
        holdsLevel_ = true;
        GiveValuesBack(values);
      }
    }
    const bool openTimed = XMLUtils::StatsOn;
    // openStats_ times the driver's Open alone; stats_ runs from the start of this method until
    // Close books it.
    if (openTimed) openStats_.Start = XMLUtils::PerformanceCounter();
    // With OnFetch the caller's row window is withheld: the handler may skip rows, so the driver's
    // count would not match the rows the caller gets to see.
    driverQuery_->SetRowsWanted(OnFetch ? -1 : rowsWanted);
    driverQuery_->SetRowsSkipped(OnFetch ? 0 : rowsSkipped);
    RunBooked([&] { driverQuery_->Open(); }, openTimed, openStats_, databaseStats_);
    DoFetch();
  } catch (const Exception& e) {
    if (database_) database_->CheckConnection();
    throw EDatabaseError("TDacQuery.Open - " + e.Message());
  }
}

void TDacQuery::ExecSQL() {
  const bool timed = XMLUtils::StatsOn;
  if (timed) stats_.StartAt(XMLUtils::PerformanceCounter());
  try {
    ReadyToRun();
    if (pooled_) {
      const bool firebird = WideUpperCase(database_->Params().Values("AssemblyName")) ==
                            WideUpperCase("FirebirdSql.Data.Firebird");
      // Execution takes no pool level. The exec connection is used when there is one; otherwise,
      // and for this assembly name, the database itself is.
      TDacDatabase* exec = firebird ? database_ : database_->ExecConnection();
      if (!exec) exec = database_;
      if (exec->Driver() != currentConnection_) {
        BindTo(exec->Driver());
        // A driver whose statements live on their connection prepares again there, and its
        // parameters there are new: they get their types and values again.
        if (!driverQuery_->GetPrepared()) {
          driverQuery_->Prepare();
          ApplyOptionsAndTypes();
          GiveValuesBack(givenValues_);
        }
      }
    }
    RunBooked([&] { driverQuery_->ExecSQL(); }, timed, stats_, databaseStats_);
  } catch (const Exception& e) {
    if (database_) database_->CheckConnection();
    throw EDatabaseError("TDacQuery.ExecSQL - " + e.Message());
  }
}

// Counts one row, then lets OnFetch pass over rows until it accepts one. If rows 1 and 2 are
// skipped and row 3 is kept, one fetch is counted and the query stands on row 3. The handler must
// set skip each time, as it is reset to false.
void TDacQuery::DoFetch() {
  if (!driverQuery_->GetEOF()) stats_.CountFetches(1);
  if (!OnFetch) return;
  bool skip = true;
  while (skip && !driverQuery_->GetEOF()) {
    skip = false;
    OnFetch(*this, skip);
    if (skip) driverQuery_->Next();
  }
}

void TDacQuery::Next() {
  CheckQuery();
  driverQuery_->Next();
  DoFetch();
}

// With OnFetch each step goes through Next so that the handler sees the rows. On row 1 of 3 with
// nothing skipped, MoveBy(5) returns 3, because the step past the last row counts as a move.
int TDacQuery::MoveBy(int count) {
  CheckQuery();
  int moved = 0;
  if (OnFetch) {
    for (; moved < count && !driverQuery_->GetEOF(); ++moved) Next();
    return moved;
  }
  moved = driverQuery_->MoveBy(count);
  // At the end the last step reached no row, so 3 moves count as 2 fetches; max keeps 0 moves from
  // giving -1.
  stats_.CountFetches(driverQuery_->GetEOF() ? std::max(moved - 1, 0) : moved);
  return moved;
}

void TDacQuery::Close() {
  if (!driverQuery_) return;
  // Read before the driver closes, so that time is booked only for a result set that was open. The
  // driver query itself is kept for the next run.
  const bool wasActive = driverQuery_->GetActive();
  driverQuery_->Close();
  if (holdsLevel_ && database_) database_->ReleaseConnection();
  holdsLevel_ = false;
  if (wasActive && XMLUtils::StatsOn) XMLUtils::UpdateStats(stats_, stats_.Start);
}

bool TDacQuery::GetEOF() {
  CheckQuery();
  return driverQuery_->GetEOF();
}

int TDacQuery::GetFieldCount() {
  CheckQuery();
  return driverQuery_->GetFieldCount();
}

std::string TDacQuery::GetFieldAsString(const std::string& fieldName) {
  try {
    CheckQuery();
    return driverQuery_->GetFieldAsString(fieldName);
  } catch (const Exception& e) {
    XMLUtils::Reraise(e,
                      "TDacQuery.GetFieldAsString - " + Name() + " FieldName[" + fieldName + "]");
  }
}

std::string TDacQuery::GetFieldName(int index) {
  return TextAt<&IDacQuery::GetFieldName>(*this, "GetFieldName", index);
}

std::string TDacQuery::GetFieldNoAsString(int index) {
  return TextAt<&IDacQuery::GetFieldNoAsString>(*this, "GetFieldNoAsString", index);
}

int TDacQuery::GetParamCount() { return driverQuery_ ? driverQuery_->GetParamCount() : 0; }

std::string TDacQuery::GetParamName(int index) {
  return TextAt<&IDacQuery::GetParamName>(*this, "GetParamName", index);
}

std::string TDacQuery::GetParamNoAsString(int index) {
  return TextAt<&IDacQuery::GetParamNoAsString>(*this, "GetParamNoAsString", index);
}

std::string TDacQuery::GetParamTypeNo(int index) {
  CheckQuery();
  return driverQuery_->GetParamTypeNo(index);
}

void TDacQuery::SetParamAsString(const std::string& name, const std::string& value) {
  CheckQuery();
  driverQuery_->SetParamAsString(name, value);
  // Values are kept by position, so the name is looked up without regard to case and the first
  // match is used.
  const int count = driverQuery_->GetParamCount();
  for (int i = 0; i < count; ++i)
    if (WideUpperCase(driverQuery_->GetParamName(i)) == WideUpperCase(name)) {
      KeepGivenValue(i, value);
      break;
    }
}

void TDacQuery::KeepGivenValue(int index, const std::string& value) {
  if (index < 0) return;
  // Index 2 on an empty vector makes three entries, with 0 and 1 unset.
  if (givenValues_.size() <= static_cast<size_t>(index)) givenValues_.resize(index + 1);
  givenValues_[index] = value;
}

void TDacQuery::SetParamNoAsString(int index, const std::string& value) {
  try {
    CheckQuery();
    // The driver goes first, so a value it refuses is not kept.
    driverQuery_->SetParamNoAsString(index, value);
    KeepGivenValue(index, value);
  } catch (const Exception& e) {
    std::string paramName;
    try {
      if (driverQuery_) paramName = driverQuery_->GetParamName(index);
    } catch (const Exception&) {
    }
    XMLUtils::Reraise(e, "TDacQuery.SetParamNoAsString - " + Name() + " #" + std::to_string(index) +
                             " " + XMLUtils::LoggedValue(paramName, value));
  }
}

// Reaches the present driver query only. Options in ParamTypes are given again after a new
// preparation; one set here is not.
void TDacQuery::SetOption(const std::string& name, const std::string& value) {
  CheckQuery();
  driverQuery_->SetOption(name, value);
}

void TDacQuery::SetParamType(int index, const std::string& typeWord) {
  CheckQuery();
  driverQuery_->SetParamType(index, typeWord);
}

bool TDacQuery::GetPrepared() { return driverQuery_ && driverQuery_->GetPrepared(); }

namespace {

// The order follows TDacCommandType, since the index is cast to it and back; a new name also needs
// the loop limit in CommandTypeOf raised.
constexpr const char* kCommandTypeNames[] = {"cmdQuery", "cmdStoredProc", "cmdTable", "cmdText"};

TDacCommandType CommandTypeOf(const std::string& text) {
  for (int i = 0; i < 4; ++i)
    if (text == kCommandTypeNames[i]) return static_cast<TDacCommandType>(i);
  throw EComponentError("Invalid property value " + text);
}

// The database a query names on its own owner; none for an empty name.
TDacDatabase* DatabaseNamed(const TDacQuery& query, const std::string& name) {
  if (name.empty()) return nullptr;
  // No owner, an unknown name and a component of another class all end in the same error.
  auto* database =
      query.Owner() ? dynamic_cast<TDacDatabase*>(query.Owner()->FindComponent(name)) : nullptr;
  if (!database) throw EComponentError("Invalid property value " + name);
  return database;
}

}  // namespace

const TComponentClass& TDacQuery::StaticClass() {
  using namespace ComponentTables;
  static const TComponentClass queryClass(
      "TDacQuery", &TComponent::StaticClass(), Factory<TDacQuery>(),
      {Property<TDacQuery>(
           "Active",
           [](const TDacQuery& query) {
             return BoolToText(const_cast<TDacQuery&>(query).GetActive());
           },
           [](TDacQuery& query, const std::string& text) { query.SetActive(TextToBool(text)); }),
       Property<TDacQuery>(
           "CommandType",
           [](const TDacQuery& query) {
             return std::string(kCommandTypeNames[static_cast<int>(query.CommandType)]);
           },
           [](TDacQuery& query, const std::string& text) {
             query.CommandType = CommandTypeOf(text);
           }),
       Property<TDacQuery>(
           "Database",
           [](const TDacQuery& query) {
             return query.Database() ? query.Database()->Name() : std::string();
           },
           [](TDacQuery& query, const std::string& text) {
             query.SetDatabase(DatabaseNamed(query, text));
           },
           true),
       Property<TDacQuery>(
           "ParamTypes", [](const TDacQuery& query) { return query.ParamTypes().Text(); },
           [](TDacQuery& query, const std::string& text) { query.ParamTypes().SetText(text); }),
       Property<TDacQuery>(
           "SQL", [](const TDacQuery& query) { return query.SQL().Text(); },
           [](TDacQuery& query, const std::string& text) { query.SQL().SetText(text); })});
  return queryClass;
}

}  // namespace zolt
