/*
 * Opens a directory object over libldap and searches below it. Open splits the path, Connect makes
 * a configured and, where the flags ask for it, TLS-protected handle, Bind authenticates on it,
 * and a base search proves that the entry exists. That order matters: the TLS settings must be in
 * place before the first network traffic, and StartTLS must finish before Bind sends a password.
 * Handles, messages and library strings go into owning pointers as soon as libldap returns them,
 * so a raised EDirectoryError releases them on its way out.
 */
#include "platform/directory/Directory.h"

#include <ldap.h>

#include <cstdio>
#include <utility>

namespace platform::directory {

namespace {

constexpr std::string_view Scheme = "LDAP://";

[[noreturn]] void RaiseLdap(int code) { throw EDirectoryError(ldap_err2string(code)); }

bool StartsWithScheme(std::string_view path) {
  if (path.size() < Scheme.size()) return false;
  for (size_t i = 0; i < Scheme.size(); ++i) {
    char c = path[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != Scheme[i]) return false;
  }
  return true;
}

// ldap_unbind_ext_s also frees the handle itself, so it is the right release even for a handle
// that never got as far as a bind.
struct TLdapCloser {
  void operator()(LDAP* ld) const noexcept { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
struct TMessageFreer {
  void operator()(LDAPMessage* message) const noexcept { ldap_msgfree(message); }
};
struct TMemoryFreer {
  void operator()(char* text) const noexcept { ldap_memfree(text); }
};
using TLdapPtr = std::unique_ptr<LDAP, TLdapCloser>;
using TMessagePtr = std::unique_ptr<LDAPMessage, TMessageFreer>;
using TLdapText = std::unique_ptr<char, TMemoryFreer>;

void SetOption(LDAP* ld, int option, const void* value) {
  int rc = ldap_set_option(ld, option, value);
  if (rc != LDAP_OPT_SUCCESS) RaiseLdap(rc);
}

timeval TimeOut() {
  timeval tv{};
  tv.tv_sec = DirectoryTimeOut.count();
  return tv;
}

// The handle's TLS context starts from the process's trusted authorities (LDAPTLS_CACERT,
// ldap.conf), whatever ldap.conf says about checking.
void CopyTrustedAuthorities(LDAP* ld, int option) {
  // A null handle reads the process-wide setting. When none is set, the handle keeps its own
  // default. The string read belongs to the caller, hence the owning pointer before SetOption can
  // raise.
  char* value = nullptr;
  if (ldap_get_option(nullptr, option, &value) != LDAP_OPT_SUCCESS || !value) return;
  TLdapText owned(value);
  SetOption(ld, option, owned.get());
}

// The certificate of a TLS server must be valid and signed by a trusted authority.
void DemandCertificate(LDAP* ld) {
  CopyTrustedAuthorities(ld, LDAP_OPT_X_TLS_CACERTFILE);
  CopyTrustedAuthorities(ld, LDAP_OPT_X_TLS_CACERTDIR);
  int demand = LDAP_OPT_X_TLS_DEMAND;
  SetOption(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  int isServer = 0;
  // This must come last: it builds a new context from the TLS options set so far, and options set
  // later would not be in it. Zero asks for a client context.
  SetOption(ld, LDAP_OPT_X_TLS_NEWCTX, &isServer);
}

TLdapPtr Connect(const TADsPath& path, unsigned flags) {
  bool ssl = (flags & ADS_USE_SSL) != 0;
  std::string uri;
  if (!path.Server.empty()) uri = (ssl ? "ldaps://" : "ldap://") + path.Server;
  LDAP* raw = nullptr;
  int rc = ldap_initialize(&raw, uri.empty() ? nullptr : uri.c_str());
  if (rc != LDAP_SUCCESS) RaiseLdap(rc);
  // ldap_initialize only makes the handle and does not connect yet. It is owned from here on
  // because every step below may raise.
  TLdapPtr ld(raw);
  int version = LDAP_VERSION3;
  SetOption(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
  // Referrals are not followed, so the results come from the connected server alone.
  SetOption(ld.get(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  timeval tv = TimeOut();
  // The first limit covers connecting, the second the synchronous calls. Both are set before
  // StartTLS, which may be the first call to reach the network.
  SetOption(ld.get(), LDAP_OPT_NETWORK_TIMEOUT, &tv);
  SetOption(ld.get(), LDAP_OPT_TIMEOUT, &tv);
  if (ssl) {
    if (uri.empty()) {
      // The configured default server, spoken to over TLS from the first byte.
      int hard = LDAP_OPT_X_TLS_HARD;
      SetOption(ld.get(), LDAP_OPT_X_TLS, &hard);
    }
    DemandCertificate(ld.get());
  } else if (flags & (ADS_SECURE_AUTHENTICATION | ADS_USE_SIGNING | ADS_USE_SEALING)) {
    DemandCertificate(ld.get());
    rc = ldap_start_tls_s(ld.get(), nullptr, nullptr);
    if (rc != LDAP_SUCCESS) RaiseLdap(rc);
  }
  return ld;
}

void Bind(LDAP* ld, std::string_view user, std::string_view password, unsigned flags) {
  std::string who;
  berval credentials{0, nullptr};
  // Declared outside the block below because credentials points into its buffer, which must live
  // until the bind call returns.
  std::string secret;
  if (!(flags & ADS_NO_AUTHENTICATION)) {
    who.assign(user);
    secret.assign(password);
    credentials.bv_len = secret.size();
    credentials.bv_val = secret.data();
  }
  int rc = ldap_sasl_bind_s(ld, who.empty() ? nullptr : who.c_str(), LDAP_SASL_SIMPLE, &credentials,
                            nullptr, nullptr, nullptr);
  if (rc != LDAP_SUCCESS) RaiseLdap(rc);
}

// Asks for no attributes, since the callers need only the entries and their names. The filter goes
// to the server as given, so values placed in it must have gone through EscapeFilterValue first.
TMessagePtr Search(LDAP* ld, const std::string& base, int scope, const std::string& filter) {
  char noAttributes[] = LDAP_NO_ATTRS;
  char* attributes[] = {noAttributes, nullptr};
  timeval tv = TimeOut();
  LDAPMessage* raw = nullptr;
  int rc = ldap_search_ext_s(ld, base.c_str(), scope, filter.c_str(), attributes, 0, nullptr,
                             nullptr, &tv, LDAP_NO_LIMIT, &raw);
  // Owned before the result code is tested, because a failed search can still hand back a message.
  // A partial result, as when the server's size limit is hit, is dropped and raises.
  TMessagePtr result(raw);
  if (rc != LDAP_SUCCESS) RaiseLdap(rc);
  return result;
}

void AppendHex(std::string& out, unsigned char c) {
  // Exactly a backslash, two digits and the terminating NUL. The unsigned parameter keeps the
  // value within two digits.
  char hex[4];
  std::snprintf(hex, sizeof hex, "\\%02x", c);
  out += hex;
}

}  // namespace

TADsPath ParseADsPath(std::string_view path) {
  if (!StartsWithScheme(path)) RaiseLdap(LDAP_PARAM_ERROR);
  std::string_view rest = path.substr(Scheme.size());
  TADsPath result;
  size_t slash = rest.find('/');
  if (slash != std::string_view::npos &&
      rest.substr(0, slash).find('=') == std::string_view::npos) {
    result.Server.assign(rest.substr(0, slash));
    result.DN.assign(rest.substr(slash + 1));
  } else {
    result.DN.assign(rest);
  }
  return result;
}

std::string MakeADsPath(std::string_view server, std::string_view dn) {
  std::string path(Scheme);
  if (!server.empty()) {
    path += server;
    path += '/';
  }
  path += dn;
  return path;
}

std::string EscapeDNValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    bool first = i == 0, last = i + 1 == value.size();
    if (c == '\0') {
      out += "\\00";
      continue;
    }
    switch (c) {
      case '"':
      case '+':
      case ',':
      case ';':
      case '<':
      case '>':
      case '\\':
      case '=':
        out += '\\';
        break;
      case '#':
        if (first) out += '\\';
        break;
      case ' ':
        // A value of one blank is both first and last but still gets a single backslash.
        if (first || last) out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

// Escapes one value, not a whole filter, whose own brackets would be lost: "a*(b" becomes
// "a\2a\28b". Other bytes, UTF-8 sequences included, pass unchanged.
std::string EscapeFilterValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '*':
      case '(':
      case ')':
      case '\\':
      case '\0':
        AppendHex(out, static_cast<unsigned char>(c));
        break;
      default:
        out += c;
    }
  }
  return out;
}

struct TDirectoryObject::TConnection {
  TLdapPtr Ld;
};

TDirectoryObject::TDirectoryObject(std::string path, TADsPath adsPath,
                                   std::unique_ptr<TConnection> connection)
    : path_(std::move(path)), adsPath_(std::move(adsPath)), connection_(std::move(connection)) {}

// The move operations and the destructor are defaulted here, not in the header, because destroying
// connection_ needs the complete TConnection.
TDirectoryObject::TDirectoryObject(TDirectoryObject&&) noexcept = default;
TDirectoryObject& TDirectoryObject::operator=(TDirectoryObject&&) noexcept = default;
TDirectoryObject::~TDirectoryObject() = default;

TDirectoryObject TDirectoryObject::Open(std::string_view path, std::string_view user,
                                        std::string_view password, unsigned flags) {
  TADsPath adsPath = ParseADsPath(path);
  auto connection = std::make_unique<TConnection>();
  connection->Ld = Connect(adsPath, flags);
  Bind(connection->Ld.get(), user, password, flags);
  // The object must exist, as an open of the platform's directory service requires.
  TMessagePtr result = Search(connection->Ld.get(), adsPath.DN, LDAP_SCOPE_BASE, "(objectClass=*)");
  if (ldap_count_entries(connection->Ld.get(), result.get()) < 1) RaiseLdap(LDAP_NO_SUCH_OBJECT);
  return TDirectoryObject(std::string(path), std::move(adsPath), std::move(connection));
}

// The object must not have been moved from, since connection_ is then null.
std::vector<std::string> TDirectoryObject::SearchSubtree(const std::string& filter) const {
  LDAP* ld = connection_->Ld.get();
  TMessagePtr result = Search(ld, adsPath_.DN, LDAP_SCOPE_SUBTREE, filter);
  std::vector<std::string> paths;
  // The entries are links in the chain that result owns, so result must outlive the loop.
  for (LDAPMessage* entry = ldap_first_entry(ld, result.get()); entry;
       entry = ldap_next_entry(ld, entry)) {
    TLdapText dn(ldap_get_dn(ld, entry));
    if (dn) paths.push_back(MakeADsPath(adsPath_.Server, dn.get()));
  }
  return paths;
}

}  // namespace platform::directory
