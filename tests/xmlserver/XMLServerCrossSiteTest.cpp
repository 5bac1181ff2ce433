// The example's staff actions as an attacker tries them through XMLServer: requests that another
// site started, links that change something, the profile, anonymous uploads with a made-up user
// id, the staff's mail pages, a recording joined by a cookie, the refusal's answer, the
// session's cookies, and the public pages without a users file.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/CodePage.h"
#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

namespace fs = std::filesystem;
using hosttest::Encoded;
using hosttest::Fetch;
using hosttest::TReply;

using THeaders = std::vector<std::string>;

// A request with the cookie header and the extra headers; a POST of form when it is not empty.
TReply Send(const std::string& url, const std::string& cookies, const THeaders& headers,
            const std::string& form = "") {
  // Appending returns the new head, so list is reassigned on each turn and handed to its owner
  // only once complete. With no headers it stays null, which curl takes as no extra headers and
  // the owner never frees.
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(list,
                                                                          &curl_slist_free_all);
  // The lambda sets the options and Fetch runs the transfer. curl keeps only a pointer to the
  // header list, so owned must live until Fetch returns.
  return Fetch(url, [&](CURL* easy) {
    if (!cookies.empty()) curl_easy_setopt(easy, CURLOPT_COOKIE, cookies.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, owned.get());
    // The COPY variant gives curl its own copy of the form and turns the request into a POST. No
    // size is set, so the body ends at its first null byte; an empty form leaves a GET.
    if (!form.empty()) curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, form.c_str());
  });
}

// A multipart upload of one file named name holding text, with the cookie header.
TReply Upload(const std::string& url, const std::string& cookies, const std::string& name,
              const std::string& text) {
  const hosttest::TEasy easy = hosttest::NewEasy();
  // curl reads the parts during the transfer, so the mime tree has to outlive the call to Perform.
  const std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(curl_mime_init(easy.get()),
                                                                   &curl_mime_free);
  curl_mimepart* part = curl_mime_addpart(mime.get());
  curl_mime_name(part, name.c_str());
  // A filename makes this part a file upload. It is the same for each upload here, while the
  // stored file takes its name from the part's name, as the upload test checks with
  // Vehicle42-zoe.jpg.
  curl_mime_filename(part, "photo.jpg");
  curl_mime_data(part, text.data(), text.size());
  return hosttest::Perform(easy.get(), url, [&](CURL* handle) {
    if (!cookies.empty()) curl_easy_setopt(handle, CURLOPT_COOKIE, cookies.c_str());
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
  });
}

// Every "name=value..." of the reply's Set-Cookie headers whose name is name.
std::vector<std::string> CookiesNamed(const TReply& reply, const std::string& name) {
  std::vector<std::string> found;
  // The "=" belongs to the match, so asking for ZOLT_Session does not also return a longer name
  // that begins with it. The attributes after the value are kept for the callers that check them.
  for (const std::string& cookie : reply.Headers("Set-Cookie"))
    if (cookie.starts_with(name + "=")) found.push_back(cookie);
  return found;
}

// The regular files below folder (none when it does not exist).
std::vector<fs::path> FilesBelow(const fs::path& folder) {
  std::vector<fs::path> files;
  // The directory iterator throws on a missing folder, and the tests also ask about folders that a
  // refused request should never have created.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  return files;
}

// Prepares the server for the CrossSite tests: the accounts for the logins, and the replay setting
// for the recording test. The parameter is inserted right after the opening InitParams tag, so it
// comes before those already in the file.
void AddStaffSupervisorAndRecording(ExampleServer& s) {
  AddTheStaff(s);
  AddTheSupervisor(s);
  ReplaceInFile(s.Config(), "<InitParams>",
                "<InitParams><Param><Name>ZOLT_AllowReplaySession</Name><Value>1</Value></Param>");
}

// The tests work on one server's data, so they tell their notes apart by text. A new test needs
// note texts of its own and must leave Data/Photos empty, because the upload test begins by
// expecting no file there.
class CrossSite : public SharedServerTest<AddStaffSupervisorAndRecording> {
 protected:
  static std::string Site() { return Server().Url().substr(0, Server().Url().size() - 1); }
  // The result is the count as text with a line end, hence the comparisons with "1\n" and "0\n".
  // The body goes into the SQL literal as it is, so it must not hold an apostrophe.
  static std::string Notes(const std::string& body) {
    return Server().Query("SELECT COUNT(*) FROM notes WHERE body = '" + body + "'");
  }
  static std::string NoteForm(const std::string& body) {
    return "id=42&author=" + Encoded("Zoé Martin") + "&body=" + Encoded(body);
  }
};

TEST_F(CrossSite, ARequestThatAnotherSiteStartedNeverActsAsTheStaffMember) {
  const TStaffSession staff = LoggedInStaff(Server());
  const struct {
    const char* Name;
    THeaders Headers;
    bool Stored;
  } cases[] = {
      {"TheBrowserSaysCrossSite", {"Sec-Fetch-Site: cross-site"}, false},
      {"AnotherLoopbackAddress",
       {"Origin: http://127.0.0.2:" + std::to_string(Server().Port())},
       false},
      {"RefererOfAnotherSite", {"Referer: http://garage-rival.example/offre.html"}, false},
      {"OpaqueOrigin", {"Origin: null"}, false},
      // Ports do not make sites, as for the browser's SameSite cookies.
      {"AnotherPortOfTheHost", {"Sec-Fetch-Site: same-site", "Origin: http://127.0.0.1:9"}, true},
      {"TheSitesOwnForm", {"Sec-Fetch-Site: same-origin", "Origin: " + Site()}, true},
      {"NoHeaderAtAll", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The case's name makes the text unique, so the count can only be 1 or 0 for this very
    // request, whatever the earlier cases stored.
    const std::string body = std::string("Note ") + c.Name + " à 12 €";
    const TReply answer =
        Send(Server().Url() + "AddNote", staff.Cookies(), c.Headers, NoteForm(body));
    // The row and the status are both checked: a 403 that had stored the note anyway, or a 200
    // that had stored nothing, would fail.
    EXPECT_EQ(Notes(body), c.Stored ? "1\n" : "0\n") << answer.body;
    EXPECT_EQ(answer.status, c.Stored ? 200 : 403) << answer.body;
  }
}

TEST_F(CrossSite, AnotherSitesLinksNeitherLogOutNorLogIn) {
  const TStaffSession staff = LoggedInStaff(Server());
  const THeaders crossSite = {"Sec-Fetch-Site: cross-site"};
  const TReply logout = Send(Server().Url() + "ZOLT_Logout", staff.Cookies(), crossSite);
  EXPECT_EQ(logout.status, 403) << logout.body;
  // The refusal must not touch the session cookie either: an answer that cleared it would log the
  // browser out even though the server kept the session.
  EXPECT_TRUE(CookiesNamed(logout, "ZOLT_Session").empty());
  // The session still holds.
  const TReply note = staff.Post(Server().Url() + "AddNote", NoteForm("Après la déconnexion"));
  EXPECT_EQ(Notes("Après la déconnexion"), "1\n") << note.body;

  // The password is the right one and no cookie is sent, so the header is the only ground for
  // refusing this login.
  const TReply login =
      Send(Server().Url() + "ZOLT_Login", "", crossSite,
           "UserName=" + Encoded(kColleagueEmail) + "&Password=" + Encoded(kColleaguePassword));
  EXPECT_NE(login.body.find("ZOLT_CROSS_SITE_REQUEST"), std::string::npos) << login.body;
  // The answer may still set the session cookie, but only to the value *. The loop also passes
  // when it sets none.
  for (const std::string& cookie : CookiesNamed(login, "ZOLT_Session"))
    EXPECT_TRUE(cookie.starts_with("ZOLT_Session=*;")) << cookie;
}

TEST_F(CrossSite, ANoteIsAddedByItsFormsPostOnly) {
  const TStaffSession staff = LoggedInStaff(Server());
  // The session is valid and no header speaks of another site, so what differs from a stored note
  // is that the fields come in a GET's query.
  const TReply linked = staff.Get(Server().Url() + "AddNote?" + NoteForm("Par un lien"));
  EXPECT_EQ(Notes("Par un lien"), "0\n");
  EXPECT_NE(linked.body.find("A note is added through its form."), std::string::npos)
      << linked.body;
}

// The form's limits hold for a post made without the form: 2000 characters, accents counting
// one each, and not one more.
TEST_F(CrossSite, ANoteLongerThanItsFormAllowsIsRefused) {
  const TStaffSession staff = LoggedInStaff(Server());
  std::string longest;
  // "Été €" is 5 characters, so 400 of them make exactly 2000. In UTF-8 each is 9 bytes, 3600 in
  // all, so a limit that counted bytes would refuse this note.
  for (int i = 0; i < 400; ++i) longest += "Été €";
  const TReply stored = staff.Post(Server().Url() + "AddNote", NoteForm(longest));
  // The whole text is compared, so a note that was cut short on its way to the database would
  // count 0 here.
  EXPECT_EQ(Notes(longest), "1\n") << stored.body.substr(0, 600);
  const TReply refused = staff.Post(Server().Url() + "AddNote", NoteForm(longest + "!"));
  EXPECT_EQ(Notes(longest + "!"), "0\n");
  EXPECT_NE(refused.body.find("A note holds at most 2000 characters."), std::string::npos)
      << refused.body.substr(0, 600);
}

TEST_F(CrossSite, ALinkFromAnotherSiteStillShowsAPublicPage) {
  const TStaffSession staff = LoggedInStaff(Server());
  // These are the headers a browser sends when a link on another site is followed. The staff
  // member's cookies go along, so the missing note form below shows that they were not honoured.
  const TReply page = Send(Server().Url() + "Vehicle?id=42", staff.Cookies(),
                           {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate"});
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("<h2 id=\"vehicle-name\">"), std::string::npos) << page.body;
  // Shown as to a visitor: no staff form.
  EXPECT_EQ(page.body.find("<form id=\"note-form\""), std::string::npos) << page.body;
}

TEST_F(CrossSite, TheSessionsCookiesAreStrictAndKeptFromScripts) {
  TStaffSession staff(Server().Root() / "cookies-check.cookies");
  // Login is called directly, not through LoggedInStaff, because the test needs the login's own
  // reply with its Set-Cookie headers.
  const TReply login = staff.Login(Server().Url(), kStaffEmail, kStaffPassword);
  for (const char* name : {"ZOLT_Session", "ZOLT_UserID", "ZOLT_UserName"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> cookies = CookiesNamed(login, name);
    // Without this check a cookie that was never set would pass, since the loop below would have
    // nothing to look at.
    ASSERT_FALSE(cookies.empty()) << login.body;
    for (const std::string& cookie : cookies) {
      // The two attributes are matched as one piece, so their order and spacing count too. Secure
      // is absent because this server runs without ZOLT_SecureCookies; the last test covers the
      // setting.
      EXPECT_NE(cookie.find("; SameSite=Strict; HttpOnly"), std::string::npos) << cookie;
      EXPECT_EQ(cookie.find("Secure"), std::string::npos) << cookie;
    }
  }
}

TEST_F(CrossSite, ARefusalAnswersForbiddenWithTheLoginLinkAndIsStillLogged) {
  // Counts the log files that hold the code, not its occurrences. The check for one more therefore
  // expects each refusal in a file of its own; a second entry in the same file would not raise the
  // count.
  const auto refusalsLogged = [](const std::string& code) {
    int count = 0;
    for (const fs::path& file : FilesBelow(Server().Root() / "Logs"))
      if (ReadFile(file).find(code) != std::string::npos) ++count;
    return count;
  };
  const TStaffSession staff = LoggedInStaff(Server());
  // The two codes differ by a few letters and are matched exactly, in the page and in the logs, so
  // neither spelling can be changed here alone.
  const struct {
    const char* Name;
    std::string Action, Cookies, Form, Code, Shown;
  } cases[] = {
      // The page says the application's message for the code, in the caller's language.
      {"AnonymousNote", "AddNote", "", NoteForm("Anonyme"), "ZOLT_AUTHENTICATION_REQUIRED",
       "<p>Please log in to the staff's pages first.</p>"},
      {"AnonymousNoteInFrench", "AddNote", "", NoteForm("Anonyme") + "&ZOLT_Language=FRENCH",
       "ZOLT_AUTHENTICATION_REQUIRED",
       "<p>Veuillez d'abord vous connecter à l'espace du personnel.</p>"},
      // A made-up id of the staff member is no login; a code without a message shows as it is.
      {"ClaimedProfile", "ZOLT_UpdateProfile", "ZOLT_UserID=1", "Profile.ZOLT_Language=FRENCH",
       "ZOLT_AUTHENTIFICATION_REQUIRED", "<p>ZOLT_AUTHENTIFICATION_REQUIRED</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Taken anew for each case, since the first two share a code: the first refusal is already in
    // the count when the second is sent.
    const int before = refusalsLogged(c.Code);
    const TReply refused = Send(Server().Url() + c.Action, c.Cookies, {}, c.Form);
    EXPECT_EQ(refused.status, 403) << refused.body;
    // Read in the charset the answer names, as a browser reads it.
    EXPECT_EQ(refused.Header("Content-Type"), "text/html; charset=windows-1252");
    // The expected texts are UTF-8 and the answer is windows-1252, where "à" is one byte instead
    // of two. Without the conversion the French message would never be found.
    EXPECT_NE(platform::os::AnsiToUtf8(refused.body).find(c.Shown), std::string::npos)
        << refused.body;
    // The closing quote right after the action shows that the way back holds only the page, such
    // as %2FAddNote, and none of the posted fields.
    EXPECT_NE(refused.body.find("href=\"/ZOLT_FormLogin?ZOLT_BaseHREF=%2F" + c.Action + "\""),
              std::string::npos)
        << refused.body;
    EXPECT_EQ(refusalsLogged(c.Code), before + 1);
  }
  EXPECT_EQ(Notes("Anonyme"), "0\n");
  // The staff member's language stayed as it was.
  const TReply page = staff.Get(Server().Url() + "Home");
  EXPECT_NE(page.body.find("<span id=\"staff-language\">ENGLISH</span>"), std::string::npos)
      << page.body;
}

TEST_F(CrossSite, AnotherSitesPageChangesNoProfile) {
  const TStaffSession staff = LoggedInStaff(Server());
  // Valid cookies and a form that would change the language: the header alone makes the
  // difference. Reading Home afterwards with the same session shows both that it still holds and
  // that the language is unchanged.
  const TReply refused = Send(Server().Url() + "ZOLT_UpdateProfile", staff.Cookies(),
                              {"Sec-Fetch-Site: cross-site"}, "Profile.ZOLT_Language=FRENCH");
  EXPECT_EQ(refused.status, 403) << refused.body;
  const TReply page = staff.Get(Server().Url() + "Home");
  EXPECT_NE(page.body.find("<span id=\"staff-language\">ENGLISH</span>"), std::string::npos)
      << page.body;
  // A link from another site to the login form still shows it.
  const TReply form = Send(Server().Url() + "ZOLT_FormLogin?ZOLT_Language=FRENCH", "",
                           {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate"});
  EXPECT_EQ(form.status, 200) << form.body;
  EXPECT_NE(form.body.find("id=\"login-form\""), std::string::npos) << form.body;
}

TEST_F(CrossSite, AnUploadIsStoredForItsLoggedInUserOnly) {
  const fs::path photos = Server().Root() / "Data/Photos";
  // A made-up user id, also the staff member's own, stores nothing without a login.
  for (const char* claimed : {"ZOLT_UserID=1", "ZOLT_UserID=intrus"}) {
    SCOPED_TRACE(claimed);
    const TReply refused = Upload(Server().Url() + "ZOLT_UploadFile", claimed,
                                  "Vehicle42-anonyme.jpg", "photo volée à 10 €");
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_NE(refused.body.find("ERR_NOT_LOGGED_IN"), std::string::npos) << refused.body;
  }
  EXPECT_TRUE(FilesBelow(photos).empty());

  const TStaffSession staff = LoggedInStaff(Server());
  // The made-up id stands before the session's own cookies, so a server that believed the first
  // ZOLT_UserID it met would file the photo under intrus.
  const TReply stored =
      Upload(Server().Url() + "ZOLT_UploadFile", "ZOLT_UserID=intrus; " + staff.Cookies(),
             "Vehicle42-zoe.jpg", "photo de la Clio à 9 900 €");
  const std::vector<fs::path> files = FilesBelow(photos);
  // An assertion, because files[0] is read next and must exist.
  ASSERT_EQ(files.size(), 1u) << stored.body;
  EXPECT_EQ(files[0].filename(), "Vehicle42-zoe.jpg");
  // The folder is the staff member's id from the users file (the first account's, 1), whatever
  // the cookie said.
  EXPECT_EQ(files[0].parent_path().filename(), "1");
  // Together the checks pin the path to Data/Photos/1/Vehicle42-zoe.jpg, with no folder in
  // between.
  EXPECT_EQ(files[0].parent_path().parent_path(), photos);
  EXPECT_EQ(ReadFile(files[0]), "photo de la Clio à 9 900 €");
}

TEST_F(CrossSite, TheMailAndMessengerPagesAreTheStaffsAndListNoAddressToVisitors) {
  for (const char* page : {"ZOLT_FormEmailPage", "ZOLT_FormIMPage"}) {
    SCOPED_TRACE(page);
    const TReply visitor = Fetch(Server().Url() + page + "?PageURL=Vehicle%3Fid%3D42");
    EXPECT_EQ(visitor.status, 403) << visitor.body;
    EXPECT_EQ(visitor.body.find("garage-du-port.example"), std::string::npos) << visitor.body;
    const TReply staff =
        LoggedInStaff(Server()).Get(Server().Url() + page + "?PageURL=Vehicle%3Fid%3D42");
    EXPECT_EQ(staff.status, 200) << staff.body;
    EXPECT_NE(staff.body.find(kColleagueEmail), std::string::npos) << staff.body;
    // The PageURL comes back decoded behind a single slash: Vehicle%3Fid%3D42 becomes
    // /Vehicle?id=42. Only the end of the link's id is matched, so one check serves both pages.
    EXPECT_NE(staff.body.find("-page\" href=\"/Vehicle?id=42\">"), std::string::npos) << staff.body;
    // A page named with a slash of its own would be another host's: the form links nowhere.
    for (const char* other : {"%2Fevil.example%2Fphish", "%5Cevil.example%2Fphish"}) {
      // Behind the form's slash the first value would read //evil.example/phish, an address on
      // another host. The second starts with a backslash, which browsers treat like a slash there.
      const TReply shown = LoggedInStaff(Server()).Get(Server().Url() + page + "?PageURL=" + other);
      EXPECT_EQ(shown.status, 200) << shown.body;
      EXPECT_EQ(shown.body.find("-page\" href="), std::string::npos) << shown.body;
    }
  }
  for (const char* action : {"ZOLT_EmailPage", "ZOLT_IMPage"}) {
    SCOPED_TRACE(action);
    const TReply visitor = hosttest::Post(
        Server().Url() + action, "PageURL=Vehicle%3Fid%3D42&ToList=" + Encoded(kStaffEmail) +
                                     "&Comments=" + Encoded("Achetez à 1 €"));
    EXPECT_EQ(visitor.status, 403) << visitor.body;
  }
}

TEST_F(CrossSite, ARecordingFollowsTheSupervisorsStartOnly) {
  const fs::path root = Server().Root() / "Data/ReplaySessions";
  // A cookie naming a recording, or the values the recording writes, start none.
  Send(Server().Url() + "Home", "ZOLT_ReplaySessionID=1", {});
  Send(Server().Url() + "Home?ZOLT_ReplaySessionID=2&ZOLT_ReplaySessionFileName=0001.xml", "", {});
  EXPECT_TRUE(FilesBelow(root).empty());

  const TReply started =
      Fetch(Server().Url() + "ZOLT_StartReplaySession?ZOLT_ReplaySessionName=essai&" + kSupervisor);
  ASSERT_EQ(started.status, 200) << started.body;
  const std::vector<std::string> cookies = CookiesNamed(started, "ZOLT_ReplaySessionID");
  ASSERT_EQ(cookies.size(), 1u) << started.body;
  // Cut at the first semicolon, the cookie is left as name=value without its attributes, ready to
  // be sent back as a Cookie header.
  const std::string key = cookies[0].substr(0, cookies[0].find(';'));
  // The key is no folder's name: nobody joins the recording by naming it.
  EXPECT_NE(key, "ZOLT_ReplaySessionID=essai");
  Send(Server().Url() + "Home", "ZOLT_ReplaySessionID=essai", {});
  EXPECT_TRUE(FilesBelow(root / "essai").empty());

  // Each visit with the key writes one numbered file, so three pages give 0001.xml to 0003.xml.
  // Send keeps no cookies between calls, so the key is passed every time.
  for (const char* page : {"Home", "Vehicle?id=42", "List"}) Send(Server().Url() + page, key, {});
  EXPECT_TRUE(fs::exists(root / "essai/0001.xml"));
  EXPECT_TRUE(fs::exists(root / "essai/0002.xml"));
  EXPECT_TRUE(fs::exists(root / "essai/0003.xml"));

  Send(Server().Url() + "ZOLT_StopReplaySession", key, {});
  // Counted after the stop, so it does not matter whether the stop request was itself recorded;
  // only the later visit must add nothing.
  const size_t recorded = FilesBelow(root / "essai").size();
  Send(Server().Url() + "Home", key, {});
  EXPECT_EQ(FilesBelow(root / "essai").size(), recorded);
}

TEST(CrossSiteSettings, ThePublicPagesAnswerWithoutAUsersFile) {
  // A server of its own, since removing the users file would break the logins of the CrossSite
  // tests. The restart makes it come up without the file instead of going on with accounts it had
  // already read.
  ExampleServer server;
  fs::remove(server.Root() / "Security.xml");
  server.Restart();
  for (const char* page : {"", "Home", "List", "Vehicle?id=42"}) {
    SCOPED_TRACE(page);
    const TReply answer = Fetch(server.Url() + page);
    EXPECT_EQ(answer.status, 200) << answer.body;
  }
  // Nobody logs in, and what is the staff's stays closed.
  TStaffSession nobody(server.Root() / "nobody.cookies");
  // The reply is ignored on purpose: what counts is that the note posted afterwards with this
  // session is refused and not stored.
  nobody.Login(server.Url(), kStaffEmail, kStaffPassword);
  const TReply note = nobody.Post(server.Url() + "AddNote", "id=42&author=X&body=Sans%20fichier");
  EXPECT_EQ(note.status, 403) << note.body;
  EXPECT_EQ(server.Query("SELECT COUNT(*) FROM notes WHERE body = 'Sans fichier'"), "0\n");
}

TEST(CrossSiteSettings, BehindTLSEveryCookieIsSecure) {
  ExampleServer server([](ExampleServer& s) {
    AddTheStaff(s);
    ReplaceInFile(s.Config(), "<InitParams>",
                  "<InitParams><Param><Name>ZOLT_SecureCookies</Name><Value>1</Value></Param>");
  });
  TStaffSession staff(server.Root() / "tls.cookies");
  const TReply login = staff.Login(server.Url(), kStaffEmail, kStaffPassword);
  const std::vector<std::string> cookies = login.Headers("Set-Cookie");
  // At least the three cookies of a login, for the session, the user's id and the user's name, so
  // that the loop cannot pass on an empty list.
  ASSERT_GE(cookies.size(), 3u) << login.body;
  // Secure has to be the last attribute of each cookie, not merely present. The test itself still
  // talks plain HTTP; the setting alone adds the attribute.
  for (const std::string& cookie : cookies) EXPECT_TRUE(cookie.ends_with("; Secure")) << cookie;
}

}  // namespace
}  // namespace zolt::xmlservertest
