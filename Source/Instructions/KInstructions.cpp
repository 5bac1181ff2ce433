// The object store: KInsert, KUpdate, KDelete and K2Insert over tables K and K2.

#include "Source/Instructions/KInstructions.h"

#include <algorithm>
#include <memory>

#include "Source/Core/WideText.h"
#include "Source/Core/XMLUtilsContext.h"
#include "Source/Core/XMLUtilsCulture.h"
#include "Source/Data/DAC.h"
#include "Source/Data/DacQuery.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLUpdater.h"
#include "Source/Server/Collection/ZOLTGenIDIntf.h"
#include "platform/os/NumberFormat.h"
#include "platform/os/RegionalSettings.h"

namespace zolt {

using platform::automation::MakeRef;

namespace {

// Stores objects as rows of K and the links between them as rows of K2, with statements and
// parameters built at preparation and run by DoProcess. The context carries the data: DoProcess
// stores the values under their parameters' names, FillParams binds them and ExecSQL sends the
// statement. The audit record passes through the context as K_SYSTEM, where a later insert finds
// what an earlier instruction left. Insert and update run their child instructions before the
// statement, delete and link insert after it. A delete keeps the rows and sets their enabled flag
// to 0.
constexpr const char* kAudit = "K_SYSTEM";

// The audit fields each instruction writes.
const std::vector<std::string> kInsertAudit = {"KRH_ID",         "KUSR_RIGHT_ID", "KUSR_OWNER_ID",
                                               "KUSR_INSERT_ID", "K_INSERTED",    "KUSR_UPDATE_ID",
                                               "K_UPDATED"};
const std::vector<std::string> kUpdateAudit = {"KUSR_UPDATE_ID", "K_UPDATED"};
const std::vector<std::string> kDeleteAudit = {"KUSR_DELETE_ID", "K_DELETED"};

// Statement lines are joined by CR LF.
std::string Lines(std::initializer_list<std::string> lines) {
  // The separator depends on the text so far, not on the position: {"A", "", "B"} keeps its blank
  // line, but an empty first line vanishes without a CR LF.
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

// The payload's parameter is named after root, not after its column: root "DOC" puts :DOC in the
// place of K_DATA. The name has to match the parameter that AddPayloadParam declares.
std::string InsertStatement(const std::string& root) {
  return Lines(
      {"INSERT INTO K( K_ID, K_SCOPE, K_VERSION, K_ENABLED, KKND_ID1, KKND_ID2, KKND_ID3,",
       " K_STATUS, K_NAME_, K_VALUE_, K_SYSTEM, K_DATA, K_RIGHT)",
       "VALUES ( :K_ID, :K_SCOPE, :K_VERSION, :K_ENABLED, :KKND_ID1, :KKND_ID2, :KKND_ID3,",
       " :K_STATUS, :K_NAME_, :K_VALUE_, :K_SYSTEM, :" + root + ", :K_RIGHT)"});
}

// The links of the object, disabled with the object's new version; from names K_ID1 or K_ID2.
std::string DeleteLinksStatement(const char* end) {
  // One statement covers one end of the link, so TKDelete runs it once for K_ID1 and once for
  // K_ID2 to reach the links in both directions.
  return Lines({"UPDATE K2 ", "SET K2_ENABLED = 0, ", "  K2_VERSION = :K_VERSION ",
                std::string("WHERE ") + end + " = :ZOLT_K_ID"});
}

// Each property's text (GetElementValue) into its field.
void ReadTexts(const IXMLCursor& node,
               std::initializer_list<std::pair<const char*, std::string*>> properties) {
  for (const auto& [name, field] : properties) *field = XMLInstruction::GetElementValue(node, name);
}

// A property's text with its macros expanded for the run, stored as the context value name.
std::string StoreExpanded(IXMLContext* context, const std::string& name, const std::string& text) {
  // The value is stored even when it is empty, so a value of the same name left by an earlier
  // instruction does not reach the statement. The result is also returned for callers that
  // upper-case it or test it for empty.
  const std::string value = XMLApp::ExpandParams(text, context);
  context->SetValue(name, value);
  return value;
}

// A new value of the counter GENERAL for instruction. An empty one would be stored as id or
// version 0 (or refused as a null), so the run stops instead.
std::string NewGeneralValue(const TXMLInstruction& instruction) {
  std::string value = ZOLTGenID::NextValue("GENERAL");
  if (value.empty())
    throw Exception(instruction.Operation + " " + instruction.Name +
                    ": the id generator gave no GENERAL value (it is not running, or it has no "
                    "counter GENERAL)");
  return value;
}

// Looks at the direct children only and needs both the name and the text to match; the first match
// among repeated names is enough.
bool HasChild(const IXMLCursor& document, const std::string& name, const std::string& text) {
  for (IXMLCursor::Ref child = document.Select("*"); !child->Eof(); child->Next())
    if (child->NodeName() == name && child->GetValue(".") == text) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TKDataInstruction

void TKDataInstruction::Prepare(const IXMLCursor::Ref& node, bool attributeToo,
                                const std::function<void()>& body) {
  // The subclass's body comes last because it builds parameters and statements from what the steps
  // before it read, above all K_DATA_ROOT and FragmentsMode.
  WithErrorLine([&] { return ClassName() + ".PrepareFromDOMElement - Name=" + Name; },
                [&] {
                  TXMLInstruction::PrepareFromDOMElement(node);
                  ReadDataSource(*node, attributeToo);
                  ReadProperties(*node);
                  body();
                });
}

void TKDataInstruction::ReadProperties(const IXMLCursor& node) {
  Fields = node.Select("Fields/Field");
  // At least one Fields/Field node selects field mode, even if the gram has Fragments as well.
  // With neither present, FragmentsMode is true and Fragments is null.
  FragmentsMode = !Fields || Fields->Eof();
  if (FragmentsMode) Fields = nullptr;
  Fragments = node.Select("Fragments");
  if (Fragments && Fragments->Eof()) Fragments = nullptr;
  ReadTexts(node, {{"K_DATA_ROOT", &K_DATA_ROOT},
                   {"K_ID", &K_ID},
                   {"KKND_ID1", &KKND_ID1},
                   {"KKND_ID2", &KKND_ID2},
                   {"KKND_ID3", &KKND_ID3},
                   {"K_NAME_", &K_NAME_},
                   {"K_VALUE_", &K_VALUE_},
                   {"K_STATUS", &K_STATUS}});
}

TDBParam* TKDataInstruction::AddXMLParam(const std::string& name, const std::string& updateMode,
                                         const std::vector<std::string>& fieldNames,
                                         const std::string& statement) {
  TDBParam* param = AddParam(name, "XML");
  param->UpdateMode = updateMode;
  param->Statement = statement;
  // The names are put into a small document of their own, so that the parameter gets a cursor over
  // Field nodes, the same form as the gram's Fields/Field list in AddPayloadParam.
  const IXMLCursor::Ref fields = MakeRef<TXMLCursor>();
  fields->AppendChild("Fields", "");
  for (const std::string& field : fieldNames) fields->AppendChild("Field", field);
  param->Fields = fields->Select("Field");
  return param;
}

// In fragments mode the payload is a cursor that DoProcess places in the context under
// K_DATA_ROOT, so updateMode and statement are not used. In field mode the parameter is described
// by the gram's Fields, together with the mode and the statement.
void TKDataInstruction::AddPayloadParam(const std::string& updateMode,
                                        const std::string& statement) {
  if (FragmentsMode) {
    AddParam(K_DATA_ROOT, "XMLCURSOR");
    return;
  }
  TDBParam* param = AddParam(K_DATA_ROOT, "XML");
  param->UpdateMode = updateMode;
  param->Statement = statement;
  param->Fields = Fields;
}

// Uses the application's wall clock when there is an application, else the system clock. The text
// follows the regional short date and long time formats, so its form depends on the system's
// settings.
std::string TKDataInstruction::NowText() {
  const platform::os::TDateTime now = XMLApplication != nullptr ? XMLApplication->WallClock->Now()
                                                                : platform::os::SystemClock().Now();
  const platform::os::RegionalSettings settings = platform::os::SystemRegionalSettings();
  return settings.FormatShortDate(now) + " " + settings.FormatLongTime(now);
}

// Turns the K_SYSTEM text in the context into a cursor of the same name, which
// DropLeftAuditElements looks for in a later insert. It has to run after FillParams. With ownOnly,
// the cursor keeps just the elements named in fieldNames; the text itself is not changed.
void TKDataInstruction::NoteAuditRecord(IXMLContext* context,
                                        const std::vector<std::string>& fieldNames, bool ownOnly) {
  const std::string text = context->GetValue(kAudit);
  if (text.empty()) {
    // Without a record, the cursor of an earlier instruction must not remain as if it belonged to
    // this one.
    context->SetCursor(kAudit, nullptr);
    return;
  }
  const IXMLCursor::Ref record = MakeRef<TXMLCursor>();
  record->LoadXML(text);
  if (ownOnly) {
    // The loop header has no step: Next is called only when nothing was deleted, as Delete already
    // leaves the cursor on the following node. A Next after Delete would skip one.
    for (IXMLCursor::Ref child = record->Select("*"); !child->Eof();) {
      if (std::find(fieldNames.begin(), fieldNames.end(), child->NodeName()) == fieldNames.end())
        child->Delete();
      else
        child->Next();
    }
  }
  context->SetCursor(kAudit, record.get());
}

void TKDataInstruction::MergeExtraData(const std::string& rootName, const std::string& extraData,
                                       const IXMLCursor::Ref& input, IXMLContext* context) {
  // Extra data is merged only for a run without an input node; otherwise the payload in the
  // context stays as it is.
  if (input) return;
  XMLUtils::Unpivot(*context, extraData, rootName);
}

// Shared last part of insert and update, called once the values and the payload are in the
// context. The order matters: the child instructions run before FillParams, so what they store in
// the context can still reach the statement.
void TKDataInstruction::RunStatement(IXMLContext* context, const IXMLCursor::Ref& input,
                                     const IXMLCursor::Ref& output,
                                     const std::vector<std::string>& auditFields,
                                     bool auditOwnOnly) {
  bool skip = false;
  DoBeforeInternalInstruction(input, output, skip);
  // A skip set by the event leaves out the child instructions, the after event and the statement,
  // but the context values stored by the caller remain.
  if (skip) return;
  TXMLInstruction::DoProcess(context, input, output);
  DoAfterInternalInstruction(input, output);
  FillParams(*Query, input, context);
  NoteAuditRecord(context, auditFields, auditOwnOnly);
  // An instruction named "Ins" takes its extra data from the context value "Ins_ExtraData".
  if (const std::string extraData = context->GetValue(Name + "_ExtraData"); !extraData.empty()) {
    if (FragmentsMode) {
      // In fragments mode the payload is held as a cursor, while the merge and the binding below
      // work on the context's text, so it is written out first. A missing cursor gives empty text.
      const IXMLCursor::Ref payload = context->GetCursor(K_DATA_ROOT);
      context->SetValue(K_DATA_ROOT, payload ? payload->XML() : std::string());
    }
    MergeExtraData(K_DATA_ROOT, extraData, input, context);
    // FillParams has already bound the payload as it was before the merge, so the parameter is set
    // again here.
    Query->SetParamAsString(K_DATA_ROOT, context->GetValue(K_DATA_ROOT));
  }
  Query->ExecSQL();
}

// ---------------------------------------------------------------------------------------------
// TKInsert

void TKInsert::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  Prepare(node, false, [&] {
    for (const char* name : {"K_ID", "K_VERSION", "KKND_ID1", "KKND_ID2", "KKND_ID3", "K_STATUS",
                             "K_SCOPE", "K_ENABLED", "K_RIGHT"})
      AddParam(name, "INTEGER");
    // The insert passes no statement with its RESET parameters, as a new object has no stored
    // record to read; TKUpdate and TKDelete pass a SELECT for theirs.
    AddXMLParam(kAudit, "RESET", kInsertAudit);
    AddPayloadParam("RESET", "");
    SetStatement(InsertStatement(K_DATA_ROOT));
    CreateQuery();
  });
}

// Removes from the K_SYSTEM text the elements that an earlier instruction left there, so that they
// are not taken for values given to this insert. If the left record has K_UPDATED "x" and the text
// has K_UPDATED "x" and NOTE "a", only NOTE remains. An element whose text differs from the left
// one is kept.
void TKInsert::DropLeftAuditElements(IXMLContext* context) {
  const IXMLCursor::Ref left = context->GetCursor(kAudit);
  if (!left) return;
  // The local reference keeps the left record for the comparison below after the context has let
  // go of it.
  context->SetCursor(kAudit, nullptr);
  const std::string text = context->GetValue(kAudit);
  if (text.empty()) return;
  const IXMLCursor::Ref record = MakeRef<TXMLCursor>();
  try {
    record->LoadXML(text);
  } catch (const Exception&) {
    return;  // not a document: the parameter's building reports it
  }
  for (IXMLCursor::Ref child = record->Select("*"); !child->Eof();) {
    if (HasChild(*left, child->NodeName(), child->GetValue(".")))
      child->Delete();
    else
      child->Next();
  }
  context->SetValue(kAudit, record->XML());
}

void TKInsert::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                         const IXMLCursor::Ref& output) {
  RunPrepared(ClassName() + ".DoProcess", [&] {
    // The id: one the gram chose for this instruction, else a new one.
    const std::string chosen = Name + "." + K_ID;
    // An instruction named "Ins" with K_ID "NewId" looks for a chosen id in "Ins.NewId". The value
    // is cleared once read, so a second run of the same instruction does not insert the same id
    // again.
    std::string id = context->GetValue(chosen);
    context->SetValue(chosen, "");
    if (id.empty()) id = NewGeneralValue(*this);
    context->SetValue("K_ID", id);
    // For an insert, K_ID is the name of a context value that receives the id, whereas TKUpdate
    // and TKDelete expand K_ID to get the id itself.
    if (!K_ID.empty()) context->SetValue(K_ID, id);
    context->SetValue("K_SCOPE", context->GetValue("USER_SCOPE"));
    // A new object starts with its id as its version, so one GENERAL value serves both; a chosen
    // id is used for both as well.
    context->SetValue("K_VERSION", id);
    context->SetValue("K_ENABLED", "1");

    StoreExpanded(context, "KKND_ID1", KKND_ID1);
    StoreExpanded(context, "KKND_ID2", KKND_ID2);
    StoreExpanded(context, "KKND_ID3", KKND_ID3);
    StoreExpanded(context, "K_STATUS", K_STATUS);
    // StoreExpanded first stores the text as written, and the upper-cased form then replaces it
    // under the same name.
    context->SetValue("K_NAME_", WideUpperCase(StoreExpanded(context, "K_NAME_", K_NAME_)));
    context->SetValue("K_VALUE_", WideUpperCase(StoreExpanded(context, "K_VALUE_", K_VALUE_)));

    // The right: the gram's, else the user's default one.
    if (const std::string right = context->GetValue(Name + ".K_RIGHT"); right.empty()) {
      const std::string defaultRight = context->GetValue("USER_DEFAULT_KUSR_RIGHT");
      context->SetValue("KUSR_RIGHT_ID", defaultRight);
      context->SetValue("K_RIGHT", defaultRight);
      context->SetValue("KRH_ID", "-403");
    } else {
      context->SetValue("K_RIGHT", right);
      // A right from the gram brings its two companion values with it. If the gram leaves them
      // out, they are stored empty and not filled from the user's default.
      context->SetValue("KUSR_RIGHT_ID", context->GetValue(Name + ".KUSR_RIGHT_ID"));
      context->SetValue("KRH_ID", context->GetValue(Name + ".KRH_ID"));
    }

    const std::string user = context->GetValue("USER_KUSR");
    // Read once, so that K_INSERTED and K_UPDATED of a new object are equal.
    const std::string now = NowText();
    context->SetValue("KUSR_OWNER_ID", user);
    context->SetValue("KUSR_INSERT_ID", user);
    context->SetValue("K_INSERTED", now);
    context->SetValue("KUSR_UPDATE_ID", user);
    context->SetValue("K_UPDATED", now);

    // Clears the payload text of an earlier instruction that uses the same root name.
    context->SetValue(K_DATA_ROOT, "");
    if (FragmentsMode) {
      const IXMLCursor::Ref payload = MakeRef<TXMLCursor>();
      TXMLUpdater updater;
      updater.Fragments = Fragments;
      updater.Target = payload;
      updater.Update(context, input.get(), output.get());
      context->SetCursor(K_DATA_ROOT, payload.get());
    }
    // Has to come before RunStatement, whose FillParams call builds the new audit record.
    DropLeftAuditElements(context);
    RunStatement(context, input, output, kInsertAudit, true);
  });
}

// ---------------------------------------------------------------------------------------------
// TKUpdate

std::string TKUpdate::PayloadStatement() const {
  // The column takes the name K_DATA_ROOT, so that the extract in DoProcess leaves the stored
  // payload in the context under that name.
  return "SELECT K_DATA AS " + K_DATA_ROOT + " FROM K WHERE K_ID = :K_ID";
}

void TKUpdate::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  Prepare(node, true, [&] {
    for (const char* name : {"K_ID", "K_VERSION", "KKND_ID1", "KKND_ID2", "KKND_ID3", "K_STATUS"})
      AddParam(name, "INTEGER");
    AddXMLParam(kAudit, "UPDATE", kUpdateAudit, "SELECT K_SYSTEM FROM K WHERE K_ID = :K_ID");
    AddPayloadParam("UPDATE", PayloadStatement());

    std::string columns;
    const std::pair<const char*, const std::string*> optional[] = {{"KKND_ID2", &KKND_ID2},
                                                                   {"KKND_ID3", &KKND_ID3},
                                                                   {"K_NAME_", &K_NAME_},
                                                                   {"K_VALUE_", &K_VALUE_},
                                                                   {"K_STATUS", &K_STATUS}};
    // A column is written only if the gram gives its property, so the others keep their stored
    // values. With K_STATUS alone, the statement gains ", K_STATUS = :K_STATUS" on a new line. The
    // choice is made on the unexpanded text: a macro that expands to nothing still has its column
    // written.
    for (const auto& [column, property] : optional) {
      if (property->empty()) continue;
      columns += ", \r\n" + std::string(column) + " = :" + column;
    }
    SetStatement(Lines({"UPDATE K ", "SET ", "  K_VERSION = :K_VERSION, ",
                        "  K_SYSTEM = :K_SYSTEM, ", "  K_DATA = :" + K_DATA_ROOT + " "}) +
                 columns + " \r\nWHERE K_ID = :K_ID");
    CreateQuery();
    if (FragmentsMode && Query)
      GetParamQuery(K_DATA_ROOT, Query->Database(), Query->ParamTypes(), PayloadStatement());
  });
}

void TKUpdate::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                         const IXMLCursor::Ref& output) {
  RunPrepared(ClassName() + ".DoProcess", [&] {
    // The id goes in first because the SELECTs for the stored audit record and payload look up the
    // row by :K_ID.
    StoreExpanded(context, "K_ID", K_ID);
    StoreExpanded(context, "KKND_ID2", KKND_ID2);
    StoreExpanded(context, "KKND_ID3", KKND_ID3);
    context->SetValue("K_NAME_", WideUpperCase(StoreExpanded(context, "K_NAME_", K_NAME_)));
    context->SetValue("K_VALUE_", WideUpperCase(StoreExpanded(context, "K_VALUE_", K_VALUE_)));
    StoreExpanded(context, "K_STATUS", K_STATUS);
    context->SetValue("K_VERSION", NewGeneralValue(*this));
    context->SetValue("KUSR_UPDATE_ID", context->GetValue("USER_KUSR"));
    context->SetValue("K_UPDATED", NowText());

    if (FragmentsMode) {
      // A cursor that the gram put under "Upd.DOC", for an instruction "Upd" with root "DOC", is
      // taken as the finished payload: the stored one is not read and the fragments are not
      // applied.
      if (const IXMLCursor::Ref held = context->GetCursor(Name + "." + K_DATA_ROOT)) {
        context->SetCursor(K_DATA_ROOT, held.get());
      } else {
        DAC::Extract(
            *GetParamQuery(K_DATA_ROOT, Query->Database(), Query->ParamTypes(), PayloadStatement()),
            *context);
        const IXMLCursor::Ref payload = MakeRef<TXMLCursor>();
        // An object without a stored payload starts from an empty document, to which the fragments
        // are then applied.
        if (const std::string stored = context->GetValue(K_DATA_ROOT); !stored.empty())
          payload->LoadXML(stored);
        TXMLUpdater updater;
        updater.Fragments = Fragments;
        updater.Target = payload;
        updater.Update(context, input.get(), output.get());
        context->SetCursor(K_DATA_ROOT, payload.get());
      }
    }
    // The audit cursor is kept whole here, not cut down to the two update fields as an insert does
    // with its own.
    RunStatement(context, input, output, kUpdateAudit, false);
  });
}

// ---------------------------------------------------------------------------------------------
// TKDelete

TKDelete::~TKDelete() {
  // The destructor frees both link queries, as linkQuery releases them to plain pointers.
  delete DeleteK2_1;
  delete DeleteK2_2;
}

void TKDelete::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  Prepare(node, false, [&] {
    // The id has its own name, ZOLT_K_ID, so a delete does not overwrite a K_ID that an earlier
    // insert or update left in the context.
    AddParam("ZOLT_K_ID", "INTEGER");
    AddParam("K_VERSION", "INTEGER");
    AddXMLParam(kAudit, "UPDATE", kDeleteAudit, "SELECT K_SYSTEM FROM K WHERE K_ID = :ZOLT_K_ID");
    SetStatement(Lines({"UPDATE K ", "SET K_ENABLED = 0, ", "  K_VERSION = :K_VERSION, ",
                        "  K_SYSTEM = :K_SYSTEM ", "WHERE K_ID = :ZOLT_K_ID"}));
    CreateQuery();
    TDacDatabase* database = Gram->GetXMLCollection()->GetDacDatabase(DataSource);
    const auto linkQuery = [&](const char* name, const char* end) {
      // The unique_ptr frees the query if one of the settings below raises; only a complete query
      // is released to the member.
      auto query = std::make_unique<TDacQuery>();
      query->SetName(name);
      query->SetDatabase(database);
      query->ParamTypes().SetText("ZOLT_K_ID=INTEGER\r\nK_VERSION=INTEGER");
      query->SQL().SetText(DeleteLinksStatement(end));
      return query.release();
    };
    DeleteK2_1 = linkQuery("DeleteK2_1", "K_ID1");
    DeleteK2_2 = linkQuery("DeleteK2_2", "K_ID2");
  });
}

void TKDelete::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                         const IXMLCursor::Ref& output) {
  RunPrepared(ClassName() + ".DoProcess", [&] {
    StoreExpanded(context, "ZOLT_K_ID", K_ID);
    // One new version serves all three statements, so the object and its disabled links carry the
    // same K_VERSION.
    context->SetValue("K_VERSION", NewGeneralValue(*this));
    context->SetValue("KUSR_DELETE_ID", context->GetValue("USER_KUSR"));
    context->SetValue("K_DELETED", NowText());
    // The delete does not go through RunStatement, so it raises no before or after event here and
    // merges no extra data.
    FillParams(*Query, input, context);
    NoteAuditRecord(context, kDeleteAudit, false);
    Query->ExecSQL();
    // The object is disabled first, then its links at either end, and the child instructions run
    // last, when all three statements are done.
    DAC::Batch(*context, *DeleteK2_1);
    DAC::Batch(*context, *DeleteK2_2);
    TXMLInstruction::DoProcess(context, input, output);
  });
}

// ---------------------------------------------------------------------------------------------
// TK2Insert

void TK2Insert::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  WithErrorLine(
      [&] { return "TK2Insert.PrepareFromDOMElement - Name=" + Name; },
      [&] {
        TXMLInstruction::PrepareFromDOMElement(node);
        ReadDataSource(*node, false);
        ReadTexts(*node, {{"K2_ID", &K2_ID},
                          {"K_ID1", &K_ID1},
                          {"K_ID2", &K_ID2},
                          {"K2KND_ID", &K2KND_ID},
                          {"K2_SORT", &K2_SORT},
                          {"K2_DATE", &K2_DATE},
                          {"K2_STARTING", &K2_STARTING},
                          {"K2_ENDING", &K2_ENDING}});
        for (const char* name : {"ZOLT_K2_ID", "ZOLT_K_ID1", "ZOLT_K_ID2", "ZOLT_K2KND_ID",
                                 "ZOLT_K2_SCOPE", "ZOLT_K2_VERSION"})
          AddParam(name, "INTEGER");
        AddParam("ZOLT_K2_SORT", "FLOAT");
        // K2_ENABLED has no parameter, since the statement writes it as the constant 1.
        for (const char* name : {"ZOLT_K2_DATE", "ZOLT_K2_STARTING", "ZOLT_K2_ENDING"})
          AddParam(name, "DATE");
        SetStatement(Lines(
            {"INSERT INTO K2( K2_ID, K_ID1, K_ID2, K2KND_ID, K2_SCOPE, K2_VERSION, K2_ENABLED, "
             "K2_SORT, K2_DATE, K2_STARTING, K2_ENDING )",
             "VALUES ( :ZOLT_K2_ID, :ZOLT_K_ID1, :ZOLT_K_ID2, :ZOLT_K2KND_ID, :ZOLT_K2_SCOPE, "
             ":ZOLT_K2_VERSION, 1, :ZOLT_K2_SORT, :ZOLT_K2_DATE, :ZOLT_K2_STARTING, "
             ":ZOLT_K2_ENDING)"}));
        CreateQuery();
      });
}

void TK2Insert::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                          const IXMLCursor::Ref& output) {
  RunPrepared("TK2Insert.DoProcess", [&] {
    const std::string id = NewGeneralValue(*this);
    context->SetValue("ZOLT_K2_ID", id);
    // K2_ID names a context value that receives the new link's id, which the child instructions
    // can then use.
    if (!K2_ID.empty()) context->SetValue(K2_ID, id);
    const auto store = [&](const char* name, const std::string& text) {
      return StoreExpanded(context, name, text);
    };
    store("ZOLT_K_ID1", K_ID1);
    store("ZOLT_K_ID2", K_ID2);
    store("ZOLT_K2KND_ID", K2KND_ID);
    context->SetValue("ZOLT_K2_SCOPE", context->GetValue("USER_SCOPE"));
    context->SetValue("ZOLT_K2_VERSION", id);
    // The default sort key written as FillParams reads it back.
    if (store("ZOLT_K2_SORT", K2_SORT).empty())
      context->SetValue(
          "ZOLT_K2_SORT",
          platform::os::FloatToStr(0.5, XMLUtils::ReadingDecimalSeparator(GetXMLRequest().get())));
    // Unlike the sort key, the three dates have no default: an empty text is stored as it is.
    store("ZOLT_K2_DATE", K2_DATE);
    store("ZOLT_K2_STARTING", K2_STARTING);
    store("ZOLT_K2_ENDING", K2_ENDING);
    // Binding comes after the last store, since a value put into the context later would miss the
    // statement.
    FillParams(*Query, input, context);
    Query->ExecSQL();
    TXMLInstruction::DoProcess(context, input, output);
  });
}

}  // namespace zolt
