/*
 * Turns the context values of a design request into catalogue reads, a prepared statement or a
 * batch run. StaticClass declares each action as a BusinessService whose events name their
 * handlers: the supervisor guard sits on the service stage, the real work on a gram stage. All
 * handlers but ListDatabases first go through DataSource, which finds and opens a database of the
 * collection; ListDatabases builds a temporary one from the request. The listing handlers write to
 * the output document, TableSample only sets up the gram's extract, and BatchSQL hands its query
 * to the collection.
 */
#include "Source/Modules/XMLDesign/XMLDesignWM.h"

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/WideStrings.h"
#include "Source/Data/DAC.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "Source/Data/DacValueText.h"
#include "Source/Instructions/DBExtract.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Gram/XMLGram.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"

namespace zolt {

using ModuleTables::Publish;
using platform::automation::Ref;

namespace {

constexpr const char* kCategory = "TXMLDesignWM";
constexpr const char* kSampleName = "SAMPLERECORD";
constexpr int kDefaultSampleRows = 10;

// The cast gives null for a null request or one that is not an ITracedRequest. Callers test
// TraceDetailOn first, so the comma text of a long list is not built for nothing.
void TraceDetailLine(IXMLRequest2* request, const std::string& text) {
  TraceDetail(TraceLog.load(), dynamic_cast<ITracedRequest*>(request), kCategory, text);
}

}  // namespace

// Decodes in one pass from left to right: "a%3Db+c%%" gives "a=b c%", where 3D is 3 * 16 + 13 =
// 61, the equals sign. Decoded characters are not looked at again.
std::string XMLDesignWM::DecodeParameters(std::string_view text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      result += ' ';
    } else if (c != '%') {
      result += c;
    } else if (i + 1 < text.size() && text[i + 1] == '%') {
      // The second percent sign is consumed here, so it can't start an escape of its own: "%%41"
      // gives "%41".
      result += '%';
      ++i;
    } else {
      // The bound covers both digits, so an escape cut off at the end, such as "%4", counts as
      // malformed and is not read past the text.
      const int high = i + 2 < text.size() ? platform::os::HexDigitValue(text[i + 1]) : -1;
      // A bad first digit carries over into low, which leaves one test for both. The reported
      // position counts from 1: in "ab%zz" the percent sign has index 2 and is reported as 3.
      const int low = high < 0 ? -1 : platform::os::HexDigitValue(text[i + 2]);
      // Not the text itself: it holds the connection's password.
      if (low < 0)
        throw Exception("TXMLDesignWM.DecodeParameters - malformed escape at position " +
                        std::to_string(i + 1));
      // The system code page has one byte per character.
      result += platform::os::AnsiToUtf8(std::string(1, static_cast<char>(high * 16 + low)));
      // Skips the two digits; the loop's own step moves past the percent sign.
      i += 2;
    }
  }
  return result;
}

// The class description is built once, on the first call, and shared afterwards. Events are tied
// to handlers by text alone, so a new action needs its handler in the Publish list under exactly
// the name used in the component tree; the C++ compiler doesn't check that the two agree.
const TXMLModuleClass& TXMLDesignWM::StaticClass() {
  const auto action = [](std::string name, TPropertyValues values, std::string event,
                         std::string handler) {
    // Added here so that each action gets the same Scope without repeating it in its own values.
    values.insert(values.begin(), {"Scope", "scPublic"});
    // The guard runs before the service reads its input or loads its gram.
    return TComponentDeclaration{&BusinessService::StaticClass(),
                                 std::move(name),
                                 std::move(values),
                                 {{"BeforeXMLService", "SupervisorGuardBeforeXMLService"},
                                  {std::move(event), std::move(handler)}}};
  };
  static const TXMLModuleClass moduleClass(
      "TXMLDesignWM", &TXMLModule::StaticClass(),
      [](TComponent* owner) { return new TXMLDesignWM(owner); },
      TComponentTree{
          {},
          {},
          {
              action("ZOLT_Design_ListTables", {}, "AfterXMLGram",
                     "ZOLT_Design_ListTablesAfterXMLGram"),
              action("ZOLT_Design_ListFields", {}, "AfterXMLGram",
                     "ZOLT_Design_ListFieldsAfterXMLGram"),
              action("ZOLT_Design_TableSample", {{"XMLGram", "ZOLT_Design_TableSample.xmlgram"}},
                     "BeforeXMLGram", "ZOLT_Design_TableSampleBeforeXMLGram"),
              action("ZOLT_Design_ListParams", {}, "BeforeXMLGram",
                     "ZOLT_Design_ListParamsBeforeXMLGram"),
              action("ZOLT_Design_BatchSQL", {}, "BeforeXMLGram",
                     "ZOLT_Design_BatchSQLBeforeXMLGram"),
              {&TDacQuery::StaticClass(), "qryBatchSQL", {{"CommandType", "cmdQuery"}}, {}},
              action("ZOLT_Design_ListDatabases", {}, "BeforeXMLGram",
                     "ZOLT_Design_ListDatabasesBeforeXMLGram"),
          }},
      {
          Publish<&TXMLDesignWM::SupervisorGuardBeforeXMLService>(
              "SupervisorGuardBeforeXMLService"),
          Publish<&TXMLDesignWM::ZOLT_Design_ListDatabasesBeforeXMLGram>(
              "ZOLT_Design_ListDatabasesBeforeXMLGram"),
          Publish<&TXMLDesignWM::ZOLT_Design_ListTablesAfterXMLGram>(
              "ZOLT_Design_ListTablesAfterXMLGram"),
          Publish<&TXMLDesignWM::ZOLT_Design_ListFieldsAfterXMLGram>(
              "ZOLT_Design_ListFieldsAfterXMLGram"),
          Publish<&TXMLDesignWM::ZOLT_Design_TableSampleBeforeXMLGram>(
              "ZOLT_Design_TableSampleBeforeXMLGram"),
          Publish<&TXMLDesignWM::ZOLT_Design_ListParamsBeforeXMLGram>(
              "ZOLT_Design_ListParamsBeforeXMLGram"),
          Publish<&TXMLDesignWM::ZOLT_Design_BatchSQLBeforeXMLGram>(
              "ZOLT_Design_BatchSQLBeforeXMLGram"),
      });
  return moduleClass;
}

void RegisterXMLDesignWM() { TXMLApplication::AddModuleClass(TXMLDesignWM::StaticClass()); }

void TXMLDesignWM::SupervisorGuardBeforeXMLService(IXMLService*, TBeforeXMLServiceEventArgs*) {
  CheckSupervisor();
}

void TXMLDesignWM::CheckSupervisor() const {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  // Without a request there is nobody to check, and the action is refused instead of being let
  // through.
  if (!request) throw Exception("TXMLDesignWM - no request");
  request->CheckSupervisor();
}

// The returned database belongs to the collection and must not be freed by the handlers. It is
// connected on return.
TDacDatabase& TXMLDesignWM::DataSource() const {
  const std::string name = GetContext()->GetValues("DataSource");
  if (name.empty()) throw Exception("DataSource is missing");
  // A module outside a collection is reported like an unknown name. Handlers that got past this
  // call may therefore use XMLCollection() without a test of their own.
  TDacDatabase* database = XMLCollection() ? XMLCollection()->GetDacDatabase(name) : nullptr;
  if (database == nullptr) throw Exception("Database \"" + name + "\" not found");
  // A closed data source would answer its catalogue lists empty.
  if (!database->GetConnected()) database->Open();
  return *database;
}

void TXMLDesignWM::CopyParamValues(std::string_view name) const {
  const Ref<IXMLContext> context = GetContext();
  TWideStrings items;
  // The comma text "Id=5,Lang=en" becomes two items and sets the context values Id to 5 and Lang
  // to en. An empty text sets nothing.
  items.SetCommaText(context->GetValues(name));
  for (int i = 0; i < items.Count(); ++i)
    context->SetValue(items.Names(i), items.ValueFromIndex(i));
}

void TXMLDesignWM::ZOLT_Design_ListTablesAfterXMLGram(IXMLGram*, TAfterXMLGramEventArgs* e) {
  // Resolved before the Tables element is created, so a missing or unreachable data source leaves
  // no empty list in the output.
  TDacDatabase& database = DataSource();
  const IXMLCursor::Ref tables = e->OutputDoc->AppendChild("Tables", "");
  TWideStrings names;
  database.GetTableNames(names);
  if (TraceDetailOn)
    TraceDetailLine(GetXMLRequest().get(),
                    "ZOLT_Design_ListTablesAfterXMLGram - Tables[" + names.CommaText() + "]");
  for (int i = 0; i < names.Count(); ++i)
    tables->AppendChild("Table", "")->AppendChild("Name", names.Strings(i));
}

void TXMLDesignWM::ZOLT_Design_ListFieldsAfterXMLGram(IXMLGram*, TAfterXMLGramEventArgs* e) {
  TDacDatabase& database = DataSource();
  const std::string tableName = GetContext()->GetValues("TableName");
  if (tableName.empty()) throw Exception("TableName is missing");
  const IXMLCursor::Ref fields = e->OutputDoc->AppendChild("Fields", "");
  TWideStrings list;
  // Fills the list with Name=Type items, which the loop below splits into the two values of each
  // field.
  database.GetFieldDefs(tableName, list);
  if (TraceDetailOn)
    TraceDetailLine(GetXMLRequest().get(), "ZOLT_Design_ListFieldsAfterXMLGram - TableName[" +
                                               tableName + "] Fields[" + list.CommaText() + "]");
  for (int i = 0; i < list.Count(); ++i) {
    const IXMLCursor::Ref field = fields->AppendChild("Field", "");
    field->SetValue("Name", list.Names(i));
    field->SetValue("Type", list.ValueFromIndex(i));
  }
}

void TXMLDesignWM::ZOLT_Design_TableSampleBeforeXMLGram(IXMLGram* Sender,
                                                        TBeforeXMLGramEventArgs*) {
  TDacDatabase& database = DataSource();
  const Ref<IXMLInstruction> instruction = Sender->FindInstruction(kSampleName);
  // A missing instruction and one of another class both give null and end in the same error.
  auto* extract =
      instruction ? dynamic_cast<TDBExtract*>(instruction->GetInstructionObject()) : nullptr;
  if (extract == nullptr)
    throw Exception("Cannot find XMLInstruction DBExtract named SAMPLERECORD");
  if (extract->Query == nullptr) throw Exception("Query is nil");
  extract->Query->SetDatabase(&database);
  const Ref<IXMLContext> context = GetContext();
  TWideStrings types;
  types.SetCommaText(context->GetValues("ParamTypes"));
  for (int i = 0; i < types.Count(); ++i) {
    const std::string name = types.Names(i);
    TDBParam* param = extract->FindParam(name);
    // A parameter the extract already has is reused and only its type changes; others are added
    // with an empty second argument.
    if (param == nullptr) param = extract->AddParam(name, "");
    param->ParamType = types.ValueFromIndex(i);
  }
  // The values go into the context, while the extract's parameters above received only their
  // types.
  CopyParamValues("ParamValues");
  extract->SetStatement(context->GetValues("SQLStatement"));
  // An empty text or one that is no 32-bit integer gives no value, and the default applies: "25"
  // gives 25 rows, "abc" gives 10. Zero and negative numbers are passed on as they are.
  const auto maxRows = DacValueText::ReadInteger(context->GetValues("MaxRows"), 32);
  extract->MaxRows = maxRows ? static_cast<int>(*maxRows) : kDefaultSampleRows;
}

void TXMLDesignWM::ZOLT_Design_ListParamsBeforeXMLGram(IXMLGram*, TBeforeXMLGramEventArgs* e) {
  TDacDatabase& database = DataSource();
  // A local query keeps the statement away from the module's own components. It is prepared but
  // not run here, since only the names of its parameters are wanted.
  TDacQuery query;
  query.SetName("ListParams");
  query.SetDatabase(&database);
  query.SQL().SetText(GetContext()->GetValues("SQLStatement"));
  if (!query.GetPrepared()) query.Prepare();
  const IXMLCursor::Ref params = e->OutputDoc->AppendChild("Params", "");
  const int count = query.GetParamCount();
  for (int i = 0; i < count; ++i)
    params->AppendChild("Param", "")->AppendChild("Name", query.GetParamName(i));
}

void TXMLDesignWM::ZOLT_Design_BatchSQLBeforeXMLGram(IXMLGram*, TBeforeXMLGramEventArgs*) {
  TDacDatabase& database = DataSource();
  auto* query = dynamic_cast<TDacQuery*>(FindComponent("qryBatchSQL"));
  if (query == nullptr) throw Exception("Query is nil");
  // The query is a component of the module and keeps its settings between requests, so database
  // and text are both set anew each time before DBBatch finds it by name.
  query->SetDatabase(&database);
  query->SQL().SetText(GetContext()->GetValues("SQLStatement"));
  CopyParamValues("ParamValues");
  XMLCollection()->DBBatch("qryBatchSQL");
}

void TXMLDesignWM::ZOLT_Design_ListDatabasesBeforeXMLGram(IXMLGram*, TBeforeXMLGramEventArgs* e) {
  const Ref<IXMLContext> context = GetContext();
  const std::string middleware = context->GetValues("DataSource");
  if (middleware.empty()) throw Exception("Middleware is missing");
  // Decoding comes before the split into items, so "%2C" is already a plain comma when the comma
  // text is read and separates items unless it is quoted.
  const std::string parameters = XMLDesignWM::DecodeParameters(context->GetValues("TableName"));
  TWideStrings names;
  {
    // A temporary connection, limited to this block, so it is closed before the output is written.
    TDacDatabase database;
    database.SetName("ListDatabases");
    database.SetMiddleware(middleware);
    TWideStrings params;
    params.SetCommaText(parameters);
    database.SetParams(params);
    // Has to follow SetParams, because UseSystemTables is read from the parameters just set.
    DAC::LoadSystemTables(XMLApplication != nullptr ? XMLApplication->SystemTables : nullptr,
                          database.Params().Values("UseSystemTables"), database);
    try {
      database.Open();
      database.GetDatabaseNames(names);
    } catch (...) {
      // A failing Close is swallowed here, and the bare throw below then raises the exception from
      // Open or GetDatabaseNames again. On the normal path Close stands outside the try, so its
      // own failure is reported.
      try {
        database.Close();
      } catch (...) {
        // The first failure is the one to report.
      }
      throw;
    }
    database.Close();
  }
  // Created only after the listing has succeeded, so a failed connection adds nothing to the
  // output.
  const IXMLCursor::Ref databases = e->OutputDoc->AppendChild("Databases", "");
  for (int i = 0; i < names.Count(); ++i)
    databases->AppendChild("Database", "")->AppendChild("Name", names.Strings(i));
}

}  // namespace zolt
