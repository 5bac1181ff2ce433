// The tutorial (docs/tutorial.md) against its application (examples/tutorial): each file the
// text shows is the application's file, character for character, and each address it shows
// answers, through the server program on a copy of the application, on SQLite and on
// PostgreSQL. The bookings' mails reach the SMTP sink and are read by Python's email parser;
// zeep reads the WSDL and calls the published service.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Source/Core/XMLUtilsText.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "tests/Data/PostgreSQL/PgServer.h"
#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

namespace fs = std::filesystem;
using hosttest::Encoded;
using hosttest::Fetch;
using hosttest::Post;
using hosttest::TReply;

constexpr const char* kPython = "/usr/bin/python3";

// A fenced code block of the text: the words after its opening fence, and its lines.
struct TCodeBlock {
  std::string Info;
  std::string Text;
  // The value of the info word name=value; empty without one.
  std::string Word(const std::string& name) const {
    const std::regex word("(^|\\s)" + name + "=(\\S+)");
    std::smatch match;
    return std::regex_search(Info, match, word) ? std::string(match[2]) : "";
  }
};

std::vector<TCodeBlock> CodeBlocks(const std::string& markdown) {
  std::vector<TCodeBlock> blocks;
  std::istringstream lines(markdown);
  TCodeBlock* open = nullptr;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("```")) {
      if (open) {
        open = nullptr;
      } else {
        blocks.push_back({line.substr(3), ""});
        open = &blocks.back();
      }
    } else if (open) {
      open->Text += line + "\n";
    }
  }
  return blocks;
}

std::string Tutorial() { return ReadFile(ZOLT_TUTORIAL_TEXT); }

const TCodeBlock& BlockReplacing(const std::vector<TCodeBlock>& blocks, const std::string& what) {
  for (const TCodeBlock& block : blocks)
    if (block.Word("replaces") == what) return block;
  throw std::runtime_error("the tutorial shows no block replacing " + what);
}

// The paths and queries of the server's addresses the text shows, without the punctuation
// that follows them in a sentence.
std::set<std::string> ShownAddresses(const std::string& markdown) {
  static const std::regex address("http://127\\.0\\.0\\.1:8080/([^\\s<>\"'()]*)");
  std::set<std::string> shown;
  for (std::string path : FirstGroups(markdown, address)) {
    while (!path.empty() && std::string_view(".,;:").find(path.back()) != std::string::npos)
      path.pop_back();
    shown.insert(path);
  }
  return shown;
}

TEST(TutorialText, ShowsEachFileOfTheApplicationAsItIs) {
  std::set<std::string> shown;
  for (const TCodeBlock& block : CodeBlocks(Tutorial())) {
    const std::string file = block.Word("file");
    if (file.empty()) continue;
    SCOPED_TRACE(file);
    ASSERT_TRUE(fs::exists(fs::path(ZOLT_TUTORIAL_DIR) / file));
    EXPECT_EQ(block.Text, ReadFile(fs::path(ZOLT_TUTORIAL_DIR) / file));
    shown.insert(file);
  }
  for (const auto& entry : fs::recursive_directory_iterator(ZOLT_TUTORIAL_DIR)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_TRUE(shown.contains(fs::relative(entry.path(), ZOLT_TUTORIAL_DIR).string()))
        << entry.path() << " is not shown in the tutorial";
  }
}

// The staff member of the tests.
constexpr const char* kMechanic = "zoe@garage-des-ecluses.example";
constexpr const char* kMechanicPassword = "clé de l'atelier 20 €";

// The copy with the test's staff and the test sink's SMTP port.
void PrepareCopy(ExampleServer& server) {
  AddStaff(server, std::string(kMechanic) + ":" + kMechanicPassword + "\n");
  ReplaceInFile(server.Config(), "<Name>SMTP_Port</Name><Value>25</Value>",
                "<Name>SMTP_Port</Name><Value>" + testsupport::Env("ZOLT_SMTP_PORT") + "</Value>");
}

TExampleApp TutorialApp() { return {ZOLT_TUTORIAL_DIR, "garage.db", {"schema.sql"}}; }

std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  if (start == std::string::npos) return "";
  const size_t end = text.find(to, start + from.size());
  return end == std::string::npos ? ""
                                  : text.substr(start + from.size(), end - start - from.size());
}

// The form's fields, posted to SaveAppointment.
TReply Book(const ExampleServer& server, const std::string& customer, const std::string& email,
            const std::string& service, const std::string& day) {
  return Post(server.Url() + "SaveAppointment",
              "customer=" + Encoded(customer) + "&email=" + Encoded(email) + "&vehicle=" +
                  Encoded("Peugeot 208") + "&service=" + Encoded(service) + "&day=" + Encoded(day));
}

int RowCount(const ExampleServer& server) {
  const std::string count =
      Between(Fetch(server.Url() + "Appointments").body, "<p id=\"summary\">", " rendez-vous");
  return count.empty() ? -1 : std::stoi(count);
}

// The sink's mail to address as MailTo reads it; empty when there is none yet.
std::string ReadMailTo(const std::string& address) {
  for (const auto& entry : fs::directory_iterator(testsupport::Env("ZOLT_SMTP_DIR"))) {
    if (entry.path().extension() != ".eml" ||
        ReadFile(entry.path()).find("\nTo: " + address + "\r\n") == std::string::npos)
      continue;
    return Run(std::string(kPython) +
               " -c 'import email, email.utils, sys\n"
               "m = email.message_from_bytes(open(sys.argv[1], \"rb\").read())\n"
               "print(email.utils.parseaddr(m[\"To\"])[1])\n"
               "print(m[\"Subject\"])\n"
               "body = m.get_payload(decode=True).decode(m.get_content_charset())\n"
               "print(body.replace(\"\\r\\n\", \"\\n\"), end=\"\")' '" +
               entry.path().string() + "'");
  }
  return "";
}

// The mail in the sink sent to address alone (no name in its To header), as Python's email
// parser reads it: the To header's address, the subject and the body decoded with its charset.
// The mail thread delivers it soon after the page: empty when it has not come within a minute.
std::string MailTo(const std::string& address) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::string mail;
  while (mail.empty() && std::chrono::steady_clock::now() < deadline) {
    mail = ReadMailTo(address);
    if (mail.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return mail;
}

// The pages of the tutorial, on whichever database the server's copy uses; 36 appointments
// stand in it at the start.
class TutorialPages : public ::testing::Test {
 protected:
  static ExampleServer& Server() { return *server_; }
  static inline ExampleServer* server_ = nullptr;

  void SetUp() override { ASSERT_NE(server_, nullptr); }

  void ExpectEveryShownAddressAnswers() {
    const std::set<std::string> shown = ShownAddresses(Tutorial());
    EXPECT_GE(shown.size(), 7u);
    for (const std::string& path : shown) {
      SCOPED_TRACE(path);
      const TReply answer = Fetch(Server().Url() + path);
      EXPECT_EQ(answer.status, 200) << answer.body;
    }
  }

  void ExpectTheListPages() {
    const TReply first = Fetch(Server().Url());
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(first.body.find("<title>Rendez-vous - Garage des Écluses</title>"), std::string::npos)
        << first.body;
    EXPECT_NE(first.body.find("<td>2027-01-04</td>\n<td>Client n°1</td>"), std::string::npos)
        << first.body;
    EXPECT_NE(first.body.find("<td>89 €</td>"), std::string::npos);
    // The page links stand apart, by the blank of the style sheet's xsl:text.
    EXPECT_NE(first.body.find("<strong class=\"page\">1</strong> <a class=\"page\""),
              std::string::npos)
        << first.body;
    const TReply second = Fetch(Server().Url() + "Appointments?Appointments_StartingRow=10");
    EXPECT_NE(second.body.find("<span id=\"current-page\">2</span>"), std::string::npos)
        << second.body;
    EXPECT_NE(second.body.find("<td>Client n°11</td>"), std::string::npos);
    EXPECT_EQ(second.body.find("<td>Client n°10</td>"), std::string::npos);
    EXPECT_NE(second.body.find(
                  "<a class=\"page\" href=\"/Appointments?Appointments_StartingRow=20\">3</a>"),
              std::string::npos);
  }

  void ExpectTheListAsXMLAndPDF(const testsupport::TempFolder& folder) {
    const TReply xml = Fetch(Server().Url() + "Appointments?ZOLT_OutputFormat=XML");
    EXPECT_NE(xml.Header("Content-Type").find("text/xml"), std::string::npos);
    EXPECT_NE(xml.body.find("Client n°1<"), std::string::npos) << xml.body.substr(0, 2000);
    EXPECT_NE(xml.body.find("RowCount="), std::string::npos);
    const TReply pdf = Fetch(Server().Url() + "Appointments?ZOLT_OutputFormat=PDF");
    EXPECT_EQ(pdf.Header("Content-Type"), "application/pdf");
    ASSERT_TRUE(pdf.body.starts_with("%PDF-")) << pdf.body.substr(0, 200);
    const fs::path file = fs::path(folder.Path()) / "list.pdf";
    WriteFile(file, pdf.body);
    const std::string text = xmlservertest::Run("pdftotext -enc UTF-8 '" + file.string() + "' -");
    EXPECT_NE(text.find("Garage des Écluses"), std::string::npos) << text;
    EXPECT_NE(text.find("Client n°1 Renault Clio Vidange et filtre 89 €"), std::string::npos)
        << text;
  }

  void ExpectTheFormRefusals() {
    const int before = RowCount(Server());
    struct Case {
      const char* day;
      const char* service;
      const char* email;
      std::string sentence;
    } cases[] = {
        {"", "Vidange et filtre", "a@exemple.fr", "Indiquez la date du rendez-vous."},
        {"2020-03-01", "Vidange et filtre", "a@exemple.fr",
         "Le 2020-03-01 est passé : choisissez un jour à venir."},
        {"2099-03-01", "Lavage", "a@exemple.fr", "Choisissez une prestation de la liste."},
        {"2099-03-01", "Vidange et filtre", "pas une adresse",
         "Indiquez une adresse e-mail pour la confirmation."},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sentence);
      const TReply form = Book(Server(), "Hélène Dubois", c.email, c.service, c.day);
      EXPECT_NE(form.body.find("<p class=\"error\" id=\"refused\">" + c.sentence + "</p>"),
                std::string::npos)
          << form.body;
      // The form keeps what was typed.
      EXPECT_NE(form.body.find("name=\"customer\" value=\"Hélène Dubois\""), std::string::npos);
    }
    EXPECT_EQ(RowCount(Server()), before);
  }

  void ExpectABookingStored(const std::string& email) {
    const int before = RowCount(Server());
    const TReply booked = Book(Server(), "Hélène Dubois", email, "Révision complète", "2099-03-01");
    EXPECT_NE(booked.body.find("<p id=\"booked\">Hélène Dubois, nous vous"), std::string::npos)
        << booked.body;
    EXPECT_NE(booked.body.find("(249 €)"), std::string::npos) << booked.body;
    EXPECT_EQ(RowCount(Server()), before + 1);
  }

  void ExpectABookingStoredAndMailed(const std::string& email) {
    ExpectABookingStored(email);
    EXPECT_EQ(MailTo(email), email +
                                 "\nVotre rendez-vous du 2099-03-01\nBonjour Hélène Dubois,\n\n"
                                 "Nous vous attendons le 2099-03-01 avec votre Peugeot 208 pour : "
                                 "Révision complète (249 €).\n\nGarage des Écluses\n");
  }

  void ExpectTheStaffPage() {
    EXPECT_EQ(Fetch(Server().Url() + "Planning").body.find("id=\"planning\""), std::string::npos);
    const TStaffSession staff(fs::path(folder_.Path()) / "cookies.txt");
    const TReply refused = staff.Login(Server().Url(), kMechanic, "devinette", "/Planning");
    EXPECT_NE(refused.body.find("<p class=\"error\" id=\"login-error\">Adresse e-mail ou mot de "
                                "passe erroné.</p>"),
              std::string::npos)
        << refused.body;
    const TReply blank = staff.Login(Server().Url(), "", "devinette", "/Planning");
    EXPECT_NE(blank.body.find("<p class=\"error\" id=\"login-error\">Indiquez votre adresse "
                              "e-mail.</p>"),
              std::string::npos)
        << blank.body;
    const TReply planning = staff.Login(Server().Url(), kMechanic, kMechanicPassword, "/Planning");
    EXPECT_NE(planning.body.find(std::string("<span id=\"staff-user\">") + kMechanic + "</span>"),
              std::string::npos)
        << planning.body;
    EXPECT_NE(planning.body.find("<td>client1@exemple.fr</td>"), std::string::npos);
  }

  void ExpectTheServiceCalledByZeep() {
    const TReply wsdl = Fetch(Server().Url() + "WSDL");
    ASSERT_EQ(wsdl.status, 200) << wsdl.body;
    const fs::path file = fs::path(folder_.Path()) / "garage.wsdl";
    WriteFile(file, wsdl.body);
    const std::string read = xmlservertest::Run(std::string(kPython) +
                                                " '" ZOLT_SOURCE_DIR "/tests/wsdl/zeep_call.py' '" +
                                                file.string() + "' DayLoad day=2027-01-04");
    EXPECT_NE(read.find("operation DayLoad input day: xsd:string"), std::string::npos) << read;
    EXPECT_NE(read.find("soapAction DayLoad"), std::string::npos) << read;
    EXPECT_NE(read.find("2027-01-04"), std::string::npos) << read;
    // The call the text shows, answered as the WSDL says.
    const std::string answer =
        xmlservertest::Run(std::string("no_proxy='*' ") + kPython +
                           " '" ZOLT_SOURCE_DIR "/tests/wsdl/zeep_service.py' '" + Server().Url() +
                           "WSDL' DayLoad day=2027-01-04 2>&1");
    EXPECT_EQ(answer, "booked=1\n");
  }

  testsupport::TempFolder folder_;
};

// The SQLite suite also reads the confirmation mails in the SMTP sink.
class TutorialOnSQLite : public TutorialPages {
 protected:
  void SetUp() override {
    ZOLT_REQUIRE_SERVER(!testsupport::Env("ZOLT_SMTP_DIR").empty(),
                        "SMTP sink missing (ZOLT_SMTP_DIR not set)",
                        "no SMTP sink: run scripts/services start first");
    TutorialPages::SetUp();
  }
  testsupport::NeedsServer needsSmtp_{testsupport::Server::Smtp};
  static void SetUpTestSuite() { server_ = new ExampleServer(TutorialApp(), PrepareCopy); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
};

TEST_F(TutorialOnSQLite, EveryAddressTheTutorialShowsAnswers) { ExpectEveryShownAddressAnswers(); }
TEST_F(TutorialOnSQLite, TheListIsPaged) { ExpectTheListPages(); }
TEST_F(TutorialOnSQLite, TheListComesAsXMLAndAsPDF) { ExpectTheListAsXMLAndPDF(folder_); }
TEST_F(TutorialOnSQLite, TheFormRefusesWhatItCannotBookInFrench) { ExpectTheFormRefusals(); }
TEST_F(TutorialOnSQLite, ABookingIsStoredAndConfirmedByMail) {
  ExpectABookingStoredAndMailed("helene.sqlite@exemple.fr");
}
TEST_F(TutorialOnSQLite, OnlyTheStaffReachThePlanning) { ExpectTheStaffPage(); }
TEST_F(TutorialOnSQLite, ThePublishedServiceIsDescribedForSOAPClients) {
  ExpectTheServiceCalledByZeep();
}

// The copy on the PostgreSQL test database: its tables made from schema.PostgreSQL.sql, the
// data source the tutorial shows put in place of the SQLite one, with the test server's values.
class TutorialOnPostgreSQL : public TutorialPages {
 protected:
  static void SetUpTestSuite() {
    if (!testsupport::PgServerKnown()) return;
    // Each test runs in a process of its own, at once with the others, on the tutorial's own
    // table names: a process holds the database's lock for them until its tests are done.
    tables_ = new TDacDatabase;
    TDacDatabase& database = *tables_;
    testsupport::SetUpPgDatabase(database);
    database.Open();
    const auto exec = [&](const std::string& sql) {
      TDacQuery query;
      query.SetDatabase(&database);
      query.SQL().SetText(sql);
      query.ExecSQL();
    };
    {
      TDacQuery lock;
      lock.SetDatabase(&database);
      lock.SQL().SetText("SELECT 1 FROM pg_advisory_lock(" + std::to_string(kTablesLock) + ")");
      lock.Open();
    }
    exec("DROP TABLE IF EXISTS appointments, services");
    std::string statements;
    for (const std::string& line :
         SplitLines(ReadFile(fs::path(ZOLT_TUTORIAL_DIR) / "schema.PostgreSQL.sql")))
      if (!line.starts_with("--")) statements += line + "\n";
    for (size_t at; (at = statements.find(';')) != std::string::npos;) {
      exec(statements.substr(0, at));
      statements.erase(0, at + 1);
    }
    server_ = new ExampleServer(TutorialApp(), [](ExampleServer& s) {
      PrepareCopy(s);
      std::string source = BlockReplacing(CodeBlocks(Tutorial()), "DataSource").Text;
      source.pop_back();
      for (const auto& [name, variable] : {std::pair{"host", "ZOLT_PG_HOST"},
                                           {"port", "ZOLT_PG_PORT"},
                                           {"dbname", "ZOLT_PG_DBNAME"},
                                           {"user", "ZOLT_PG_USER"},
                                           {"password", "ZOLT_PG_PASSWORD"}}) {
        const std::string param = std::string("<Name>") + name + "</Name><Value>";
        const size_t at = source.find(param) + param.size();
        source.replace(at, source.find("</Value>", at) - at,
                       XMLUtils::EscapeMarkup(testsupport::Env(variable)));
      }
      std::string config = ReadFile(s.Config());
      const size_t start = config.find("<DataSource>");
      const size_t end = config.find("</DataSource>") + std::string("</DataSource>").size();
      config.replace(start, end - start, source);
      WriteFile(s.Config(), config);
    });
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete tables_;  // its connection's end lets the lock go
    tables_ = nullptr;
  }
  void SetUp() override {
    ZOLT_REQUIRE_PG();
    TutorialPages::SetUp();
  }
  testsupport::NeedsServer needsPostgres_{testsupport::Server::Postgres};
  static constexpr int kTablesLock = 47081;
  static inline TDacDatabase* tables_ = nullptr;

  static std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(TutorialOnPostgreSQL, EveryAddressTheTutorialShowsAnswers) {
  ExpectEveryShownAddressAnswers();
}
TEST_F(TutorialOnPostgreSQL, TheListIsPaged) { ExpectTheListPages(); }
TEST_F(TutorialOnPostgreSQL, TheListComesAsXMLAndAsPDF) { ExpectTheListAsXMLAndPDF(folder_); }
TEST_F(TutorialOnPostgreSQL, TheFormRefusesWhatItCannotBookInFrench) { ExpectTheFormRefusals(); }
TEST_F(TutorialOnPostgreSQL, ABookingIsStored) {
  ExpectABookingStored("helene.postgresql@exemple.fr");
}
TEST_F(TutorialOnPostgreSQL, OnlyTheStaffReachThePlanning) { ExpectTheStaffPage(); }

}  // namespace
}  // namespace zolt::xmlservertest
