// Assign and Copy.

#include "Source/Server/Gram/XMLGramAssign.h"

#include <utility>

#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Gram/XMLGramSupport.h"

namespace zolt {

using platform::automation::MakeRef;
using platform::automation::Ref;

namespace {

using TSource = TAssign::TSource;
using TDestination = TAssign::TDestination;

// Expects word in upper case already, since the comparison is exact; the caller folds it first. An
// empty or unknown word gives Context, so a field without a Source element reads from the request
// context.
TSource SourceOf(std::string_view word) {
  static const std::pair<std::string_view, TSource> kWords[] = {
      {"INPUT", TSource::Input},
      {"OUTPUT", TSource::Output},
      {"COOKIES", TSource::Cookies},
      {"INITPARAMS", TSource::InitParams},
      {"GLOBALPARAMS", TSource::GlobalParams},
      {"PROFILE", TSource::Profile},
      {"SESSION", TSource::Session},
      {"TEMPLATE", TSource::Template},
      {"XMLCURSOR", TSource::XMLCursor},
  };
  for (const auto& [text, source] : kWords)
    if (word == text) return source;
  return TSource::Context;
}

// Same exact comparison as SourceOf, but the fallback is Container. OUTPUT is not in the table, so
// Destination "Output" lands in the instruction's own element, while "ParentOutput" addresses the
// element around it.
TDestination DestinationOf(std::string_view word) {
  static const std::pair<std::string_view, TDestination> kWords[] = {
      {"INPUT", TDestination::Input},         {"PARENTOUTPUT", TDestination::ParentOutput},
      {"CONTEXT", TDestination::Context},     {"COOKIES", TDestination::Cookies},
      {"PROFILE", TDestination::Profile},     {"SESSION", TDestination::Session},
      {"XMLCURSOR", TDestination::XMLCursor}, {"OUTPUTXML", TDestination::OutputXML},
  };
  for (const auto& [text, destination] : kWords)
    if (word == text) return destination;
  return TDestination::Container;
}

// Tested once at prepare time and kept in ValueHasMacros, so that a run expands only those values
// that contain "{$" and uses the others as they are.
bool HasMacros(std::string_view text) { return text.find("{$") != std::string_view::npos; }

// The member pointer selects which parameter set of the application is read. Without an
// application, or when it has no such set, the result is empty, which lets the field's default
// Value apply.
std::string ParamsValue(IXMLContext2* (TXMLApplication::*params)() const, const std::string& name) {
  if (XMLApplication == nullptr) return {};
  IXMLContext2* context = (XMLApplication->*params)();
  return context != nullptr ? context->GetValue(name) : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TAssign

void TAssign::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TAssign.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    SkipContainer = node->GetValue("SkipContainer") == "1";
    Fields = node->Select("Fields/Field");
    // Emptied first, so that preparing the instruction again replaces the definitions instead of
    // appending a second set.
    FieldDefinitions.clear();
    for (Fields->First(); !Fields->Eof(); Fields->Next()) {
      auto field = std::make_unique<TField>();
      field->Name = Fields->GetValue("Name");
      const std::string source = WideUpperCase(Fields->GetValue("Source"));
      field->Source = SourceOf(source);
      field->SourceField = Fields->GetValue("SourceField");
      // A field that keeps its name needs no SourceField: Name "City" alone reads "City" and
      // writes "City".
      if (field->SourceField.empty()) field->SourceField = field->Name;
      field->Value = Fields->GetValue("Value");
      field->ValueHasMacros = HasMacros(field->Value);
      field->Destination = DestinationOf(WideUpperCase(Fields->GetValue("Destination")));
      const std::string skip = Fields->GetValue("Skip");
      field->SkipExpression = ParseProperty(skip, &field->SkipMacroNames);
      // The raw text is kept only when it contains macros, because Skipped then has to parse it
      // anew on each run; otherwise the expression parsed here is reused.
      if (field->SkipMacroNames.Count() > 0) field->SkipText = skip;
      FieldDefinitions.push_back(std::move(field));
    }
  });
}

// Decides per run whether a field is left out. The expression parsed at prepare time takes
// precedence, then the text with macros, which is parsed and evaluated with the current documents;
// a field with neither is processed.
bool TAssign::Skipped(TField& field, IXMLRequest2* request, const IXMLCursor::Ref& input,
                      const IXMLCursor::Ref& output) {
  if (field.SkipExpression)
    return EvalExpression(request, field.SkipExpression, "Skip", input, output);
  if (field.SkipMacroNames.Count() > 0)
    return ParseAndEvalExp(request, field.SkipText, &field.SkipMacroNames, "Skip", input, output);
  return false;
}

void TAssign::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                        const IXMLCursor::Ref& output) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  IXMLCursor::Ref container;
  // With SkipContainer the values go straight into the caller's output element; otherwise a new
  // child named after the instruction receives them. Without an output there is no container, and
  // the destinations below fall back to the context.
  if (output) container = SkipContainer ? output : output->AppendChild(GetName(), "");

  for (const auto& definition : FieldDefinitions) {
    TField& field = *definition;
    // Evaluated inside the loop, right before the field's turn, so a condition is tested after the
    // earlier fields have been written. A skipped field is not counted as a fetch.
    if (Skipped(field, request.get(), input, output)) continue;
    Stats.CountFetches(1);

    std::string value;
    IXMLCursor::Ref cursor;  // what the source XMLCURSOR read
    switch (field.Source) {
      case TSource::Input:
        // The context stands in only when the whole document is absent. An input that exists but
        // lacks the field gives an empty value, which leads to the default below and not to the
        // context.
        value = input ? input->GetValue(field.SourceField) : context->GetValue(field.SourceField);
        break;
      case TSource::Output:
        value = output ? output->GetValue(field.SourceField) : context->GetValue(field.SourceField);
        break;
      case TSource::Cookies:
        if (request) value = request->GetCookie(field.SourceField);
        break;
      case TSource::InitParams:
        value = ParamsValue(&TXMLApplication::GetInitParams, field.SourceField);
        break;
      case TSource::GlobalParams:
        value = ParamsValue(&TXMLApplication::GetGlobalParams, field.SourceField);
        break;
      case TSource::Profile:
        if (request) {
          if (const IXMLCursor::Ref profile = request->ProfileDoc())
            value = profile->GetValue(field.SourceField);
        }
        break;
      case TSource::Session:
        if (request) {
          if (const IXMLCursor::Ref session = request->Session())
            value = session->GetValue(field.SourceField);
        }
        break;
      case TSource::Template:
        value = field.ValueHasMacros ? XMLApp::ExpandParams(field.Value, context) : field.Value;
        break;
      case TSource::XMLCursor:
        cursor = context->GetCursor(field.SourceField);
        if (cursor) value = cursor->XML();
        break;
      case TSource::Context:
        value = context->GetValue(field.SourceField);
        break;
    }
    // An empty result counts as missing, whatever the source. With Source "Input", SourceField
    // "City" and Value "Oslo", an input without City, or with an empty one, yields "Oslo". For the
    // source XMLCURSOR this replaces the text only; cursor stays none.
    if (value.empty() && !field.Value.empty())
      value = field.ValueHasMacros ? XMLApp::ExpandParams(field.Value, context) : field.Value;

    TDestination destination = field.Destination;
    // A destination whose target is absent is redirected to the container. If output is missing
    // too, container is none, and the Container case then writes to the context: ParentOutput
    // without an output therefore ends as a context value.
    if ((destination == TDestination::Input && !input) ||
        (destination == TDestination::ParentOutput && !output) ||
        (destination == TDestination::OutputXML && !container))
      destination = TDestination::Container;
    switch (destination) {
      case TDestination::Input:
        input->SetValue(field.Name, value);
        break;
      case TDestination::ParentOutput:
        output->SetValue(field.Name, value);
        break;
      case TDestination::Context:
        context->SetValue(field.Name, value);
        break;
      case TDestination::Cookies:
        // Cookies, profile and session belong to the request, so without one the value is dropped
        // and not redirected.
        if (request) request->SetCookieValue(field.Name, value);
        break;
      case TDestination::Profile:
        if (request) {
          if (const IXMLCursor::Ref profile = request->ProfileDoc())
            profile->SetValue(field.Name, value);
        }
        break;
      case TDestination::Session:
        if (request) {
          // The session document is created by the first field that writes to it; reading from a
          // missing session above leaves it missing. It needs a root element before SetValue can
          // store anything in it.
          IXMLCursor::Ref session = request->Session();
          if (!session) {
            session = MakeRef<TXMLCursor>();
            session->LoadXML("<ZOLT_RequestSession/>");
            request->SetSession(session.get());
          }
          session->SetValue(field.Name, value);
        }
        break;
      case TDestination::XMLCursor:
        // This destination takes the cursor object and not its text, so any other source passes
        // null here and its value is unused.
        context->SetCursor(field.Name, field.Source == TSource::XMLCursor ? cursor.get() : nullptr);
        break;
      case TDestination::OutputXML:
        // Appends the XML as nodes, where the Container case would store it as a field's text.
        // Fields with another source write nothing here.
        if (field.Source == TSource::XMLCursor) container->AppendXMLCursor(cursor);
        break;
      case TDestination::Container:
        if (container)
          container->SetValue(field.Name, value);
        else
          context->SetValue(field.Name, value);
        break;
    }
  }

  // The base class gets container as its output, so anything it writes lands beside the assigned
  // fields. It runs last, after every field has been handled.
  TXMLInstruction::DoProcess(context, input, container);
}

// ---------------------------------------------------------------------------------------------
// TCopy

void TCopy::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TCopy.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    XMLGram::TraceDeprecated(*this, "Assign");
    ReadFieldsFromDOMElement(node);
  });
}

// Fills two lists: FieldNames holds every name in document order and drives the run, FieldValues
// holds "name=value" for the fields with a default. Both are cleared first so that a repeated read
// does not duplicate fields.
void TCopy::ReadFieldsFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TCopy.ReadFieldsFromDOMElement - Name=", [&] {
    FieldNames.Clear();
    FieldValues.Clear();
    const IXMLCursor::Ref fields = node->Select("Fields/Field");
    for (fields->First(); !fields->Eof(); fields->Next()) {
      const std::string name = XMLInstruction::GetElementValue(*fields, "Name");
      const std::string value = XMLInstruction::GetElementValue(*fields, "Value");
      FieldNames.Add(name);
      if (!value.empty()) FieldValues.Add(name + "=" + value);
    }
  });
}

// Looks each field up in the input, then the context, then the defaults, and takes the first text
// that is not empty. Unlike TAssign, an empty input field falls through to the context: with no Id
// in the input, Id "7" in the context and default "0", the result is "7".
void TCopy::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                      const IXMLCursor::Ref& output) {
  // Unlike TAssign, an output is required here; the check comes before any field is read or
  // counted.
  if (!output) throw Exception("TCopy.DoProcess - Name=" + Name + " - Output node is missing");
  const IXMLCursor::Ref container = output->AppendChild(GetName(), "");
  const int count = FieldNames.Count();
  for (int i = 0; i < count; ++i) {
    Stats.CountFetches(1);
    const std::string& name = FieldNames.Strings(i);
    std::string value = input ? input->GetValue(name) : std::string();
    if (value.empty()) value = context->GetValue(name);
    if (value.empty()) value = FieldValues.Values(name);
    // Written even when all three lookups came back empty, so the container gets a SetValue for
    // each listed name.
    container->SetValue(name, value);
  }
  TXMLInstruction::DoProcess(context, input, container);
}

}  // namespace zolt
