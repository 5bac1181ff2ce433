// Direct mail against real exchangers. Direct mail never delivers to this machine, so these tests
// give themselves a private network namespace (root only): its loopback carries 192.0.2.10 and
// 192.0.2.20, each with an SMTP sink on port 25, and a dnsmasq on 127.0.0.1:53 knows the
// domains below. Nothing leaves the namespace: it has no other interface.
//
//   order.zolt.test   MX 20 mx2.zolt.test (192.0.2.20), MX 10 mx1.zolt.test (192.0.2.10)
//   loop.zolt.test    MX 10 lo.zolt.test (127.0.0.1)
// mx1 answers "tempfail" recipients with 451; mx2 accepts them.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Source/Net/XMLSMTP.h"
#include "Source/Net/XMLSMTPResolver.h"
#include "tests/Net/SmtpTestSupport.h"
#include "tests/support/FailureOf.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace zolt {
namespace {

using testsupport::FailureOf;

// Runs a program; its pid, or -1.
pid_t Spawn(const std::vector<std::string>& args) {
  // The pointers lead into the strings of args, so argv is good only while args lives. The closing
  // null ends the array, and args must hold at least the program's name.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is silenced; error output still reaches the test's own.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, with 0 for success.
  return failed == 0 ? pid : -1;
}

// True only for a program that ended by itself with exit code 0. The check for pid > 0 comes first
// because waitpid with -1 would wait for any child, and so could reap one of the servers.
bool RunProgram(const std::vector<std::string>& args) {
  const pid_t pid = Spawn(args);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The namespace and its servers are started once and shared by the tests of the suite, hence the
// static members. StartNamespace returns an empty text on success or the reason it failed, and
// SetUp passes that reason on before each test.
class SmtpDirect : public ::testing::Test {
 protected:
  testsupport::NeedsServer needs_{testsupport::Server::SmtpDirect};
  static void SetUpTestSuite() { problem_ = StartNamespace(); }
  static void TearDownTestSuite() {
    for (pid_t pid : children_) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    children_.clear();
    // Moves the thread back, so that tests run later in this process have the machine's network
    // again. The -1 marks that there is no namespace to return to.
    if (original_ >= 0) {
      setns(original_, CLONE_NEWNET);
      close(original_);
      original_ = -1;
    }
    // The sinks store their mail in this folder, so it goes only after they have ended.
    folder_.reset();
  }

  void SetUp() override { ZOLT_REQUIRE_SERVER(problem_.empty(), problem_, problem_); }

  // Enters a new network namespace on this thread (the tests' thread: the threads they start
  // inherit it) and starts the servers inside.
  static std::string StartNamespace() {
    if (geteuid() != 0) return "direct-mail tests need root for their network namespace";
    // The way back must be opened before unshare, since afterwards this path names the new
    // namespace. O_CLOEXEC keeps the servers from inheriting the descriptor.
    original_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0 || unshare(CLONE_NEWNET) != 0)
      return "direct-mail tests: no network namespace (unshare failed)";
    // The loopback of a new namespace starts out down. It needs both addresses before the sinks
    // can bind to them.
    if (!RunProgram({"ip", "link", "set", "lo", "up"}) ||
        !RunProgram({"ip", "addr", "add", "192.0.2.10/32", "dev", "lo"}) ||
        !RunProgram({"ip", "addr", "add", "192.0.2.20/32", "dev", "lo"}))
      return "direct-mail tests: ip could not set up the namespace's loopback";
    folder_ = std::make_unique<testsupport::TempFolder>();
    const std::string dnsmasq = testsupport::Env("ZOLT_DNS_DNSMASQ").empty()
                                    ? "/usr/sbin/dnsmasq"
                                    : testsupport::Env("ZOLT_DNS_DNSMASQ");
    // The options keep the machine's own configuration, resolvers and hosts file out of the
    // answers. The exchanger with preference 20 is named before the one with 10, so the right
    // order must come from the preference. Names under zolt.test that are not listed are answered
    // here as unknown, on which the unknown-domain test rests.
    children_.push_back(Spawn(
        {dnsmasq, "--keep-in-foreground", "--pid-file", "--conf-file=/dev/null", "--no-resolv",
         "--no-hosts", "--listen-address=127.0.0.1", "--bind-interfaces", "--port=53",
         "--local=/zolt.test/", "--mx-host=order.zolt.test,mx2.zolt.test,20",
         "--mx-host=order.zolt.test,mx1.zolt.test,10", "--host-record=mx1.zolt.test,192.0.2.10",
         "--host-record=mx2.zolt.test,192.0.2.20", "--mx-host=loop.zolt.test,lo.zolt.test,10",
         "--host-record=lo.zolt.test,127.0.0.1"}));
    const std::string ready = *folder_ / "ready";
    children_.push_back(
        Spawn({"/usr/bin/python3", std::string(ZOLT_SOURCE_DIR) + "/scripts/services.d/smtpsink.py",
               "--ready-file", ready, "--sink", "192.0.2.10:25:" + Mx(1) + ":plain", "--sink",
               "192.0.2.20:25:" + Mx(2) + ":accept-tempfail"}));
    // Catches only a program that could not be started; one that starts and then quits shows in
    // the two waits below.
    for (pid_t pid : children_)
      if (pid < 0) return "direct-mail tests: dnsmasq or the SMTP sinks could not start";
    if (!testsupport::WaitUntil([&] { return access(ready.c_str(), F_OK) == 0; }, 15000))
      return "direct-mail tests: the SMTP sinks did not get ready";
    // dnsmasq listens once it answers.
    TWideStrings hosts;
    std::string status;
    // dnsmasq gives no sign of its own, so the same look-up is repeated until it succeeds. An
    // exception or a non-empty status just means another try.
    const bool answered = testsupport::WaitUntil([&] {
      try {
        XMLSMTP::ResolveMX("127.0.0.1", "order.zolt.test", 200, hosts, status);
        return status.empty();
      } catch (const std::exception&) {
        return false;
      }
    });
    return answered ? "" : "direct-mail tests: dnsmasq did not answer";
  }

  // The sink for exchanger n writes its mail here, and the tests look for it here.
  static std::string Mx(int n) { return *folder_ / ("mx" + std::to_string(n)); }

  void Prepare(TXMLSMTP& smtp, const std::string& to) {
    smtp.DirectMail = true;
    smtp.DNSServers = "127.0.0.1";
    smtp.Timeout = 2000;
    smtp.HeloName = "client.zolt.test";
    smtp.FromAddress = "sender@zolt.test";
    smtp.AddTo(to, "");
    // The marker lets FindMail pick out this test's mail, as the folders hold the mail of the
    // whole suite.
    smtp.Subject = marker_;
    smtp.Body = "direct";
  }

  std::string marker_ = testsupport::UniqueMarker();
  static inline std::string problem_;
  static inline int original_ = -1;
  static inline std::vector<pid_t> children_;
  static inline std::unique_ptr<testsupport::TempFolder> folder_;
};

// ResolveMX gives the addresses of the exchangers, not their names. The empty second folder shows
// that one success ends the delivery.
TEST_F(SmtpDirect, TheExchangersComeByPreferenceAndTheBestOneGetsTheMail) {
  TWideStrings hosts;
  std::string status;
  XMLSMTP::ResolveMX("127.0.0.1", "order.zolt.test", 2000, hosts, status);
  ASSERT_EQ(hosts.Count(), 2);
  EXPECT_EQ(hosts.Strings(0), "192.0.2.10");
  EXPECT_EQ(hosts.Strings(1), "192.0.2.20");
  TXMLSMTP smtp;
  Prepare(smtp, "someone@order.zolt.test");
  smtp.Send();
  const testsupport::StoredMail mail = testsupport::FindMail(Mx(1), marker_);
  ASSERT_FALSE(mail.Data.empty());
  EXPECT_NE(mail.Data.find("X-RemoteHost: 192.0.2.10\r\n"), std::string::npos);
  EXPECT_TRUE(testsupport::FindMail(Mx(2), marker_).Data.empty());
}

// The 451 sends the client on to the next exchanger, and Send returns normally because that one
// accepts. The mail stored there already tells of the first refusal, so these headers are set
// before the data goes out again.
TEST_F(SmtpDirect, ATransientRefusalAtTheFirstExchangerDeliversAtTheSecond) {
  TXMLSMTP smtp;
  Prepare(smtp, "tempfail@order.zolt.test");
  smtp.Send();
  EXPECT_TRUE(testsupport::FindMail(Mx(1), marker_).Data.empty());
  const testsupport::StoredMail mail = testsupport::FindMail(Mx(2), marker_);
  ASSERT_FALSE(mail.Data.empty());
  EXPECT_NE(mail.Data.find("X-ErrorCode: 451\r\n"), std::string::npos) << mail.Data;
  EXPECT_NE(mail.Data.find("X-ErrorMessage: 451 4.3.0 try again later\r\n"), std::string::npos);
  EXPECT_NE(mail.Data.find("X-RemoteHost: 192.0.2.20\r\n"), std::string::npos);
  EXPECT_EQ(smtp.Headers.Values("X-ErrorLevelRetry"), "4");
}

TEST_F(SmtpDirect, ADottedDomainIsTheOnlyHost) {
  TXMLSMTP smtp;
  Prepare(smtp, "someone@192.0.2.20");
  // Has to follow Prepare, which names a server. With the list empty, a look-up would raise.
  smtp.DNSServers.clear();  // no look-up is made
  smtp.Send();
  EXPECT_FALSE(testsupport::FindMail(Mx(2), marker_).Data.empty());
}

TEST_F(SmtpDirect, ThisMachineIsNeverAnExchanger) {
  const struct {
    const char* Domain;
    const char* Message;
  } cases[] = {{"127.0.0.1", "127.0.0.1 is invalid for MX address"},
               {"127.0.0.2", "127.0.0.2 is invalid for MX address"},
               {"0x7f.0.0.1", "0x7f.0.0.1 is invalid for MX address"},
               {"2130706433", "2130706433 is invalid for MX address"},
               {"0.0.0.0", "0.0.0.0 is invalid for MX address"},
               {"loop.zolt.test", "127.0.0.1 is invalid for MX address"}};
  for (const auto& c : cases) {
    TXMLSMTP smtp;
    Prepare(smtp, std::string("someone@") + c.Domain);
    EXPECT_EQ(FailureOf([&] { smtp.Send(); }), c.Message) << c.Domain;
    EXPECT_EQ(smtp.Headers.Values("X-ErrorContext"), "INVALID_MX") << c.Domain;
    EXPECT_EQ(smtp.Headers.Values("X-ErrorLevel"), "4");
  }
}

// A name the server does not know gets level 5, where an exchanger on this machine gets level 4.
TEST_F(SmtpDirect, AnUnknownDomainIsAPermanentFailure) {
  TXMLSMTP smtp;
  Prepare(smtp, "someone@nosuch.zolt.test");
  EXPECT_EQ(FailureOf([&] { smtp.Send(); }), "DNS resolution failed for Domain nosuch.zolt.test");
  EXPECT_EQ(smtp.Headers.Values("X-ErrorContext"), "MX_FAILED");
  EXPECT_EQ(smtp.Headers.Values("X-ErrorLevel"), "5");
}

}  // namespace
}  // namespace zolt
