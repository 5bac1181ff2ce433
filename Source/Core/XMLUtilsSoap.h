#pragma once
// Running a remote operation on a request's context: its input parameters are filled from the
// context values of the same names and its result fields come back as context values.
//
// ISoapOperation is the interface of the remote operations (a SOAP call described by a WSDL, or
// a DLL or COM call behind the same interface), implemented by the network layer; what is
// declared here is what the parameter copy uses of it. Its methods raise the operation's own
// failures (not prepared, no WSDL, transport and SOAP faults, index out of range).

#include <string>
#include <string_view>

#include "platform/automation/Ref.h"

namespace zolt {

class IXMLContext;

class ISoapOperation : public platform::automation::IInterface {
 public:
  // Whether the request envelope and the input message have been built.
  virtual bool Prepared() = 0;
  // Builds them once.
  virtual void Prepare() = 0;
  // The number of parts of the input message; GetParamName(i) names part i (0-based).
  virtual int ParamCount() = 0;
  virtual std::string GetParamName(int index) = 0;
  // Prepares when needed, then sets the input value name.
  virtual void SetParamAsString(std::string_view name, std::string_view value) = 0;
  // Makes the call and positions the output message on the first result element.
  virtual void Open() = 0;
  // Releases the response and the output message.
  virtual void Close() = 0;
  // The output message is past its last element. (The system's name EOF is a C macro.)
  virtual bool Eof() = 0;
  // The child nodes of the current result element: their count, names and texts.
  virtual int FieldCount() = 0;
  virtual std::string GetFieldName(int index) = 0;
  virtual std::string GetFieldValue(std::string_view name) = 0;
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
