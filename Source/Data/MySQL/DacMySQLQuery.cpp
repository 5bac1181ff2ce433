/*
 * Implements a query whose shared state (statement, parameters, fields) is kept here, while a
 * variant object, text or prepared, takes the parameter values and reads the fields over that same
 * state. SetDatabase picks the variant from the server's version and registers the query with the
 * connection. SetSQL rewrites the statement with question marks and rebuilds the parameter list.
 * It asks the bound database whether to check for duplicate parameters, so a statement set before
 * binding is processed with the check on.
 */
#include "Source/Data/MySQL/DacMySQLQuery.h"

#include <algorithm>
#include <vector>

#include "Source/Core/XMLUtilsContext.h"
#include "Source/Data/SQLDefs.h"

namespace zolt {
namespace MySQL {

// Gives the handle for a command and claims it, so another query's pending rows are held first. An
// unbound query and a closed database raise the same error.
MYSQL* TMySQLQueryState::Live(const std::string& operation) const {
  MYSQL* handle = Database ? Database->Claim(User) : nullptr;
  if (!handle) throw Exception("TDacMySQLQuery." + operation + " - Database is not connected");
  return handle;
}

std::string TMySQLQueryState::Escaped(std::string_view value) const {
  // Escaping sends nothing: the connection is not claimed.
  MYSQL* handle = Handle();
  if (!handle) throw Exception("TDacMySQLQuery.Escape - Database is not connected");
  // Each byte may become two, and the library adds a closing zero: the 4 bytes of it's get a
  // buffer of 9, of which 5 are kept.
  std::string escaped(value.size() * 2 + 1, '\0');
  const unsigned long length = LibMySQL::Get().mysql_real_escape_string(
      handle, escaped.data(), value.data(), static_cast<unsigned long>(value.size()));
  escaped.resize(length);
  return escaped;
}

// The count is the smaller of the two lists, so an index is valid in both Params and Given.
std::string TMySQLQueryState::Masked(std::string message) const {
  // The text variant sends a value escaped into the statement.
  return XMLUtils::MaskPasswordParams(
      std::move(message), std::min(static_cast<size_t>(Params.Count()), Given.size()),
      [this](size_t i) { return ParamName(static_cast<int>(i)); },
      [this](size_t i) {
        const std::string& value = Given[i];
        if (value.empty()) return std::vector<std::string>{};
        // Both forms are looked for, since a'b stands in a text statement as a\'b. Without a
        // handle only the plain form is given, because Escaped would raise and hide the message
        // being masked.
        return std::vector<std::string>{value, Handle() ? Escaped(value) : value};
      });
}

}  // namespace MySQL

// Starts with the text variant so that the other methods can use variant_ without a check before a
// database is set.
TDacMySQLQuery::TDacMySQLQuery() : variant_(MySQL::MakeTextVariant(state_)) {
  MySQL::LibMySQL::Get();
  state_.User = this;
}

TDacMySQLQuery::~TDacMySQLQuery() {
  // The variant lets go while database_ still keeps the connection alive; only then does the query
  // leave the connection's list.
  variant_->Release();
  if (database_) database_->RemoveUser(this);
}

void TDacMySQLQuery::SetDatabase(const Ref<IDacDatabase>& database) {
  TDacMySQLDatabase* connection = nullptr;
  if (database) {
    connection = dynamic_cast<TDacMySQLDatabase*>(database->GetDatabaseObject());
    // Raised before anything is changed, so the query keeps its earlier binding.
    if (!connection) throw Exception("TDacMySQLQuery.SetDatabase - not a MySQL connection");
  }
  if (connection == database_.get()) return;
  variant_->Release();
  if (database_) database_->RemoveUser(this);
  // This reference keeps the connection alive for the plain pointer stored in state_.Database.
  database_ = Ref<TDacMySQLDatabase>(connection);
  if (connection) connection->AddUser(this);
  state_.Database = connection;
  // The variant by the server's version; a database not yet open has none.
  const std::string version = connection ? connection->ServerVersion() : std::string();
  const bool prepared = !version.empty() && !MySQL::IsOldVersion(version);
  variant_ = prepared ? MySQL::MakePreparedVariant(state_) : MySQL::MakeTextVariant(state_);
  // The new variant is sized for the parameters already listed, so SQL may be set before the
  // database.
  variant_->ResizeParams(state_.Params.Count());
  state_.Reader = prepared || (connection && !MySQL::IsOldVersion(connection->ClientVersion()))
                      ? MySQL::TFieldTypeReader::Current
                      : MySQL::TFieldTypeReader::Old;
  // A statement prepared on another connection is gone.
  state_.Prepared = false;
  variant_->Close();
}

void TDacMySQLQuery::SetSQL(const std::string& sql) {
  const bool checkDuplicates = !database_ || database_->CheckDuplicatedParams();
  TPreparedSQL prepared = SQLDefs::PreprocessSQL(sql, TPlaceholder::QuestionMark, checkDuplicates);
  state_.Statement = std::move(prepared.Statement);
  state_.Params.Clear();
  // Each parameter starts as "name=", a pair with an empty type. Params, Given and the variant get
  // the same count, so one index serves all three.
  for (const std::string& name : prepared.Params) state_.Params.Add(name + "=");
  state_.Given.resize(prepared.Params.size());
  variant_->ResizeParams(prepared.Params.size());
  // The earlier preparation belongs to the previous statement text.
  state_.Prepared = false;
}

int TDacMySQLQuery::Checked(int index) const {
  if (index < 0 || index >= state_.Fields.Count()) RaiseListIndexError(index);
  return index;
}

// An index outside the field list raises, whereas the lookups by name answer an unknown field with
// an empty text.
std::string TDacMySQLQuery::GetFieldTypeNo(int index) {
  return state_.Fields.ValueFromIndex(Checked(index));
}

std::string TDacMySQLQuery::GetFieldType(const std::string& fieldName) {
  const int index = state_.Fields.IndexOfName(fieldName);
  return index < 0 ? std::string() : state_.Fields.ValueFromIndex(index);
}

std::string TDacMySQLQuery::GetFieldAsString(const std::string& fieldName) {
  const int index = state_.Fields.IndexOfName(fieldName);
  return index < 0 ? std::string() : variant_->GetFieldNoAsString(index);
}

// Only a negative index raises here; one past the end gives an empty name, unlike GetParamTypeNo,
// which raises for both.
std::string TDacMySQLQuery::GetParamName(int index) {
  if (index < 0) RaiseListIndexError(index);
  return index < GetParamCount() ? state_.ParamName(index) : std::string();
}

std::string TDacMySQLQuery::GetParamTypeNo(int index) {
  if (index < 0 || index >= GetParamCount()) RaiseListIndexError(index);
  return state_.ParamType(index);
}

std::string TDacMySQLQuery::GetParamType(const std::string& name) {
  const int index = state_.Params.IndexOfName(name);
  return index < 0 ? std::string() : state_.ParamType(index);
}

void TDacMySQLQuery::SetParamType(int index, const std::string& typeWord) {
  // Written whole: an empty word must leave the parameter in the list, untyped.
  if (index >= 0 && index < GetParamCount())
    state_.Params.SetStrings(index, state_.ParamName(index) + "=" + typeWord);
}

// An option whose name matches a parameter sets that parameter's type: with a parameter Id, the
// option Id with value INTEGER makes the entry "Id=INTEGER". Other names are ignored, apart from
// the cursor location.
void TDacMySQLQuery::SetOption(const std::string& name, const std::string& value) {
  if (WideUpperCase(name) == "CURSORLOCATION") state_.CursorLocation = WideUpperCase(value);
  const int index = state_.Params.IndexOfName(name);
  if (index >= 0) SetParamType(index, value);
}

// The variant takes the value first, so if it raises, Given keeps the earlier one. Given is the
// copy that Masked searches messages for.
void TDacMySQLQuery::SetParamNoAsString(int index, const std::string& value) {
  variant_->SetParamNoAsString(index, value);
  if (index >= 0 && static_cast<size_t>(index) < state_.Given.size()) state_.Given[index] = value;
}

// A name that is not in the statement is ignored without an error.
void TDacMySQLQuery::SetParamAsString(const std::string& name, const std::string& value) {
  const int index = state_.Params.IndexOfName(name);
  if (index >= 0) SetParamNoAsString(index, value);
}

// Raises on every path, which is why the getters below return nothing after calling it. The
// variant's suffix in the text shows which one was in use.
void TDacMySQLQuery::NotImplemented(const char* operation) const {
  throw Exception(std::string(operation) + variant_->Suffix() + " not implemented");
}

std::string TDacMySQLQuery::GetParamAsString(const std::string&) {
  NotImplemented("GetParamAsString");
}

std::string TDacMySQLQuery::GetParamNoAsString(int) { NotImplemented("GetParamNoAsString"); }

void TDacMySQLQuery::SetFieldAsString(const std::string&, const std::string&) {
  NotImplemented("SetFieldAsString");
}

void TDacMySQLQuery::SetFieldNoAsString(int, const std::string&) {
  NotImplemented("SetFieldNoAsString");
}

}  // namespace zolt
