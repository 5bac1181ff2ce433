#include "Source/Modules/XMLSecurityWMDirectory.h"

#include <utility>

#include "Source/Core/WideStrings.h"
#include "Source/Modules/XMLSecurityWM.h"
#include "Source/Modules/XMLSecurityWMInternal.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Collection/ZOLTGenIDIntf.h"
#include "Source/Server/Security/XMLAppSecurity.h"
#include "platform/automation/Exceptions.h"
#include "platform/directory/Directory.h"
#include "platform/os/NumberFormat.h"
#include "platform/os/RegionalSettings.h"
#include "platform/os/Unicode.h"

namespace zolt::XMLSecurityWMDirectory {

namespace {

namespace dir = platform::directory;
using platform::xmldom::Node;

constexpr std::string_view GroupsSearchError =
    "TXMLSecurityWM.ZOLT_LoginAfterXMLGram.GetLDAPGroups - ";

[[noreturn]] void RaiseCode(std::string_view code) { throw Exception(std::string(code)); }

// The child element name of node; none when absent.
Node Child(const Node& node, std::string_view name) {
  for (Node child = node.FirstChild(); child; child = child.NextSibling())
    if (child.Type() == platform::xmldom::NodeType::Element && child.Name() == name) return child;
  return {};
}

std::string ChildText(const Node& node, std::string_view name) {
  Node child = Child(node, name);
  return child ? child.Text() : std::string();
}

Node EnsureChild(const Node& node, std::string_view name) {
  if (Node child = Child(node, name)) return child;
  return node.AppendChild(node.OwnerDocument()->CreateElement(name));
}

void SetChildText(const Node& node, std::string_view name, std::string_view text) {
  EnsureChild(node, name).SetText(text);
}

// The Users/User whose Name_ is upperName, compared as values.
Node FindUser(const Node& users, std::string_view upperName) {
  for (Node user = users.FirstChild(); user; user = user.NextSibling())
    if (user.Type() == platform::xmldom::NodeType::Element && user.Name() == "User" &&
        ChildText(user, "Name_") == upperName)
      return user;
  return {};
}

// The one mapping of a directory group, by its upper-case name, to a security group.
void MapDirectoryGroup(const Node& docGroups, const Node& userGroups, std::string_view name) {
  const std::string wanted = WideUpperCase(name);
  for (Node group = docGroups.FirstChild(); group; group = group.NextSibling()) {
    if (group.Type() != platform::xmldom::NodeType::Element || group.Name() != "Group") continue;
    if (ChildText(group, "DirectoryGroupName") != wanted) continue;
    const std::string id = ChildText(group, "ID");
    // A group already listed, by an ID child or as its text, is not listed twice.
    for (Node listed = userGroups.FirstChild(); listed; listed = listed.NextSibling())
      if (listed.Type() == platform::xmldom::NodeType::Element && listed.Name() == "Group" &&
          XMLAppSecurity::UserGroupID(listed) == id)
        return;
    SetChildText(userGroups.AppendChild(userGroups.OwnerDocument()->CreateElement("Group")), "ID",
                 id);
    return;
  }
}

// Whether the directory may take name for another spelling of a user: blanks at either end,
// runs of blanks, spaces other than the blank, control characters or bytes that are not UTF-8.
// The security file compares names exactly, so such a spelling would make a record of its own,
// with a session of its own and without the first record's Enabled.
bool SpelledLoosely(std::string_view name) {
  bool loose = false, lastBlank = true;
  platform::os::ForEachCodePoint(name, [&](size_t, size_t, int32_t code) {
    const bool space = code == 0xA0 || code == 0x1680 || (code >= 0x2000 && code <= 0x200A) ||
                       code == 0x2028 || code == 0x2029 || code == 0x202F || code == 0x205F ||
                       code == 0x3000;
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    loose = code < 0 || control || space || (code == ' ' && lastBlank);
    lastBlank = code == ' ';
    return !loose;
  });
  return loose || lastBlank;
}

struct TFlag {
  std::string_view Setting;
  unsigned Flag;
};
constexpr TFlag BindFlags[] = {
    {"LDAP_SecureAuthentication", dir::ADS_SECURE_AUTHENTICATION},
    {"LDAP_UseEncryption", dir::ADS_USE_ENCRYPTION},
    {"LDAP_UseSSL", dir::ADS_USE_SSL},
    {"LDAP_ReadOnlyServer", dir::ADS_READONLY_SERVER},
    {"LDAP_NoAuthentication", dir::ADS_NO_AUTHENTICATION},
    {"LDAP_FastBind", dir::ADS_FAST_BIND},
    {"LDAP_UseSigning", dir::ADS_USE_SIGNING},
    {"LDAP_UseSealing", dir::ADS_USE_SEALING},
    {"LDAP_UseDelegation", dir::ADS_USE_DELEGATION},
    {"LDAP_ServerBind", dir::ADS_SERVER_BIND},
};

}  // namespace

unsigned GetLDAPBindFlags(TDirectoryLoginHost& host) {
  unsigned flags = 0;
  for (const TFlag& flag : BindFlags)
    if (host.InitParam(flag.Setting) == "1") flags |= flag.Flag;
  return flags;
}

std::vector<std::string> GetLDAPGroups(TDirectoryLoginHost& host) {
  IXMLContext& context = host.Context();
  try {
    const std::string path = XMLApp::ExpandParams(host.InitParam("LDAP_SearchURL"), &context);
    dir::TDirectoryObject search = dir::TDirectoryObject::Open(
        path, context.GetValue("LDAP_UserName"), context.GetValue("Password"), 0);
    const std::string filter = XMLApp::ExpandParamsEscaped(host.InitParam("LDAP_MembershipFilter"),
                                                           &context, dir::EscapeFilterValue);
    return search.SearchSubtree(filter);
  } catch (const dir::EDirectoryError& error) {
    throw Exception(std::string(GroupsSearchError) + error.what());
  }
}

void AddDirectoryGroup(const Node& docGroups, const Node& userGroups, std::string_view path) {
  std::string_view name = path;
  // The DN follows the server part, so a DN holding '/' (cn=R/D) still maps.
  std::string dn;
  if (name.size() >= 7 && WideUpperCase(name.substr(0, 7)) == "LDAP://") {
    dn = dir::ParseADsPath(path).DN;
    name = dn;
  }
  MapDirectoryGroup(docGroups, userGroups, name);
}

void AddWinNTGroup(const Node& docGroups, const Node& userGroups, std::string_view name) {
  MapDirectoryGroup(docGroups, userGroups, name);
}

bool LoginLDAP(TDirectoryLoginHost& host, const std::string& name, const std::string& password) {
  if (name.empty()) RaiseCode("ERR_USERNAME_NULL");
  const auto refuse = [&] {
    host.ClearSessionCookie();
    RaiseCode("ERR_LOGIN_FAILED");
  };
  if (password.empty() || SpelledLoosely(name)) refuse();
  IXMLContext& context = host.Context();
  context.SetValue("ZOLT_UserName", name);
  const std::string bindUser = XMLApp::ExpandParams(host.InitParam("LDAP_UserName"), &context);
  // An empty bind name with a password is an unauthenticated bind, which some directories
  // grant whatever the password.
  if (bindUser.empty()) refuse();
  context.SetValue("LDAP_UserName", bindUser);
  const std::string url =
      XMLApp::ExpandParamsEscaped(host.InitParam("LDAP_UserURL"), &context, dir::EscapeDNValue);
  // An anonymous bind proves no password: the no-authentication flag never applies here.
  const unsigned flags = GetLDAPBindFlags(host) & ~dir::ADS_NO_AUTHENTICATION;
  try {
    dir::TDirectoryObject::Open(url, bindUser, password, flags);
  } catch (const dir::EDirectoryError& error) {
    host.ClearSessionCookie();
    throw Exception(error.what());
  }
  // Asked before the lock: a slow directory never holds it, a failed search changes nothing.
  const std::vector<std::string> groups = GetLDAPGroups(host);

  const std::string key = host.NewSessionKey();
  const std::string remoteHost = context.GetValue("Request.RemoteHost");
  bool disabled = false;
  std::string id;
  Node user;
  try {
    host.UpdateSecurityDocument([&](IXMLCursor& document) {
      // Without a security file the first directory user starts one.
      if (!document.Document()) document.LoadXML("<Security/>");
      Node root = document.Node();
      Node security = root.SelectSingleNode("/Security");
      if (!security) {
        auto dom = root.OwnerDocument();
        security = dom->DocumentNode().AppendChild(dom->CreateElement("Security"));
      }
      Node users = EnsureChild(security, "Users");
      user = FindUser(users, name);
      if (user && ChildText(user, "Enabled") == "0") {
        disabled = true;
        RaiseCode("ERR_DISABLED_ACCOUNT");
      }
      if (!user) {
        user = users.AppendChild(users.OwnerDocument()->CreateElement("User"));
        SetChildText(user, "Name", name);
        SetChildText(user, "Name_", name);
      }
      id = ChildText(user, "ID");
      if (id.empty()) {
        id = host.NextGeneralID();
        SetChildText(user, "ID", id);
      }
      SetChildText(user, "Session", key);
      SetChildText(user, "RemoteHost", remoteHost);
      SetChildText(user, "SessionExpiration", host.SessionExpirationText());
      Node userGroups = EnsureChild(user, "Groups");
      Node docGroups = EnsureChild(security, "Groups");
      for (const std::string& path : groups) AddDirectoryGroup(docGroups, userGroups, path);
    });
  } catch (const Exception&) {
    if (disabled) host.ClearSessionCookie();
    throw;
  }
  context.SetValue("ZOLT_UserID", id);
  context.SetValue("ZOLT_Session", key);
  host.CopyUserIdentity(user, name);
  return true;
}

void LoginWinNT(TDirectoryLoginHost& host, const std::string& name, const std::string& password) {
  if (name.empty()) RaiseCode("ERR_USERNAME_NULL");
  if (password.empty()) RaiseCode("NT Password cannot be blank");
  std::string domain, account;
  const size_t backslash = name.find('\\');
  if (host.InitParam("WinNT_AllowMultiDomain") == "1" && backslash != std::string::npos) {
    domain = name.substr(0, backslash);
    account = name.substr(backslash + 1);
  } else {
    domain = host.InitParam("WinNT_Domain");
    account = name;
  }
  host.Context().SetValue("ZOLT_UserName", name);
  const std::string path = "WinNT://" + domain + "/" + account;
  host.ClearSessionCookie();
  throw Exception(path + " Exception: WinNT directories are not available on this system");
}

}  // namespace zolt::XMLSecurityWMDirectory

namespace zolt {

namespace {

// The security module serving the request, as the directory logins see it.
class TModuleLoginHost : public TDirectoryLoginHost {
 public:
  explicit TModuleLoginHost(TXMLSecurityWM& module)
      : module_(module), context_(module.GetContext()) {
    if (!context_) throw Exception("TXMLSecurityWM.ZOLT_Login - there is no context");
  }

  IXMLContext& Context() override { return *context_; }
  std::string InitParam(std::string_view name) override {
    return XMLSecurityWM::Application().GetInitParams()->GetValue(std::string(name));
  }
  void ClearSessionCookie() override { module_.ClearSessionCookie(); }
  void UpdateSecurityDocument(const std::function<void(IXMLCursor& document)>& change) override {
    // The file is loaded first: a change of a document never read would save over its users.
    module_.GetSecurityDocument();
    XMLSecurityWM::Application().UpdateSecurityDocument(change);
  }
  std::string NextGeneralID() override { return ZOLTGenID::NextValue("GENERAL"); }
  std::string NewSessionKey() override { return TXMLSecurityWM::NewSessionKey(); }
  std::string SessionExpirationText() override {
    return platform::os::FloatToStr(module_.GetSessionExpiration(),
                                    platform::os::CurrentRegionalSettings()->DecimalSeparator);
  }
  void CopyUserIdentity(const platform::xmldom::Node& user, std::string_view userName) override {
    XMLSecurityWM::Application().CopyUserIdentity(*context_, user, userName);
    // The rest of the request (the in-process redirect) runs as the user who logged in.
    context_->SetValue("ZOLT_Authenticated", "1");
  }

 private:
  TXMLSecurityWM& module_;
  platform::automation::Ref<IXMLContext> context_;
};

}  // namespace

bool TXMLSecurityWM::LoginLDAP(const std::string& name, const std::string& password) {
  TModuleLoginHost host(*this);
  return XMLSecurityWMDirectory::LoginLDAP(host, name, password);
}

bool TXMLSecurityWM::LoginWinNT(const std::string& name, const std::string& password) {
  TModuleLoginHost host(*this);
  XMLSecurityWMDirectory::LoginWinNT(host, name, password);
}

}  // namespace zolt
