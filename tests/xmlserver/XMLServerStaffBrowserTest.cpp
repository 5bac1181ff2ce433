// The example's staff pages in a real browser: headless Chromium logs in, adds a note, changes
// a password, chooses a language, mails a page, uploads a photo and picks a date, one browser
// profile per member so that its cookies carry the session from one load to the next. A form
// is sent the way its user sends it: a local page holding the same fields posts them to the
// form's action, and the test reads the document the browser ends on.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MailReader.h"
#include "tests/xmlserver/Chromium.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

namespace fs = std::filesystem;

// text escaped for an HTML attribute value.
std::string Attribute(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

using TFields = std::vector<std::pair<std::string, std::string>>;

// A browser of one staff member: page loads and form posts in one Chromium profile. The forms it
// posts come from a server of the test's own on 127.0.0.1, the site of the application, so that
// the session's cookies (SameSite=Strict) go with their posts as with the application's own forms.
class TBrowser {
 public:
  TBrowser(fs::path folder, std::string base, std::string profile)
      : folder_(std::move(folder)),
        base_(std::move(base)),
        profile_(std::move(profile)),
        forms_([this](const testsupport::TTestRequest& request) {
          return testsupport::TTestResponse{
              200, ReadFile(folder_ / request.url.substr(1)), {{"Content-Type", "text/html"}}};
        }) {}

  // The document of page (a path below the server's root).
  std::string Open(const std::string& page) {
    return RunChromium(folder_, Next(), {"--dump-dom"}, base_ + page, profile_);
  }
  // Sends fields to action as the page's form does (method "post" or "get"); with a file,
  // the form is multipart and carries it as the field `fileField`. The document it ends on.
  std::string Submit(const std::string& action, const TFields& fields,
                     const std::string& method = "post", const std::string& fileField = "",
                     const std::string& fileText = "") {
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><form method=\"" + method +
        "\" action=\"" + Attribute(base_ + action) + "\"";
    if (!fileField.empty()) page += " enctype=\"multipart/form-data\"";
    page += ">";
    for (const auto& [name, value] : fields)
      page += "<input type=\"hidden\" name=\"" + Attribute(name) + "\" value=\"" +
              Attribute(value) + "\">";
    if (!fileField.empty()) page += "<input type=\"file\" name=\"" + Attribute(fileField) + "\">";
    page += "</form><script>const form = document.forms[0];";
    if (!fileField.empty())
      // The text reaches the script as a JSON string of the test's own fixture.
      page += "const files = new DataTransfer(); files.items.add(new File([" + Quoted(fileText) +
              "], 'photo.jpg', {type: 'image/jpeg'})); form.elements[form.elements.length - 1]"
              ".files = files.files;";
    page += "form.submit();</script></body></html>";
    const std::string name = Next();
    WriteFile(folder_ / (name + ".html"), page);
    return RunChromium(folder_, name, {"--dump-dom"}, forms_.Url("/" + name + ".html"), profile_);
  }
  // Logs in through the dealer's login form, going on to back.
  std::string LogIn(const std::string& email, const std::string& password,
                    const std::string& back = "/") {
    return Submit("ZOLT_Login",
                  {{"ZOLT_BaseHREF", back}, {"UserName", email}, {"Password", password}});
  }

 private:
  static std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text)
      quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return quoted + "\"";
  }
  std::string Next() { return profile_ + "-" + std::to_string(++runs_); }

  fs::path folder_;
  std::string base_;
  std::string profile_;
  int runs_ = 0;
  testsupport::TLoopbackHttpServer forms_;
};

// The example with the two staff members (and the SMTP sink as its relay when it runs),
// shared by a fixture's tests; `kNeeds` is the test server that gives the tests their label.
template <testsupport::Server kNeeds>
class StaffPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (ChromiumProgram().empty()) return;
    server_ = new ExampleServer([](ExampleServer& s) {
      AddTheStaff(s);
      const std::string host = testsupport::Env("ZOLT_SMTP_HOST");
      if (!host.empty())
        ReplaceInFile(s.Config(), "<InitParams>",
                      "<InitParams><Param><Name>SMTP_Host</Name><Value>" + host +
                          "</Value></Param><Param><Name>SMTP_Port</Name><Value>" +
                          testsupport::Env("ZOLT_SMTP_PORT") + "</Value></Param>");
    });
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ZOLT_REQUIRE_SERVER(!ChromiumProgram().empty(),
                        "chromium missing (scripts/packages/webapp.txt)",
                        "no chromium: run scripts/install-deps first");
  }
  TBrowser Browser(const std::string& profile) {
    return TBrowser(folder_.Path(), server_->Url(), profile);
  }

  static inline ExampleServer* server_ = nullptr;
  testsupport::NeedsServer needs_{kNeeds};
  testsupport::TempFolder folder_;
};

using StaffInABrowser = StaffPages<testsupport::Server::Browser>;

TEST_F(StaffInABrowser, AVisitorIsAskedToLogInAndTheStaffAddANote) {
  TBrowser browser = Browser("note");
  const std::string visitor = browser.Open("Vehicle?id=42");
  EXPECT_EQ(visitor.find("id=\"note-form\""), std::string::npos) << visitor;
  EXPECT_NE(visitor.find("<a id=\"login-link\" href=\"/ZOLT_FormLogin\">"), std::string::npos)
      << visitor;
  const std::string form = browser.Open("ZOLT_FormLogin?ZOLT_BaseHREF=%2FVehicle%3Fid%3D42");
  EXPECT_NE(form.find("<form id=\"login-form\" method=\"post\" action=\"/ZOLT_Login\">"),
            std::string::npos)
      << form;
  EXPECT_NE(form.find("<input type=\"hidden\" name=\"ZOLT_BaseHREF\" value=\"/Vehicle?id=42\">"),
            std::string::npos)
      << form;

  // A wrong password shows the login form again with the messages file's sentence for it.
  const std::string refused = browser.LogIn(kStaffEmail, "devinette", "/Vehicle?id=42");
  EXPECT_NE(refused.find("<p class=\"error\" id=\"login-error\">The e-mail or the password is "
                         "wrong. Please try again.</p>"),
            std::string::npos)
      << refused;
  // The login goes back to the page that asked for it, now with the note form.
  const std::string page = browser.LogIn(kStaffEmail, kStaffPassword, "/Vehicle?id=42");
  EXPECT_NE(page.find(std::string("<span id=\"staff-user\">") + kStaffEmail + "</span>"),
            std::string::npos)
      << page;
  ASSERT_NE(page.find("<form id=\"note-form\" method=\"post\" action=\"/AddNote\">"),
            std::string::npos)
      << page;
  browser.Submit("AddNote",
                 {{"id", "42"}, {"author", "Zoé Martin"}, {"body", "Révisée, prête à 9 900 €"}});
  EXPECT_EQ(server_->Query("SELECT author || '|' || body FROM notes WHERE vehicle_id = 42"),
            "Zoé Martin|Révisée, prête à 9 900 €\n");
  // The logout ends the session: the note form is gone again.
  browser.Open("ZOLT_Logout");
  EXPECT_EQ(browser.Open("Vehicle?id=42").find("id=\"note-form\""), std::string::npos);
}

TEST_F(StaffInABrowser, APasswordChangedInItsFormOpensTheNextLogin) {
  TBrowser browser = Browser("password");
  browser.LogIn(kColleagueEmail, kColleaguePassword);
  const std::string form = browser.Open("ZOLT_FormChangePwd");
  EXPECT_NE(form.find("<form id=\"ChangePwd\" method=\"post\" action=\"ZOLT_ChangePwd\">"),
            std::string::npos)
      << form;
  EXPECT_NE(form.find(std::string("name=\"UserName\" value=\"") + kColleagueEmail + "\""),
            std::string::npos)
      << form;
  EXPECT_NE(form.find("name=\"CurrentPassword\""), std::string::npos) << form;
  const std::string fresh = "nouveau départ 2027 €";
  // Two different new passwords are refused with the form again.
  const std::string mismatch =
      browser.Submit("ZOLT_ChangePwd", {{"UserName", kColleagueEmail},
                                        {"CurrentPassword", kColleaguePassword},
                                        {"Password", fresh},
                                        {"Confirm", "autre chose"},
                                        {"HasCurrentPwd", ""}});
  EXPECT_NE(mismatch.find("<p class=\"error\" id=\"ZOLT_Exception\">The two new passwords differ: "
                          "please type them again.</p>"),
            std::string::npos)
      << mismatch;
  const std::string changed =
      browser.Submit("ZOLT_ChangePwd", {{"UserName", kColleagueEmail},
                                        {"CurrentPassword", kColleaguePassword},
                                        {"Password", fresh},
                                        {"Confirm", fresh},
                                        {"HasCurrentPwd", ""}});
  // A changed password logs in again, on the login form.
  EXPECT_NE(changed.find("<form id=\"login-form\""), std::string::npos) << changed;
  TBrowser other = Browser("password-again");
  EXPECT_NE(other.LogIn(kColleagueEmail, kColleaguePassword).find("id=\"login-error\""),
            std::string::npos);
  const std::string home = other.LogIn(kColleagueEmail, fresh);
  EXPECT_NE(home.find(std::string("<span id=\"staff-user\">") + kColleagueEmail + "</span>"),
            std::string::npos)
      << home;
}

TEST_F(StaffInABrowser, TheLanguageChosenInTheProfileShowsOnTheNextPage) {
  TBrowser browser = Browser("profile");
  const std::string before = browser.LogIn(kStaffEmail, kStaffPassword);
  EXPECT_NE(before.find("<span id=\"staff-language\">ENGLISH</span>"), std::string::npos) << before;
  const std::string form = browser.Open("ZOLT_FormProfile");
  EXPECT_NE(form.find("<form id=\"Profile\" method=\"post\" action=\"ZOLT_UpdateProfile\">"),
            std::string::npos)
      << form;
  EXPECT_NE(form.find("<select name=\"Profile.ZOLT_Language\">"), std::string::npos) << form;
  const std::string saved =
      browser.Submit("ZOLT_UpdateProfile", {{"Profile.ZOLT_Language", "FRENCH"}});
  EXPECT_NE(saved.find("<option value=\"FRENCH\" selected=\"\">FRENCH</option>"), std::string::npos)
      << saved;
  // The profile file lies below the application's folder, whatever the server's working folder.
  // (The first account has the id 1.)
  EXPECT_TRUE(fs::exists(server_->Root() / "Profiles/1.xml"));
  const std::string next = browser.Open("List");
  EXPECT_NE(next.find("<span id=\"staff-language\">FRENCH</span>"), std::string::npos) << next;
}

TEST_F(StaffInABrowser, TheCalendarShowsTheYearAndThePickerKeepsThePickedDate) {
  TBrowser browser = Browser("calendar");
  const std::string year = browser.Open("ZOLT_Calendar?ZOLT_DateValue=15/03/2026");
  EXPECT_NE(year.find("<h2 id=\"Year\">2026</h2>"), std::string::npos) << year;
  for (const char* month : {"Month01", "Month06", "Month12"})
    EXPECT_NE(year.find(std::string("id=\"") + month + "\""), std::string::npos) << month;
  EXPECT_NE(year.find("href=\"ZOLT_Calendar?ZOLT_DateValue=01/01/2027\""), std::string::npos)
      << year;
  const std::string picker =
      browser.Open("ZOLT_PopupCalendar?ZOLT_DateValue=15/03/2026&ZOLT_HTMLForm=f&ZOLT_FieldName=d");
  EXPECT_NE(picker.find("<span id=\"MonthName\"> March 2026 </span>"), std::string::npos) << picker;
  // Picking a day without the opener's script asks the page again and shows the day.
  const std::string picked = browser.Submit(
      "ZOLT_PopupCalendar",
      {{"ZOLT_HTMLForm", "f"}, {"ZOLT_FieldName", "d"}, {"ZOLT_DateValue", "20/03/2026"}}, "get");
  EXPECT_NE(picked.find("<output id=\"ChosenDate\">20/03/2026</output>"), std::string::npos)
      << picked;
  EXPECT_NE(picked.find("value=\"20/03/2026\" class=\"day chosen\""), std::string::npos) << picked;
}

TEST_F(StaffInABrowser, APhotoUploadIsStoredInTheMembersFolderBesideItsProgressPage) {
  TBrowser browser = Browser("photo");
  browser.LogIn(kStaffEmail, kStaffPassword);
  const std::string page = browser.Open("VehiclePhoto?id=42");
  const std::string marker = "action=\"/ZOLT_UploadFile?ZOLT_RequestID=";
  const size_t at = page.find(marker);
  ASSERT_NE(at, std::string::npos) << page;
  const std::string uploadID =
      page.substr(at + marker.size(), page.find('"', at + marker.size()) - at - marker.size());
  EXPECT_NE(page.find("<a id=\"progress-link\" href=\"/ZOLT_UploadProgress?ZOLT_RequestID=" +
                      uploadID + "\" target=\"upload-progress\">"),
            std::string::npos)
      << page;
  // The file is stored under its field's name, in the member's folder (id 1) of the data
  // folder, which counts from the application's folder.
  ASSERT_FALSE(uploadID.empty()) << page;
  const std::string field = "Vehicle42-" + uploadID + ".jpg";
  EXPECT_NE(page.find("<input type=\"file\" name=\"" + field + "\""), std::string::npos) << page;
  browser.Submit("ZOLT_UploadFile?ZOLT_RequestID=" + uploadID, {}, "post", field,
                 "photo de la Tipo, 9 900 €");
  const fs::path stored = server_->Root() / "Data/Photos/1" / field;
  ASSERT_TRUE(fs::exists(stored));
  EXPECT_EQ(ReadFile(stored), "photo de la Tipo, 9 900 €");
  // The progress page of an upload that has ended answers at once.
  EXPECT_EQ(
      hosttest::Fetch(server_->Url() + "ZOLT_UploadProgress?ZOLT_RequestID=" + uploadID).status,
      200);
}

TEST_F(StaffInABrowser, TheMessageFormListsTheColleagues) {
  TBrowser browser = Browser("forms");
  browser.LogIn(kStaffEmail, kStaffPassword);
  const std::string message = browser.Open("ZOLT_FormIMPage?PageURL=Vehicle%3Fid%3D42");
  EXPECT_NE(message.find("<form id=\"message-form\" method=\"post\" action=\"/ZOLT_IMPage\">"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find(std::string("<option value=\"") + kColleagueEmail + "\">"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("<input type=\"hidden\" name=\"PageURL\" value=\"Vehicle?id=42\">"),
            std::string::npos)
      << message;
}

// Labelled by the SMTP sink it needs; the browser is there wherever the tests run.
class MailInABrowser : public StaffPages<testsupport::Server::Smtp> {
 protected:
  void SetUp() override {
    StaffPages::SetUp();
    ZOLT_REQUIRE_SERVER(!testsupport::Env("ZOLT_SMTP_DIR").empty(),
                        "SMTP sink missing (ZOLT_SMTP_DIR not set)",
                        "no SMTP sink: run scripts/services start first");
  }
};

TEST_F(MailInABrowser, AMailedPageReachesTheSinkWithItsComment) {
  const fs::path sink = testsupport::Env("ZOLT_SMTP_DIR");
  TBrowser browser = Browser("mail");
  browser.LogIn(kStaffEmail, kStaffPassword);
  const std::string form = browser.Open("ZOLT_FormEmailPage?PageURL=Vehicle%3Fid%3D42");
  EXPECT_NE(form.find("<form id=\"mail-form\" method=\"post\" action=\"/ZOLT_EmailPage\">"),
            std::string::npos)
      << form;
  EXPECT_NE(form.find(std::string("<option value=\"") + kColleagueEmail + "\">"), std::string::npos)
      << form;
  // The page's URL as the form gives it, as a path of the site and as a whole URL: the
  // application stands at the server's root, so each names the vehicle's page.
  int sent = 0;
  for (const std::string& pageURL : {std::string("Vehicle?id=42"), std::string("/Vehicle?id=42"),
                                     server_->Url() + "Vehicle?id=42"}) {
    SCOPED_TRACE(pageURL);
    std::map<fs::path, bool> before;
    for (const auto& entry : fs::directory_iterator(sink)) before[entry.path()] = true;
    const std::string comment = "Voilà la Tipo à 9 900 € (" + std::to_string(++sent) + ")";
    const std::string subject = "Votre Tipo à 9 900 € au Garage des Écluses";
    // Two recipients in one field, as a reader types them.
    const std::string toList = std::string(kColleagueEmail) + ", " + kStaffEmail;
    const std::string back = browser.Submit("ZOLT_EmailPage", {{"PageURL", pageURL},
                                                               {"ZOLT_BaseHREF", pageURL},
                                                               {"ToList", toList},
                                                               {"Subject", subject},
                                                               {"Comments", comment}});
    // The browser is back on the page it mailed.
    EXPECT_NE(back.find("<h2 id=\"vehicle-name\">"), std::string::npos) << back;
    // Other tests may mail into the sink meanwhile: the new mail with this comment, as a mail
    // reader shows it.
    testsupport::ReadMail mail;
    fs::path file;
    for (const auto& entry : fs::directory_iterator(sink)) {
      if (before.contains(entry.path()) || entry.path().extension() != ".eml") continue;
      testsupport::ReadMail read = testsupport::ReadMailAsAReader(entry.path().string());
      if (read.Body.find(comment) == std::string::npos) continue;
      mail = read;
      file = entry.path();
    }
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(mail.Subject, subject);
    EXPECT_EQ(mail.To, std::string(" <") + kColleagueEmail + "> |  <" + kStaffEmail + ">");
    EXPECT_NE(mail.Body.find("<h2 id=\"vehicle-name\">"), std::string::npos) << mail.Body;
    // Each address of the field is a recipient of its own.
    EXPECT_EQ(ReadFile(fs::path(file).replace_extension(".env")),
              std::string(kStaffEmail) + "\n" + kColleagueEmail + "\n" + kStaffEmail + "\n");
  }
}

// The example logging its staff in against the test directory: the directory's group Sales
// is the application's STAFF, and a new directory user gets an id from the generator.
class DirectoryStaffInABrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (ChromiumProgram().empty() || !testsupport::LdapServerKnown()) return;
    server_ = new ExampleServer([](ExampleServer& s) {
      const std::string directory = "LDAP://" + testsupport::Env("ZOLT_LDAP_HOST") + ":" +
                                    testsupport::Env("ZOLT_LDAP_PORT") + "/";
      std::string params;
      for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
               {"ZOLT_SecurityDirectory", "LDAP"},
               {"LDAP_UserName", "uid={$UserName},ou=Users,dc=zolt,dc=test"},
               {"LDAP_UserURL", directory + "uid={$UserName},ou=Users,dc=zolt,dc=test"},
               {"LDAP_SearchURL", directory + "ou=Groups,dc=zolt,dc=test"},
               {"LDAP_MembershipFilter", "(member={$LDAP_UserName})"}})
        params += "<Param><Name>" + name + "</Name><Value>" + value + "</Value></Param>";
      ReplaceInFile(s.Config(), "<InitParams>", "<InitParams>" + params);
      ReplaceInFile(s.Config(), "<Port>0</Port>",
                    "<Port>0</Port><GeneratorFile>Generators.xml</GeneratorFile>");
      WriteFile(s.Root() / "Generators.xml",
                "<Generators><Generator><Name>GENERAL</Name><Kind>Counter</Kind>"
                "<Current>500</Current></Generator></Generators>");
      WriteFile(s.Root() / "Security.xml",
                "<Security><Users/><Groups><Group><ID>STAFF</ID><Name>Staff</Name>"
                "<FieldName>IsStaff</FieldName>"
                "<DirectoryGroupName>CN=SALES,OU=GROUPS,DC=ZOLT,DC=TEST</DirectoryGroupName>"
                "</Group></Groups></Security>");
    });
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ZOLT_REQUIRE_LDAP();
    ZOLT_REQUIRE_SERVER(!ChromiumProgram().empty(),
                        "chromium missing (scripts/packages/webapp.txt)",
                        "no chromium: run scripts/install-deps first");
  }

  static inline ExampleServer* server_ = nullptr;
  testsupport::NeedsServer needs_{testsupport::Server::Ldap};
  testsupport::TempFolder folder_;
};

TEST_F(DirectoryStaffInABrowser, ADirectoryLoginReachesTheStaffPages) {
  TBrowser browser(folder_.Path(), server_->Url(), "directory");
  EXPECT_NE(browser.LogIn("joe", "devinette").find("id=\"login-error\""), std::string::npos);
  const std::string page =
      browser.LogIn("joe", testsupport::Env("ZOLT_LDAP_JOE_PASSWORD"), "/Vehicle?id=42");
  EXPECT_NE(page.find("<span id=\"staff-user\">JOE</span>"), std::string::npos) << page;
  ASSERT_NE(page.find("<form id=\"note-form\""), std::string::npos) << page;
  browser.Submit("AddNote",
                 {{"id", "42"}, {"author", "Joé"}, {"body", "Vue par l'annuaire, 12 €"}});
  EXPECT_EQ(server_->Query("SELECT author || '|' || body FROM notes WHERE vehicle_id = 42"),
            "Joé|Vue par l'annuaire, 12 €\n");
  // The new directory user has a profile of its own, under the generator's id.
  browser.Submit("ZOLT_UpdateProfile", {{"Profile.ZOLT_Language", "FRENCH"}});
  EXPECT_TRUE(fs::exists(server_->Root() / "Profiles/501.xml"));
  EXPECT_NE(browser.Open("").find("<span id=\"staff-language\">FRENCH</span>"), std::string::npos);
}

TEST_F(DirectoryStaffInABrowser, AUserOutsideTheStaffIsOfferedNoStaffForm) {
  // eve's groups map to no group of the security file: she logs in, but is not staff.
  TBrowser browser(folder_.Path(), server_->Url(), "outsider");
  const std::string page =
      browser.LogIn("eve", testsupport::Env("ZOLT_LDAP_EVE_PASSWORD"), "/Vehicle?id=42");
  EXPECT_NE(page.find("<span id=\"staff-user\">EVE</span>"), std::string::npos) << page;
  EXPECT_EQ(page.find("id=\"note-form\""), std::string::npos) << page;
  EXPECT_EQ(page.find("id=\"staff-actions\""), std::string::npos) << page;
  EXPECT_EQ(page.find("id=\"note-login\""), std::string::npos) << page;
}

}  // namespace
}  // namespace zolt::xmlservertest
