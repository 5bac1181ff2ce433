#pragma once
// TXMLSecurityWM: the built-in security module. Its actions show the login form, check a login
// against the security document (or a directory), open the session (a new key in the user's
// record, saved, and the session cookies), log the caller out, set or change a password and send
// the browser back to the page that asked for the login.
//
// Stored passwords are written by TPasswordHash; a stored value in the older MD5 form still
// matches and is hashed anew in the same save. Every change of the security document and its
// save go through TXMLApplication::UpdateSecurityDocument, under the security lock, so two
// logins never write the document or its file at the same time; the checks a change relies on
// (the user exists, the stored password is still the one that was checked) are made again
// under that lock.
//
// Failures raise exceptions whose message is the code ("ERR_LOGIN_FAILED" ...); the actions'
// OnException handlers turn them into the login or change-password form with ZOLT_Exception.
// A module serves one request at a time (its collection's); any number of collections may run
// their own instances at once.

#include <string>
#include <string_view>

#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"
#include "platform/os/DateTime.h"
#include "platform/xmldom/Node.h"

namespace zolt {

class TXMLSecurityWM : public TXMLModule {
 public:
  using TXMLModule::TXMLModule;
  static const TXMLModuleClass& StaticClass();
  const TXMLModuleClass& ModuleClass() const override { return StaticClass(); }

  // --- Handlers of the action components.
  void ZOLT_FormLoginBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                   bool& Skip);
  void ZOLT_LoginAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);
  // The failed login (or change-password check) shows the login form with its code.
  void ZOLT_LoginException(IXMLService* XMLService, const std::string& ExceptionClass,
                           const std::string& ExceptionMessage, bool& Handled);
  void ZOLT_LogoutAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);
  void ZOLT_CheckChangePwdAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);
  void ZOLT_ChangePwdAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);
  // The failed change shows the change-password form with its code.
  void ZOLT_ChangePwdException(IXMLService* XMLService, const std::string& ExceptionClass,
                               const std::string& ExceptionMessage, bool& Handled);
  void ZOLT_InnerRedirectBeforeXMLService(IXMLService* XMLService, bool& Handled);

  // --- Session operations, shared with the directory logins.

  // The security document after TXMLApplication::CheckSecurityFile; none without one.
  IXMLCursor::Ref GetSecurityDocument();
  // Now plus InitParams ZOLT_LoginTimeOut minutes (720 when that is not an integer).
  platform::os::TDateTime GetSessionExpiration();
  // The session cookie becomes the closed marker "*" with an expiry in the past, and the
  // response must not be cached with it.
  void ClearSessionCookie();
  // Cookies ZOLT_Session (expiring with the session), ZOLT_UserID and ZOLT_UserName from the
  // context.
  void SetSessionCookies();
  // Opens a session for user (a Users/User element): new key, the session record saved (with
  // the hash of context Password when storePassword), context ZOLT_UserID, ZOLT_UserName,
  // ZOLT_Session, the identity and group flags of the user, and the cookies.
  void OpenSession(const platform::xmldom::Node& user, bool storePassword);
  // 16 random bytes from a cryptographically secure generator as 32 upper-case hex digits.
  static std::string NewSessionKey();
  // True when a session was opened; false when the user must first set a password.
  bool LoginXML(const std::string& name, const std::string& password);
  // Stores the context's ZOLT_Language in the user's profile when it changed.
  void InitLanguage();

  // The directory logins (XMLSecurityWMDirectory.cpp), chosen by ZOLT_SecurityDirectory "LDAP"
  // or "WINNT": true after opening the session; every failure raises.
  bool LoginLDAP(const std::string& name, const std::string& password);
  bool LoginWinNT(const std::string& name, const std::string& password);

 private:
  // What OpenSession stores with the session: nothing, or a new hash of password when the
  // stored value is still expected (else the claim fails with ERR_LOGIN_FAILED).
  struct TPasswordChange {
    bool Store = false;
    std::string Password;
    std::string Expected;
  };
  // held: the caller's handle on the user's record, or null (see
  // TXMLApplication::UpdateSecurityDocument).
  void OpenSessionWith(const std::string& upperName, const TPasswordChange& change,
                       const platform::xmldom::Node& held = {});
  // Whether ZOLT_SkipLoginAuthentication "1" was set by the application (a gram or handler,
  // or GlobalParams), not by anything the client sent.
  bool TrustedSkipLoginAuthentication();
  // The fields of an in-process redirect that reach the context (client values only).
  void SetRedirectFields(std::string_view query);
};

// Registers TXMLSecurityWM with TXMLApplication::AddModuleClass, once.
void RegisterXMLSecurityWM();

namespace XMLSecurityWM {

// text with "%XX" escapes decoded as bytes of UTF-8 text, else of Windows-1252 (as every request
// value is read), and '+' as a blank. A '%' not followed by two hexadecimal digits raises
// "XMLSecurityWM.URLDecode - ...".
std::string URLDecode(std::string_view text);
// text as a double-quoted script string (XMLUtils::ScriptStringText), which can end neither
// the string nor the script element.
std::string ScriptStringLiteral(std::string_view text);

}  // namespace XMLSecurityWM

}  // namespace zolt
