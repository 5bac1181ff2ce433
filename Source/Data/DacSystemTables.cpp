// TDacDatabase's catalogue lists: from the driver, or from the catalogue statements of the
// SystemTables configuration with their column and type mappings.
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Data/DAC.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "Source/Data/SQLDefs.h"

namespace zolt {
namespace {

constexpr const char* kCategory = "TDacDatabase";

// The pointer leads into statement.Fields and holds until that definition is replaced. Null means
// the column is not configured, which ColumnOf and Cut both accept.
const TDacSystemField* FindField(const TDacSystemStatement& statement, std::string_view name) {
  for (const TDacSystemField& field : statement.Fields)
    if (field.Name == name) return &field;
  return nullptr;
}

// The real column of a logical one: its SourceField, else the logical name itself.
std::string ColumnOf(const TDacSystemField* field, const char* logical) {
  return field && !field->SourceField.empty() ? field->SourceField : logical;
}

// DATA_TYPE keeps the text before the first "("; DATA_LENGTH the text between it and ")".
std::string Cut(const TDacSystemField* field, const std::string& value) {
  // For "varchar(30)" a DATA_TYPE field gives "varchar" and a DATA_LENGTH field gives "30";
  // "numeric(10,2)" gives the length "10,2". Without "(" the whole value stays, which suits a
  // column that holds the bare length; an opening bracket that is never closed gives an empty
  // length.
  if (!field) return value;
  const size_t open = value.find('(');
  if (field->Source == "DATA_TYPE")
    return open == std::string::npos ? value : value.substr(0, open);
  if (field->Source == "DATA_LENGTH") {
    if (open == std::string::npos) return value;
    const size_t close = value.find(')', open + 1);
    return close == std::string::npos ? std::string() : value.substr(open + 1, close - open - 1);
  }
  return value;
}

}  // namespace

// Copies the definitions and looks up the data source values at once, so a later change of params_
// shows only after another call.
void TDacDatabase::SetSystemTables(const TDacSystemTables& systemTables) {
  auto take = [this](TSystemStatement& target, const TDacSystemStatement& source) {
    target.Definition = source;
    target.Macros.clear();
    for (const TDacSystemParam& param : source.Params) {
      const std::string value =
          param.Source == "DataSource" ? params_.Values(param.SourceField) : std::string();
      // A parameter without a value gets no macro, so its {$Name} stays in the statement text as
      // written.
      if (!value.empty()) target.Macros.emplace_back(param.Name, value);
    }
  };
  take(systemDatabaseNames_, systemTables.DatabaseNames);
  take(systemTableNames_, systemTables.TableNames);
  take(systemTableFields_, systemTables.TableFields);
  hasTypeMappings_ = systemTables.HasTypeMappings;
  typeMappings_ = systemTables.TypeMappings;
}

// Quotes in a value are doubled: with TableName set to O'Brien, '{$TableName}' becomes 'O''Brien'.
// The statement itself has to supply the surrounding quotes.
std::string TDacDatabase::ExpandSystemParams(const TSystemStatement& statement) const {
  std::string sql = statement.Definition.Statement;
  for (const auto& [name, value] : statement.Macros) {
    // Macros stand for data inside quoted SQL literals.
    sql =
        XMLUtils::StringReplace(sql, "{$" + name + "}", XMLUtils::StringReplace(value, "'", "''"));
  }
  return sql;
}

// Creates the query on first use and keeps it with the statement for later runs. It is returned
// open on its first row, so the caller has to close it, which both callers do through
// ReadAndClose.
TDacQuery& TDacDatabase::RunSystemStatement(TSystemStatement& statement) {
  if (!statement.Query) {
    statement.Query = std::make_unique<TDacQuery>();
    statement.Query->SetName("SystemQuery");
    statement.Query->SetDatabase(this);
  }
  TDacQuery& query = *statement.Query;
  query.SQL().SetText(ExpandSystemParams(statement));
  // Setting the text leaves the driver query unprepared, and on the first run there may be no
  // driver query yet; GetPrepared answers false in both cases.
  if (!query.GetPrepared()) query.Prepare();
  query.Open();
  return query;
}

// Fills list with one trimmed name per row. ReadAndClose closes the query before an error reaches
// the handler here, so the kept query can be run again; names added before the error stay in list.
void TDacDatabase::SystemGetNames(TSystemStatement& statement, const char* column,
                                  const char* context, TWideStrings& list) {
  list.Clear();
  try {
    const TDacSystemField* field = FindField(statement.Definition, column);
    // SourceField counts only when the field's Source is "FIELD"; otherwise the logical name is
    // itself the column read.
    const std::string real = field && field->Source == "FIELD" ? ColumnOf(field, column) : column;
    TDacQuery& query = RunSystemStatement(statement);
    query.ReadAndClose([&] {
      while (!query.GetEOF()) {
        list.Add(SQLDefs::Trim(query.GetFieldAsString(real)));
        query.Next();
      }
    });
  } catch (const Exception& e) {
    DAC::DacReraise(e, context);
  }
}

// Finds the type word for one row of the TableFields result; row must stand on that row, because
// subtypes read further columns from it. An empty answer means that the type has no mapping, and
// the caller then leaves the column out.
std::string TDacDatabase::TypeWordOf(const std::string& type, const std::string& length,
                                     TDacQuery& row) const {
  if (!hasTypeMappings_) return {};
  std::string word;
  const std::string upper = WideUpperCase(type);
  for (const TDacTypeMapping& mapping : typeMappings_) {
    // Only the server's type is put in upper case here, so a mapping name in lower case would not
    // match. The first mapping that matches decides.
    if (mapping.Name != upper) continue;
    word = WideUpperCase(mapping.SQL);
    for (const TDacTypeSubType& sub : mapping.SubTypes) {
      // The first subtype whose non-empty CheckValue equals the trimmed column replaces the
      // general word.
      if (!sub.CheckValue.empty() &&
          sub.CheckValue == SQLDefs::Trim(row.GetFieldAsString(sub.Name))) {
        word = WideUpperCase(sub.SQL);
        break;
      }
    }
    break;
  }
  // Only the exact word VARCHAR takes the length: with "30" it becomes VARCHAR(30), while a
  // mapping that already names a length is left alone.
  if (word == "VARCHAR" && !length.empty()) word = "VARCHAR(" + length + ")";
  return word;
}

void TDacDatabase::SystemGetFieldDefs(const std::string& tableName, TWideStrings& list) {
  list.Clear();
  try {
    TSystemStatement& statement = systemTableFields_;
    bool replaced = false;
    // The macro stays in the statement between calls, so a later call overwrites the earlier table
    // name instead of adding a second entry that expansion would never reach.
    for (auto& [name, value] : statement.Macros)
      if (name == "TableName") value = tableName, replaced = true;
    if (!replaced) statement.Macros.emplace_back("TableName", tableName);
    if (TraceDetailOn)
      TraceLine(4, kCategory,
                "SystemGetFieldDefs - TableName[" + tableName + "] FSystemFieldStatement[" +
                    statement.Definition.Statement + "]");
    // Looked up once before the loop; the pointers stay good because running the statement does
    // not touch its definition.
    const TDacSystemField* nameField = FindField(statement.Definition, "COLUMN_NAME");
    const TDacSystemField* typeField = FindField(statement.Definition, "DATA_TYPE");
    const TDacSystemField* lengthField = FindField(statement.Definition, "DATA_LENGTH");
    TDacQuery& query = RunSystemStatement(statement);
    if (TraceDetailOn)
      TraceLine(4, kCategory, "SystemGetFieldDefs - FSystemFieldQuery[" + query.SQL().Text() + "]");
    query.ReadAndClose([&] {
      while (!query.GetEOF()) {
        const std::string column =
            SQLDefs::Trim(query.GetFieldAsString(ColumnOf(nameField, "COLUMN_NAME")));
        const std::string type =
            Cut(typeField, SQLDefs::Trim(query.GetFieldAsString(ColumnOf(typeField, "DATA_TYPE"))));
        const std::string length =
            Cut(lengthField,
                SQLDefs::Trim(query.GetFieldAsString(ColumnOf(lengthField, "DATA_LENGTH"))));
        const std::string word = TypeWordOf(type, length, query);
        // Entries have the form column=word, such as NAME=VARCHAR(30).
        if (!word.empty()) list.Add(column + "=" + word);
        if (TraceDetailOn)
          TraceLine(4, kCategory,
                    "SystemGetFieldDefs - ColumnName[" + column + "] DataType=[" + word + "]");
        query.Next();
      }
    });
  } catch (const Exception& e) {
    DAC::DacReraise(e, "TDacDatabase.SystemGetFieldDefs");
  }
}

// Runs the catalogue statement whatever useSystemTables_ says; the two lists below can come from
// the driver instead.
void TDacDatabase::GetDatabaseNames(TWideStrings& list) {
  SystemGetNames(systemDatabaseNames_, "CATALOG_NAME", "TDacDatabase.SystemGetDatabaseNames", list);
}

void TDacDatabase::GetTableNames(TWideStrings& list) {
  // Without a driver the list keeps what it held; it is not cleared.
  if (!driver_) return;
  if (useSystemTables_ && !systemTableNames_.Definition.Statement.empty()) {
    SystemGetNames(systemTableNames_, "TABLE_NAME", "TDacDatabase.SystemGetTableNames", list);
    return;
  }
  list.SetCommaText(driver_->GetTableNames());
}

void TDacDatabase::GetFieldDefs(const std::string& tableName, TWideStrings& list) {
  if (!driver_) return;
  // The catalogue is used only when it is switched on and has a statement for this list; otherwise
  // the driver answers with comma text.
  if (useSystemTables_ && !systemTableFields_.Definition.Statement.empty()) {
    SystemGetFieldDefs(tableName, list);
    return;
  }
  list.SetCommaText(driver_->GetFieldDefs(tableName));
}

}  // namespace zolt
