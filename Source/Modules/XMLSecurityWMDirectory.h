#pragma once
// The directory logins of the security module: LDAP (a bind as the user, the user's groups
// searched in the directory and mapped to security groups of the file) and WinNT (refused: no
// Windows domain can be reached from this system).
//
// The security module reaches them through TDirectoryLoginHost, which gives them the request's
// context, the settings, the session cookie and the security document's locked update. The
// directory is asked before the security lock is taken, so a slow directory never holds it
// and a failed bind or group search changes nothing.
//
// Failures raise the general exception with the message of the login form: "ERR_USERNAME_NULL",
// "ERR_LOGIN_FAILED", "ERR_DISABLED_ACCOUNT", libldap's text of a failed user bind,
// "TXMLSecurityWM.ZOLT_LoginAfterXMLGram.GetLDAPGroups - " and libldap's text of a failed
// group search, and for WinNT Path + " Exception: WinNT directories are not available on this
// system".

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "platform/xmldom/Node.h"

namespace zolt {

// What a directory login needs of the security module serving the request.
class TDirectoryLoginHost {
 public:
  virtual ~TDirectoryLoginHost() = default;
  // The request's context.
  virtual IXMLContext& Context() = 0;
  // InitParams name; empty when absent.
  virtual std::string InitParam(std::string_view name) = 0;
  // The session cookie becomes the closed marker.
  virtual void ClearSessionCookie() = 0;
  // Under the security lock: change edits the security document, which is then saved.
  virtual void UpdateSecurityDocument(const std::function<void(IXMLCursor& document)>& change) = 0;
  // The next value of the generator "GENERAL".
  virtual std::string NextGeneralID() = 0;
  // A new session key.
  virtual std::string NewSessionKey() = 0;
  // The end of a session opened now, as the decimal text stored in User/SessionExpiration.
  virtual std::string SessionExpirationText() = 0;
  // The context gets the identity and group flags of user (a Users/User element).
  virtual void CopyUserIdentity(const platform::xmldom::Node& user, std::string_view userName) = 0;
};

namespace XMLSecurityWMDirectory {

// The bind flags: the bitwise or of the flags of the LDAP_* switches that are "1".
unsigned GetLDAPBindFlags(TDirectoryLoginHost& host);

// Bound as context LDAP_UserName with context Password, the directory paths of the groups that
// LDAP_MembershipFilter finds below LDAP_SearchURL.
std::vector<std::string> GetLDAPGroups(TDirectoryLoginHost& host);

// The security group whose DirectoryGroupName is the DN of path (after "LDAP://" and its
// server) in upper case, added to userGroups unless listed; a path of no group adds nothing.
void AddDirectoryGroup(const platform::xmldom::Node& docGroups,
                       const platform::xmldom::Node& userGroups, std::string_view path);
// The same for a directory group's name.
void AddWinNTGroup(const platform::xmldom::Node& docGroups,
                   const platform::xmldom::Node& userGroups, std::string_view name);

// name is upper case, password as sent; true after opening the session.
bool LoginLDAP(TDirectoryLoginHost& host, const std::string& name, const std::string& password);
// Checks the blanks, builds the WinNT path, clears the session cookie and raises.
[[noreturn]] void LoginWinNT(TDirectoryLoginHost& host, const std::string& name,
                             const std::string& password);

}  // namespace XMLSecurityWMDirectory
}  // namespace zolt
