// LibInvoke, COMInvoke and their asynchronous thread.

#include "Source/Instructions/RemoteInvoke.h"

#include <chrono>
#include <memory>
#include <thread>

#include "Source/Data/SQLDefs.h"
#include "Source/Instructions/HTTPInvoke.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Gram/XMLGramSupport.h"

namespace zolt {

namespace {

// Runs a gram's instruction as a call on a SOAP operation. Preparation fills the operation with
// the subclass's settings and keeps the shared options and the parameter cursor for later runs.
// Each run resets the operation, collects name and value pairs from the context, and then either
// executes at once and takes the reply, or copies settings and pairs to a second operation that a
// thread executes later. The child instructions follow in both cases, so only after a synchronous
// call can they use the reply.
bool IsOn(std::string_view value) {
  const std::string word = WideUpperCase(value);
  return word == "1" || word == "TRUE";
}

}  // namespace

// --- TCustomSoapInvoke ---

TCustomSoapInvoke::TCustomSoapInvoke(std::string_view className, TSoapOperationClass operationClass)
    : TXMLInstruction(className),
      OperationClass(operationClass),
      RemoteOperation(operationClass()) {}

void TCustomSoapInvoke::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  ReadOperationSettings(*node);
  XMLGram::LogFailure(*this, "TCustomSoapInvoke.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    const auto read = [&](const char* name) {
      return XMLInstruction::GetElementValue(*node, name);
    };
    AppendContextFields = IsOn(read("AppendContextFields"));
    AppendResponse = IsOn(read("AppendResponse"));
    Async = IsOn(read("Async"));
    OutputDestination = WideUpperCase(read("OutputDestination"));
    OutputFieldName = WideUpperCase(read("OutputFieldName"));
    OutputSelect = read("OutputSelect");
    Params = node->Select("Params/*");
    if (!RemoteOperation) throw Exception("There is no SoapOperation for " + Name);
    RemoteOperation->Prepare();
  });
}

void TCustomSoapInvoke::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                                  const IXMLCursor::Ref& output) {
  if (!RemoteOperation) throw Exception("There is no SoapOperation for " + Name);
  ISoapOperation& operation = *RemoteOperation;
  // A new envelope on the loaded library: nothing of an earlier run is sent again.
  operation.Unprepare();
  operation.Prepare();
  const TParams params = CollectParams(context);
  for (const auto& [name, value] : params) operation.SetParamAsString(name, value);
  if (Async) {
    StartAsync(params);
  } else {
    operation.Execute();
    TakeReply(context, output);
  }
  TXMLInstruction::DoProcess(context, input, output);
}

// Builds a list, not a map, so a name may occur twice. With AppendContextFields on, an empty
// context entry Id and a declared Id with Value "5", the list holds Id "" and then Id "5",
// followed by the two fixed entries.
TCustomSoapInvoke::TParams TCustomSoapInvoke::CollectParams(IXMLContext* context) const {
  TParams params;
  if (AppendContextFields)
    for (int i = 0; i < context->Count(); ++i) {
      const std::string name = context->GetName(i);
      params.emplace_back(name, context->GetValue(name));
    }
  if (Params)
    for (Params->First(); !Params->Eof(); Params->Next()) {
      const std::string name = Params->GetValue("Name");
      std::string value = context->GetValue(name);
      // An empty context value counts as missing: a request cannot blank out a parameter that
      // declares a default.
      if (value.empty()) value = Params->GetValue("Value");
      params.emplace_back(name, std::move(value));
    }
  params.emplace_back("Action", RemoteOperation->GetMessageName());
  params.emplace_back("ZOLT_OutputFormat", "SOAP");
  return params;
}

void TCustomSoapInvoke::StartAsync(const TParams& params) const {
  // The thread needs an operation of its own because the next run unprepares and refills
  // RemoteOperation, possibly before the delayed call has started.
  const platform::automation::Ref<ISoapOperation> copy = OperationClass();
  copy->SetMessageName(RemoteOperation->GetMessageName());
  copy->SetURL(RemoteOperation->GetURL());
  copy->SetSoapAction(RemoteOperation->GetSoapAction());
  for (const auto& [name, value] : params) copy->SetParamAsString(name, value);
  auto thread = std::make_unique<TCustomSoapInvokeThread>(copy);
  thread->SetInfos("URL[" + copy->GetURL() + "] Action[" + copy->GetSoapAction() + "]");
  // Must be set before Resume. After release no pointer to the thread is kept here, so it has to
  // free itself; until then the unique_ptr frees it if a step throws.
  thread->SetFreeOnTerminate(true);
  thread.release()->Resume();
}

void TCustomSoapInvoke::TakeReply(IXMLContext* context, const IXMLCursor::Ref& output) {
  ISoapOperation& operation = *RemoteOperation;
  const std::string response = operation.GetResponse();
  // Stored before the blank check, so a blank reply still replaces the value of an earlier call.
  // The plain comparison works because preparation upper-cased OutputDestination.
  if (OutputDestination == "CONTEXT") context->SetValue(OutputFieldName, response);
  if (!AppendResponse || SQLDefs::Trim(response).empty()) return;
  // OutputSelect is expanded at each run and after the store above, so its macros can refer to the
  // reply text just put into the context.
  HTTPInvoke::AppendNodes(operation.GetOutputMessage()->Select("*"),
                          XMLApp::ExpandParams(OutputSelect, context), output);
}

// --- LibInvoke, COMInvoke ---

void TLibInvoke::ReadOperationSettings(const IXMLCursor& node) {
  RemoteOperation->SetMessageName(XMLInstruction::GetElementValue(node, "Action"));
  RemoteOperation->SetURL(XMLInstruction::GetElementValue(node, "Library"));
  RemoteOperation->SetSoapAction(XMLInstruction::GetElementValue(node, "EntryPoint"));
}

void TCOMInvoke::ReadOperationSettings(const IXMLCursor& node) {
  RemoteOperation->SetMessageName(XMLInstruction::GetElementValue(node, "Action"));
  RemoteOperation->SetURL(XMLInstruction::GetElementValue(node, "ProgID"));
}

// --- TCustomSoapInvokeThread ---

TCustomSoapInvokeThread::TCustomSoapInvokeThread(
    platform::automation::Ref<ISoapOperation> operation)
    : TXMLThread("TCustomSoapInvokeThread"), operation_(std::move(operation)) {}

void TCustomSoapInvokeThread::Execute() {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  try {
    operation_->Execute();
  } catch (const std::exception& e) {
    // The run that started the call does not wait for it, so the failure is logged here instead of
    // being raised to the instruction.
    HTTPInvoke::WriteAsyncErrorLog(std::string(e.what()) +
                                   "\r\nTCustomSoapInvokeThread.Execute - " +
                                   operation_->GetMessageName());
  }
}

}  // namespace zolt
