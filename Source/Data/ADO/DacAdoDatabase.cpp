/*
 * Implements the database interface of the data layer on one ADO connection. Parameters arrive
 * first as a comma text and are stored partly in the connection and partly in flags; opening then
 * uses the stored connection string and may run one statement through a query bound to this same
 * object. Transaction calls pass through a nesting counter, which receives the real begin, commit
 * or rollback as a callback. The catalogue methods read schema rowsets or an opened table and
 * return their lists as comma text.
 */
#include "Source/Data/ADO/DacAdoDatabase.h"

#include <cctype>

#include "Source/Core/WideStrings.h"
#include "Source/Data/ADO/AdoTypeWords.h"
#include "Source/Data/ADO/AdoValueText.h"
#include "Source/Data/ADO/DacAdoQuery.h"
#include "Source/Data/SQLDefs.h"
#include "platform/ado/Command.h"

namespace zolt {
namespace {

using namespace platform::ado;
using platform::automation::MakeRef;

// The words must stay in upper case, because ValueOfWord upper-cases only the setting. An absent
// or unknown word gives read committed.
constexpr Ado::TAdoWord kIsolationWords[] = {
    {"READCOMMITTED", adXactReadCommitted},
    {"READUNCOMMITTED", adXactReadUncommitted},
    {"REPEATABLEREAD", adXactRepeatableRead},
    {"SERIALIZABLE", adXactSerializable},
    {"ISOLATED", adXactIsolated},
    {"CHAOS", adXactChaos},
    {"BROWSE", adXactBrowse},
};

// A table name with anything but letters, digits, '_' and '.' goes in double quotes.
std::string TableCommandText(const std::string& name) {
  // Bytes from 0x80 up count as not plain whatever the C locale says, so a name with UTF-8 letters
  // is quoted.
  bool plain = true;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) &&
        c != '_' && c != '.')
      plain = false;
  if (plain) return name;
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    // A quote inside the name is doubled so that it does not end the quoted name: a"b becomes
    // "a""b".
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

std::string Text(Fields& fields, const char* name) {
  return fields.Item(name).Value().InvariantText();
}

}  // namespace

TDacAdoDatabase::TDacAdoDatabase() : connection_(MakeRef<platform::ado::Connection>()) {
  connection_->CursorLocation = adUseClient;
}

TDacAdoDatabase::~TDacAdoDatabase() = default;

void TDacAdoDatabase::SetParams(const std::string& commaText) {
  TWideStrings params;
  params.SetCommaText(commaText);
  // SERVER NAME is applied first, so ConnectionString wins when both are given. Empty values for
  // these two and for Provider leave the connection's present setting alone, whereas the flags
  // below are set afresh on each call.
  const std::string serverName = params.Values("SERVER NAME");
  if (!serverName.empty()) connection_->SetConnectionString(serverName);
  const std::string connectionString = params.Values("ConnectionString");
  if (!connectionString.empty()) connection_->SetConnectionString(connectionString);
  const std::string provider = params.Values("Provider");
  if (!provider.empty()) connection_->SetProvider(provider);
  connection_->IsolationLevel = static_cast<IsolationLevelEnum>(
      Ado::ValueOfWord(kIsolationWords, params.Values("IsolationLevel"), adXactReadCommitted));
  sqlFormat_ = params.Values("SQLFormat");
  forcePlan_ = params.Values("ForcePlan") == "1";
  nativePreparation_ = params.Values("NativeADO") == "1";
  // On unless the value is exactly "0", so a missing entry leaves the check on; ForcePlan and
  // NativeADO are the reverse and need exactly "1".
  checkDuplicatedParams_ = params.Values("CheckDuplicatedParams") != "0";
  const std::string tableSchema = params.Values("UseTableSchema");
  useTableSchema_ = WideUpperCase(tableSchema) == "TRUE" || tableSchema == "1";
  // The index server's provider has no transactions.
  transactionsEnabled_ = SQLDefs::TransactionSupportOn(params.Values("TransactionSupport")) &&
                         !connection_->Provider().starts_with("MSIDXS");
  connection_->CommandTimeout =
      Ado::IntegerOr(params.Values("CommandTimeOut"), Ado::kDefaultCommandTimeout);
}

void TDacAdoDatabase::Open() {
  // The user and password arguments are empty, so any credentials have to be part of the
  // connection string.
  connection_->Open(connection_->ConnectionString(), "", "", 0);
  // SET FORCEPLAN applies to the server session, so it has to follow the opening and be repeated
  // for every new connection.
  if (forcePlan_) {
    Ref<TDacAdoQuery> query = MakeRef<TDacAdoQuery>();
    query->SetDatabase(Ref<IDacDatabase>(this));
    query->SetSQL("SET FORCEPLAN ON");
    query->ExecSQL();
  }
}

void TDacAdoDatabase::Close() { connection_->Close(); }

bool TDacAdoDatabase::GetConnected() {
  // State is a bit mask: a connection that is open and also executing still counts as connected,
  // which a comparison for equality would miss.
  return connection_ && (connection_->State() & adStateOpen) != 0;
}

void TDacAdoDatabase::StartTransaction() {
  // With transactions off the nesting count is not raised, and BeginTrans is not called.
  if (!transactionsEnabled_) return;
  transactions_.Start([this] { connection_->BeginTrans(); });
}

void TDacAdoDatabase::EndTransaction(bool commit, const char* operation) {
  try {
    if (commit)
      connection_->CommitTrans();
    else
      connection_->RollbackTrans();
  } catch (const Exception& e) {
    // Puts the calling operation on a line of its own before ADO's message, for example
    // "TDacADODatabase.Commit". The exception still reaches the nesting helper that invoked the
    // callback.
    throw Exception(std::string("TDacADODatabase.") + operation + "\r\n" + e.Message());
  }
}

void TDacAdoDatabase::Commit() {
  transactions_.Commit([this] { EndTransaction(true, "Commit"); });
}

void TDacAdoDatabase::ForceCommit() {
  transactions_.ForceCommit([this] { EndTransaction(true, "ForceCommit"); });
}

void TDacAdoDatabase::Rollback() {
  transactions_.Rollback([this] { EndTransaction(false, "Rollback"); });
}

std::string TDacAdoDatabase::GetTableNames() {
  Ref<Recordset> rows = connection_->OpenSchema(adSchemaTables);
  TWideStrings list;
  for (; !rows->Eof(); rows->MoveNext()) {
    Fields& fields = rows->GetFields();
    const std::string type = Text(fields, "TABLE_TYPE");
    // Other table types that a provider reports, such as system tables, are left out of the list.
    if (type != "TABLE" && type != "VIEW") continue;
    const std::string name = Text(fields, "TABLE_NAME");
    // With the schema option on, an entry reads dbo.Orders instead of Orders.
    list.Add(useTableSchema_ ? Text(fields, "TABLE_SCHEMA") + "." + name : name);
  }
  rows->Close();
  return list.CommaText();
}

std::string TDacAdoDatabase::GetFieldDefs(const std::string& table) {
  Ref<Command> command = MakeRef<Command>();
  command->SetActiveConnection(connection_);
  command->CommandType = adCmdTable;
  command->SetCommandText(TableCommandText(table));
  Ref<Recordset> rows = MakeRef<Recordset>();
  // Set on this record set alone, in place of the client-side default of the connection. Only
  // column descriptions are needed, and a client-side cursor would copy the table's rows across
  // first.
  rows->CursorLocation = adUseServer;
  rows->Open(command, nullptr, adOpenKeyset, adLockOptimistic, adCmdTable);
  TWideStrings list;
  Fields& fields = rows->GetFields();
  // Reads the field descriptions and no row, so an empty table gives its full list as well. Each
  // entry has the form name=type word.
  for (int i = 0; i < fields.Count(); ++i) {
    const Field& field = fields.Item(i);
    ColumnInfo column;
    column.Type = field.Type();
    column.DefinedSize = field.DefinedSize();
    column.Precision = field.Precision();
    column.NumericScale = field.NumericScale();
    list.Add(field.Name() + "=" + Ado::FieldDefTypeWord(column));
  }
  return list.CommaText();
}

std::string TDacAdoDatabase::GetIndexDefs(const std::string& table) {
  // The restrictions go by position: catalogue, schema, index name, index type, table name. The
  // four empty variants leave those columns unrestricted, and only the table name filters.
  Ref<Recordset> rows = connection_->OpenSchema(
      adSchemaIndexes, {Variant(), Variant(), Variant(), Variant(), Variant::String(table)});
  TWideStrings list;
  for (; !rows->Eof(); rows->MoveNext()) {
    Fields& fields = rows->GetFields();
    const std::string index = Text(fields, "INDEX_NAME");
    const Variant& unique = fields.Item("UNIQUE").Value();
    // The kind is tested before the value is read as a boolean, so a null or a flag of another
    // kind counts as not unique.
    const bool isUnique = unique.GetKind() == Variant::Kind::Boolean && unique.AsBoolean();
    list.Add(index + "=" +
             SQLDefs::CreateIndexSQL(table, index, Text(fields, "COLUMN_NAME"),
                                     isUnique ? ixUnique : 0));
  }
  return list.CommaText();
}

std::string TDacAdoDatabase::GetProcedureNames() {
  Ref<Recordset> rows = connection_->OpenSchema(adSchemaProcedures);
  TWideStrings list;
  for (; !rows->Eof(); rows->MoveNext()) list.Add(Text(rows->GetFields(), "PROCEDURE_NAME"));
  rows->Close();
  return list.CommaText();
}

}  // namespace zolt
