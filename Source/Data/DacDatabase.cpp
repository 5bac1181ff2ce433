/*
 * Runs a logical database over one driver connection, or over several when pooling is on. Open
 * creates the driver on demand, and Close drops it after closing the registered queries and
 * dropping their driver queries. In a pool, item 0 is the database itself, further members serve
 * nested result sets by depth, and one more connection takes statements without results. A failure
 * in OnEveryConnection leads to CheckConnection, which may close the database, so a driver pointer
 * must not be kept across a failure.
 */
#include "Source/Data/DacDatabase.h"

#include <algorithm>

#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Data/DacDrivers.h"
#include "Source/Data/DacQuery.h"

namespace zolt {
namespace {

constexpr const char* kCategory = "TDacDatabase";

// Middleware "BDE" and object "Database" give "LibDacBDE.DacBDEDatabase". TDacQuery::CreateQuery
// builds its id by the same pattern, so the two must change together.
std::string OutsideDriverId(const std::string& middleware, const char* object) {
  return "LibDac" + middleware + ".Dac" + middleware + object;
}

}  // namespace

TDacDatabase::TDacDatabase(TComponent* owner) : TComponent(owner) {}

// With destroying_ set, Close leaves the queries alone and the loop below unbinds them instead. It
// ends because SetDatabase(nullptr) makes each query unregister itself, which shortens queries_.
TDacDatabase::~TDacDatabase() {
  destroying_ = true;
  try {
    Close();
  } catch (const Exception&) {
  }
  // Free notification: the queries lose their database.
  while (!queries_.empty()) queries_.back()->SetDatabase(nullptr);
}

void TDacDatabase::Loaded() {
  TComponent::Loaded();
  if (connectWhenLoaded_) {
    connectWhenLoaded_ = false;
    SetConnected(true);
  }
}

bool TDacDatabase::GetConnected() { return driver_ && driver_->GetConnected(); }

// While loading, false does not cancel a true remembered earlier.
void TDacDatabase::SetConnected(bool connected) {
  if (Loading()) {
    if (connected) connectWhenLoaded_ = true;
    return;
  }
  if (connected == GetConnected()) return;
  if (connected)
    Open();
  else
    Close();
}

void TDacDatabase::SetMiddleware(const std::string& middleware) {
  if (middleware == middleware_) return;
  Close();
  middleware_ = middleware;
  // Close empties the pool only if the driver was connected, so members may still exist here and
  // must take the new word too.
  if (Pooled()) {
    for (auto& item : extraConnections_) item->middleware_ = middleware;
    if (execConnection_) execConnection_->SetMiddleware(middleware);
  }
}

void TDacDatabase::SetParams(const TWideStrings& params) {
  if (params.Text() == params_.Text()) return;
  Close();
  params_.Assign(params);
  if (Pooled()) {
    for (auto& item : extraConnections_) item->params_.Assign(params);
    if (execConnection_) execConnection_->params_.Assign(params);
  }
}

// isPoolMember_ makes Pooled() false for the member, so it opens as a single connection and builds
// no pool of its own.
std::unique_ptr<TDacDatabase> TDacDatabase::NewMember() const {
  auto member = std::make_unique<TDacDatabase>();
  member->PoolEnabled = true;
  member->SetMiddleware(middleware_);
  member->SetParams(params_);
  member->isPoolMember_ = true;
  return member;
}

void TDacDatabase::CreateDatabase() {
  driver_ = nullptr;
  std::string middleware = WideUpperCase(middleware_);
  driver_ = DacDrivers::CreateBuiltinDatabase(middleware);
  if (!driver_) {
    const std::string progId = OutsideDriverId(middleware_, "Database");
    try {
      driver_ = DacDrivers::CreateObject<IDacDatabase>(progId);
    } catch (const Exception& e) {
      XMLUtils::Reraise(e,
                        "TDacDatabase.CreateDatabase - " + Name() + " - Cannot create " + progId);
    }
  }
  // From here PoolCount() is 1, the database itself; the exec connection is created now but opened
  // by Open.
  if (PoolEnabled && !isPoolMember_) {
    execConnection_ = NewMember();
    hasPoolList_ = true;
  }
  if (!driver_) throw Exception("TDacDatabase.CreateDatabase - FDatabase = nil");
}

void TDacDatabase::Open() {
  if (middleware_.empty()) return;
  try {
    if (!driver_) CreateDatabase();
    // Written in place, so nothing is closed; TDacQuery::AssignQuerySQL reads it to choose the
    // plain text form of the SQL.
    params_.SetValues("SQLFormat", "TEXT");
    // A non-empty value switches this on, even "0".
    useSystemTables_ = !WideUpperCase(params_.Values("UseSystemTables")).empty();
    driver_->SetParams(params_.CommaText());
    if (!Pooled()) {
      driver_->Open();
      return;
    }
    driver_->Open();
    for (auto& item : extraConnections_) {
      if (item->driver_)
        item->driver_->Open();
      else
        item->Open();
    }
    execConnection_->Open();
  } catch (const Exception& e) {
    // An error from this Close is dropped so that the first one is the one reported.
    try {
      Close();
    } catch (const Exception&) {
    }
    throw EDatabaseError("TDacDatabase.Open - " + e.Message());
  }
}

void TDacDatabase::Close() {
  if (!driver_) return;
  try {
    if (!destroying_) {
      const std::vector<TDacQuery*> queries = queries_;
      for (TDacQuery* query : queries) {
        try {
          query->Close();
        } catch (const Exception&) {
        }
        // Needed even after a failed query Close: it gives back a pool level still held and makes
        // the next run prepare on the new driver.
        query->DropDriverQuery();
      }
    }
    if (driver_->GetConnected()) {
      if (!Pooled()) {
        driver_->Close();
      } else {
        while (!extraConnections_.empty()) extraConnections_.pop_back();
        hasPoolList_ = false;
        driver_->Close();
        if (execConnection_) {
          execConnection_->Close();
          execConnection_.reset();
        }
      }
    }
    driver_ = nullptr;
  } catch (const Exception& e) {
    driver_ = nullptr;
    XMLUtils::Reraise(e, "TDacDatabase.Close - " + Name());
  }
}

// The database's own connection goes first, then the extra ones that have a driver, then the exec
// connection. Called on a pool member it does nothing, since PoolEnabled is set there but Pooled()
// is false; members are reached through their owner.
template <class Operation>
void TDacDatabase::OnEveryConnection(const char* name, Operation operation) {
  if (!driver_) return;
  try {
    if (!PoolEnabled) {
      operation(*driver_);
    } else if (Pooled()) {
      operation(*driver_);
      for (auto& item : extraConnections_)
        if (item->driver_) operation(*item->driver_);
      if (execConnection_ && execConnection_->driver_) operation(*execConnection_->driver_);
    }
  } catch (const Exception& e) {
    CheckConnection();
    throw EDatabaseError(std::string("TDacDatabase.") + name + " - " + e.Message());
  }
}

void TDacDatabase::StartTransaction() {
  if (!GetConnected()) throw EDatabaseError("Database is not connected");
  OnEveryConnection("StartTransaction", [](IDacDatabase& d) { d.StartTransaction(); });
}

void TDacDatabase::Commit() {
  OnEveryConnection("Commit", [](IDacDatabase& d) { d.Commit(); });
}

void TDacDatabase::Rollback() {
  OnEveryConnection("Rollback", [](IDacDatabase& d) { d.Rollback(); });
}

void TDacDatabase::ForceCommit() {
  if (driver_) driver_->ForceCommit();
}

// Members are probed first and close only themselves; the result speaks for the database's own
// driver alone, and is true when there is none. A failed probe of its own runs Close, which also
// drops the driver queries of the registered queries.
bool TDacDatabase::CheckConnection() {
  if (Pooled()) {
    for (auto& item : extraConnections_) item->CheckConnection();
    if (execConnection_) execConnection_->CheckConnection();
  }
  if (!driver_) return true;
  // A level is opened and given up again, so the probe leaves the nesting count as it found
  // it (drivers that roll back at once still end the open transaction).
  bool probed = true;
  try {
    driver_->StartTransaction();
  } catch (const Exception&) {
    probed = false;
  }
  try {
    if (probed) driver_->Rollback();
  } catch (const Exception&) {
  }
  if (!probed) {
    if (TraceInfoOn) TraceLine(3, kCategory, "CheckConnection - Closing Database");
    try {
      Close();
      if (TraceInfoOn) TraceLine(3, kCategory, "CheckConnection - Database closed");
    } catch (const Exception& e) {
      if (TraceWarningOn)
        TraceLine(2, kCategory, "CheckConnection - Closing database failed: " + e.Message());
    }
  }
  return probed;
}

int TDacDatabase::PoolCount() const noexcept {
  return hasPoolList_ ? 1 + static_cast<int>(extraConnections_.size()) : 0;
}

// Index 2 is extraConnections_[1], as item 0 has no entry in the vector.
TDacDatabase* TDacDatabase::PoolItem(int index) const {
  if (index < 0 || index >= PoolCount()) RaiseListIndexError(index);
  return index == 0 ? const_cast<TDacDatabase*>(this) : extraConnections_[index - 1].get();
}

void TDacDatabase::AddConnection() {
  if (!hasPoolList_)
    hasPoolList_ = true;  // the list starts with the database itself
  else
    extraConnections_.push_back(NewMember());
}

// Levels are counted, not tied to a caller. With one pool item and depth 0, the first call returns
// the database itself; a second call before a release raises depth_ to 2, adds a member and
// returns it opened. Members stay for reuse after ReleaseConnection.
TDacDatabase* TDacDatabase::AcquireConnection() {
  ++depth_;
  if (!isPoolMember_)
    while (PoolCount() < depth_) AddConnection();
  TDacDatabase* connection = depth_ <= PoolCount() ? PoolItem(depth_ - 1) : this;
  if (!connection->GetConnected()) connection->Open();
  return connection;
}

void TDacDatabase::ReleaseConnection() noexcept {
  if (depth_ > 0) --depth_;
}

void TDacDatabase::RegisterQuery(TDacQuery* query) {
  if (std::find(queries_.begin(), queries_.end(), query) == queries_.end())
    queries_.push_back(query);
}

void TDacDatabase::UnregisterQuery(TDacQuery* query) noexcept {
  queries_.erase(std::remove(queries_.begin(), queries_.end(), query), queries_.end());
}

const TComponentClass& TDacDatabase::StaticClass() {
  using namespace ComponentTables;
  static const TComponentClass databaseClass(
      "TDacDatabase", &TComponent::StaticClass(), Factory<TDacDatabase>(),
      {Property<TDacDatabase>(
           "Connected",
           [](const TDacDatabase& db) {
             return BoolToText(const_cast<TDacDatabase&>(db).GetConnected());
           },
           [](TDacDatabase& db, const std::string& text) { db.SetConnected(TextToBool(text)); }),
       Property<TDacDatabase>(
           "KeepConnection", [](const TDacDatabase& db) { return BoolToText(db.KeepConnection); },
           [](TDacDatabase& db, const std::string& text) { db.KeepConnection = TextToBool(text); }),
       Property<TDacDatabase>(
           "Middleware", [](const TDacDatabase& db) { return db.Middleware(); },
           [](TDacDatabase& db, const std::string& text) { db.SetMiddleware(text); }),
       Property<TDacDatabase>(
           "Params", [](const TDacDatabase& db) { return db.Params().Text(); },
           [](TDacDatabase& db, const std::string& text) {
             // A separate list lets SetParams compare the texts and close the database only on a
             // difference.
             TWideStrings params;
             params.SetText(text);
             db.SetParams(params);
           })});
  return databaseClass;
}

}  // namespace zolt
