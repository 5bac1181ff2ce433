#pragma once
// Running a remote operation on a request's context: its input parameters are filled from the
// context values of the same names and its result fields come back as context values.
//
// ISoapOperation is the interface of the remote operations (a SOAP call over HTTP, or a
// shared-object or COM call behind the same interface), implemented by the network layer. The
// usual order of calls: set URL, SoapAction, MessageName (and
// WSDL), Prepare, set the parameters and the credentials, Open (or Execute), walk the output
// message (First, Eof, Next, FieldCount, GetFieldName, GetValue), Close. Its methods raise the
// operation's own failures (not prepared, no WSDL, transport and SOAP faults, index out of
// range). An operation serves one thread at a time. Scripts call every method by name
// (XMLDispatch.cpp), Eof as EOF.

#include <cstdint>
#include <string>
#include <string_view>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLDispatch.h"
#include "platform/automation/Ref.h"

namespace zolt {

class IXMLContext;

class ISoapOperation : public platform::automation::IDispatch {
 public:
  ZOLT_DISPATCH_FROM_TABLE

  // Releases the response text, the response document and the output message.
  virtual void Close() = 0;
  // The output message is past its last node. (The system's name EOF is a C macro.)
  virtual bool Eof() = 0;
  // Sends the request and turns the reply into the output message; a SOAP fault raises its
  // faultstring.
  virtual void Execute() = 0;
  // The child nodes (text nodes included) of the current output node: their count, names and
  // texts.
  virtual int FieldCount() = 0;
  virtual void First() = 0;
  virtual std::string GetFieldName(int index) = 0;
  virtual std::string GetFieldValue(std::string_view name) = 0;
  // The name of part index (0-based) of the WSDL message.
  virtual std::string GetParamName(int index) = 0;
  // The text of the first node xpath selects from the current output node.
  virtual std::string GetValue(std::string_view xpath) = 0;
  virtual void Next() = 0;
  // Execute, then walks the child nodes of the first output node.
  virtual void Open() = 0;
  // The number of parts of the WSDL message.
  virtual int ParamCount() = 0;
  // Builds the request envelope and the input message once.
  virtual void Prepare() = 0;
  // Whether the request envelope and the input message have been built.
  virtual bool Prepared() = 0;
  // Prepares when needed, then sets the input value name ("@name" for an attribute of the
  // message element).
  virtual void SetParamAsString(std::string_view name, std::string_view value) = 0;
  // Releases the request and the reply documents; the parameter list and Response stay.
  virtual void Unprepare() = 0;

  virtual IXMLCursor::Ref GetInputMessage() = 0;
  virtual bool GetKeepNamespaces() = 0;
  virtual void SetKeepNamespaces(bool value) = 0;
  virtual std::string GetMessageName() = 0;
  // Unprepares, then stores the name.
  virtual void SetMessageName(std::string_view value) = 0;
  virtual IXMLCursor::Ref GetOutputMessage() = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(std::string_view value) = 0;
  virtual std::string GetResponse() = 0;
  virtual std::string GetSoapAction() = 0;
  virtual void SetSoapAction(std::string_view value) = 0;
  // Milliseconds.
  virtual std::int32_t GetTimeout() = 0;
  virtual void SetTimeout(std::int32_t value) = 0;
  virtual std::string GetURL() = 0;
  virtual void SetURL(std::string_view value) = 0;
  virtual std::string GetUserName() = 0;
  virtual void SetUserName(std::string_view value) = 0;
  // The indexed property Values[name]: read as GetValue, written as SetParamAsString.
  virtual std::string GetValues(std::string_view name) = 0;
  virtual void SetValues(std::string_view name, std::string_view value) = 0;
  virtual std::string GetWSDL() = 0;
  virtual void SetWSDL(std::string_view value) = 0;
};

namespace XMLUtils {

// Prepares the operation when needed, sets each parameter from the context value of its name
// (empty when absent), opens it, copies the result (FetchSoapOperation) and closes it, also
// when the copy fails. Failures are re-raised with the context line
// "XMLUtils.ExecuteSoapOperation - ".
void ExecuteSoapOperation(ISoapOperation& operation, IXMLContext& context);

// Copies the fields of the current result element into the context (each set to empty text
// when the output is at its end); further result elements are not visited. Failures are
// re-raised with the context line "XMLUtils.FetchSoapOperation - ".
void FetchSoapOperation(ISoapOperation& operation, IXMLContext& context);

}  // namespace XMLUtils

}  // namespace zolt
