#pragma once
// The WSDL 1.1 description of an application's services, as SOAP clients read it.
//
// The description is built from the service descriptions (XMLService elements) that the
// collection loader kept for each module of one collection: one named service (whatever its
// Scope), the PUBLISHED services of one module, or the PUBLISHED services of every module, in
// collection order. Every parameter is a string. The binding is rpc/encoded unless the request
// asks for "document" (exactly), which gives document/literal with one schema element per
// message.
//
// The document's elements carry no namespace of their own: the default namespace (WSDL 1.1) is
// added to the text by placing its declaration after every declaration of the xsd prefix, the
// one of the root and those that a merged schema file brings along.
//
// Errors: "Cannot found XMLService <name>", "XMLModule is nil for <name>", "Cannot found
// XMLModule <name>"; a missing or malformed schema file passes its load error. The writer only
// reads the collection's components and descriptions.

#include <string>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Server/Collection/XMLCollectionIntf.h"

namespace zolt::XMLAdmWSDL {

inline constexpr const char* kWSDLNamespace = "http://schemas.xmlsoap.org/wsdl/";
inline constexpr const char* kSoapNamespace = "http://schemas.xmlsoap.org/wsdl/soap/";
inline constexpr const char* kXSDNamespace = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char* kSoapHttpTransport = "http://schemas.xmlsoap.org/soap/http";
inline constexpr const char* kSoapEncoding = "http://schemas.xmlsoap.org/soap/encoding/";

// What a request asks to be described (context values ZOLT_Host, ZOLT_ScriptName,
// XMLService, XMLModule, BindingStyle; Instance is the init parameter ZOLT_InstanceName).
struct TWSDLRequest {
  std::string Instance;
  std::string Host;
  std::string ScriptName;
  std::string XMLService;
  std::string XMLModule;
  std::string BindingStyle;

  static TWSDLRequest FromContext(const IXMLContext& context, std::string instance);
};

// The WSDL text for request over collection (null: a pool without collections, which
// describes nothing).
std::string BuildWSDL(IXMLCollection2* collection, const TWSDLRequest& request);

// Every declaration of the xsd prefix in text followed by a blank and the declaration of the
// default namespace as the WSDL 1.1 namespace.
std::string AddDefaultNamespace(const std::string& text);

}  // namespace zolt::XMLAdmWSDL
