// What the server program writes about a request keeps its secrets: the supervisor's password
// in a bookmark's query string, a password in the referring page's address, the session and
// proof cookies of the Cookie header never reach an error log file, the console's request dump
// or an error answer; an anonymous client's error document holds only the message.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ConsoleServer.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Fetch;
using hosttest::TReply;

constexpr const char* kSession = "session-4242";
constexpr const char* kRefererPassword = "mot-de-passe-référent";
// Every secret the requests below carry.
const std::vector<std::string>& Secrets() {
  static const std::vector<std::string> secrets = {kPassword, kSession, kRefererPassword};
  return secrets;
}

// A request with the session cookie and a referring page whose address carries a password.
TReply Ask(const std::string& url) {
  return Fetch(url, [](CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_COOKIE,
                     (std::string("ZOLT_Session=") + kSession + "; Thème=clair").c_str());
    curl_easy_setopt(
        easy, CURLOPT_REFERER,
        ("http://127.0.0.1/Vehicle?id=3&password=" + EscapedQuery(kRefererPassword)).c_str());
  });
}

std::string Bookmark() {
  return EscapedQuery(std::string("ZOLT_SupervisorEmail=") + kEmail +
               "&ZOLT_SupervisorPassword=" + kPassword + "&note=Révision à 150 €");
}

std::string ErrorLogs(const std::filesystem::path& folder) {
  std::string text;
  if (!std::filesystem::exists(folder)) return text;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) text += ReadFile(entry.path());
  return text;
}

class SecretsThroughServer : public ConsoleServerTest {};

TEST_F(SecretsThroughServer, ABookmarkedPasswordAndTheCookiesAreMaskedInTheErrorLog) {
  // The supervisor passes, the page fails on an unknown pool: a full error log is written.
  const TReply failed = Ask(Url("ZOLT_DumpRequest?ZOLT_Pool=Aucun&" + Bookmark()));
  EXPECT_EQ(failed.status, 500) << failed.body;
  const std::string logs = ErrorLogs(server_->Root() / "Logs");
  ASSERT_NE(logs.find("Aucun"), std::string::npos) << logs;
  EXPECT_NE(logs.find("ZOLT_SupervisorPassword=..."), std::string::npos) << logs;
  EXPECT_NE(logs.find("ZOLT_Session=...;"), std::string::npos) << logs;
  for (const std::string& secret : Secrets())
    EXPECT_EQ(logs.find(EscapedQuery(secret)), std::string::npos) << secret;
  for (const std::string& secret : {std::string(kPassword), std::string(kSession)})
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}

TEST_F(SecretsThroughServer, TheRequestDumpMasksTheQueryStringAndTheCookieHeader) {
  // The dump of the collection that serves the dump itself shows its own request.
  std::string dump;
  for (int collection = 0; collection < 4 && dump.empty(); ++collection) {
    const TReply page = Ask(Url("ZOLT_DumpRequest?ZOLT_Pool=User&XMLCollectionNo=" +
                                std::to_string(collection) + "&ZOLT_OutputFormat=XML&" +
                                Bookmark()));
    ASSERT_EQ(page.status, 200) << page.body;
    if (page.body.find("<Name>Cookie</Name>") != std::string::npos) dump = page.body;
  }
  ASSERT_FALSE(dump.empty());
  EXPECT_NE(dump.find("ZOLT_Session=...;"), std::string::npos) << dump;
  EXPECT_NE(dump.find("ZOLT_SupervisorPassword=..."), std::string::npos) << dump;
  EXPECT_NE(dump.find("password=..."), std::string::npos) << dump;
  for (const std::string& secret : Secrets()) {
    EXPECT_EQ(dump.find(EscapedQuery(secret)), std::string::npos) << secret;
    EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
  }
}

TEST_F(SecretsThroughServer, AnAnonymousClientsErrorDocumentHoldsOnlyTheMessage) {
  const TReply answer = Ask(Url("ZOLT_Dashboard?ZOLT_OutputFormat=XML&ZOLT_UserName=Hélène"));
  ASSERT_NE(answer.body.find("<ExceptionMessage>ZOLT_ADM_AUTHENTIFICATION_REQUIRED"),
            std::string::npos)
      << answer.body;
  EXPECT_EQ(answer.body.find("<ContextItem"), std::string::npos) << answer.body;
  EXPECT_EQ(answer.body.find("TXMLRequest.CheckSupervisor"), std::string::npos) << answer.body;
  EXPECT_EQ(answer.body.find(kSession), std::string::npos) << answer.body;
  EXPECT_EQ(answer.body.find(kEmail), std::string::npos) << answer.body;
}

}  // namespace
}  // namespace zolt::xmlservertest
