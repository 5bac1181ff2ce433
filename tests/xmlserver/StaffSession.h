#pragma once
// The example's staff in tests: the copy's security file written by scripts/staff-accounts (as
// scripts/serve writes it), and an HTTP client that keeps the cookies of one browser session,
// so that a login holds for the requests after it.

#include <curl/curl.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {

// One staff member of the tests, with French letters and a euro sign in the password.
inline constexpr const char* kStaffEmail = "zoe.martin@garage-du-port.example";
inline constexpr const char* kStaffPassword = "clé du garage 20 €";
inline constexpr const char* kColleagueEmail = "paul.leroy@garage-du-port.example";
inline constexpr const char* kColleaguePassword = "mot de passe à changer";

// Writes the security file with the accounts, one "e-mail:password" per line; the text
// reaches the script through a file and its environment, never as shell text.
inline void WriteStaffFile(const std::filesystem::path& securityFile, const std::string& accounts) {
  const std::filesystem::path list = securityFile.parent_path() / "staff.txt";
  WriteFile(list, accounts);
  Run("ZOLT_STAFF_ACCOUNTS=\"$(cat '" + list.string() + "')\" '" +
      std::string(kStaffAccountsScript) + "' '" + securityFile.string() + "'");
  std::filesystem::remove(list);
}

// The copy's Security.xml with the accounts.
inline void AddStaff(ExampleServer& server, const std::string& accounts) {
  WriteStaffFile(server.Root() / "Security.xml", accounts);
}

// The two staff members above.
inline const std::string kTheStaff = std::string(kStaffEmail) + ":" + kStaffPassword + "\n" +
                                     kColleagueEmail + ":" + kColleaguePassword + "\n";

inline void AddTheStaff(ExampleServer& server) { AddStaff(server, kTheStaff); }

// Requests with the cookies of one session, kept in a file of the test's folder.
class TStaffSession {
 public:
  explicit TStaffSession(std::filesystem::path jar) : jar_(std::move(jar)) {}

  hosttest::TReply Get(const std::string& url) const { return Fetch(url, ""); }
  // The session's cookies as a Cookie header's value, for a client of the test's own.
  std::string Cookies() const {
    std::istringstream lines(ReadFile(jar_));
    std::string header;
    for (std::string line; std::getline(lines, line);) {
      // domain, subdomains, path, secure, expiry, name, value; HttpOnly ones are marked.
      if (line.empty() || (line[0] == '#' && !line.starts_with("#HttpOnly_"))) continue;
      std::vector<std::string> fields;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
      if (fields.size() < 7) continue;
      header += (header.empty() ? "" : "; ") + fields[5] + "=" + fields[6];
    }
    return header;
  }
  hosttest::TReply Post(const std::string& url, const std::string& form) const {
    return Fetch(url, form);
  }
  // The same session in another tab: its cookies copied into the file tab, so that requests
  // at once never write over each other's cookies.
  TStaffSession Tab(const std::filesystem::path& tab) const {
    std::filesystem::copy_file(jar_, tab, std::filesystem::copy_options::overwrite_existing);
    return TStaffSession(tab);
  }
  // Logs in through the login form's action; the answer sends the browser on to `back`.
  hosttest::TReply Login(const std::string& base, const std::string& email,
                         const std::string& password, const std::string& back = "/") const {
    using hosttest::Encoded;
    return Post(base + "ZOLT_Login", "UserName=" + Encoded(email) + "&Password=" +
                                         Encoded(password) + "&ZOLT_BaseHREF=" + Encoded(back));
  }

 private:
  hosttest::TReply Fetch(const std::string& url, const std::string& form) const {
    const std::string jar = jar_.string();
    return hosttest::Fetch(url, [&](CURL* easy) {
      curl_easy_setopt(easy, CURLOPT_COOKIEFILE, jar.c_str());
      curl_easy_setopt(easy, CURLOPT_COOKIEJAR, jar.c_str());
      if (!form.empty()) curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, form.c_str());
    });
  }

  std::filesystem::path jar_;
};

// A session of the first staff member (AddTheStaff), logged in on server.
inline TStaffSession LoggedInStaff(const ExampleServer& server) {
  TStaffSession staff(server.Root() / "staff.cookies");
  staff.Login(server.Url(), kStaffEmail, kStaffPassword);
  return staff;
}

}  // namespace zolt::xmlservertest
