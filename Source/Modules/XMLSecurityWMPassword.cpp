// The security module's password change and its return to the page that asked for the login.

#include <set>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Modules/XMLModuleUsers.h"
#include "Source/Modules/XMLSecurityWM.h"
#include "Source/Modules/XMLSecurityWMInternal.h"
#include "Source/Server/App/XMLAppReservedNames.h"
#include "Source/Server/Security/PasswordHash.h"
#include "Source/Server/Security/XMLAppSecurity.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"

namespace zolt {

using platform::automation::Ref;
using XMLAppSecurity::ChildText;
using namespace XMLSecurityWM;

namespace {

// The fields of query split at '&', text between double quotes kept whole.
std::vector<std::string> SplitFields(std::string_view query) {
  // Quotes stay in the field and only switch the splitting off: a="x&y"&b=2 gives a="x&y" and b=2.
  // An unclosed quote keeps the rest of the query in one field. An empty query, or one ending in
  // '&', yields an empty field, which SetRedirectFields skips.
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (const char c : query) {
    if (c == '"') quoted = !quoted;
    if (c == '&' && !quoted) {
      fields.push_back(std::move(field));
      // A moved-from string has no guaranteed content, so it is emptied before the next field is
      // collected.
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(std::move(field));
  return fields;
}

}  // namespace

namespace XMLSecurityWM {

std::string URLDecode(std::string_view text) {
  // Consecutive escapes gather in bytes and are converted together, since one character may span
  // several: for %C3%A9 both bytes must reach PeerTextToUtf8 at once to become a single letter.
  // Any unescaped character ends the run.
  std::string result, bytes;
  const auto flush = [&] {
    if (bytes.empty()) return;
    result += platform::os::PeerTextToUtf8(bytes);
    bytes.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both digits must lie inside text: "%41" has size 3 and passes at i = 0, while "%4" has
      // size 2 and raises.
      if (i + 2 >= text.size())
        throw Exception("XMLSecurityWM.URLDecode - incomplete %-escape in \"" + std::string(text) +
                        "\"");
      const int h = platform::os::HexDigitValue(text[i + 1]),
                l = platform::os::HexDigitValue(text[i + 2]);
      if (h < 0 || l < 0)
        throw Exception("XMLSecurityWM.URLDecode - invalid %-escape in \"" + std::string(text) +
                        "\"");
      bytes += static_cast<char>(h * 16 + l);
      i += 2;
      continue;
    }
    flush();
    result += text[i] == '+' ? ' ' : text[i];
  }
  // Text that ends in an escape still has its last bytes pending here.
  flush();
  return result;
}

std::string ScriptStringLiteral(std::string_view text) {
  return "\"" + XMLUtils::ScriptStringText(text) + "\"";
}

}  // namespace XMLSecurityWM

// ---------------------------------------------------------------------------------------------
// Password change

void TXMLSecurityWM::ZOLT_CheckChangePwdAfterXMLGram(IXMLGram*, TDocument, TDocument) {
  RefuseCrossSiteRequest("TXMLSecurityWM.ZOLT_CheckChangePwd");
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = GetContext();
  // The cookie keeps the name as typed, while the look-up below uses its upper-case form. It is
  // set before the name is checked, so a blank or unknown name has already replaced the earlier
  // value.
  request->SetCookieValue("ZOLT_UserName", context->GetValue("UserName"));
  const IXMLCursor::Ref document = GetSecurityDocument();
  const std::string name = WideUpperCase(context->GetValue("UserName"));
  if (name.empty()) RaiseCode("UserName cannot be blank");
  const platform::xmldom::Node user = FindUser(document.get(), name);
  if (!user) {
    ClearSessionCookie();
    RaiseCode("ERR_NOT_A_USER");
  }
  const std::string id = ChildText(user, "ID");
  context->SetValue("ZOLT_UserID", id);
  request->SetCookieValue("ZOLT_UserID", id);
  // ZOLT_ChangePwdAfterXMLGram compares this value with the exact text "False" to choose the
  // action that follows a successful change.
  context->SetValue("HasCurrentPwd", ChildText(user, "Password").empty() ? "False" : "True");
  context->SetValue("NextAction", "ZOLT_FormChangePwd");
}

// Checks the account and the input in a fixed order, so the first failure decides the code shown,
// then lets OpenSession store the new hash and open the session in one step. Nothing is written to
// the security document before that call.
void TXMLSecurityWM::ZOLT_ChangePwdAfterXMLGram(IXMLGram*, TDocument, TDocument) {
  RefuseCrossSiteRequest("TXMLSecurityWM.ZOLT_ChangePwd");
  const Ref<IXMLContext> context = GetContext();
  const std::string name = WideUpperCase(context->GetValue("UserName"));
  if (name.empty()) RaiseCode("ERR_EMAIL_NULL");
  const IXMLCursor::Ref document = GetSecurityDocument();
  const platform::xmldom::Node user = FindUser(document.get(), name);
  if (!user) RaiseCode("ERR_NOT_A_USER");
  // Never returns. Failures from here on also close the session cookie; the blank and unknown
  // names above raise without touching it.
  const auto refuse = [&](std::string_view code) {
    ClearSessionCookie();
    RaiseCode(code);
  };
  if (ChildText(user, "Enabled") == "0") refuse("ERR_DISABLED_ACCOUNT");
  // With a directory, logins are the directory's: a first password would let anyone in as a
  // user, and a password left in the file would open a session the directory never checked.
  const std::string directory =
      WideUpperCase(Application().GetInitParams()->GetValue("ZOLT_SecurityDirectory"));
  // Only an empty setting or "XML", in any letter case, goes on; every other value is refused,
  // even one that names no directory the module knows.
  if (!directory.empty() && directory != "XML") refuse("ERR_LOGIN_FAILED");
  const std::string stored = ChildText(user, "Password");
  // A stored value of nothing but blanks counts as no password. CurrentPassword is then not
  // consulted, and the warning records the name and the remote host.
  if (!Trimmed(stored).empty()) {
    if (!TPasswordHash::Verify(stored, context->GetValue("CurrentPassword")).Matched)
      refuse("ERR_LOGIN_FAILED");
  } else {
    Warn(GetXMLRequest().get(), "TXMLSecurityWM.ZOLT_ChangePwd - first password of UserName[" +
                                    name + "] from RemoteHost[" +
                                    context->GetValue("Request.RemoteHost") + "]");
  }
  // An absent and an empty Password share one code. Confirm is tested for presence only, because
  // an empty one cannot equal the non-empty Password and so ends as ERR_CHANGE_DISCREPANCIES.
  if (context->IndexOf("Password") < 0 || context->GetValue("Password").empty())
    refuse("ERR_MISSING_CHANGE_PASSWORD");
  if (context->IndexOf("Confirm") < 0) refuse("ERR_MISSING_CHANGE_CONFIRM");
  if (context->GetValue("Password") != context->GetValue("Confirm"))
    refuse("ERR_CHANGE_DISCREPANCIES");
  try {
    // The stored password is compared again under the security lock, so a change made since the
    // check above fails here with ERR_LOGIN_FAILED instead of being overwritten.
    OpenSession(user, true);
  } catch (const std::exception& e) {
    // A second claim of the same first password, made meanwhile.
    if (std::string_view(e.what()) == "ERR_LOGIN_FAILED") ClearSessionCookie();
    // Rethrown unchanged, so that ZOLT_ChangePwdException receives the original message. Other
    // failures leave the session cookie as it was.
    throw;
  }
  // After a first password the user goes straight on to the page that asked for the login; after a
  // replaced one the login form is shown.
  if (context->GetValue("HasCurrentPwd") == "False") {
    context->SetValue("HasCurrentPwd", "");
    context->SetValue("NextAction", "ZOLT_InnerRedirect");
  } else {
    context->SetValue("NextAction", "ZOLT_FormLogin");
  }
}

void TXMLSecurityWM::ZOLT_ChangePwdException(IXMLService*, const std::string&,
                                             const std::string& ExceptionMessage, bool& Handled) {
  ShowForm(*GetContext(), "ZOLT_FormChangePwd", ExceptionMessage);
  Handled = true;
}

// ---------------------------------------------------------------------------------------------
// Inner redirect

void TXMLSecurityWM::SetRedirectFields(std::string_view query) {
  const Ref<IXMLContext> context = GetContext();
  const std::set<std::string> switches = Application().DataSourceSwitches();
  // Kept in upper case because the names from the URL are compared without regard to letter case.
  std::set<std::string> flags;
  for (const std::string& flag : GroupFlagNames()) flags.insert(WideUpperCase(flag));
  for (const std::string& field : SplitFields(query)) {
    // Decoded after the split but before the name is checked: in query, "a=1%26b=2" stays one
    // field with the value "1&b=2", and "%41ction=x" is recognised as Action and dropped.
    const std::string text = URLDecode(field);
    const size_t equal = text.find('=');
    // The first '=' ends the name, so "a=b=c" sets a to "b=c"; a field without one is set to the
    // empty text.
    const std::string name = equal == std::string::npos ? text : text.substr(0, equal);
    const std::string value = equal == std::string::npos ? "" : text.substr(equal + 1);
    if (name.empty()) continue;
    // The host's reserved names, the identity, the group flags of the security file (read as
    // this module reads it) and the action itself: a link cannot authenticate the next action.
    const std::string upper = WideUpperCase(name);
    if (XMLApp::IsReservedName(name, switches) || XMLModuleUsers::IsIdentityName(name) ||
        flags.contains(upper) || upper == "ACTION") {
      Warn(GetXMLRequest().get(),
           "TXMLSecurityWM.ZOLT_InnerRedirect - field " + name + " of the URL dropped");
      continue;
    }
    context->SetValue(name, value);
  }
}

// Takes one of three ways back: a page whose script moves the browser, an HTTP redirect, or, in
// any other mode, running the target action within this request through NextAction.
void TXMLSecurityWM::ZOLT_InnerRedirectBeforeXMLService(IXMLService*, bool& Handled) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = GetContext();
  const auto initParams = Application().GetInitParams();
  std::string base = URLDecode(Trimmed(context->GetValue("ZOLT_BaseHREF")));
  const std::string script = context->GetValue("ZOLT_ScriptName");
  const std::string mode = WideUpperCase(Trimmed(initParams->GetValue("ZOLT_Redirect")));
  // Tested on the decoded text, the same text that is later sent to the browser or taken apart for
  // the action.
  if (!XMLUtils::IsSameSiteURL(base, context->GetValue("ZOLT_Host"))) {
    Warn(request.get(), "TXMLSecurityWM.ZOLT_InnerRedirect - ZOLT_BaseHREF[" + base +
                            "] leaves the site; going to the script instead");
    base = script + "/";
  }
  const size_t found = XMLUtils::ScriptPosition(base, script);
  Handled = true;
  // A URL that does not contain the script's path cannot be turned into an action here, so the
  // browser is sent there whatever the mode.
  if (mode == "CLIENT" || found == std::string::npos) {
    request->SetContentType("text/html");
    request->SetContent("<html><head><script language=\"javascript\">location.href = " +
                        ScriptStringLiteral(base) + ";</script></head><body></body></html>");
    return;
  }
  if (mode == "SERVER") {
    request->Redirect(base);
    return;
  }
  // Skips the script and the one character after it: with script "/app" found at 0,
  // "/app/Orders?id=7" leaves "Orders?id=7". The min covers a base that ends with the script,
  // where the start would be 5 in a text of 4 and substr would raise.
  const std::string rest = base.substr(std::min(base.size(), found + script.size() + 1));
  std::string action, query;
  const size_t question = rest.find('?');
  if (question != std::string::npos) query = rest.substr(question + 1);
  if (initParams->GetValue("ZOLT_UseZOLT_Action") == "1") {
    constexpr std::string_view kKey = "ZOLT_Action=";
    const size_t key = rest.find(kKey);
    if (key != std::string::npos) {
      const size_t start = key + kKey.size();
      // Without a following '&' the count wraps to a huge number, which substr cuts at the end of
      // rest.
      action = rest.substr(start, rest.find('&', start) - start);
    }
  } else {
    // Without a '?' question is npos and the whole rest is the action.
    action = rest.substr(0, question);
  }
  // The context's default comes before the one in InitParams, and "Default" is the last resort, so
  // NextAction is never empty.
  if (action.empty()) action = context->GetValue("ZOLT_DefaultAction");
  if (action.empty()) action = initParams->GetValue("ZOLT_DefaultAction");
  if (action.empty()) action = "Default";
  context->SetValue("Action", action);
  context->SetValue("NextAction", action);
  if (!query.empty()) SetRedirectFields(query);
}

}  // namespace zolt
