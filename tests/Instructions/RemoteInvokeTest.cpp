/*
 * Prepares grams with a LibInvoke or COMInvoke element, runs them, and checks both the message
 * sent and what becomes of the reply. The shared test library keeps the last request it received;
 * LastMessage cuts the Lookup element out of it, so the order and the values of its fields can be
 * compared as text. Synchronous runs show the reply in the output and the context. Asynchronous
 * runs return first, so those tests wait for BackgroundCallsDone before they look at the library
 * or at the log files, where failures of the background call end up.
 */
#include "Source/Instructions/RemoteInvoke.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/Instructions/CallFixture.h"
#include "tests/Net/SoapTestLibrary.h"
#include "tests/support/CaseName.h"

namespace zolt::testsupport {
namespace {

// The shared object of the remote-operation tests: Answer keeps the request and replies with a
// City and the request's Length; LastRequest gives what Answer last received; Nothing replies
// with a null pointer.
const std::string kLibrary = SOAP_TEST_LIBRARY;

std::string LastRequest() { return SoapTestLibraryLastRequest(kLibrary); }

// The message element of the last request.
std::string LastMessage() {
  // Finds the element by the action name Lookup that PrepareLib puts into each gram, so a gram
  // with another action needs another search. The 9 added below is the length of the closing tag.
  // Without the element the whole request is returned, which makes a failed comparison readable.
  const std::string request = LastRequest();
  const size_t start = request.find("<Lookup>");
  const size_t end = request.find("</Lookup>");
  if (start == std::string::npos || end == std::string::npos) return request;
  return request.substr(start, end + 9 - start);
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class RemoteInvokeTest : public CallTest {
 protected:
  void PrepareLib(const std::string& attributes, const std::string& children = "",
                  const std::string& entryPoint = "Answer") {
    Prepare("<XMLGram><LibInvoke Name=\"Call\" Action=\"Lookup\" Library=\"" + kLibrary +
            "\" EntryPoint=\"" + entryPoint + "\" " + attributes + ">" + children +
            "</LibInvoke></XMLGram>");
  }
};

// The third parameter is itself named Action, to show that it cannot replace the action of the
// instruction.
constexpr const char* kCityParams =
    "<Params><Param><Name>City</Name><Value>Paris</Value></Param>"
    "<Param><Name>Zip</Name><Value>75000</Value></Param>"
    "<Param><Name>Action</Name><Value>Other</Value></Param></Params>";

TEST_F(RemoteInvokeTest, TheMessageCarriesParamsThenActionAndTheOutputFormat) {
  PrepareLib("", kCityParams);
  // A context value takes the place of the value written in a Param of the same name. City is not
  // in the context and keeps Paris.
  Context().SetValue("Zip", "45000");
  Run();
  EXPECT_EQ(LastMessage(),
            "<Lookup><City>Paris</City><Zip>45000</Zip><Action>Lookup</Action>"
            "<ZOLT_OutputFormat>SOAP</ZOLT_OutputFormat></Lookup>");
}

TEST_F(RemoteInvokeTest, ContextFieldsComeFirstAndParamsOverrideThem) {
  PrepareLib("AppendContextFields=\"true\"", kCityParams);
  // Empties the context first, because with AppendContextFields each field left in it would show
  // up in the message.
  Context().Clear();
  Context().SetValue("First", "1");
  Context().SetValue("City", "Lyon");
  Run();
  // City appears once, at the place the context gave it and with the context's value. Zip is
  // unknown to the context, so it follows with the 75000 of its Param.
  EXPECT_EQ(LastMessage(),
            "<Lookup><First>1</First><City>Lyon</City><Zip>75000</Zip><Action>Lookup</Action>"
            "<ZOLT_OutputFormat>SOAP</ZOLT_OutputFormat></Lookup>");
}

TEST_F(RemoteInvokeTest, TwoRunsSendTwoIndependentMessages) {
  PrepareLib("AppendContextFields=\"1\"");
  Context().Clear();
  Context().SetValue("OnlyFirst", "1");
  Run();
  Context().Clear();
  Context().SetValue("Second", "2");
  Run();
  // Nothing of the first run may remain: a message kept and extended between runs would still hold
  // OnlyFirst.
  EXPECT_EQ(LastMessage(),
            "<Lookup><Second>2</Second><Action>Lookup</Action>"
            "<ZOLT_OutputFormat>SOAP</ZOLT_OutputFormat></Lookup>");
}

TEST_F(RemoteInvokeTest, TheReplyGoesToTheContextAndTheOutput) {
  PrepareLib("AppendResponse=\"TRUE\" OutputDestination=\"context\" OutputFieldName=\"Reply\"",
             "<Probe Name=\"Child\"/>");
  const IXMLCursor::Ref output = Run();
  // The library reports the size of the request it received, so the expected length can be taken
  // only after the run.
  const std::string length = std::to_string(LastRequest().size());
  // The reply's elements are appended to the output, while the context field receives the reply as
  // XML text with its namespace.
  EXPECT_EQ(XML(output),
            "<Output><City>Orl\303\251ans</City><Length>" + length + "</Length></Output>");
  // The name is upper-cased when read.
  EXPECT_NE(Context().GetValue("REPLY").find("<m:Reply xmlns:m=\"urn:zolt-test\">"),
            std::string::npos);
  EXPECT_EQ(ProbeRuns, std::vector<std::string>{"Child"});
}

TEST_F(RemoteInvokeTest, OutputSelectNarrowsTheAppendedReply) {
  PrepareLib("AppendResponse=\"1\" OutputSelect=\"{$Keep}\"");
  // OutputSelect is expanded at run time, so the context decides which part of the reply is
  // appended.
  Context().SetValue("Keep", "../Length");
  const IXMLCursor::Ref output = Run();
  EXPECT_EQ(XML(output).find("<City>"), std::string::npos);
  EXPECT_NE(XML(output).find("<Length>"), std::string::npos);
}

struct TSwitchCase {
  std::string name, value;
  bool on;
};

class RemoteInvokeSwitch : public RemoteInvokeTest,
                           public ::testing::WithParamInterface<TSwitchCase> {};

TEST_P(RemoteInvokeSwitch, IsOnForOneOrTrueInAnyCase) {
  const std::string value = GetParam().value;
  // The same value goes to both switches, so one case checks the reading of each: the first shows
  // in the output, the second in the message.
  PrepareLib("AppendResponse=\"" + value + "\" AppendContextFields=\"" + value + "\"");
  Context().Clear();
  Context().SetValue("Marker", "m");
  const std::string output = XML(Run());
  EXPECT_EQ(output.find("<City>") != std::string::npos, GetParam().on) << output;
  EXPECT_EQ(LastMessage().find("<Marker>") != std::string::npos, GetParam().on);
  // Holds for the cases that are on as well: without OutputDestination no reply is put into the
  // context.
  EXPECT_EQ(Context().IndexOf("REPLY"), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RemoteInvokeSwitch,
    ::testing::Values(TSwitchCase{"one", "1", true}, TSwitchCase{"true", "true", true},
                      TSwitchCase{"TRUE", "TRUE", true}, TSwitchCase{"yes", "yes", false},
                      TSwitchCase{"zero", "0", false}, TSwitchCase{"empty", "", false}),
    CaseName());

TEST_F(RemoteInvokeTest, TheLibraryIsTakenAsWrittenAndPreparedWithTheGram) {
  const struct {
    std::string library, entryPoint, message;
  } cases[] = {
      {"{$Lib}", "Answer", "Cannot load {$Lib}"},
      {kLibrary, "Missing", "Cannot find function Missing in " + kLibrary},
  };
  // Lib names a library that does load, yet the first case fails with the macro's own text. That
  // proves the attribute is not expanded.
  Context().SetValue("Lib", kLibrary);
  for (const auto& c : cases) {
    GramOwner fresh;
    const auto document =
        Document("<XMLGram><LibInvoke Name=\"Call\" Action=\"Lookup\"/></XMLGram>");
    document->Select("LibInvoke")->SetAttribute("Library", c.library);
    document->Select("LibInvoke")->SetAttribute("EntryPoint", c.entryPoint);
    // The library and its entry point are resolved during Prepare, so a wrong name shows up there
    // and not at the first run.
    EXPECT_EQ(FailureOf([&] { fresh->Prepare(collection.get(), document); }), c.message);
    EXPECT_TRUE(Contains(ErrorTrace(), "TCustomSoapInvoke.PrepareFromDOMElement - Name=Call"));
  }
}

TEST_F(RemoteInvokeTest, AContextNameThatIsNoElementNameFailsTheRun) {
  // The blank makes the field name invalid as an XML element. Async is on to show that the message
  // is built on the caller's side, where the error still fails the run.
  PrepareLib("AppendContextFields=\"1\" Async=\"1\"");
  Context().SetValue("not a name", "x");
  EXPECT_NE(FailureOf([&] { Run(); }), "");
  // The failure came before the background call: no thread was made.
  EXPECT_EQ(threads.Count(), 0);
}

// --- Asynchronous calls ---

TEST_F(RemoteInvokeTest, AnAsynchronousCallIsMadeOneSecondLaterWithTheSameMessage) {
  PrepareLib("Async=\"true\" AppendResponse=\"1\"",
             std::string(kCityParams) + "<Probe Name=\"Child\"/>");
  Context().SetValue("City", "Nantes-async");
  const auto start = std::chrono::steady_clock::now();
  // The reply is not there yet when the run returns, so the output stays empty in spite of
  // AppendResponse. The child instruction does not wait for the call either.
  EXPECT_EQ(XML(Run()), "<Output></Output>");
  EXPECT_EQ(ProbeRuns, std::vector<std::string>{"Child"});
  ASSERT_TRUE(BackgroundCallsDone());
  // The start was taken before the run, so the measured time includes the delay of the background
  // call.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(LastMessage(),
            "<Lookup><City>Nantes-async</City><Zip>75000</Zip><Action>Lookup</Action>"
            "<ZOLT_OutputFormat>SOAP</ZOLT_OutputFormat></Lookup>");
  EXPECT_TRUE(LogFiles().empty());
}

TEST_F(RemoteInvokeTest, AFailingAsynchronousCallIsLogged) {
  PrepareLib("Async=\"1\"", "", "Nothing");
  // The entry point replies with a null pointer, but the run has returned by then and does not
  // fail. The error can be seen only in the log.
  Run();
  ASSERT_TRUE(BackgroundCallsDone());
  const std::vector<std::string> files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(LogItem(files[0]).find("\nTCustomSoapInvokeThread.Execute - Lookup"), std::string::npos)
      << LogItem(files[0]);
}

// --- COM servers ---

TEST_F(RemoteInvokeTest, ACOMInvokeGramPreparesAndItsRunsAreRefused) {
  // Both halves expect this one text: the synchronous run fails with it, and the asynchronous one
  // writes it to the log, followed by the line of its thread.
  const std::string refusal =
      "TCOMOperation.Execute - COM servers do not exist on this platform (ProgID=Zolt.App)";
  Prepare("<XMLGram><COMInvoke Name=\"Com\" Action=\"Lookup\" ProgID=\"Zolt.App\"/></XMLGram>");
  EXPECT_EQ(FailureOf([&] { Run(); }), refusal);

  // Takes a gram of its own, as the fixture's gram already holds the synchronous variant.
  // Preparing succeeds in both; just the execution is refused.
  GramOwner async;
  async->Prepare(collection.get(), Document("<XMLGram><COMInvoke Name=\"Com\" Action=\"Lookup\" "
                                            "ProgID=\"Zolt.App\" Async=\"TRUE\"/></XMLGram>"));
  const IXMLCursor::Ref output = Document("<Output/>");
  async->Process(output, output);
  ASSERT_TRUE(BackgroundCallsDone());
  const std::vector<std::string> files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(LogItem(files[0]), refusal + "\r\nTCustomSoapInvokeThread.Execute - Lookup");
}

}  // namespace
}  // namespace zolt::testsupport
