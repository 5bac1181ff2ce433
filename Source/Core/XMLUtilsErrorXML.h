#pragma once
// The short XML error reply of a failed request whose output format is XML:
// <Error><Code>code</Code><Message><![CDATA[message]]></Message></Error>, without a
// declaration. Touches only the request it is given.

#include <exception>
#include <string>
#include <string_view>

namespace zolt {
class IXMLRequest;
}

namespace zolt::XMLUtils {

// The reply's template: the code, then the message.
inline constexpr std::string_view kErrorXMLTemplate =
    "<Error><Code>%s</Code><Message><![CDATA[%s]]></Message></Error>";

// The reply text: the code as given ("Server" when empty) and the message escaped for its
// CDATA section, so that a message holding "]]>" still gives well-formed XML.
std::string ErrorXMLText(std::string_view code, std::string_view message);

// Leaves the reply in the request: the request's error code, and the first entry of its error
// list (e's message when the list is empty or absent); content type text/xml. Sending is the
// caller's. What the request's operations raise passes through.
void ErrorXML(IXMLRequest& request, const std::exception& e);
// The message ErrorXML shows for e.
std::string ErrorXMLMessage(IXMLRequest& request, const std::exception& e);
// Leaves the reply with the request's error code and message in the request.
void ErrorXML(IXMLRequest& request, std::string_view message);

}  // namespace zolt::XMLUtils
