#pragma once
// The provider interface under the ADO objects: what a data provider does for a Connection, a
// Command and a Recordset. The real providers speak ODBC (OdbcProvider.h) or SQLite's own
// library (SqliteProvider.h, registered as "SQLite3"); a scripted one (ScriptedProvider.h)
// plays what no server here can show. Providers are found by name (ChooseProvider).
//
// A session and the statements and results it made are used by one thread at a time. After
// the session is closed its statements and results read as finished; they may be destroyed
// later in any order. The registry functions are thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ado/AdoConsts.h"
#include "platform/ado/Variant.h"

namespace platform::ado {

// The description of one column of a result.
struct ColumnInfo {
  std::string Name;
  DataTypeEnum Type = adEmpty;
  int64_t DefinedSize = 0;  // characters for text, bytes for the rest
  int Precision = 255;      // 255 where the type has none
  int NumericScale = 255;
};

// One parameter of a statement, as described by the provider or as bound by a command.
struct ParameterInfo {
  std::string Name;
  DataTypeEnum Type = adEmpty;
  ParameterDirectionEnum Direction = adParamInput;
  int64_t Size = 0;
  int Precision = 0;
  int NumericScale = 0;
  Variant Value;
};

// One result of a command, read forward. A result without columns stands for a statement that
// returns no rows.
class IProviderResult {
 public:
  virtual ~IProviderResult() = default;
  virtual const std::vector<ColumnInfo>& Columns() const = 0;
  // Reads the next row, one value per column; false when no row is left.
  virtual bool Fetch(std::vector<Variant>& row) = 0;
  // Passes up to count rows without reading their values; answers the rows passed, fewer than
  // count when the end came.
  virtual int Skip(int count) {
    std::vector<Variant> row;
    int passed = 0;
    while (passed < count && Fetch(row)) ++passed;
    return passed;
  }
  // The command's next result, or null when there is none. This result is finished by it.
  virtual std::unique_ptr<IProviderResult> NextResult() = 0;
};

// A statement prepared on a session, run any number of times.
class IProviderStatement {
 public:
  virtual ~IProviderStatement() = default;
  // The statement's parameter markers as the provider describes them.
  virtual std::vector<ParameterInfo> DescribeParameters() = 0;
  // Runs the statement with these parameters (in marker order); a time-out of 0 waits forever.
  virtual std::unique_ptr<IProviderResult> Execute(const std::vector<ParameterInfo>& parameters,
                                                   int timeoutSeconds) = 0;
};

// One open connection of a provider.
class IProviderSession {
 public:
  virtual ~IProviderSession() = default;
  virtual std::unique_ptr<IProviderStatement> Prepare(const std::string& sql) = 0;
  // Runs a statement once, without keeping it prepared.
  virtual std::unique_ptr<IProviderResult> Execute(const std::string& sql,
                                                   const std::vector<ParameterInfo>& parameters,
                                                   int timeoutSeconds) = 0;
  // Manual commit from here on, at the lowest isolation level the provider offers that is at
  // least `level` (adXactUnspecified: the provider's default).
  virtual void BeginTransaction(IsolationLevelEnum level) = 0;
  // Ends the transaction; automatic commit again.
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // A schema rowset with ADO's columns. Restrictions are by position as ADO numbers them;
  // empty or missing ones do not restrict. Unknown schemas raise AdoMessages::kNotCapable.
  virtual std::unique_ptr<IProviderResult> OpenSchema(SchemaEnum schema,
                                                      const std::vector<Variant>& restrictions) = 0;
  // Disconnects; every statement and result of the session is finished.
  virtual void Close() = 0;
};

class IProvider {
 public:
  virtual ~IProvider() = default;
  // Opens a session; the connection string no longer holds the Provider key.
  virtual std::unique_ptr<IProviderSession> Connect(const std::string& connectionString) = 0;
};

// Makes `provider` answer the provider name (compared without regard to case), ahead of the
// ODBC drivers; null removes the name.
void RegisterProvider(const std::string& name, std::shared_ptr<IProvider> provider);

// The provider that a connection's provider name selects, and the connection string it gets.
struct ProviderChoice {
  std::shared_ptr<IProvider> Provider;
  std::string ConnectionString;
};

// The provider name is the Connection's Provider; empty stands for MSDASQL, the ODBC provider
// proper, which takes the connection string as it stands (DSN=... or Driver={...}). A
// registered name gives its provider. Any other name must be an ODBC driver registered with
// the driver manager; the connection string then gets Driver={name}. An unknown name raises
// EOleException naming it. The Provider key is removed from the connection string.
ProviderChoice ChooseProvider(const std::string& providerName, const std::string& connectionString);

}  // namespace platform::ado
