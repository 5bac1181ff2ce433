#pragma once
// LibInvoke and COMInvoke: an action served by a shared-object function (TLibOperation) or a COM
// server (TCOMOperation), called with a SOAP request message built from the context and the
// declared parameters. Both are TCustomSoapInvoke instructions; the class itself is no element.
//
// Properties (GetElementValue): LibInvoke's Action, Library and EntryPoint, COMInvoke's Action
// and ProgID, read before the shared ones: AppendContextFields, AppendResponse and Async (on for
// "1" or "TRUE" in any case), OutputDestination (upper-cased; only CONTEXT stores the reply
// text), OutputFieldName (upper-cased), OutputSelect, and Params (each child with Name and Value,
// its default). Library is taken as written, never expanded: a request cannot choose the code
// that runs. The operation is prepared with the gram (LibInvoke loads the library and finds its
// function there); each run rebuilds the envelope on the loaded library, so parameters of one run
// never reach the next.
//
// A run sets, in order, every context entry (AppendContextFields), each parameter (the context
// value of its Name, else its Value), then Action (the operation's MessageName) and
// ZOLT_OutputFormat "SOAP". Synchronously it executes, stores the reply text (OutputDestination
// CONTEXT) and appends the reply's content, narrowed by OutputSelect, under the output cursor
// (AppendResponse, a reply not blank). With Async a new operation of the same kind gets the same
// MessageName, URL, SoapAction and parameters before the TCustomSoapInvokeThread is made, so a
// failure there leaves no thread; the thread executes the call one second later and writes a
// failure to the asynchronous error log. The child instructions run in both modes.
//
// COM servers do not exist on this platform: a COMInvoke gram prepares, and its runs fail with
// the operation's refusal (an asynchronous run logs it).
//
// Errors: a failed preparation adds "TCustomSoapInvoke.PrepareFromDOMElement - Name=<name>" to
// the request's error trace and is raised again; "There is no SoapOperation for <name>" without
// an operation; a synchronous run's failures pass out unchanged. The instruction belongs to one
// gram and runs on its request's thread; the thread uses only its own operation.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Source/Core/XMLThread.h"
#include "Source/Core/XMLUtilsSoap.h"
#include "Source/Net/SoapOperation.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

class TCustomSoapInvoke : public TXMLInstruction {
 public:
  // Reads the subclass's properties (ReadOperationSettings), then the base and shared ones, and
  // prepares the operation.
  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  bool AppendContextFields = false;
  bool AppendResponse = false;
  bool Async = false;
  std::string OutputDestination;
  std::string OutputFieldName;
  std::string OutputSelect;
  IXMLCursor::Ref Params;
  // Makes operations of the subclass's kind.
  TSoapOperationClass OperationClass = nullptr;
  platform::automation::Ref<ISoapOperation> RemoteOperation;

 protected:
  TCustomSoapInvoke(std::string_view className, TSoapOperationClass operationClass);
  ~TCustomSoapInvoke() override = default;

  // The subclass's own properties, set on the operation.
  virtual void ReadOperationSettings(const IXMLCursor& node) = 0;

 private:
  using TParams = std::vector<std::pair<std::string, std::string>>;

  // The run's parameters in the order they are set: context entries, declared parameters,
  // Action and ZOLT_OutputFormat.
  TParams CollectParams(IXMLContext* context) const;
  // The call, with its own operation, handed to a started thread.
  void StartAsync(const TParams& params) const;
  void TakeReply(IXMLContext* context, const IXMLCursor::Ref& output);
};

class TLibInvoke : public TCustomSoapInvoke {
 public:
  TLibInvoke() : TCustomSoapInvoke("TLibInvoke", TLibOperation::Create) {}

 protected:
  ~TLibInvoke() override = default;
  // MessageName := Action, URL := Library, SoapAction := EntryPoint.
  void ReadOperationSettings(const IXMLCursor& node) override;
};

class TCOMInvoke : public TCustomSoapInvoke {
 public:
  TCOMInvoke() : TCustomSoapInvoke("TCOMInvoke", TCOMOperation::Create) {}

 protected:
  ~TCOMInvoke() override = default;
  // MessageName := Action, URL := ProgID.
  void ReadOperationSettings(const IXMLCursor& node) override;
};

// One asynchronous LibInvoke or COMInvoke call on its own operation: sleeps one second,
// executes, drops the reply; a failure goes to the asynchronous error log with the message
// name. Frees itself when done.
class TCustomSoapInvokeThread : public TXMLThread {
 public:
  explicit TCustomSoapInvokeThread(platform::automation::Ref<ISoapOperation> operation);

 protected:
  void Execute() override;

 private:
  platform::automation::Ref<ISoapOperation> operation_;
};

}  // namespace zolt
