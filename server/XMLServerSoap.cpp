/*
 * Recognizes a SOAP 1.1 call in a posted XML body and turns its message into named values and an
 * action. ReadSoapCall checks the method and media type, decodes and parses the body, finds the
 * message, and lets CallOf read it. It ends in one of three ways: none for a request that is not
 * SOAP, a call with only Failure set, or a call that was read.
 */
#include "server/XMLServerSoap.h"

#include "Source/Core/XMLUtilsCharset.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"
#include "platform/xmldom/Document.h"

namespace zolt::XMLServer {

namespace {

using platform::xmldom::Node;
using platform::xmldom::NodeType;

// Matching on local name and namespace accepts whatever prefix the client chose. The leading slash
// ties the match to the document's root element.
constexpr const char* kEnvelopeRoot =
    "/*[local-name()='Envelope' and namespace-uri()='http://schemas.xmlsoap.org/soap/envelope/']";
// Relative to the envelope; the last step takes the Body's first child element, passing over text
// and comments.
constexpr const char* kBodyOfRoot =
    "*[local-name()='Body' and namespace-uri()='http://schemas.xmlsoap.org/soap/envelope/']/*[1]";

// Without a colon, find gives npos, and npos + 1 wraps to 0, so the whole name is kept:
// "m:GetPrice" and "GetPrice" both give "GetPrice".
std::string LocalName(const std::string& name) { return name.substr(name.find(':') + 1); }

// The SOAPAction header as sent; none without one.
std::optional<std::string> SoapActionHeader(const platform::host::THttpWebRequest& web) {
  for (const auto& [name, value] : web.Headers())
    if (platform::os::SameAsciiText(name, "SOAPAction")) return value;
  return std::nullopt;
}

std::string Unquoted(std::string value) {
  // The size test keeps a lone quote from counting as both ends. A header of two quotes becomes
  // empty, which CallOf treats like no action.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return value;
}

// A body that names its encoding is read in it; one that names none as a form's values are: as
// it stands when it is UTF-8, else in the system code page (what the framework's own SOAP
// client sends).
std::string BodyText(const platform::host::THttpWebRequest& web) {
  const std::string type = web.GetFieldByName("Content-Type");
  const std::string bytes = web.Content();
  if (XMLUtils::ContentTypeCharset(type).empty() && XMLUtils::DeclaredEncoding(bytes).empty())
    return platform::os::PeerTextToUtf8(bytes);
  return XMLUtils::ReceivedText(bytes, type);
}

bool IsXMLPost(const platform::host::THttpWebRequest& web) {
  if (web.Method() != "POST") return false;
  const std::string type = web.GetFieldByName("Content-Type");
  // Parameters are cut off first: "Text/XML ; charset=utf-8" becomes "text/xml " and then loses
  // its trailing space.
  std::string media = platform::os::AsciiLowerCase(type.substr(0, type.find(';')));
  while (!media.empty() && media.back() == ' ') media.pop_back();
  return media == "text/xml";
}

TSoapCall CallOf(const Node& message, const std::string& soapAction) {
  TSoapCall call;
  bool namesAction = false;
  for (Node child = message.FirstChild(); child; child = child.NextSibling()) {
    if (child.Type() != NodeType::Element) continue;
    std::string name = LocalName(child.Name());
    // Must come before the next line, which moves name away.
    namesAction = namesAction || name == "Action";
    call.Values.emplace_back(std::move(name), child.Text());
  }
  // With no header action, a message m:GetPrice gives "GetPrice", unless an Action child exists;
  // then Action stays empty and the child's value counts.
  call.Action = soapAction.empty() && !namesAction ? LocalName(message.Name()) : soapAction;
  return call;
}

}  // namespace

std::optional<TSoapCall> ReadSoapCall(const platform::host::THttpWebRequest& web) {
  if (!IsXMLPost(web)) return std::nullopt;
  const std::optional<std::string> header = SoapActionHeader(web);
  const auto failed = [](const std::string& reason) {
    TSoapCall call;
    call.Failure = "XMLServer.ReadSoapCall - " + reason;
    return call;
  };
  // Without the header, a body that is no envelope is an XML post of another kind.
  const auto failure = [&](const std::string& reason) -> std::optional<TSoapCall> {
    // Without the header the request is handled as an ordinary one, not as a failed call.
    if (!header) return std::nullopt;
    return failed(reason);
  };
  const auto document = platform::xmldom::Document::Create();
  std::string text;
  try {
    text = BodyText(web);
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  const platform::xmldom::ParseError parsed = document->LoadXML(text);
  if (parsed.Failed()) return failure("the body is not XML: " + parsed.reason);
  const Node envelope = document->DocumentNode().SelectSingleNode(kEnvelopeRoot);
  if (!envelope) return failure("the body is not a SOAP 1.1 envelope");
  const Node message = envelope.SelectSingleNode(kBodyOfRoot);
  // Reported even without the header, since the envelope has already shown that this is SOAP.
  if (!message) return failed("the envelope's Body holds no message");
  return CallOf(message, Unquoted(header.value_or("")));
}

}  // namespace zolt::XMLServer
