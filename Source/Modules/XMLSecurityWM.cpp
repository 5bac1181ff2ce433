// The security module: its action table, the session operations, the login and the logout.

#include "Source/Modules/XMLSecurityWM.h"

#include <openssl/rand.h>

#include <mutex>

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Modules/XMLSecurityWMInternal.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Security/PasswordHash.h"
#include "Source/Server/Security/XMLAppSecurity.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/NumberFormat.h"
#include "platform/os/RegionalSettings.h"

namespace zolt {

using platform::automation::Ref;
using XMLAppSecurity::Child;
using XMLAppSecurity::Children;
using XMLAppSecurity::ChildText;

namespace XMLSecurityWM {

// Throws instead of returning null, so callers here use the result without testing it.
TXMLApplication& Application() {
  if (XMLApplication == nullptr) throw Exception("TXMLSecurityWM - there is no application");
  return *XMLApplication;
}

std::string Trimmed(std::string_view text) { return std::string(platform::os::TrimmedAscii(text)); }

// upperName must already be in upper case, because Name_ is compared exactly. The first matching
// record wins. A null cursor, an empty document or an unknown name gives an empty node, which
// callers test as false.
platform::xmldom::Node FindUser(const IXMLCursor* document, std::string_view upperName) {
  if (document == nullptr || !document->Document()) return {};
  const auto root = document->Document()->DocumentElement();
  // Walked in place: a login looks through every record once under the security lock.
  for (auto user = Child(Child(root, "Users"), "User"); user; user = user.NextSibling())
    if (user.Type() == platform::xmldom::NodeType::Element && user.NameIs("User") &&
        ChildText(user, "Name_") == upperName)
      return user;
  return {};
}

// Creates the child when the record lacks it, so a User that has never had a Session or RemoteHost
// element gets one at its first login. An existing child keeps its place and only its text
// changes.
void SetChildText(const platform::xmldom::Node& node, std::string_view name,
                  std::string_view text) {
  platform::xmldom::Node child = Child(node, name);
  if (!child) child = node.AppendChild(node.OwnerDocument()->CreateElement(name));
  child.SetText(text);
}

void Warn(IXMLRequest* request, const std::string& text) {
  if (TraceWarningOn)
    TraceWarning(TraceLog.load(), dynamic_cast<ITracedRequest*>(request), "TXMLSecurityWM", text);
}

// The code is the whole exception message. ZOLT_LoginException hands that message unchanged to the
// form as ZOLT_Exception, so changing a code here changes what the form receives.
void RaiseCode(std::string_view code) { throw Exception(std::string(code)); }

// Gives the context names under which group membership is held, which logout resets. A group's
// FieldName is preferred and its Name is the fallback; a group with neither is left out. Without a
// document the list is empty.
std::vector<std::string> GroupFlagNames() {
  std::vector<std::string> flags;
  TXMLApplication& app = Application();
  app.CheckSecurityFile();
  const IXMLCursor::Ref document = app.SecurityDocument();
  if (!document || !document->Document()) return flags;
  for (const auto& group :
       Children(Child(document->Document()->DocumentElement(), "Groups"), "Group")) {
    std::string flag = ChildText(group, "FieldName");
    if (flag.empty()) flag = ChildText(group, "Name");
    if (!flag.empty()) flags.push_back(std::move(flag));
  }
  return flags;
}

// Renders nothing itself: it leaves the message and the next action in the context for the rest of
// the request to act on.
void ShowForm(IXMLContext& context, std::string_view form, std::string_view message) {
  context.SetValue("ZOLT_Exception", message);
  context.SetValue("NextAction", form);
}

}  // namespace XMLSecurityWM

using namespace XMLSecurityWM;

namespace {

// held when it is a Users/User of document whose Name_ is upperName: the caller's handle on the
// record a change is about spares a search of every record. None otherwise.
platform::xmldom::Node HeldRecord(const platform::xmldom::Node& held, const IXMLCursor& document,
                                  std::string_view upperName) {
  if (!held) return {};
  const auto dom = document.Document();
  // A node of another document object, such as the one the caller read before the update got its
  // own copy, must be refused: edits to it would not reach the document being changed.
  if (!dom || held.OwnerDocument().get() != dom.get()) return {};
  const platform::xmldom::Node users = held.Parent();
  // Parent links are followed up to the root, so a record since detached, or a User element
  // elsewhere in the tree, is not accepted.
  if (!users || !users.NameIs("Users") || !(users.Parent() == dom->DocumentElement())) return {};
  // The name is compared again because the handle alone does not prove that the record still
  // belongs to the user the change is about.
  if (!held.NameIs("User") || ChildText(held, "Name_") != upperName) return {};
  return held;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The module class

const TXMLModuleClass& TXMLSecurityWM::StaticClass() {
  using ModuleTables::Publish;
  // The table below ties each action to its handlers by text: an event value such as
  // ZOLT_LoginAfterXMLGram must equal a name published at the end of this definition. Renaming a
  // handler means changing both places. The static is built on the first call and shared from then
  // on.
  const TComponentClass* action = &TXMLComponent::StaticClass();
  static const TXMLModuleClass moduleClass(
      "TXMLSecurityWM", &TXMLModule::StaticClass(),
      [](TComponent* owner) { return new TXMLSecurityWM(owner); },
      TComponentTree{{},
                     {},
                     {
                         {action,
                          "ZOLT_FormLogin",
                          {{"XSL", "ZOLT_FormLogin.xsl"},
                           {"XMLGram", "ZOLT_FormLogin.xmlgram"},
                           {"Scope", "scPublic"}},
                          {{"BeforeXMLGram", "ZOLT_FormLoginBeforeXMLGram"}}},
                         {action,
                          "ZOLT_Login",
                          {{"Scope", "scPublic"}},
                          {{"AfterXMLGram", "ZOLT_LoginAfterXMLGram"},
                           {"OnException", "ZOLT_LoginException"}}},
                         {action,
                          "ZOLT_Logout",
                          {{"NextAction", "ZOLT_FormLogin"}, {"Scope", "scPublic"}},
                          {{"AfterXMLGram", "ZOLT_LogoutAfterXMLGram"}}},
                         {action,
                          "ZOLT_CheckChangePwd",
                          {{"Scope", "scPublic"}},
                          {{"AfterXMLGram", "ZOLT_CheckChangePwdAfterXMLGram"},
                           {"OnException", "ZOLT_LoginException"}}},
                         {action,
                          "ZOLT_FormChangePwd",
                          {{"XSL", "ZOLT_FormChangePwd.xsl"},
                           {"XMLGram", "ZOLT_FormChangePwd.xmlgram"},
                           {"Scope", "scPublic"}},
                          {}},
                         {action,
                          "ZOLT_ChangePwd",
                          {{"Scope", "scPublic"}},
                          {{"AfterXMLGram", "ZOLT_ChangePwdAfterXMLGram"},
                           {"OnException", "ZOLT_ChangePwdException"}}},
                         {action,
                          "ZOLT_InnerRedirect",
                          {{"Scope", "scPublic"}},
                          {{"BeforeXMLService", "ZOLT_InnerRedirectBeforeXMLService"}}},
                     }},
      {Publish<&TXMLSecurityWM::ZOLT_FormLoginBeforeXMLGram>("ZOLT_FormLoginBeforeXMLGram"),
       Publish<&TXMLSecurityWM::ZOLT_LoginAfterXMLGram>("ZOLT_LoginAfterXMLGram"),
       Publish<&TXMLSecurityWM::ZOLT_LoginException>("ZOLT_LoginException"),
       Publish<&TXMLSecurityWM::ZOLT_LogoutAfterXMLGram>("ZOLT_LogoutAfterXMLGram"),
       Publish<&TXMLSecurityWM::ZOLT_CheckChangePwdAfterXMLGram>("ZOLT_CheckChangePwdAfterXMLGram"),
       Publish<&TXMLSecurityWM::ZOLT_ChangePwdAfterXMLGram>("ZOLT_ChangePwdAfterXMLGram"),
       Publish<&TXMLSecurityWM::ZOLT_ChangePwdException>("ZOLT_ChangePwdException"),
       Publish<&TXMLSecurityWM::ZOLT_InnerRedirectBeforeXMLService>(
           "ZOLT_InnerRedirectBeforeXMLService")});
  return moduleClass;
}

void RegisterXMLSecurityWM() {
  static std::once_flag once;
  std::call_once(once, [] { TXMLApplication::AddModuleClass(TXMLSecurityWM::StaticClass()); });
}

// ---------------------------------------------------------------------------------------------
// Session operations

IXMLCursor::Ref TXMLSecurityWM::GetSecurityDocument() {
  // The file check comes before the document is taken, as in GroupFlagNames. The returned
  // reference keeps the document in use, so a caller about to save should release it first, as
  // LoginXML does.
  TXMLApplication& app = Application();
  app.CheckSecurityFile();
  return app.SecurityDocument();
}

// TDateTime counts days, so minutes are divided by 1440: the default 720 adds 0.5, half a day. A
// setting that is not a number gives the default, while 0 is taken as it stands and yields the
// present moment.
platform::os::TDateTime TXMLSecurityWM::GetSessionExpiration() {
  constexpr int kDefaultMinutes = 720;
  TXMLApplication& app = Application();
  const int minutes =
      XMLUtils::StrToIntDef(app.GetInitParams()->GetValue("ZOLT_LoginTimeOut"), kDefaultMinutes);
  return app.WallClock->Now() + minutes / (24.0 * 60.0);
}

// Touches the browser's cookie only; the Session kept in the user's record stays as it is. Logout
// therefore empties the record separately.
void TXMLSecurityWM::ClearSessionCookie() {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  if (!request) return;
  // An expiry in the past makes the browser drop the cookie at once instead of keeping "*".
  request->SetCookie("ZOLT_Session", "*", "",
                     Application().GetInitParams()->GetValue("ZOLT_CookiesPath"),
                     Application().WallClock->Now() - 1);
  request->SetCustomHeader("Cache-control", "no-cache=\"set-cookie\"");
}

// Reads the values from the context, so the session key and the user's identity must be there
// before the call. Unlike ClearSessionCookie it needs a request to exist.
void TXMLSecurityWM::SetSessionCookies() {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = GetContext();
  request->SetCookie("ZOLT_Session", context->GetValue("ZOLT_Session"), "",
                     Application().GetInitParams()->GetValue("ZOLT_CookiesPath"),
                     GetSessionExpiration());
  request->SetCookieValue("ZOLT_UserID", context->GetValue("ZOLT_UserID"));
  request->SetCookieValue("ZOLT_UserName", context->GetValue("ZOLT_UserName"));
}

// 16 random bytes become 32 hexadecimal digits. RAND_bytes returns 1 only on success; any other
// result raises, since the buffer could then hold predictable bytes.
std::string TXMLSecurityWM::NewSessionKey() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw Exception("TXMLSecurityWM.NewSessionKey - no random bytes available");
  return XMLUtils::BinToHexString(
      std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// With storePassword, the password posted in the context replaces the one in the record. Expected
// is taken from the node the caller checked, so OpenSessionWith can tell if the stored password
// has changed since.
void TXMLSecurityWM::OpenSession(const platform::xmldom::Node& user, bool storePassword) {
  TPasswordChange change;
  if (storePassword) {
    change.Store = true;
    change.Password = GetContext()->GetValue("Password");
    change.Expected = ChildText(user, "Password");
  }
  OpenSessionWith(ChildText(user, "Name_"), change, user);
}

// Works in three stages: key, hash and expiration are prepared first, the record is then changed
// in one update, and only after that do the context and cookies receive the new session. An
// exception from the update thus leaves the caller without the new key.
void TXMLSecurityWM::OpenSessionWith(const std::string& upperName, const TPasswordChange& change,
                                     const platform::xmldom::Node& held) {
  TXMLApplication& app = Application();
  const Ref<IXMLContext> context = GetContext();
  const std::string key = NewSessionKey();
  // Hashing takes a while: done before the lock is taken.
  const std::string hash = change.Store ? TPasswordHash::Hash(change.Password) : std::string();
  const std::string remoteHost = context->GetValue("Request.RemoteHost");
  // The text uses the current regional decimal separator, so half past a day may read 45000.5 or
  // 45000,5. Code that parses SessionExpiration has to use the same separator.
  const std::string expiration = platform::os::FloatToStr(
      GetSessionExpiration(), platform::os::CurrentRegionalSettings()->DecimalSeparator);
  // The record as saved: it stays valid (and unchanged, as this handle keeps the next change
  // from editing its document in place) for the identity copied below.
  platform::xmldom::Node user;
  app.UpdateSecurityDocument(
      [&](IXMLCursor& document) {
        // The held node is tried first and the search by name is the fallback, needed when the
        // document to edit is not the one the handle came from. Both failing means the user was
        // removed in the meantime.
        user = HeldRecord(held, document, upperName);
        if (!user) user = FindUser(&document, upperName);
        if (!user) RaiseCode("ERR_NOT_A_USER");
        // A password claimed against what the check saw: another request may have set one since.
        if (change.Store && ChildText(user, "Password") != change.Expected)
          RaiseCode("ERR_LOGIN_FAILED");
        // The checks above come before the first edit, so a refused change leaves the record
        // untouched. Password and session go into the same update and are stored together.
        if (change.Store) SetChildText(user, "Password", hash);
        // A record has one Session, so a new login overwrites the key of an earlier one; a logout
        // still carrying the old key then no longer matches the record.
        SetChildText(user, "Session", key);
        SetChildText(user, "RemoteHost", remoteHost);
        SetChildText(user, "SessionExpiration", expiration);
      },
      held);
  // This is the name as typed, not the upper-case key. Logout converts ZOLT_UserName again before
  // it searches for the record.
  const std::string userName = context->GetValue("UserName");
  context->SetValue("ZOLT_UserName", userName);
  context->SetValue("ZOLT_Session", key);
  // The request goes on as this user (the redirect's authorization sees who logged in).
  app.CopyUserIdentity(*context, user, userName);
  context->SetValue("ZOLT_Authenticated", "1");
  // Comes last because the cookies are filled from the context values set just above.
  SetSessionCookies();
}

// ---------------------------------------------------------------------------------------------
// Login

bool TXMLSecurityWM::LoginXML(const std::string& name, const std::string& password) {
  // Expects name in upper case. It returns true once a session is open, returns false only for an
  // account without a password, and raises a code for each refusal, after dropping the session
  // cookie except when the name is empty.
  if (name.empty()) RaiseCode("ERR_EMAIL_NULL");
  std::string stored;
  {
    // Let go before the session is saved, so that the save need not copy the document.
    const IXMLCursor::Ref document = GetSecurityDocument();
    const platform::xmldom::Node user = FindUser(document.get(), name);
    if (!user) {
      ClearSessionCookie();
      RaiseCode("ERR_NOT_A_USER");
    }
    // Only the exact text 0 disables an account; a record with no Enabled element, or an empty
    // one, may log in.
    if (ChildText(user, "Enabled") == "0") {
      ClearSessionCookie();
      RaiseCode("ERR_DISABLED_ACCOUNT");
    }
    stored = ChildText(user, "Password");
  }
  const Ref<IXMLContext> context = GetContext();
  // A stored password of blanks counts as none. Verify is then not called and no session is
  // opened; the user is sent to choose a password instead.
  if (!Trimmed(stored).empty()) {
    const TPasswordHash::TVerdict verdict = TPasswordHash::Verify(stored, password);
    if (!verdict.Matched) {
      ClearSessionCookie();
      RaiseCode("ERR_LOGIN_FAILED");
    }
    TPasswordChange change;
    if (verdict.Legacy) {
      // The older MD5 form is replaced in the same save.
      change.Store = true;
      change.Password = password;
      // Ties the rehash to the value just verified: if another request sets a new password before
      // the save, the texts differ and the login ends in ERR_LOGIN_FAILED rather than overwriting
      // it.
      change.Expected = stored;
    }
    // Without a legacy hash, change stays empty and only the session fields are written.
    OpenSessionWith(name, change);
    return true;
  }
  context->SetValue("COMMENT", "CMT_NO_PASSWORD");
  context->SetValue("HasCurrentPwd", "False");
  context->SetValue("NextAction", "ZOLT_FormChangePwd");
  ClearSessionCookie();
  // False makes ZOLT_LoginAfterXMLGram stop at once, so the NextAction set above is not replaced
  // by the redirect.
  return false;
}

// Two sources are consulted in order. A value in the request's own context decides alone, so a
// local 0 gives false even when the application-wide value is 1; the global value counts only when
// the context has no entry of that name.
bool TXMLSecurityWM::TrustedSkipLoginAuthentication() {
  constexpr std::string_view kName = "ZOLT_SkipLoginAuthentication";
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = GetContext();
  TXMLHashMap* local = context->HashMap();
  if (local != nullptr && local->IndexOf(kName) >= 0) {
    if (local->GetValue(kName) != "1") return false;
    // A value the client sent as a field or a cookie does not count.
    if (request->GetHTTPFields().IndexOfName(kName) >= 0) return false;
    if (request->GetCookies().IndexOfName(kName) >= 0) return false;
    return true;
  }
  // Not the profile's value: only what the administrator set for the whole application.
  const auto globals = Application().GetGlobalParams();
  return globals != nullptr && globals->GetValue(kName) == "1";
}

void TXMLSecurityWM::ZOLT_LoginAfterXMLGram(IXMLGram*, TDocument, TDocument) {
  const Ref<IXMLContext> context = GetContext();
  if (context->GetValue("ZOLT_SkipLogin") == "1") return;
  // Another site's page must not log its visitor in, not even as somebody else.
  RefuseCrossSiteRequest("TXMLSecurityWM.ZOLT_Login");
  // When this holds, no directory is asked and no record is changed; the steps after the block go
  // on with the identity already in the context.
  if (!TrustedSkipLoginAuthentication()) {
    const std::string name = WideUpperCase(context->GetValue("UserName"));
    const std::string password = context->GetValue("Password");
    const std::string directory =
        WideUpperCase(Application().GetInitParams()->GetValue("ZOLT_SecurityDirectory"));
    bool loggedIn = false;
    // An unset directory means the XML security file. The setting is compared in upper case, so
    // xml and XML are the same.
    if (directory.empty() || directory == "XML") {
      loggedIn = LoginXML(name, password);
    } else if (directory == "LDAP") {
      loggedIn = LoginLDAP(name, password);
    } else if (directory == "WINNT") {
      loggedIn = LoginWinNT(name, password);
    } else {
      // An unknown directory logs nobody in: loggedIn stays false, a warning is traced, and the
      // handler returns without raising or choosing a next action.
      Warn(GetXMLRequest().get(),
           "TXMLSecurityWM.ZOLT_Login - no login for ZOLT_SecurityDirectory[" + directory + "]");
    }
    if (!loggedIn) return;
  }
  // Needed for the path that skips the password check, since that has not passed through
  // OpenSessionWith. After LoginXML it sends the same session again.
  SetSessionCookies();
  // Runs once the user is settled and before the redirect.
  Application().LoadProfile(GetXMLRequest().get());
  context->SetValue("NextAction", "ZOLT_InnerRedirect");
}

// Serves ZOLT_CheckChangePwd as well as ZOLT_Login, as the action table shows, so a failure in
// either leads back to the login form with the raised code.
void TXMLSecurityWM::ZOLT_LoginException(IXMLService*, const std::string&,
                                         const std::string& ExceptionMessage, bool& Handled) {
  ShowForm(*GetContext(), "ZOLT_FormLogin", ExceptionMessage);
  Handled = true;
}

// ---------------------------------------------------------------------------------------------
// Logout

void TXMLSecurityWM::ZOLT_LogoutAfterXMLGram(IXMLGram*, TDocument, TDocument) {
  // Must stay first: if it raises, neither the record nor the cookie has been touched.
  RefuseCrossSiteRequest("TXMLSecurityWM.ZOLT_Logout");
  TXMLApplication& app = Application();
  const Ref<IXMLContext> context = GetContext();
  const std::string session = context->GetValue("ZOLT_Session");
  const std::string upperName = WideUpperCase(context->GetValue("ZOLT_UserName"));
  // Only the caller's own open session ends; nobody's logout touches another record.
  if (context->GetValue("ZOLT_Authenticated") == "1" && !session.empty() && session != "*") {
    const IXMLCursor::Ref document = GetSecurityDocument();
    const platform::xmldom::Node user = FindUser(document.get(), upperName);
    // The session is compared twice. This first look avoids an update when the key does not match;
    // the one inside the update is repeated because a new login may have replaced the key in
    // between, and that newer session must survive.
    if (user && TPasswordHash::SameText(ChildText(user, "Session"), session)) {
      app.UpdateSecurityDocument([&](IXMLCursor& copy) {
        const platform::xmldom::Node record = FindUser(&copy, upperName);
        if (record && TPasswordHash::SameText(ChildText(record, "Session"), session))
          SetChildText(record, "Session", "");
      });
    }
  }
  // From here on the steps run even when no record matched, so the caller ends up logged out in
  // any case. The group flags are cleared because the same request continues with ZOLT_FormLogin.
  for (const std::string& flag : GroupFlagNames()) context->SetValue(flag, "0");
  ClearSessionCookie();
  context->SetValue("ZOLT_Authenticated", "0");
  // The same marker that ClearSessionCookie writes; the test above treats it as no session, so a
  // repeated logout changes no record.
  context->SetValue("ZOLT_Session", "*");
}

// ---------------------------------------------------------------------------------------------
// Login form

void TXMLSecurityWM::ZOLT_FormLoginBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  InitLanguage();
}

// Stores the language of the login form in the profile when it differs from the one held there.
// Each early return leaves both the profile and the context unchanged.
void TXMLSecurityWM::InitLanguage() {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const IXMLCursor::Ref profile = request ? request->ProfileDoc() : nullptr;
  // An empty profile document still asks for the language to be stored: the user's file,
  // when there is one, keeps it.
  if (!profile) return;
  if (WideUpperCase(Application().GetInitParams()->GetValue("ZOLT_SecurityLevel")) == "NONE")
    return;
  // The form shown to a link from another site stores nothing.
  if (request->IsCrossSiteRequest(false)) return;
  const Ref<IXMLContext> context = GetContext();
  const std::string language = context->GetValue("ZOLT_Language");
  // Equal values, including both empty, need no write, so showing the form again in the same
  // language does not save the profile.
  if (language == profile->GetValue("ZOLT_Language")) return;
  // ProfileName and ProfileValue are the arguments of the action run below, passed through the
  // shared context, so both must be set before Execute. They stay in the context afterwards.
  context->SetValue("ProfileName", "ZOLT_Language");
  context->SetValue("ProfileValue", language);
  XMLCollection()->Execute("ZOLT_UpdateProfileValue");
}

}  // namespace zolt
