// Mail sent through XMLServer, read back by Python's email parser the way a mail reader reads
// it: the mail module's page and a gram's own SMTP instruction, with French text and a euro
// sign in the subject, the names and the body, and two recipients in one field.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "tests/host/HttpClient.h"
#include "tests/support/MailReader.h"
#include "tests/support/TestServers.h"
#include "tests/xmlserver/ExampleServer.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

namespace fs = std::filesystem;
using hosttest::Encoded;
using hosttest::TReply;

// A text no other test's mail holds.
std::string Marker() {
  static int count = 0;
  return "zolt-mail-" + std::to_string(::getpid()) + "-" + std::to_string(++count) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The example with the two staff members, the SMTP sink as its relay, and Confirm: a service
// that mails a confirmation built from the request's values with its own SMTP instruction.
void PrepareMail(ExampleServer& s) {
  AddTheStaff(s);
  ReplaceInFile(s.Config(), "<InitParams>",
                "<InitParams><Param><Name>SMTP_Host</Name><Value>" +
                    testsupport::Env("ZOLT_SMTP_HOST") +
                    "</Value></Param><Param><Name>SMTP_Port</Name><Value>" +
                    testsupport::Env("ZOLT_SMTP_PORT") + "</Value></Param>");
  AddService(s.Root(), "Confirm",
             "<SMTP Name=\"Confirm\"><FromAddress>atelier@garage-du-port.example</FromAddress>"
             "<FromName>Garage des \xC3\x89"
             "cluses</FromName><ToList>{$To}</ToList>"
             "<Subject>{$Subject}</Subject><ContentType>text/plain; charset=utf-8</ContentType>"
             "<Body>{$Body}</Body></SMTP>");
}

class MailThroughTheServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testsupport::Env("ZOLT_SMTP_DIR").empty()) server_ = new ExampleServer(PrepareMail);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ZOLT_REQUIRE_SERVER(server_ != nullptr, "SMTP sink missing (ZOLT_SMTP_DIR not set)",
                        "no SMTP sink: run scripts/services start first");
  }
  // The sink's messages before a request, to tell the new one.
  static std::map<fs::path, bool> Before() {
    std::map<fs::path, bool> before;
    for (const auto& entry : fs::directory_iterator(testsupport::Env("ZOLT_SMTP_DIR")))
      before[entry.path()] = true;
    return before;
  }
  // The new message whose body, as a reader shows it, holds marker; its file in file.
  static testsupport::ReadMail NewMail(const std::map<fs::path, bool>& before,
                                       const std::string& marker, fs::path& file) {
    for (const auto& entry : fs::directory_iterator(testsupport::Env("ZOLT_SMTP_DIR"))) {
      if (before.contains(entry.path()) || entry.path().extension() != ".eml") continue;
      testsupport::ReadMail mail = testsupport::ReadMailAsAReader(entry.path().string());
      if (mail.Body.find(marker) == std::string::npos) continue;
      file = entry.path();
      return mail;
    }
    return {};
  }
  static std::string Envelope(const fs::path& file) {
    return ReadFile(fs::path(file).replace_extension(".env"));
  }

  testsupport::NeedsServer needs_{testsupport::Server::Smtp};
  static inline ExampleServer* server_ = nullptr;
};

TEST_F(MailThroughTheServer, TheMailedPageReadsAsTypedAndReachesEveryRecipientOfTheField) {
  const TStaffSession staff = LoggedInStaff(*server_);
  const auto before = Before();
  const std::string subject =
      "Votre rendez-vous au Garage des \xC3\x89"
      "cluses : 9 900 \xE2\x82\xAC";
  const std::string comment = "Voil\xC3\xA0 la Tipo \xC3\xA0 9 900 \xE2\x82\xAC, " + Marker();
  const TReply answer =
      staff.Post(server_->Url() + "ZOLT_EmailPage",
                 "PageURL=" + Encoded("Vehicle?id=42") +
                     "&ToList=" + Encoded(std::string(kColleagueEmail) + "; " + kStaffEmail) +
                     "&Subject=" + Encoded(subject) + "&Comments=" + Encoded(comment));
  ASSERT_EQ(answer.status, 200) << answer.body;
  fs::path file;
  const testsupport::ReadMail mail = NewMail(before, comment, file);
  ASSERT_FALSE(file.empty()) << "no new mail with the comment";
  EXPECT_EQ(mail.Subject, subject);
  EXPECT_EQ(mail.FromAddress, kStaffEmail);
  EXPECT_NE(mail.Body.find("<h2 id=\"vehicle-name\">"), std::string::npos) << mail.Body;
  EXPECT_EQ(Envelope(file),
            std::string(kStaffEmail) + "\n" + kColleagueEmail + "\n" + kStaffEmail + "\n");
}

TEST_F(MailThroughTheServer, AGramsMailReadsAsTyped) {
  const auto before = Before();
  const std::string marker = Marker();
  const std::string subject = "Confirmation : r\xC3\xA9vision \xC3\xA0 149,90 \xE2\x82\xAC";
  const std::string body =
      "Bonjour H\xC3\xA9l\xC3\xA8ne,\nvotre v\xC3\xA9hicule est pr\xC3\xAAt : "
      "149,90 \xE2\x82\xAC.\n" +
      marker;
  const TReply answer = hosttest::Post(
      server_->Url() + "Confirm",
      "To=" +
          Encoded("H\xC3\xA9l\xC3\xA8ne Dupr\xC3\xA9 <helene@garage-du-port.example>, "
                  "paul.leroy@garage-du-port.example") +
          "&Subject=" + Encoded(subject) + "&Body=" + Encoded(body));
  ASSERT_EQ(answer.status, 200) << answer.body;
  fs::path file;
  const testsupport::ReadMail mail = NewMail(before, marker, file);
  ASSERT_FALSE(file.empty()) << "no new mail with the marker";
  EXPECT_EQ(mail.Subject, subject);
  EXPECT_EQ(mail.FromName,
            "Garage des \xC3\x89"
            "cluses");
  EXPECT_EQ(mail.To,
            "H\xC3\xA9l\xC3\xA8ne Dupr\xC3\xA9 <helene@garage-du-port.example> |  "
            "<paul.leroy@garage-du-port.example>");
  EXPECT_EQ(mail.Body, body + "\n");
  EXPECT_EQ(Envelope(file),
            "atelier@garage-du-port.example\nhelene@garage-du-port.example\n"
            "paul.leroy@garage-du-port.example\n");
}

}  // namespace
}  // namespace zolt::xmlservertest
