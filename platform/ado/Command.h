#pragma once
// ADO's Command with its Parameters: a statement (text, table or stored procedure) run on an
// active connection with input parameters bound by position. A prepared command keeps its
// provider statement between runs; PrepareAtProvider prepares now and reports the provider's
// description of the parameters, which is what Parameters.Refresh reads.
//
// Not thread-safe: used by one thread at a time with its connection.

#include <memory>
#include <string>
#include <vector>

#include "platform/ado/Connection.h"
#include "platform/ado/Recordset.h"

namespace platform::ado {

class Command;

// A parameter of a command: its name, type, direction, size and value (ParameterInfo's
// members).
class Parameter : public TInterfacedObject<IInterface>, public ParameterInfo {
 public:
  const ParameterInfo& Info() const noexcept { return *this; }

 protected:
  ~Parameter() override = default;
};

class Parameters {
 public:
  // Like ADO, a collection that nothing was appended to is first refreshed from the provider
  // (when the command has text and an open connection).
  int Count();
  // By 0-based position, or by name without regard to case; raises ADO's message for an item
  // that is not there.
  Ref<Parameter> Item(int index);
  Ref<Parameter> Item(const std::string& name);
  void Append(const Ref<Parameter>& parameter);
  void Delete(int index);
  // Replaces the items by the provider's description of the statement's parameters.
  void Refresh();

 private:
  friend class Command;
  explicit Parameters(Command& command) : command_(command) {}
  void RefreshWhenUnknown();

  Command& command_;
  std::vector<Ref<Parameter>> items_;
  bool known_ = false;  // appended to, deleted from or refreshed
};

class Command : public TInterfacedObject<IInterface> {
 public:
  Command();

  const Ref<Connection>& ActiveConnection() const noexcept { return connection_; }
  // Null detaches the command.
  void SetActiveConnection(const Ref<Connection>& connection);

  const std::string& CommandText() const noexcept { return text_; }
  void SetCommandText(const std::string& text);

  CommandTypeEnum CommandType = adCmdUnknown;
  bool Prepared = false;
  int CommandTimeout = 30;

  Parameters& GetParameters() noexcept { return parameters_; }
  Ref<Parameter> CreateParameter(const std::string& name, DataTypeEnum type,
                                 ParameterDirectionEnum direction, int64_t size,
                                 const Variant& value = {}) const;

  // Runs the command; options may name the command type (adCmdText, adCmdTable,
  // adCmdStoredProc), else CommandType applies. A statement without rows gives a closed
  // record set.
  Ref<Recordset> Execute(int options = adCmdUnspecified);

  // Prepares the statement at the provider now (kept for the next runs while the text and the
  // connection stay) and returns the provider's description of its parameters.
  std::vector<ParameterInfo> PrepareAtProvider();

  // Runs the command and hands over the provider's first result (used by Recordset.Open).
  std::unique_ptr<IProviderResult> Run(CommandTypeEnum type = adCmdUnspecified);

 protected:
  ~Command() override = default;

 private:
  IProviderSession& Session() const;
  // The text the provider gets for the command type.
  std::string ProviderText(CommandTypeEnum type) const;
  // The kept statement when it still fits the text and the session.
  IProviderStatement* KeptStatement(const std::string& text) const;
  IProviderStatement& Keep(const std::string& text);

  Ref<Connection> connection_;
  std::string text_;
  Parameters parameters_;
  std::unique_ptr<IProviderStatement> statement_;
  std::string statementText_;
  uint64_t statementSerial_ = 0;
};

}  // namespace platform::ado
