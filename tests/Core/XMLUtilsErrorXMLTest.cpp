/*
 * Checks the error reply sent to a client as XML, with a code and a message in a CDATA section.
 * The request supplies the code and the logged error text when it has them; otherwise the code is
 * Server and the message is the exception's own. The later tests parse the reply again to see that
 * awkward text survives.
 */
#include "Source/Core/XMLUtilsErrorXML.h"

#include <gtest/gtest.h>

#include "tests/Core/RequestFixture.h"

namespace zolt::testsupport {
namespace {

using XMLUtilsErrorXMLTest = RequestTest;

TEST_F(XMLUtilsErrorXMLTest, WithoutCodeOrErrorListTheReplyCarriesServerAndTheException) {
  auto request = MakeRequest();
  XMLUtils::ErrorXML(*request, Exception("Division by zero"));
  EXPECT_EQ(webResponse->ContentType(), "text/xml; charset=UTF-8");
  EXPECT_EQ(request->GetContent(),
            "<Error><Code>Server</Code><Message><![CDATA[Division by zero]]></Message></Error>");
}

TEST_F(XMLUtilsErrorXMLTest, TheCodeAndTheFirstErrorEntryAreShown) {
  auto request = MakeRequest();
  // RaiseError throws by itself, but first leaves the code and the text with the request, where
  // ErrorXML finds them. That is why the reply says Unknown user although the exception passed in
  // holds just the code.
  EXPECT_THROW(request->RaiseError("ERR_LOGIN_FAILED", "Unknown user"), Exception);
  request->LogError("TXMLApplication.DispatchRequest");
  XMLUtils::ErrorXML(*request, Exception("ERR_LOGIN_FAILED"));
  EXPECT_EQ(request->GetContent(),
            "<Error><Code>ERR_LOGIN_FAILED</Code><Message><![CDATA[Unknown user]]></Message>"
            "</Error>");
}

TEST_F(XMLUtilsErrorXMLTest, AMessageHoldingTheEndOfASectionStillGivesItsTextBack) {
  // The first part would close the CDATA section early, and the trailing brackets run into its
  // real end.
  const std::string message = "a]]>b <c> ]]";
  const std::string reply = XMLUtils::ErrorXMLText("", message);
  auto cursor = platform::automation::MakeRef<TXMLCursor>();
  cursor->LoadXML(reply);
  EXPECT_EQ(cursor->GetValue("Code"), "Server");
  EXPECT_EQ(cursor->GetValue("Message"), message);
}

// A parse error's message quotes the offending line, which may hold bytes that XML cannot carry.
TEST_F(XMLUtilsErrorXMLTest, AMessageWithCharactersXMLCannotCarryStillParses) {
  // Byte 01 is no XML character and FF is never valid UTF-8; each becomes one question mark.
  const std::string reply = XMLUtils::ErrorXMLText("", "line \x01\xFF end");
  auto cursor = platform::automation::MakeRef<TXMLCursor>();
  cursor->LoadXML(reply);
  EXPECT_EQ(cursor->GetValue("Message"), "line ?? end");
}

}  // namespace
}  // namespace zolt::testsupport
