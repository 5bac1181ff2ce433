// Match and SelectNode.

#include "Source/Server/Gram/XMLGramMatch.h"

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/WideStrings.h"
#include "Source/Server/App/XMLUpdater.h"
#include "Source/Server/Gram/XMLGramSupport.h"

namespace zolt {

using platform::automation::MakeRef;
using platform::automation::Ref;

namespace {

// Select with its macros expanded; the text itself when it holds none.
std::string ExpandSelect(const std::string& select, IXMLContext* context) {
  // Text without a macro needs no context lookup and goes back unchanged.
  if (select.find("{$") == std::string::npos) return select;
  return XMLUpdater::ExpandSelectXPath(select, context);
}

void TraceDetailLine(TXMLInstruction& instruction, const std::string& text) {
  const auto request = instruction.GetXMLRequest();
  TraceDetail(TraceLog.load(), request ? request->GetInstance() : nullptr, instruction.Operation,
              text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TMatch

void TMatch::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TMatch.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    // Only the word TRUE switches this on; "1" does not.
    FillContext = WideUpperCase(XMLInstruction::GetElementValue(*node, "FillContext")) == "TRUE";
    Source = WideUpperCase(XMLInstruction::GetElementValue(*node, "Source"));
    if (Source.empty()) Source = "INPUT";
    SourceField = WideUpperCase(XMLInstruction::GetElementValue(*node, "SourceField"));
    // Name is taken as written, without upper-casing, so its letter case reaches the context
    // lookup.
    if (SourceField.empty()) SourceField = Name;
    Select = XMLInstruction::GetElementValue(*node, "Select");
  });
}

void TMatch::FillContextFrom(IXMLContext* context, const IXMLCursor& node) {
  // Walks a cursor of its own, leaving the position of the loop in DoProcess alone. When two
  // children share a name, the later one's text stands.
  const IXMLCursor::Ref children = node.Select("*");
  for (; !children->Eof(); children->Next())
    context->SetValue(children->NodeName(), children->GetValue("."));
}

void TMatch::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                       const IXMLCursor::Ref& output) {
  IXMLCursor::Ref source;
  if (Source == "OUTPUT") {
    source = output;
  } else if (Source == "XMLCURSOR") {
    source = context->GetCursor(SourceField);
  } else if (Source == "CONTEXT") {
    const std::string xml = context->GetValue(SourceField);
    // Ends the run before any fetch is counted, and the children do not run, unlike the missing
    // source below.
    if (xml.empty()) {
      if (TraceDetailOn) TraceDetailLine(*this, "CONTEXT." + SourceField + " is blank");
      return;
    }
    source = MakeRef<TXMLCursor>();
    source->LoadXML(xml);
  } else {
    source = input;
  }

  // Tested before Select is called on it. The children still get one run, with neither the node
  // events nor FillContext.
  if (!source) {
    Stats.CountFetches(1);
    TXMLInstruction::DoProcess(context, input, output);
    if (TraceDetailOn) TraceDetailLine(*this, "SourceCursor is nil");
    return;
  }

  // Expanded once, ahead of the loop, so context values changed by FillContext or by the children
  // do not alter this run's selection.
  const IXMLCursor::Ref nodes = source->Select(ExpandSelect(Select, context));
  for (; !nodes->Eof(); nodes->Next()) {
    // Counted before the event, so skipped nodes are included in the statistics.
    Stats.CountFetches(1);
    // Comes before the event, so its listeners already see this node's values. Nothing is cleared
    // between nodes: if the first node has a Note child and the second has none, the first one's
    // Note is still in the context for the second.
    if (FillContext) FillContextFrom(context, *nodes);
    bool skip = false;
    DoBeforeInternalInstruction(nodes, output, skip);
    // Also passes over AfterInternalInstruction, which is raised only for nodes whose children
    // ran.
    if (skip) continue;
    TXMLInstruction::DoProcess(context, nodes, output);
    DoAfterInternalInstruction(nodes, output);
  }
}

// ---------------------------------------------------------------------------------------------
// TSelectNode

void TSelectNode::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TSelectNode.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    XMLGram::TraceDeprecated(*this, "Match");
    Select = XMLInstruction::GetElementValue(*node, "Select");
  });
}

void TSelectNode::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                            const IXMLCursor::Ref& output) {
  if (!Children || Children->Count() == 0 || !output) return;
  // The cursor is handed over without an Eof test, so the children run even when Select finds no
  // node; their Input stays the instruction's own.
  TXMLInstruction::DoProcess(context, input, output->Select(ExpandSelect(Select, context)));
}

}  // namespace zolt
