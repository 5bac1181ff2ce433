#pragma once
// TDacDatabase: one logical database of the framework, a driver name (Middleware) and the data
// source's parameters (Params). It creates the driver connection, opens and closes it, nests
// transactions, probes a connection after a failure and, when its data source asks for a
// connection pool, keeps one connection per depth of simultaneously open result sets plus a
// separate connection for statements without result sets. Its catalogue lists come from the
// driver or from the catalogue statements of the SystemTables configuration (DacSystemTables.cpp).
//
// Failures of Open, Close and the transaction operations raise EDatabaseError (or the caught
// error's class, for Close and CreateDatabase) with "TDacDatabase.<operation> - " in front.
// Not thread-safe: a database belongs to one collection and serves one request at a time.
// A database is a component: it sits on a module and its published properties (Connected,
// KeepConnection, Middleware, Params) are set from the module's component tree.

#include <memory>
#include <string>
#include <vector>

#include "Source/Core/Component.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLClassesStats.h"
#include "Source/Data/DAC_TLB.h"
#include "Source/Data/DacSystemTables.h"

namespace zolt {

// The error class of the database and query components.
ZOLT_EXCEPTION_CLASS(EDatabaseError, Exception);

class IXMLCursor;
class TDacQuery;

class TDacDatabase : public TComponent {
 public:
  explicit TDacDatabase(TComponent* owner = nullptr);
  TDacDatabase(const TDacDatabase&) = delete;
  TDacDatabase& operator=(const TDacDatabase&) = delete;
  // Closes, unbinds every registered query, then frees what it owns.
  ~TDacDatabase() override;

  static const TComponentClass& StaticClass();
  const TComponentClass& ClassType() const override { return StaticClass(); }

  // Loading from a module's tree: while loading, Connected := true is only remembered, and
  // Loaded connects.
  void Loaded() override;

  // The driver's GetConnected (false without a driver); setting opens or closes.
  bool GetConnected();
  void SetConnected(bool connected);
  // Stored only; the request dispatch reads it.
  bool KeepConnection = true;
  // Driver name: MYSQL, POSTGRESQL, ADO, or an outside driver's name ("BDE" at creation).
  const std::string& Middleware() const noexcept { return middleware_; }
  void SetMiddleware(const std::string& middleware);
  // The data source's parameters (Name=Value lines). Assigning a different text closes the
  // database first; changing the list in place does not.
  TWideStrings& Params() noexcept { return params_; }
  const TWideStrings& Params() const noexcept { return params_; }
  void SetParams(const TWideStrings& params);

  // Set by the collection loader when the data source asks for a connection pool.
  bool PoolEnabled = false;
  // The pool's query statistics, not owned; none without a collection.
  TStats* Stats = nullptr;

  void Open();
  void Close();
  // "Database is not connected" when closed; else one level on every connection.
  void StartTransaction();
  void Commit();
  void Rollback();
  // Commits the database's own connection whatever its nesting count.
  void ForceCommit();
  // Probes the connections (StartTransaction, Rollback) and closes those that fail; true when
  // the database's own probe succeeded.
  bool CheckConnection();
  // Creates the driver for Middleware (and, when pooled, the exec connection and the pool).
  void CreateDatabase();

  // Takes one pool level and returns its connection, opened; the first level is the database
  // itself.
  TDacDatabase* AcquireConnection();
  // Gives one level back (never below 0).
  void ReleaseConnection() noexcept;
  int Depth() const noexcept { return depth_; }
  // Number of pool items (the database itself included); 0 without a pool list.
  int PoolCount() const noexcept;
  TDacDatabase* PoolItem(int index) const;
  // The connection for statements without result set; null unless pooled and created.
  TDacDatabase* ExecConnection() const noexcept { return execConnection_.get(); }
  bool IsPoolMember() const noexcept { return isPoolMember_; }
  // The driver connection; null until created.
  const Ref<IDacDatabase>& Driver() const noexcept { return driver_; }

  void RegisterQuery(TDacQuery* query);
  void UnregisterQuery(TDacQuery* query) noexcept;

  // Takes Middleware and the parameters of a DataSource element (Middleware, Params/Param with
  // Name and Value; an empty Value removes the name); other parameters are kept. Nothing for no
  // cursor or one at its end.
  void LoadSettings(const Ref<IXMLCursor>& dataSource);
  // Takes the catalogue statements of the server kind the data source names in its
  // UseSystemTables parameter; the macro values come from Params now.
  void SetSystemTables(const TDacSystemTables& systemTables);
  // Catalogue lists (DacSystemTables.cpp). Database names always come from the DatabaseNames
  // statement; table names and field definitions from their statement when the data source
  // uses system tables and the statement is set, else from the driver.
  void GetDatabaseNames(TWideStrings& list);
  void GetTableNames(TWideStrings& list);
  // FieldName=type word lines.
  void GetFieldDefs(const std::string& tableName, TWideStrings& list);

 private:
  template <class Operation>
  void OnEveryConnection(const char* name, Operation operation);
  void AddConnection();
  bool Pooled() const noexcept { return PoolEnabled && !isPoolMember_ && hasPoolList_; }
  std::unique_ptr<TDacDatabase> NewMember() const;

  bool connectWhenLoaded_ = false;
  bool destroying_ = false;
  std::string middleware_ = "BDE";
  TWideStrings params_;
  bool hasPoolList_ = false;
  std::vector<std::unique_ptr<TDacDatabase>> extraConnections_;  // pool items 1 onwards
  int depth_ = 0;
  std::unique_ptr<TDacDatabase> execConnection_;
  bool isPoolMember_ = false;
  Ref<IDacDatabase> driver_;
  std::vector<TDacQuery*> queries_;
  bool useSystemTables_ = false;

  // One catalogue statement with its macro values (Name=Value) and its private query.
  struct TSystemStatement {
    TDacSystemStatement Definition;
    std::vector<std::pair<std::string, std::string>> Macros;
    std::unique_ptr<TDacQuery> Query;
  };
  std::string ExpandSystemParams(const TSystemStatement& statement) const;
  TDacQuery& RunSystemStatement(TSystemStatement& statement);
  void SystemGetNames(TSystemStatement& statement, const char* column, const char* context,
                      TWideStrings& list);
  void SystemGetFieldDefs(const std::string& tableName, TWideStrings& list);
  std::string TypeWordOf(const std::string& type, const std::string& length, TDacQuery& row) const;

  TSystemStatement systemDatabaseNames_, systemTableNames_, systemTableFields_;
  bool hasTypeMappings_ = false;
  std::vector<TDacTypeMapping> typeMappings_;
};

}  // namespace zolt
