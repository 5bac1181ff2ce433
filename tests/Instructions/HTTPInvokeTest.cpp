#include "Source/Instructions/HTTPInvoke.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/Instructions/CallFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TraceCapture.h"

namespace zolt::testsupport {
namespace {

constexpr const char* kAnswer = "<R><Item>1</Item></R>";

class HTTPInvokeTest : public CallTest {
 protected:
  // Prepares a gram of one HTTPInvoke with these attributes (URL is the server's unless given)
  // and these children.
  void PrepareInvoke(const std::string& attributes, const std::string& children = "") {
    const std::string url =
        attributes.find("URL=") == std::string::npos ? " URL=\"" + server.Url("/svc") + "\"" : "";
    Prepare("<XMLGram><HTTPInvoke Name=\"Call\"" + url + " " + attributes + ">" + children +
            "</HTTPInvoke></XMLGram>");
  }
  std::vector<TTestRequest> Requests() const { return server.Requests(); }

  std::string reply = kAnswer;
  std::string contentType = "text/xml";
  int status = 200;
  TLoopbackHttpServer server{[this](const TTestRequest&) {
    return TTestResponse{status, reply, {{"Content-Type", contentType}}};
  }};
};

// --- Switches and methods ---

struct TAsyncCase {
  std::string name, value;
  bool async;
};

class HTTPInvokeAsync : public HTTPInvokeTest, public ::testing::WithParamInterface<TAsyncCase> {};

TEST_P(HTTPInvokeAsync, OnlyTrueInAnyCaseSendsInTheBackground) {
  PrepareInvoke("Method=\"GET\" Delay=\"0\" Async=\"" + GetParam().value + "\"");
  const std::string output = XML(Run());
  if (GetParam().async) {
    EXPECT_EQ(output, "<Output></Output>");
    ASSERT_TRUE(BackgroundCallsDone());
  } else {
    EXPECT_EQ(output, "<Output><R><Item>1</Item></R></Output>");
  }
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].method, "GET");
  EXPECT_TRUE(LogFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Values, HTTPInvokeAsync,
    ::testing::Values(TAsyncCase{"TRUE", "TRUE", true}, TAsyncCase{"true", "true", true},
                      TAsyncCase{"True", "True", true}, TAsyncCase{"yes", "yes", false},
                      TAsyncCase{"one", "1", false}, TAsyncCase{"empty", "", false}),
    CaseName());

TEST_F(HTTPInvokeTest, GetSendsItsParamsInTheQueryFormEncodedFromInputElseContext) {
  PrepareInvoke("Method=\"get\"",
                "<Params><Param><Name>a</Name></Param><Param><Name>b</Name></Param>"
                "<Param><Name>c</Name></Param></Params>");
  Context().SetValue("a", "from context");
  Context().SetValue("b", "x y/\303\251~");
  Context().SetValue("c", "ctx");
  Run(Document("<In><a>1</a><c></c></In>"));
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].method, "GET");
  EXPECT_EQ(Requests()[0].target, "/svc?a=1&b=x+y%2f%e9%7e&c=ctx");
  EXPECT_EQ(Requests()[0].body, "");
}

TEST_F(HTTPInvokeTest, GetParamsJoinAQueryTheURLAlreadyHas) {
  PrepareInvoke("Method=\"GET\" URL=\"" + server.Url("/svc?v=1") + "\"",
                "<Params><Param><Name>a</Name></Param></Params>");
  Context().SetValue("a", "2");
  Run();
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].target, "/svc?v=1&a=2");
}

TEST_F(HTTPInvokeTest, PostSendsItsParamsAsAFormBody) {
  PrepareInvoke("Method=\"POST\"",
                "<Params><Param><Name>a</Name></Param><Param><Name>b</Name></Param></Params>");
  Context().SetValue("a", "1");
  Context().SetValue("b", "x&y=\303\251");
  Run();
  ASSERT_EQ(Requests().size(), 1u);
  const TTestRequest sent = Requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/svc");
  EXPECT_EQ(sent.body, "a=1&b=x%26y%3d%e9");
  EXPECT_EQ(sent.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.formValues.at("b"), "x&y=\351");  // the byte of "é" in Windows-1252
}

TEST_F(HTTPInvokeTest, OtherMethodsAndAnEmptyURLSendNothingAndStillRunTheChildren) {
  const struct {
    std::string method, url;
  } cases[] = {{"PUT", server.Url("/")}, {"", server.Url("/")}, {"GET", "{$Nowhere}"}};
  for (const auto& c : cases) {
    GramOwner fresh;
    const auto document = Document(
        "<XMLGram><HTTPInvoke Name=\"Call\"><Probe Name=\"Child\"/></HTTPInvoke></XMLGram>");
    document->Select("HTTPInvoke")->SetAttribute("Method", c.method);
    document->Select("HTTPInvoke")->SetAttribute("URL", c.url);
    fresh->Prepare(collection.get(), document);
    ProbeRuns.clear();
    const IXMLCursor::Ref output = Document("<Output/>");
    fresh->Process(output, output);
    EXPECT_EQ(XML(output), "<Output></Output>") << c.method << " " << c.url;
    EXPECT_EQ(ProbeRuns, std::vector<std::string>{"Child"}) << c.method << " " << c.url;
  }
  EXPECT_TRUE(Requests().empty());
}

// --- The answer ---

TEST_F(HTTPInvokeTest, TheAnswerIsAppendedWithoutItsDefaultNamespaceAndElementPrefixes) {
  reply =
      "  <?xml version=\"1.0\"?><r:Answer xmlns=\"urn:default\" xmlns:r=\"urn:r\" "
      "xmlns:SOAP-ENV=\"urn:soap\"><r:Item r:id=\"7\">1</r:Item><r:Item>2</r:Item>"
      "<SOAP-ENV:Kept/></r:Answer>\r\n";
  PrepareInvoke(
      "Method=\"GET\" Select=\"{$Pick}\" OutputDestination=\"context\" "
      "OutputFieldName=\"Raw\"");
  Context().SetValue("Pick", "Item");
  const IXMLCursor::Ref output = Run();
  EXPECT_EQ(XML(output),
            "<Output><Item xmlns:r=\"urn:r\" r:id=\"7\">1</Item>"
            "<Item>2</Item></Output>");
  EXPECT_EQ(Context().GetValue("Raw"), reply);
  EXPECT_EQ(output->NodeName(), "Output");

  EXPECT_EQ(THTTPInvoke::StripNamespaces(
                "<a:X xmlns:a=\"urn:a\" xmlns=\"urn:d\"><a:Y a:at=\"1\"/><SOAP-ENV:Z/></a:X>"),
            "<X xmlns:a=\"urn:a\"><Y a:at=\"1\"/><SOAP-ENV:Z/></X>");
}

TEST_F(HTTPInvokeTest, WithoutSelectTheWholeAnswerIsAppendedAndAnEmptyAnswerNothing) {
  PrepareInvoke("Method=\"GET\"");
  EXPECT_EQ(XML(Run()), "<Output><R><Item>1</Item></R></Output>");
  reply = " \r\n";
  EXPECT_EQ(XML(Run()), "<Output></Output>");
}

// --- The answer's encoding ---

struct TEncodedCase {
  const char* name;
  const char* contentType;
  const char* bytes;     // the answer as sent
  const char* expected;  // the answer's text, as the gram holds it
};

class HTTPInvokeEncoding : public HTTPInvokeTest,
                           public ::testing::WithParamInterface<TEncodedCase> {};

TEST_P(HTTPInvokeEncoding, TheAnswerReachesTheGramAsTheCharactersSent) {
  contentType = GetParam().contentType;
  reply = GetParam().bytes;
  PrepareInvoke("Method=\"GET\"");
  EXPECT_EQ(XML(Run()), std::string("<Output><R>") + GetParam().expected + "</R></Output>");
}

constexpr const char* kPrice = "Prix : 12 000 € – Œuvre";
constexpr const char* kPupil = "Élève à côté";

INSTANTIATE_TEST_SUITE_P(
    Answers, HTTPInvokeEncoding,
    ::testing::Values(
        TEncodedCase{"Utf8Charset", "text/xml; charset=utf-8",
                     "<R>Prix : 12 000 \xE2\x82\xAC \xE2\x80\x93 \xC5\x92uvre</R>", kPrice},
        TEncodedCase{"Utf8XmlWithoutCharset", "text/xml",
                     "<R>Prix : 12 000 \xE2\x82\xAC \xE2\x80\x93 \xC5\x92uvre</R>", kPrice},
        TEncodedCase{"Utf8Declared", "application/octet-stream",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><R>Prix : 12 000 \xE2\x82\xAC "
                     "\xE2\x80\x93 \xC5\x92uvre</R>",
                     kPrice},
        TEncodedCase{"Latin1Charset", "text/xml; charset=ISO-8859-1",
                     "<R>\xC9l\xE8ve \xE0 c\xF4t\xE9</R>", kPupil},
        TEncodedCase{
            "Latin1Declared", "text/xml",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R>\xC9l\xE8ve \xE0 c\xF4t\xE9</R>",
            kPupil},
        TEncodedCase{"Windows1252Charset", "text/xml; charset=\"windows-1252\"",
                     "<R>Prix : 12 000 \x80 \x96 \x8Cuvre</R>", kPrice},
        TEncodedCase{"Windows1252Declared", "text/xml",
                     "<?xml version='1.0' encoding='windows-1252'?><R>Prix : 12 000 \x80 \x96 "
                     "\x8Cuvre</R>",
                     kPrice},
        TEncodedCase{"Windows1252Undeclared", "text/plain",
                     "<R>Prix : 12 000 \x80 \x96 \x8Cuvre</R>", kPrice},
        TEncodedCase{"TheCharsetOutranksTheDeclaration", "text/xml; charset=utf-8",
                     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R>Prix : 12 000 "
                     "\xE2\x82\xAC \xE2\x80\x93 \xC5\x92uvre</R>",
                     kPrice}),
    CaseName());

// JSON names no charset: it is UTF-8, where other text without one is read in the code page.
TEST_F(HTTPInvokeTest, AJsonAnswerIsReadAsUtf8) {
  for (const char* type : {"application/json", "application/problem+json"}) {
    contentType = type;
    reply = "{\"ville\": \"Besan\xC3\xA7on\", \"prix\": \"12,50 \xE2\x82\xAC\"}";
    PrepareInvoke(
        "Method=\"GET\" AppendResponse=\"false\" OutputDestination=\"CONTEXT\" "
        "OutputFieldName=\"Raw\"");
    Run();
    EXPECT_EQ(Context().GetValue("Raw"), "{\"ville\": \"Besançon\", \"prix\": \"12,50 €\"}")
        << type;
  }
}

TEST_F(HTTPInvokeTest, AnAnswerInACharsetNobodyKnowsFailsTheCall) {
  contentType = "text/xml; charset=x-inconnu";
  reply = "<R>\xE9</R>";
  PrepareInvoke("Method=\"GET\"");
  EXPECT_NE(FailureOf([&] { Run(); }).find("Unknown code page x-inconnu"), std::string::npos);
}

TEST_F(HTTPInvokeTest, AppendResponseFalseOnlyStoresTheAnswer) {
  PrepareInvoke(
      "Method=\"GET\" AppendResponse=\"false\" OutputDestination=\"CONTEXT\" "
      "OutputFieldName=\"Raw\"");
  EXPECT_EQ(XML(Run()), "<Output></Output>");
  EXPECT_EQ(Context().GetValue("Raw"), kAnswer);
}

TEST_F(HTTPInvokeTest, TheUserNameAndPasswordAreSentUpperCased) {
  PrepareInvoke("Method=\"GET\" HTTPUserName=\"bob\" HTTPPassword=\"s3cret\"");
  Run();
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].Header("Authorization"), "Basic Qk9COlMzQ1JFVA==");  // BOB:S3CRET
}

// --- Text routines ---

TEST(HTTPInvokeText, URLEncodeKeepsItsSetAndWritesOtherBytesInLowerCaseHex) {
  const struct {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"AZaz09!$'()*-.@_", "AZaz09!$'()*-.@_"},
      {"a b", "a+b"},
      {",/:;=?&#%+~", "%2c%2f%3a%3b%3d%3f%26%23%25%2b%7e"},
      {"\303\251\342\202\254", "%e9%80"},  // é and € as Windows-1252 bytes
      {"\346\227\245", "%3f"},             // a character the code page lacks becomes '?'
  };
  for (const auto& c : cases) EXPECT_EQ(THTTPInvoke::URLEncode(c.text), c.encoded) << c.text;
}

TEST(HTTPInvokeText, StripNamespacesRemovesTheFirstDefaultDeclarationAndElementPrefixesOnly) {
  const struct {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"<a xmlns=\"urn:1\"><b xmlns=\"urn:2\"/></a>", "<a><b xmlns=\"urn:2\"/></a>"},
      {"<p:a xmlns:p=\"urn:p\"><p:b>p:c</p:b></p:a>", "<a xmlns:p=\"urn:p\"><b>p:c</b></a>"},
      {"<SOAP-ENV:E xmlns:SOAP-ENV=\"urn:s\"/>", "<SOAP-ENV:E xmlns:SOAP-ENV=\"urn:s\"/>"},
      {"<a xmlns:broken", "<a xmlns:broken"},
      {"<a xmlns=\"unclosed", "<a xmlns=\"unclosed"},
  };
  for (const auto& c : cases) EXPECT_EQ(THTTPInvoke::StripNamespaces(c.text), c.stripped) << c.text;
}

TEST(HTTPInvokeText, URLUserInformationIsMaskedWherePresent) {
  EXPECT_EQ(HTTPInvoke::MaskURLUserInfo("x http://bob:pw@host:8/a@b and https://h/p?u=a@b"),
            "x http://...@host:8/a@b and https://h/p?u=a@b");
  EXPECT_EQ(HTTPInvoke::MaskURLUserInfo("ftp://u@h"), "ftp://...@h");
  EXPECT_EQ(HTTPInvoke::MaskURLUserInfo("no url here @ all"), "no url here @ all");
}

// --- Trace lines ---

TEST_F(HTTPInvokeTest, TheTraceShowsFormFieldsCutTo128CharactersAndPasswordsHidden) {
  TraceCapture trace;
  PrepareInvoke("Method=\"POST\"",
                "<Params><Param><Name>Long</Name></Param><Param><Name>UserPassword</Name></Param>"
                "</Params>");
  Context().SetValue("Long", std::string(200, 'x'));
  Context().SetValue("UserPassword", "hunter2");
  Run();
  const std::string field = "Long=" + std::string(123, 'x') + "...";
  EXPECT_TRUE(trace.Has("Before HTTPInvoke - Name=Call URL=" + server.Url("/svc") +
                        " Params: " + field + " UserPassword=..."))
      << trace.AllText();
  EXPECT_TRUE(
      trace.Has("After HTTPInvoke - Name=Call URL=" + server.Url("/svc") + " Response=" + kAnswer));
  EXPECT_FALSE(trace.Has("hunter2"));
  // The client's own lines go to the trace under its class name.
  EXPECT_TRUE(trace.Has("TXMLHTTP")) << trace.AllText();
}

// The client's lines follow the switches as each call finds them, not as they stood when the
// instruction was made.
TEST_F(HTTPInvokeTest, TheClientsTraceLinesFollowTheSwitchesOfEachCall) {
  PrepareInvoke("Method=\"GET\"");
  Run();  // made and called with the trace off
  TraceCapture trace;
  Run();
  const int traced = trace.CountOf("TXMLHTTP");
  EXPECT_GT(traced, 0) << trace.AllText();
  for (std::atomic<bool>* on : {&TraceErrorOn, &TraceWarningOn, &TraceInfoOn, &TraceDetailOn})
    *on = false;
  Run();
  EXPECT_EQ(trace.CountOf("TXMLHTTP"), traced) << trace.AllText();
  EXPECT_EQ(Requests().size(), 3u);
}

// --- Where the call goes ---

struct THostCase {
  std::string name;
  std::function<void(TXMLApplication&, const std::string& host)> configure;
};

class HTTPInvokeHost : public HTTPInvokeTest, public ::testing::WithParamInterface<THostCase> {};

TEST_P(HTTPInvokeHost, SchemeAndHostMacrosComeFromTheApplicationNeverFromTheRequest) {
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  GetParam().configure(application.app, host);
  PrepareInvoke("Method=\"GET\" URL=\"{$Scheme}://{$Host}/svc/{$Path}\"");
  Context().SetValue("Scheme", "file");
  Context().SetValue("Host", "elsewhere.invalid");
  Context().SetValue("Path", "from-request");
  Run();
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].target, "/svc/from-request");
}

INSTANTIATE_TEST_SUITE_P(
    Sources, HTTPInvokeHost,
    ::testing::Values(THostCase{"InitParams",
                                [](TXMLApplication& app, const std::string& host) {
                                  app.InitParams->SetValue("Scheme", "http");
                                  app.InitParams->SetValue("Host", host);
                                }},
                      THostCase{"GlobalParams",
                                [](TXMLApplication& app, const std::string& host) {
                                  app.GlobalParams->SetValue("Scheme", "http");
                                  app.GlobalParams->SetValue("Host", host);
                                }},
                      THostCase{"Aliases",
                                [](TXMLApplication& app, const std::string& host) {
                                  app.Aliases->LoadXML("<A><Scheme>http</Scheme><Host>" + host +
                                                       "</Host></A>");
                                }}),
    CaseName());

struct TRequestValueCase {
  std::string name, path, target;
};

class HTTPInvokeRequestValue : public HTTPInvokeTest,
                               public ::testing::WithParamInterface<TRequestValueCase> {};

TEST_P(HTTPInvokeRequestValue, IsOnePieceOfTheAddressEscapedAsUtf8) {
  PrepareInvoke("Method=\"GET\" URL=\"" + server.Url("/svc/{$path}") + "\"",
                "<Params><Param><Name>q</Name></Param></Params>");
  Context().SetValue("path", GetParam().path);
  Context().SetValue("q", "1");
  Run();
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].target, GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(
    Values, HTTPInvokeRequestValue,
    ::testing::Values(TRequestValueCase{"AccentsBlanksAndEuro", "echo?x=Besançon 12 €",
                                        "/svc/echo%3Fx%3DBesan%C3%A7on%2012%20%E2%82%AC?q=1"},
                      TRequestValueCase{"Parameters", "echo?a=1&b=2",
                                        "/svc/echo%3Fa%3D1%26b%3D2?q=1"},
                      TRequestValueCase{"Fragment", "echo#frag", "/svc/echo%23frag?q=1"},
                      TRequestValueCase{"Path", "../admin/x", "/svc/..%2Fadmin%2Fx?q=1"},
                      TRequestValueCase{"Escapes", "100%25+plus", "/svc/100%2525%2Bplus?q=1"}),
    CaseName());

TEST_F(HTTPInvokeTest, AValueOfTheConfigurationIsWrittenAsItStands) {
  application.app.InitParams->SetValue("Rates", "rates/v1?key=abc");
  application.app.GlobalParams->SetValue("Currency", "cur=EUR&fmt=xml");
  // As the dispatcher gives every request's context.
  dynamic_cast<IXMLContext3&>(Context()).SetGlobalParams(application.app.GlobalParams.get());
  PrepareInvoke("Method=\"GET\" URL=\"" + server.Url("/svc/{$Rates}&amp;{$Currency}&amp;v={$v}") +
                "\"");
  Context().SetValue("v", "Montréal & €");
  Run();
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].target,
            "/svc/rates/v1?key=abc&cur=EUR&fmt=xml&v=Montr%C3%A9al%20%26%20%E2%82%AC");
}

TEST_F(HTTPInvokeTest, ARequestValueNamedAsAConfigurationValueIsEscaped) {
  application.app.InitParams->SetValue("Rates", "rates");
  PrepareInvoke("Method=\"GET\" URL=\"" + server.Url("/svc/{$Rates}") + "\"");
  Context().SetValue("Rates", "rates?admin=1");
  Run();
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].target, "/svc/rates%3Fadmin%3D1");
}

TEST_F(HTTPInvokeTest, OnlyHttpAndHttpsURLsAreSent) {
  for (const char* url : {"ftp://bob:pw@127.0.0.1/x", "file:///etc/passwd", "/relative"}) {
    GramOwner fresh;
    const auto document = Document("<XMLGram><HTTPInvoke Name=\"Call\" Method=\"GET\"/></XMLGram>");
    document->Select("HTTPInvoke")->SetAttribute("URL", url);
    fresh->Prepare(collection.get(), document);
    const IXMLCursor::Ref output = Document("<Output/>");
    const std::string failure = FailureOf([&] { fresh->Process(output, output); });
    EXPECT_EQ(failure, "THTTPInvoke.DoProcess - Only http and https URLs can be sent: " +
                           HTTPInvoke::MaskURLUserInfo(url));
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(HTTPInvokeTest, AnErrorStatusFailsTheRunNamingItBeforeTheAnswerIsUsed) {
  const struct {
    int status;
    std::string reply, contentType;
  } cases[] = {
      {503, "<Erreur>Service indisponible, réessayez : 0 €</Erreur>", "text/xml"},
      {404, "<html><body><h1>Page introuvable</h1></body></html>", "text/html"},
      {500, "Erreur interne", "text/plain"},
  };
  PrepareInvoke("Method=\"GET\" OutputDestination=\"CONTEXT\" OutputFieldName=\"resp\"",
                "<Probe Name=\"Child\"/>");
  for (const auto& c : cases) {
    status = c.status;
    reply = c.reply;
    contentType = c.contentType;
    ProbeRuns.clear();
    EXPECT_EQ(FailureOf([&] { Run(); }), "THTTPInvoke.SendRequest - " + server.Url("/svc") +
                                             " answered with HTTP status " +
                                             std::to_string(c.status));
    EXPECT_EQ(Context().IndexOf("resp"), -1) << c.status;
    EXPECT_TRUE(ProbeRuns.empty()) << c.status;
  }
}

TEST_F(HTTPInvokeTest, ABackgroundCallAnsweredWithAnErrorStatusIsLogged) {
  status = 503;
  PrepareInvoke("Method=\"POST\" Async=\"TRUE\" Delay=\"0\"");
  Run();
  ASSERT_TRUE(BackgroundCallsDone());
  const std::vector<std::string> files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(
      LogItem(files[0]).rfind(
          "THTTPInvoke.SendRequest - " + server.Url("/svc") + " answered with HTTP status 503", 0),
      0u)
      << LogItem(files[0]);
}

// --- The asynchronous error log ---

TEST_F(HTTPInvokeTest, AFailingBackgroundCallLeavesOneParseableLogFile) {
  uint16_t closedPort = 0;
  const int socket = BoundLoopbackSocket(SOCK_STREAM, closedPort);
  const std::string url = "http://bob:urlsecret@127.0.0.1:" + std::to_string(closedPort) + "/a";
  PrepareInvoke(
      "Method=\"GET\" Async=\"TRUE\" Delay=\"0\" HTTPUserName=\"ann\" "
      "HTTPPassword=\"pw\" URL=\"" +
          url + "\"",
      "<Params><Param><Name>q</Name></Param></Params>");
  Context().SetValue("q", "<&>");
  Run();
  ASSERT_TRUE(BackgroundCallsDone());
  ::close(socket);
  const std::vector<std::string> files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  // Log/<day>/<day>.<time>.log
  EXPECT_TRUE(files[0].starts_with("Log/"));
  EXPECT_TRUE(files[0].ends_with(".log"));
  const std::string item = LogItem(files[0]);
  EXPECT_NE(item.find("\nTHTTPInvokeThread.Execute - http://...@127.0.0.1:" +
                      std::to_string(closedPort) + "/a?q=%3c%26%3e ANN"),
            std::string::npos)
      << item;
  EXPECT_EQ(item.find("urlsecret"), std::string::npos);
  EXPECT_EQ(item.find("PW"), std::string::npos);
}

class AsyncErrorLog : public PinnedClock {};

TEST_F(AsyncErrorLog, EscapesTheTextSoThatTheFileParsesAndGivesEachCallItsFile) {
  TempFolder root;
  ScopedApplication application;
  application.app.RootPath = root.Path() + "/";
  const std::string text = "a < b && c > d ]]> \x01 \"q\" 'é' http://u:p@h/";
  HTTPInvoke::WriteAsyncErrorLog(text);
  HTTPInvoke::WriteAsyncErrorLog(text);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Path() + "/Log"))
    files.push_back(entry.path().string());
  std::erase_if(files, [](const std::string& f) { return !f.ends_with(".log"); });
  ASSERT_EQ(files.size(), 2u);  // the clock stands still: the second name gets "_2"
  for (const std::string& file : files) {
    const std::string bytes = ReadFile(file);
    EXPECT_TRUE(bytes.starts_with("<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><Log><LogItem>"))
        << bytes;
    const IXMLCursor::Ref document = platform::automation::MakeRef<TXMLCursor>();
    document->Load(file);
    EXPECT_EQ(document->GetValue("LogItem"), "a < b && c > d ]]> ? \"q\" '\303\251' http://...@h/");
  }
  // Without an application there is nowhere to write, and nothing fails.
  XMLApplication = nullptr;
  HTTPInvoke::WriteAsyncErrorLog(text);
}

}  // namespace
}  // namespace zolt::testsupport
