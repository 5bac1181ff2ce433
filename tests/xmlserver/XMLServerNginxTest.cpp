// Two XMLServer processes of the example on one PostgreSQL database behind nginx, configured as
// the README tells: a staff session holds whichever process serves it, notes added through
// either are stored once, ids drawn through either from the one counter service never repeat,
// an asynchronous request queued through either runs once, and stopping one process while notes are
// added loses none that was acknowledged while the other goes on serving.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ado/ConnectionString.h"
#include "tests/support/TestServers.h"
#include "tests/xmlserver/NginxFront.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

using testsupport::Env;

// The example's PostgreSQL database, in a schema of this test process's own, so that tests
// running at once keep apart.
class TDealerSchema {
 public:
  TDealerSchema() : name_("nginx_dealer_" + std::to_string(::getpid())) {
    ::setenv("PGPASSWORD", Env("ZOLT_PG_PASSWORD").c_str(), 1);
    const std::filesystem::path example(ZOLT_EXAMPLE_DIR);
    const std::string schema =
        ReadFile(example / "schema.PostgreSQL.sql") + ReadFile(example / "vehicles.sql");
    Sql("DROP SCHEMA IF EXISTS " + name_ + " CASCADE; CREATE SCHEMA " + name_ +
        "; SET search_path TO " + name_ + ";\n" + schema +
        // The table of the asynchronous actions' runs (AddQueuedAction).
        "CREATE TABLE runs (client TEXT NOT NULL, note TEXT NOT NULL);");
  }
  ~TDealerSchema() { Sql("DROP SCHEMA IF EXISTS " + name_ + " CASCADE;"); }

  // The ADO connection string of the schema, over the PostgreSQL ODBC driver.
  std::string ConnectionString() const {
    return platform::ado::ComposeConnectionString(
        {{"Provider", "PostgreSQL Unicode"},
         {"Server", Env("ZOLT_PG_HOST")},
         {"Port", Env("ZOLT_PG_PORT")},
         {"Database", Env("ZOLT_PG_DBNAME")},
         {"Uid", Env("ZOLT_PG_USER")},
         {"Pwd", Env("ZOLT_PG_PASSWORD")},
         {"ConnSettings", "SET search_path TO " + name_}});
  }
  // What psql prints for the query, unaligned, one row a line.
  std::string Query(const std::string& sql) const {
    return Sql("SET search_path TO " + name_ + ";\n" + sql);
  }

 private:
  std::string Sql(const std::string& sql) const {
    const std::filesystem::path file = std::filesystem::path(folder_.Path()) / "query.sql";
    WriteFile(file, sql);
    return Run("PGOPTIONS='-c client_min_messages=warning' psql -X -q -tA -v ON_ERROR_STOP=1 -h '" +
               Env("ZOLT_PG_HOST") + "' -p '" + Env("ZOLT_PG_PORT") + "' -U '" +
               Env("ZOLT_PG_USER") + "' -d '" + Env("ZOLT_PG_DBNAME") + "' -f '" + file.string() +
               "'");
  }

  testsupport::TempFolder folder_;
  std::string name_;
};

// Text as XML element content.
std::string XmlText(std::string text) {
  for (size_t at = 0; (at = text.find_first_of("&<", at)) != std::string::npos; at += 4)
    text.replace(at, 1, text[at] == '&' ? "&amp;" : "&lt;");
  return text;
}

// The fields of a GenID giving the context value Id the next GENERAL value, and an Assign that
// answers it.
constexpr const char* kNextGeneralId =
    "<GenID Name=\"Ids\"><Fields><Field><Name>Id</Name><Generator>GENERAL</Generator></Field>"
    "</Fields></GenID><Assign Name=\"Ticket\"><Fields><Field><Name>Id</Name></Field></Fields>"
    "</Assign>";

// The one counter service of the site: an XMLServer of its own holding the generator file, whose
// NextValue answers the next GENERAL value as text, as the processes' GeneratorURL reads it.
void MakeCounterService(ExampleServer& server) {
  WriteFile(server.Root() / "Generators.xml",
            "<Generators><Generator><Name>GENERAL</Name><Current>1000</Current></Generator>"
            "</Generators>");
  ReplaceInFile(server.Config(), "<Port>0</Port>",
                "<Port>0</Port><GeneratorFile>Generators.xml</GeneratorFile>");
  AddService(server.Root(), "NextValue", kNextGeneralId);
  ReplaceInFile(server.Root() / "dealer/Dealer.XMLServices.xml",
                "<XMLGram>NextValue.xmlgram</XMLGram>",
                "<XMLGram>NextValue.xmlgram</XMLGram><XSL>NextValue.xsl</XSL>");
  WriteFile(server.Root() / "dealer/NextValue.xsl",
            "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
            "<xsl:output method=\"text\"/><xsl:template match=\"/\"><xsl:value-of "
            "select=\"//Id\"/></xsl:template></xsl:stylesheet>");
}

// The site: the processes, each on a copy of the example with its own asynchronous queue, on the
// one schema and the one security file, and nginx in front.
class TSite {
 public:
  TSite() : counters_(MakeCounterService) {
    WriteStaffFile(SecurityFile(), kTheStaff);
    for (int i = 0; i < 2; ++i)
      processes_.push_back(std::make_unique<ExampleServer>([&](ExampleServer& server) {
        ReplaceInFile(server.Config(), "Provider=SQLite3;Database=dealer.db;Timeout=5000",
                      XmlText(schema_.ConnectionString()));
        ReplaceInFile(server.Config(), "<Value>Security.xml</Value>",
                      "<Value>" + XmlText(SecurityFile().string()) + "</Value>");
        ReplaceInFile(server.Config(), "<Port>0</Port>",
                      "<Port>0</Port><ConnectionsPerAddress>0</ConnectionsPerAddress>"
                      "<GeneratorURL>" +
                          XmlText(counters_.Url() + "NextValue?Name=%s&Increment=%s") +
                          "</GeneratorURL>");
        AddService(server.Root(), "NewId", kNextGeneralId);
        AddQueuedAction(server);
      }));
    front_ = std::make_unique<NginxFront>(
        std::vector<unsigned>{processes_[0]->Port(), processes_[1]->Port()});
  }

  const TDealerSchema& Database() const { return schema_; }
  ExampleServer& Process(size_t i) { return *processes_.at(i); }
  std::string FrontUrl() const { return front_->Url(); }
  // The front, then each process directly, in turn.
  std::string UrlOfTurn(size_t turn) const {
    return turn % 3 == 0 ? FrontUrl() : processes_[turn % 3 - 1]->Url();
  }
  std::filesystem::path Folder() const { return shared_.Path(); }

 private:
  std::filesystem::path SecurityFile() const {
    return std::filesystem::path(shared_.Path()) / "Security.xml";
  }

  testsupport::TempFolder shared_;
  TDealerSchema schema_;
  ExampleServer counters_;
  std::vector<std::unique_ptr<ExampleServer>> processes_;
  std::unique_ptr<NginxFront> front_;
};

// Whether the vehicle page shows the note form, which only the staff get.
bool SeesTheNoteForm(const TStaffSession& staff, const std::string& base) {
  const hosttest::TReply page = staff.Get(base + "Vehicle?id=42");
  return page.status == 200 && page.body.find("<form id=\"note-form\"") != std::string::npos;
}

// A note's body, with French text and a euro sign, unique by writer and number.
std::string NoteBody(int writer, int number) {
  return "Révision faite n°" + std::to_string(writer) + "-" + std::to_string(number) +
         " : remise de 150 €";
}

hosttest::TReply AddNote(const TStaffSession& staff, const std::string& base,
                         const std::string& body) {
  return staff.Post(base + "AddNote", "id=17&author=" + hosttest::Encoded("Zoé Martin") +
                                          "&body=" + hosttest::Encoded(body));
}

class NginxSite : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOLT_REQUIRE_PG();
    ZOLT_REQUIRE_SERVER(std::filesystem::exists(kNginxProgram),
                        "nginx missing (" + std::string(kNginxProgram) + ")",
                        "no nginx: install nginx-light");
    site_ = std::make_unique<TSite>();
  }

  TStaffSession Session(const std::string& jar) const {
    return TStaffSession(site_->Folder() / jar);
  }

  // The session in the writer's own tab.
  TStaffSession Tab(const TStaffSession& staff, int writer) const {
    return staff.Tab(site_->Folder() / ("tab" + std::to_string(writer) + ".cookies"));
  }

  testsupport::NeedsServer needs_{testsupport::Server::Nginx};
  std::unique_ptr<TSite> site_;
};

TEST_F(NginxSite, AStaffSessionHoldsWhicheverProcessServesItEvenWhenTwoLogInAtOnce) {
  // Two staff members log in at the same moment, each on another process: neither login may
  // save over the other's session.
  const TStaffSession zoe = Session("zoe.cookies");
  const TStaffSession paul = Session("paul.cookies");
  std::thread other(
      [&] { paul.Login(site_->Process(1).Url(), kColleagueEmail, kColleaguePassword); });
  zoe.Login(site_->Process(0).Url(), kStaffEmail, kStaffPassword);
  other.join();
  for (size_t turn = 0; turn < 50; ++turn) {
    const std::string base = site_->UrlOfTurn(turn);
    EXPECT_TRUE(SeesTheNoteForm(zoe, base)) << "request " << turn << " on " << base;
    EXPECT_TRUE(SeesTheNoteForm(paul, site_->UrlOfTurn(turn + 1))) << "request " << turn;
  }
}

TEST_F(NginxSite, NotesAddedThroughEitherProcessAreEachStoredOnce) {
  // Logged in through the front, which routes the login before any session cookie exists.
  const TStaffSession staff = Session("staff.cookies");
  staff.Login(site_->FrontUrl(), kStaffEmail, kStaffPassword);
  std::vector<std::thread> writers;
  std::atomic<int> refused{0};
  for (int writer = 0; writer < 3; ++writer)
    writers.emplace_back([&, writer, tab = Tab(staff, writer)] {
      for (int number = 0; number < 10; ++number)
        if (AddNote(tab, site_->UrlOfTurn(static_cast<size_t>(writer + number)),
                    NoteBody(writer, number))
                .status != 200)
          ++refused;
    });
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(site_->Database().Query("SELECT COUNT(*), COUNT(DISTINCT body) FROM notes "
                                    "WHERE body LIKE 'Révision faite n°%€'"),
            "30|30\n");
}

TEST_F(NginxSite, IdsDrawnThroughEitherProcessNeverRepeat) {
  std::mutex lock;
  std::vector<std::string> ids;
  std::vector<std::thread> drawers;
  for (size_t drawer = 0; drawer < 3; ++drawer)
    drawers.emplace_back([&, drawer] {
      for (size_t turn = 0; turn < 15; ++turn) {
        const hosttest::TReply reply = hosttest::Fetch(site_->UrlOfTurn(drawer + turn) + "NewId");
        std::smatch id;
        static const std::regex form("<Id>([0-9]+)</Id>");
        const std::lock_guard hold(lock);
        ids.push_back(std::regex_search(reply.body, id, form) ? id[1].str() : reply.body);
      }
    });
  for (auto& drawer : drawers) drawer.join();
  const std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), ids.size());
  for (const std::string& id : ids) EXPECT_GT(std::atoi(id.c_str()), 1000) << id;
}

TEST_F(NginxSite, AnAsynchronousRequestQueuedThroughEitherProcessRunsOnce) {
  std::vector<std::string> acknowledged;
  for (size_t turn = 0; turn < 12; ++turn) {
    const std::string client = "client-" + std::to_string(turn);
    const hosttest::TReply reply =
        hosttest::Fetch(site_->UrlOfTurn(turn) + "QueueRun?client=" + client +
                        "&note=" + EscapedQuery("Révision à 150 €"));
    if (reply.status == 200) acknowledged.push_back(client);
  }
  EXPECT_EQ(acknowledged.size(), 12u);
  for (size_t i = 0; i < 2; ++i)
    ASSERT_TRUE(Drained(site_->Process(i), std::chrono::seconds(60))) << "process " << i;
  EXPECT_EQ(site_->Database().Query("SELECT COUNT(*), COUNT(DISTINCT client) FROM runs "
                                    "WHERE note = 'Révision à 150 €'"),
            std::to_string(acknowledged.size()) + "|" + std::to_string(acknowledged.size()) + "\n");
}

TEST_F(NginxSite, StoppingOneProcessLosesNoAcknowledgedNoteAndTheOtherGoesOnServing) {
  const TStaffSession staff = Session("staff.cookies");
  staff.Login(site_->FrontUrl(), kStaffEmail, kStaffPassword);
  std::mutex lock;
  std::set<std::string> acknowledged;
  std::atomic<int> added{0};
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 4; ++writer)
    writers.emplace_back([&, writer, tab = Tab(staff, writer)] {
      for (int number = 0; number < 15; ++number) {
        const std::string body = NoteBody(writer, number);
        if (AddNote(tab, site_->FrontUrl(), body).status != 200) continue;
        ++added;
        const std::lock_guard hold(lock);
        acknowledged.insert(body);
      }
    });
  while (added < 8) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(site_->Process(0).Stop(), 0);
  for (auto& writer : writers) writer.join();
  // Each acknowledged note is there once; a note in flight at the stop may be refused, never
  // stored twice.
  const std::string stored = site_->Database().Query(
      "SELECT body FROM notes WHERE body LIKE 'Révision faite n°%€' GROUP BY body "
      "HAVING COUNT(*) = 1 ORDER BY body");
  for (const std::string& body : acknowledged)
    EXPECT_NE(stored.find(body + "\n"), std::string::npos) << body;
  EXPECT_EQ(site_->Database().Query("SELECT COUNT(*) - COUNT(DISTINCT body) FROM notes"), "0\n");
  // The other process serves the session on its own.
  for (int number = 0; number < 10; ++number) {
    EXPECT_EQ(AddNote(staff, site_->FrontUrl(), NoteBody(9, number)).status, 200) << number;
    EXPECT_TRUE(SeesTheNoteForm(staff, site_->FrontUrl())) << number;
  }
}

}  // namespace
}  // namespace zolt::xmlservertest
