// The error answers: routine exits as short HTML, XML and SOAP answers with their text escaped,
// and the full treatment of faults (header, exception document, error page, log file with its
// masked and hidden values).

#include <gtest/gtest.h>

#include <filesystem>

#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "tests/Server/DispatchFixture.h"
#include "tests/TestFiles.h"
#include "tests/support/LogSocket.h"

namespace zolt::testsupport {
namespace {

// A fixture whose request carries the same few secrets in several places (URL, context, cookies,
// headers, settings), so that a test can search a whole answer or log file for them and catch a
// place that masking missed.
class ErrorAnswerTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    SetInitParams(
        "ZOLT_ContactEMail=help@example.test,ZOLT_DbPassword=pg-secret,"
        "ZOLT_SupervisorEmail=boss@example.test,ZOLT_SupervisorPassword=s3cret");
    // The markup characters in the URL and the "]]>" in the referer are there to break careless
    // output: unescaped, "]]>" would end a CDATA section early.
    request = NewRequest({{"Request.URL", "/shop?a=1&b=<2>&ZOLT_SupervisorPassword=s3cret"},
                          {"Request.Referer", "http://example.test/]]>"},
                          {"Request.RemoteHost", "client.example.test"},
                          {"CardPassword", "1234-5678"},
                          {"Secret", "hidden value"},
                          {"Visible", "plain value"},
                          {"ZOLT_Session", "session-key-123"}});
    request->GetCookies().SetCommaText("ZOLT_Session=session-key-123,Theme=dark");
    // The session key and the password now also stand inside longer header values, where only that
    // part may be masked.
    request->GetHTTPFields().Add("Cookie=ZOLT_Session=session-key-123; Theme=dark");
    request->GetHTTPFields().Add("Referer=http://example.test/?login=boss&password=s3cret");
    request->SetInitParams(application.app.InitParams.get());
    // A hidden name is stricter than a masked one for the exception document, which drops the
    // whole item. The log file still keeps it with its value.
    application.app.HiddenNames.Add("Secret");
  }
  std::string OnlyLogFile() {
    const std::vector<std::string> files = LogFiles();
    // With no file or several, the count is returned as text, so a failing comparison shows it,
    // for example "<0 log files>".
    if (files.size() != 1) return "<" + std::to_string(files.size()) + " log files>";
    return XMLUtils::ReadAnsiStringFromFile(files[0]);
  }
  // The pool ZOLTAdm with one collection of the module Admin, whose FormError action runs
  // probes.
  void AdministrationPool(const std::string& probes) {
    // The pool ZOLTAdm decides how a fault is answered: with it the FormError action runs, without
    // it the fault gets the short HTML page, unless ZOLT_DisplayFormError is "0".
    WriteServices("Admin", {Service("FormError", probes)});
    application.app.XMLModules = zolt::testsupport::Document(
        "<XMLModules>" + Module("Admin", Element("Pools", "<Pool><Name>ZOLTAdm</Name></Pool>")) +
        "</XMLModules>");
    MakePool("ZOLTAdm", 1);
  }
  // This member hides the free function of the same name, which is why the fixture and its tests
  // write zolt::testsupport::Document in full when they parse XML.
  std::string Document() const { return request->Context()->GetValue("ZOLT_ExceptionXML"); }

  Ref<TXMLRequest> request;
};

// The HTML and SOAP answers escape the text, so < becomes &lt; and the quote &quot;, while the XML
// answer puts it unchanged into CDATA. An unknown format such as PDF falls back to HTML, and only
// the HTML answers forbid caching.
TEST_F(ErrorAnswerTest, ARoutineExitGetsTheShortAnswerOfItsOutputFormatAndNoLog) {
  struct {
    const char* Name;
    const char* Format;
    const char* Content;
    const char* ContentType;
    const char* CacheControl;
  } const cases[] = {
      {"Html", "", "<html><body>WAIT &lt;&amp;&gt; &quot;now&quot;</body></html>",
       "text/html; charset=windows-1252", "no-cache"},
      {"OtherFormat", "PDF", "<html><body>WAIT &lt;&amp;&gt; &quot;now&quot;</body></html>",
       "text/html; charset=windows-1252", "no-cache"},
      {"Xml", "XML",
       "<Error><Code>Server</Code><Message><![CDATA[WAIT <&> \"now\"]]></Message></Error>",
       "text/xml; charset=UTF-8", ""},
      {"Soap", "SOAP",
       "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
       "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body>"
       "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
       "<faultstring>WAIT &lt;&amp;&gt; &quot;now&quot;</faultstring>"
       "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>",
       "text/xml; charset=UTF-8", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh request for each case, so no content, header or error entry of the case before can
    // satisfy the checks.
    request = NewRequest({{"ZOLT_OutputFormat", c.Format}});
    application.app.HandleException(EZOLTExit("WAIT <&> \"now\""), request.get());
    EXPECT_EQ(request->GetContent(), c.Content);
    EXPECT_EQ(webResponse->ContentType(), c.ContentType);
    EXPECT_EQ(Header("Cache-control"), c.CacheControl);
    // The header marks a fault; a routine exit must not carry it.
    EXPECT_EQ(Header("ExceptionClass"), "");
    // The trace keeps the message as thrown; escaping belongs to the answer only.
    EXPECT_EQ(ErrorTraceOf(*request).front(), "WAIT <&> \"now\"");
    EXPECT_EQ(request->Context()->GetValue("ZOLT_ExceptionXML"), "");
  }
  // Checked once after the loop, as a log folder made by any of the cases would still be there.
  EXPECT_FALSE(LogFolderExists());
}

// A routine exit's message selects its status: an unknown or blank action gives 404, a wait or
// kill 503, other text 500. A fault gives 500 whatever its text says.
TEST_F(ErrorAnswerTest, TheAnswerCarriesTheStatusOfItsFailure) {
  struct {
    const char* Name;
    bool RoutineExit;  // EZOLTExit, else a fault (EDatabaseError)
    const char* Message;
    // The status already set when the failure arrives. A 200 or 302 would tell the client that all
    // went well and is replaced, while an error status such as 410 is kept.
    int Before;
    int Status;
  } const cases[] = {
      {"UnknownAction", true, "Component \"NOSUCH\" not found.", 200, 404},
      {"BlankAction", true, "BLANK_ACTION_AT_XMLCOLLECTIONDISPATCHREQUEST", 200, 404},
      {"NoFreeCollection", true, "WAIT_TIMEOUT", 200, 503},
      {"WaitUsedUp", true, "Timeout", 200, 503},
      {"Killed", true, "REQUEST_KILLED", 200, 503},
      {"OtherExit", true, "stop", 200, 500},
      {"Fault", false, "lost", 200, 500},
      // A "not found" text from another class is a fault like any other.
      {"FaultWithTheSameText", false, "Component \"X\" not found.", 200, 500},
      {"RedirectThenFault", false, "lost", 302, 500},
      {"OwnErrorStatusStays", false, "lost", 410, 410},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    request = NewRequest();
    request->SetStatusCode(c.Before);
    // Nothing is thrown: HandleException gets the exception object directly, and its class decides
    // between routine exit and fault.
    if (c.RoutineExit)
      application.app.HandleException(EZOLTExit(c.Message), request.get());
    else
      application.app.HandleException(EDatabaseError(c.Message), request.get());
    EXPECT_EQ(webResponse->StatusCode(), c.Status);
  }
}

// The body looks the same as for a fully treated fault without the administration pool. The
// missing ExceptionClass header and log folder are what tell the two apart.
TEST_F(ErrorAnswerTest, FormErrorZeroGivesAnyFailureTheShortAnswer) {
  request->Context()->SetValue("ZOLT_FormError", "0");
  application.app.HandleException(EDatabaseError("lost <db>"), request.get());
  EXPECT_EQ(request->GetContent(), "<html><body>lost &lt;db&gt;</body></html>");
  EXPECT_EQ(Header("ExceptionClass"), "");
  EXPECT_FALSE(LogFolderExists());
}

TEST_F(ErrorAnswerTest, AFaultWithoutTheAdministrationPoolGetsThePageHeaderAndLogFile) {
  application.app.HandleException(EDatabaseError("lost <db>"), request.get());
  EXPECT_EQ(request->GetContent(), "<html><body>lost &lt;db&gt;</body></html>");
  EXPECT_EQ(webResponse->ContentType(), "text/html; charset=windows-1252");
  EXPECT_EQ(Header("Cache-control"), "no-cache");
  EXPECT_EQ(Header("ExceptionClass"), "EDatabaseError");
  const auto context = request->Context();
  // The context keeps the message unescaped, so whatever shows it later has to escape it for its
  // own format.
  EXPECT_EQ(context->GetValue("ZOLT_Exception"), "lost <db>");
  EXPECT_EQ(context->GetValue("ZOLT_SaveEventLog"), "1");
  // The exception document is not left in the context when the short page is the answer.
  EXPECT_EQ(context->GetValue("ZOLT_ExceptionXML"), "");
  // The log file lies below ZOLT_LogDir in a folder of the day, owner-only.
  const std::vector<std::string> files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = context->GetValue("ZOLT_ExceptionLogFileName");
  // The context holds the name relative to the log folder, with the day's folder in front.
  EXPECT_EQ(files[0], folder / ("logs/" + name));
  // Nine characters are the eight digits of the day and the slash. The expected day holds only
  // while the clock is pinned to 5 March 2024.
  EXPECT_EQ(name.substr(0, 9), "20240305/");
  // Masking with perms::all leaves the nine read, write and execute bits. Comparing for equality
  // also proves that group and others have none.
  EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string log = OnlyLogFile();
  // rfind with position 0 tests only the start of the text, so a result of 0 means that the log
  // begins with this prefix.
  EXPECT_EQ(log.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><Log><Date>", 0), 0u);
  EXPECT_NE(log.find("<LogItem><![CDATA[lost <db>]]></LogItem>"), std::string::npos);
  // Only the password's value is replaced; the rest of the URL stays readable, with its markup
  // unescaped because it stands in CDATA.
  EXPECT_NE(log.find("<URL><![CDATA[/shop?a=1&b=<2>&ZOLT_SupervisorPassword=...]]></URL>"),
            std::string::npos);
  EXPECT_TRUE(trace.Has(folder / ("logs/" + name)));
}

TEST_F(ErrorAnswerTest, TheExceptionDocumentShowsAnyoneButTheSupervisorOnlyTheMessage) {
  request->Context()->SetValue("ZOLT_DisplayFormError", "0");
  // An earlier entry of the error trace that names an internal call. It must not reach this
  // reader, so the document may hold a single LogItem, the exception's message.
  request->LogError("TXMLService.Execute - Name=shop");
  application.app.HandleException(EDatabaseError("lost"), request.get());
  EXPECT_EQ(webResponse->ContentType(), "text/xml; charset=UTF-8");
  const std::string document = request->GetContent();
  // Parsing is a check of its own: the "]]>" in the referer has to be written so that the document
  // stays well-formed and gives the value back whole.
  const IXMLCursor::Ref parsed = zolt::testsupport::Document(document);
  EXPECT_EQ(parsed->GetValue("/document/ContactEmail"), "help@example.test");
  EXPECT_EQ(parsed->GetValue("/document/LogFile"),
            request->Context()->GetValue("ZOLT_ExceptionLogFileName"));
  EXPECT_EQ(parsed->Select("/document/LogItems/LogItem")->Count(), 1);
  EXPECT_EQ(parsed->GetValue("/document/LogItems/LogItem"), "lost");
  EXPECT_EQ(parsed->GetValue("/document/URL"), "/shop?a=1&b=<2>&ZOLT_SupervisorPassword=...");
  EXPECT_EQ(parsed->GetValue("/document/Referer"), "http://example.test/]]>");
  EXPECT_EQ(parsed->GetValue("/document/RemoteHost"), "client.example.test");
  // No dump: neither the server's settings nor the request's headers, cookies and context.
  for (const char* dump : {"InitParams", "Cookies", "HTTPParams", "CurrentContext"}) {
    // The dump elements are present but empty, so a reader of the document finds the same
    // structure whoever asks.
    EXPECT_EQ(parsed->Select(std::string("/document/") + dump)->Count(), 1) << dump;
    EXPECT_EQ(parsed->Select(std::string("/document/") + dump + "/ContextItem")->Count(), 0)
        << dump;
  }
  // "hidden" matches the value of the hidden name Secret, which must be missing here although the
  // log file below keeps it.
  for (const char* secret : {"pg-secret", "s3cret", "session-key-123", "1234-5678", "hidden"})
    EXPECT_EQ(document.find(secret), std::string::npos) << secret;

  // The log file keeps every dump and hidden name, with the secrets masked.
  const std::string log = OnlyLogFile();
  EXPECT_NE(log.find("<ContextItem name=\"Secret\"><![CDATA[hidden value]]></ContextItem>"),
            std::string::npos);
  EXPECT_NE(log.find("<ContextItem name=\"ZOLT_DbPassword\"><![CDATA[...]]></ContextItem>"),
            std::string::npos);
  EXPECT_NE(log.find("<ContextItem name=\"Theme\"><![CDATA[dark]]></ContextItem>"),
            std::string::npos);
  // "hidden" is left out of this list on purpose: hiding a name applies to the document, while
  // masking applies to the log as well.
  for (const char* secret : {"pg-secret", "s3cret", "session-key-123", "1234-5678"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(ErrorAnswerTest, ASupervisorSeesTheInitParamsAndCookiesMasked) {
  const auto context = request->Context();
  context->SetValue("ZOLT_DisplayFormError", "0");
  // The supervisor is recognised by address and password in the request's context, both equal to
  // the values that SetUp gave the settings. The test before this one sends neither in the context
  // and gets empty dumps.
  context->SetValue("ZOLT_SupervisorEmail", "boss@example.test");
  context->SetValue("ZOLT_SupervisorPassword", "s3cret");
  application.app.HandleException(EDatabaseError("lost"), request.get());
  const std::string document = request->GetContent();
  const IXMLCursor::Ref parsed = zolt::testsupport::Document(document);
  EXPECT_EQ(parsed->GetValue("/document/InitParams/ContextItem[@name='ZOLT_LogDir']"), "logs");
  EXPECT_EQ(parsed->GetValue("/document/InitParams/ContextItem[@name='ZOLT_DbPassword']"), "...");
  EXPECT_EQ(parsed->GetValue("/document/Cookies/ContextItem[@name='Theme']"), "dark");
  EXPECT_EQ(parsed->GetValue("/document/Cookies/ContextItem[@name='ZOLT_Session']"), "...");
  // Builds a path such as /document/Cookies/ContextItem[@name='Theme']. The name goes between
  // single quotes, so it must not contain one.
  const auto item = [&](const std::string& dump, const std::string& name) {
    return parsed->GetValue("/document/" + dump + "/ContextItem[@name='" + name + "']");
  };
  EXPECT_EQ(item("CurrentContext", "Visible"), "plain value");
  EXPECT_EQ(item("CurrentContext", "CardPassword"), "...");
  EXPECT_EQ(item("CurrentContext", "ZOLT_Session"), "...");
  EXPECT_EQ(item("CurrentContext", "Request.URL"), "/shop?a=1&b=<2>&ZOLT_SupervisorPassword=...");
  // Counts the nodes instead of reading a value, because the item has to be absent, not merely
  // empty or masked.
  EXPECT_EQ(parsed->Select("/document/CurrentContext/ContextItem[@name='Secret']")->Count(), 0);
  // Masking works inside the header's value: the session entry loses its key while Theme beside it
  // stays, and in the referer the login stays while the password goes.
  EXPECT_EQ(item("HTTPParams", "Cookie"), "ZOLT_Session=...; Theme=dark");
  EXPECT_EQ(item("HTTPParams", "Referer"), "http://example.test/?login=boss&password=...");
  for (const char* secret : {"pg-secret", "s3cret", "session-key-123", "1234-5678"})
    EXPECT_EQ(document.find(secret), std::string::npos) << secret;
  // Asking changed nothing of the request: no error entry, no cookie.
  EXPECT_EQ(ErrorTraceOf(*request).size(), 1u);
  EXPECT_TRUE(webResponse->Cookies().empty());
}

TEST_F(ErrorAnswerTest, TheAdministrationPoolShowsTheFormErrorPage) {
  // The probe writes out the context's ExceptionMessage, so finding it in the content proves that
  // the message was set before the page ran.
  AdministrationPool(Probe("formerror", "Write=\"Message\" Text=\"{$ExceptionMessage}\""));
  application.app.HandleException(EDatabaseError("lost"), request.get());
  EXPECT_EQ(Runs(), "formerror");
  EXPECT_EQ(request->Context()->GetValue("ExceptionMessage"), "lost");
  EXPECT_EQ(Header("ExceptionClass"), "EDatabaseError");
  EXPECT_NE(request->GetContent().find("<Message>lost</Message>"), std::string::npos)
      << request->GetContent();
  // A page that succeeds leaves no exception document in the context, but the fault is still
  // logged to a file.
  EXPECT_EQ(Document(), "");
  EXPECT_EQ(LogFiles().size(), 1u);
}

// The fallback needs no ZOLT_DisplayFormError here: the broken page alone leads to the document.
// Its first item is the page's own failure, not the "lost" that caused the page to run.
TEST_F(ErrorAnswerTest, AFailingFormErrorPageEndsInTheExceptionDocument) {
  AdministrationPool(Probe("formerror", "Fail=\"page broken\""));
  application.app.HandleException(EDatabaseError("lost"), request.get());
  EXPECT_EQ(Runs(), "formerror");
  EXPECT_EQ(webResponse->ContentType(), "text/xml; charset=UTF-8");
  const IXMLCursor::Ref parsed = zolt::testsupport::Document(request->GetContent());
  EXPECT_EQ(parsed->GetValue("/document/LogItems/LogItem[1]"), "page broken");
}

TEST_F(ErrorAnswerTest, SettingsAndHandlersThatStopTheLogOrTheAnswer) {
  // ZOLT_SaveEventLog "0": the answer and the system log's entry, no file.
  const LogSocket systemLog(folder / "syslog");
  // The socket must be bound before the fault is handled, or there would be nobody to receive the
  // entry.
  ASSERT_TRUE(systemLog.Bound());
  application.app.EventLogSocket = folder / "syslog";
  SetInitParams("ZOLT_SaveEventLog=0,ZOLT_SaveEventLogNT=1,ZOLT_InstanceName=ShopServer");
  application.app.HandleException(EDatabaseError("lost"), request.get());
  EXPECT_EQ(request->Context()->GetValue("ZOLT_SaveEventLog"), "0");
  EXPECT_EQ(Header("ExceptionClass"), "EDatabaseError");
  EXPECT_FALSE(LogFolderExists());
  const std::string entry = systemLog.Receive();
  // A system log entry starts with its priority, facility times 8 plus severity: user (1) and
  // error (3) give 1 * 8 + 3 = 11.
  EXPECT_EQ(entry.rfind("<11>", 0), 0u) << entry;
  // The entry is tagged with ZOLT_InstanceName.
  EXPECT_NE(entry.find(" ShopServer["), std::string::npos) << entry;
  EXPECT_NE(entry.find("]: lost"), std::string::npos) << entry;

  // An OnException handler that takes the failure: nothing answered, nothing logged.
  SetInitParams();
  std::string seen;
  application.app.AddApplicationEventHandler(
      TXMLApplicationEvent::OnException, "Shop",
      TXMLApplicationExceptionEvent(
          [&](IXMLApplication* sender, TXMLApplicationOnExceptionEventArgs* e) {
            EXPECT_EQ(sender, application.app.GetInterface());
            seen = e->ExceptionMessage;
            // Setting Handled ends the treatment before any content, header or log file is made.
            e->Handled = true;
          },
          nullptr, "Takes")
          .ToMethod());
  // The request used above already has an answer and an ExceptionClass header, so the empty checks
  // below need a new one.
  request = NewRequest();
  application.app.HandleException(EDatabaseError("taken"), request.get());
  EXPECT_EQ(seen, "taken");
  EXPECT_EQ(request->GetContent(), "");
  EXPECT_EQ(Header("ExceptionClass"), "");
  EXPECT_FALSE(LogFolderExists());
}

TEST_F(ErrorAnswerTest, AnErrorLogThatCannotBeWrittenIsToldOnStandardErrorAndTheAnswerGoesOut) {
  // A file where the log folder should be: nothing can be written below it.
  WriteFile(folder / "logs", "un fichier, pas un dossier (150 €)");
  ::testing::internal::CaptureStderr();
  application.app.HandleException(EDatabaseError("base perdue <Dealer>"), request.get());
  const std::string told = ::testing::internal::GetCapturedStderr();
  // The name stays in the context although the file could not be made, which lets the message be
  // compared whole.
  const std::string path =
      folder / ("logs/" + request->Context()->GetValue("ZOLT_ExceptionLogFileName"));
  // Equality rather than a search: one line and nothing more. The closing words are the system's
  // text for a path whose parent is a file.
  EXPECT_EQ(told, "XMLServer: the error log " + path + " was not written: Cannot create file " +
                      path + " Not a directory\n");
  EXPECT_TRUE(trace.Has("not written: " + path + " - Cannot create file ")) << trace.AllText();
  // Failing to log must not change what the client gets: status, page and header are those of any
  // other fault.
  EXPECT_EQ(webResponse->StatusCode(), 500);
  EXPECT_EQ(request->GetContent(), "<html><body>base perdue &lt;Dealer&gt;</body></html>");
  EXPECT_EQ(Header("ExceptionClass"), "EDatabaseError");
}

TEST_F(ErrorAnswerTest, ALogFileNameFromTheRequestNeverLeavesTheLogFolder) {
  // Taken as it stands below logs, this name would lead one level above the test's folder. Both
  // that place and the folder itself are checked.
  request->Context()->SetValue("ZOLT_ExceptionLogFileName", "../../escaped.log");
  application.app.HandleException(EDatabaseError("lost"), request.get());
  EXPECT_FALSE(std::filesystem::exists(folder / "../escaped.log"));
  EXPECT_FALSE(std::filesystem::exists(folder / "escaped.log"));
  // The fault is still logged, in exactly one file, so the name is not simply refused along with
  // the log.
  EXPECT_EQ(LogFiles().size(), 1u);
}

}  // namespace
}  // namespace zolt::testsupport
