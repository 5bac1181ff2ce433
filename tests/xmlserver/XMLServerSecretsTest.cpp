// What the server program writes about a request keeps its secrets: the supervisor's password
// in a bookmark's query string, a password in the referring page's address, the session and
// proof cookies of the Cookie header never reach an error log file, the console's request dump
// or an error answer; an anonymous client's error document holds only the message. The
// supervisor's cookies are set once per answer, HttpOnly and SameSite=Strict, and another site
// cannot make the supervisor's browser run a console or design action.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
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

// A request with the session cookie and a referring page of the same site whose address
// carries a password.
TReply Ask(const std::string& url) {
  const std::string site = url.substr(0, url.find('/', std::string("http://").size()));
  const std::string referer = site + "/Vehicle?id=3&password=" + EscapedQuery(kRefererPassword);
  return Fetch(url, [&](CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_COOKIE,
                     (std::string("ZOLT_Session=") + kSession + "; Thème=clair").c_str());
    curl_easy_setopt(easy, CURLOPT_REFERER, referer.c_str());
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

// The console's server with a folder for statistics snapshots.
class SecretsThroughServer : public ConsoleServerTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new ExampleServer([](ExampleServer& server) {
      AddConsole(server);
      ReplaceInFile(server.Config(), "<InitParams>",
                    "<InitParams><Param><Name>ZOLT_StatsDir</Name><Value>Stats</Value></Param>");
    });
  }
};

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
    const TReply page =
        Ask(Url("ZOLT_DumpRequest?ZOLT_Pool=User&XMLCollectionNo=" + std::to_string(collection) +
                "&ZOLT_OutputFormat=XML&" + Bookmark()));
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

// A security file hand-edited into a malformed state: the line its parser stops on holds a
// staff member's password hash and session key.
constexpr const char* kStaffHash = "$argon2id$v=19$m=65536,t=2,p=1$c2Vs$aGFjaMOpZQ";
constexpr const char* kStaffSession = "1F09AA633F7269A236248221D106BABF";

void BreakTheSecurityFile(const ExampleServer& server) {
  WriteFile(server.Root() / "Security.xml",
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Security>\n<Users>") +
                "<User><ID>1</ID><Name>zoé.martin@garage.example</Name><Password>" + kStaffHash +
                "</Password><Groups><Group>STAFF</Group></Grups><Session>" + kStaffSession +
                "</Session></User>\n</Users>\n</Security>\n");
}

TEST(SecretsOfAMalformedFile, AnAnonymousAnswerNamesTheFileAndLineAndQuotesNothing) {
  ExampleServer server(AddConsole);
  BreakTheSecurityFile(server);
  for (const char* query : {"", "?ZOLT_OutputFormat=XML", "?ZOLT_OutputFormat=SOAP"}) {
    SCOPED_TRACE(query);
    const TReply answer = Fetch(server.Url() + "List" + query);
    EXPECT_EQ(answer.status, 500) << answer.body;
    EXPECT_NE(answer.body.find("Security.xml"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find(" on line 3, char "), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("Grups"), std::string::npos) << answer.body;
    for (const char* secret : {kStaffHash, "argon2id", kStaffSession})
      EXPECT_EQ(answer.body.find(secret), std::string::npos) << secret << "\n" << answer.body;
  }
  // The supervisor, who mends the file, reads the line it fails on.
  const TReply supervisor =
      Fetch(server.Url() + "List?" +
            EscapedQuery(std::string("ZOLT_SupervisorEmail=") + kEmail +
                         "&ZOLT_SupervisorPassword=" + kPassword + "&ZOLT_OutputFormat=XML"));
  EXPECT_NE(supervisor.body.find(kStaffSession), std::string::npos) << supervisor.body;
}

// The Set-Cookie lines of a reply.
std::vector<std::string> SetCookies(const TReply& reply) {
  std::vector<std::string> lines;
  for (const std::string& line : reply.headers)
    if (platform::os::StartsWithAsciiText(line, "Set-Cookie:")) lines.push_back(line);
  return lines;
}

// The "name=value" pairs of the reply's cookies, for a Cookie header.
std::string CookieHeader(const TReply& reply) {
  std::string header;
  for (const std::string& line : SetCookies(reply)) {
    const size_t start = line.find(':') + 2;
    if (!header.empty()) header += "; ";
    header += line.substr(start, line.find(';') - start);
  }
  return header;
}

TReply SupervisorLogin(const std::string& url) {
  const std::string form = EscapedQuery(std::string("ZOLT_SupervisorEmail=") + kEmail +
                                        "&ZOLT_SupervisorPassword=" + kPassword);
  return Fetch(url,
               [&](CURL* easy) { curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, form.c_str()); });
}

TEST_F(SecretsThroughServer, TheSupervisorsCookiesAreSetOncePerAnswerAndKeptFromScripts) {
  const TReply saved = SupervisorLogin(Url("ZOLT_SaveStats"));
  ASSERT_EQ(saved.status, 200) << saved.body;
  const std::vector<std::string> cookies = SetCookies(saved);
  ASSERT_EQ(cookies.size(), 2u) << saved.body;
  for (const std::string& cookie : cookies) {
    EXPECT_NE(cookie.find("; SameSite=Strict; HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; expires="), std::string::npos) << cookie;
  }
  EXPECT_EQ(CookieHeader(saved).find(kPassword), std::string::npos);
}

TEST_F(SecretsThroughServer, AnotherSiteCannotMakeTheSupervisorsBrowserRunAnAction) {
  const TReply login = SupervisorLogin(Url("ZOLT_Dashboard"));
  ASSERT_NE(login.body.find("<h2>Dashboard</h2>"), std::string::npos) << login.body;
  const std::string cookies = CookieHeader(login);
  const std::string notes = server_->Query("SELECT count(*) FROM notes;");
  const std::string site = server_->Url().substr(0, server_->Url().size() - 1);
  const struct {
    const char* Name;
    std::string Header;
    bool Runs;
  } cases[] = {
      {"AnotherOrigin", "Origin: http://evil.example", false},
      {"AnotherReferer", "Referer: http://evil.example/page.html", false},
      {"AnOpaqueOrigin", "Origin: null", false},
      // An image on a page of another port of the host: no Origin, no Referer.
      {"AnotherPortOfTheHost", "Sec-Fetch-Site: same-site", false},
      {"TheConsolesOwnPage", "Referer: " + site + "/ZOLT_AdmPortal", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, c.Header.c_str()), &curl_slist_free_all);
    const auto send = [&](const std::string& url, bool post) {
      return Fetch(url, [&](CURL* easy) {
        curl_easy_setopt(easy, CURLOPT_COOKIE, cookies.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
        if (post) curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, "ZOLT_Pool=User");
      });
    };
    const TReply dashboard = send(Url("ZOLT_Dashboard"), true);
    const TReply batch = send(Url("ZOLT_Design_BatchSQL?" +
                                  EscapedQuery("DataSource=Dealer&SQLStatement=DELETE FROM notes")),
                              false);
    EXPECT_EQ(dashboard.body.find("<h2>Dashboard</h2>") != std::string::npos, c.Runs)
        << dashboard.body;
    if (!c.Runs) {
      for (const TReply* refused : {&dashboard, &batch}) {
        EXPECT_NE(refused->body.find("ZOLT_ADM_CROSS_SITE_REQUEST"), std::string::npos)
            << refused->body;
        EXPECT_TRUE(SetCookies(*refused).empty());
      }
      EXPECT_EQ(server_->Query("SELECT count(*) FROM notes;"), notes);
    }
  }
}

}  // namespace
}  // namespace zolt::xmlservertest
