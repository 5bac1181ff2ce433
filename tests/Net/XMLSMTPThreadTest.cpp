#include "Source/Net/XMLSMTPThread.h"

#include <gtest/gtest.h>

#include "tests/Net/SmtpTestSupport.h"

namespace zolt {
namespace {

using testsupport::ScriptedSmtp;
using testsupport::WaitUntil;

// What the handlers of one threaded send saw; its end is known when the thread frees it.
struct Outcome : TObject {
  std::mutex lock;
  std::vector<std::string> retriesAtFailure;  // X-MaxRetries as each OnFailure saw it
  int successes = 0;
  std::atomic<bool>* freed = nullptr;
  ~Outcome() override { *freed = true; }
};

// Runs one threaded send of a message to port with the given X-MaxRetries (none when null)
// and waits until the thread has freed itself.
struct ThreadedSend {
  std::vector<std::string> retriesAtFailure;
  int successes = 0;
  std::string finalRetries;

  // change prepares the message; onFailure runs in the failure handler after what it records.
  ThreadedSend(const std::string& port, const char* maxRetries,
               std::function<void(TXMLSMTP&)> change = nullptr,
               std::function<void(TXMLSMTP&)> onFailure = nullptr) {
    auto* smtp = new TXMLSMTP();
    smtp->RemoteHost = "127.0.0.1";
    smtp->RemotePort = port;
    smtp->Timeout = 2000;
    smtp->HeloName = "client.zolt.test";
    smtp->FromAddress = "sender@zolt.test";
    smtp->AddTo("to@zolt.test", "");
    smtp->Subject = testsupport::UniqueMarker();
    smtp->Body = "body";
    if (maxRetries != nullptr) smtp->Headers.SetValues("X-MaxRetries", maxRetries);
    if (change) change(*smtp);
    std::atomic<bool> freed{false};
    auto* outcome = new Outcome();
    outcome->freed = &freed;
    auto* thread = new TXMLSMTPThread();
    thread->SMTP = smtp;
    thread->Data = outcome;
    thread->OwnsData = true;
    thread->OnFailure = [this, onFailure](TObject* data, TXMLSMTPThread* sender,
                                          const std::exception&) {
      auto* o = static_cast<Outcome*>(data);
      const std::lock_guard<std::mutex> hold(o->lock);
      o->retriesAtFailure.push_back(sender->SMTP->Headers.Values("X-MaxRetries"));
      retriesAtFailure = o->retriesAtFailure;
      if (onFailure) onFailure(*sender->SMTP);
      finalRetries = sender->SMTP->Headers.Values("X-MaxRetries");
    };
    thread->OnSuccess = [this](TObject* data, TXMLSMTPThread* sender) {
      auto* o = static_cast<Outcome*>(data);
      const std::lock_guard<std::mutex> hold(o->lock);
      successes = ++o->successes;
      finalRetries = sender->SMTP->Headers.Values("X-MaxRetries");
    };
    thread->Resume();
    EXPECT_TRUE(WaitUntil([&] { return freed.load(); }, 20000));
  }
};

// A relay that is always busy: every attempt is a connection refused with 421.
class SmtpThread : public ::testing::Test {
 protected:
  ScriptedSmtp busy_{testsupport::Replies{{"GREETING", "421 busy, try later"}}, 10};
};

TEST_F(SmtpThread, EachRetryCountsDownAndReportsUntilNoneIsLeft) {
  ThreadedSend send(busy_.Port(), "3");
  EXPECT_EQ(send.retriesAtFailure, (std::vector<std::string>{"2", "1", "0"}));
  EXPECT_EQ(send.successes, 0);
  EXPECT_EQ(busy_.Accepted(), 3);
}

TEST_F(SmtpThread, OneRetryMeansOneAttempt) {
  ThreadedSend send(busy_.Port(), "1");
  EXPECT_EQ(send.retriesAtFailure, (std::vector<std::string>{"0"}));
  EXPECT_EQ(busy_.Accepted(), 1);
}

TEST_F(SmtpThread, NoRetryLeftStillMakesOneAttemptAndReportsIt) {
  ThreadedSend send(busy_.Port(), "0");
  EXPECT_EQ(send.retriesAtFailure, (std::vector<std::string>{"0"}));
  EXPECT_EQ(busy_.Accepted(), 1);
}

TEST_F(SmtpThread, AMissingOrNonNumericCountAllowsOneAttempt) {
  for (const char* retries : {static_cast<const char*>(nullptr), "many"}) {
    const int before = busy_.Accepted();
    ThreadedSend send(busy_.Port(), retries);
    EXPECT_EQ(send.retriesAtFailure, (std::vector<std::string>{"0"}));
    EXPECT_EQ(busy_.Accepted(), before + 1);
  }
}

TEST_F(SmtpThread, AHandlerMayEndTheRetries) {
  // The count is the header's as the handler leaves it.
  ThreadedSend send(busy_.Port(), "5", nullptr,
                    [](TXMLSMTP& smtp) { smtp.Headers.SetValues("X-MaxRetries", "0"); });
  EXPECT_EQ(send.retriesAtFailure, (std::vector<std::string>{"4"}));
  EXPECT_EQ(busy_.Accepted(), 1);
}

// The relay sinks of scripts/services.
class SmtpRelayThread : public ::testing::Test {
 protected:
  testsupport::NeedsServer needs_{testsupport::Server::Smtp};
};

TEST_F(SmtpRelayThread, AGreylistedMailIsDeliveredAtTheSecondAttempt) {
  ZOLT_REQUIRE_SMTP();
  std::string marker;
  ThreadedSend send(testsupport::Env("ZOLT_SMTP_PORT"), "3", [&](TXMLSMTP& smtp) {
    smtp.ToList.Clear();
    smtp.AddTo("greylist-" + smtp.Subject + "@zolt.test", "");
    marker = smtp.Subject;
  });
  EXPECT_EQ(send.retriesAtFailure, (std::vector<std::string>{"2"}));
  EXPECT_EQ(send.successes, 1);
  EXPECT_EQ(send.finalRetries, "2");
  const testsupport::StoredMail mail = testsupport::FindMail(testsupport::Env("ZOLT_SMTP_DIR"), marker);
  EXPECT_NE(mail.Data.find("X-ErrorCode: 451\r\n"), std::string::npos) << mail.Data;
  EXPECT_EQ(mail.Data.find("X-MaxRetries"), std::string::npos);
}

}  // namespace
}  // namespace zolt
