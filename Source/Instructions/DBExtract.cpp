// DBExtract: preparation and the run's fetch loop.

#include "Source/Instructions/DBExtract.h"

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Data/DAC.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "Source/Data/DacValueText.h"
#include "Source/Server/App/XMLApp.h"

namespace zolt {

namespace {

// Reads the settings once, then on each run opens the query and turns its rows into records.
// DoProcess fills a TRun, the state that the nested steps share; OpenStatement expands, binds and
// opens the query, and FetchRows decides row by row what is skipped and what goes to ProcessRecord
// and the child instructions. PrepareFromDOMElement must come first, because it creates the query
// and, for exact paging, a second one that counts.
bool IsMultiple(const std::string& kind) {
  return kind == "MULTIPLE" || kind == "MULTIPLEWITHATLEASTONEROW";
}

}  // namespace

TDBExtract::~TDBExtract() {
  // The list holds plain pointers, so the fields are freed by hand before Clear drops them.
  for (int i = 0; i < Fields.Count(); ++i) delete Fields.Objects(i);
  Fields.Clear();
}

TDBField* TDBExtract::FindField(std::string_view name) const {
  // The result is null for an unknown name. The field stays owned by the list and is gone after
  // the next preparation.
  const int index = Fields.IndexOf(name);
  return index < 0 ? nullptr : static_cast<TDBField*>(Fields.Objects(index));
}

void TDBExtract::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  WithErrorLine([&] { return "TDBExtract.PrepareFromDOMElement - Name=" + Name; },
                [&] {
                  TXMLInstruction::PrepareFromDOMElement(node);
                  const auto read = [&](const char* name) {
                    return XMLInstruction::GetElementValue(*node, name);
                  };
                  const auto upper = [&](const char* name) { return WideUpperCase(read(name)); };
                  // On unless switched off, like GenerateOutput below; UpperCaseElements,
                  // PreserveContext and ExceptionMode must instead be switched on.
                  CreateContainer = upper("CreateContainer") != "NO";
                  ReadDataSource(*node, true);
                  Kind = upper("Kind");
                  // An empty Kind is accepted; such a run is neither multiple nor bound to write
                  // at least one row.
                  if (!Kind.empty() && Kind != "SINGLE" && !IsMultiple(Kind))
                    throw Exception("Kind must be set to Single or Multiple.");
                  // A repeated preparation must free the fields of the previous one before reading
                  // new ones.
                  for (int i = 0; i < Fields.Count(); ++i) delete Fields.Objects(i);
                  Fields.Clear();
                  ReadFields(Fields, node->Select("Fields/Field"));
                  ReadFilterFields(node);
                  FormatFields = upper("FormatFields");
                  const std::string generate = upper("GenerateOutput");
                  GenerateOutput = generate != "0" && generate != "FALSE";
                  const auto maxRows = DacValueText::ReadInteger(read("MaxRows"), 32);
                  // Missing or unreadable text gives -1.
                  MaxRows = maxRows ? static_cast<int>(*maxRows) : -1;
                  MultipleContainerName = read("MultipleContainerName");
                  if (MultipleContainerName.empty()) MultipleContainerName = Name + "S";
                  RecordName = read("RecordName");
                  if (RecordName.empty()) RecordName = Name;
                  ReadParams(node->Select("Params/Param"));
                  ReplaceBlankValues = read("ReplaceBlankValues");
                  TrimFieldValues = read("TrimFieldValues") == "1";
                  PreserveContext = upper("PreserveContext") == "YES";
                  const std::string skipFetch = read("SkipFetch");
                  SkipFetch = ParseProperty(skipFetch, &SkipFetchMacros);
                  // The text is kept only when it holds macros. FetchRows then evaluates it from
                  // the text for each row, while an expression without macros is parsed just once,
                  // here.
                  SkipFetchText = SkipFetchMacros.Count() > 0 ? skipFetch : std::string();
                  SetStatement(read("Statement"));
                  UpperCaseElements = upper("UpperCaseElements") == "YES";
                  const std::string exceptionMode = upper("ExceptionMode");
                  ExceptionMode = exceptionMode == "TRUE" || exceptionMode == "1";
                  ExactPaging = read("ExactPaging") == "1";
                  ExactPagingStatement = read("ExactPagingStatement");
                  ExactPagingStatementGiven = !ExactPagingStatement.empty();
                  ExactPagingFishEye = read("ExactPagingFishEye") == "1";
                  QueryName = read("Query");
                  // Comes after the data source, parameters, statement and query name have been
                  // read.
                  CreateQuery();
                  if (!ExactPaging) return;
                  CountQuery = std::make_unique<TDacQuery>();
                  CountQuery->SetName(Name + "_COUNT");
                  if (Query) {
                    // The count runs on the same database with the same parameter types as the
                    // main query.
                    CountQuery->SetDatabase(Query->Database());
                    CountQuery->SetParamTypes(Query->ParamTypes());
                  }
                  // A count statement given in the element takes precedence; otherwise one is
                  // derived from the main statement.
                  if (!ExactPagingStatementGiven)
                    ExactPagingStatement = MakeCountStatement(Statement);
                  CountMacros = std::make_unique<TWideStrings>();
                  XMLUtils::ExtractPlaceholderNames(ExactPagingStatement, *CountMacros);
                  // The order of rows does not change their number, so the sorting is cut off.
                  CountQuery->SQL().SetText(CutOrderBy(ExactPagingStatement));
                });
}

void TDBExtract::ReadFilterFields(const IXMLCursor::Ref& node) {
  FilterFields.Clear();
  // Cleared first so that no handler survives from an earlier preparation. Each early return below
  // leaves it empty, and FetchRows then calls no filter.
  RowFilter = TRowFilterEvent();
  const IXMLCursor::Ref fields = node->Select("Filter/Field");
  for (fields->First(); !fields->Eof(); fields->Next()) FilterFields.Add(fields->GetValue("."));
  if (FilterFields.Count() == 0) return;
  const auto warn = [&](const std::string& text) {
    if (!TraceWarningOn) return;
    TraceWarning(TraceLog.load(), XMLInstruction::Traced(GetXMLRequest().get()), "TDBExtract",
                 "PrepareFromDOMElement.ReadFilterFields - " + text);
  };
  TDacDatabase* database = Gram->GetXMLCollection()->GetDacDatabase(DataSource);
  if (database == nullptr) {
    warn("Cannot find Database component for DataSource[" + DataSource + "]");
    return;
  }
  if (XMLApplication == nullptr) return;
  // Handlers are registered under the name of the database component, not under the DataSource
  // text.
  const std::string handler = XMLApplication->DataSourceFilters.Values(database->Name());
  if (handler.empty()) return;
  // Split at the first point: Module.Method is looked up as Module and Method.
  const size_t point = handler.find('.');
  if (point == std::string::npos) {
    warn("Split error for " + handler);
    return;
  }
  const TFindEventHandlerEvent find = Gram->GetFindEventHandler();
  if (!find) return;
  const TMethod method = find(handler.substr(0, point), handler.substr(point + 1));
  if (method) RowFilter = method.As<TRowFilterEvent>();
}

void TDBExtract::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                           const IXMLCursor::Ref& output) {
  WithErrorLine([&] { return RunLine("TDBExtract.DoProcess", Name, Query); },
                [&] {
                  if (!Query) throw Exception("Query not assigned");
                  TRun run;
                  run.Context = context;
                  run.Input = input;
                  run.Output = output;
                  run.Multiple = IsMultiple(Kind);
                  // These two kinds make FetchRows go through once even when the query returns
                  // nothing.
                  run.AtLeastOne = Kind == "SINGLE" || Kind == "MULTIPLEWITHATLEASTONEROW";
                  OpenStatement(run);
                });
}

void TDBExtract::OpenStatement(TRun& run) {
  WithErrorLine([] { return std::string("TDBExtract.DoProcess.OpenStatement"); },
                [&] {
                  // The expansion may replace the SQL, so it comes before the prepared test, and
                  // the parameters are filled only once the query is prepared.
                  const SQLMacros::TExpansion macros =
                      ExpandStatement(*Query, Statement, StatementMacros, run.Context);
                  if (!Query->GetPrepared()) Query->Prepare();
                  FillParams(*Query, run.Input, run.Context, &macros);
                  // The count is taken before the main query is opened.
                  if (ExactPaging) CountRows(run);
                  CreateDataSetElement(run);
                  Query->Open(RowsWanted(run), RowsSkipped(run));
                  Query->ReadAndClose([&] {
                    SkipRows(run);
                    run.PageSize = ReadPageSize(*run.Context);
                    const std::string exception = run.Context->GetValue("ZOLT_Exception");
                    // Needs both the setting and a ZOLT_Exception value in the context; FetchRows
                    // then does not copy the rows into the context.
                    run.Exceptional = ExceptionMode && !exception.empty();
                    FetchRows(run);
                    // Called after the loop, when the written count and the position are final.
                    AddDatasetAttributes(run);
                  });
                });
}

void TDBExtract::FetchRows(TRun& run) {
  if (Query->GetEOF() && !run.AtLeastOne) return;
  const auto request = GetXMLRequest();
  for (;;) {
    // Tested before each row, so a killed request stops a long result between two records.
    if (request && request->Killed()) throw EZOLTExit("REQUEST_KILLED");
    Stats.CountFetches(1);
    if (!run.Exceptional) DAC::Fetch(*Query, *run.Context, run.Row);
    bool skip = false;
    // The tests run in sequence and stop at the first that skips the row: the filter handler, then
    // the SkipFetch expression, then the call before the record.
    if (FilterFields.Count() > 0 && RowFilter) RowFilter(run.Context, Query, &FilterFields, skip);
    if (!skip) {
      if (SkipFetch)
        skip = EvalExpression(request.get(), SkipFetch, "SkipFetch", run.Input, run.Output);
      else if (SkipFetchMacros.Count() > 0)
        skip = ParseAndEvalExp(request.get(), SkipFetchText, &SkipFetchMacros, "SkipFetch",
                               run.Input, run.Output);
    }
    if (!skip) DoBeforeInternalInstruction(run.Input, run.Container, skip);
    // At the end of the data a record is written only if there is a container to hold it. A real
    // row without a container is still processed, with an empty record.
    if (!skip && (!Query->GetEOF() || run.Container)) {
      const IXMLCursor::Ref record =
          run.Container ? run.Container->AppendChild(RecordName, "") : IXMLCursor::Ref();
      ProcessRecord(run, record);
      DoAfterInternalInstruction(run.Input, record);
      TXMLInstruction::DoProcess(run.Context, run.Input, record);
      // Only kept rows count, so skipped ones do not use up the page.
      ++run.Written;
    }
    // Ends the single pass made over an empty result, before Next is called on it.
    if (Query->GetEOF()) break;
    Query->Next();
    // Tested after Next, so that the end-of-data state tells whether rows remain. With a page size
    // of 2 and three rows, the loop stops on the third row, not at the end. A size of -1 sets no
    // limit.
    if (run.PageSize != -1 && run.Written >= run.PageSize) break;
    if (Query->GetEOF()) break;
    // Advances for skipped rows too, but only when another row follows.
    ++run.Position;
  }
}

}  // namespace zolt
