// The inspection pages' documents: the thread and request lists over live registries, the dump
// of a request, the upload stop and the progress page's error line.

#include "Source/Modules/XMLAdm/XMLAdmInspection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Source/Core/RequestList.h"
#include "Source/Core/XMLThread.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "tests/Modules/ModuleFixture.h"
#include "tests/Modules/XMLAdm/ParkedThread.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;
using ModuleTestFields = std::vector<std::pair<std::string, std::string>>;

class InspectionTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    savedRequests_ = RequestList.exchange(&requests);
    savedThreads_ = ThreadList.exchange(&threads);
  }
  void TearDown() override {
    ThreadList = savedThreads_;
    RequestList = savedRequests_;
    ModuleTest::TearDown();
  }
  // A listed request (the registry must exist when a request is made).
  Ref<TXMLRequest> Listed(const std::string& commaContext) {
    auto made = MakeRef<TXMLRequest>(nullptr, nullptr, wallClock);
    made->Context()->SetCommaText(commaContext);
    return made;
  }

  TRequestList requests;
  TThreadList threads;

 private:
  TRequestList* savedRequests_ = nullptr;
  TThreadList* savedThreads_ = nullptr;
};

TEST_F(InspectionTest, TheDumpListsCookiesFieldsContextAndStackWithSecretsMasked) {
  const auto dumped = Listed("");
  TWideStrings cookies;
  cookies.SetCommaText("a=1,b=2,ZOLT_Session=S3SS,ZOLT_SupervisorPassword=PR00F");
  dumped->SetCookies(cookies);
  TWideStrings fields;
  fields.SetCommaText("Host=example.test,X-Password=F1ELD");
  dumped->SetHTTPFields(fields);
  dumped->Context()->SetValue("Action", "UPLOAD");
  dumped->Context()->SetValue("UserPassword", "C0NTEXT");
  dumped->Context()->SetValue("zolt_session", "S3SS");
  auto globals = MakeRef<TXMLHashMap>();
  globals->SetCommaText("SiteName=Cars,DBPassword=G10BAL");
  dynamic_cast<IXMLContext3&>(*dumped->Context()).SetGlobalParams(globals.get());
  dumped->Stack("first line");
  dumped->Stack("second, with a comma");
  const auto output = NewOutput();

  XMLAdm::AppendRequestDump(*output, *dumped);

  const std::string xml = output->XML();
  for (const char* secret : {"S3SS", "PR00F", "F1ELD", "C0NTEXT", "G10BAL"})
    EXPECT_EQ(xml.find(secret), std::string::npos) << secret << " shown in " << xml;
  const auto request = output->Select("Request");
  ASSERT_EQ(request->Count(), 1);
  EXPECT_EQ(request->GetValue("Action"), "");  // the request's own action, not the context's
  EXPECT_EQ(request->Select("Cookies/Cookie")->Count(), 4);
  EXPECT_EQ(request->GetValue("Cookies/Cookie[1]/Name"), "a");
  EXPECT_EQ(request->GetValue("Cookies/Cookie[1]/Value"), "1");
  EXPECT_EQ(request->GetValue("Cookies/Cookie[2]/Name"), "b");
  EXPECT_EQ(request->GetValue("Cookies/Cookie[2]/Value"), "2");
  EXPECT_EQ(request->GetValue("Cookies/Cookie[3]/Value"), "...");
  EXPECT_EQ(request->GetValue("Cookies/Cookie[4]/Value"), "...");
  // The stored request's text elements are gone: each list stands once, with rows only.
  EXPECT_EQ(request->Select("Cookies")->Count(), 1);
  EXPECT_EQ(request->Select("Cookies/text()")->Count(), 0);
  EXPECT_EQ(request->Select("HTTPFields")->Count(), 1);
  EXPECT_EQ(request->Select("Context")->Count(), 0);
  EXPECT_EQ(request->GetValue("GlobalParams"), "SiteName=Cars,DBPassword=...");
  EXPECT_EQ(request->GetValue("HTTPFields/HTTPField[Name='Host']/Value"), "example.test");
  EXPECT_EQ(request->GetValue("HTTPFields/HTTPField[Name='X-Password']/Value"), "...");
  EXPECT_EQ(request->GetValue("Contexts/Context[Name='Action']/Value"), "UPLOAD");
  EXPECT_EQ(request->GetValue("Contexts/Context[Name='UserPassword']/Value"), "...");
  EXPECT_EQ(request->GetValue("Contexts/Context[Name='zolt_session']/Value"), "...");
  // The call stack keeps its text and gets its lines; the lists come last, in this order.
  EXPECT_NE(request->GetValue("CallStack"), "");
  ASSERT_EQ(request->Select("CallStacks/CallStack")->Count(), 2);
  EXPECT_EQ(request->GetValue("CallStacks/CallStack[2]"), "second, with a comma");
  const auto children = request->Select("*");
  std::vector<std::string> last;
  for (children->First(); !children->Eof(); children->Next()) last.push_back(children->NodeName());
  ASSERT_GE(last.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(last.end() - 4, last.end()),
            (std::vector<std::string>{"HTTPFields", "Cookies", "Contexts", "CallStacks"}));
}

TEST_F(InspectionTest, RowsSplitAtTheFirstSeparatorAndTextRowsKeepEachEntry) {
  TWideStrings list;
  list.SetCommaText("x=1=2,plain");
  const auto output = NewOutput();
  XMLAdm::AddNameValueRows(*output, list, "Item");
  XMLAdm::AddTextRows(*output, list, "Line");
  EXPECT_EQ(output->GetValue("Items/Item[1]/Name"), "x");
  EXPECT_EQ(output->GetValue("Items/Item[1]/Value"), "1=2");
  EXPECT_EQ(output->GetValue("Items/Item[2]/Name"), "");
  EXPECT_EQ(output->GetValue("Lines/Line[1]"), "x=1=2");
  EXPECT_EQ(output->GetValue("Lines/Line[2]"), "plain");
}

TEST_F(InspectionTest, TheThreadListShowsEveryRegisteredThreadInOrder) {
  ParkedThread idle("TIdleThread");
  ParkedThread running("TRunningThread");
  running.SetInfos("Pool=Main");
  running.Resume();
  const auto output = NewOutput();

  XMLAdm::AppendThreads(*output);

  EXPECT_EQ(output->GetValue("Threads/@Count"), "2");
  EXPECT_EQ(output->GetValue("Threads/Thread[1]/Name"), "TIdleThread");
  EXPECT_EQ(output->GetValue("Threads/Thread[1]/Suspended"), "1");
  EXPECT_EQ(output->GetValue("Threads/Thread[2]/Name"), "TRunningThread");
  EXPECT_EQ(output->GetValue("Threads/Thread[2]/Suspended"), "0");
  EXPECT_EQ(output->GetValue("Threads/Thread[2]/Infos"), "Pool=Main");
  EXPECT_EQ(output->GetValue("Threads/Thread[2]/ID"), std::to_string(running.ID()));
  const auto settings = platform::os::CurrentRegionalSettings();
  EXPECT_EQ(output->GetValue("Threads/Thread[1]/DateCreated"),
            settings->FormatShortDate(idle.StartTime()));
  EXPECT_EQ(output->GetValue("Threads/Thread[1]/TimeCreated"),
            settings->FormatLongTime(idle.StartTime()));
}

TEST_F(InspectionTest, TheRequestListShowsEachLiveRequestAndItsStackUnlessSkipped) {
  const auto upload = Listed("Action=ZOLT_UPLOADFILE,Request.RemoteHost=client.test,ZOLT_UserID=7");
  upload->SetRequestContentLength(1000);
  upload->SetRequestContentReadClient(250);
  upload->SetAsync(true);
  upload->Stack("TXMLService.Execute");
  const auto anonymous = Listed("Request.RemoteAddr=10.0.0.9");

  for (const bool skip : {false, true}) {
    const auto output = NewOutput();
    XMLAdm::AppendRequests(*output, skip);
    EXPECT_EQ(output->GetValue("Requests/@Count"), std::to_string(requests.Count()));
    const std::string at = "Requests/Request[ID='" + std::to_string(upload->GetRequestNo()) + "']";
    EXPECT_EQ(output->GetValue(at + "/Action"), "ZOLT_UPLOADFILE");
    EXPECT_EQ(output->GetValue(at + "/RemoteHost"), "client.test");
    EXPECT_EQ(output->GetValue(at + "/ZOLT_UserID"), "7");
    EXPECT_EQ(output->GetValue(at + "/Async"), "1");
    EXPECT_EQ(output->GetValue(at + "/RequestContentLength"), "1000");
    EXPECT_EQ(output->GetValue(at + "/RequestContentReadClient"), "250");
    EXPECT_EQ(output->GetValue(at + "/ResponseContentWriteClient"), "0");
    EXPECT_EQ(output->Select(at + "/CALLSTACK/LINE")->Count(), skip ? 0 : 1) << skip;
    if (!skip) {
      EXPECT_EQ(output->GetValue(at + "/CALLSTACK/LINE"), "TXMLService.Execute");
    }
    const std::string other =
        "Requests/Request[ID='" + std::to_string(anonymous->GetRequestNo()) + "']";
    EXPECT_EQ(output->GetValue(other + "/ZOLT_UserID"), "10.0.0.9");
    EXPECT_EQ(output->GetValue(other + "/Async"), "0");
  }
}

TEST_F(InspectionTest, WithoutRegistriesTheListsAreLeftOut) {
  ThreadList = nullptr;
  RequestList = nullptr;
  const auto output = NewOutput();
  XMLAdm::AppendThreads(*output);
  XMLAdm::AppendRequests(*output, false);
  EXPECT_EQ(output->Select("*")->Count(), 0);
}

TEST_F(InspectionTest, AnUploadStopMarksOnlyTheFirstHolderAndOnlyForItsOwnerOrTheSupervisor) {
  struct Case {
    const char* name;
    const char* id;
    bool supervisor;
    const char* caller;
    XMLAdm::TUploadStop result;
    const char* firstMark;
  };
  const Case cases[] = {
      {"SupervisorStopsFirstMatch", "U1", true, "", XMLAdm::TUploadStop::Stopped, "1"},
      {"OwnerStopsOwnUpload", "U1", false, "7", XMLAdm::TUploadStop::Stopped, "1"},
      {"OtherUserIsRefused", "U1", false, "8", XMLAdm::TUploadStop::Refused, ""},
      {"AnonymousIsRefused", "U1", false, "", XMLAdm::TUploadStop::Refused, ""},
      {"UnknownIdChangesNothing", "U9", true, "", XMLAdm::TUploadStop::None, ""},
      {"EmptyIdChangesNothing", "", true, "", XMLAdm::TUploadStop::None, ""},
  };
  for (const Case& each : cases) {
    const auto first = Listed("ZOLT_RequestID=U1,ZOLT_UserID=7");
    const auto second = Listed("ZOLT_RequestID=U1,ZOLT_UserID=8");
    EXPECT_EQ(XMLAdm::StopUpload(each.id, each.supervisor, each.caller), each.result) << each.name;
    EXPECT_EQ(first->Context()->GetValue("ZOLT_UploadKilled"), each.firstMark) << each.name;
    // The search ends at the first holder, whoever owns the second.
    EXPECT_EQ(second->Context()->GetValue("ZOLT_UploadKilled"), "") << each.name;
  }
}

TEST_F(InspectionTest, AKillUploadByAnotherUserIsRefusedAndBySupervisorOrOwnerStops) {
  const auto upload = Listed("ZOLT_RequestID=U1,ZOLT_UserID=7");
  auto initParams = MakeRef<TXMLHashMap>();
  initParams->SetCommaText("ZOLT_SupervisorEmail=root@example.test,ZOLT_SupervisorPassword=pw");
  const auto caller = Listed("ZOLT_RequestID=U1,ZOLT_UserID=8");
  caller->SetInitParams(initParams.get());

  EXPECT_EQ(FailureText([&] { XMLAdm::KillUpload(*caller); }),
            "ZOLT_ADM_AUTHENTIFICATION_REQUIRED");
  EXPECT_EQ(upload->Context()->GetValue("ZOLT_UploadKilled"), "");

  caller->Context()->SetValue("ZOLT_UserID", "7");
  XMLAdm::KillUpload(*caller);
  EXPECT_EQ(upload->Context()->GetValue("ZOLT_UploadKilled"), "1");

  upload->Context()->SetValue("ZOLT_UploadKilled", "");
  caller->Context()->SetCommaText(
      "ZOLT_RequestID=U1,ZOLT_SupervisorEmail=root@example.test,ZOLT_SupervisorPassword=pw");
  XMLAdm::KillUpload(*caller);
  EXPECT_EQ(upload->Context()->GetValue("ZOLT_UploadKilled"), "1");
  // The caller holds the id too, after the upload: the first holder only is marked.
  EXPECT_EQ(caller->Context()->GetValue("ZOLT_UploadKilled"), "");
}

TEST_F(InspectionTest, TheProgressErrorLineKeepsTheMessageInsideItsScriptString) {
  EXPECT_EQ(XMLAdm::ProgressErrorLine("Can't \"read\"\r\nfile"),
            "<script>SEL('Can\\x27t \\x22read\\x22file');</script>");
  EXPECT_EQ(XMLAdm::ProgressErrorLine("</script><b>"),
            "<script>SEL('\\x3C/script\\x3E\\x3Cb\\x3E');</script>");
}

TEST_F(InspectionTest, AServedRequestIsFoundByIndexAndIndexesOutsideThePoolAreRefused) {
  TXMLCollectionPool pool("Main");
  auto* idle = new TXMLCollection();
  auto* busy = new TXMLCollection();
  pool.Collections.emplace_back(idle);
  pool.Collections.emplace_back(busy);
  busy->SetXMLRequest(request.get());

  EXPECT_FALSE(XMLAdm::ServedRequest(pool, 0));
  EXPECT_EQ(XMLAdm::ServedRequest(pool, 1).get(), request.get());
  for (const int index : {-1, 2})
    EXPECT_EQ(FailureText([&] { XMLAdm::ServedRequest(pool, index); }),
              "Bad index for XMLCollection")
        << index;
  busy->SetXMLRequest(nullptr);
}

TEST_F(InspectionTest, ACachedProfileIsCopiedUnderUserAndAnUncachedOneGivesNothing) {
  app().InitParams->SetValue("ZOLT_ProfileDir", folder.Path() + "/profiles");
  folder.Write("profiles/7.xml", "<Profile><Language>fr</Language></Profile>");
  Set("ZOLT_UserID", "7");
  app().LoadProfile(request.get());
  const auto output = NewOutput();

  XMLAdm::AppendCachedProfile(app(), "8", *output);
  EXPECT_EQ(output->Select("User")->Count(), 0);
  XMLAdm::AppendCachedProfile(app(), "7", *output);
  EXPECT_EQ(output->GetValue("User/Profile/Language"), "fr");
}

// A request answering a browser, whose writes to the client can be read back.
struct BrowserRequest {
  Ref<platform::host::TMemoryWebRequest> web =
      MakeRef<platform::host::TMemoryWebRequest>("GET", ModuleTestFields{});
  Ref<platform::host::TMemoryWebResponse> response = MakeRef<platform::host::TMemoryWebResponse>();
  Ref<TXMLRequest> request = MakeRef<TXMLRequest>(web, response);
};

TEST_F(InspectionTest, AProgressPageEndsWithTheErrorLineAndItsFooter) {
  folder.Write("adm/ZOLT_Progress.Footer.html", "<p class=\"{$ZOLT_ProgressBodyClass}\"/></body>");
  BrowserRequest browser;
  IXMLContext& context = *browser.request->Context();
  context.SetValue("ExceptionMessage", "Line 'one'\r\n</script>");

  EXPECT_FALSE(XMLAdm::EndProgressPageWithError(*browser.request, context, folder.Path() + "/adm"));
  EXPECT_EQ(browser.web->Written(), "");

  context.SetValue("ZOLT_Progress.Current", "3");
  EXPECT_TRUE(XMLAdm::EndProgressPageWithError(*browser.request, context, folder.Path() + "/adm"));
  EXPECT_EQ(browser.web->Written(),
            "<script>SEL('Line \\x27one\\x27\\x3C/script\\x3E');</script>"
            "<p class=\"ProgressBody\"/></body>");
}

TEST_F(InspectionTest, TheErrorPageCopiesTheExceptionDocumentAndItsMessage) {
  Set("ZOLT_ExceptionXML",
      "<document>\r\n<ContactEmail>admin@example.test</ContactEmail>\r\n<LogFile>x.log</LogFile>"
      "<URL><![CDATA[/ZOLT_Dashboard?a=1]]></URL></document>");
  Set("ExceptionMessage", "ZOLT_ADM_AUTHENTIFICATION_REQUIRED");
  const auto output = NewOutput();

  XMLAdm::AppendExceptionDocument(Context(), *output);

  EXPECT_EQ(output->GetValue("ContactEmail"), "admin@example.test");
  EXPECT_EQ(output->GetValue("LogFile"), "x.log");
  EXPECT_EQ(output->GetValue("URL"), "/ZOLT_Dashboard?a=1");
  EXPECT_EQ(output->GetValue("ExceptionMessage"), "ZOLT_ADM_AUTHENTIFICATION_REQUIRED");

  Set("ZOLT_ExceptionXML", "<document><unclosed></document>");
  EXPECT_NE(FailureText([&] { XMLAdm::AppendExceptionDocument(Context(), *NewOutput()); }), "");
}

}  // namespace
}  // namespace zolt::testsupport
