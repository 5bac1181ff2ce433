// The inspection actions of the administration module, run on a real application with pools:
// the request dump of a busy collection and its bad indexes, the thread and request lists, the
// upload stop by the owner, the profile dump and the error page with and without a progress
// page, each rendered through its style sheet.

#include <gtest/gtest.h>

#include <string>

#include "Source/Core/RequestList.h"
#include "Source/Core/XMLThread.h"
#include "platform/host/MemoryWebObjects.h"
#include "tests/Modules/XMLAdm/AdmFixture.h"
#include "tests/Modules/XMLAdm/ParkedThread.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

class InspectionActionsTest : public AdmTest {
 protected:
  void SetUp() override {
    savedRequests_ = RequestList.exchange(&requests);
    savedThreads_ = ThreadList.exchange(&threads);
    AdmTest::SetUp();
    pool = &MakePool("User", 2);
    busy = CollectionOf(*pool, 1);
    served = MakeRef<TXMLRequest>(nullptr, nullptr, wallClock);
    served->Context()->SetCommaText(
        "Action=ZOLT_UPLOADFILE,Request.RemoteHost=client.test,ZOLT_UserID=7,"
        "ZOLT_RequestID=U1,ZOLT_Session=S3SS,CardPassword=C4RD");
    TWideStrings cookies;
    cookies.SetCommaText("a=1,b=2");
    served->SetCookies(cookies);
    served->Stack("TXMLService.Execute UPLOAD");
    busy->SetXMLRequest(served.get());
  }
  void TearDown() override {
    busy->SetXMLRequest(nullptr);
    AdmTest::TearDown();
    ThreadList = savedThreads_;
    RequestList = savedRequests_;
  }
  // The output document of a successful run of action.
  IXMLCursor::Ref Document(const std::string& action) {
    EXPECT_EQ(Run(action), "") << action;
    return Output();
  }

  TRequestList requests;
  TThreadList threads;
  TXMLCollectionPool* pool = nullptr;
  TXMLCollection* busy = nullptr;
  Ref<TXMLRequest> served;

 private:
  TRequestList* savedRequests_ = nullptr;
  TThreadList* savedThreads_ = nullptr;
};

TEST_F(InspectionActionsTest, TheDumpOfABusyCollectionShowsItsListsWithoutItsSecrets) {
  SignIn();
  Set("XMLCollectionNo", "1");
  const auto output = Document("ZOLT_DumpRequest");
  EXPECT_EQ(output->Select("Request/Cookies/Cookie")->Count(), 2);
  EXPECT_EQ(output->GetValue("Request/Cookies/Cookie[2]/Name"), "b");
  EXPECT_EQ(output->GetValue("Request/Contexts/Context[Name='ZOLT_UserID']/Value"), "7");
  EXPECT_EQ(output->GetValue("Request/CallStacks/CallStack"), "TXMLService.Execute UPLOAD");
  const std::string page = Render("ZOLT_DumpRequest");
  for (const char* secret : {"S3SS", "C4RD"}) {
    EXPECT_EQ(output->XML().find(secret), std::string::npos) << secret;
    EXPECT_EQ(page.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(page.find("ZOLT_UPLOADFILE"), std::string::npos) << page;
  EXPECT_NE(page.find("TXMLService.Execute UPLOAD"), std::string::npos) << page;
}

TEST_F(InspectionActionsTest, TheDumpIndexDefaultsToTheFirstCollectionAndRefusesOthersOutside) {
  SignIn();
  const struct {
    const char* index;
    const char* failure;  // a part of the failure; empty: the idle first collection
  } cases[] = {
      {"", ""},
      {"first", ""},
      {"0", ""},
      {"-1", "Bad index for XMLCollection"},
      {"2", "Bad index for XMLCollection"},
  };
  for (const auto& each : cases) {
    Set("XMLCollectionNo", each.index);
    if (*each.failure == '\0') {
      EXPECT_EQ(Document("ZOLT_DumpRequest")->Select("Request")->Count(), 0) << each.index;
    } else {
      const std::string failure = Run("ZOLT_DumpRequest");
      EXPECT_NE(failure.find(each.failure), std::string::npos) << each.index << ": " << failure;
    }
  }
  Set("XMLCollectionNo", "1");
  Set("ZOLT_Pool", "Nowhere");
  EXPECT_NE(Run("ZOLT_DumpRequest").find("Pool Nowhere not found"), std::string::npos);
}

TEST_F(InspectionActionsTest, TheListsShowTheLiveThreadsAndTheBusyCollectionsRequest) {
  ParkedThread parked;
  parked.SetInfos("Pool[User]");
  parked.Resume();
  SignIn();

  const auto threadList = Document("ZOLT_ListThreads");
  EXPECT_EQ(threadList->GetValue("Threads/@Count"), "1");
  EXPECT_EQ(threadList->GetValue("Threads/Thread/Infos"), "Pool[User]");
  const std::string threadPage = Render("ZOLT_ListThreads");
  EXPECT_NE(threadPage.find("TParkedThread"), std::string::npos) << threadPage;

  const auto requestList = Document("ZOLT_ListRequests");
  EXPECT_EQ(requestList->GetValue("Requests/@Count"), "2");
  const std::string at = "Requests/Request[ID='" + std::to_string(served->GetRequestNo()) + "']";
  EXPECT_EQ(requestList->GetValue(at + "/Action"), "ZOLT_UPLOADFILE");
  EXPECT_EQ(requestList->GetValue(at + "/CALLSTACK/LINE"), "TXMLService.Execute UPLOAD");
  const std::string requestPage = Render("ZOLT_ListRequests");
  EXPECT_NE(requestPage.find("client.test"), std::string::npos) << requestPage;

  Set("SkipCallStack", "1");
  EXPECT_EQ(Document("ZOLT_ListRequests")->Select("Requests/Request/CALLSTACK")->Count(), 0);
}

TEST_F(InspectionActionsTest, TheOwnerOfAnUploadMayStopItAndNobodyElseButTheSupervisor) {
  Set("ZOLT_RequestID", "U1");
  Set("ZOLT_UserID", "8");
  EXPECT_EQ(Run("ZOLT_KillUpload"), "ZOLT_ADM_AUTHENTIFICATION_REQUIRED");
  EXPECT_EQ(served->Context()->GetValue("ZOLT_UploadKilled"), "");

  Set("ZOLT_UserID", "7");
  EXPECT_EQ(Run("ZOLT_KillUpload"), "");
  EXPECT_EQ(served->Context()->GetValue("ZOLT_UploadKilled"), "1");

  served->Context()->SetValue("ZOLT_UploadKilled", "");
  Set("ZOLT_UserID", "");
  SignIn();
  EXPECT_EQ(Run("ZOLT_KillUpload"), "");
  EXPECT_EQ(served->Context()->GetValue("ZOLT_UploadKilled"), "1");
}

TEST_F(InspectionActionsTest, TheProfileDumpCopiesTheCachedProfile) {
  app().InitParams->SetValue("ZOLT_ProfileDir", folder.Path() + "/profiles");
  folder.Write("profiles/7.xml", "<Profile><Skin>Blue</Skin></Profile>");
  app().LoadProfile(served.get());
  SignIn();
  Set("UserID", "7");
  EXPECT_EQ(Document("ZOLT_DumpProfileUser")->GetValue("User/Profile/Skin"), "Blue");
  Set("UserID", "8");
  EXPECT_EQ(Document("ZOLT_DumpProfileUser")->Select("User")->Count(), 0);
}

TEST_F(InspectionActionsTest, TheErrorPageShowsTheMessageAndAsksForTheSupervisorWhenNeeded) {
  const auto exceptionXML = [](const std::string& url) {
    return "<document><ContactEmail>help@example.test</ContactEmail><LogFile>e.log</LogFile>"
           "<URL><![CDATA[" +
           url + "]]></URL></document>";
  };
  struct Case {
    const char* name;
    const char* message;
    const char* url;
    bool form;
    const char* action;  // the form's action attribute, empty for none
  };
  const Case cases[] = {
      {"PlainError", "Cannot <open> file", "/Home", false, ""},
      {"SupervisorAsked", "ZOLT_ADM_AUTHENTIFICATION_REQUIRED", "/ZOLT_Dashboard?ZOLT_Pool=User",
       true, "action=\"/ZOLT_Dashboard?ZOLT_Pool=User\""},
      // The password is never posted to another server.
      {"ForeignAddress", "ZOLT_ADM_AUTHENTIFICATION_REQUIRED", "//elsewhere.test/x", true, ""},
  };
  for (const Case& each : cases) {
    Set("ZOLT_ExceptionXML", exceptionXML(each.url));
    Set("ExceptionMessage", each.message);
    EXPECT_EQ(Document("FormError")->GetValue("LogFile"), "e.log") << each.name;
    const std::string page = Render("FormError");
    EXPECT_NE(page.find("help@example.test"), std::string::npos) << each.name << page;
    EXPECT_EQ(page.find("<open>"), std::string::npos) << each.name << page;
    EXPECT_EQ(page.find("name=\"ZOLT_SupervisorPassword\"") != std::string::npos, each.form)
        << each.name << page;
    if (*each.action != '\0')
      EXPECT_NE(page.find(each.action), std::string::npos) << each.name << page;
    else
      EXPECT_EQ(page.find("action="), std::string::npos) << each.name << page;
  }
}

TEST_F(InspectionActionsTest, AFailedProgressPageGetsOnlyTheErrorLineAndTheFooter) {
  auto web = MakeRef<platform::host::TMemoryWebRequest>(
      "GET", std::vector<std::pair<std::string, std::string>>{});
  request = MakeRef<TXMLRequest>(web, response, wallClock);
  request->SetInitParams(app().InitParams.get());
  collection->SetXMLRequest(request.get());
  // The footer of the application's own progress pages.
  folder.Write("XML/ZOLT_Progress.Footer.html", "</body></html>");
  Set("ZOLT_ExceptionXML", "<document><LogFile>e.log</LogFile></document>");
  Set("ExceptionMessage", "Line 'one'\r\n</script>");
  Set("ZOLT_Progress.Current", "4");

  const std::string page = Render("FormError");
  EXPECT_EQ(web->Written(),
            "<script>SEL('Line \\x27one\\x27\\x3C/script\\x3E');</script></body></html>");
  // No page follows the footer.
  EXPECT_EQ(page, "");
}

}  // namespace
}  // namespace zolt::testsupport
