/*
 * Drives a request object from creation to destruction: its numbering and list entry, error log,
 * saved contexts, service and call stacks, response output, asynchronous sub-requests, supervisor
 * check and uploads. RequestTest supplies the surroundings that the tests share, such as the
 * clocks, the request list and webResponse, which shows what the latest MakeRequest has sent. Most
 * tests build state step by step, so the order of their calls matters and a moved line changes
 * later expectations. SupervisorTest adds a builder for requests with credentials, and UploadTest
 * a temporary folder whose files outlive the request under test.
 */
#include "Source/Core/XMLRequest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "Source/Core/XMLGlobals.h"
#include "tests/Core/RequestFixture.h"
#include "tests/support/FailureOf.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

using XMLRequestTest = RequestTest;

// The bare request reads neutral values (status 0, empty reason and headers), while the one from
// MakeRequest reads and writes the fixture's web objects.
TEST_F(XMLRequestTest, CreationNumbersListsAndReadsTheHostObjects) {
  auto plain = MakeBareRequest();
  EXPECT_FALSE(plain->GetIsHEAD());
  EXPECT_EQ(plain->GetStatusCode(), 0);
  EXPECT_EQ(plain->GetReasonString(), "");
  EXPECT_EQ(plain->GetRequestHeader("Host"), "");
  EXPECT_EQ(plain->GetMaxWaitingTime(), 2000);
  EXPECT_DOUBLE_EQ(plain->GetStartTime(), kNow);
  EXPECT_DOUBLE_EQ(plain->GetCreationTime(), kNow);
  // The start ticks come from the same counter, now, that the elapsed time test moves forward in
  // nanoseconds.
  EXPECT_EQ(plain->GetStartTicks(), now);

  auto head = MakeRequest("head", {{"Host", "example.test"}});
  EXPECT_TRUE(head->GetIsHEAD());
  // The header was given as "Host" and is asked for as "host": the lookup ignores case.
  EXPECT_EQ(head->GetRequestHeader("host"), "example.test");
  // Compared with the first request's number rather than a constant, so the test doesn't depend on
  // where the numbering starts.
  EXPECT_EQ(head->GetRequestNo(), plain->GetRequestNo() + 1);
  head->SetStatusCode(404);
  head->SetReasonString("Gone fishing");
  EXPECT_EQ(webResponse->StatusCode(), 404);
  EXPECT_EQ(head->GetReasonString(), "Gone fishing");
  EXPECT_EQ(list_.Count(), 2);

  // Releasing the only reference destroys the request, which takes itself off the list (2 becomes
  // 1). The list therefore must not hold a counted reference of its own.
  plain = nullptr;
  EXPECT_EQ(list_.Count(), 1);
}

TEST_F(XMLRequestTest, AProfileDocumentIsAnEmptyCursorUntilReplacedAndSubRequestsShareIt) {
  auto request = MakeBareRequest();
  ASSERT_TRUE(request->ProfileDoc());
  // The cursor exists before it has a document, so callers can read values from it without a null
  // test and get empty strings.
  EXPECT_FALSE(request->ProfileDoc()->Document());
  EXPECT_EQ(request->ProfileDoc()->GetValue("Name"), "");

  auto profile = MakeRef<TXMLCursor>();
  profile->LoadXML("<ZOLT_Profile><Name>Ann</Name></ZOLT_Profile>");
  request->SetProfileDoc(profile.get());
  EXPECT_EQ(request->ProfileDoc()->GetValue("Name"), "Ann");

  auto copy = MakeBareRequest();
  copy->Assign(request.get());
  // Pointers are compared, not contents: Assign shares the one cursor, so what is loaded into it
  // later shows in both requests.
  EXPECT_EQ(copy->ProfileDoc().get(), profile.get());
}

TEST_F(XMLRequestTest, RaiseErrorLogsSetsTheCodeAndFailsWithIt) {
  auto request = MakeBareRequest();
  // The error list is created on first use. Until something is logged the getter returns null, and
  // callers have to allow for that.
  EXPECT_EQ(request->GetLogErrors(), nullptr);
  request->LogError("TXMLService.Execute");
  EXPECT_EQ(FailureOf([&] { request->RaiseError("E1", "m"); }), "E1");
  EXPECT_EQ(request->ErrorCode(), "E1");
  ASSERT_NE(request->GetLogErrors(), nullptr);
  // The trace line logged first stays in front, and RaiseError appends its message, not its code.
  EXPECT_EQ(request->GetLogErrors()->CommaText(), "TXMLService.Execute,m");

  // The text contains the mark that ends a CDATA section. LogXML cuts it after the two brackets
  // and opens a second section with the ">", so a parser joins both parts back into the original
  // text. The entry also goes to the front, ahead of the two already logged.
  request->InsertLogError("first ]]> of all");
  EXPECT_EQ(request->LogXML(),
            "<Date>2024/03/05 09:07:02</Date><LogItems>"
            "<LogItem><![CDATA[first ]]]]><![CDATA[> of all]]></LogItem>"
            "<LogItem><![CDATA[TXMLService.Execute]]></LogItem>"
            "<LogItem><![CDATA[m]]></LogItem></LogItems>");

  // Clearing empties the list but keeps it, hence a count of 0 here and not a null pointer.
  request->ClearErrors();
  EXPECT_EQ(request->ErrorCode(), "");
  EXPECT_EQ(request->GetLogErrors()->Count(), 0);
  EXPECT_EQ(MakeBareRequest()->LogXML(), "<Date>2024/03/05 09:07:02</Date><LogItems></LogItems>");
}

TEST_F(XMLRequestTest, ARestoredContextGetsItsSavedValuesBackAndKeepsItsFallBacks) {
  auto request = MakeBareRequest();
  request->RestoreContext();  // nothing saved yet: nothing happens
  // Restoring does not create the list of saved contexts; only this null state makes the call a
  // silent no-op.
  EXPECT_EQ(request->GetSavedContexts(), nullptr);

  auto profile = Params("Theme=dark");
  // The profile is a fallback of the context, not one of its own values, and it is set before the
  // first save so that both restores have to preserve it.
  QueryInterface<IXMLContext3>(request->Context())->SetProfile(profile.get());
  request->Context()->SetValue("Step", "1");
  request->SaveContext();
  request->Context()->SetValue("Step", "2");
  request->Context()->SetValue("Extra", "x");
  request->SaveContext();
  // The saves now hold Step=1, then Step=2 with Extra=x, and the live context holds Step=3.
  // Restores take the newest first, so Step goes 3, 2, 1.
  request->Context()->SetValue("Step", "3");

  request->RestoreContext();
  EXPECT_EQ(request->Context()->GetValue("Step"), "2");
  request->RestoreContext();
  EXPECT_EQ(request->Context()->GetValue("Step"), "1");
  // A restore replaces the values instead of merging them: Extra was added after the first save,
  // so it has to disappear.
  EXPECT_EQ(request->Context()->IndexOf("Extra"), -1);
  EXPECT_EQ(request->Context()->GetValue("Theme"), "dark");

  // The list exists but is empty now: its index error, after a line in the error trace.
  EXPECT_THROW(request->RestoreContext(), EListError);
  EXPECT_EQ(request->GetLogErrors()->Strings(0), "TXMLRequest.RestoreContext");
}

TEST_F(XMLRequestTest, AServiceInsideItselfOverflowsTheServiceStack) {
  auto request = MakeBareRequest();
  request->StackXMLService("Orders");
  request->StackXMLService("Lines");
  // Names are matched without regard to case, so ORDERS counts as a second entry into Orders even
  // with Lines in between.
  EXPECT_EQ(FailureOf([&] { request->StackXMLService("ORDERS"); }), "STACK_OVERFLOW");
  EXPECT_EQ(request->ErrorCode(), "STACK_OVERFLOW");
  // The message gives the refused name, then the stack as it stood before that name was pushed.
  EXPECT_EQ(request->GetLogErrors()->Strings(0), "XMLService Stack overflow: ORDERS Orders,Lines");
  // The refused name stays pushed until its caller's unstack.
  EXPECT_EQ(request->GetXMLServiceStack().CommaText(), "Orders,Lines,ORDERS");

  // Each StackXMLService needs its own unstack, including the one that raised. Three pushes were
  // made, so three names come off, newest first.
  request->UnstackXMLService("ORDERS");
  request->UnstackXMLService("Lines");
  request->UnstackXMLService("Orders");
  EXPECT_EQ(request->GetXMLServiceStack().Count(), 0);
  request->StackXMLService("Orders");  // gone from the counts: allowed again
  EXPECT_EQ(request->GetXMLServiceStack().CommaText(), "Orders");
}

TEST_F(XMLRequestTest, UnstackingANameNeverStackedPopsTheLastEntryAndOnlyWarns) {
  std::vector<std::string> lines;
  TTraceLog log;
  log.Buffered = true;
  log.DefaultEnabled = true;
  log.OnLog = [&](const std::string& line) { lines.push_back(line); };
  TDebugFiles files;
  // The trace objects are process-wide. exchange installs this test's own and hands back the
  // previous ones, which the closing lines put back because log and files are locals.
  TTraceLog* savedLog = TraceLog.exchange(&log);
  TDebugFiles* savedFiles = DebugFiles.exchange(&files);
  const bool savedOn = TraceOn.exchange(true), savedWarning = TraceWarningOn.exchange(true);

  auto request = MakeBareRequest();
  request->StackXMLService("Orders");
  request->UnstackXMLService("Invoices");
  // The list of names and the count per name are separate records. The list loses its last entry,
  // Orders, although Invoices was asked for, while the count of Orders stays at one.
  EXPECT_EQ(request->GetXMLServiceStack().Count(), 0);
  // The mismatch goes to the trace only: the request's own error list is not even created.
  EXPECT_EQ(request->GetLogErrors(), nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("TXMLRequest 2 UnstackXMLService - XMLService not found in stack: "
                          "Invoices"),
            std::string::npos)
      << lines[0];
  // Orders is still counted once: stacking it again overflows.
  EXPECT_THROW(request->StackXMLService("Orders"), Exception);

  TraceOn = savedOn;
  TraceWarningOn = savedWarning;
  TraceLog = savedLog;
  DebugFiles = savedFiles;
}

TEST_F(XMLRequestTest, CallStackLinesArePushedAndPopped) {
  auto request = MakeBareRequest();
  request->Unstack();  // an empty stack is left alone
  request->Stack("TXMLApplication.DispatchRequest - Action=A");
  request->Stack("TXMLService.Execute");
  // Each line, the last included, ends with CR LF, oldest call first.
  EXPECT_EQ(request->CallStack(),
            "TXMLApplication.DispatchRequest - Action=A\r\nTXMLService.Execute\r\n");
  request->Unstack();
  EXPECT_EQ(request->GetCallStackList().Count(), 1);
}

TEST_F(XMLRequestTest, DebugAndProfilerSwitchOnlyWhereTheApplicationAllowsThem) {
  auto request = MakeBareRequest();
  request->SetDebug(true);
  request->SetProfiler(true);
  // Without the application's parameters the setters refuse silently, so a caller has to read the
  // value back to know whether the switch took effect.
  EXPECT_FALSE(request->GetDebug());
  EXPECT_FALSE(request->GetProfiler());
  EXPECT_EQ(request->ProfilerStats(), nullptr);

  auto params = Params("ZOLT_Debug=1,ZOLT_Profiler=1");
  // The permissions come from the init parameters, so these must be set before the switches are
  // asked for again.
  request->SetInitParams(params.get());
  request->SetDebug(true);
  request->SetProfiler(true);
  EXPECT_TRUE(request->GetDebug());
  EXPECT_TRUE(request->GetProfiler());
  EXPECT_NE(request->ProfilerStats(), nullptr);
}

TEST_F(XMLRequestTest, ElapsedTimeInWholeMilliseconds) {
  auto request = MakeBareRequest();
  // 1500.7 ms gives "1500ms": the fraction is cut off, as rounding would give 1501.
  now += 1'500'700'000;  // 1.5007 s
  EXPECT_EQ(request->GetElapsedTime(), "1500ms");
}

TEST_F(XMLRequestTest, ContentCookiesAndTypeReachTheResponseUnlessAsynchronous) {
  auto request = MakeRequest();
  auto params = Params("ZOLT_CookiesPath=/app");
  request->SetInitParams(params.get());
  // The request keeps the text as UTF-8 and converts it only for the response, where the euro sign
  // becomes the single byte 0x80 of windows-1252. The charset added to the content type has to
  // name that same code page.
  request->SetContent("Prix: 10 €");
  request->SetContentType("text/plain");
  // An expiry of 0 means none: the cookie is sent without a date and lasts as long as the
  // browser's session.
  request->SetCookie("A", "1", "example.test", "/", 0);
  // The short form takes its path from ZOLT_CookiesPath and an expiry of 1000 days, since dates
  // here count in days.
  request->SetCookieValue("B", "2");
  EXPECT_EQ(request->GetContent(), "Prix: 10 €");
  EXPECT_EQ(webResponse->Content(), "Prix: 10 \x80");  // the system code page
  EXPECT_EQ(webResponse->ContentType(), "text/plain; charset=windows-1252");
  const auto cookies = webResponse->Cookies();
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].Domain, "example.test");
  EXPECT_FALSE(cookies[0].Expires.has_value());
  EXPECT_EQ(cookies[1].Path, "/app");
  EXPECT_DOUBLE_EQ(cookies[1].Expires.value(), kNow + 1000);
  EXPECT_FALSE(cookies[1].HttpOnly);
  EXPECT_EQ(cookies[1].SameSite, "");
  // The session key's cookie is kept from scripts and from other sites' requests; setting it
  // again replaces it.
  request->SetCookie("ZOLT_Session", "*", "", "/app", 0);
  request->SetCookie("ZOLT_Session", "key-1", "", "/app", kNow + 1);
  // Three cookies, not four: the second ZOLT_Session overwrote the first in its place at index 2.
  ASSERT_EQ(webResponse->Cookies().size(), 3u);
  const auto session = webResponse->Cookies()[2];
  EXPECT_EQ(session.Value, "key-1");
  EXPECT_TRUE(session.HttpOnly);
  EXPECT_EQ(session.SameSite, "Strict");

  // Once asynchronous, the request ignores content, type and cookies without an error, and what
  // was set before stays as it was.
  request->SetAsync(true);
  request->SetContent("later");
  request->SetContentType("text/xml");
  request->SetCookieValue("C", "3");
  EXPECT_EQ(request->GetContent(), "Prix: 10 €");
  EXPECT_EQ(webResponse->ContentType(), "text/plain; charset=windows-1252");
  EXPECT_EQ(webResponse->Cookies().size(), 3u);
}

TEST_F(XMLRequestTest, ASubRequestCarriesTheNumberTheActionAndItsOwnCopyOfTheStream) {
  auto parent = MakeRequest();
  parent->SetAction("PARENT");
  parent->LogError("kept");
  parent->Context()->SetValue("Customer", "42");
  auto stream = std::make_shared<std::istringstream>("0123456789");
  // Moving off the start shows that the copy begins at the parent's current position and not at 0.
  stream->seekg(4);
  parent->SetContentStream(stream);
  // The error, context value, stream and killed flag are all set before the sub-requests are
  // added, since each takes its state from the parent at that moment.
  parent->Kill();

  parent->AddAsyncRequest("SendMail");
  parent->AddAsyncRequest("Archive");
  ASSERT_NE(parent->GetAsyncRequests(), nullptr);
  ASSERT_EQ(parent->GetAsyncRequests()->size(), 2u);
  const Ref<IXMLRequest2> child = parent->GetAsyncRequests()->front();
  EXPECT_EQ(child->GetRequestNo(), parent->GetRequestNo());
  EXPECT_EQ(child->Context()->GetValue("Action"), "SendMail");
  EXPECT_EQ(child->Context()->GetValue("Customer"), "42");
  // Two different actions: the context's Action value names the sub-request's work, while the
  // request's own action remains the parent's.
  EXPECT_EQ(child->GetAction(), "PARENT");
  EXPECT_TRUE(child->GetKilled());
  EXPECT_EQ(child->GetLogErrors()->CommaText(), "kept");
  // The parent and its two sub-requests are listed separately, though they share one request
  // number.
  EXPECT_EQ(list_.Count(), 3);

  const auto copy = child->GetContentStream();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, stream);
  std::string rest;
  *copy >> rest;
  EXPECT_EQ(rest, "456789");
  EXPECT_EQ(stream->tellg(), 4);  // the parent's stream has not moved

  // An Assign from a request without an error list empties the target's.
  child->Assign(MakeBareRequest().get());
  EXPECT_EQ(child->GetLogErrors()->Count(), 0);
  // Assign overwrites the killed flag as well, so a killed request can be turned back into a live
  // one.
  EXPECT_FALSE(child->GetKilled());
}

// The credentials come from two places under the same names: the init parameters hold the
// configured ones, the context those supplied with the request. The check compares the two.
class SupervisorTest : public RequestTest {
 protected:
  Ref<TXMLRequest> RequestWith(std::string_view email, std::string_view password,
                               std::string_view params =
                                   "ZOLT_SupervisorEmail=boss@example.test,"
                                   "ZOLT_SupervisorPassword=s3cret") {
    auto request = MakeRequest();
    // The member keeps a reference to the parameters until the next call replaces them.
    initParams = Params(params);
    request->SetInitParams(initParams.get());
    request->Context()->SetValue("ZOLT_SupervisorEmail", email);
    request->Context()->SetValue("ZOLT_SupervisorPassword", password);
    return request;
  }
  // Returns the value of the first cookie of that name on the latest response, or an empty string
  // when there is none.
  std::string CookieValue(std::string_view name) const {
    for (const auto& cookie : webResponse->Cookies())
      if (cookie.Name == name) return cookie.Value;
    return {};
  }

  Ref<IXMLContext2> initParams;
};

TEST_F(SupervisorTest, TheRightPasswordPassesAndLeavesAProofCookieInsteadOfIt) {
  auto first = RequestWith("boss@example.test", "s3cret");
  // IsSupervisor only answers the question; the cookies are set by CheckSupervisor.
  EXPECT_TRUE(first->IsSupervisor());
  EXPECT_TRUE(webResponse->Cookies().empty());
  first->CheckSupervisor();
  EXPECT_EQ(CookieValue("ZOLT_SupervisorEmail"), "boss@example.test");
  const std::string proof = CookieValue("ZOLT_SupervisorPassword");
  // The expiry in seconds, '.', and 64 hexadecimal digits.
  EXPECT_EQ(proof.size() - proof.find('.'), 65u) << proof;
  EXPECT_EQ(proof.find("s3cret"), std::string::npos);
  // Both cookies stay with this site and out of scripts, for a working day.
  for (const auto& cookie : webResponse->Cookies()) {
    EXPECT_TRUE(cookie.HttpOnly) << cookie.Name;
    EXPECT_EQ(cookie.SameSite, "Strict") << cookie.Name;
    EXPECT_DOUBLE_EQ(cookie.Expires.value(), kNow + 8 / 24.0) << cookie.Name;
  }

  // A later request that gives the cookies back as context values passes with the proof and
  // sets no cookie again.
  auto later = RequestWith("boss@example.test", proof);
  // The cookie list is filled as well as the context, as it would be for a browser that returns
  // what it was sent.
  later->GetCookies().SetCommaText(
      "ZOLT_SupervisorEmail=boss@example.test,ZOLT_SupervisorPassword=" + proof);
  later->CheckSupervisor();
  EXPECT_TRUE(webResponse->Cookies().empty());

  // Another password, or another key, gives another proof: the old one no longer passes.
  EXPECT_THROW(RequestWith("boss@example.test", proof,
                           "ZOLT_SupervisorEmail=boss@example.test,ZOLT_SupervisorPassword=other")
                   ->CheckSupervisor(),
               Exception);
  EXPECT_THROW(RequestWith("boss@example.test", proof,
                           "ZOLT_SupervisorEmail=boss@example.test,ZOLT_SupervisorPassword=s3cret,"
                           "ZOLT_SupervisorSecret=k2")
                   ->CheckSupervisor(),
               Exception);
}

TEST_F(SupervisorTest, TheProofLastsTheConfiguredHoursAndCannotBeStretched) {
  const std::string params =
      "ZOLT_SupervisorEmail=boss@example.test,ZOLT_SupervisorPassword=s3cret,"
      "ZOLT_SupervisorProofHours=2";
  RequestWith("boss@example.test", "s3cret", params)->CheckSupervisor();
  const std::string proof = CookieValue("ZOLT_SupervisorPassword");
  EXPECT_DOUBLE_EQ(webResponse->Cookies().back().Expires.value(), kNow + 2 / 24.0);
  // 1.9 and 2.1 hours lie on either side of the two-hour limit. Only the clock and a fresh request
  // differ between the two checks.
  wallClock.Set(kNow + 1.9 / 24);
  EXPECT_TRUE(RequestWith("boss@example.test", proof, params)->IsSupervisor());
  wallClock.Set(kNow + 2.1 / 24);
  EXPECT_FALSE(RequestWith("boss@example.test", proof, params)->IsSupervisor());
  // A later expiry written in front of the digest does not match it.
  const std::string stretched = "9" + proof;
  EXPECT_FALSE(RequestWith("boss@example.test", stretched, params)->IsSupervisor());
}

TEST_F(SupervisorTest, ARequestFromAnotherSiteIsRefusedEvenToTheSupervisor) {
  struct {
    const char* Name;
    const char* Header;
    const char* Value;
    bool Refused;
  } const cases[] = {
      {"OriginOfAnotherSite", "Origin", "http://evil.example", true},
      {"OriginOfAnotherPort", "Origin", "http://shop.example:8081", true},
      {"OpaqueOrigin", "Origin", "null", true},
      {"RefererOfAnotherSite", "Referer", "https://evil.example/page?x=1", true},
      {"AnotherOriginOfTheSiteByTheBrowsersWord", "Sec-Fetch-Site", "same-site", true},
      {"TheConsolesOwnPageByTheBrowsersWord", "Sec-Fetch-Site", "same-origin", false},
      {"OwnOrigin", "Origin", "http://SHOP.example:8080", false},
      {"OwnReferer", "Referer", "http://shop.example:8080/ZOLT_AdmPortal", false},
      {"NoHeader", "X-None", "1", false},
  };
  // Every case supplies the right credentials, so the header alone decides. Host and port must
  // both match the Host header, with the host's case ignored: SHOP.example:8080 passes, port 8081
  // does not. For a Referer only the origin counts, not the path. A request with none of these
  // headers is let through.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto request = MakeRequest("POST", {{"Host", "shop.example:8080"}, {c.Header, c.Value}});
    initParams = Params("ZOLT_SupervisorEmail=boss@example.test,ZOLT_SupervisorPassword=s3cret");
    request->SetInitParams(initParams.get());
    request->Context()->SetValue("ZOLT_SupervisorEmail", "boss@example.test");
    request->Context()->SetValue("ZOLT_SupervisorPassword", "s3cret");
    // FailureOf gives an empty string when nothing is raised, which stands for acceptance here.
    EXPECT_EQ(FailureOf([&] { request->CheckSupervisor(); }),
              c.Refused ? "ZOLT_ADM_CROSS_SITE_REQUEST" : "");
    // Cookies are missing exactly when the request was refused, so the origin is judged before any
    // proof is handed out.
    EXPECT_EQ(webResponse->Cookies().empty(), c.Refused);
  }
}

TEST_F(SupervisorTest, WrongOrUnconfiguredCredentialsFailAndSetNoCookie) {
  struct Case {
    const char* email;
    const char* password;
    const char* params;
  } cases[] = {
      {"boss@example.test", "wrong",
       "ZOLT_SupervisorEmail=boss@example.test,ZOLT_SupervisorPassword=s3cret"},
      {"other@example.test", "s3cret",
       "ZOLT_SupervisorEmail=boss@example.test,ZOLT_SupervisorPassword=s3cret"},
      {"boss@example.test", "", "ZOLT_SupervisorEmail=boss@example.test"},
      {"", "", ""},
      {"", "s3cret", "ZOLT_SupervisorPassword=s3cret"},
  };
  // The last three cases lack a configured email, password or both. They must fail even where the
  // supplied values equal the empty settings, or an installation left unconfigured would accept
  // blank credentials.
  for (const Case& c : cases) {
    auto request = RequestWith(c.email, c.password, c.params);
    // The question alone leaves no trace on the request.
    EXPECT_FALSE(request->IsSupervisor()) << c.params;
    // The list may not exist yet, so null counts as zero entries.
    EXPECT_EQ(request->GetLogErrors() ? request->GetLogErrors()->Count() : 0, 0) << c.params;
    EXPECT_EQ(request->GetErrorCode(), "") << c.params;
    EXPECT_EQ(FailureOf([&] { request->CheckSupervisor(); }), "ZOLT_ADM_AUTHENTIFICATION_REQUIRED")
        << c.params;
    EXPECT_EQ(request->GetLogErrors()->Strings(0), "TXMLRequest.CheckSupervisor");
    EXPECT_TRUE(webResponse->Cookies().empty()) << c.params;
  }
}

class UploadTest : public RequestTest {
 protected:
  TempFolder temp;
};

TEST_F(UploadTest, UploadsAreReadByIndexAndThoseLeftInPlaceGoWithTheRequest) {
  const std::string kept = temp.Write("upload/a.tmp", "first");
  const std::string moved = temp.Write("upload/b.tmp", "second");
  const std::string target = temp / "saved/deep/b.txt";
  {
    // The inner block ends the request's life before the final checks, because its destruction is
    // what removes the remaining upload.
    auto request = MakeBareRequest();
    // Each entry pairs a form field's name with the path of its temporary file.
    // GetUploadedFileName returns the name, GetUploadedFile the file's contents, both by an index
    // from 0.
    request->GetUploadedFiles().SetCommaText("File1=" + kept + ",File2=" + moved);
    EXPECT_EQ(request->UploadedFileCount(), 2);
    EXPECT_EQ(request->GetUploadedFileName(1), "File2");
    EXPECT_EQ(request->GetUploadedFile(0), "first");
    EXPECT_THROW(request->GetUploadedFile(2), EStringListError);
    // Saving moves the file and creates the missing folders saved/deep on the way.
    request->SaveUploadedFile(1, target);
    EXPECT_FALSE(std::filesystem::exists(moved));
    EXPECT_EQ(ReadFile(target), "second");
    EXPECT_TRUE(std::filesystem::exists(kept));
  }
  // Only files still at their upload path are deleted with the request; a saved one now belongs to
  // the caller and stays.
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_EQ(ReadFile(target), "second");
}

TEST_F(UploadTest, AnUploadSavedToAnotherFileSystemIsCopiedAndItsSourceRemoved) {
  std::error_code error;
  const std::filesystem::path other = "/dev/shm";
  // A rename cannot cross file systems, so the test needs a second one with free space and is
  // skipped without it.
  if (!std::filesystem::is_directory(other, error) ||
      std::filesystem::space(other, error).available == 0)
    GTEST_SKIP() << "no second file system at /dev/shm";
  const std::string source = temp.Write("upload/c.tmp", "third");
  const testsupport::TempFolder away(other);
  const std::string target = away / "upload.txt";
  {
    auto request = MakeBareRequest();
    request->GetUploadedFiles().Add("File=" + source);
    // An empty file is put at the target first, so reading "third" at the end proves that the save
    // replaced it.
    temp.Write("existing", "");
    std::filesystem::copy_file(temp / "existing", target);  // replaced, not refused
    request->SaveUploadedFile(0, target);
    EXPECT_FALSE(std::filesystem::exists(source));
    // Clearing drops the entries but must leave the saved target alone, as the last check
    // confirms.
    request->ClearUploadedFiles();
    EXPECT_EQ(request->UploadedFileCount(), 0);
  }
  EXPECT_EQ(ReadFile(target), "third");
}

}  // namespace
}  // namespace zolt::testsupport
