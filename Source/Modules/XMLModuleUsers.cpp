/*
 * Reads users and group flags from the application's security document and applies them as rules
 * for recipients, senders and reserved names. OfferedRecipients is the one source for both the
 * list a form shows and the check of the posted list, so the two agree while the document stays
 * the same. The document is fetched anew in each call and nothing is cached here.
 */
#include "Source/Modules/XMLModuleUsers.h"

#include <array>

#include "Source/Core/WideStrings.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Security/XMLAppSecurity.h"
#include "platform/automation/Exceptions.h"

namespace zolt::XMLModuleUsers {

using XMLAppSecurity::Child;
using XMLAppSecurity::Children;
using XMLAppSecurity::ChildText;

namespace {

// Without a cursor or a document the result is an empty node. The callers pass it straight on to
// Child and Children and make no test of their own.
platform::xmldom::Node SecurityRoot(const platform::automation::Ref<IXMLCursor>& document) {
  if (!document) return {};
  const auto doc = document->Document();
  return doc ? doc->DocumentElement() : platform::xmldom::Node();
}

platform::automation::Ref<IXMLCursor> CurrentSecurityDocument() {
  return XMLApplication != nullptr ? XMLApplication->SecurityDocument() : nullptr;
}

}  // namespace

// The cast to unsigned matters where char is signed: bytes from 0x80 up would be negative there,
// count as blanks, and UTF-8 letters at either end would be cut.
std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

std::vector<TRecipient> OfferedRecipients() {
  std::vector<TRecipient> recipients;
  const auto document = CurrentSecurityDocument();
  for (const auto& user : Children(Child(SecurityRoot(document), "Users"), "User")) {
    TRecipient recipient{ChildText(user, "Name"), ChildText(user, "Email")};
    // Filling Email here lets CheckRecipients compare one field only, and gives the form a value
    // that the check will accept.
    if (recipient.Email.empty()) recipient.Email = recipient.Name;
    recipients.push_back(std::move(recipient));
  }
  return recipients;
}

void AppendUsers(IXMLCursor& output) {
  const IXMLCursor::Ref users = output.AppendChild("Users", "");
  for (const auto& recipient : OfferedRecipients()) {
    const IXMLCursor::Ref user = users->AppendChild("User", "");
    user->AppendChild("Name", recipient.Name);
    user->AppendChild("Email", recipient.Email);
  }
}

void CheckRecipients(std::string_view toList) {
  const auto offered = OfferedRecipients();
  size_t position = 0;
  // "ann; bob," gives "ann", "bob" and an empty last piece, which is skipped. A list of nothing
  // but separators therefore passes without an error.
  while (position <= toList.size()) {
    const size_t end = toList.find_first_of(",;", position);
    const std::string address =
        Trim(toList.substr(position, end == std::string_view::npos ? toList.npos : end - position));
    if (!address.empty()) {
      const std::string upper = WideUpperCase(address);
      bool known = false;
      for (const auto& recipient : offered)
        if (WideUpperCase(recipient.Email) == upper) known = true;
      // One unknown address refuses the whole list; nothing is filtered out of it.
      if (!known) throw Exception("ZOLT_INVALID_RECIPIENT");
    }
    if (end == std::string_view::npos) break;
    position = end + 1;
  }
}

TSender SenderOf(const IXMLContext& context) {
  TSender sender;
  if (context.GetValue("ZOLT_Authenticated") == "1") {
    sender.Address = context.GetValue("ZOLT_UserName");
    sender.Name = context.GetValue("ZOLT_UserFullName");
  }
  if (sender.Address.empty()) {
    // A caller may have a full name but no user name. Clearing it keeps that person's name from
    // appearing beside the contact address.
    sender.Name.clear();
    if (XMLApplication != nullptr && XMLApplication->GetInitParams() != nullptr)
      sender.Address = XMLApplication->GetInitParams()->GetValue("ZOLT_ContactEmail");
  }
  return sender;
}

bool IsIdentityName(std::string_view name) {
  // Keep the size equal to the number of entries: a larger size would leave empty entries, and an
  // empty name would then count as an identity name.
  static constexpr std::array<std::string_view, 9> kIdentity = {
      "ZOLT_Authenticated", "ZOLT_UserID",        "ZOLT_UserName",
      "ZOLT_UserFullName",  "ZOLT_UserMessenger", "ZOLT_Guest",
      "ZOLT_Session",       "ZOLT_Password",      "ZOLT_Handled"};
  const std::string upper = WideUpperCase(name);
  for (const auto identity : kIdentity)
    if (WideUpperCase(identity) == upper) return true;
  const auto document = CurrentSecurityDocument();
  for (const auto& group : Children(Child(SecurityRoot(document), "Groups"), "Group")) {
    // A group's flag goes by its FieldName, and by its Name only when FieldName is empty.
    std::string flag = ChildText(group, "FieldName");
    if (flag.empty()) flag = ChildText(group, "Name");
    if (!flag.empty() && WideUpperCase(flag) == upper) return true;
  }
  return false;
}

}  // namespace zolt::XMLModuleUsers
