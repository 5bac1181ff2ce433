/*
 * Implements the provider interface on ODBC. Connecting creates a ConnectionState that the session
 * shares with its statements and results. Direct and prepared execution meet in the free function
 * Run, which binds the parameters, executes, checks the return code and passes the statement
 * handle on to the result. The Live helpers raise ADO's closed-object message once the connection
 * or the statement handle is gone. A transaction is a stretch with automatic commit switched off,
 * which ends by switching it on again.
 */
#include "platform/ado/OdbcProvider.h"

#include "platform/ado/AdoErrors.h"
#include "platform/ado/OdbcSession.h"
#include "platform/ado/OdbcTypes.h"

namespace platform::ado {
namespace {

using odbc::Check;
using odbc::ConnectionState;
using odbc::StatementHandle;
using odbc::WideText;

// Connecting gives up after this long, so that an unreachable server cannot hang a request.
constexpr SQLULEN kLoginTimeoutSeconds = 30;

constexpr const char* kIsolationNotSupported =
    "Neither the isolation level nor a strengthening of it can be supported.";

// The ODBC isolation bit that an ADO level asks for at least.
SQLUINTEGER WantedIsolation(IsolationLevelEnum level) {
  // ODBC has nothing below read uncommitted, so chaos shares that level; a level not listed here
  // gets the strictest one.
  switch (level) {
    case adXactChaos:
    case adXactReadUncommitted:
      return SQL_TXN_READ_UNCOMMITTED;
    case adXactReadCommitted:
      return SQL_TXN_READ_COMMITTED;
    case adXactRepeatableRead:
      return SQL_TXN_REPEATABLE_READ;
    default:
      return SQL_TXN_SERIALIZABLE;
  }
}

// Common path of both kinds of execution: directSql holds the text to run at once, while null
// means that the handle is already prepared.
std::unique_ptr<IProviderResult> Run(const std::shared_ptr<ConnectionState>& connection,
                                     const std::shared_ptr<StatementHandle>& statement,
                                     const std::vector<ParameterInfo>& parameters,
                                     int timeoutSeconds, const std::string* directSql) {
  SQLHSTMT handle = statement->Statement.get();
  // A prepared handle still carries the bindings of its last run, and ODBC keeps addresses for
  // them, not values; they are cleared before new ones are made.
  SQLFreeStmt(handle, SQL_RESET_PARAMS);
  odbc::SetTimeout(handle, timeoutSeconds);
  // Must outlive the execute call, because the driver reads the parameter values through the bound
  // addresses at that point.
  odbc::BoundParameters bound;
  bound.Bind(handle, parameters);
  SQLRETURN rc;
  if (directSql) {
    WideText text(*directSql);
    rc = SQLExecDirectW(handle, text.data(), text.length());
  } else {
    rc = SQLExecute(handle);
  }
  Check(rc, SQL_HANDLE_STMT, handle);
  return std::make_unique<odbc::OdbcResult>(connection, statement);
}

// A prepared statement that keeps its SQL text, so that it can prepare itself again on a new
// handle while an earlier result still uses the old one.
class OdbcStatement : public IProviderStatement {
 public:
  OdbcStatement(std::shared_ptr<ConnectionState> connection, std::string sql)
      : connection_(std::move(connection)), sql_(std::move(sql)) {
    Prepare();
  }

  std::vector<ParameterInfo> DescribeParameters() override {
    SQLHSTMT handle = Live();
    SQLSMALLINT count = 0;
    Check(SQLNumParams(handle, &count), SQL_HANDLE_STMT, handle);
    std::vector<ParameterInfo> parameters;
    for (SQLUSMALLINT number = 1; number <= count; ++number) {
      ParameterInfo parameter;
      // SQLDescribeParam reports no names, so they are made from the position, starting with
      // Param1.
      parameter.Name = "Param" + std::to_string(number);
      SQLSMALLINT sqlType = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (SQL_SUCCEEDED(SQLDescribeParam(handle, number, &sqlType, &size, &digits, &nullable))) {
        parameter.Type = odbc::AdoType(sqlType, false);
        parameter.Size = static_cast<int64_t>(size);
        // ODBC reports one column size, which is the length of a text and the number of digits of
        // a decimal, so it fills both members: a decimal(10,2) gives Size 10, Precision 10 and
        // NumericScale 2.
        parameter.Precision = static_cast<int>(size);
        parameter.NumericScale = digits;
      } else {
        parameter.Type = adVarWChar;  // a driver that cannot tell takes text
      }
      parameters.push_back(std::move(parameter));
    }
    return parameters;
  }

  std::unique_ptr<IProviderResult> Execute(const std::vector<ParameterInfo>& parameters,
                                           int timeoutSeconds) override {
    // Called for its check alone: a statement whose handle is gone must raise here and not be
    // prepared anew.
    Live();
    // A result still reading the handle keeps it; this run gets a handle of its own.
    if (statement_.use_count() > 1) Prepare();
    return Run(connection_, statement_, parameters, timeoutSeconds, nullptr);
  }

 private:
  void Prepare() {
    // Lets go of the previous handle, which lives on as long as a result shares it.
    statement_ = connection_->NewStatement();
    WideText text(sql_);
    Check(SQLPrepareW(statement_->Statement.get(), text.data(), text.length()),
          statement_->Statement);
  }

  // The shared StatementHandle can outlast the ODBC handle inside it; an empty one means that the
  // statement is closed.
  SQLHSTMT Live() const {
    if (!statement_->Statement) throw EOleException(AdoMessages::kObjectClosed);
    return statement_->Statement.get();
  }

  std::shared_ptr<ConnectionState> connection_;
  std::string sql_;
  std::shared_ptr<StatementHandle> statement_;
};

class OdbcSession : public IProviderSession {
 public:
  explicit OdbcSession(std::shared_ptr<ConnectionState> connection)
      : connection_(std::move(connection)) {}
  // Also runs after an explicit Close, so Disconnect has to bear being called twice.
  ~OdbcSession() override { connection_->Disconnect(); }

  std::unique_ptr<IProviderStatement> Prepare(const std::string& sql) override {
    return std::make_unique<OdbcStatement>(connection_, sql);
  }

  std::unique_ptr<IProviderResult> Execute(const std::string& sql,
                                           const std::vector<ParameterInfo>& parameters,
                                           int timeoutSeconds) override {
    // Each direct run gets a statement handle of its own, so results that are still open are not
    // disturbed.
    return Run(connection_, connection_->NewStatement(), parameters, timeoutSeconds, &sql);
  }

  void BeginTransaction(IsolationLevelEnum level) override {
    SQLHDBC dbc = Live();
    // A data source may have no transactions at all; that is refused before any setting of the
    // connection is changed.
    SQLUSMALLINT capable = SQL_TC_NONE;
    Check(SQLGetInfoW(dbc, SQL_TXN_CAPABLE, &capable, sizeof capable, nullptr),
          connection_->Connection);
    if (capable == SQL_TC_NONE) throw EOleException(AdoMessages::kNotCapable);
    // An unspecified level leaves the connection's current one in force, including one set for an
    // earlier transaction.
    if (level != adXactUnspecified) {
      SQLUINTEGER offered = 0;
      Check(SQLGetInfoW(dbc, SQL_TXN_ISOLATION_OPTION, &offered, sizeof offered, nullptr),
            connection_->Connection);
      // The ODBC level bits grow with strictness (1, 2, 4, 8), so a left shift moves to the next
      // stricter level. If read committed (2) is wanted and the driver offers 1 and 8, the loop
      // passes 4 and settles on 8; with nothing suitable it reaches 16 and the call raises.
      SQLUINTEGER chosen = WantedIsolation(level);
      while (chosen <= SQL_TXN_SERIALIZABLE && !(offered & chosen)) chosen <<= 1;
      if (chosen > SQL_TXN_SERIALIZABLE) throw EOleException(kIsolationNotSupported);
      // Done while automatic commit is still on, since ODBC does not allow the level to change
      // inside an open transaction.
      Check(SQLSetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION,
                               reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(chosen)), 0),
            connection_->Connection);
    }
    // ODBC has no call to begin a transaction: with automatic commit off, the next statement that
    // needs one starts it.
    SetAutoCommit(false);
  }

  void Commit() override { End(SQL_COMMIT); }
  void Rollback() override { End(SQL_ROLLBACK); }

  std::unique_ptr<IProviderResult> OpenSchema(SchemaEnum schema,
                                              const std::vector<Variant>& restrictions) override {
    Live();
    return odbc::OpenSchema(connection_, schema, restrictions);
  }

  void Close() override { connection_->Disconnect(); }

 private:
  SQLHDBC Live() const {
    if (!connection_->Connected) throw EOleException(AdoMessages::kObjectClosed);
    return connection_->Connection.get();
  }

  void SetAutoCommit(bool on) {
    const SQLULEN value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    Check(SQLSetConnectAttrW(Live(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(value), 0),
          connection_->Connection);
  }

  // Ends the transaction and goes back to automatic commit, also when the end fails.
  void End(SQLSMALLINT completion) {
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, Live(), completion);
    std::string failure;
    // Taken now, because the SetAutoCommit call below uses the same handle and would replace its
    // diagnostics.
    if (!SQL_SUCCEEDED(rc)) failure = odbc::Diagnostics(SQL_HANDLE_DBC, Live());
    SetAutoCommit(true);
    if (!SQL_SUCCEEDED(rc))
      throw EOleException(failure.empty() ? "The transaction could not be ended" : failure);
  }

  std::shared_ptr<ConnectionState> connection_;
};

class Provider : public IProvider {
 public:
  std::unique_ptr<IProviderSession> Connect(const std::string& connectionString) override {
    SQLHENV env = odbc::Environment();
    // Made and connected under UTF-8, so that text for drivers without the wide API is UTF-8.
    odbc::Utf8CharacterType utf8;
    auto connection = std::make_shared<ConnectionState>();
    connection->Connection = odbc::Handle(SQL_HANDLE_DBC, env);
    // The time-out counts only if set before connecting. The return code is ignored, so a driver
    // that does not know the attribute can still connect.
    SQLSetConnectAttrW(connection->Connection.get(), SQL_ATTR_LOGIN_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
    WideText text(connectionString);
    // With no window and SQL_DRIVER_NOPROMPT, an incomplete connection string fails instead of
    // asking the user.
    Check(SQLDriverConnectW(connection->Connection.get(), nullptr, text.data(), text.shortLength(),
                            nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
          connection->Connection);
    // Set only after a successful connect, as the session's Live relies on it. If an earlier step
    // raises, the state is released with its only reference.
    connection->Connected = true;
    return std::make_unique<OdbcSession>(std::move(connection));
  }
};

}  // namespace

std::shared_ptr<IProvider> OdbcProvider() {
  // Provider holds no data, so one instance, made on first use, serves all callers.
  static const std::shared_ptr<IProvider> provider = std::make_shared<Provider>();
  return provider;
}

}  // namespace platform::ado
