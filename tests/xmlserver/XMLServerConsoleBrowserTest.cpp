// The administration console as a real browser renders it: headless Chromium loads its pages
// from XMLServer on loopback as the supervisor would from a bookmarked link (the e-mail and
// password in the query string of each load), and the test reads the documents it built and the
// pictures it drew. An anonymous caller is shown the supervisor form instead.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>

#include "Source/Core/XMLHTTP.h"
#include "tests/xmlserver/Chromium.h"
#include "tests/xmlserver/ConsoleServer.h"

namespace zolt::xmlservertest {
namespace {

// How often `text` holds `part`.
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The text between `from` (after it) and the next `to`; empty when `from` is missing.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) return "";
  const size_t start = at + from.size();
  return text.substr(start, text.find(to, start) - start);
}

// The cell under header `column` in the first data row of the table whose caption is
// `caption`; empty when there is none.
std::string Cell(const std::string& dom, const std::string& caption, const std::string& column) {
  const std::string table = Between(dom, "<caption>" + caption + "</caption>", "</table>");
  const std::string headers = Between(table, "<tr>", "</tr>");
  const size_t header = headers.find("<th>" + column + "</th>");
  if (table.empty() || header == std::string::npos) return "";
  const size_t index = Occurrences(headers.substr(0, header), "<th>");
  std::string row = table.substr(table.find("</tr>") + 5);
  for (size_t i = 0; i < index; ++i) row = row.substr(row.find("</td>") + 5);
  return Between(row, "<td>", "</td>");
}

// Whether text holds part, without regard to the case of ASCII letters.
bool HoldsNoCase(const std::string& text, const std::string& part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) ==
                  std::toupper(static_cast<unsigned char>(b));
         }) != text.end();
}

class ConsoleInABrowser : public BrowserTest {
 protected:
  static void SetUpTestSuite() {
    if (ChromiumProgram().empty()) return;
    server_ = new ExampleServer(AddConsole);
    // A few requests of the application, so that its figures are not all zero.
    for (int i = 0; i < 3; ++i) {
      TXMLHTTP http;
      http.Get(server_->Url() + "Vehicle?id=42");
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The address of a console page with the supervisor's form values, as a bookmark holds it.
  static std::string AsSupervisor(const std::string& page) {
    return server_->Url() + page + (page.find('?') == std::string::npos ? "?" : "&") +
           "ZOLT_SupervisorEmail=admin%40example.com&ZOLT_SupervisorPassword=" + kPassword;
  }
  std::string Dom(const std::string& name, const std::string& url) {
    return RunChromium(Folder(), name, {"--dump-dom"}, url);
  }
  std::filesystem::path Screenshot(const std::string& name, const std::string& url) {
    const std::filesystem::path picture = Folder() / (name + ".png");
    RunChromium(Folder(), name, {"--screenshot=" + picture.string(), "--window-size=1280,900"},
                url);
    return picture;
  }

  static inline ExampleServer* server_ = nullptr;
};

// How often the first pool ran each of the console's services, as its statistics page says.
std::map<std::string, int> ConsoleCounts(const std::string& url) {
  TXMLHTTP http;
  http.FormFields.Add(std::string("ZOLT_SupervisorEmail=") + kEmail);
  http.FormFields.Add(std::string("ZOLT_SupervisorPassword=") + kPassword);
  const std::string page =
      http.Post(url + "ZOLT_StatsXMLModule?XMLModule=dmdXMLAdm&ZOLT_Pool=User");
  std::map<std::string, int> counts;
  for (const char* service : {"FormError", "ZOLT_AdmPortal", "ZOLT_AdmMenu", "ZOLT_Dashboard"})
    counts[service] =
        std::atoi(Cell(page, std::string("XMLService ") + service, "RequestCount").c_str());
  return counts;
}

TEST_F(ConsoleInABrowser, ThePortalFramesTheMenuTheBarAndTheDashboard) {
  const std::map<std::string, int> before = ConsoleCounts(server_->Url());
  const std::string dom = Dom("portal", AsSupervisor("ZOLT_AdmPortal"));
  EXPECT_NE(dom.find("<title>Administration console</title>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<frame name=\"menu\" src=\"ZOLT_AdmMenu\""), std::string::npos) << dom;
  EXPECT_NE(dom.find("<frame name=\"bar\" src=\"ZOLT_AdmResizeBar\""), std::string::npos) << dom;
  EXPECT_NE(dom.find("<frame name=\"page\" src=\"ZOLT_Dashboard\""), std::string::npos) << dom;
  // The frames were loaded without the form values: the proof cookie that the portal's answer
  // set let the browser through, so no page was refused.
  const std::map<std::string, int> after = ConsoleCounts(server_->Url());
  EXPECT_EQ(after.at("ZOLT_AdmPortal"), before.at("ZOLT_AdmPortal") + 1);
  EXPECT_EQ(after.at("ZOLT_AdmMenu"), before.at("ZOLT_AdmMenu") + 1);
  EXPECT_EQ(after.at("ZOLT_Dashboard"), before.at("ZOLT_Dashboard") + 1);
  EXPECT_EQ(after.at("FormError"), before.at("FormError"));
  EXPECT_TRUE(IsPicture(Screenshot("portal", AsSupervisor("ZOLT_AdmPortal"))));
}

TEST_F(ConsoleInABrowser, TheMenuLinksThePagesAndEveryPool) {
  const std::string dom = Dom("menu", AsSupervisor("ZOLT_AdmMenu"));
  for (const char* page : {"ZOLT_Dashboard", "ZOLT_ListThreads", "ZOLT_ListRequests", "ZOLT_Stats"})
    EXPECT_NE(dom.find(std::string("<a href=\"") + page + "\" target=\"page\">"), std::string::npos)
        << page << "\n"
        << dom;
  // The pools the server made without Pool elements.
  for (const char* pool : {"User", "Async", "ZOLTAdm"})
    EXPECT_NE(dom.find(std::string("<a href=\"ZOLT_PoolStats?ZOLT_Pool=") + pool + "\""),
              std::string::npos)
        << pool << "\n"
        << dom;
}

TEST_F(ConsoleInABrowser, TheDashboardShowsThePoolsTheirCollectionsAndTheControls) {
  const std::string dom = Dom("dashboard", AsSupervisor("ZOLT_Dashboard"));
  ASSERT_NE(dom.find("<h2>Dashboard</h2>"), std::string::npos) << dom;
  // Four collections per pool by default, one row with its controls each.
  for (const char* pool : {"User", "Async", "ZOLTAdm"})
    EXPECT_NE(dom.find(std::string("<h3 class=\"pool-name\">Pool ") + pool + " (4)</h3>"),
              std::string::npos)
        << pool << "\n"
        << dom;
  // The first pool serves this very request: one of its collections is busy, with the form
  // that kills the request; every collection has the forms that disable, suspend and remove it.
  const std::string user = Between(dom, "Pool User (4)", "<h3");
  EXPECT_EQ(Occurrences(user, "<tr class=\"busy\">"), 1u) << user;
  EXPECT_EQ(Occurrences(user, "<form method=\"post\" action=\"ZOLT_KillRequest\""), 1u) << user;
  for (const char* action : {"ZOLT_SetEnabled", "ZOLT_SuspendModule", "ZOLT_KillModule"})
    EXPECT_EQ(Occurrences(user, std::string("<form method=\"post\" action=\"") + action + "\""), 4u)
        << action << "\n"
        << user;
  EXPECT_EQ(Occurrences(user, "<input type=\"hidden\" name=\"ZOLT_Pool\" value=\"User\">"),
            4u * 3 + 2)
      << user;
  EXPECT_NE(user.find("<button type=\"submit\">Add a collection</button>"), std::string::npos)
      << user;
  EXPECT_NE(user.find("Waiting requests (<span class=\"waiting-count\">0</span>)"),
            std::string::npos)
      << user;
  // The switches, each with the form that turns it over.
  EXPECT_NE(dom.find("<form method=\"post\" action=\"ZOLT_SetZOLT_Stack\""), std::string::npos)
      << dom;
  EXPECT_NE(dom.find("<form method=\"post\" action=\"ZOLT_SetZOLT_CheckfileAge\""),
            std::string::npos)
      << dom;
  EXPECT_NE(dom.find("<a href=\"ZOLT_SetNeedToInitialize\">"), std::string::npos) << dom;
  EXPECT_TRUE(IsPicture(Screenshot("dashboard", AsSupervisor("ZOLT_Dashboard"))));
}

TEST_F(ConsoleInABrowser, TheThreadAndRequestListsShowTheServersOwn) {
  const std::string threads = Dom("threads", AsSupervisor("ZOLT_ListThreads"));
  ASSERT_NE(threads.find("<table id=\"Threads\""), std::string::npos) << threads;
  const std::string count = Between(threads, "<span id=\"Count\">", "<");
  ASSERT_FALSE(count.empty()) << threads;
  EXPECT_GT(std::stoi(count), 0) << threads;
  // A header row and one row per thread.
  EXPECT_EQ(Occurrences(Between(threads, "<table id=\"Threads\"", "</table>"), "<tr>"),
            static_cast<size_t>(std::stoi(count)) + 1)
      << threads;

  const std::string requests = Dom("requests", AsSupervisor("ZOLT_ListRequests"));
  ASSERT_NE(requests.find("<table id=\"Requests\""), std::string::npos) << requests;
  // The list's own request is running while it is written.
  EXPECT_EQ(Between(requests, "<span id=\"Count\">", "<"), "1") << requests;
  EXPECT_TRUE(HoldsNoCase(requests, "<td>ZOLT_ListRequests</td>")) << requests;
  EXPECT_NE(requests.find("<td>127.0.0.1</td>"), std::string::npos) << requests;
  EXPECT_NE(requests.find("<div>ZOLT_ListRequests - TXMLService.Execute</div>"), std::string::npos)
      << requests;
  // Date and time of creation are two words.
  EXPECT_NE(Between(requests, "<td>0</td>\n<td>", "</td>").find(' '), std::string::npos)
      << requests;
}

TEST_F(ConsoleInABrowser, TheStatisticsPagesShowTheApplicationsAndAPoolsFigures) {
  // The suite's start asked the example's module three times, in the first pool.
  const std::string application = Dom("stats", AsSupervisor("ZOLT_Stats"));
  EXPECT_NE(application.find("<h1>ZOLT_Stats</h1>"), std::string::npos) << application;
  EXPECT_GT(std::atoi(Cell(application, "XMLApplicationStats", "XMLServicesCount").c_str()), 0)
      << application;
  // The host counts every request it answered, the console's own included.
  EXPECT_GE(std::atoi(Cell(application, "XMLApplicationStats", "RequestCount").c_str()), 3)
      << application;
  EXPECT_GE(std::atoi(Cell(application, "PoolStats User", "RequestCount").c_str()), 3)
      << application;
  // The request's standard parameters are no statistic.
  EXPECT_EQ(application.find("ZOLT_Params"), std::string::npos) << application;

  const std::string pool = Dom("poolstats", AsSupervisor("ZOLT_PoolStats?ZOLT_Pool=User"));
  EXPECT_NE(pool.find("<h1>ZOLT_PoolStats User</h1>"), std::string::npos) << pool;
  EXPECT_EQ(Cell(pool, "Module Dealer", "RequestCount"), "3") << pool;
  EXPECT_EQ(Cell(pool, "PoolStats", "Count"), "4") << pool;
  EXPECT_EQ(pool.find("ZOLT_Params"), std::string::npos) << pool;
  EXPECT_TRUE(IsPicture(Screenshot("poolstats", AsSupervisor("ZOLT_PoolStats?ZOLT_Pool=User"))));
}

TEST_F(ConsoleInABrowser, AnAnonymousCallerOfTheDashboardIsShownTheSupervisorForm) {
  const std::string dom = Dom("anonymous", server_->Url() + "ZOLT_Dashboard");
  EXPECT_EQ(dom.find("<h2>Dashboard</h2>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("ZOLT_ADM_AUTHENTIFICATION_REQUIRED"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<form id=\"SupervisorLogin\" method=\"post\" action=\"/ZOLT_Dashboard\">"),
            std::string::npos)
      << dom;
  EXPECT_NE(dom.find("<input type=\"text\" name=\"ZOLT_SupervisorEmail\">"), std::string::npos)
      << dom;
  EXPECT_NE(dom.find("<input type=\"password\" name=\"ZOLT_SupervisorPassword\">"),
            std::string::npos)
      << dom;
  // A wrong password is no better than none.
  const std::string wrong = Dom("wrong", server_->Url() +
                                             "ZOLT_Dashboard?ZOLT_SupervisorEmail=admin%40example."
                                             "com&ZOLT_SupervisorPassword=guess");
  EXPECT_EQ(wrong.find("<h2>Dashboard</h2>"), std::string::npos) << wrong;
  EXPECT_NE(wrong.find("id=\"SupervisorLogin\""), std::string::npos) << wrong;
  EXPECT_TRUE(IsPicture(Screenshot("anonymous", server_->Url() + "ZOLT_Dashboard")));
}

}  // namespace
}  // namespace zolt::xmlservertest
