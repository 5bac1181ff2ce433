#pragma once
// Remote operations: one SOAP 1.1 request envelope sent to an endpoint, and the reply envelope
// turned into a cursor over the returned values.
//
// TCustomSoapOperation builds the envelope, holds the parameter list read from a WSDL document,
// cleans the reply (namespace prefixes, the first processing instruction, default namespace
// declarations), raises SOAP faults with their faultstring and implements ISoapOperation. Only
// the transport differs between the kinds:
// - TSoapOperation posts the request over HTTP (TXMLHTTP; its time-outs bound every wait);
// - TLibOperation calls a function of a shared object, extern "C" const char* fn(const char*),
//   with the request and the reply as zero-terminated Windows-1252 text; the reply stays the
//   library's memory, is copied at once and never freed;
// - TCOMOperation stands for a COM server, which does not exist on this platform: Execute fails.
//
// The request travels as one line without indentation: CR, LF and TAB inside values are written
// as character references, so the values arrive intact. Errors are zolt::Exception with the
// texts "TCustomSoapOperation.<Operation> - <message>" (a SOAP fault: its faultstring alone);
// the state reached before an error stays, and a failed Prepare leaves the operation
// unprepared. An operation serves one thread at a time.

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLHTTP.h"
#include "Source/Core/XMLUtilsSoap.h"
#include "platform/automation/HandlePtr.h"

namespace zolt {

class TCustomSoapOperation;

// A class reference: makes a new, unprepared operation of one kind.
using TSoapOperationClass = platform::automation::Ref<TCustomSoapOperation> (*)();

class TCustomSoapOperation : public platform::automation::TInterfacedObject<ISoapOperation> {
 public:
  TCustomSoapOperation(const TCustomSoapOperation&) = delete;
  TCustomSoapOperation& operator=(const TCustomSoapOperation&) = delete;

  void Close() override;
  bool Eof() override;
  void Execute() override;
  int FieldCount() override;
  void First() override;
  std::string GetFieldName(int index) override;
  std::string GetFieldValue(std::string_view name) override;
  std::string GetParamName(int index) override;
  std::string GetValue(std::string_view xpath) override;
  void Next() override;
  void Open() override;
  int ParamCount() override;
  void Prepare() override;
  bool Prepared() override { return prepared_; }
  void SetParamAsString(std::string_view name, std::string_view value) override;
  void Unprepare() override;

  IXMLCursor::Ref GetInputMessage() override { return inputMessage_; }
  bool GetKeepNamespaces() override { return keepNamespaces_; }
  void SetKeepNamespaces(bool value) override { keepNamespaces_ = value; }
  std::string GetMessageName() override { return messageName_; }
  void SetMessageName(std::string_view value) override;
  IXMLCursor::Ref GetOutputMessage() override { return outputMessage_; }
  // The base has no credentials and no time-out: empty texts and 0, setters that do nothing.
  std::string GetPassword() override { return {}; }
  void SetPassword(std::string_view) override {}
  std::string GetResponse() override { return response_; }
  std::string GetSoapAction() override { return soapAction_; }
  void SetSoapAction(std::string_view value) override;
  std::int32_t GetTimeout() override { return 0; }
  void SetTimeout(std::int32_t) override {}
  std::string GetURL() override { return url_; }
  void SetURL(std::string_view value) override { url_ = value; }
  std::string GetUserName() override { return {}; }
  void SetUserName(std::string_view) override {}
  std::string GetValues(std::string_view name) override { return GetValue(name); }
  void SetValues(std::string_view name, std::string_view value) override {
    SetParamAsString(name, value);
  }
  std::string GetWSDL() override { return wsdl_; }
  void SetWSDL(std::string_view value) override { wsdl_ = value; }

  // One item per part of the WSDL message, in document order: name "=" type.
  const TWideStrings& ParamList() const { return paramList_; }
  IXMLCursor::Ref GetSoapRequest() const { return soapRequest_; }
  IXMLCursor::Ref GetSoapResponse() const { return soapResponse_; }

 protected:
  // An empty parameter list, namespaces kept.
  TCustomSoapOperation() = default;
  // Unprepares.
  ~TCustomSoapOperation() override;

  // Sends request (the envelope as one line) and stores the reply text in response_.
  virtual void InternalExecute(const std::string& request) = 0;
  // Cleans response_ and loads it as the reply document, the output message on the content of
  // its body.
  void ReadReply();
  // Raises the fault that the current output node carries, if it is one.
  void CheckFault() const;
  // The kind's own preparation, after the envelope is built.
  virtual void InternalPrepare() = 0;

  IXMLCursor::Ref inputMessage_;
  TWideStrings paramList_;
  bool keepNamespaces_ = true;
  std::string messageName_;
  bool prepared_ = false;
  IXMLCursor::Ref soapRequest_;
  IXMLCursor::Ref outputMessage_;
  std::string soapAction_;
  IXMLCursor::Ref soapResponse_;
  std::string wsdl_;
  std::string response_;
  std::string url_;

 private:
  // The reply cleaning: namespace prefixes (when not kept), the first processing instruction,
  // default namespace declarations.
  std::string CleanResponse(std::string_view text) const;
  // Fails with "TCustomSoapOperation.<operation> - OutputMessage is nil" without an output.
  void RequireOutput(const char* operation) const;
  void RequireParamList(const char* operation) const;
};

// SOAP over HTTP: URL is the address posted to, SoapAction goes into the SOAPAction header,
// UserName, Password and Timeout are those of the HTTP client (Timeout its ConnectTimeout,
// 300000 ms unless set). With a WSDL address, Prepare fetches it and reads the parts of the
// message named MessageName into the parameter list.
class TSoapOperation final : public TCustomSoapOperation {
 public:
  TSoapOperation();
  static platform::automation::Ref<TCustomSoapOperation> Create();

  std::string GetPassword() override { return http_->Password; }
  void SetPassword(std::string_view value) override { http_->Password = value; }
  void SetSoapAction(std::string_view value) override;
  std::int32_t GetTimeout() override;
  // A negative time-out counts as 0.
  void SetTimeout(std::int32_t value) override;
  std::string GetUserName() override { return http_->UserName; }
  void SetUserName(std::string_view value) override { http_->UserName = value; }

  // The HTTP client, for its trace events.
  TXMLHTTP& HTTP() { return *http_; }

 protected:
  void InternalExecute(const std::string& request) override;
  void InternalPrepare() override;

 private:
  // The request header lines: the content type and the quoted SOAP action.
  void SetRequestHeaders();
  void ReadParamList();
  // Fails the call answered with an error status: with the fault of the reply when it holds
  // one, else with the status.
  [[noreturn]] void FailOnStatus(int status);

  std::unique_ptr<TXMLHTTP> http_;
};

// A function of a shared object: URL is the library's file, SoapAction the function's name.
// Prepare loads the library (a name without '/' is looked for beside the program first, then
// on the loader's path; a name ending in ".dll" is also tried with ".so" in its place) and
// finds the function; the library stays loaded until the operation goes or is prepared again.
// A null reply is an empty Response, which then fails to load as the reply document.
class TLibOperation final : public TCustomSoapOperation {
 public:
  TLibOperation() = default;
  static platform::automation::Ref<TCustomSoapOperation> Create();

 protected:
  void InternalExecute(const std::string& request) override;
  void InternalPrepare() override;

 private:
  using TEntryPoint = const char* (*)(const char*);

  platform::automation::HandlePtr<void, dlclose> library_;
  TEntryPoint function_ = nullptr;
};

// URL is a ProgID or CLSID text. Preparing does nothing; Execute raises
// "TCOMOperation.Execute - COM servers do not exist on this platform (ProgID=" URL ")".
class TCOMOperation final : public TCustomSoapOperation {
 public:
  TCOMOperation() = default;
  static platform::automation::Ref<TCustomSoapOperation> Create();

 protected:
  void InternalExecute(const std::string& request) override;
  void InternalPrepare() override {}
};

// The text routines of the remote operations.
namespace SoapOperation {

// The XML as one line: CR, LF and TAB in text and attribute values as character references
// (split out of CDATA sections, which cannot hold one), elsewhere in markup as blanks, and
// dropped between top-level nodes.
std::string SingleLineXML(std::string_view xml);

// The namespace prefixes declared anywhere in the XML (xmlns:P attributes), but for "SOAP-ENV"
// itself, removed from element and attribute names whose prefix matches one without regard to
// case. Declarations, text, attribute values, comments and CDATA sections stay as they are.
std::string StripNamespacePrefixes(std::string_view xml);

// The text without its first processing instruction: from the first "<?" through the first
// "?>" after it, when both are there.
std::string RemoveFirstProcessingInstruction(std::string_view xml);

// The XML as traces may show it: the values of elements and attributes whose name holds the
// word "password" as "..."; a text that does not parse is given back unchanged.
std::string MaskPasswordsInXML(std::string_view xml);

// The library that a shared-object operation names, opened: raises "Cannot load " name.
void* LoadLibrary(std::string_view name);

}  // namespace SoapOperation

}  // namespace zolt
