#include "Source/Modules/XMLMailWM.h"

#include <gtest/gtest.h>

#include "tests/Modules/ModuleFixture.h"
#include "tests/support/CaseName.h"

namespace zolt::testsupport {
namespace {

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
  EXPECT_EQ(Value("Action"), "");
  EXPECT_EQ(Value("id"), "");
  EXPECT_EQ(Value("ZOLT_Document"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailFailureTest,
    ::testing::Values(
        MailFailure{"NoPage", "bob", "", "ZOLT_MISSING_PAGEURL"},
        MailFailure{"NoRecipient", "", "/shop/x", "ZOLT_MISSING_RECIPIENT"},
        MailFailure{"NotOffered", "eve@evil.example", "/shop/x", "ZOLT_INVALID_RECIPIENT"},
        MailFailure{"NoAction", "bob", "/shop/?id=1", "ZOLT_MISSING_ACTION"},
        MailFailure{"UnknownAction", "bob", "/shop/Nothing?id=1", "ZOLT_COMPONENT_NOT_FOUND"}),
    CaseName());

}  // namespace
}  // namespace zolt::testsupport
