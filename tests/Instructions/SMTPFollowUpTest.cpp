// The follow-up actions of a threaded SMTP instruction, end to end: a request dispatched on the
// User pool runs a gram whose mail goes to the aiosmtpd sink on a mail thread; the thread's
// outcome queues OnSuccess or OnFailure with the application's asynchronous thread, which runs
// it on the Async pool after the first request has ended. The follow-up's gram saves context
// values into files of the test's folder, so what the queued action saw is read back from them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Source/Core/XMLThread.h"
#include "Source/Server/Dispatch/XMLAsyncThread.h"
#include "tests/Net/SmtpTestSupport.h"
#include "tests/Server/DispatchFixture.h"
#include "tests/support/TestServers.h"

namespace zolt::testsupport {
namespace {

namespace fs = std::filesystem;

// Saves the context value name into out/<Marker>.<name>.
std::string SaveValue(const std::string& name) {
  return "<File Name=\"Save" + name + "\" Method=\"SAVE\" Source=\"CONTEXT\" FieldName=\"" + name +
         "\" FileName=\"out/{$Marker}." + name + "\" Unicode=\"false\"/>";
}

class SMTPFollowUp : public DispatchTest {
 protected:
  void SetUp() override {
    ZOLT_REQUIRE_SMTP();
    DispatchTest::SetUp();
    SetInitParams("SMTP_Host=127.0.0.1,SMTP_Port=" + Env("ZOLT_SMTP_PORT") +
                  ",SMTP_HeloName=web.zolt.test,SMTP_ReceiveTimeOut=3000");
    const std::string mail =
        "<SMTP Name=\"Mail\" Threaded=\"1\"><FromAddress>shop@zolt.test</FromAddress>"
        "<ToAddress>{$To}</ToAddress><Subject>{$Marker}</Subject><Body>Your order</Body>"
        "<MaxRetries>{$Retries}</MaxRetries><OnFailure>MailFailed</OnFailure>"
        "<OnSuccess>MailSent</OnSuccess></SMTP>";
    const std::string lost =
        "<SMTP Name=\"Mail\" Threaded=\"1\"><FromAddress>shop@zolt.test</FromAddress>"
        "<ToAddress>ann@zolt.test</ToAddress><Subject>{$Marker}</Subject>"
        "<OnSuccess>Nowhere</OnSuccess></SMTP>";
    WriteServices("Shop",
                  {Service("Order", mail), Service("OrderLost", lost),
                   Service("MailSent", SaveValue("Customer")),
                   Service("MailFailed", SaveValue("Customer") + SaveValue("SMTPException") +
                                             SaveValue("MaxRetries"))});
    fs::create_directories(folder / "shop/out");
    MakePool("User", 1);
    MakePool("Async", 1);
    application.app.AsyncThread =
        std::make_unique<TXMLAsyncThread>(application.app, folder / "queue");
    // Only the mail threads go to this registry.
    savedThreads_ = ThreadList.exchange(&mailThreads_);
    registered_ = true;
  }
  void TearDown() override {
    if (registered_) {
      EXPECT_TRUE(MailThreadsDone());
      ThreadList = savedThreads_;
    }
    application.app.AsyncThread.reset();
    DispatchTest::TearDown();
  }

  // Orders with a mail to the address to, and waits until the mail thread has ended and the
  // asynchronous thread has nothing left to run.
  void Order(const std::string& to, const std::string& retries = "2") {
    const int before = RunsQueued();
    const auto request =
        NewRequest({{"Marker", marker}, {"To", to}, {"Retries", retries}, {"Customer", "Ann"}});
    application.app.DispatchRequest(request.get(), "Order");
    ASSERT_EQ(request->GetDispatchedActions().CommaText(), "ORDER") << request->GetContent();
    // The request ended before its mail was sent: the follow-up runs on the copy.
    EXPECT_EQ(request->Context()->GetValue("ZOLT_Async"), "");
    ASSERT_TRUE(MailThreadsDone());
    TXMLAsyncThread& async = *application.app.AsyncThread;
    ASSERT_TRUE(Eventually(
        [&] { return RunsQueued() > before && async.Queue().Count() == 0 && async.Suspended(); }));
  }
  int RunsQueued() const {
    return application.app.AsyncThread->Finished() + application.app.AsyncThread->Failed();
  }
  StoredMail Stored() const {
    StoredMail mail;
    WaitUntil([&] { return !(mail = FindMail(Env("ZOLT_SMTP_DIR"), marker)).Data.empty(); });
    return mail;
  }
  bool MailThreadsDone() {
    return WaitUntil([this] { return mailThreads_.Count() == 0; }, 20000);
  }
  // What the follow-up saved of the context value name; "(none)" when it saved nothing.
  std::string Saved(const std::string& name) const {
    std::ifstream in(folder / ("shop/out/" + marker + "." + name), std::ios::binary);
    if (!in) return "(none)";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string marker = UniqueMarker();
  NeedsServer needs_{Server::Smtp};

 private:
  TThreadList mailThreads_;
  TThreadList* savedThreads_ = nullptr;
  bool registered_ = false;
};

TEST_F(SMTPFollowUp, ADeliveredMailQueuesOnSuccessOnceWithTheCopiedContext) {
  Order("ann@zolt.test");
  EXPECT_EQ(Stored().Envelope, (std::vector<std::string>{"shop@zolt.test", "ann@zolt.test"}));
  EXPECT_EQ(application.app.AsyncThread->Finished(), 1);
  EXPECT_EQ(application.app.AsyncThread->Failed(), 0);
  EXPECT_EQ(Saved("Customer"), "Ann");
  EXPECT_EQ(trace.CountOf("TXMLSMTPThread.Execute - Handling exception"), 0);
}

TEST_F(SMTPFollowUp, ARefusedMailIsTriedAsOftenAsAllowedAndQueuesOnFailureOnceAfterTheLastTry) {
  const struct {
    const char* Retries;
    int Tries;
  } cases[] = {{"2", 2}, {"0", 1}};  // none left from the start still gets its one attempt
  const std::string tried = "TXMLSMTPThread.Execute - Handling exception";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("MaxRetries ") + c.Retries);
    marker = UniqueMarker();
    const int triesBefore = trace.CountOf(tried);
    const int runsBefore = RunsQueued();
    Order("reject-" + marker + "@zolt.test", c.Retries);
    EXPECT_EQ(trace.CountOf(tried) - triesBefore, c.Tries) << trace.AllText();
    EXPECT_EQ(application.app.AsyncThread->Finished(), runsBefore + 1);
    EXPECT_EQ(application.app.AsyncThread->Failed(), 0);
    EXPECT_EQ(Saved("Customer"), "Ann");
    EXPECT_EQ(Saved("MaxRetries"), "0");
    EXPECT_NE(Saved("SMTPException").find("550"), std::string::npos) << Saved("SMTPException");
    EXPECT_TRUE(FindMail(Env("ZOLT_SMTP_DIR"), marker).Data.empty());
  }
}

TEST_F(SMTPFollowUp, AFollowUpNobodyServesIsTracedAndTheMailStandsDelivered) {
  const auto request = NewRequest({{"Marker", marker}});
  application.app.DispatchRequest(request.get(), "OrderLost");
  ASSERT_TRUE(MailThreadsDone());
  EXPECT_FALSE(Stored().Data.empty());
  EXPECT_TRUE(trace.Has("Queue - Nowhere not queued: Component \"Nowhere\" not found."))
      << trace.AllText();
  EXPECT_EQ(application.app.AsyncThread->Queue().Count(), 0);
  EXPECT_EQ(application.app.AsyncThread->Finished(), 0);
}

}  // namespace
}  // namespace zolt::testsupport
