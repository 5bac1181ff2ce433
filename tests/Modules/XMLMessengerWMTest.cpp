#include "Source/Modules/XMLMessengerWM.h"

#include <gtest/gtest.h>

#include "tests/Modules/ModuleFixture.h"
#include "tests/support/CaseName.h"

namespace zolt::testsupport {
namespace {

class MessengerTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    Security(kSecurityXML);
    app().InitParams->SetValue("ZOLT_ContactEmail", "contact@example.com");
    module = Create<TXMLMessengerWM>();
    Set("ZOLT_Host", "shop.example:8080");
    Set("ToList", "alice@example.com");
    Set("PageURL", "app/Orders?id=1");
  }
  void Run() {
    bool skip = false;
    module->ZOLT_IMPageBeforeXMLGram(nullptr, {}, NewOutput(), skip);
  }
  TXMLMessengerWM* module = nullptr;
};

TEST_F(MessengerTest, FormListsUsersWithTheirNameForAMissingEmail) {
  const auto output = NewOutput();
  module->ZOLT_FormIMPageAfterXMLGram(nullptr, {}, output);
  EXPECT_EQ(output->XML(),
            "<Output><Users><User><Name>alice</Name><Email>alice@example.com</Email></User>"
            "<User><Name>bob</Name><Email>bob</Email></User></Users></Output>");
}

TEST_F(MessengerTest, SignedInSenderWithPinnedClockCommentAndLink) {
  Set("ZOLT_Authenticated", "1");
  Set("ZOLT_UserName", "alice@example.com");
  Set("ZOLT_UserFullName", "Alice A");
  Set("Comments", "Look\r\nhere");
  Run();
  EXPECT_EQ(Value("ZOLT_Document"),
            "From Alice A at 12:00:00\r\nLook\r\nhere\r\nhttp://shop.example:8080/app/Orders?id=1");
  EXPECT_EQ(Value("FromAddress"), "alice@example.com");
  EXPECT_EQ(Value("FromName"), "Alice A");
  EXPECT_EQ(Value("ZOLT_BaseHREF"), "app/Orders?id=1");
  EXPECT_EQ(Value("PageURL"), "app/Orders?id=1");
}

TEST_F(MessengerTest, BlankCommentGivesOneLineBreakAndPostedSenderIsIgnored) {
  // Not signed in: the user name alone and a posted sender prove nothing.
  Set("ZOLT_UserName", "alice@example.com");
  Set("FromAddress", "boss@example.com");
  Set("FromName", "The Boss");
  Set("Comments", "   ");
  Set("PageURL", "/app/Orders");
  Set("ZOLT_BaseHREF", "/back");
  Run();
  EXPECT_EQ(Value("ZOLT_Document"),
            "From contact@example.com at 12:00:00\r\nhttp://shop.example:8080/app/Orders");
  EXPECT_EQ(Value("FromAddress"), "contact@example.com");
  EXPECT_EQ(Value("FromName"), "contact@example.com");
  EXPECT_EQ(Value("ZOLT_BaseHREF"), "/back");
}

struct FailureCase {
  std::string name;
  std::string toList;
  std::string pageURL;
  std::string error;  // empty: accepted
};

class MessengerFailureTest : public MessengerTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MessengerFailureTest, RecipientsAndLinks) {
  Set("ToList", GetParam().toList);
  Set("PageURL", GetParam().pageURL);
  EXPECT_EQ(FailureText([&] { Run(); }), GetParam().error);
  if (GetParam().error.empty())
    EXPECT_FALSE(Value("ZOLT_Document").empty());
  else
    EXPECT_EQ(Value("ZOLT_Document"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessengerFailureTest,
    ::testing::Values(
        FailureCase{"NoRecipient", "", "x", "ZOLT_MISSING_RECIPIENT"},
        FailureCase{"NoPage", "bob", "", "ZOLT_MISSING_PAGEURL"},
        FailureCase{"Offered", "ALICE@example.com; bob ,", "x", ""},
        FailureCase{"NotOffered", "bob,eve@evil.example", "x", "ZOLT_INVALID_RECIPIENT"},
        FailureCase{"NameOfUserWithEmail", "alice", "x", "ZOLT_INVALID_RECIPIENT"},
        FailureCase{"SameSite", "bob", "http://SHOP.example:8080/a", ""},
        FailureCase{"SameSiteHttps", "bob", "https://shop.example:8080/a", ""},
        FailureCase{"OtherSite", "bob", "http://evil.example/a", "ZOLT_INVALID_PAGEURL"},
        FailureCase{"OtherPort", "bob", "http://shop.example/a", "ZOLT_INVALID_PAGEURL"},
        FailureCase{"UserPart", "bob", "http://shop.example:8080@evil.example/",
                    "ZOLT_INVALID_PAGEURL"},
        FailureCase{"ControlCharacter", "bob", "http://shop.example:8080/\n",
                    "ZOLT_INVALID_PAGEURL"}),
    CaseName());

}  // namespace
}  // namespace zolt::testsupport
