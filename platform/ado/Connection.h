#pragma once
// ADO's Connection: one session with a provider, chosen by the Provider property or the
// Provider key of the connection string (see ChooseProvider), with its transaction, schema
// rowsets and the settings its commands take. Closing it closes its record sets.
//
// Not thread-safe: a connection, its commands and record sets are used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ado/AdoConsts.h"
#include "platform/ado/Provider.h"
#include "platform/automation/Ref.h"

namespace platform::ado {

using automation::IInterface;
using automation::Ref;
using automation::TInterfacedObject;

class Recordset;

class Connection : public TInterfacedObject<IInterface> {
 public:
  Connection() = default;

  const std::string& ConnectionString() const noexcept { return connectionString_; }
  // Refused while open.
  void SetConnectionString(const std::string& text);

  // The explicit Provider, else the connection string's Provider key, else MSDASQL.
  std::string Provider() const;
  // Refused while open.
  void SetProvider(const std::string& name);

  CursorLocationEnum CursorLocation = adUseServer;
  IsolationLevelEnum IsolationLevel = adXactReadCommitted;
  // Seconds; the default of new commands' time-out is their own.
  int CommandTimeout = 30;

  ObjectStateEnum State() const noexcept { return session_ ? adStateOpen : adStateClosed; }

  // Opens the session. A non-empty connectionString replaces the property first; a user id
  // and password, when given, are added as UID and PWD.
  void Open(const std::string& connectionString = {}, const std::string& userId = {},
            const std::string& password = {}, int options = 0);
  // Closes the session; raises ADO's message when it is not open.
  void Close();

  // Starts the transaction at IsolationLevel; returns the nesting level (1). ADO's providers
  // here do not nest.
  int BeginTrans();
  void CommitTrans();
  void RollbackTrans();

  // A schema rowset; restrictions by position as ADO numbers them.
  Ref<Recordset> OpenSchema(SchemaEnum schema, const std::vector<Variant>& restrictions = {});

  // For commands and record sets: the open session (raises when closed) and its serial
  // number, which changes with each Open so that objects of an earlier session see it gone.
  IProviderSession& Session() const;
  uint64_t SessionSerial() const noexcept { return serial_; }

 protected:
  ~Connection() override;

 private:
  std::string connectionString_;
  std::string provider_;
  std::unique_ptr<IProviderSession> session_;
  uint64_t serial_ = 0;
  bool inTransaction_ = false;
};

}  // namespace platform::ado
