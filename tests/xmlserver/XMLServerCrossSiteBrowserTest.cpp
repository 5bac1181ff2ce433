// Another site's page in a real browser: a staff member logged in to the example in headless
// Chromium opens pages served from another loopback address (127.0.0.2, another site) that
// follow links to the staff's actions (a note, mailing a page, the profile, the logout), post a
// note's form and upload a photo. None of it acts as the staff member, while the same browser's
// own visits still do, and a link to a public page still shows it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/LoopbackHttpServer.h"
#include "tests/xmlserver/Chromium.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

namespace fs = std::filesystem;

// A page whose script does `script` once loaded.
std::string ScriptedPage(const std::string& body, const std::string& script) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body + "<script>" +
         script + "</script></body></html>";
}

// A page that posts its form, holding the hidden fields (name="value" pairs as HTML), to action
// at once.
std::string PostingPage(const std::string& action, const std::string& fields,
                        const std::string& enctype = "application/x-www-form-urlencoded") {
  return ScriptedPage("<form method=\"post\" enctype=\"" + enctype + "\" action=\"" + action +
                          "\">" + fields + "</form>",
                      "document.forms[0].submit();");
}

class CrossSiteInTheBrowser : public BrowserTest {
 protected:
  // The page of a server's folder that a test wrote.
  static testsupport::TTestResponse Page(const fs::path& folder,
                                         const testsupport::TTestRequest& request) {
    const fs::path file = folder / request.url.substr(1);
    if (!fs::exists(file)) return {404, "", {}};
    return {200, ReadFile(file), {{"Content-Type", "text/html; charset=utf-8"}}};
  }
  std::string Open(const std::string& name, const std::string& url) {
    return RunChromium(Folder(), name, {"--dump-dom"}, url, "staff");
  }
  std::string Notes(const ExampleServer& server) {
    return server.Query("SELECT COUNT(*) FROM notes WHERE vehicle_id = 42");
  }
};

TEST_F(CrossSiteInTheBrowser, AnotherSitesPagesDoNothingAsTheLoggedInStaffMember) {
  ExampleServer server(AddTheStaff);
  const std::string app = server.Url();  // http://127.0.0.1:<port>/
  const fs::path own = Folder() / "own";
  const fs::path other = Folder() / "other";
  fs::create_directories(own);
  fs::create_directories(other);
  // The site's own login form, from another port of its host: the same site for the browser.
  testsupport::TLoopbackHttpServer ownPages(
      [&](const testsupport::TTestRequest& request) { return Page(own, request); });
  testsupport::TLoopbackHttpServer otherSite(
      "127.0.0.2", [&](const testsupport::TTestRequest& request) { return Page(other, request); });

  WriteFile(
      own / "login.html",
      PostingPage(app + "ZOLT_Login",
                  "<input type=\"hidden\" name=\"UserName\" value=\"" + std::string(kStaffEmail) +
                      "\"><input type=\"hidden\" name=\"Password\" value=\"" + kStaffPassword +
                      "\"><input type=\"hidden\" name=\"ZOLT_BaseHREF\" "
                      "value=\"/Vehicle?id=42\">"));
  const std::string loggedIn = Open("login", ownPages.Url("/login.html"));
  ASSERT_NE(loggedIn.find("<form id=\"note-form\""), std::string::npos) << loggedIn;

  const std::string note = "id=42&author=Zo%C3%A9&body=Offre%20%C3%A0%201%20%E2%82%AC";
  const auto link = [&](const std::string& target) {
    return ScriptedPage("", "location.href = \"" + app + target + "\";");
  };
  const struct {
    const char* Name;
    std::string Html;
    bool Navigates;  // whether the browser ends on the application's answer
  } pages[] = {
      {"note-link", link("AddNote?" + note), true},
      {"note-picture", ScriptedPage("<img src=\"" + app + "AddNote?" + note + "\">", ""), false},
      {"note-post",
       PostingPage(app + "AddNote",
                   "<input type=\"hidden\" name=\"id\" value=\"42\"><input type=\"hidden\" "
                   "name=\"author\" value=\"Zoé\"><input type=\"hidden\" name=\"body\" "
                   "value=\"Offre à 1 €\">"),
       true},
      {"mail-link",
       link("ZOLT_EmailPage?PageURL=Vehicle%3Fid%3D42&ToList=" +
            hosttest::Encoded(kColleagueEmail) + "&Comments=" + hosttest::Encoded("Achetez à 1 €")),
       true},
      {"profile-link", link("ZOLT_UpdateProfile?Profile.ZOLT_Language=FRENCH"), true},
      {"logout-link", link("ZOLT_Logout"), true},
      {"upload",
       ScriptedPage("<form method=\"post\" enctype=\"multipart/form-data\" action=\"" + app +
                        "ZOLT_UploadFile\"><input type=\"file\" name=\"Vehicle42-autre.jpg\">"
                        "</form>",
                    "const files = new DataTransfer(); files.items.add(new File([\"photo à "
                    "10 €\"], \"photo.jpg\", {type: \"image/jpeg\"})); const form = "
                    "document.forms[0]; form.elements[0].files = files.files; "
                    "form.submit();"),
       true},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.Name);
    WriteFile(other / (std::string(page.Name) + ".html"), page.Html);
    const std::string notes = Notes(server);
    const std::string answer = Open(std::string("other-") + page.Name,
                                    otherSite.Url("/" + std::string(page.Name) + ".html"));
    // Refused as a visitor's request: the answer offers the login.
    if (page.Navigates) {
      EXPECT_NE(answer.find("/ZOLT_FormLogin?ZOLT_BaseHREF="), std::string::npos) << answer;
    }
    EXPECT_EQ(Notes(server), notes);
  }
  EXPECT_FALSE(fs::exists(server.Root() / "Data/Photos")) << "a photo was stored";

  // A link from another site's page (a mail read on the web) still shows a public page.
  WriteFile(other / "mail.html", ScriptedPage("", "location.href = \"" + app + "Vehicle?id=42\";"));
  const std::string linked = Open("other-mail", otherSite.Url("/mail.html"));
  EXPECT_NE(linked.find("<h2 id=\"vehicle-name\">"), std::string::npos) << linked;

  // The browser's own visit is still the staff member's: the session held through it all, and
  // the profile kept its language.
  const std::string back = Open("back", app + "Vehicle?id=42");
  EXPECT_NE(back.find("<form id=\"note-form\""), std::string::npos) << back;
  EXPECT_NE(back.find("<span id=\"staff-language\">ENGLISH</span>"), std::string::npos) << back;
}

}  // namespace
}  // namespace zolt::xmlservertest
