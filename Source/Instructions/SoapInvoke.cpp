// SoapInvoke.

#include "Source/Instructions/SoapInvoke.h"

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Instructions/HTTPInvoke.h"
#include "Source/Net/SoapOperation.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Gram/XMLGramSupport.h"

namespace zolt {

namespace {

// Whether the cursor stands for a document: an empty cursor (a request's profile before any
// was loaded) is none.
bool HasDocument(const IXMLCursor::Ref& cursor) { return cursor && cursor->Document(); }

}  // namespace

TSoapInvoke::TSoapInvoke()
    : TXMLInstruction("TSoapInvoke"), RemoteOperation(TSoapOperation::Create()) {}

// Runs once per description, before any run: the values land in fields that each later run reads
// again. InputSelect and OutputSelect are kept with their macros unexpanded, because their values
// depend on the context a run is given.
void TSoapInvoke::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TSoapInvoke.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    const auto read = [&](const char* name) {
      return XMLInstruction::GetElementValue(*node, name);
    };
    // Reads a setting that is compared as a word: upper-cased so that "document" matches
    // "DOCUMENT", and replaced by the fallback when empty. A missing BindingStyle therefore
    // becomes RPC, which sends BuildMessage down the parameter path.
    const auto word = [&](const char* name, const char* fallback) {
      const std::string value = WideUpperCase(read(name));
      return value.empty() ? std::string(fallback) : value;
    };
    BindingStyle = word("BindingStyle", "RPC");
    DynamicBinding = WideUpperCase(read("DynamicBinding")) == "TRUE";
    InputKind = word("InputKind", "PARAMS");
    InputMessage = read("InputMessage");
    InputMessageNameSpace = read("InputMessageNameSpace");
    // The cursor over the Param rows is kept, not their values; BuildMessage rewinds it with
    // First, so one preparation serves many runs.
    InputParams = node->Select("InputParams/Param");
    InputSelect = read("InputSelect");
    Location = read("Location");
    OutputParams = node->Select("OutputParams/Param");
    OutputSelect = read("OutputSelect");
    HTTPPassword = WideUpperCase(read("HTTPPassword"));
    SoapAction = read("SoapAction");
    HTTPUserName = WideUpperCase(read("HTTPUserName"));
    WSDL = read("WSDL");
    WSDLImplementation = word("WSDLImplementation", "STANDARD");
  });
}

// The call comes first so that the child instructions find the answer already under output and the
// distributed values already stored.
void TSoapInvoke::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                            const IXMLCursor::Ref& output) {
  ProcessHTTPRequest(context, input, output);
  TXMLInstruction::DoProcess(context, input, output);
}

// Tests the switch before fetching the request, so with detail tracing off a step costs no more
// than that test.
void TSoapInvoke::TraceStep(const char* text) const {
  if (!TraceDetailOn) return;
  const auto request = GetXMLRequest();
  TraceDetail(TraceLog.load(), XMLInstruction::Traced(request.get()), Operation, text);
}

// The order matters: the message name is set before Prepare, since setting it unprepares the
// operation; BuildMessage then fills the input message of the prepared operation, and Open sends
// it. Only after Open is there an answer to append.
void TSoapInvoke::ProcessHTTPRequest(IXMLContext* context, const IXMLCursor::Ref& input,
                                     const IXMLCursor::Ref& output) {
  TraceStep("Begin ProcessHTTPRequest");
  // Counted before anything can fail, so a run that ends in an error is counted as well.
  Stats.CountFetches(1);
  ISoapOperation& operation = *RemoteOperation;
  operation.SetSoapAction(SoapAction);
  operation.SetMessageName(InputMessage);
  operation.SetURL(Location);
  if (DynamicBinding) operation.SetWSDL(WSDL);
  TraceStep("Before prepare ProcessHTTPRequest");
  operation.Prepare();
  TraceStep("After prepare ProcessHTTPRequest");
  BuildMessage(context, input);
  operation.SetUserName(HTTPUserName);
  operation.SetPassword(HTTPPassword);
  TraceStep("Before open ProcessHTTPRequest");
  operation.Open();
  TraceStep("After open ProcessHTTPRequest");
  HTTPInvoke::AppendNodes(operation.GetOutputMessage(), XMLApp::ExpandParams(OutputSelect, context),
                          output);
  // Must follow AppendNodes, because the values are looked up in output and not in the operation's
  // own reply.
  DistributeOutputParams(context, input, output);
  TraceStep("End ProcessHTTPRequest");
}

// Declares the namespace on the message element, then adds the content. With InputMessage
// "m:GetPrice" outside .NET, prefix is "m", the element gets xmlns:m, and a parameter Symbol is
// added as m:Symbol. With ".NET" the prefix stays empty, so the same parameter is added as plain
// Symbol.
void TSoapInvoke::BuildMessage(IXMLContext* context, const IXMLCursor::Ref& input) {
  const IXMLCursor::Ref message = RemoteOperation->GetInputMessage();
  std::string prefix;
  if (WSDLImplementation != ".NET") {
    if (const size_t colon = InputMessage.find(':'); colon != std::string::npos)
      prefix = InputMessage.substr(0, colon);
    if (!prefix.empty()) message->SetAttribute("xmlns:" + prefix, InputMessageNameSpace);
  } else if (!InputMessageNameSpace.empty()) {
    // The parameters belong to the default namespace declared here: they carry no prefix. A
    // prefixed message name is bound to the same namespace, or the message would be no XML.
    message->SetAttribute("xmlns", InputMessageNameSpace);
    if (const size_t colon = InputMessage.find(':'); colon != std::string::npos)
      message->SetAttribute("xmlns:" + InputMessage.substr(0, colon), InputMessageNameSpace);
  }
  const bool hasInput = HasDocument(input);
  if (BindingStyle == "DOCUMENT" && InputKind == "DOCUMENT") {
    // Without an input document the message is sent with its namespace declarations and no
    // content; InputParams is not consulted in this mode.
    if (!hasInput) return;
    const std::string select = XMLApp::ExpandParams(InputSelect, context);
    // An empty InputSelect, or one that expands to nothing, takes the input cursor itself instead
    // of a selection from it.
    message->AppendXMLCursor(select.empty() ? input : input->Select(select));
    return;
  }
  if (!InputParams) return;
  for (InputParams->First(); !InputParams->Eof(); InputParams->Next()) {
    const std::string name = InputParams->GetValue("Name");
    std::string value = hasInput ? input->GetValue(name) : std::string();
    // The test is for an empty value, not a missing node: an input node that is present but empty
    // is also replaced by the context's value. When both are empty the element is still appended,
    // with an empty value.
    if (value.empty()) value = context->GetValue(name);
    message->AppendChild(prefix.empty() ? name : prefix + ":" + name, value);
  }
}

// Copies one value per Param row from output to its destination. With Name "Total" and SourceField
// "Result", the value of Result is stored as Total. The rows run in document order, so of two rows
// with the same name and destination the later one is stored last.
void TSoapInvoke::DistributeOutputParams(IXMLContext* context, const IXMLCursor::Ref& input,
                                         const IXMLCursor::Ref& output) {
  if (!OutputParams) return;
  const auto request = GetXMLRequest();
  for (OutputParams->First(); !OutputParams->Eof(); OutputParams->Next()) {
    const std::string name = OutputParams->GetValue("Name");
    std::string sourceField = OutputParams->GetValue("SourceField");
    if (sourceField.empty()) sourceField = name;
    const std::string destination = WideUpperCase(OutputParams->GetValue("Destination"));
    const std::string value = output->GetValue(sourceField);
    // The document test is part of this condition, so an INPUT row without an input document falls
    // through to the last branch and is stored in the context.
    if (destination == "INPUT" && HasDocument(input)) {
      input->SetValue(name, value);
    } else if (destination == "COOKIES") {
      // Unlike INPUT, the three request destinations test for their target inside the branch:
      // without a request, or without the profile or session document, the value is dropped and
      // does not reach the context.
      if (request) request->SetCookieValue(name, value);
    } else if (destination == "PROFILE") {
      if (const IXMLCursor::Ref profile = request ? request->ProfileDoc() : nullptr;
          HasDocument(profile))
        profile->SetValue(name, value);
    } else if (destination == "SESSION") {
      if (const IXMLCursor::Ref session = request ? request->Session() : nullptr;
          HasDocument(session))
        session->SetValue(name, value);
    } else {
      // CONTEXT has no branch of its own: it arrives here together with an empty or unknown
      // Destination.
      context->SetValue(name, value);
    }
  }
}

}  // namespace zolt
