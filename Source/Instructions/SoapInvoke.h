#pragma once
// SoapInvoke: calls one SOAP operation over HTTP through its own TSoapOperation, appends the
// answer under the output cursor, copies chosen values of it to the input document, the context,
// cookies, the profile or the session document, then runs its child instructions.
//
// Every run builds a new envelope (setting MessageName unprepares the operation), so values of
// one run never reach the next. The message element is InputMessage ("prefix:Name"; the prefix
// is bound to InputMessageNameSpace). With BindingStyle and InputKind both DOCUMENT the message
// takes deep copies of the input nodes (narrowed by InputSelect); otherwise one element per
// InputParams/Param, valued from the Input node, else the context. With WSDLImplementation
// ".NET" the namespace is the message element's default namespace and the parameter elements
// carry no prefix, so they belong to it. OutputSelect (macros expanded) selects from the answer's
// first node, the first child of the reply's message element. With DynamicBinding "TRUE" (any case)
// the WSDL is fetched on every run. HTTPUserName and HTTPPassword are upper-cased when read and
// sent so. OutputParams/Param (Name, SourceField defaulting to Name, Destination) read the appended
// answer: INPUT (with an input document), CONTEXT, COOKIES, PROFILE and SESSION (when the
// request has that document); any other word stores into the context.
//
// Errors: a failed preparation adds "TSoapInvoke.PrepareFromDOMElement - Name=<name>" to the
// request's error trace and is raised again; a run's failures (WSDL, transport, SOAP faults,
// cursors) pass out unchanged, and then no value is distributed and no child runs. The
// instruction belongs to one gram and runs on its request's thread.

#include <string>

#include "Source/Core/XMLUtilsSoap.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

class TSoapInvoke : public TXMLInstruction {
 public:
  TSoapInvoke();

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  // ProcessHTTPRequest, then the child instructions.
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  void ProcessHTTPRequest(IXMLContext* context, const IXMLCursor::Ref& input,
                          const IXMLCursor::Ref& output);

  // The TSoapOperation created with the instruction, reused by every run.
  platform::automation::Ref<ISoapOperation> RemoteOperation;
  std::string BindingStyle;
  bool DynamicBinding = false;
  std::string InputKind;
  std::string InputMessage;
  std::string InputMessageNameSpace;
  IXMLCursor::Ref InputParams;
  std::string InputSelect;
  std::string Location;
  IXMLCursor::Ref OutputParams;
  std::string OutputSelect;
  std::string HTTPPassword;
  std::string SoapAction;
  std::string HTTPUserName;
  std::string WSDL;
  std::string WSDLImplementation;

 protected:
  ~TSoapInvoke() override = default;

 private:
  void BuildMessage(IXMLContext* context, const IXMLCursor::Ref& input);
  void DistributeOutputParams(IXMLContext* context, const IXMLCursor::Ref& input,
                              const IXMLCursor::Ref& output);
  void TraceStep(const char* text) const;
};

}  // namespace zolt
