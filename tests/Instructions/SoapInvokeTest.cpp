/*
 * Runs the SoapInvoke instruction against an HTTP server on the loopback interface and checks both
 * directions: the envelope that was posted and where the answer ends up. A test prepares the
 * instruction from XML text, fills the context, calls Run and then reads the requests the server
 * has recorded. The answer comes from the reply member, which the server's handler reads at each
 * request, so a test can change it between two runs of one prepared instruction. Recorded requests
 * add up over the runs of a test.
 */
#include "Source/Instructions/SoapInvoke.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/Instructions/CallFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/LoopbackHttpServer.h"

namespace zolt::testsupport {
namespace {

constexpr const char* kEnvelopeOpen =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">";

std::string Envelope(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + kEnvelopeOpen +
         "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

constexpr const char* kPriceReply =
    "<m:GetPriceResponse xmlns:m=\"urn:p\"><Price>12.5</Price><Currency>EUR</Currency>"
    "</m:GetPriceResponse>";

constexpr const char* kWSDL =
    "<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\"><message name=\"m:GetPrice\">"
    "<part name=\"Item\" type=\"xsd:string\"/></message></definitions>";

// The message element of a request envelope as sent.
std::string MessageOf(const std::string& body) {
  const size_t start = body.find("<SOAP-ENV:Body>");
  const size_t end = body.find("</SOAP-ENV:Body>");
  // Without both tags the whole body is returned, so a failed comparison shows what was really
  // sent.
  if (start == std::string::npos || end == std::string::npos) return body;
  // 15 is the length of the opening Body tag with its prefix and brackets, so the cut starts right
  // after it.
  return body.substr(start + 15, end - start - 15);
}

class SoapInvokeTest : public CallTest {
 protected:
  // Both arguments are pasted in as XML text, so they must already be escaped. An attribute set
  // here cannot be given again in attributes, as XML forbids duplicates; a test that needs another
  // InputMessage calls Prepare itself.
  void PrepareSoap(const std::string& attributes, const std::string& children = "") {
    Prepare("<XMLGram><SoapInvoke Name=\"Price\" Location=\"" + server.Url("/soap") +
            "\" SoapAction=\"urn:p#GetPrice\" InputMessage=\"m:GetPrice\" "
            "InputMessageNameSpace=\"urn:p\" " +
            attributes + ">" + children + "</SoapInvoke></XMLGram>");
  }
  // The posted envelopes' messages.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    // The filter on POST keeps WSDL fetches out, so the size of the result is the number of calls
    // made.
    for (const TTestRequest& request : server.Requests())
      if (request.method == "POST") messages.push_back(MessageOf(request.body));
    return messages;
  }
  int WSDLFetches() const {
    int count = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const TTestRequest& request : server.Requests()) count += request.url == "/wsdl";
    return count;
  }

  // Declared before the server because the handler reads it: members are destroyed in reverse
  // order, so the server goes first while the text still exists.
  std::string reply = Envelope(kPriceReply);
  TLoopbackHttpServer server{[this](const TTestRequest& request) {
    return TTestResponse{
        200, request.url == "/wsdl" ? kWSDL : reply, {{"Content-Type", "text/xml"}}};
  }};
};

// Item is listed twice on purpose: a repeated parameter must be sent once per entry, at its own
// place in the order.
constexpr const char* kItemParams =
    "<InputParams><Param><Name>Item</Name></Param><Param><Name>Qty</Name></Param>"
    "<Param><Name>Item</Name></Param></InputParams>";

// Item is in the input and in the context, and the input's A wins. Qty is in the input but empty,
// so the context's 3 is sent.
TEST_F(SoapInvokeTest, ParamsComeFromTheInputElseTheContextUnderTheMessagePrefix) {
  PrepareSoap("HTTPUserName=\"bob\" HTTPPassword=\"s3cret\"", kItemParams);
  Context().SetValue("Item", "from context");
  Context().SetValue("Qty", "3");
  const IXMLCursor::Ref output = Run(Document("<In><Item>A</Item><Qty></Qty></In>"));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0],
            "<m:GetPrice xmlns:m=\"urn:p\"><m:Item>A</m:Item><m:Qty>3</m:Qty>"
            "<m:Item>A</m:Item></m:GetPrice>");
  const TTestRequest sent = server.Requests()[0];
  // The attribute is written without quotes; the header value must carry them.
  EXPECT_EQ(sent.Header("SOAPAction"), "\"urn:p#GetPrice\"");
  EXPECT_EQ(sent.Header("Authorization"), "Basic Qk9COlMzQ1JFVA==");  // BOB:S3CRET
  // The children of the response element land directly under Output, without the GetPriceResponse
  // element around them.
  EXPECT_EQ(XML(output), "<Output><Price>12.5</Price><Currency>EUR</Currency></Output>");
  EXPECT_EQ(WSDLFetches(), 0);
}

// No input is given, so both parameters come from the context. Anything left over from the first
// envelope would show up in the second message.
TEST_F(SoapInvokeTest, TwoRunsSendTwoIndependentEnvelopes) {
  PrepareSoap("", kItemParams);
  Context().SetValue("Item", "first");
  Context().SetValue("Qty", "1");
  Run();
  Context().SetValue("Item", "second");
  Context().SetValue("Qty", "2");
  Run();
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[1],
            "<m:GetPrice xmlns:m=\"urn:p\"><m:Item>second</m:Item><m:Qty>2</m:Qty>"
            "<m:Item>second</m:Item></m:GetPrice>");
}

struct TBindingCase {
  std::string name, value;
  int fetches;
};

// SoapInvokeTest already is a test fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SoapInvokeBinding : public SoapInvokeTest,
                          public ::testing::WithParamInterface<TBindingCase> {};

// Two runs tell a fetch per run from a fetch kept for later: TRUE must give 2, not 1. The call
// itself is posted in both runs whatever the value.
TEST_P(SoapInvokeBinding, OnlyDynamicBindingTrueFetchesTheWSDLOnEveryRun) {
  PrepareSoap("DynamicBinding=\"" + GetParam().value + "\" WSDL=\"" + server.Url("/wsdl") + "\"");
  Run();
  Run();
  EXPECT_EQ(WSDLFetches(), GetParam().fetches);
  EXPECT_EQ(Messages().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Values, SoapInvokeBinding,
                         ::testing::Values(TBindingCase{"TRUE", "TRUE", 2},
                                           TBindingCase{"true", "true", 2},
                                           TBindingCase{"one", "1", 0},
                                           TBindingCase{"yes", "yes", 0}),
                         CaseName());

// InputSelect is expanded from the context first, so it selects Order and leaves Other out. The
// node keeps its attribute and children and, unlike a parameter, gets no m: prefix.
TEST_F(SoapInvokeTest, DocumentInputSendsCopiesOfTheSelectedInputNodes) {
  PrepareSoap("BindingStyle=\"document\" InputKind=\"Document\" InputSelect=\"{$Part}\"");
  Context().SetValue("Part", "Order");
  Run(Document("<In><Order id=\"1\"><Line>a</Line></Order><Other/></In>"));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0],
            "<m:GetPrice xmlns:m=\"urn:p\"><Order id=\"1\"><Line>a</Line></Order></m:GetPrice>");
}

// Item is sent without a prefix here, since the default namespace on the message element already
// covers it.
TEST_F(SoapInvokeTest, DotNetDeclaresTheNamespaceAsTheMessagesDefault) {
  const struct {
    const char* message;
    const char* sent;
  } cases[] = {
      {"GetPrice", "<GetPrice xmlns=\"http://tempuri.org/\"><Item>A</Item></GetPrice>"},
      // A prefixed name gets its prefix bound too: the message stays XML.
      {"t:GetPrice",
       "<t:GetPrice xmlns=\"http://tempuri.org/\" xmlns:t=\"http://tempuri.org/\">"
       "<Item>A</Item></t:GetPrice>"},
  };
  for (const auto& c : cases) {
    Prepare("<XMLGram><SoapInvoke Name=\"Price\" Location=\"" + server.Url("/soap") +
            "\" InputMessage=\"" + c.message +
            "\" InputMessageNameSpace=\"http://tempuri.org/\" WSDLImplementation=\".net\">"
            "<InputParams><Param><Name>Item</Name></Param></InputParams></SoapInvoke></XMLGram>");
    Context().SetValue("Item", "A");
    Run();
    // The server still holds the requests of earlier passes, so the newest message is the one to
    // compare. back() on an empty vector is undefined, hence the ASSERT.
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back(), c.sent);
  }
}

// The path starts at Price, the first appended node: .. leads to Output, and Currency below it is
// all that stays.
TEST_F(SoapInvokeTest, OutputSelectNarrowsTheAppendedAnswerFromItsFirstNode) {
  PrepareSoap("OutputSelect=\"{$Keep}\"");
  Context().SetValue("Keep", "../Currency");
  EXPECT_EQ(XML(Run()), "<Output><Currency>EUR</Currency></Output>");
}

// Destinations match in any case, as input and Profile show. Without a SourceField the Name also
// names the source, as for Price, and an unknown destination such as NOWHERE ends in the context.
TEST_F(SoapInvokeTest, OutputParamsGoWhereTheirDestinationSays) {
  PrepareSoap("",
              "<OutputParams>"
              "<Param><Name>InInput</Name><SourceField>Price</SourceField>"
              "<Destination>input</Destination></Param>"
              "<Param><Name>InContext</Name><SourceField>Currency</SourceField>"
              "<Destination>CONTEXT</Destination></Param>"
              "<Param><Name>Price</Name><Destination>Profile</Destination></Param>"
              "<Param><Name>InSession</Name><SourceField>Currency</SourceField>"
              "<Destination>SESSION</Destination></Param>"
              "<Param><Name>Elsewhere</Name><SourceField>Price</SourceField>"
              "<Destination>NOWHERE</Destination></Param>"
              "</OutputParams>");
  const auto profile = Document("<Profile/>");
  request->SetProfileDoc(profile.get());
  const auto session = Document("<Session/>");
  request->SetSession(session.get());
  // Kept in a variable because the run writes InInput into this very document, which is read back
  // afterwards.
  const auto input = Document("<In/>");
  Run(input);
  EXPECT_EQ(XML(input), "<In><InInput>12.5</InInput></In>");
  EXPECT_EQ(Context().GetValue("InContext"), "EUR");
  EXPECT_EQ(XML(profile), "<Profile><Price>12.5</Price></Profile>");
  EXPECT_EQ(XML(session), "<Session><InSession>EUR</InSession></Session>");
  EXPECT_EQ(Context().GetValue("Elsewhere"), "12.5");
}

// Unlike an unknown destination, these two do not fall back to the context. IndexOf giving -1
// shows that the name was not even added, and no profile document is created on the way.
TEST_F(SoapInvokeTest, ASessionOrProfileDestinationWithoutItsDocumentDropsTheValue) {
  PrepareSoap("",
              "<OutputParams><Param><Name>S</Name><SourceField>Price</SourceField>"
              "<Destination>session</Destination></Param>"
              "<Param><Name>P</Name><SourceField>Price</SourceField>"
              "<Destination>PROFILE</Destination></Param></OutputParams>");
  Run();
  EXPECT_EQ(Context().IndexOf("S"), -1);
  EXPECT_EQ(Context().IndexOf("P"), -1);
  EXPECT_EQ(request->ProfileDoc()->Document(), nullptr);
}

// The faultstring becomes the text of the failure, unchanged even with accents and a euro sign,
// and the prefix of the envelope's namespace must not matter. The checks on Got and the Probe
// child come after both runs, so they cover both faults.
TEST_F(SoapInvokeTest, AFaultStopsTheRunBeforeValuesAndChildren) {
  reply = Envelope(
      "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>No such item"
      "</faultstring></SOAP-ENV:Fault>");
  PrepareSoap("",
              "<OutputParams><Param><Name>Got</Name><Destination>CONTEXT</Destination></Param>"
              "</OutputParams><Probe Name=\"Child\"/>");
  EXPECT_EQ(FailureOf([&] { Run(); }), "No such item");
  // The same under the prefix another SOAP stack gives the envelope's namespace.
  reply =
      "<soap11env:Envelope xmlns:soap11env=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<soap11env:Body><soap11env:Fault><faultcode>soap11env:Client</faultcode>"
      "<faultstring>Article inconnu : « Clio » à 9 900 €</faultstring></soap11env:Fault>"
      "</soap11env:Body></soap11env:Envelope>";
  EXPECT_EQ(FailureOf([&] { Run(); }), "Article inconnu : « Clio » à 9 900 €");
  EXPECT_EQ(Context().IndexOf("Got"), -1);
  EXPECT_TRUE(ProbeRuns.empty());
  const std::vector<std::string> trace = ErrorTrace();
  EXPECT_NE(std::find(trace.begin(), trace.end(),
                      "TXMLInstruction.Process - Operation=SoapInvoke Name=Price"),
            trace.end());
}

TEST_F(SoapInvokeTest, AHeaderBeforeTheBodyNeitherAnswersNorHidesAFault) {
  // The header has a child element of its own, so code that took the first element of the envelope
  // as the body would read abc as the answer or miss the fault.
  const auto withHeader = [](const std::string& body) {
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soap:Header><t:Session xmlns:t=\"urn:t\">abc</t:Session></soap:Header>"
           "<soap:Body>" +
           body + "</soap:Body></soap:Envelope>";
  };
  reply = withHeader(kPriceReply);
  PrepareSoap("",
              "<OutputParams><Param><Name>Got</Name><SourceField>Price</SourceField>"
              "<Destination>CONTEXT</Destination></Param></OutputParams>");
  EXPECT_EQ(XML(Run()), "<Output><Price>12.5</Price><Currency>EUR</Currency></Output>");
  EXPECT_EQ(Context().GetValue("Got"), "12.5");

  // Nothing is prepared again: the next run of the same instruction simply meets the new reply.
  reply = withHeader(
      "<soap:Fault><faultcode>soap:Server</faultcode>"
      "<faultstring>Stock épuisé : 0 €</faultstring></soap:Fault>");
  EXPECT_EQ(FailureOf([&] { Run(); }), "Stock épuisé : 0 €");
}

}  // namespace
}  // namespace zolt::testsupport
