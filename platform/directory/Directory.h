#pragma once
// Directory objects over LDAP (libldap), standing in for the platform's directory service
// interfaces: open an object by its directory path with a user name, a password and
// authentication flags, and search below it.
//
// A directory path is "LDAP://host[:port]/DN", or "LDAP://DN" for the server that libldap is
// configured with (ldap.conf, LDAPURI). The server part ends at the first '/'; a first part
// holding '=' is already the DN, so "LDAP://cn=R/D,ou=Groups" names no server.
//
// Opening binds with a simple bind (the user name is the bind DN or whatever name the server
// accepts, such as a user principal name) and then reads the object itself, so that a path to
// an absent object fails as the platform's open does. Failures raise EDirectoryError whose
// message is libldap's text for the result code (ldap_err2string). Every network call times
// out after 10 seconds.
//
// Authentication flags:
//   2 (encryption, SSL)             ldaps, the server's certificate checked against the trusted
//                                   authorities (LDAPTLS_CACERT and ldap.conf)
//   1, 64, 128 (secure, sign, seal) StartTLS, required (the bind fails when it fails), same check
//   16 (no authentication)          anonymous bind: the user name and password are not sent
//   4, 32, 256, 512                 no effect (read-only server, fast bind, delegation, server
//                                   bind mean nothing to a plain LDAP server)

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/Exceptions.h"

namespace platform::directory {

// Any failure of a directory call; the message is libldap's text for the result code.
ZOLT_EXCEPTION_CLASS(EDirectoryError, zolt::Exception);

inline constexpr unsigned ADS_SECURE_AUTHENTICATION = 1;
inline constexpr unsigned ADS_USE_ENCRYPTION = 2;
inline constexpr unsigned ADS_USE_SSL = 2;
inline constexpr unsigned ADS_READONLY_SERVER = 4;
inline constexpr unsigned ADS_PROMPT_CREDENTIALS = 8;
inline constexpr unsigned ADS_NO_AUTHENTICATION = 16;
inline constexpr unsigned ADS_FAST_BIND = 32;
inline constexpr unsigned ADS_USE_SIGNING = 64;
inline constexpr unsigned ADS_USE_SEALING = 128;
inline constexpr unsigned ADS_USE_DELEGATION = 256;
inline constexpr unsigned ADS_SERVER_BIND = 512;

// The time-out of every network call (connect, bind, read, search).
inline constexpr std::chrono::seconds DirectoryTimeOut{10};

// A directory path split into its server ("host[:port]", empty for the configured default)
// and the distinguished name of the object.
struct TADsPath {
  std::string Server;
  std::string DN;
};

// Splits an "LDAP://" path (the scheme compared without regard to case); any other path raises
// EDirectoryError "Bad parameter to an ldap routine".
TADsPath ParseADsPath(std::string_view path);

// The directory path of the object dn on server (empty: the default server).
std::string MakeADsPath(std::string_view server, std::string_view dn);

// value escaped as an attribute value of a distinguished name (RFC 4514): '"', '+', ',', ';',
// '<', '>', '\\' and '=' get a backslash, a leading '#' or blank and a trailing blank too, NUL
// becomes "\00".
std::string EscapeDNValue(std::string_view value);

// value escaped as an assertion value of a search filter (RFC 4515): '*', '(', ')', '\\' and
// NUL become "\2a", "\28", "\29", "\5c" and "\00".
std::string EscapeFilterValue(std::string_view value);

// One open directory object: a bound connection and the object's path. Moves, never copies;
// the connection closes with the object.
class TDirectoryObject {
 public:
  // Connects to the path's server, binds as user with password (flags as above) and reads the
  // object; raises EDirectoryError on any failure.
  static TDirectoryObject Open(std::string_view path, std::string_view user,
                               std::string_view password, unsigned flags);

  TDirectoryObject(TDirectoryObject&&) noexcept;
  TDirectoryObject& operator=(TDirectoryObject&&) noexcept;
  ~TDirectoryObject();

  const std::string& Path() const noexcept { return path_; }
  const std::string& DN() const noexcept { return adsPath_.DN; }

  // The directory paths of the entries at or below this object that match filter (a subtree
  // search), in the server's order; raises EDirectoryError when the search fails.
  std::vector<std::string> SearchSubtree(const std::string& filter) const;

 private:
  struct TConnection;
  TDirectoryObject(std::string path, TADsPath adsPath, std::unique_ptr<TConnection> connection);

  std::string path_;
  TADsPath adsPath_;
  std::unique_ptr<TConnection> connection_;
};

}  // namespace platform::directory
