/*
 * Turns a command's text, type and parameters into a provider call. Run checks the session first,
 * builds the text for the command type, copies the parameters out as plain ParameterInfo and then
 * takes one of three routes: a kept statement, a newly kept one, or direct execution. Execute
 * wraps that result in a read-only record set. The parameter list can fill itself from the
 * provider through PrepareAtProvider, which leaves its statement kept for later runs.
 */
#include "platform/ado/Command.h"

#include "platform/ado/AdoErrors.h"
#include "platform/os/AsciiCase.h"

namespace platform::ado {

int Parameters::Count() {
  RefreshWhenUnknown();
  return static_cast<int>(items_.size());
}

Ref<Parameter> Parameters::Item(int index) {
  RefreshWhenUnknown();
  if (index < 0 || index >= static_cast<int>(items_.size()))
    throw EOleException(AdoMessages::kItemNotFound);
  return items_[static_cast<size_t>(index)];
}

Ref<Parameter> Parameters::Item(const std::string& name) {
  RefreshWhenUnknown();
  for (const Ref<Parameter>& item : items_)
    if (os::SameAsciiText(item->Name, name)) return item;
  throw EOleException(AdoMessages::kItemNotFound);
}

void Parameters::Append(const Ref<Parameter>& parameter) {
  if (!parameter) throw EOleException(AdoMessages::kBadParameter);
  // From here on the list is the caller's own, so a later Count or Item does not replace it by the
  // provider's description.
  known_ = true;
  items_.push_back(parameter);
}

void Parameters::Delete(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size()))
    throw EOleException(AdoMessages::kItemNotFound);
  known_ = true;
  items_.erase(items_.begin() + index);
}

void Parameters::Refresh() {
  // Built aside and moved in at the end, so that the old items stay in place when the provider
  // raises.
  std::vector<Ref<Parameter>> items;
  for (const ParameterInfo& info : command_.PrepareAtProvider()) {
    Ref<Parameter> parameter = automation::MakeRef<Parameter>();
    // Assigns the ParameterInfo part alone and leaves the reference-counted base of the new object
    // untouched.
    static_cast<ParameterInfo&>(*parameter) = info;
    items.push_back(parameter);
  }
  items_ = std::move(items);
  known_ = true;
}

void Parameters::RefreshWhenUnknown() {
  // Without text or an open connection the list stays empty and unknown, and the next access tries
  // again instead of raising.
  if (known_ || command_.CommandText().empty()) return;
  const Ref<Connection>& connection = command_.ActiveConnection();
  if (connection && connection->State() == adStateOpen) Refresh();
}

Command::Command() : parameters_(*this) {}

void Command::SetActiveConnection(const Ref<Connection>& connection) {
  connection_ = connection;
  // KeptStatement compares text and serial number only, and two connections opened once each both
  // have serial 1, so the statement has to go here.
  statement_.reset();
}

void Command::SetCommandText(const std::string& text) {
  text_ = text;
  statement_.reset();
}

Ref<Parameter> Command::CreateParameter(const std::string& name, DataTypeEnum type,
                                        ParameterDirectionEnum direction, int64_t size,
                                        const Variant& value) const {
  Ref<Parameter> parameter = automation::MakeRef<Parameter>();
  parameter->Name = name;
  parameter->Type = type;
  parameter->Direction = direction;
  parameter->Size = size;
  parameter->Value = value;
  return parameter;
}

IProviderSession& Command::Session() const {
  if (!connection_ || connection_->State() != adStateOpen)
    throw EOleException(AdoMessages::kNoConnection);
  return connection_->Session();
}

std::string Command::ProviderText(CommandTypeEnum type) const {
  if (text_.empty()) throw EOleException(AdoMessages::kNoCommandText);
  switch (type == adCmdUnspecified ? CommandType : type) {
    case adCmdTable:
      return "select * from " + text_;
    case adCmdStoredProc: {
      std::string call = "{call " + text_;
      // Counts the items as they stand, without a refresh: two give "{call p(?, ?)}", none gives
      // "{call p}".
      const size_t count = parameters_.items_.size();
      for (size_t i = 0; i < count; ++i) call += i == 0 ? "(?" : ", ?";
      return call + (count ? ")}" : "}");
    }
    default:
      return text_;
  }
}

IProviderStatement* Command::KeptStatement(const std::string& text) const {
  // Callers go through Session first, which proves connection_ is set. A statement kept at serial
  // 1 no longer fits after Close (2) or a reopening (3).
  return statement_ && statementText_ == text && statementSerial_ == connection_->SessionSerial()
             ? statement_.get()
             : nullptr;
}

IProviderStatement& Command::Keep(const std::string& text) {
  // If Prepare raises, nothing has been assigned yet and the earlier statement stays paired with
  // its own text and serial.
  statement_ = Session().Prepare(text);
  statementText_ = text;
  statementSerial_ = connection_->SessionSerial();
  return *statement_;
}

std::vector<ParameterInfo> Command::PrepareAtProvider() {
  Session();
  const std::string text = ProviderText(adCmdUnspecified);
  IProviderStatement* statement = KeptStatement(text);
  return (statement ? *statement : Keep(text)).DescribeParameters();
}

std::unique_ptr<IProviderResult> Command::Run(CommandTypeEnum type) {
  IProviderSession& session = Session();
  const std::string text = ProviderText(type);
  std::vector<ParameterInfo> parameters;
  for (const Ref<Parameter>& parameter : parameters_.items_)
    parameters.push_back(parameter->Info());
  // A kept statement is used even when Prepared is false, since a parameter refresh may have left
  // one.
  if (IProviderStatement* statement = KeptStatement(text))
    return statement->Execute(parameters, CommandTimeout);
  if (Prepared) return Keep(text).Execute(parameters, CommandTimeout);
  return session.Execute(text, parameters, CommandTimeout);
}

Ref<Recordset> Command::Execute(int options) {
  // adCmdUnspecified is -1 in ADO, with all bits set, and would pass the mask as three types at
  // once; hence the test for a positive value.
  const int type = options > 0 ? options & (adCmdText | adCmdTable | adCmdStoredProc) : 0;
  std::unique_ptr<IProviderResult> result =
      Run(type ? static_cast<CommandTypeEnum>(type) : adCmdUnspecified);
  Ref<Recordset> recordset = automation::MakeRef<Recordset>();
  recordset->Attach(connection_, std::move(result), adLockReadOnly);
  return recordset;
}

}  // namespace platform::ado
