/*
 * Runs one SQL statement through an ADO Command and hands its parameters and rows over as text.
 * The database is bound first, since the statement text depends on it; SetSQL then extracts the
 * parameter names, Prepare readies the command, the parameter setters convert text by ADO type,
 * and Open or ExecSQL runs it. The names in paramNames_, the values in given_ and the command's
 * parameters are matched by index, so a change to one must keep the others in step. Errors from
 * preparing and running pass through Masked before they leave.
 */
#include "Source/Data/ADO/DacAdoQuery.h"

#include <algorithm>
#include <vector>

#include "Source/Core/XMLUtilsContext.h"
#include "Source/Data/ADO/AdoTypeWords.h"
#include "Source/Data/ADO/AdoValueText.h"
#include "Source/Data/SQLDefs.h"
#include "platform/ado/AdoErrors.h"
#include "platform/os/CodePage.h"

namespace zolt {
namespace {

using namespace platform::ado;
using platform::automation::MakeRef;

constexpr Ado::TAdoWord kCommandTypes[] = {{"", adCmdText},
                                           {"TEXT", adCmdText},
                                           {"QUERY", adCmdText},
                                           {"STOREDPROC", adCmdStoredProc},
                                           {"TABLE", adCmdTable}};

constexpr Ado::TAdoWord kLockTypes[] = {{"LOCKREADONLY", adLockReadOnly},
                                        {"LOCKPESSIMISTIC", adLockPessimistic},
                                        {"LOCKOPTIMISTIC", adLockOptimistic},
                                        {"LOCKBATCHOPTIMISTIC", adLockBatchOptimistic}};

}  // namespace

TDacAdoQuery::TDacAdoQuery() : command_(MakeRef<platform::ado::Command>()) {
  command_->CommandType = adCmdText;
}

TDacAdoQuery::~TDacAdoQuery() {
  try {
    Close();
  } catch (const Exception&) {
    // A record set of a connection gone is closed already.
  }
}

// A null database unbinds the query. The cast runs before any member changes, so an object of
// another driver raises and leaves the current binding in place.
void TDacAdoQuery::SetDatabase(const Ref<IDacDatabase>& database) {
  TDacAdoDatabase* connection = nullptr;
  if (database) {
    connection = dynamic_cast<TDacAdoDatabase*>(database->GetDatabaseObject());
    if (!connection) throw Exception("TDacAdoQuery.SetDatabase - not an ADO connection");
  }
  // database_ changes before Close, because Close may reattach the command to database_'s
  // connection, and that has to be the new one; with null it skips the reattachment.
  database_ = Ref<TDacAdoDatabase>(connection);
  Close();
  command_->SetActiveConnection(connection ? connection->Connection() : nullptr);
}

void TDacAdoQuery::SetSQL(const std::string& sql) {
  // The cursor location is forgotten with the old statement, so the CURSORLOCATION option has to
  // follow SetSQL; the lock type and the plan setting stay.
  cursorLocation_.clear();
  std::string statement;
  if (database_ && WideUpperCase(database_->SQLFormat()) == "TEXT") {
    statement = sql;
  } else {
    TWideStrings lines;
    lines.SetCommaText(sql);
    statement = lines.Text();
  }
  // Old values go with the old names; otherwise Masked would pair them with the new statement's
  // parameters.
  paramNames_.Clear();
  given_.clear();
  if (database_) {
    TPreparedSQL prepared = SQLDefs::PreprocessSQL(statement, TPlaceholder::QuestionMark,
                                                   database_->CheckDuplicatedParams());
    statement = std::move(prepared.Statement);
    // The trailing = makes each entry a Name=Value item, the form in which Names and IndexOfName
    // find the name.
    for (const std::string& name : prepared.Params) paramNames_.Add(name + "=");
  } else {
    statement.clear();  // the database is bound before the statement is given
  }
  command_->Prepared = false;
  prepared_ = false;
  command_->SetCommandText(statement);
  recordset_ = nullptr;
}

void TDacAdoQuery::SetCommandType(const std::string& commandType) {
  const int type = Ado::ValueOfWord(kCommandTypes, commandType, adCmdUnspecified);
  if (type == adCmdUnspecified) throw Exception("Unsupported command type " + commandType);
  command_->CommandType = static_cast<CommandTypeEnum>(type);
  commandType_ = WideUpperCase(commandType);
}

void TDacAdoQuery::Prepare() {
  recordset_ = nullptr;
  if (!database_) throw Exception("TDacAdoQuery.Prepare - Database is not connected");
  const Ref<platform::ado::Connection>& connection = database_->Connection();
  const std::string connectionString = WideUpperCase(connection->ConnectionString());
  // The word is non-empty just for the two Oracle providers and tells Close to detach the command;
  // the match is made on the upper-cased connection string.
  providerWord_ = connectionString.find("MSDAORA") != std::string::npos    ? "MSDAORA"
                  : connectionString.find("ORAOLEDB") != std::string::npos ? "ORAOLEDB"
                                                                           : "";
  try {
    if (database_->NativePreparation()) {
      command_->Prepared = true;
    } else {
      // The provider checks the statement now; the parameters are the statement's names, all
      // text until typed.
      command_->PrepareAtProvider();
      Parameters& parameters = command_->GetParameters();
      parameters.Append(command_->CreateParameter("", adInteger, adParamInput, 1));
      // Deleting from the last index down keeps the remaining indexes valid. The list is then
      // rebuilt in statement order, so parameter i here is item i of paramNames_.
      for (int i = parameters.Count() - 1; i >= 0; --i) parameters.Delete(i);
      for (int i = 0; i < paramNames_.Count(); ++i)
        parameters.Append(
            command_->CreateParameter(paramNames_.Names(i), adVarChar, adParamInput, 1));
    }
  } catch (const Exception& e) {
    e.RaiseWithMessage(Masked(e.Message()));
  }
  prepared_ = true;
  // The connection's timeout replaces the command's here, so a COMMANDTIMEOUT option has to be set
  // after Prepare to hold for the run.
  command_->CommandTimeout = connection->CommandTimeout;
}

void TDacAdoQuery::Open() {
  try {
    if (!recordset_) recordset_ = MakeRef<Recordset>();
    recordset_->CursorLocation = cursorLocation_ == "USESERVER" ? adUseServer : adUseClient;
    // The command carries its own connection, so none is passed; ADO refuses a separate one beside
    // a Command source.
    recordset_->Open(command_, nullptr, adOpenForwardOnly, static_cast<LockTypeEnum>(lockType_), 0);
    // The plan comes first; the rows are the next result.
    if (showPlan_) recordset_ = recordset_->NextRecordset();
    // A statement without rows, such as an UPDATE, leaves the record set closed; the error is
    // raised inside the try so that the handler also drops recordset_.
    if (!recordset_ || recordset_->State() == adStateClosed)
      throw Exception("TDacAdoQuery.Open - No result set");
  } catch (const Exception& e) {
    recordset_ = nullptr;
    e.RaiseWithMessage(Masked(e.Message()));
  }
}

void TDacAdoQuery::ExecSQL() {
  try {
    recordset_ = command_->Execute(command_->CommandType);
  } catch (const Exception& e) {
    e.RaiseWithMessage(Masked(e.Message()));
  }
}

void TDacAdoQuery::Close() {
  if (!recordset_ || recordset_->State() == adStateClosed) return;
  recordset_->Close();
  recordset_ = nullptr;
  // The Oracle providers let a command's cursor go only when it is detached.
  if (!providerWord_.empty() && database_) {
    command_->SetActiveConnection(nullptr);
    command_->SetActiveConnection(database_->Connection());
  }
}

void TDacAdoQuery::Next() {
  // MoveNext past the end is an error in ADO, so a call at the end does nothing.
  if (recordset_ && !recordset_->Eof()) recordset_->MoveNext();
}

int TDacAdoQuery::MoveBy(int count) {
  return recordset_ && !recordset_->Eof() ? recordset_->MoveForward(count) : 0;
}

bool TDacAdoQuery::GetEOF() { return !recordset_ || recordset_->Eof(); }

int TDacAdoQuery::GetFieldCount() { return recordset_ ? recordset_->GetFields().Count() : 0; }

Recordset& TDacAdoQuery::Rows() const {
  if (!recordset_) throw EOleException(AdoMessages::kObjectClosed);
  return *recordset_;
}

// At the end there is no current row and reading the field's value would raise, so the text is
// made from a null value. Callers make sure that recordset_ is set.
std::string TDacAdoQuery::FieldText(Field& field) const {
  const Variant* value = recordset_->Eof() ? nullptr : &field.Value();
  return Ado::FieldText(field.Type(), value, platform::os::SystemRegionalSettings());
}

std::string TDacAdoQuery::GetFieldName(int index) {
  return recordset_ ? recordset_->GetFields().Item(index).Name() : std::string();
}

std::string TDacAdoQuery::GetFieldNoAsString(int index) {
  return recordset_ ? FieldText(recordset_->GetFields().Item(index)) : std::string();
}

std::string TDacAdoQuery::GetFieldAsString(const std::string& fieldName) {
  return FieldText(Rows().GetFields().Item(fieldName));
}

std::string TDacAdoQuery::GetFieldTypeNo(int index) {
  const Field& field = Rows().GetFields().Item(index);
  return Ado::QueryTypeWord(field.Type(), field.DefinedSize());
}

std::string TDacAdoQuery::GetFieldType(const std::string& fieldName) {
  const Field& field = Rows().GetFields().Item(fieldName);
  return Ado::QueryTypeWord(field.Type(), field.DefinedSize());
}

void TDacAdoQuery::SetFieldNoAsString(int index, const std::string& value) {
  if (recordset_) recordset_->GetFields().Item(index).SetValue(Variant::String(value));
}

void TDacAdoQuery::SetFieldAsString(const std::string& fieldName, const std::string& value) {
  if (recordset_) recordset_->GetFields().Item(fieldName).SetValue(Variant::String(value));
}

int TDacAdoQuery::KnownParam(const std::string& name) const {
  const int index = paramNames_.IndexOfName(name);
  if (index < 0) throw Exception("Unknown parameter " + name);
  return index;
}

std::string TDacAdoQuery::GetParamName(int index) {
  return index >= 0 && index < paramNames_.Count() ? paramNames_.Names(index) : std::string();
}

std::string TDacAdoQuery::GetParamNoAsString(int index) {
  return Ado::VariantText(command_->GetParameters().Item(index)->Value,
                          platform::os::SystemRegionalSettings());
}

std::string TDacAdoQuery::GetParamAsString(const std::string& name) {
  return GetParamNoAsString(KnownParam(name));
}

std::string TDacAdoQuery::GetParamTypeNo(int index) {
  const Ref<Parameter> parameter = command_->GetParameters().Item(index);
  return Ado::QueryTypeWord(parameter->Type, parameter->Size);
}

std::string TDacAdoQuery::GetParamType(const std::string& name) {
  return GetParamTypeNo(KnownParam(name));
}

void TDacAdoQuery::SetParamNoAsString(int index, const std::string& value) {
  const Ref<Parameter> parameter = command_->GetParameters().Item(index);
  const std::string name = GetParamName(index);
  Variant converted =
      Ado::ParamValue(parameter->Type, name, value, platform::os::SystemRegionalSettings());
  if (Ado::TakesText(parameter->Type)) {
    // A text longer than the parameter's size widens it (ADO counts UTF-16 characters).
    const int64_t length = static_cast<int64_t>(platform::os::Utf8ToUtf16(value).size());
    // A parameter that Prepare created has size 1: the text abc sets it to 3, and a later ab
    // leaves it at 3. Size 0 with an empty text becomes -1, as ADO wants a nonzero size for
    // variable-length types.
    if (parameter->Size == 0 || parameter->Size < length) parameter->Size = length ? length : -1;
  }
  parameter->Value = std::move(converted);
  // Setting index 2 first grows given_ to three items, with empty texts at 0 and 1; the list may
  // stay shorter than the parameter list.
  if (given_.size() <= static_cast<size_t>(index)) given_.resize(index + 1);
  given_[index] = value;
}

// A name that the statement doesn't have is ignored here, while GetParamAsString raises for it.
void TDacAdoQuery::SetParamAsString(const std::string& name, const std::string& value) {
  const int index = paramNames_.IndexOfName(name);
  if (index >= 0) SetParamNoAsString(index, value);
}

// The type steers how SetParamNoAsString converts the text, so it has to be set before the value.
void TDacAdoQuery::SetParamType(int index, const std::string& typeWord) {
  command_->GetParameters().Item(index)->Type = Ado::AdoTypeOfWord(typeWord);
}

void TDacAdoQuery::SetOption(const std::string& name, const std::string& value) {
  const std::string option = WideUpperCase(name);
  const std::string upper = WideUpperCase(value);
  if (option == "CURSORLOCATION") {
    cursorLocation_ = upper;
  } else if (option == "COMMANDTIMEOUT") {
    command_->CommandTimeout = Ado::IntegerOr(value, Ado::kDefaultCommandTimeout);
  } else if (option == "LOCKTYPE") {
    lockType_ = Ado::ValueOfWord(kLockTypes, value, adLockUnspecified);
  } else if (option == "SHOWPLAN") {
    showPlan_ = upper == "TRUE" || value == "1";
  } else {
    // Any other option name is taken as a parameter and its value as a type word; a name that is
    // no parameter raises from KnownParam.
    SetParamType(KnownParam(name), value);
  }
}

std::string TDacAdoQuery::Masked(std::string message) const {
  // Only indexes present in both lists are offered: with three parameters and just the first one
  // set, the count is 1. Parameters beyond it have no given value to mask.
  return XMLUtils::MaskPasswordParams(
      std::move(message), std::min(static_cast<size_t>(paramNames_.Count()), given_.size()),
      [this](size_t i) { return paramNames_.Names(static_cast<int>(i)); },
      [this](size_t i) { return std::vector<std::string>{given_[i]}; });
}

}  // namespace zolt
