// The data instruction base: parameter declarations, the query, the tests and the binding.

#include "Source/Instructions/DataInstruction.h"

#include <cmath>
#include <limits>

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLUtilsContext.h"
#include "Source/Core/XMLUtilsCulture.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Data/DAC.h"
#include "Source/Data/DacQuery.h"
#include "Source/Data/DacValueText.h"
#include "Source/Server/App/XMLUpdater.h"
#include "platform/os/NumberFormat.h"
#include "platform/os/RegionalSettings.h"

namespace zolt {

using platform::automation::MakeRef;

namespace {

// "TRUE" in any letter case, or "1".
bool SwitchOn(const std::string& text) { return text == "1" || WideUpperCase(text) == "TRUE"; }

// The standard message of a failed test, with the value masked for a password name.
std::string StandardMessage(const char* test, const std::string& name, const std::string& type,
                            const std::string& value) {
  // With name "Code", type "VARCHAR" and value "x", a failed pattern test reads: Check pattern on
  // param 'Code' of type 'VARCHAR'. Value 'x' is not correct.
  return std::string("Check ") + test + " on param '" + name + "' of type '" + type + "'. Value '" +
         XMLUtils::LoggedValue(name, value) + "' is not correct.";
}

}  // namespace

TDataInstruction::TDataInstruction(std::string_view className) : TXMLInstruction(className) {}

TDataInstruction::~TDataInstruction() {
  try {
    // The lists hold plain pointers, so each object is deleted by index before its list is
    // cleared; clearing first would lose the pointers.
    for (int i = 0; i < Params.Count(); ++i) delete Params.Objects(i);
    Params.Clear();
    for (int i = 0; i < ParamQueries.Count(); ++i) delete ParamQueries.Objects(i);
    ParamQueries.Clear();
    // A borrowed query outlives this instruction and may serve others, so only one made in the
    // last branch of CreateQuery is deleted.
    if (!QueryBorrowed) delete Query;
    Query = nullptr;
  } catch (const Exception& e) {
    // A destructor may not throw: the failure goes to the trace instead of being raised again.
    if (TraceErrorOn)
      TraceError(TraceLog.load(), nullptr, Operation,
                 "TDataInstruction.Destroy - Name=" + Name + "\r\n" + e.Message());
  }
}

// The cast relies on Params holding nothing but TDBParam objects, which is what AddParam puts
// there.
TDBParam* TDataInstruction::FindParam(std::string_view name) const {
  const int index = Params.IndexOf(name);
  return index < 0 ? nullptr : static_cast<TDBParam*>(Params.Objects(index));
}

// The unique_ptr keeps the object until the list has taken its pointer, so a throwing AddObject
// leaks nothing; after release the destructor is what frees it. The returned pointer is borrowed.
TDBParam* TDataInstruction::AddParam(std::string_view name, std::string_view type) {
  auto param = std::make_unique<TDBParam>();
  param->ParamType = type;
  Params.AddObject(name, param.get());
  return param.release();
}

// Declarations are appended to Params, so a second call adds to the first one's instead of
// replacing them. A null cursor declares nothing.
void TDataInstruction::ReadParams(const IXMLCursor::Ref& paramElements) {
  if (!paramElements) return;
  for (paramElements->First(); !paramElements->Eof(); paramElements->Next()) {
    const IXMLCursor& element = *paramElements;
    const std::string name = element.GetValue("Name");
    // The type is upper-cased here because all later comparisons, such as those with "XML" or
    // "DATE", are exact; "date" in the declaration must arrive as "DATE".
    TDBParam& param = *AddParam(name, WideUpperCase(element.GetValue("Type")));
    if (param.ParamType == "XML") {
      param.UpdateMode = WideUpperCase(element.GetValue("UpdateMode"));
      param.Fields = element.Select("Fields/Field");
    }
    if (param.ParamType == "XML" || param.ParamType == "FRAGMENTS")
      param.Statement = element.GetValue("Statement");
    if (param.ParamType == "FRAGMENTS") {
      const IXMLCursor::Ref fragments = element.Select("Fragments");
      // Fragments stays null when the selection is empty, and Fragments2XML hands that null on to
      // the updater.
      if (fragments && !fragments->Eof()) param.Fragments = fragments;
    }
    param.CheckConstraint = SwitchOn(element.GetValue("CheckConstraint"));
    if (param.CheckConstraint) {
      // The list must exist before the parse, which fills it with the macro names; its count then
      // decides here and in CheckConstraint whether the text has to be parsed again on each run.
      param.ConstraintVariables = std::make_unique<TWideStrings>();
      const std::string constraint = element.GetValue("Constraint");
      param.ConstraintException = element.GetValue("ConstraintException");
      // The resolver captures this instruction, so the parsed expression must not be used after
      // the instruction is gone.
      param.Constraint = ParsePropertyEx(
          constraint, kConstraintGlobals, "Params",
          [this](TGlobalExpression& reference, const std::string& global) {
            ResolveConstraintVariable(reference, global);
          },
          param.ConstraintVariables.get());
      if (param.ConstraintVariables->Count() > 0) param.ConstraintText = constraint;
    }
    param.CheckPattern = SwitchOn(element.GetValue("CheckPattern"));
    if (param.CheckPattern) {
      // Compiled once per declaration and reused by each CheckPattern call, so a bad pattern fails
      // while the instruction prepares and not in the middle of a run.
      param.Pattern = std::make_unique<platform::regex::TRegExpr>(element.GetValue("Pattern"));
      param.PatternException = element.GetValue("PatternException");
    }
  }
}

// Must run before CreateQuery, which reads both Statement and the macro names to choose between a
// shared query and one of its own.
void TDataInstruction::SetStatement(std::string_view text) {
  Statement = text;
  XMLUtils::ExtractPlaceholderNames(Statement, StatementMacros);
  if (Query) Query->SQL().SetText(Statement);
}

// Parameters Id of type INTEGER and Doc of type XML give "Id=INTEGER", CR LF, "Doc=XML", CR LF.
// CreateQuery passes this text on when it asks for a shared query and when it fills its own.
std::string TDataInstruction::ParamTypesText() const {
  std::string text;
  for (int i = 0; i < Params.Count(); ++i)
    text += Params.Strings(i) + "=" + static_cast<TDBParam*>(Params.Objects(i))->ParamType + "\r\n";
  return text;
}

// Needs DataSource, Params, Statement and QueryName already read, as it copies or passes on their
// values at this moment. Sharing wins over a named query when both are possible.
void TDataInstruction::CreateQuery() {
  WithErrorLine([] { return std::string("TDataInstruction.CreateQuery"); },
                [&] {
                  if (Query) return;
                  const auto collection = Gram->GetXMLCollection();
                  // A statement with macros changes its SQL per run: it never shares a query.
                  if (Gram->GetShareQueries() && StatementMacros.Count() == 0) {
                    Query = collection->GetSharedQuery(DataSource, Statement, ParamTypesText());
                    QueryBorrowed = true;
                  } else if (!QueryName.empty()) {
                    // Only the name is passed on: neither Statement nor the declared types are
                    // given to a named query in this branch.
                    Query = collection->GetDacQuery(QueryName);
                    QueryBorrowed = true;
                  } else {
                    auto query = std::make_unique<TDacQuery>();
                    query->SetName(Name);
                    query->SetDatabase(collection->GetDacDatabase(DataSource));
                    query->ParamTypes().SetText(ParamTypesText());
                    query->SQL().SetText(Statement);
                    // Query is set last, after every step that can throw. A failure, for instance
                    // while getting the database, therefore leaves it null, frees the half-built
                    // query and lets a later call try again.
                    Query = query.release();
                    QueryBorrowed = false;
                  }
                });
}

SQLMacros::TExpansion TDataInstruction::ExpandStatement(TDacQuery& query,
                                                        std::string_view statement,
                                                        const TWideStrings& names,
                                                        IXMLContext* context) {
  // Without macros the query already holds its final SQL from CreateQuery or SetStatement, so it
  // is left untouched and the empty expansion binds no literals.
  if (names.Count() == 0) return {};
  SQLMacros::TExpansion expansion = SQLMacros::Expand(statement, context);
  // The new SQL goes through a string list so that both sides of the comparison have the same
  // line-break form. Comparing the raw text could report a difference in a final line break alone
  // and replace the SQL for nothing.
  TWideStrings lines;
  lines.SetText(expansion.SQL);
  if (lines.Text() != query.SQL().Text()) query.SQL().SetText(expansion.SQL);
  return expansion;
}

std::string TDataInstruction::RunLine(std::string_view operation, std::string_view name,
                                      const TDacQuery* query) {
  std::string line = std::string(operation) + " - Name=" + std::string(name);
  if (!query) return line + " Query not assigned";
  std::string sql = query->SQL().Text();
  // The list's text ends with a line break, which is cut off once: "SELECT 1" plus CR LF is 10
  // characters and shrinks to 8. The size test comes first because size() - 2 would wrap around on
  // an empty text.
  if (sql.size() >= 2 && sql.compare(sql.size() - 2, 2, "\r\n") == 0) sql.resize(sql.size() - 2);
  return line + "\r\n" + sql;
}

void TDataInstruction::ReadDataSource(const IXMLCursor& node, bool attributeToo) {
  DataSource = WideUpperCase(attributeToo ? XMLInstruction::GetElementValue(node, "DataSource")
                                          : node.GetValue("DataSource"));
  // An empty name is not registered, though CreateQuery still passes it to the collection as it
  // is.
  if (!DataSource.empty()) Gram->AddDataSource(DataSource);
}

// The fetch is counted before the query is checked, so a run that fails for lack of a query is
// counted too. The error line is built only on failure and shows the SQL the query holds by then.
void TDataInstruction::RunPrepared(std::string_view operation, const std::function<void()>& body) {
  WithErrorLine([&] { return RunLine(operation, Name, Query); },
                [&] {
                  Stats.CountFetches(1);
                  if (!Query) throw Exception("Query not assigned");
                  // A query that is still prepared from an earlier run is used again without a
                  // second Prepare.
                  if (!Query->GetPrepared()) Query->Prepare();
                  body();
                });
}

std::string TDataInstruction::InputOrContextValue(const IXMLCursor::Ref& input,
                                                  IXMLContext* context, const std::string& name) {
  std::string value;
  if (input) value = XMLInstruction::GetElementValue(*input, name);
  // Empty counts as absent: an empty Input element does not hide a value of the same name in the
  // context. A null input or context is simply passed over.
  if (value.empty() && context != nullptr) value = context->GetValue(name);
  return value;
}

void TDataInstruction::FillParams(TDacQuery& query, const IXMLCursor::Ref& input,
                                  IXMLContext* context, const SQLMacros::TExpansion* macros) {
  // Declared outside both lambdas so that the error line can name the parameter being worked on
  // when the failure happened.
  std::string name, value;
  WithErrorLine(
      [&] {
        return "TDataInstruction.FillParams - ParamName=" + name +
               " ParamValue=" + XMLUtils::LoggedValue(name, value);
      },
      [&] {
        // All tests run before the first binding, so a failed one leaves the query's parameters as
        // they were. The loop follows the declarations, not the query: a declared parameter is
        // tested even if the SQL never uses it, and it is tested on its raw text, before any XML
        // is built or any date or number is converted.
        for (int i = 0; i < Params.Count(); ++i) {
          TDBParam& param = *static_cast<TDBParam*>(Params.Objects(i));
          if (!param.CheckPattern && !param.CheckConstraint) continue;
          name = Params.Strings(i);
          value = InputOrContextValue(input, context, name);
          if (param.CheckPattern) CheckPattern(param, value, name);
          if (param.CheckConstraint) CheckConstraint(param, input, value, name);
        }
        // This loop follows the query's own positions, so a name that occurs at two positions is
        // worked out and bound at both.
        const int count = query.GetParamCount();
        for (int i = 0; i < count; ++i) {
          name = query.GetParamName(i);
          // Cleared so that an XMLCURSOR parameter without a cursor is bound as empty, and so that
          // an error line does not show the previous parameter's value.
          value.clear();
          // A literal from the macro expansion wins over a declared parameter of the same name and
          // skips the type handling below.
          if (const SQLMacros::TParam* macro = macros ? macros->Find(name) : nullptr) {
            value = macro->Value;
          } else {
            // A parameter of the query that was never declared gets an empty type: its value is
            // looked up as usual and bound unchanged.
            TDBParam* param = FindParam(name);
            const std::string type = param ? param->ParamType : std::string();
            if (type == "XML") {
              UnpivotParam(*param, name, value, context, input);
              // The built document replaces the context's value of that name. ParamDocument starts
              // from that value, so a further call with the same context builds on this result.
              // The context must not be null for XML, FRAGMENTS and XMLCURSOR parameters.
              context->SetValue(name, value);
            } else if (type == "FRAGMENTS") {
              Fragments2XML(*param, name, value, context);
              context->SetValue(name, value);
            } else if (type == "XMLCURSOR") {
              if (const IXMLCursor::Ref cursor = context->GetCursor(name)) value = cursor->XML();
            } else {
              value = InputOrContextValue(input, context, name);
            }
            value = NormalisedValue(type, name, value);
          }
          if (TraceDetailOn)
            TraceDetail(TraceLog.load(), XMLInstruction::Traced(GetXMLRequest().get()), Operation,
                        Name + " FillParams - ParamName=" + name +
                            " ParamValue=" + XMLUtils::LoggedValue(name, value));
          // Bound by index and handed over as text whatever the type, which is why dates and
          // numbers were put into one fixed format first.
          query.SetParamNoAsString(i, value);
        }
      });
}

std::string TDataInstruction::NormalisedValue(const std::string& type, const std::string& name,
                                              const std::string& value) {
  if (type != "DATE" && type != "FLOAT") return value;
  const platform::os::RegionalSettings settings = platform::os::SystemRegionalSettings();
  // NaN is the fallback for unreadable text because no real value can be confused with it; a
  // fallback of 0 would hide the difference between "0" and "abc". It has to be tested with isnan,
  // as NaN is unequal even to itself.
  constexpr double unread = std::numeric_limits<double>::quiet_NaN();
  const auto request = GetXMLRequest();
  if (type == "DATE") {
    if (value.empty()) return value;  // sent as NULL, never as day 0
    const double date = XMLUtils::StrToCultureDateTime(request.get(), value, unread);
    if (std::isnan(date)) DacValueText::RaiseUnreadableParam(name, value, "date");
    return DacValueText::DateTimeText(platform::os::DecodeDateTime(date), settings);
  }
  if (value.empty()) return DacValueText::FloatText(0, settings);
  // If the request's culture writes a decimal comma and the process a decimal point, "1,5" is read
  // as the number 1.5 and written back with the point.
  const double number = XMLUtils::StrToCultureFloat(request.get(), value, unread);
  if (std::isnan(number)) DacValueText::RaiseUnreadableParam(name, value, "float");
  return DacValueText::FloatText(number, settings);
}

void TDataInstruction::CheckPattern(TDBParam& param, const std::string& value,
                                    const std::string& name) {
  WithErrorLine([] { return std::string("TDataInstruction.CheckPattern"); },
                [&] {
                  // Pattern is set whenever ReadParams turned CheckPattern on; a caller that sets
                  // the flag itself must supply the pattern as well.
                  if (param.Pattern->Exec(value)) return;
                  throw EConstraint(param.PatternException.empty()
                                        ? StandardMessage("pattern", name, param.ParamType, value)
                                        : param.PatternException);
                });
}

void TDataInstruction::CheckConstraint(TDBParam& param, const IXMLCursor::Ref& input,
                                       const std::string& value, const std::string& name) {
  WithErrorLine(
      [] { return std::string("TDataInstruction.CheckConstraint"); },
      [&] {
        bool passed = false;
        // Three cases: a constraint parsed at preparation, one with macros that must be parsed
        // now, and an empty one, which leaves neither an expression nor macro names and falls back
        // on the test of the parameter's type.
        if (param.Constraint ||
            (param.ConstraintVariables && param.ConstraintVariables->Count() > 0)) {
          // Resets ConstraintInput on every way out, including an exception from the evaluation,
          // so that EvalParams does not read the Input node of an earlier run.
          struct TInputScope {
            TDataInstruction& self;
            ~TInputScope() { self.ConstraintInput = nullptr; }
          } scope{*this};
          // The only route by which the Input node reaches EvalParams, so it has to be set before
          // the expression is evaluated.
          ConstraintInput = input;
          const auto request = GetXMLRequest();
          if (param.Constraint)
            passed = EvalExpression(request.get(), param.Constraint, name + ".Constraint", input,
                                    nullptr);
          else
            passed = ParseAndEvalExpEx(
                request.get(), param.ConstraintText, kConstraintGlobals, "Params",
                [this](TGlobalExpression& reference, const std::string& global) {
                  ResolveConstraintVariable(reference, global);
                },
                param.ConstraintVariables.get(), name + ".Constraint", input, nullptr);
        } else {
          passed = PassesTypeTest(param.ParamType, value);
        }
        if (passed) return;
        // The declared message replaces the standard one completely, so the name, type and value
        // appear only if its own text gives them.
        throw EConstraint(param.ConstraintException.empty()
                              ? StandardMessage("constraint", name, param.ParamType, value)
                              : param.ConstraintException);
      });
}

bool TDataInstruction::PassesTypeTest(const std::string& type, const std::string& value) {
  // The fallback 0 makes unreadable text fail like a zero: "12" passes, while "0", "abc" and an
  // empty value fail.
  if (type == "INTEGER") return XMLUtils::StrToIntDef(value, 0) != 0;
  if (type == "VARCHAR") return !value.empty();
  // Types without a rule here, XML among them, pass with any value, even an empty one.
  if (type != "DATE" && type != "FLOAT") return true;
  if (value.empty()) return false;
  const platform::os::RegionalSettings settings = platform::os::SystemRegionalSettings();
  try {
    if (type == "DATE") {
      const auto fields = DacValueText::ReadDateTime(value, settings);
      // A date that encodes to 0, the zero day of the date scale, fails just as an unreadable one
      // does.
      return fields && platform::os::EncodeDateTime(*fields) != 0;
    }
    double number = 0;
    // The conversion has to stand first, as it fills number for the comparison; "0" converts but
    // still fails the test.
    return platform::os::TextToFloat(value, settings.DecimalSeparator, number) && number != 0;
  } catch (const Exception&) {
    return false;  // a conversion error is a failed test
  }
}

void TDataInstruction::ResolveConstraintVariable(TGlobalExpression& reference,
                                                 const std::string& name) {
  if (WideUpperCase(name) != "PARAMS") {
    ResolveVariable(reference, name);
    return;
  }
  // Runs at evaluation time, not while parsing, so a constraint parsed once at preparation still
  // sees the Input node of the current run. The argument is the parameter's name.
  reference.EvalGlobal = [this](TGlobalExpression& sender, std::string& value) {
    value = EvalParams(sender.Argument);
  };
}

std::string TDataInstruction::EvalParams(const std::string& name) {
  // Checked before any lookup so that a misspelt name in a constraint fails loudly instead of
  // evaluating as an empty value.
  if (!FindParam(name)) throw Exception("TDataInstruction.EvalParams - Unknown Parameter: " + name);
  std::string value;
  if (ConstraintInput) value = ConstraintInput->GetValue(name);
  if (value.empty()) {
    const auto request = GetXMLRequest();
    // With no value in the Input node and no request the result is an empty string, not an error.
    if (request) value = request->Context()->GetValue(name);
  }
  return value;
}

TDacQuery* TDataInstruction::GetParamQuery(const std::string& name, TDacDatabase* database,
                                           const TWideStrings& paramTypes,
                                           const std::string& statement) {
  // A query found by name is returned as it stands; database, paramTypes and statement have an
  // effect only on the call that creates it.
  if (const int index = ParamQueries.IndexOf(name); index >= 0)
    return static_cast<TDacQuery*>(ParamQueries.Objects(index));
  auto query = std::make_unique<TDacQuery>();
  query->SetName(name);
  query->SetDatabase(database);
  query->SetParamTypes(paramTypes);
  query->SQL().SetText(statement);
  ParamQueries.AddObject(name, query.get());
  return query.release();
}

TDacQuery* TDataInstruction::SubQuery(TDBParam& param, const std::string& name) {
  // An empty stand-by list for an instruction without a Query; its sub-queries then get no
  // database and no types.
  static const TWideStrings noTypes;
  return GetParamQuery(name, Query ? Query->Database() : nullptr,
                       Query ? Query->ParamTypes() : noTypes, param.Statement);
}

IXMLCursor::Ref TDataInstruction::ParamDocument(IXMLContext* context, const std::string& name,
                                                const std::string& operation) {
  const IXMLCursor::Ref document = MakeRef<TXMLCursor>();
  const std::string text = context->GetValue(name);
  if (text.empty()) {
    // An empty text is not valid XML, so the document starts as a single empty element named after
    // the parameter, which gives the later steps something to fill.
    document->AppendChild(name, "");
    return document;
  }
  WithErrorLine(
      [&] {
        return operation + " - Invalid XML document in " + name + " - " +
               XMLUtils::LoggedValue(name, text);
      },
      [&] { document->LoadXML(text); });
  return document;
}

void TDataInstruction::UnpivotParam(TDBParam& param, const std::string& name, std::string& value,
                                    IXMLContext* context, const IXMLCursor::Ref& input) {
  WithErrorLine([&] { return "TDataInstruction.UnpivotParam - ParamName=" + name; },
                [&] {
                  // The extraction has to come before ParamDocument, which takes its starting text
                  // from the context.
                  if (param.UpdateMode == "UPDATE") DAC::Extract(*SubQuery(param, name), *context);
                  const IXMLCursor::Ref document =
                      ParamDocument(context, name, "TDataInstruction.UnpivotParam.Unpivot");
                  // Without field declarations the starting document is passed on with its content
                  // unchanged.
                  if (param.Fields) {
                    for (param.Fields->First(); !param.Fields->Eof(); param.Fields->Next()) {
                      std::string fieldName = param.Fields->GetValue("Name");
                      // Without a Name the element's own text is the field name, so a Field
                      // holding just "City" equals one whose Name child is "City".
                      if (fieldName.empty()) fieldName = param.Fields->GetValue(".");
                      WithErrorLine(
                          [&] {
                            return "TDataInstruction.UnpivotParam.Unpivot - " + fieldName +
                                   " into " + name;
                          },
                          [&] {
                            std::string source = param.Fields->GetValue("SourceField");
                            // The source name defaults to the target: field City with SourceField
                            // "Town" reads Town and writes City, and without SourceField it reads
                            // City.
                            if (source.empty()) source = fieldName;
                            std::string fieldValue;
                            if (input) fieldValue = input->GetValue(source);
                            if (fieldValue.empty()) fieldValue = context->GetValue(source);
                            // Written even when empty, so a field found in neither the Input node
                            // nor the context becomes empty in the document, replacing what was
                            // loaded there.
                            document->SetValue(fieldName, fieldValue);
                          });
                    }
                  }
                  value = document->XML();
                });
}

void TDataInstruction::Fragments2XML(TDBParam& param, const std::string& name, std::string& value,
                                     IXMLContext* context) {
  WithErrorLine([&] { return "TDataInstruction.Fragments2XML - ParamName=" + name; },
                [&] {
                  // Unlike UnpivotParam, the sub-query runs every time, whatever the UpdateMode.
                  DAC::Extract(*SubQuery(param, name), *context);
                  const IXMLCursor::Ref document =
                      ParamDocument(context, name, "TDataInstruction.Fragments2XML");
                  TXMLUpdater updater;
                  updater.Fragments = param.Fragments;
                  // Target refers to the same document as the local variable, so the changes
                  // Update makes show up in the XML read after it.
                  updater.Target = document;
                  updater.Update(context);
                  value = document->XML();
                });
}

}  // namespace zolt
