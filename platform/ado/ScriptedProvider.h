#pragma once
// A provider that plays a script instead of reaching a server: it answers statements with the
// rowsets it was given, fails the statements it was told to fail, answers schema rowsets, and
// records every call it receives as one line of text. Tests register it under a provider name
// (RegisterProvider) to show what no server here can: a provider's name rules, statements sent
// on connecting, a batch with several results.
//
// The recorded lines:
//   Connect <connection string>      Prepare <sql>             Execute <sql> [v1|v2|...]
//   BeginTrans <isolation level>     CommitTrans               RollbackTrans
//   OpenSchema <schema> [r1|r2|...]  Close
// Thread-safe: the script and the record are guarded by one lock.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ado/Provider.h"

namespace platform::ado {

class ScriptedProvider : public IProvider, public std::enable_shared_from_this<ScriptedProvider> {
 public:
  // One result: columns and rows. No columns stands for a statement that returns no rows.
  struct Rowset {
    std::vector<ColumnInfo> Columns;
    std::vector<std::vector<Variant>> Rows;
  };

  // The results of a statement, in order (the text must match exactly). A statement without a
  // script returns no rows.
  void OnStatement(const std::string& sql, std::vector<Rowset> results);
  // The statement fails with the message.
  void FailStatement(const std::string& sql, const std::string& message);
  // The rowset of a schema; a schema without one is not supported.
  void OnSchema(SchemaEnum schema, Rowset rowset);
  // Whether BeginTrans succeeds (it does unless told otherwise).
  void SetTransactions(bool supported);

  // The lines recorded so far.
  std::vector<std::string> Calls() const;
  void ClearCalls();

  std::unique_ptr<IProviderSession> Connect(const std::string& connectionString) override;

 private:
  friend class ScriptedSession;

  void Record(std::string line);
  // The results of a statement, or a failure raised.
  std::vector<Rowset> Answer(const std::string& sql, const std::vector<ParameterInfo>& params);
  Rowset Schema(SchemaEnum schema, const std::vector<Variant>& restrictions);
  bool TransactionsSupported() const;

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Rowset>> statements_;
  std::map<std::string, std::string> failures_;
  std::map<int, Rowset> schemas_;
  bool transactions_ = true;
  std::vector<std::string> calls_;
};

}  // namespace platform::ado
