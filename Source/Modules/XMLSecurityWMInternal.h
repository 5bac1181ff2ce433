#pragma once
// What the files of the security module share (XMLSecurityWM*.cpp): the application, the user
// look-up by value and the small text rules of the module.

#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Server/App/XMLApp.h"
#include "platform/xmldom/Node.h"

namespace zolt::XMLSecurityWM {

// The process's application; raises "TXMLSecurityWM - there is no application" without one.
TXMLApplication& Application();
// text without the leading and trailing characters up to the blank.
std::string Trimmed(std::string_view text);
// The Users/User of document whose Name_ is upperName (compared as values); none without one.
platform::xmldom::Node FindUser(const IXMLCursor* document, std::string_view upperName);
// The text of node's child name, created when missing.
void SetChildText(const platform::xmldom::Node& node, std::string_view name, std::string_view text);
// A warning line under TXMLSecurityWM.
void Warn(IXMLRequest* request, const std::string& text);
// The context flag names of the security groups (FieldName, else Name) of the current document.
std::vector<std::string> GroupFlagNames();
// The form that shows the failure: context ZOLT_Exception := message, NextAction := form.
void ShowForm(IXMLContext& context, std::string_view form, std::string_view message);
// Raises the general exception whose message is code.
[[noreturn]] void RaiseCode(std::string_view code);

}  // namespace zolt::XMLSecurityWM
