#pragma once
// What the mail and messenger modules share: the users of the security file offered to a
// sender as recipients, the check that a posted recipient list names only those, the sender
// taken from the caller's identity, and the rule that keeps a page link on this site.
//
// The security document is read through the application's counted reference, so a reload
// running meanwhile never changes what these helpers read.

#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"

namespace zolt::XMLModuleUsers {

// One offered recipient: the user's Name and Email (the Name when Email is empty).
struct TRecipient {
  std::string Name;
  std::string Email;
};

// The users of the application's security document, in document order; none without one.
std::vector<TRecipient> OfferedRecipients();

// Appends Users to output's current node with one User (Name, Email) per offered recipient.
void AppendUsers(IXMLCursor& output);

// Raises "ZOLT_INVALID_RECIPIENT" unless every address of toList (split at ',' and ';',
// trimmed, empty pieces skipped) is the Email, or else the Name, of an offered recipient
// (compared without regard to case).
void CheckRecipients(std::string_view toList);

// The sender of a mail or message: the authenticated caller (ZOLT_UserName, ZOLT_UserFullName
// with ZOLT_Authenticated "1"), else the application's ZOLT_ContactEmail with an empty name.
// Posted sender fields never count, so nobody can send in another user's name.
struct TSender {
  std::string Address;
  std::string Name;
};
TSender SenderOf(const IXMLContext& context);

// The names a page URL or a return URL must not set in the request context: the identity
// values the authentication writes and the group flags of the security document.
bool IsIdentityName(std::string_view name);

// text without leading and trailing characters up to the blank.
std::string Trim(std::string_view text);

}  // namespace zolt::XMLModuleUsers
