#include "Source/Net/SoapOperation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLUtilsClock.h"
#include "platform/os/Process.h"
#include "tests/TestFiles.h"
#include "tests/support/FailureOf.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestServers.h"
#include "tests/support/TraceCapture.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;
using testsupport::FailureOf;
using testsupport::TLoopbackHttpServer;
using testsupport::TTestRequest;
using testsupport::TTestResponse;

constexpr const char* kEnvelopeOpen =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">";

// A reply envelope around body (and a header when given).
std::string Envelope(const std::string& body, const std::string& header = "") {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + kEnvelopeOpen + header +
         "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A SOAP endpoint on loopback answering every POST with reply, and the WSDL document at /wsdl.
class SoapEndpoint {
 public:
  explicit SoapEndpoint(std::string reply = Envelope("<m:R xmlns:m=\"urn:r\"><A>1</A></m:R>"),
                        std::string contentType = "text/xml; charset=utf-8")
      : reply_(std::move(reply)),
        contentType_(std::move(contentType)),
        server_([this](const TTestRequest& request) {
          TTestResponse response;
          if (request.url != "/wsdl") response.status = status;
          response.body = request.url == "/wsdl" ? wsdl : reply_;
          response.headers = {{"Content-Type", contentType_}};
          return response;
        }) {}

  // An operation posting to /soap, prepared unless asked not to be.
  Ref<TSoapOperation> Operation(const std::string& messageName = "m:GetPrice",
                                bool prepared = true) const {
    auto operation = MakeRef<TSoapOperation>();
    operation->SetURL(server_.Url("/soap"));
    operation->SetSoapAction("urn:zolt-test#GetPrice");
    operation->SetMessageName(messageName);
    if (prepared) operation->Prepare();
    return operation;
  }

  std::vector<TTestRequest> Requests() const { return server_.Requests(); }
  std::string Url(const std::string& path) const { return server_.Url(path); }

  std::string wsdl;
  int status = 200;  // of the answers to the POSTs

 private:
  std::string reply_;
  std::string contentType_;
  TLoopbackHttpServer server_;
};

// --- The request ---

TEST(SoapRequest, TheEnvelopeTravelsAsOneLineWithItsValuesIntact) {
  SoapEndpoint endpoint;
  const auto operation = endpoint.Operation();
  operation->SetParamAsString("Item", "two\r\nlines\tand a tab");
  operation->SetParamAsString("@xmlns:m", "urn:zolt-test");
  operation->Execute();

  const TTestRequest sent = endpoint.Requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "/soap");
  EXPECT_EQ(sent.body,
            "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
            "<SOAP-ENV:Body><m:GetPrice xmlns:m=\"urn:zolt-test\">"
            "<Item>two&#13;&#10;lines&#9;and a tab</Item>"
            "</m:GetPrice></SOAP-ENV:Body></SOAP-ENV:Envelope>");
  // A parser on the other side reads the value as it was set.
  const auto parsed = MakeRef<TXMLCursor>();
  parsed->LoadXML(sent.body);
  EXPECT_EQ(parsed->GetValue("SOAP-ENV:Body/*/Item"), "two\r\nlines\tand a tab");
  EXPECT_EQ(sent.Header("Content-Type"), "text/xml; charset=windows-1252");
  EXPECT_EQ(sent.HeaderCount("Content-Type"), 1);
  EXPECT_EQ(sent.Header("SOAPAction"), "\"urn:zolt-test#GetPrice\"");
}

TEST(SoapRequest, CredentialsTimeOutAndActionGoThroughTheHttpClient) {
  SoapEndpoint endpoint;
  const auto operation = endpoint.Operation();
  EXPECT_EQ(operation->GetTimeout(), 300000);
  operation->SetTimeout(5000);
  EXPECT_EQ(operation->HTTP().ConnectTimeout, 5000u);
  operation->SetTimeout(-1);
  EXPECT_EQ(operation->GetTimeout(), 0);
  operation->SetTimeout(5000);
  operation->SetUserName("alice");
  operation->SetPassword("secret");
  EXPECT_EQ(operation->GetUserName(), "alice");
  EXPECT_EQ(operation->GetPassword(), "secret");
  // A line break in the action cannot start a header line of its own.
  operation->SetSoapAction("urn:a\r\nX-Injected: 1");
  EXPECT_EQ(operation->GetSoapAction(), "urn:a\r\nX-Injected: 1");
  operation->Open();
  const TTestRequest sent = endpoint.Requests().at(0);
  EXPECT_EQ(sent.Header("Authorization"), "Basic YWxpY2U6c2VjcmV0");
  EXPECT_EQ(sent.Header("SOAPAction"), "\"urn:aX-Injected: 1\"");
  EXPECT_EQ(sent.HeaderCount("X-Injected"), 0);
}

TEST(SoapRequest, ParametersSetBeforeANewPreparationAreLostWithTheOldRequest) {
  SoapEndpoint endpoint;
  const auto operation = endpoint.Operation("GetPrice", false);
  operation->SetParamAsString("Old", "1");  // prepares
  EXPECT_TRUE(operation->Prepared());
  operation->SetMessageName("GetPrice");
  EXPECT_FALSE(operation->Prepared());
  EXPECT_EQ(operation->GetInputMessage().get(), nullptr);
  operation->SetParamAsString("New", "2");
  operation->Execute();
  EXPECT_EQ(endpoint.Requests().at(0).body.find("<Old>"), std::string::npos);
  EXPECT_NE(endpoint.Requests().at(0).body.find("<New>2</New>"), std::string::npos);
}

TEST(SoapRequest, TracesShowTheExchangeWithoutPasswords) {
  // Trace lines carry the framework clock's time, which the host starts.
  if (XMLUtils::ClockFrequency == 0) XMLUtils::StartClock();
  testsupport::TraceCapture trace;
  SoapEndpoint endpoint(Envelope("<R><UserPassword>hunter2</UserPassword></R>"));
  const auto operation = endpoint.Operation("GetPrice");
  operation->SetParamAsString("Password", "s3cret");
  operation->SetParamAsString("@password", "s3cret");
  operation->Execute();
  EXPECT_TRUE(trace.Has("InternalExecute - SoapRequest: "));
  EXPECT_TRUE(trace.Has("InternalExecute - SoapResponse: "));
  EXPECT_TRUE(trace.Has("<Password>...</Password>"));
  EXPECT_TRUE(trace.Has("<UserPassword>...</UserPassword>"));
  EXPECT_FALSE(trace.Has("s3cret"));
  EXPECT_FALSE(trace.Has("hunter2"));
  // The operation's own texts are not masked.
  EXPECT_NE(operation->GetResponse().find("hunter2"), std::string::npos);
}

TEST(SoapRequest, ATransportFailureNamesTheAddressWithoutItsPassword) {
  std::string url;
  {
    TLoopbackHttpServer closed([](const TTestRequest&) { return TTestResponse{}; });
    url = "http://bob:pw@127.0.0.1:" + std::to_string(closed.Port()) + "/soap";
  }
  const auto operation = MakeRef<TSoapOperation>();
  operation->SetURL(url);
  operation->SetMessageName("GetPrice");
  operation->SetTimeout(5000);
  operation->Prepare();
  const std::string message = FailureOf([&] { operation->Execute(); });
  const std::string expected =
      "TSoapOperation.Execute - Cannot invoke http action (URL=http://bob:...@127.0.0.1:";
  EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
  EXPECT_EQ(message.find(":pw@"), std::string::npos);
  EXPECT_EQ(operation->GetSoapResponse().get(), nullptr);
}

// A SOAP service made with spyne (tests/wsdl/spyne_echo.py under Debian's Python), whose
// Describe answers with the characters of Name as it read them, escaped to ASCII.
class SpyneService : public ::testing::Test {
 protected:
  static constexpr const char* kPython = "/usr/bin/python3";

  void SetUp() override {
    platform::os::Process probe(
        {"/bin/sh", "-c", std::string(kPython) + " -c 'import spyne' 2>/dev/null"}, "/");
    ZOLT_REQUIRE_SERVER(probe.Wait(std::chrono::seconds(60)) && probe.ExitCode() == 0,
                        "spyne missing (scripts/packages/wsdl.txt)",
                        "no spyne: run scripts/install-deps first");
    const std::string output = folder_.Path() + "/port";
    service_ = std::make_unique<platform::os::Process>(
        std::vector<std::string>{"/bin/sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\" 2>&1", "sh",
                                 output, kPython, ZOLT_SOURCE_DIR "/tests/wsdl/spyne_echo.py"},
        folder_.Path());
    for (int i = 0; i < 600 && port_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::string said = testsupport::ReadFile(output);
      if (said.find('\n') != std::string::npos) port_ = said.substr(0, said.find('\n'));
    }
    ASSERT_FALSE(port_.empty()) << "spyne_echo.py did not start";
  }

  std::string Url() const { return "http://127.0.0.1:" + port_ + "/"; }

  testsupport::NeedsServer needs_{testsupport::Server::Wsdl};
  testsupport::TempFolder folder_;
  std::unique_ptr<platform::os::Process> service_;
  std::string port_;
};

TEST_F(SpyneService, ReadsTheAccentedLettersOfTheRequestsEightBitText) {
  auto operation = MakeRef<TSoapOperation>();
  operation->SetURL(Url());
  operation->SetSoapAction("Describe");
  operation->SetMessageName("m:Describe");
  operation->SetParamAsString("@xmlns:m", "urn:zolt-test");
  // "Ŵ" is not in the system code page: it travels as a character reference.
  operation->SetParamAsString("Name", "Mégane Œ € Ŵ");
  operation->Execute();
  EXPECT_EQ(operation->GetOutputMessage()->NodeName(), "tns:DescribeResponse");
  EXPECT_EQ(operation->GetOutputMessage()->GetValue("."), "M\\xe9gane \\u0152 \\u20ac \\u0174")
      << operation->GetResponse();
}

TEST_F(SpyneService, ItsPrefixedWSDLGivesTheMessageWithOrWithoutTheRequestsPrefix) {
  for (const std::string name : {"tns:Describe", "Describe"}) {
    auto operation = MakeRef<TSoapOperation>();
    operation->SetURL(Url());
    operation->SetSoapAction("Describe");
    operation->SetWSDL(Url() + "?wsdl");
    operation->SetMessageName(name);
    operation->Prepare();
    // Its document style has one part, the message's element.
    EXPECT_EQ(operation->ParamList().Text(), "Describe=\r\n") << name;
  }
}

// --- The reply ---

TEST(SoapReply, TheOutputMessageIsTheBodyContentAndOpenWalksItsFirstElement) {
  SoapEndpoint endpoint(
      Envelope("<m:Quote xmlns:m=\"urn:q\"><Price>12.5</Price><Currency>EUR</Currency></m:Quote>"));
  const auto operation = endpoint.Operation();
  operation->Execute();
  EXPECT_EQ(operation->GetOutputMessage()->NodeName(), "m:Quote");
  // The declaration and the envelope's prefix stay out of and in the cleaned text.
  EXPECT_EQ(operation->GetResponse().rfind(kEnvelopeOpen, 0), 0u);

  operation->Open();
  EXPECT_FALSE(operation->Eof());
  EXPECT_EQ(operation->FieldCount(), 1);  // the text of Price
  EXPECT_EQ(operation->GetFieldName(0), "#text");
  EXPECT_EQ(operation->GetValue("."), "12.5");
  operation->Next();
  EXPECT_EQ(operation->GetValues("."), "EUR");
  operation->Next();
  EXPECT_TRUE(operation->Eof());
  EXPECT_EQ(FailureOf([&] { operation->GetValue("."); }),
            "TCustomSoapOperation.GetValue - OutputMessage is empty");
  operation->First();
  EXPECT_EQ(operation->GetFieldValue("."), "12.5");

  operation->Close();
  EXPECT_TRUE(operation->Prepared());
  EXPECT_EQ(operation->GetResponse(), "");
  EXPECT_EQ(operation->GetSoapResponse().get(), nullptr);
  operation->Execute();  // the same request again
  EXPECT_EQ(endpoint.Requests().size(), 3u);
  EXPECT_EQ(endpoint.Requests().at(0).body, endpoint.Requests().at(2).body);
}

TEST(SoapReply, TheAnswerIsReadFromTheBodyWhateverHeaderComesFirst) {
  struct Case {
    std::string name, reply;
    bool keepNamespaces;
    std::string firstOutput;
  };
  const std::string body = "<m:R xmlns:m=\"urn:r\"><A>1</A></m:R>";
  const std::string soap =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">";
  for (const Case& c : std::vector<Case>{
           {"header with children",
            Envelope(body, "<SOAP-ENV:Header><Session>7</Session></SOAP-ENV:Header>"), true, "m:R"},
           {"empty header, prefixes stripped",
            soap + "<soap:Header/><soap:Body>" + body + "</soap:Body></soap:Envelope>", false, "R"},
           {"empty header, prefixes kept", Envelope(body, "<SOAP-ENV:Header></SOAP-ENV:Header>"),
            true, "m:R"},
           {"another prefix, header with children",
            soap +
                "<soap:Header><t:Session xmlns:t=\"urn:t\">abc</t:Session></soap:Header>"
                "<soap:Body>" +
                body + "</soap:Body></soap:Envelope>",
            true, "m:R"},
           {"no envelope: the first child's content", "<Answer><R><A>1</A></R></Answer>", true,
            "A"},
       }) {
    SoapEndpoint endpoint(c.reply);
    const auto operation = endpoint.Operation();
    operation->SetKeepNamespaces(c.keepNamespaces);
    operation->Execute();
    EXPECT_EQ(operation->GetOutputMessage()->NodeName(), c.firstOutput) << c.name;
  }
}

TEST(SoapReply, AFaultInTheBodyFailsTheCallAfterAHeader) {
  for (const bool keepNamespaces : {true, false}) {
    SoapEndpoint endpoint(
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<soap:Header><t:Session xmlns:t=\"urn:t\">abc</t:Session></soap:Header><soap:Body>"
        "<soap:Fault><faultcode>soap:Server</faultcode>"
        "<faultstring>Stock épuisé : 0 €</faultstring></soap:Fault>"
        "</soap:Body></soap:Envelope>");
    const auto operation = endpoint.Operation();
    operation->SetKeepNamespaces(keepNamespaces);
    EXPECT_EQ(FailureOf([&] { operation->Open(); }), "Stock épuisé : 0 €") << keepNamespaces;
  }
}

TEST(SoapReply, StrippingNamespacesRenamesElementsAndAttributesButNeverText) {
  const std::string reply =
      "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
      "envelope/\" xmlns:M=\"urn:q\" xmlns=\"urn:default\"><soap:Body><m:Quote "
      "m:currency=\"m:EUR\"><m:Price>m:12</m:Price><!-- m:note --></m:Quote></soap:Body>"
      "</soap:Envelope>";
  SoapEndpoint endpoint(reply);
  const auto operation = endpoint.Operation();
  operation->SetKeepNamespaces(false);
  operation->Open();
  EXPECT_EQ(operation->GetResponse(),
            "<Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:M=\"urn:q\" ><Body><Quote currency=\"m:EUR\"><Price>m:12</Price>"
            "<!-- m:note --></Quote></Body></Envelope>");
  EXPECT_EQ(operation->GetSoapResponse()->GetValue("/Envelope/Body/Quote/@currency"), "m:EUR");
  EXPECT_EQ(operation->GetFieldName(0), "#text");
  EXPECT_EQ(operation->GetValue("."), "m:12");
}

TEST(SoapReply, FaultsRaiseTheirFaultstring) {
  struct Case {
    std::string name, reply;
    bool keepNamespaces;
    std::string message;  // empty: no failure, the fault element is the output
  };
  const std::string soap = "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"";
  const auto soapEnvelope = [&](const std::string& body) {
    return "<soap:Envelope " + soap + "><soap:Body>" + body + "</soap:Body></soap:Envelope>";
  };
  for (const Case& c : std::vector<Case>{
           {"SOAP-ENV fault, plain children",
            Envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode>"
                     "<faultstring>Unknown item</faultstring></SOAP-ENV:Fault>"),
            true, "Unknown item"},
           {"SOAP-ENV fault, prefixed children",
            Envelope("<SOAP-ENV:Fault><SOAP-ENV:faultcode>Server</SOAP-ENV:faultcode>"
                     "<SOAP-ENV:faultstring>prefixed</SOAP-ENV:faultstring>"
                     "<faultstring>plain</faultstring></SOAP-ENV:Fault>"),
            true, "prefixed"},
           {"SOAP-ENV fault, empty prefixed faultcode reads the plain faultstring",
            Envelope("<SOAP-ENV:Fault><SOAP-ENV:faultcode></SOAP-ENV:faultcode>"
                     "<SOAP-ENV:faultstring>prefixed</SOAP-ENV:faultstring>"
                     "<faultstring>plain</faultstring></SOAP-ENV:Fault>"),
            true, "plain"},
           {"unprefixed fault", Envelope("<Fault><faultstring>bare</faultstring></Fault>"), true,
            "bare"},
           {"another prefix, kept: a fault all the same",
            soapEnvelope("<soap:Fault><faultstring>kept</faultstring></soap:Fault>"), true, "kept"},
           {"another prefix on its parts too",
            soapEnvelope("<soap:Fault><soap:faultcode>soap:Server</soap:faultcode>"
                         "<soap:faultstring>prefixed too</soap:faultstring></soap:Fault>"),
            true, "prefixed too"},
           {"a name that only ends so: no fault",
            soapEnvelope("<soap:NoFault><faultstring>answer</faultstring></soap:NoFault>"), true,
            ""},
           {"another prefix, stripped: a fault",
            soapEnvelope("<soap:Fault><faultstring>seen</faultstring></soap:Fault>"), false,
            "seen"},
       }) {
    SoapEndpoint endpoint(c.reply);
    const auto operation = endpoint.Operation();
    operation->SetKeepNamespaces(c.keepNamespaces);
    const std::string message = FailureOf([&] { operation->Open(); });
    EXPECT_EQ(message, c.message) << c.name;
    if (c.message.empty()) {
      EXPECT_EQ(operation->GetOutputMessage()->NodeName(), "faultstring") << c.name;
    }
  }
}

TEST(SoapReply, AnswersAndFaultsAreReadAsTheirBytesSay) {
  const std::string price = "Prix : 12 000 € – Œuvre";
  const std::string pupil = "Élève à côté";
  const struct {
    const char* name;
    const char* contentType;
    std::string declaration, text, expected;
  } cases[] = {
      {"UTF-8 without charset", "text/xml", "",
       "Prix : 12 000 \xE2\x82\xAC \xE2\x80\x93 \xC5\x92uvre", price},
      {"ISO-8859-1 by its charset", "text/xml; charset=iso-8859-1", "",
       "\xC9l\xE8ve \xE0 c\xF4t\xE9", pupil},
      {"Windows-1252 by its declaration", "text/xml",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "Prix : 12 000 \x80 \x96 \x8Cuvre",
       price},
  };
  for (const auto& c : cases) {
    SoapEndpoint answering(c.declaration + kEnvelopeOpen +
                               "<SOAP-ENV:Body><m:R xmlns:m=\"urn:r\"><A>" + c.text +
                               "</A></m:R></SOAP-ENV:Body></SOAP-ENV:Envelope>",
                           c.contentType);
    const auto operation = answering.Operation();
    operation->Open();
    EXPECT_EQ(operation->GetValue("."), c.expected) << c.name;

    SoapEndpoint failing(c.declaration + kEnvelopeOpen +
                             "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                             "<faultstring>" +
                             c.text +
                             "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>",
                         c.contentType);
    EXPECT_EQ(FailureOf([&] { failing.Operation()->Open(); }), c.expected) << c.name;
  }
}

TEST(SoapReply, AnErrorStatusFailsWithTheFaultOfTheReplyElseWithTheStatus) {
  struct Case {
    std::string name;
    int status;
    std::string reply, message;  // message: "" for the status's own
  };
  for (const Case& c : std::vector<Case>{
           {"a fault with 500", 500,
            Envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                     "<faultstring>Stock épuisé : 0 €</faultstring></SOAP-ENV:Fault>"),
            "Stock épuisé : 0 €"},
           {"an answer with 500", 500, Envelope("<m:R xmlns:m=\"urn:r\"><A>1</A></m:R>"), ""},
           {"XML that is no envelope with 503", 503, "<Erreur>Service indisponible</Erreur>", ""},
           {"an HTML page with 404", 404, "<html><body><p>Page introuvable<br></body></html>", ""},
           {"nothing with 502", 502, "", ""},
       }) {
    SoapEndpoint endpoint(c.reply, "text/html; charset=utf-8");
    endpoint.status = c.status;
    const auto operation = endpoint.Operation();
    const std::string url = endpoint.Url("/soap");
    operation->SetURL("http://bob:pw@" + url.substr(7));
    const std::string expected = c.message.empty()
                                     ? "TSoapOperation.Execute - The service (URL=http://bob:...@" +
                                           url.substr(7) + ") answered with HTTP status " +
                                           std::to_string(c.status)
                                     : c.message;
    EXPECT_EQ(FailureOf([&] { operation->Open(); }), expected) << c.name;
  }
}

// --- The WSDL ---

constexpr const char* kWsdl =
    "<?xml version=\"1.0\"?>"
    "<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" name=\"Prices\">"
    "<message name=\"GetPrice\"><part name=\"Item\" type=\"xsd:string\"/>"
    "<part name=\"Quantity\" type=\"xsd:int\"/></message>"
    "<message name=\"GetPriceResponse\"><part name=\"Price\" type=\"xsd:float\"/></message>"
    "</definitions>";

TEST(SoapWsdl, PrepareReadsThePartsOfTheMessage) {
  SoapEndpoint endpoint;
  endpoint.wsdl = kWsdl;
  const auto operation = endpoint.Operation("GetPrice", false);
  operation->SetWSDL(endpoint.Url("/wsdl"));
  operation->Prepare();
  EXPECT_EQ(operation->ParamList().Text(), "Item=xsd:string\r\nQuantity=xsd:int\r\n");
  EXPECT_EQ(operation->ParamCount(), 2);
  EXPECT_EQ(operation->GetParamName(0), "Item");
  EXPECT_EQ(operation->GetParamName(1), "Quantity");
  EXPECT_EQ(endpoint.Requests().at(0).method, "GET");
  EXPECT_EQ(endpoint.Requests().at(0).Header("Authorization"), "");
}

// The same messages as a WSDL that writes its own elements with a prefix.
constexpr const char* kPrefixedWsdl =
    "<?xml version=\"1.0\"?>"
    "<wsdl:definitions xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\" "
    "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:tns=\"urn:prix\" name=\"Prix\">"
    "<wsdl:message name=\"GetPriceResponse\"><wsdl:part name=\"Price\" type=\"xs:float\"/>"
    "</wsdl:message><wsdl:message name=\"GetPrice\"><wsdl:part name=\"Item\" "
    "type=\"xs:string\"/><wsdl:part name=\"Quantity\" type=\"xs:int\"/></wsdl:message>"
    "</wsdl:definitions>";

TEST(SoapWsdl, AMessageIsFoundByItsNameOrByItsNameWithoutThePrefix) {
  struct Case {
    std::string name, wsdl, messageName, params;
  };
  for (const Case& c : std::vector<Case>{
           {"prefixed WSDL, prefixed message", kPrefixedWsdl, "tns:GetPrice",
            "Item=xs:string\r\nQuantity=xs:int\r\n"},
           {"prefixed WSDL, bare message", kPrefixedWsdl, "GetPrice",
            "Item=xs:string\r\nQuantity=xs:int\r\n"},
           {"plain WSDL, prefixed message", kWsdl, "m:GetPrice",
            "Item=xsd:string\r\nQuantity=xsd:int\r\n"},
           {"the whole name first",
            "<definitions><message name=\"GetPrice\"><part name=\"Other\" type=\"xsd:int\"/>"
            "</message><message name=\"m:GetPrice\"><part name=\"Code\" type=\"xsd:string\"/>"
            "</message></definitions>",
            "m:GetPrice", "Code=xsd:string\r\n"},
       }) {
    SoapEndpoint endpoint;
    endpoint.wsdl = c.wsdl;
    const auto operation = endpoint.Operation(c.messageName, false);
    operation->SetWSDL(endpoint.Url("/wsdl"));
    operation->Prepare();
    EXPECT_EQ(operation->ParamList().Text(), c.params) << c.name;
  }
}

TEST(SoapWsdl, TheContextFillsTheParametersAndReceivesTheResult) {
  SoapEndpoint endpoint(Envelope(
      "<m:GetPriceResponse xmlns:m=\"urn:q\"><Result><Price>3.2</Price><Stock>9</Stock></Result>"
      "</m:GetPriceResponse>"));
  endpoint.wsdl = kWsdl;
  const auto operation = endpoint.Operation("GetPrice", false);
  operation->SetWSDL(endpoint.Url("/wsdl"));
  const auto context = MakeRef<TXMLContext>();
  context->SetValue("Item", "pear");
  XMLUtils::ExecuteSoapOperation(*operation, *context);
  EXPECT_EQ(context->GetValue("Price"), "3.2");
  EXPECT_EQ(context->GetValue("Stock"), "9");
  EXPECT_NE(
      endpoint.Requests().back().body.find("<GetPrice><Item>pear</Item><Quantity></Quantity>"),
      std::string::npos)
      << endpoint.Requests().back().body;
}

TEST(SoapWsdl, AMissingMessageOrABlankDocumentFailsThePreparation) {
  struct Case {
    std::string name, wsdl, message;
  };
  for (const Case& c : std::vector<Case>{
           {"blank", " \r\n", "TCustomSoapOperation.Prepare - Cannot retrieve WDSL"},
           {"no such message", kWsdl,
            "TCustomSoapOperation.Prepare - Cannot locate message Other in WSDL"},
           {"no such message in a prefixed WSDL", kPrefixedWsdl,
            "TCustomSoapOperation.Prepare - Cannot locate message Other in WSDL"},
       }) {
    SoapEndpoint endpoint;
    endpoint.wsdl = c.wsdl;
    const auto operation = endpoint.Operation("Other", false);
    operation->SetWSDL(endpoint.Url("/wsdl"));
    EXPECT_EQ(FailureOf([&] { operation->Prepare(); }), c.message) << c.name;
    EXPECT_FALSE(operation->Prepared()) << c.name;
  }
}

// --- States ---

// An operation answering from memory, to reach the states no transport leaves.
class TMemoryOperation final : public TCustomSoapOperation {
 public:
  std::string reply;
  bool dropInputMessage = false;

 protected:
  void InternalExecute(const std::string&) override { response_ = reply; }
  void InternalPrepare() override {
    if (dropInputMessage) inputMessage_ = nullptr;
  }
};

TEST(SoapStates, EachCallBeforeItsStateFailsWithItsText) {
  struct Case {
    std::string name;
    std::function<void(TCustomSoapOperation&)> call;
    std::string message;
  };
  using Op = TCustomSoapOperation&;
  const std::string nil = " - OutputMessage is nil";
  for (const Case& c : std::vector<Case>{
           {"EOF", [](Op o) { o.Eof(); }, "TCustomSoapOperation.EOF" + nil},
           {"FieldCount", [](Op o) { o.FieldCount(); }, "TCustomSoapOperation.FieldCount" + nil},
           {"First", [](Op o) { o.First(); }, "TCustomSoapOperation.First" + nil},
           {"Next", [](Op o) { o.Next(); }, "TCustomSoapOperation.Next" + nil},
           {"GetFieldName", [](Op o) { o.GetFieldName(0); },
            "TCustomSoapOperation.GetFieldName" + nil},
           {"GetValue", [](Op o) { o.GetValue("A"); },
            "TCustomSoapOperation.GetValue - SoapOperation not prepared"},
           {"GetFieldValue", [](Op o) { o.GetFieldValue("A"); },
            "TCustomSoapOperation.GetValue - SoapOperation not prepared"},
           {"ParamCount", [](Op o) { o.ParamCount(); },
            "TCustomSoapOperation.ParamCount - SoapOperation not prepared"},
           {"GetParamName", [](Op o) { o.GetParamName(0); },
            "TCustomSoapOperation.GetParamName - SoapOperation not prepared"},
           {"Execute", [](Op o) { o.Execute(); },
            "TCustomSoapOperation.Execute - SoapOperation not prepared"},
           {"Open", [](Op o) { o.Open(); },
            "TCustomSoapOperation.Execute - SoapOperation not prepared"},
           {"Prepare without a message name",
            [](Op o) {
              o.SetMessageName("");
              o.Prepare();
            },
            "Message cannot be blank."},
           {"ParamCount without WSDL",
            [](Op o) {
              o.Prepare();
              o.ParamCount();
            },
            "TCustomSoapOperation.ParamCount - WSDL is blank"},
           {"GetParamName without WSDL",
            [](Op o) {
              o.Prepare();
              o.GetParamName(0);
            },
            "TCustomSoapOperation.GetParamName - WSDL is blank"},
           {"GetValue before the reply",
            [](Op o) {
              o.Prepare();
              o.GetValue("A");
            },
            "TCustomSoapOperation.GetValue - SoapResponse is nil"},
           {"GetValue after Close",
            [](Op o) {
              o.Prepare();
              o.Execute();
              o.Close();
              o.GetValue("A");
            },
            "TCustomSoapOperation.GetValue - SoapResponse is nil"},
           {"GetFieldName past the fields",
            [](Op o) {
              o.Prepare();
              o.Open();
              o.GetFieldName(5);
            },
            "TXMLCursor.MoveTo - Index out of range: 5/2"},
           {"GetFieldName of a node without children",
            [](Op o) {
              o.Prepare();
              o.Open();
              o.Next();
              o.GetFieldName(0);
            },
            "TCustomSoapOperation.GetFieldName - Index out of range [0]"},
       }) {
    const auto operation = MakeRef<TMemoryOperation>();
    operation->SetMessageName("Ask");
    operation->reply = Envelope("<R><Row><A>1</A><B>2</B></Row><Empty></Empty></R>");
    EXPECT_EQ(FailureOf([&] { c.call(*operation); }), c.message) << c.name;
  }
}

TEST(SoapStates, AMessageElementThatIsGoneCannotTakeParameters) {
  const auto operation = MakeRef<TMemoryOperation>();
  operation->SetMessageName("Ask");
  operation->dropInputMessage = true;
  EXPECT_EQ(FailureOf([&] { operation->SetParamAsString("A", "1"); }),
            "TCustomSoapOperation.SetParamAsString - InputMessage is nil");
}

TEST(SoapStates, TheBaseHasNoCredentialsAndKeepsItsFields) {
  const auto operation = MakeRef<TMemoryOperation>();
  operation->SetUserName("u");
  operation->SetPassword("p");
  operation->SetTimeout(10);
  EXPECT_EQ(operation->GetUserName(), "");
  EXPECT_EQ(operation->GetPassword(), "");
  EXPECT_EQ(operation->GetTimeout(), 0);
  EXPECT_TRUE(operation->GetKeepNamespaces());
  operation->SetSoapAction("a");
  operation->SetURL("u");
  operation->SetWSDL("w");
  EXPECT_EQ(operation->GetSoapAction() + operation->GetURL() + operation->GetWSDL(), "auw");
  // Values[name] writes parameters: an attribute with "@", an element otherwise.
  operation->SetMessageName("Ask");
  operation->SetValues("@id", "7");
  operation->SetValues("Item", "x");
  EXPECT_EQ(operation->GetInputMessage()->XML(), "<Ask id=\"7\"><Item>x</Item></Ask>");
}

}  // namespace
}  // namespace zolt
