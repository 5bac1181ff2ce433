/*
 * Implements an in-memory driver that records what the components ask of it instead of talking to
 * a server. Install registers one factory for connections and one for queries; the components then
 * create both through the driver registry. A query finds its connection in SetDatabase and uses
 * its id to prefix log entries. The log, columns, rows and switches are static and shared by all
 * connections and queries, so Install has to run before each test that compares them.
 */
#include "tests/Data/FakeDriver.h"

#include "Source/Data/DacDrivers.h"
#include "platform/automation/Exceptions.h"

namespace zolt::testsupport {

std::vector<std::string> FakeDriver::Log;
std::vector<std::string> FakeDriver::Columns;
std::vector<std::vector<std::string>> FakeDriver::Rows;
bool FakeDriver::FailStart = false;
std::string FakeDriver::LastSQL;

namespace {

using platform::automation::TInterfacedObject;

// Number of the next connection. Install sets it back to 0, so expected logs can name connections
// by creation order.
int connectionCount = 0;

// The item at index; a bad index fails with a message of the fake driver's own.
template <class T>
T& Item(std::vector<T>& items, int index, const char* what) {
  // The negative test comes first, because a negative index cast to size_t would become a huge
  // number.
  if (index < 0 || static_cast<size_t>(index) >= items.size())
    throw Exception(std::string("no such ") + what);
  return items[index];
}

class FakeDatabase : public TInterfacedObject<IDacDatabase> {
 public:
  // The number is taken when the object is created, not when it is opened, so a connection that is
  // never opened still uses one up.
  FakeDatabase() : id_("db" + std::to_string(connectionCount++)) {}
  void Close() override { connected_ = false, Note("Close"); }
  // Starts nest and only the outermost commit is logged: two starts and two commits give one START
  // and one COMMIT. A commit with nothing open is ignored.
  void Commit() override {
    if (count_ > 0 && --count_ == 0) Note("COMMIT");
  }
  bool GetConnected() override { return connected_; }
  void Open() override { connected_ = true, Note("Open"); }
  // Drops every level at once, whatever the depth. The comma joins both actions under the one
  // condition, so nothing is logged without an open transaction.
  void Rollback() override {
    if (count_ > 0) count_ = 0, Note("ROLLBACK");
  }
  void SetParams(const std::string& commaText) override { params_ = commaText; }
  void StartTransaction() override {
    // Thrown before the count changes, so a failed start leaves no open level behind.
    if (FakeDriver::FailStart) throw Exception("server gone");
    if (count_++ == 0) Note("START");
  }
  IInterface* GetDatabaseObject() override { return this; }
  std::string GetTableNames() override { return "a,b"; }
  std::string GetIndexDefs(const std::string&) override { return {}; }
  std::string GetFieldDefs(const std::string& table) override { return table + "_id=INTEGER"; }
  std::string GetProcedureNames() override { return {}; }
  void ForceCommit() override {
    if (count_ > 0) count_ = 0, Note("FORCE");
  }
  void Note(const char* what) { FakeDriver::Log.push_back(id_ + "." + what); }
  const std::string& Id() const { return id_; }

 private:
  std::string id_;
  bool connected_ = false;
  int count_ = 0;
  std::string params_;
};

class FakeQuery : public TInterfacedObject<IDacQuery> {
 public:
  void Close() override { active_ = false; }
  void ExecSQL() override { Note("Exec"); }
  // An inactive query is at its end, which also keeps row_ from being used before Open or after
  // Close.
  bool GetEOF() override { return !active_ || row_ >= FakeDriver::Rows.size(); }
  int GetFieldCount() override {
    return active_ ? static_cast<int>(FakeDriver::Columns.size()) : 0;
  }
  bool GetActive() override { return active_; }
  std::string GetFieldAsString(const std::string& name) override {
    // Names are compared exactly as written, and an unknown name gives an empty text, not an
    // error.
    for (size_t i = 0; i < FakeDriver::Columns.size(); ++i)
      if (FakeDriver::Columns[i] == name) return GetFieldNoAsString(static_cast<int>(i));
    return {};
  }
  std::string GetFieldName(int index) override {
    if (index < 0 || index >= GetFieldCount()) throw Exception("no such column");
    return FakeDriver::Columns[index];
  }
  std::string GetFieldNoAsString(int index) override {
    // The end is tested before the index, so a bad index throws only while the query stands on a
    // row. At the end index 5 gives an empty text; on row 1 it fails with "no such column".
    return GetEOF() ? std::string() : Item(FakeDriver::Rows[row_], index, "column");
  }
  std::string GetParamName(int index) override { return Item(params_, index, "parameter").first; }
  std::string GetParamAsString(const std::string&) override { return {}; }
  std::string GetParamNoAsString(int index) override {
    return Item(params_, index, "parameter").second;
  }
  void Next() override { ++row_; }
  void Open() override {
    Note("Open");
    active_ = true;
    row_ = 0;
  }
  int GetParamCount() override { return static_cast<int>(params_.size()); }
  void Prepare() override { prepared_ = true, Note("Prepare"); }
  bool GetPrepared() override { return prepared_; }
  void SetDatabase(const Ref<IDacDatabase>& database) override {
    // GetDatabaseObject returns the connection itself under a general interface; the cast gets the
    // concrete class back so that Note can read its id.
    database_ = database ? dynamic_cast<FakeDatabase*>(database->GetDatabaseObject()) : nullptr;
  }
  void SetFieldAsString(const std::string&, const std::string&) override {}
  void SetFieldNoAsString(int, const std::string&) override {}
  void SetParamAsString(const std::string&, const std::string&) override {}
  void SetParamNoAsString(int index, const std::string& value) override {
    Item(params_, index, "parameter").second = value;
  }
  // New SQL discards the prepared state and all parameter values, so a caller that moves a
  // statement to another query must set its values again.
  void SetSQL(const std::string& sql) override {
    FakeDriver::LastSQL = sql;
    prepared_ = false;
    params_.clear();
    // Every word that starts with a colon is a parameter.
    for (size_t at = sql.find(':'); at != std::string::npos; at = sql.find(':', at + 1)) {
      // A name ends at a blank, line break, comma or closing parenthesis. In "SELECT :a" none
      // follows, so end is npos and substr simply takes the rest, "a".
      size_t end = sql.find_first_of(" \r\n,)", at);
      params_.emplace_back(sql.substr(at + 1, end - at - 1), "");
    }
  }
  void SetParamType(int, const std::string&) override {}
  void SetOption(const std::string&, const std::string&) override {}
  std::string GetFieldTypeNo(int) override { return "VARCHAR"; }
  std::string GetFieldType(const std::string&) override { return "VARCHAR"; }
  std::string GetParamTypeNo(int) override { return {}; }
  std::string GetParamType(const std::string&) override { return {}; }
  std::string GetCommandType() override { return {}; }
  void SetCommandType(const std::string&) override {}

 private:
  void Note(const char* what) {
    // A query without a connection logs as "none", for example none.qOpen.
    FakeDriver::Log.push_back((database_ ? database_->Id() : std::string("none")) + ".q" + what);
  }
  FakeDatabase* database_ = nullptr;
  bool active_ = false;
  bool prepared_ = false;
  size_t row_ = 0;
  std::vector<std::pair<std::string, std::string>> params_;
};

}  // namespace

// Registers factories and not instances, so each request of the components gets a new object.
void FakeDriver::Install() {
  DacDrivers::RegisterObject("LibDacFake.DacFakeDatabase",
                             [] { return Ref<IInterface>(new FakeDatabase()); });
  DacDrivers::RegisterObject("LibDacFake.DacFakeQuery",
                             [] { return Ref<IInterface>(new FakeQuery()); });
  connectionCount = 0;
  Log.clear();
  Columns = {"ID", "NAME"};
  Rows = {{"1", "one"}, {"2", "two"}, {"3", "three"}};
  FailStart = false;
  LastSQL.clear();
}

}  // namespace zolt::testsupport
