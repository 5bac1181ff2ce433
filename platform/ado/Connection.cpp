/*
 * Guards one provider session: a set session_ is what open means, and the operations that depend
 * on it test it first. Open merges the caller's text and login, lets ChooseProvider pick the
 * provider and stores the session that comes back. The serial number moves on both Open and Close,
 * so objects made for a session can tell that it is gone. One flag allows a single transaction at
 * a time.
 */
#include "platform/ado/Connection.h"

#include "platform/ado/AdoErrors.h"
#include "platform/ado/ConnectionString.h"
#include "platform/ado/Recordset.h"

namespace platform::ado {

Connection::~Connection() {
  if (session_) session_->Close();
}

void Connection::SetConnectionString(const std::string& text) {
  if (session_) throw EOleException(AdoMessages::kObjectOpen);
  connectionString_ = text;
}

std::string Connection::Provider() const {
  if (!provider_.empty()) return provider_;
  const std::string fromText =
      ConnectionStringValue(ParseConnectionString(connectionString_), "Provider");
  return fromText.empty() ? "MSDASQL" : fromText;
}

void Connection::SetProvider(const std::string& name) {
  if (session_) throw EOleException(AdoMessages::kObjectOpen);
  provider_ = name;
}

void Connection::Open(const std::string& connectionString, const std::string& userId,
                      const std::string& password, int /*options*/) {
  if (session_) throw EOleException(AdoMessages::kObjectOpen);
  // Stored before connecting, so the new text remains the property even when the connection fails.
  if (!connectionString.empty()) connectionString_ = connectionString;
  std::vector<ConnectionStringItem> items = ParseConnectionString(connectionString_);
  if (!userId.empty()) {
    // The old pair goes first, because a reader that takes the first match, as
    // ConnectionStringValue does, would still find the old login. The password is used only
    // together with a user id.
    RemoveConnectionStringKey(items, "UID");
    RemoveConnectionStringKey(items, "PWD");
    items.push_back({"UID", userId});
    items.push_back({"PWD", password});
  }
  const ProviderChoice choice = ChooseProvider(Provider(), ComposeConnectionString(items));
  session_ = choice.Provider->Connect(choice.ConnectionString);
  // Reached only when Connect has succeeded; a failed Open leaves the connection closed and its
  // serial unchanged.
  ++serial_;
  inTransaction_ = false;
}

void Connection::Close() {
  if (!session_) throw EOleException(AdoMessages::kObjectClosed);
  // Moved out first, so that State already reads closed during the provider's Close and stays so
  // if that raises.
  std::unique_ptr<IProviderSession> session = std::move(session_);
  ++serial_;  // record sets of the session read as closed from here on
  inTransaction_ = false;
  session->Close();
}

int Connection::BeginTrans() {
  IProviderSession& session = Session();
  if (inTransaction_) throw EOleException(AdoMessages::kTransactionOpen);
  session.BeginTransaction(IsolationLevel);
  // Set after the provider has begun, so a failed start records no transaction.
  inTransaction_ = true;
  return 1;
}

void Connection::CommitTrans() {
  IProviderSession& session = Session();
  if (!inTransaction_) throw EOleException(AdoMessages::kNoTransaction);
  // Cleared before the call: the transaction counts as ended even when the provider raises.
  inTransaction_ = false;
  session.Commit();
}

void Connection::RollbackTrans() {
  IProviderSession& session = Session();
  if (!inTransaction_) throw EOleException(AdoMessages::kNoTransaction);
  inTransaction_ = false;
  session.Rollback();
}

Ref<Recordset> Connection::OpenSchema(SchemaEnum schema, const std::vector<Variant>& restrictions) {
  std::unique_ptr<IProviderResult> result = Session().OpenSchema(schema, restrictions);
  Ref<Recordset> recordset = automation::MakeRef<Recordset>();
  recordset->Attach(Ref<Connection>(this), std::move(result), adLockReadOnly);
  return recordset;
}

IProviderSession& Connection::Session() const {
  if (!session_) throw EOleException(AdoMessages::kObjectClosed);
  return *session_;
}

}  // namespace platform::ado
