/*
 * Keeps canned rowsets and failures in maps keyed by exact SQL text or by schema, and hands them
 * out through the provider interfaces while logging the calls. Connect gives a session that shares
 * ownership of the provider; the session, or a statement prepared on it, passes its SQL to Answer,
 * which logs the run and then throws or returns a copy of the scripted results. ScriptedResult
 * walks through that copy, so reading rows needs no lock. A session and its statements share one
 * open flag, and after Close neither runs anything.
 */
#include "platform/ado/ScriptedProvider.h"

#include "platform/ado/AdoErrors.h"

namespace platform::ado {
namespace {

std::string Joined(const std::vector<std::string>& texts) {
  std::string line = "[";
  // No values give "[]"; the values 1 and a give "[1|a]".
  for (size_t i = 0; i < texts.size(); ++i) line += (i ? "|" : "") + texts[i];
  return line + "]";
}

// Reads one rowset of a list that is handed on from result to result. An index past the end acts
// as a result without columns or rows: that is the state once NextResult has passed the list on,
// and also that of a statement scripted with an empty list.
class ScriptedResult : public IProviderResult {
 public:
  explicit ScriptedResult(std::vector<ScriptedProvider::Rowset> results, size_t index = 0)
      : results_(std::move(results)), index_(index) {}

  const std::vector<ColumnInfo>& Columns() const override {
    // Static because the caller receives a reference, which has to outlive this call.
    static const std::vector<ColumnInfo> none;
    return index_ < results_.size() ? results_[index_].Columns : none;
  }

  bool Fetch(std::vector<Variant>& row) override {
    if (index_ >= results_.size() || next_ >= results_[index_].Rows.size()) return false;
    row = results_[index_].Rows[next_++];
    return true;
  }

  std::unique_ptr<IProviderResult> NextResult() override {
    // Nothing is moved at the last rowset, so this result stays readable after a null answer.
    if (index_ + 1 >= results_.size()) return nullptr;
    auto next = std::make_unique<ScriptedResult>(std::move(results_), index_ + 1);
    // A moved-from vector has no guaranteed content; clearing it makes Columns and Fetch see the
    // end.
    results_.clear();
    return next;
  }

 private:
  std::vector<ScriptedProvider::Rowset> results_;
  size_t index_;
  size_t next_ = 0;
};

}  // namespace

// Stays outside the unnamed namespace because the header's friend declaration names
// platform::ado::ScriptedSession, which gives it access to Record, Answer and Schema.
class ScriptedSession : public IProviderSession {
 public:
  explicit ScriptedSession(std::shared_ptr<ScriptedProvider> provider)
      : provider_(std::move(provider)) {}

  std::unique_ptr<IProviderStatement> Prepare(const std::string& sql) override {
    Live();
    // A statement told to fail still prepares; the failure is raised when it runs.
    provider_->Record("Prepare " + sql);
    return std::make_unique<Statement>(provider_, open_, sql);
  }

  std::unique_ptr<IProviderResult> Execute(const std::string& sql,
                                           const std::vector<ParameterInfo>& parameters,
                                           int) override {
    Live();
    return std::make_unique<ScriptedResult>(provider_->Answer(sql, parameters));
  }

  void BeginTransaction(IsolationLevelEnum level) override {
    Live();
    // Logged before the check, so a refused attempt shows in Calls too.
    provider_->Record("BeginTrans " + std::to_string(level));
    if (!provider_->TransactionsSupported()) throw EOleException(AdoMessages::kNotCapable);
  }
  void Commit() override {
    Live();
    // No transaction state is kept: a commit without a begin is logged and succeeds.
    provider_->Record("CommitTrans");
  }
  void Rollback() override {
    Live();
    provider_->Record("RollbackTrans");
  }

  std::unique_ptr<IProviderResult> OpenSchema(SchemaEnum schema,
                                              const std::vector<Variant>& restrictions) override {
    Live();
    std::vector<ScriptedProvider::Rowset> results{provider_->Schema(schema, restrictions)};
    return std::make_unique<ScriptedResult>(std::move(results));
  }

  void Close() override {
    // Closing again logs nothing, so the record holds at most one Close per session.
    if (*open_) provider_->Record("Close");
    *open_ = false;
  }

 private:
  // A prepared statement: its markers are the question marks of its text.
  class Statement : public IProviderStatement {
   public:
    Statement(std::shared_ptr<ScriptedProvider> provider, std::shared_ptr<bool> open,
              std::string sql)
        : provider_(std::move(provider)), open_(std::move(open)), sql_(std::move(sql)) {}
    std::vector<ParameterInfo> DescribeParameters() override {
      std::vector<ParameterInfo> parameters;
      // "a = ? AND b = ?" gives Param1 and Param2.
      for (char c : sql_) {
        if (c != '?') continue;
        ParameterInfo parameter;
        parameter.Name = "Param" + std::to_string(parameters.size() + 1);
        parameter.Type = adVarWChar;
        parameters.push_back(std::move(parameter));
      }
      return parameters;
    }
    std::unique_ptr<IProviderResult> Execute(const std::vector<ParameterInfo>& parameters,
                                             int) override {
      if (!*open_) throw EOleException(AdoMessages::kObjectClosed);
      return std::make_unique<ScriptedResult>(provider_->Answer(sql_, parameters));
    }

   private:
    std::shared_ptr<ScriptedProvider> provider_;
    std::shared_ptr<bool> open_;
    std::string sql_;
  };

  void Live() const {
    if (!*open_) throw EOleException(AdoMessages::kObjectClosed);
  }

  std::shared_ptr<ScriptedProvider> provider_;
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
};

void ScriptedProvider::OnStatement(const std::string& sql, std::vector<Rowset> results) {
  std::lock_guard lock(mutex_);
  // Scripting the same text again replaces its earlier results.
  statements_[sql] = std::move(results);
}

void ScriptedProvider::FailStatement(const std::string& sql, const std::string& message) {
  std::lock_guard lock(mutex_);
  // Wins over results scripted for the same text, whichever was set first.
  failures_[sql] = message;
}

void ScriptedProvider::OnSchema(SchemaEnum schema, Rowset rowset) {
  std::lock_guard lock(mutex_);
  schemas_[schema] = std::move(rowset);
}

void ScriptedProvider::SetTransactions(bool supported) {
  std::lock_guard lock(mutex_);
  transactions_ = supported;
}

std::vector<std::string> ScriptedProvider::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ScriptedProvider::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::unique_ptr<IProviderSession> ScriptedProvider::Connect(const std::string& connectionString) {
  Record("Connect " + connectionString);
  // shared_from_this needs the provider to be owned by a shared_ptr already; otherwise it throws
  // std::bad_weak_ptr.
  return std::make_unique<ScriptedSession>(shared_from_this());
}

void ScriptedProvider::Record(std::string line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(line));
}

std::vector<ScriptedProvider::Rowset> ScriptedProvider::Answer(
    const std::string& sql, const std::vector<ParameterInfo>& params) {
  std::vector<std::string> values;
  for (const ParameterInfo& param : params) values.push_back(param.Value.InvariantText());
  std::lock_guard lock(mutex_);
  // Appended directly, since Record would lock mutex_ a second time and it is not recursive.
  // Logging comes before the lookup, so failing runs are recorded as well.
  calls_.push_back("Execute " + sql + " " + Joined(values));
  if (const auto failure = failures_.find(sql); failure != failures_.end())
    throw EOleException(failure->second);
  const auto found = statements_.find(sql);
  // Scripted results are copied, so each run starts again from the first row.
  return found == statements_.end() ? std::vector<Rowset>{Rowset{}} : found->second;
}

ScriptedProvider::Rowset ScriptedProvider::Schema(SchemaEnum schema,
                                                  const std::vector<Variant>& restrictions) {
  std::vector<std::string> texts;
  for (const Variant& restriction : restrictions) texts.push_back(restriction.InvariantText());
  std::lock_guard lock(mutex_);
  // Restrictions are only logged; the scripted rowset comes back unfiltered.
  calls_.push_back("OpenSchema " + std::to_string(schema) + " " + Joined(texts));
  const auto found = schemas_.find(schema);
  if (found == schemas_.end()) throw EOleException(AdoMessages::kNotCapable);
  return found->second;
}

bool ScriptedProvider::TransactionsSupported() const {
  std::lock_guard lock(mutex_);
  return transactions_;
}

}  // namespace platform::ado
