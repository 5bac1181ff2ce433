/*
 * Builds the XML reply for a failed request and leaves it in the request. An exception is first
 * reduced to one message, and both forms of ErrorXML then go through ErrorXMLText.
 */
#include "Source/Core/XMLUtilsErrorXML.h"

#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsText.h"

namespace zolt::XMLUtils {

std::string ErrorXMLText(std::string_view code, std::string_view message) {
  // The template's two places are filled here, never by a printf-style routine.
  const std::string_view kTemplate = kErrorXMLTemplate;
  // Both places are looked up in the constant template, not in the growing text, so a %s inside
  // code or message stays plain text.
  const size_t first = kTemplate.find("%s");
  const size_t second = kTemplate.find("%s", first + 2);
  std::string text(kTemplate.substr(0, first));
  text.append(code.empty() ? "Server" : code);
  text.append(kTemplate.substr(first + 2, second - first - 2));
  text.append(EscapeCDATA(message));
  text.append(kTemplate.substr(second + 2));
  return text;
}

std::string ErrorXMLMessage(IXMLRequest& request, const std::exception& e) {
  // A request that is no IXMLRequest2 gives null here, and e's own text is used.
  auto* extended = dynamic_cast<IXMLRequest2*>(&request);
  TWideStrings* errors = extended ? extended->GetLogErrors() : nullptr;
  return errors && errors->Count() > 0 ? errors->Strings(0) : e.what();
}

void ErrorXML(IXMLRequest& request, std::string_view message) {
  request.SetContentType("text/xml");
  request.SetContent(ErrorXMLText(request.ErrorCode(), message));
}

void ErrorXML(IXMLRequest& request, const std::exception& e) {
  ErrorXML(request, ErrorXMLMessage(request, e));
}

}  // namespace zolt::XMLUtils
