// Two XMLServer processes of the example on one PostgreSQL database behind nginx, configured as
// the README tells: a staff session holds whichever process serves it, notes added through
// either are stored once, ids drawn through either from the one counter service never repeat,
// an asynchronous request queued through either runs once, and stopping one process while notes are
// added loses none that was acknowledged while the other goes on serving.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/TestServers.h"
#include "tests/xmlserver/NginxFront.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

using testsupport::Env;

// Text as XML element content.
std::string XmlText(std::string text) {
  for (size_t at = 0; (at = text.find_first_of("&<", at)) != std::string::npos; at += 4)
    text.replace(at, 1, text[at] == '&' ? "&amp;" : "&lt;");
  return text;
}

// Text in capitals.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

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

  // The README's data source with the test server's keys, on this schema.
  std::string DataSource() const {
    std::string source = ReadmeBlock(kNginxSection, "<DataSource>");
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"host", "127.0.0.1"}, {"port", "5432"},
          {"dbname", "dealer"}, {"user", "dealer"}, {"password", "the dealer's password"}}) {
      const std::string env = "ZOLT_PG_" + (key == "dbname" ? std::string("DBNAME") : Upper(key));
      ReplaceFirst(source, "<Name>" + key + "</Name><Value>" + value + "</Value>",
                   "<Name>" + key + "</Name><Value>" + XmlText(Env(env)) + "</Value>", kReadme);
    }
    ReplaceFirst(source, "</Params>",
                 "<Param><Name>options</Name><Value>-c search_path=" + name_ +
                     "</Value></Param></Params>",
                 kReadme);
    return source;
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

// The fields of a GenID giving the context value Id the next GENERAL value, and an Assign that
// answers it.
constexpr const char* kNextGeneralId =
    "<GenID Name=\"Ids\"><Fields><Field><Name>Id</Name><Generator>GENERAL</Generator></Field>"
    "</Fields></GenID><Assign Name=\"Ticket\"><Fields><Field><Name>Id</Name></Field></Fields>"
    "</Assign>";

// Puts source in place of the example's Dealer data source in the configuration file.
void ReplaceDealerSource(const std::filesystem::path& config, const std::string& source) {
  std::string text = ReadFile(config);
  const size_t begin = text.find("<DataSource>");
  const size_t end = text.find("</DataSource>", begin);
  if (begin == std::string::npos || end == std::string::npos)
    throw std::runtime_error("the example's configuration has no data source");
  text.replace(begin, end + std::string_view("</DataSource>").size() - begin, source);
  WriteFile(config, text);
}

// The site: the processes, each on a copy of the example with its own asynchronous queue, on the
// one schema and the one security file, and nginx in front.
class TSite {
 public:
  TSite() : frontPort_(FreeLoopbackPort()) {
    WriteStaffFile(SecurityFile(), kTheStaff);
    for (int i = 0; i < 2; ++i)
      processes_.push_back(std::make_unique<ExampleServer>([&](ExampleServer& server) {
        ReplaceDealerSource(server.Config(), schema_.DataSource());
        ReplaceInFile(server.Config(), "<Value>Security.xml</Value>",
                      "<Value>" + XmlText(SecurityFile().string()) + "</Value>");
        ReplaceInFile(server.Config(), "<Value>Profiles</Value>",
                      "<Value>" + XmlText(ProfileFolder().string()) + "</Value>");
        // The site's counter: the NextId action of whichever process nginx chooses.
        ReplaceInFile(server.Config(), "<Port>0</Port>",
                      "<Port>0</Port><ConnectionsPerAddress>0</ConnectionsPerAddress>"
                      "<GeneratorURL>" +
                          XmlText(FrontUrl() + "NextId?Name=%s&Increment=%s") +
                          "</GeneratorURL>");
        AddService(server.Root(), "NewId", kNextGeneralId);
        AddQueuedAction(server);
      }));
    front_ = std::make_unique<NginxFront>(
        frontPort_, std::vector<unsigned>{processes_[0]->Port(), processes_[1]->Port()});
  }

  const TDealerSchema& Database() const { return schema_; }
  ExampleServer& Process(size_t i) { return *processes_.at(i); }
  std::string FrontUrl() const { return "http://127.0.0.1:" + std::to_string(frontPort_) + "/"; }
  // The front, then each process directly, in turn.
  std::string UrlOfTurn(size_t turn) const {
    return turn % 3 == 0 ? FrontUrl() : processes_[turn % 3 - 1]->Url();
  }
  std::filesystem::path Folder() const { return shared_.Path(); }

 private:
  std::filesystem::path SecurityFile() const {
    return std::filesystem::path(shared_.Path()) / "Security.xml";
  }
  std::filesystem::path ProfileFolder() const {
    return std::filesystem::path(shared_.Path()) / "Profiles";
  }

  testsupport::TempFolder shared_;
  TDealerSchema schema_;
  unsigned frontPort_;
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

TEST_F(NginxSite, AProfileChangedOnOneProcessShowsOnTheOtherAtOnce) {
  const TStaffSession staff = Session("staff.cookies");
  staff.Login(site_->FrontUrl(), kStaffEmail, kStaffPassword);
  // Changes one after the other, faster than the file clock ticks: each is seen by the next
  // page of the other process.
  for (int turn = 0; turn < 20; ++turn) {
    const std::string language = turn % 2 == 0 ? "FRENCH" : "ENGLISH";
    const hosttest::TReply saved = staff.Post(site_->Process(turn % 2).Url() + "ZOLT_UpdateProfile",
                                              "Profile.ZOLT_Language=" + language);
    ASSERT_EQ(saved.status, 200) << saved.body;
    const hosttest::TReply page = staff.Get(site_->Process((turn + 1) % 2).Url() + "List");
    EXPECT_NE(page.body.find("<span id=\"staff-language\">" + language + "</span>"),
              std::string::npos)
        << "turn " << turn;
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

TEST_F(NginxSite, IdsStayUniqueAndIncreasingWhenAProcessIsKilled) {
  // Each drawer's ids in the order it got them: the counter lives in the database, so the kill
  // of either process neither repeats an id nor moves one back.
  std::vector<std::vector<long long>> drawn(3);
  std::atomic<int> answered{0};
  std::vector<std::thread> drawers;
  for (size_t drawer = 0; drawer < drawn.size(); ++drawer)
    drawers.emplace_back([&, drawer] {
      static const std::regex form("<Id>([0-9]+)</Id>");
      for (int turn = 0; turn < 30; ++turn) {
        const hosttest::TReply reply = hosttest::Fetch(site_->FrontUrl() + "NewId");
        std::smatch id;
        if (reply.status != 200 || !std::regex_search(reply.body, id, form)) continue;
        drawn[drawer].push_back(std::stoll(id[1].str()));
        ++answered;
      }
    });
  while (answered < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  site_->Process(1).Stop(SIGKILL);
  for (auto& drawer : drawers) drawer.join();
  std::set<long long> distinct;
  size_t total = 0;
  for (const std::vector<long long>& ids : drawn) {
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()) &&
                std::adjacent_find(ids.begin(), ids.end()) == ids.end());
    distinct.insert(ids.begin(), ids.end());
    total += ids.size();
  }
  EXPECT_EQ(distinct.size(), total);
  EXPECT_GT(total, 60u);  // the other process went on drawing after the kill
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
