/*
 * Checks how a page of one module is mailed by another: the comments block inserted into the HTML,
 * the recipients offered and accepted, the rendering of the page named in PageURL, and the message
 * that reaches an SMTP sink. The handler tests call the module's event method directly and read
 * the outcome from the request context, where the rendered page stands as ZOLT_Document. Values
 * from the page's URL pass through that same context, so the tests also check that they are gone
 * afterwards. The last test runs the whole action through the collection.
 */
#include "Source/Modules/XMLMailWM.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Source/Server/App/XMLComponent.h"
#include "tests/Modules/ModuleFixture.h"
#include "tests/Net/SmtpTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestServers.h"

namespace zolt::testsupport {
namespace {

namespace fs = std::filesystem;

const std::string kBlockStart =
    "\r\n\r\n<div style=\"background-color: white; color: black; font-family: Verdana, Arial, "
    "Times; font-size: 10pt; width: 100%; padding: 3px; border-style: solid; border-width: 1px; "
    "border-color: black\">\r\n";
const std::string kBlockEnd = "\r\n</div>\r\n<br>\r\n";

struct CommentsCase {
  std::string name;
  std::string page;
  std::string comments;
  std::string expected;
};

class InsertCommentsTest : public ::testing::TestWithParam<CommentsCase> {};

TEST_P(InsertCommentsTest, PlacesEscapedBlock) {
  EXPECT_EQ(InsertComments(GetParam().page, GetParam().comments), GetParam().expected);
}

// A page with both marker and body tag gets the block after the marker alone. Without a marker it
// goes behind the body tag, which may have attributes but must be in lower case; BODY leaves the
// page as it was. Markup in the comments is escaped, a line break gains a br tag and outer spaces
// stay, while comments of white space alone add no block.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertCommentsTest,
    ::testing::Values(
        CommentsCase{"AfterMarker", "<html><body a='1'>x<!--ZOLT_INSERT_COMMENTS-->y", "Hi",
                     "<html><body a='1'>x<!--ZOLT_INSERT_COMMENTS-->" + kBlockStart + "Hi" +
                         kBlockEnd + "y"},
        CommentsCase{"AfterBodyTag", "<html><body class=\"a\">x", "Hi",
                     "<html><body class=\"a\">" + kBlockStart + "Hi" + kBlockEnd + "x"},
        CommentsCase{"UpperCaseBodyIgnored", "<HTML><BODY>x", "Hi", "<HTML><BODY>x"},
        CommentsCase{"TagEscapedAndLinesBroken", "<body>", " <b>a</b>\r\nb ",
                     "<body>" + kBlockStart + " &lt;b&gt;a&lt;/b&gt;<br>\r\nb " + kBlockEnd},
        CommentsCase{"BlankAddsNothing", "<body>", " \r\n ", "<body>"},
        CommentsCase{"EmptyAddsNothing", "<body>", "", "<body>"}),
    CaseName());

class MailTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    Security(kSecurityXML);
    app().InitParams->SetValue("ZOLT_ContactEmail", "contact@example.com");
    module = Create<TXMLMailWM>();
    // The form offers bob, as FormListsUsers shows, so a test that is after another failure is not
    // stopped at the recipient.
    Set("ToList", "bob");
  }
  void Run() {
    bool skip = false;
    module->ZOLT_EmailPageBeforeXMLGram(nullptr, {}, NewOutput(), skip);
  }
  TXMLMailWM* module = nullptr;
};

TEST_F(MailTest, FormListsUsers) {
  const auto output = NewOutput();
  bool skip = false;
  module->ZOLT_FormEmailPageBeforeXMLGram(nullptr, {}, output, skip);
  EXPECT_EQ(output->GetValue("Users/User[2]/Email"), "bob");
  EXPECT_EQ(output->GetValue("Users/User[1]/Email"), "alice@example.com");
}

struct MailFailure {
  std::string name;
  std::string toList;
  std::string pageURL;
  std::string error;
};

class MailFailureTest : public MailTest, public ::testing::WithParamInterface<MailFailure> {};

TEST_P(MailFailureTest, RefusesAndRestoresContext) {
  Set("ZOLT_ScriptName", "/shop");
  Set("ToList", GetParam().toList);
  Set("PageURL", GetParam().pageURL);
  EXPECT_EQ(FailureText([&] { Run(); }), GetParam().error);
  // UnknownAction is the telling case here: its URL names an action and an id, which must not stay
  // in the context when the page cannot be found.
  EXPECT_EQ(Value("Action"), "");
  EXPECT_EQ(Value("id"), "");
  EXPECT_EQ(Value("ZOLT_Document"), "");
}

// The URLs are read relative to the script name /shop. In /shop/?id=1 nothing stands between it
// and the query, so there is no action; /shop/Nothing names one that no module here has.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailFailureTest,
    ::testing::Values(
        MailFailure{"NoPage", "bob", "", "ZOLT_MISSING_PAGEURL"},
        MailFailure{"NoRecipient", "", "/shop/x", "ZOLT_MISSING_RECIPIENT"},
        MailFailure{"NotOffered", "eve@evil.example", "/shop/x", "ZOLT_INVALID_RECIPIENT"},
        MailFailure{"NoAction", "bob", "/shop/?id=1", "ZOLT_MISSING_ACTION"},
        MailFailure{"UnknownAction", "bob", "/shop/Nothing?id=1", "ZOLT_COMPONENT_NOT_FOUND"}),
    CaseName());

// The mail module beside a shop module whose pages render through a style sheet: Catalogue
// for anyone, Orders for the Admins group (1) only.
class MailPageTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    Security(kSecurityXML);
    app().InitParams->SetValue("ZOLT_ContactEmail", "contact@example.com");
    fs::copy_file(Fixture("Page.xsl"), folder.Path() + "/Page.xsl");
    shop = TXMLModule::StaticClass().CreateModule(nullptr);
    shop->SetName("Shop");
    AddPage("Catalogue", "");
    AddPage("Orders", "1");
    collection->Add(shop);
    module = Create<TXMLMailWM>();
    // Sends the mail module's own actions to the test's folder as well, where MailPageSinkTest
    // puts the gram for ZOLT_EmailPage.
    for (int i = 0; i < module->ComponentCount(); ++i)
      if (auto* action = dynamic_cast<TCustomXMLComponent*>(module->Components(i)))
        action->SetXMLPath(folder.Path() + "/");
    Set("ZOLT_ScriptName", "/shop");
    Set("ToList", "bob");
  }
  static std::string Fixture(const std::string& name) {
    return std::string(ZOLT_SOURCE_DIR) + "/tests/Modules/fixtures/" + name;
  }
  // The page is owned by the shop module. An empty group adds no entry to its security list, which
  // leaves the page unrestricted; Loaded is called last, when the properties are in place.
  void AddPage(const std::string& name, const std::string& group) {
    auto* page = new TXMLComponent(shop);
    page->SetName(name);
    page->SetXMLPath(folder.Path() + "/");
    page->SetXSL("Page.xsl");
    if (!group.empty()) page->Service().Security().Add(group);
    page->Loaded();
  }
  // The error code the page mail ends with; empty when it renders.
  std::string Run() {
    request->ClearErrors();
    bool skip = false;
    const std::string failure =
        FailureText([&] { module->ZOLT_EmailPageBeforeXMLGram(nullptr, {}, NewOutput(), skip); });
    // A failure without an error code returns its text, so it cannot pass for a rendered page,
    // which is the empty result.
    return failure.empty() ? "" : request->ErrorCode().empty() ? failure : request->ErrorCode();
  }
  TXMLModule* shop = nullptr;
  TXMLMailWM* module = nullptr;
};

TEST_F(MailPageTest, ThePageIsRenderedWithTheCommentsAndTheContextComesBack) {
  Set("PageURL", "/shop/Catalogue?id=5");
  Set("Comments", "Look <here>");
  // A sender in the request is not taken over: with nobody signed in, FromEmail below is the
  // contact address from the init parameters.
  Set("FromAddress", "forged@evil.example");
  EXPECT_EQ(Run(), "");
  const std::string page = Value("ZOLT_Document");
  // Searching backwards from position 0 tests the start of the page: the block must follow the
  // body tag directly.
  EXPECT_EQ(page.rfind("<html><body>\r\n\r\n<div", 0), 0u) << page;
  EXPECT_NE(page.find("Look &lt;here&gt;\r\n</div>"), std::string::npos) << page;
  EXPECT_NE(page.find("<p>Page Catalogue</p>"), std::string::npos) << page;
  // The page's values lived only while it rendered.
  EXPECT_EQ(Value("Action"), "");
  EXPECT_EQ(Value("id"), "");
  EXPECT_EQ(Value("FromEmail"), "contact@example.com");
  EXPECT_EQ(Value("FromName"), "");
  EXPECT_EQ(Value("ZOLT_BaseHREF"), "/shop/Catalogue?id=5");
}

struct PageAccess {
  std::string name;
  std::string pageURL;
  std::vector<std::pair<std::string, std::string>> caller;  // context values of the caller
  std::string error;                                        // empty: rendered
};

class MailPageAccessTest : public MailPageTest, public ::testing::WithParamInterface<PageAccess> {};

// A page is mailed only by a caller who may see it; the page's URL cannot make one.
TEST_P(MailPageAccessTest, RendersOnlyForACallerTheActionAdmits) {
  for (const auto& [name, value] : GetParam().caller) Set(name, value);
  Set("PageURL", GetParam().pageURL);
  EXPECT_EQ(Run(), GetParam().error);
  const std::string page = Value("ZOLT_Document");
  if (GetParam().error.empty())
    EXPECT_NE(page.find("<p>Page Orders</p>"), std::string::npos) << page;
  else
    EXPECT_EQ(page, "");
  EXPECT_EQ(Value("ZOLT_ByPass"), "");
  EXPECT_EQ(Value("Action"), "");
}

// OtherGroup and IdentityInTheURL fail differently: a caller who is signed in with Admins at 0 is
// denied, while one whose identity stands only in the URL still counts as not signed in. Admin has
// Admins at 1 in the context and passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailPageAccessTest,
    ::testing::Values(
        PageAccess{"Anonymous", "/shop/Orders?id=5", {}, "ZOLT_AUTHENTICATION_REQUIRED"},
        PageAccess{"ByPassInTheURL",
                   "/shop/Orders?id=5&ZOLT_ByPass=1",
                   {},
                   "ZOLT_AUTHENTICATION_REQUIRED"},
        PageAccess{"IdentityInTheURL",
                   "/shop/Orders?ZOLT_Authenticated=1&ZOLT_UserID=7&Admins=1",
                   {},
                   "ZOLT_AUTHENTICATION_REQUIRED"},
        PageAccess{"OtherGroup",
                   "/shop/Orders?Admins=1",
                   {{"ZOLT_Authenticated", "1"}, {"ZOLT_UserID", "8"}, {"Admins", "0"}},
                   "ZOLT_ACCESS_DENIED"},
        PageAccess{"Admin",
                   "/shop/Orders?id=5",
                   {{"ZOLT_Authenticated", "1"}, {"ZOLT_UserID", "7"}, {"Admins", "1"}},
                   ""}),
    CaseName());

// The whole action against the SMTP sink: the rendered page goes out as the mail's body.
class MailPageSinkTest : public MailPageTest {
 protected:
  void SetUp() override {
    ZOLT_REQUIRE_SMTP();
    MailPageTest::SetUp();
    fs::copy_file(Fixture("ZOLT_EmailPage.xmlgram"), folder.Path() + "/ZOLT_EmailPage.xmlgram");
    app().InitParams->SetValue("SMTP_Host", "127.0.0.1");
    app().InitParams->SetValue("SMTP_Port", Env("ZOLT_SMTP_PORT"));
    app().InitParams->SetValue("SMTP_HeloName", "web.zolt.test");
    app().InitParams->SetValue("SMTP_ReceiveTimeOut", "3000");
  }
  NeedsServer needs_{Server::Smtp};
};

TEST_F(MailPageSinkTest, TheMailedPageReachesTheOfferedRecipientFromTheSignedInUser) {
  const std::string marker = UniqueMarker();
  Set("ZOLT_Authenticated", "1");
  Set("ZOLT_UserName", "bob@zolt.test");
  Set("ZOLT_UserFullName", "Bob B");
  Set("ToList", "alice@example.com");
  Set("Subject", marker);
  Set("PageURL", "/shop/Catalogue?id=5");
  Set("Comments", "For you");
  request->ClearErrors();
  collection->Execute("ZOLT_EmailPage");
  StoredMail mail;
  // Delivery can take time, so the sink is polled. The lambda keeps its latest find in mail, and
  // an empty Data means that nothing was found yet; once the wait succeeds, mail holds the message
  // checked below.
  ASSERT_TRUE(
      WaitUntil([&] { return !(mail = FindMail(Env("ZOLT_SMTP_DIR"), marker)).Data.empty(); }));
  // The envelope lists the sender first. Since a user is signed in, it carries that user's
  // address, and the From header the full name too, instead of the contact address.
  EXPECT_EQ(mail.Envelope, (std::vector<std::string>{"bob@zolt.test", "alice@example.com"}));
  EXPECT_NE(mail.Data.find("From: \"Bob B\" <bob@zolt.test>\r\n"), std::string::npos) << mail.Data;
  EXPECT_NE(mail.Data.find("For you"), std::string::npos) << mail.Data;
  EXPECT_NE(mail.Data.find("<p>Page Catalogue</p>"), std::string::npos) << mail.Data;
  EXPECT_EQ(Value("NextAction"), "ZOLT_InnerRedirect");
}

}  // namespace
}  // namespace zolt::testsupport
