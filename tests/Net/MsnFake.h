#pragma once
// Scripted stand-ins for the MSN Messenger service, which no longer exists: notification and
// switchboard servers on loopback that expect a line and answer lines, and a Passport nexus and
// login server over HTTPS with a certificate made for the test. They follow the protocol's
// lines as the client relies on them; nothing else about the real service is imitated.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Source/Net/XMLMessenger.h"
#include "tests/Net/NetTestSupport.h"
#include "tests/TestFiles.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace zolt::testsupport {

// The account that the fakes know.
inline constexpr const char* kMsnUser = "robot@zolt.test";
inline constexpr const char* kMsnPassword = "s3cret pass";
inline constexpr const char* kMsnFriendlyName = "Zolt%20Robot";
inline constexpr const char* kMsnTicket = "t=T1CK3T&p=PR0F1LE";
inline constexpr const char* kMsnClientKey = "TESTKEY123456789";
inline constexpr const char* kMsnProductID = "ZOLTPRODUCT00001";

// The fields of a line split at spaces, padded with empty fields to at least 8.
inline std::vector<std::string> MsnFields(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= line.size()) {
    const size_t end = std::min(line.find(' ', start), line.size());
    fields.emplace_back(line.substr(start, end - start));
    start = end + 1;
  }
  while (fields.size() < 8) fields.emplace_back();
  return fields;
}

// The server's end of one connection: a loopback peer's connection that also reads counted
// payloads and checks command words. Reads wait at most 5 s.
class MsnConnection : public PeerConnection {
 public:
  using PeerConnection::PeerConnection;

  // The next count bytes (fewer when the client closed).
  std::string ReadBytes(size_t count) {
    while (pending_.size() < count && Fill()) {
    }
    std::string bytes = pending_.substr(0, count);
    pending_.erase(0, bytes.size());
    return bytes;
  }
  // The next line, which must start with word; its fields.
  std::vector<std::string> Expect(std::string_view word) {
    const std::string line = ReadLine();
    std::vector<std::string> fields = MsnFields(line);
    EXPECT_EQ(fields[0], word) << "the client sent: " << line;
    return fields;
  }
  void SendLine(std::string_view line) { Send(std::string(line) + "\r\n"); }
  // Nothing has arrived that was not read yet.
  bool NothingWaiting() {
    pollfd p{s_, POLLIN, 0};
    return pending_.empty() && ::poll(&p, 1, 0) == 0;
  }
  // Whether the client closes its end within 5 s (what it sent before is dropped).
  bool ClientCloses() {
    while (Fill()) pending_.clear();
    pollfd p{s_, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 0) == 1 && ::recv(s_, &byte, 1, MSG_PEEK) == 0;
  }
};

// A notification or switchboard server on loopback (see LoopbackServer).
using MsnServer = LoopbackServer<MsnConnection>;

// The notification server's side of a login up to the Passport challenge: VER, CVR, and USR TWN
// I answered with a challenge.
inline void PlayMsnChallenge(MsnConnection& c) {
  auto f = c.Expect("VER");
  c.SendLine("VER " + f[1] + " MSNP8 CVR0");
  f = c.Expect("CVR");
  c.SendLine("CVR " + f[1] +
             " 5.0.0544 5.0.0544 1.0.0000 http://download.zolt.test http://zolt.test");
  f = c.Expect("USR");
  EXPECT_EQ(f[2] + " " + f[3] + " " + f[4], std::string("TWN I ") + kMsnUser);
  c.SendLine("USR " + f[1] +
             " TWN S lc=1033,id=507,tw=40,fs=1,ru=http%3A%2F%2Fzolt%2Etest,ct=1062764229,kpp=1,"
             "kv=5,ver=2.1.0173.1,tpf=43f8a4c8ed940c04e3740be46c4d1619");
}

// The whole login: the challenge, USR TWN S with the ticket (answered OK), and the first CHG.
inline void PlayMsnLogin(MsnConnection& c) {
  PlayMsnChallenge(c);
  auto f = c.Expect("USR");
  EXPECT_EQ(f[2] + " " + f[3] + " " + f[4], std::string("TWN S ") + kMsnTicket);
  c.SendLine("USR " + f[1] + " OK " + kMsnUser + " " + kMsnFriendlyName + " 1 0");
  f = c.Expect("CHG");
  EXPECT_EQ(f[2], "NLN");
  c.SendLine("CHG " + f[1] + " NLN");
}

// Texts that threads report, kept in order.
class ReportedTexts {
 public:
  void Add(const std::string& text) {
    const std::lock_guard<std::mutex> hold(lock_);
    texts_.push_back(text);
  }
  std::vector<std::string> All() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return texts_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> texts_;
};

// A certificate for 127.0.0.1 with its key, made by openssl in folder; the certificate is also
// the file that the client trusts.
struct TestCertificate {
  std::string certificateFile, keyFile;
  std::string certificatePem, keyPem;
};

inline TestCertificate MakeLoopbackCertificate(const TempFolder& folder) {
  TestCertificate made{folder / "cert.pem", folder / "key.pem", {}, {}};
  std::vector<std::string> arguments = {"openssl",
                                        "req",
                                        "-x509",
                                        "-newkey",
                                        "ec",
                                        "-pkeyopt",
                                        "ec_paramgen_curve:prime256v1",
                                        "-nodes",
                                        "-keyout",
                                        made.keyFile,
                                        "-out",
                                        made.certificateFile,
                                        "-days",
                                        "2",
                                        "-subj",
                                        "/CN=127.0.0.1",
                                        "-addext",
                                        "subjectAltName=IP:127.0.0.1"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    throw std::runtime_error("openssl could not make the test certificate");
  made.certificatePem = ReadFile(made.certificateFile);
  made.keyPem = ReadFile(made.keyFile);
  return made;
}

// A Passport nexus (/rdr/pprdr.asp) and login server (/login2.srf...) on one HTTPS server. The
// login server checks the account and answers each pass as `answer` says: "success",
// "failed" or "redir" (to /login2.srf?pass=N).
class FakePassport {
 public:
  using Answer = std::function<std::string(int pass)>;
  FakePassport(const TestCertificate& certificate, Answer answer)
      : answer_(std::move(answer)),
        server_([this](const TTestRequest& request) { return Handle(request); },
                certificate.certificatePem, certificate.keyPem) {}

  std::string NexusURL() const { return server_.Url("/rdr/pprdr.asp"); }
  int LoginPasses() const { return passes_; }
  std::vector<TTestRequest> Requests() const { return server_.Requests(); }

 private:
  TTestResponse Handle(const TTestRequest& request) {
    TTestResponse response;
    if (request.url == "/rdr/pprdr.asp") {
      response.headers.emplace_back(
          "PassportURLs",
          "DARealm=Passport.Net,DALogin=127.0.0.1:" + std::to_string(server_.Port()) +
              "/login2.srf,DAReg=zolt.test/reg,Properties=zolt.test/prop");
      return response;
    }
    const int pass = ++passes_;
    const std::string authorization = request.Header("Authorization");
    const std::string account =
        std::string(",sign-in=") + kMsnUser + ",pwd=" + kMsnPassword + ",lc=1033";
    std::string status =
        authorization.find(account) == std::string::npos ? "failed" : answer_(pass);
    if (status == "success") {
      response.headers.emplace_back("Authentication-Info",
                                    std::string("Passport1.4 da-status=success,tname=MSPAuth,"
                                                "tname=MSPProf,from-PP='") +
                                        kMsnTicket + "',ru=http://zolt.test");
    } else if (status == "redir") {
      response.status = 302;
      response.headers.emplace_back("Location",
                                    server_.Url("/login2.srf?pass=" + std::to_string(pass)));
      response.headers.emplace_back("Authentication-Info", "Passport1.4 da-status=redir");
    } else {
      response.status = 401;
      response.headers.emplace_back("WWW-Authenticate",
                                    "Passport1.4 da-status=failed,srealm=Passport.NET,ts=-3,"
                                    "prompt,cbtxt=The%20password%20is%20incorrect");
    }
    return response;
  }

  Answer answer_;
  std::atomic<int> passes_{0};
  TLoopbackHttpServer server_;
};

// The tests that log in share one certificate for their Passport fakes; Base is the fixture they
// extend.
template <class Base = ::testing::Test>
class MsnTestOf : public Base {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    certificate_ = new TestCertificate(MakeLoopbackCertificate(*folder_));
  }
  static void TearDownTestSuite() {
    delete certificate_;
    delete folder_;
  }
  // The account and settings that the fakes know, the Passport nexus at nexus.
  static void Configure(TMSNMessenger& m, const std::string& nexus) {
    m.UserName = kMsnUser;
    m.Password = kMsnPassword;
    m.NexusURL = nexus;
    m.SiteURL = "http://messenger.zolt.test";
    m.ClientKey = kMsnClientKey;
    m.ProductID = kMsnProductID;
    m.CAFile = certificate_->certificateFile;
    m.Socket.Timeout = 2000;
  }

  static inline TempFolder* folder_ = nullptr;
  static inline TestCertificate* certificate_ = nullptr;
};
using MsnTest = MsnTestOf<>;

}  // namespace zolt::testsupport
