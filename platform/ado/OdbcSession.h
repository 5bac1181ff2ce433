#pragma once
// The ODBC provider's objects: one connection's state shared by its session, statements and
// results, so that closing the session frees every statement handle before it disconnects
// (the driver manager frees them itself on disconnect, and a later free would touch freed
// memory). Used by one thread at a time, like the session.

#include <memory>
#include <string>
#include <vector>

#include "platform/ado/OdbcApi.h"
#include "platform/ado/Provider.h"

namespace platform::ado::odbc {

// A statement handle of a connection; empty once the connection has freed it.
struct StatementHandle {
  Handle Statement;
};

struct ConnectionState {
  Handle Connection;
  bool Connected = false;
  std::vector<std::weak_ptr<StatementHandle>> Statements;

  // A new statement handle, registered for freeing at Disconnect; raises when disconnected.
  std::shared_ptr<StatementHandle> NewStatement();
  // Frees every live statement handle, then disconnects. Never raises.
  void Disconnect() noexcept;
  ~ConnectionState() { Disconnect(); }
};

// The result of one execution on a statement handle (or a catalogue function), read forward.
class OdbcResult : public IProviderResult {
 public:
  OdbcResult(std::shared_ptr<ConnectionState> connection,
             std::shared_ptr<StatementHandle> statement);
  ~OdbcResult() override;

  const std::vector<ColumnInfo>& Columns() const override { return columns_; }
  bool Fetch(std::vector<Variant>& row) override;
  int Skip(int count) override;
  std::unique_ptr<IProviderResult> NextResult() override;

 private:
  SQLHSTMT Live() const;

  std::shared_ptr<ConnectionState> connection_;
  std::shared_ptr<StatementHandle> statement_;
  std::vector<ColumnInfo> columns_;
  bool finished_ = false;  // rows read to the end, or handed over to the next result
};

// Sets a statement's query time-out in seconds (0: none); drivers without one ignore it.
void SetTimeout(SQLHSTMT statement, int timeoutSeconds);

// The schema rowsets (OdbcSchema.cpp).
std::unique_ptr<IProviderResult> OpenSchema(const std::shared_ptr<ConnectionState>& connection,
                                            SchemaEnum schema,
                                            const std::vector<Variant>& restrictions);

}  // namespace platform::ado::odbc
