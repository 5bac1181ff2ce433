#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Source/Core/XMLUtilsText.h"
#include "Source/Data/DacQuery.h"
#include "tests/Data/MySQL/MyServer.h"
#include "tests/Data/PostgreSQL/PgServer.h"
#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Fetch;
using hosttest::Post;
using hosttest::TReply;

// Adds a service to the copy that shows, as XML, the context values ZOLT_Authenticated,
// ZOLT_Host, ZOLT_ScriptName and ZOLT_UserAgent.
void AddAuthenticatedEcho(ExampleServer& server) {
  AddService(server.Root(), "Echo",
             "<Assign Name=\"Seen\"><Fields><Field><Name>Authenticated</Name>"
             "<SourceField>ZOLT_Authenticated</SourceField></Field>"
             "<Field><Name>Host</Name><SourceField>ZOLT_Host</SourceField></Field>"
             "<Field><Name>ScriptName</Name><SourceField>ZOLT_ScriptName</SourceField></Field>"
             "<Field><Name>UserAgent</Name><SourceField>ZOLT_UserAgent</SourceField></Field>"
             "</Fields></Assign>");
}

void AddEchoAndTheStaff(ExampleServer& s) {
  AddAuthenticatedEcho(s);
  AddTheStaff(s);
}

class ExamplePages : public SharedServerTest<AddEchoAndTheStaff> {
 protected:
  static TStaffSession Staff() { return LoggedInStaff(Server()); }
};

TEST_F(ExamplePages, HomeShowsTheCountAndTheNewestVehicleFromTheDatabase) {
  const std::string count = Server().Query("SELECT COUNT(*) FROM vehicles");
  const std::string newest = Server().Query(
      "SELECT id || ' ' || make || ' ' || model FROM vehicles ORDER BY listed DESC, id DESC LIMIT "
      "1");
  const TReply home = Fetch(Server().Url());
  ASSERT_EQ(home.status, 200) << home.body;
  EXPECT_EQ(home.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(home.body.find(count.substr(0, count.size() - 1) + " vehicles in stock."),
            std::string::npos)
      << home.body;
  const std::string id = newest.substr(0, newest.find(' '));
  const std::string name = newest.substr(newest.find(' ') + 1, newest.size() - id.size() - 2);
  EXPECT_NE(home.body.find("<a href=\"/Vehicle?id=" + id + "\">" + name + "</a>"),
            std::string::npos)
      << home.body;
}

// HEAD gets a page's answer without its content, and no length but a GET's: the next request
// on the same connection is read as it should be.
TEST_F(ExamplePages, HeadGetsThePagesHeadersWithoutItsContent) {
  const hosttest::TEasy easy = hosttest::NewEasy();
  const TReply head = hosttest::Perform(easy.get(), Server().Url(),
                                        [](CURL* e) { curl_easy_setopt(e, CURLOPT_NOBODY, 1L); });
  const TReply get = hosttest::Perform(easy.get(), Server().Url(),
                                       [](CURL* e) { curl_easy_setopt(e, CURLOPT_HTTPGET, 1L); });
  long connections = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_NUM_CONNECTS, &connections);
  EXPECT_EQ(connections, 0) << "the GET went on the HEAD's connection";

  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.Header("Content-Type"), get.Header("Content-Type"));
  const std::string length = head.Header("Content-Length");
  EXPECT_TRUE(length.empty() || length == std::to_string(get.body.size())) << length;
  ASSERT_EQ(get.status, 200);
  EXPECT_NE(get.body.find("vehicles in stock."), std::string::npos);
}

TEST_F(ExamplePages, AVehiclePageShowsItsRowAndTheNoteForm) {
  const std::string row = Server().Query(
      "SELECT make || ' ' || model || ' (' || year || ')' "
      "FROM vehicles WHERE id = 42");
  const TReply page = Fetch(Server().Url() + "Vehicle?id=42");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("<h2 id=\"vehicle-name\">" + row.substr(0, row.size() - 1) + "</h2>"),
            std::string::npos)
      << page.body;
  // A visitor is asked to log in; the staff get the note form.
  EXPECT_EQ(page.body.find("<form id=\"note-form\""), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<a id=\"note-login\" href=\"/ZOLT_FormLogin?ZOLT_BaseHREF="
                           "%2FVehicle%3Fid%3D42\">"),
            std::string::npos)
      << page.body;
  const TReply staffPage = Staff().Get(Server().Url() + "Vehicle?id=42");
  EXPECT_NE(staffPage.body.find("<form id=\"note-form\" method=\"post\" action=\"/AddNote\">"),
            std::string::npos)
      << staffPage.body;
  EXPECT_NE(staffPage.body.find("name=\"id\" value=\"42\""), std::string::npos);
}

TEST_F(ExamplePages, TheNoteFormStoresARowAndShowsTheVehicleAgain) {
  // Notes are the staff's: a visitor's is refused and stores nothing.
  EXPECT_NE(Post(Server().Url() + "AddNote", "id=17&author=Alice%20M.&body=Visitor").status, 200);
  EXPECT_EQ(Server().Query("SELECT COUNT(*) FROM notes WHERE body = 'Visitor'"), "0\n");
  const TReply answer = Staff().Post(Server().Url() + "AddNote",
                                     "id=17&author=Alice%20M.&body=Runs%20%26%20shines%20%3C3");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(Server().Query("SELECT vehicle_id || '|' || author || '|' || body FROM notes "
                           "WHERE author = 'Alice M.'"),
            "17|Alice M.|Runs & shines <3\n");
  // The next action shows the stored note, escaped as text.
  EXPECT_NE(answer.body.find("Runs &amp; shines &lt;3"), std::string::npos) << answer.body;
  EXPECT_NE(Fetch(Server().Url() + "Vehicle?id=17").body.find("Alice M."), std::string::npos);
}

TEST_F(ExamplePages, TheProfileItemsPageListsWhatAPageReadsFromTheProfile) {
  const TStaffSession staff = Staff();
  ASSERT_EQ(
      staff.Post(Server().Url() + "ZOLT_UpdateProfile", "Profile.ZOLT_Language=FRENCH").status,
      200);
  // The dealer's frame reads the language of the profile on every page, Home's among them.
  EXPECT_NE(
      staff.Get(Server().Url() + "Home").body.find("<span id=\"staff-language\">FRENCH</span>"),
      std::string::npos);
  const TReply items = staff.Get(Server().Url() + "ZOLT_FormProfileXMLService?XMLService=Home");
  ASSERT_EQ(items.status, 200) << items.body;
  EXPECT_NE(items.body.find("<ul id=\"XMLServiceItems\"><li>ZOLT_Language</li></ul>"),
            std::string::npos)
      << items.body;
  EXPECT_NE(items.body.find("<ul id=\"Groups\"><li>Display</li></ul>"), std::string::npos)
      << items.body;
}

TEST_F(ExamplePages, AnUnknownIdGivesTheErrorPageAndStoresNothing) {
  const TReply page = Fetch(Server().Url() + "Vehicle?id=99999");
  EXPECT_NE(page.body.find("There is no vehicle with the id 99999."), std::string::npos)
      << page.body;
  Staff().Post(Server().Url() + "AddNote", "id=99999&author=Bob&body=Ghost");
  EXPECT_EQ(Server().Query("SELECT COUNT(*) FROM notes WHERE vehicle_id = 99999"), "0\n");
}

// The vehicle numbers of a list page's rows, in order.
std::vector<std::string> ListedIDs(const std::string& page) {
  static const std::regex row("<tr class=\"vehicle\">\\s*<td>([0-9]+)</td>");
  return FirstGroups(page, row);
}

// The links of a list page's page list, as (page number, URL).
std::vector<std::pair<std::string, std::string>> PageLinks(const std::string& page) {
  static const std::regex link("<a class=\"page\" href=\"([^\"]*)\">([0-9]+)</a>");
  std::vector<std::pair<std::string, std::string>> links;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator();
       ++it) {
    std::string url = (*it)[1];
    for (size_t at; (at = url.find("&amp;")) != std::string::npos;) url.replace(at, 5, "&");
    links.emplace_back((*it)[2], url);
  }
  return links;
}

// The lines an sqlite3 query printed.
std::vector<std::string> Lines(const std::string& printed) {
  std::vector<std::string> lines;
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(ExamplePages, TheListPageShowsOnePageOfVehiclesWithLinksToTheOthers) {
  const TReply home = Fetch(Server().Url());
  EXPECT_NE(home.body.find("<a id=\"list-link\" href=\"/List\">"), std::string::npos) << home.body;

  const TReply first = Fetch(Server().Url() + "List");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(ListedIDs(first.body),
            Lines(Server().Query("SELECT id FROM vehicles ORDER BY id LIMIT 20")));
  const std::string count = Lines(Server().Query("SELECT COUNT(*) FROM vehicles")).at(0);
  const int pages = (std::stoi(count) + 19) / 20;
  EXPECT_NE(first.body.find(count + " vehicles, page"), std::string::npos) << first.body;
  EXPECT_NE(first.body.find("<strong class=\"page\">1</strong>"), std::string::npos);
  // Page 1 is the current one; the last page is always listed.
  const auto links = PageLinks(first.body);
  ASSERT_FALSE(links.empty()) << first.body;
  EXPECT_EQ(links.front().first, "2");
  EXPECT_EQ(links.back().first, std::to_string(pages));

  // Following the link to page 2 gives the next rows.
  const TReply second = Fetch(Server().Url() + links.front().second.substr(1));
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(ListedIDs(second.body),
            Lines(Server().Query("SELECT id FROM vehicles ORDER BY id LIMIT 20 OFFSET 20")));
  EXPECT_NE(ListedIDs(second.body), ListedIDs(first.body));
  EXPECT_NE(second.body.find("<span id=\"current-page\">2</span>"), std::string::npos);
  EXPECT_NE(second.body.find("<strong class=\"page\">2</strong>"), std::string::npos);
}

TEST_F(ExamplePages, TheListPageTakesItsPageSizeFromTheQuery) {
  const TReply page = Fetch(Server().Url() + "List?Vehicles_StartingRow=21&Vehicles_MaxRows=7");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(ListedIDs(page.body),
            Lines(Server().Query("SELECT id FROM vehicles ORDER BY id LIMIT 7 OFFSET 21")));
  EXPECT_NE(page.body.find("<span id=\"current-page\">4</span>"), std::string::npos) << page.body;
  // The links keep the size.
  for (const auto& [number, url] : PageLinks(page.body))
    EXPECT_EQ(url, "/List?Vehicles_StartingRow=" + std::to_string((std::stoi(number) - 1) * 7) +
                       "&Vehicles_MaxRows=7");
  // A size the page cannot take falls back to 20 rows.
  EXPECT_EQ(ListedIDs(Fetch(Server().Url() + "List?Vehicles_MaxRows=20001").body).size(), 20u);
}

// The service StockList of a table of 2,500 vehicles named in French with their price in euros,
// listing a page of them as XML from the data source, its elements named in capitals whatever
// case the database gives its columns.
void AddStockList(ExampleServer& s, const std::string& dataSource, const std::string& table) {
  AddService(s.Root(), "StockList",
             "<DBExtract Name=\"Vehicles\" DataSource=\"" + dataSource +
                 "\" Kind=\"MULTIPLE\" RecordName=\"Vehicle\" MultipleContainerName=\"Vehicles\" "
                 "MaxRows=\"20\" ExactPaging=\"1\" UpperCaseElements=\"YES\"><Statement>SELECT id, "
                 "label FROM " +
                 table + " ORDER BY id</Statement></DBExtract>");
}

// Pages of StockList at the start, across the first chunk's end, deep and at the end, each
// with exactly its rows and the page figures.
void ExpectStockPages(const ExampleServer& server) {
  const struct {
    int startingRow, maxRows, firstID, rows;
    const char* eof;
  } cases[] = {
      {0, 7, 1, 7, "0"},         // the first page
      {995, 10, 996, 10, "0"},   // across the first chunk's end
      {2100, 7, 2101, 7, "0"},   // deep
      {2495, 10, 2496, 5, "1"},  // the last, short page
      {3000, 10, 3001, 0, "1"},  // past the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startingRow);
    const TReply page =
        Fetch(server.Url() + "StockList?Vehicles_StartingRow=" + std::to_string(c.startingRow) +
              "&Vehicles_MaxRows=" + std::to_string(c.maxRows));
    ASSERT_EQ(page.status, 200) << page.body;
    std::string expected;
    for (int id = c.firstID; id < c.firstID + c.rows; ++id)
      expected += "<Vehicle><ID>" + std::to_string(id) + "</ID><LABEL>Citroën C3 n°" +
                  std::to_string(id) + " à " + std::to_string(5000 + id) + " €</LABEL></Vehicle>";
    EXPECT_NE(page.body.find(expected), std::string::npos) << page.body.substr(0, 2000);
    EXPECT_EQ(page.body.find("<Vehicle>", page.body.find(expected) + expected.size()),
              std::string::npos);
    for (const std::string& attribute :
         {std::string("RowCount=\"2500\""), "StartingRow=\"" + std::to_string(c.startingRow) + "\"",
          "PageCount=\"" + std::to_string((2500 + c.maxRows - 1) / c.maxRows) + "\"",
          "CurrentPage=\"" + std::to_string(c.startingRow / c.maxRows + 1) + "\"",
          std::string("EOF=\"") + c.eof + "\""})
      EXPECT_NE(page.body.find(attribute), std::string::npos) << attribute << "\n"
                                                              << page.body.substr(0, 600);
  }
}

// The example with a second data source "Stock" on a database server holding the stock.
class StockOnServer : public ::testing::Test {
 protected:
  static constexpr const char* kTable = "t_xmlserver_stock";
  // The stock's rows on PostgreSQL.
  std::string PgStockTable() const {
    return "CREATE TABLE " + table_ +
           " AS SELECT g AS id, 'Citroën C3 n°' || g || ' à ' || (5000 + g) || ' €' AS label "
           "FROM generate_series(1, 2500) g";
  }
  // The database reached by middleware with params; create makes table_ there.
  void Start(const std::string& middleware, const TWideStrings& params,
             std::initializer_list<std::string> create) {
    db_.SetName("Stock");
    db_.SetMiddleware(middleware);
    db_.SetParams(params);
    db_.Open();
    Exec("DROP TABLE IF EXISTS " + table_);
    for (const std::string& statement : create) Exec(statement);
    server_ = std::make_unique<ExampleServer>([&](ExampleServer& s) {
      std::string source =
          "<DataSource><Name>Stock</Name><Middleware>" + middleware + "</Middleware><Params>";
      for (int i = 0; i < params.Count(); ++i)
        source += "<Param><Name>" + params.Names(i) + "</Name><Value>" +
                  XMLUtils::EscapeMarkup(params.ValueFromIndex(i)) + "</Value></Param>";
      ReplaceInFile(s.Config(), "</DataSources>", source + "</Params></DataSource></DataSources>");
      AddStockList(s, "Stock", table_);
    });
  }
  void TearDown() override {
    server_.reset();
    if (db_.GetConnected()) Exec("DROP TABLE IF EXISTS " + table_);
  }
  void Exec(const std::string& sql) {
    TDacQuery query;
    query.SetDatabase(&db_);
    query.SQL().SetText(sql);
    query.ExecSQL();
  }

  // Suites that may run at once on one server each have a table of their own.
  std::string table_ = kTable;
  TDacDatabase db_;
  std::unique_ptr<ExampleServer> server_;
};

class StockOnPostgreSQL : public StockOnServer {
 protected:
  void SetUp() override {
    ZOLT_REQUIRE_PG();
    TWideStrings params;
    testsupport::PgParams(params);
    Start("POSTGRESQL", params, {PgStockTable()});
  }
  testsupport::NeedsServer needs_{testsupport::Server::Postgres};
};

TEST_F(StockOnPostgreSQL, ADeepPageHoldsExactlyItsRowsAndThePageFigures) {
  ExpectStockPages(*server_);
}

// The driver's keys written in any case reach libpq in its own lower case.
class StockOnPostgreSQLKeysInCapitals : public StockOnServer {
 protected:
  void SetUp() override {
    ZOLT_REQUIRE_PG();
    table_ = std::string(kTable) + "_capitals";
    TWideStrings lower;
    testsupport::PgParams(lower);
    TWideStrings params;
    for (int i = 0; i < lower.Count(); ++i)
      params.Add(WideUpperCase(lower.Names(i)) + "=" + lower.ValueFromIndex(i));
    Start("POSTGRESQL", params, {PgStockTable()});
  }
  testsupport::NeedsServer needs_{testsupport::Server::Postgres};
};

TEST_F(StockOnPostgreSQLKeysInCapitals, ServesTheSamePages) { ExpectStockPages(*server_); }

// The server leaves out the rows before a page and sends none after the one that follows it.
class StockOnMariaDB : public StockOnServer {
 protected:
  void SetUp() override {
    ZOLT_REQUIRE_SERVER(!testsupport::Env("ZOLT_MYSQL_PORT").empty(),
                        "MariaDB test server missing (ZOLT_MYSQL_PORT not set)",
                        "no MariaDB test server: run scripts/services start first");
    TWideStrings params;
    params.SetCommaText(testsupport::MyParams());
    Start("MySQL", params,
          {"SET SESSION max_recursive_iterations = 10000",
           std::string("CREATE TABLE ") + kTable +
               " AS WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < "
               "2500) SELECT n AS id, CONCAT('Citroën C3 n°', n, ' à ', 5000 + n, ' €') AS label "
               "FROM g"});
  }
  testsupport::NeedsServer needs_{testsupport::Server::MySQL};
};

TEST_F(StockOnMariaDB, ADeepPageHoldsExactlyItsRowsAndThePageFigures) {
  ExpectStockPages(*server_);
}

// The stock in the example's own SQLite file (its columns named as PostgreSQL's driver names
// them): the rows before a page are left to SQLite's offset inside the gram's transaction.
void AddSqliteStock(ExampleServer& s) {
  s.Query(
      "CREATE TABLE stock AS WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g "
      "WHERE n < 2500) SELECT n AS ID, 'Citroën C3 n°' || n || ' à ' || (5000 + n) || ' €' AS "
      "LABEL FROM g");
  AddStockList(s, "Dealer", "stock");
}

class StockOnSQLite : public SharedServerTest<AddSqliteStock> {};

TEST_F(StockOnSQLite, ADeepPageHoldsExactlyItsRowsAndThePageFigures) { ExpectStockPages(Server()); }

TEST_F(ExamplePages, NextIdHandsOutEachCountersValuesInTurnWithinItsStep) {
  const auto next = [&](const std::string& query) {
    return Fetch(Server().Url() + "NextId?" + query);
  };
  const TReply first = next("Name=GENERAL&Increment=1");
  ASSERT_EQ(first.status, 200) << first.body;
  const long long start = std::stoll(first.body);
  EXPECT_EQ(next("Name=GENERAL&Increment=10").body, std::to_string(start + 10));
  EXPECT_EQ(next("Name=GENERAL&Increment=0").body, std::to_string(start + 10));
  // As the generator: a counter it does not hold gives nothing, and no counter moves past the
  // step a caller may take.
  EXPECT_EQ(next("Name=NOSUCH&Increment=1").body, "");
  for (const char* step : {"1000001", "-1", "1e3", "1%27%20OR%201=1"})
    EXPECT_NE(next(std::string("Name=GENERAL&Increment=") + step).status, 200) << step;
  EXPECT_EQ(next("Name=GENERAL&Increment=1").body, std::to_string(start + 11));
}

TEST_F(ExamplePages, AnUnknownActionIsNotFound) {
  const TReply page = Fetch(Server().Url() + "NoSuchPage?id=3");
  EXPECT_EQ(page.status, 404);
  EXPECT_EQ(page.body, "<html><body>Component &quot;NOSUCHPAGE&quot; not found.</body></html>");
  EXPECT_EQ(page.Header("Cache-control"), "no-cache");
  // The form names the action in its field, the answer is the same.
  EXPECT_EQ(Post(Server().Url(), "Action=NoSuchPage").status, 404);
}

TEST_F(ExamplePages, AClientCannotSetAReservedName) {
  const TReply echo = Fetch(Server().Url() + "Echo?ZOLT_Authenticated=1");
  ASSERT_EQ(echo.status, 200) << echo.body;
  EXPECT_EQ(echo.body.find("<Authenticated>1</Authenticated>"), std::string::npos) << echo.body;
  EXPECT_NE(echo.body.find("<Authenticated>0</Authenticated>"), std::string::npos) << echo.body;
}

TEST_F(ExamplePages, TheHostNamesItselfAndTheClientsAgentWhateverTheClientSends) {
  const TReply echo =
      Fetch(Server().Url() + "Echo?ZOLT_Host=evil.example&ZOLT_ScriptName=/x&ZOLT_UserAgent=spoof",
            [](CURL* easy) { curl_easy_setopt(easy, CURLOPT_USERAGENT, "EchoTest/1.0"); });
  ASSERT_EQ(echo.status, 200) << echo.body;
  const std::string url = Server().Url();  // http://127.0.0.1:<port>/
  const std::string host = url.substr(7, url.size() - 8);
  EXPECT_NE(echo.body.find("<Host>" + host + "</Host>"), std::string::npos) << echo.body;
  EXPECT_EQ(echo.body.find("/x"), std::string::npos) << echo.body;
  EXPECT_NE(echo.body.find("<UserAgent>EchoTest/1.0</UserAgent>"), std::string::npos) << echo.body;
}

TEST_F(ExamplePages, NestedPathsAreNotFound) {
  for (const char* path : {"dealer/Home", "Vehicle/42", "a/b/c"})
    EXPECT_EQ(Fetch(Server().Url() + path).status, 404) << path;
}

TEST_F(ExamplePages, SixtyFourClientsAtOnceAreAllAnsweredInFull) {
  constexpr int kClients = 64;
  std::atomic<int> complete{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      try {
        const std::string id = std::to_string(1 + i % 200);
        const TReply page = Fetch(Server().Url() + "Vehicle?id=" + id);
        if (page.status == 200 && page.body.find("<td>" + id + "</td>") != std::string::npos &&
            page.body.find("</html>") != std::string::npos)
          ++complete;
      } catch (const std::exception&) {
      }
    });
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(complete.load(), kClients);
  EXPECT_TRUE(Server().Running());
}

TEST(ExampleUpload, AnUploadedFileIsRemovedAfterTheRequest) {
  std::string uploads;
  ExampleServer server([&](ExampleServer& s) {
    uploads = (s.Root() / "uploads").string();
    std::filesystem::create_directory(uploads);
    ReplaceInFile(s.Config(), "<Port>0</Port>", "<Port>0</Port><UploadDir>uploads</UploadDir>");
  });
  const std::string content(300000, 'x');
  curl_mime* mime = nullptr;
  const TReply answer = Fetch(server.Url() + "Vehicle?id=5", [&](CURL* easy) {
    mime = curl_mime_init(easy);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "photo");
    curl_mime_filename(part, "car.jpg");
    curl_mime_data(part, content.data(), content.size());
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
  });
  curl_mime_free(mime);
  EXPECT_EQ(answer.status, 200) << answer.body;
  // The file goes when the server ends the request, which may come just after the client has
  // the whole answer.
  for (int tries = 0; tries < 1000 && !std::filesystem::is_empty(uploads); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::is_empty(uploads));
}

TEST(ExampleStop, SigtermEndsTheProgramCleanly) {
  ExampleServer server;
  ASSERT_EQ(Fetch(server.Url()).status, 200);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_THROW(Fetch(server.Url()), std::runtime_error);
}

}  // namespace
}  // namespace zolt::xmlservertest
