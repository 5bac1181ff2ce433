// The notification client against scripted loopback servers and a Passport fake over HTTPS: the
// MSN service itself no longer exists.

#include "Source/Net/XMLMessenger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Source/Core/XMLGlobals.h"
#include "platform/os/Process.h"

#include "tests/Net/MsnFake.h"
#include "tests/support/CaseName.h"
#include "tests/support/FailureOf.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace zolt {
namespace {

using namespace testsupport;

// What the messenger reported through OnError and OnLog, from any thread.
struct Reports {
  ReportedTexts errors, logs;

  // The handlers keep a pointer to this object, so it has to outlive the messenger. Hooking a
  // messenger a second time replaces the earlier handlers.
  void Hook(TMSNMessenger& m) {
    m.OnError = [this](TObject*, const std::string& text) { errors.Add(text); };
    m.OnLog = [this](TObject*, int direction, const std::string& text) {
      // Direction 0 is a line received and any other value a line sent, so "> VER 1" in a log is
      // the client's own command.
      logs.Add((direction == 0 ? "< " : "> ") + text);
    };
  }
  std::vector<std::string> Errors() const { return errors.All(); }
  std::string AllLogs() const {
    std::string all;
    for (const std::string& line : logs.All()) all += line + "\n";
    return all;
  }
};

std::string ErrorFor(const std::string& text) {
  return std::string("MSN error for ") + kMsnUser + " - " + text;
}

// errors holds just that error, or nothing when error is empty.
void ExpectReported(const std::vector<std::string>& errors, const char* error) {
  if (*error == 0) {
    // The streamed errors[0] is evaluated only when the check fails, that is, when there is an
    // element to read.
    EXPECT_TRUE(errors.empty()) << errors[0];
  } else {
    // ASSERT leaves the function on a wrong count, so the line below never indexes an empty
    // vector.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], ErrorFor(error));
  }
}

// The notification server's side of a login moved elsewhere: VER, CVR, and the USR TWN I
// answered by XFR NS to address.
void PlayMsnMove(MsnConnection& c, const std::string& address) {
  auto f = c.Expect("VER");
  c.SendLine("VER " + f[1] + " MSNP8");
  f = c.Expect("CVR");
  c.SendLine("CVR " + f[1] + " 5.0.0544");
  f = c.Expect("USR");
  // The move takes the place of the Passport challenge, so a client moved here has not yet asked
  // the nexus for anything and starts again with VER at the new address.
  c.SendLine("XFR " + f[1] + " NS " + address + " 0 127.0.0.1:1863");
}

// Tests declare their fakes before the messenger, so that the messenger is destroyed first and its
// handlers never outlive reports_, a member of the fixture.
class MsnLogin : public MsnTest {
 protected:
  // A messenger for the notification server at port.
  std::unique_ptr<TMSNMessenger> NewMessenger(const std::string& port, const std::string& nexus) {
    auto m = std::make_unique<TMSNMessenger>();
    Configure(*m, nexus);
    m->Socket.RemoteHost = "127.0.0.1";
    m->Socket.RemotePort = port;
    reports_.Hook(*m);
    return m;
  }

  NetTrace trace_;
  Reports reports_;
};

TEST_F(MsnLogin, CheckMessengerLogsInThroughPassportAndKeepsSecretsOutOfTraceAndLog) {
  FakePassport passport(*certificate_, [](int) { return "success"; });
  // ClientCloses keeps the connection open after the login; a script that returned at once could
  // end it while the test still looks at the messenger.
  MsnServer ns([&](MsnConnection& c) {
    PlayMsnLogin(c);
    c.ClientCloses();
  });
  // A blank password is turned down before a messenger is made, which is why Messenger() stays
  // null here.
  EXPECT_FALSE(XMLMessenger::CheckMessenger("127.0.0.1", ns.Port(), "", true, "", kMsnUser));
  EXPECT_EQ(XMLMessenger::Messenger(), nullptr);

  ASSERT_TRUE(XMLMessenger::CheckMessenger("127.0.0.1", ns.Port(), "", true, kMsnPassword, kMsnUser,
                                           [&](TMSNMessenger& m) {
                                             // The callback has to run before the login starts,
                                             // because the messenger learns the fake's nexus
                                             // address and the test certificate settings from it.
                                             Configure(m, passport.NexusURL());
                                             reports_.Hook(m);
                                           }));
  TMSNMessenger* m = XMLMessenger::Messenger();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->LoggedIn);
  EXPECT_FALSE(m->LoggingIn);
  EXPECT_EQ(m->FriendlyName, "Zolt Robot");
  // The status may change only after CheckMessenger has returned, so it is waited for, unlike
  // LoggedIn.
  EXPECT_TRUE(WaitUntil([&] { return m->Status == 0; }));
  EXPECT_TRUE(reports_.Errors().empty()) << reports_.Errors()[0];
  // Another call neither logs in again nor changes the settings.
  EXPECT_TRUE(XMLMessenger::CheckMessenger("10.0.0.1", "1", "", false, "other", "other@x"));
  EXPECT_EQ(m->UserName, kMsnUser);
  // The messenger is shared by the whole process, so it is released here for the next test to
  // start without one. From here on m must not be used; the logs are read from reports_, which
  // stays.
  XMLMessenger::ReleaseMessenger();

  const std::string logs = reports_.AllLogs();
  // AllLogs ends each entry with a line break, so the "\n" in the pattern makes sure that nothing
  // follows on the line.
  EXPECT_NE(logs.find("> VER 1 MSNP8 CVRO\n"), std::string::npos) << logs;
  EXPECT_NE(logs.find(std::string("> CVR 2 0x0409 win 4.10 i386 MSNMSGR 5.0.0544 MSMSGS ") +
                      kMsnUser + "\n"),
            std::string::npos)
      << logs;
  // The ids count the client's commands: VER 1, CVR 2, the first USR 3, and this USR with the
  // ticket 4. The log shows dots where the ticket went out.
  EXPECT_NE(logs.find("> USR 4 TWN S ...\n"), std::string::npos) << logs;
  EXPECT_NE(logs.find("from-PP=..."), std::string::npos) << logs;
  EXPECT_NE(logs.find("pwd=..."), std::string::npos) << logs;
  // Log and trace are separate outputs with masking to be checked in each, so both are searched
  // for the password and the ticket text.
  for (const std::string& text : {logs, trace_.AllText()}) {
    EXPECT_EQ(text.find(kMsnPassword), std::string::npos) << text;
    EXPECT_EQ(text.find("T1CK3T"), std::string::npos) << text;
  }
  EXPECT_TRUE(trace_.Has(std::string("Login accepted: ") + kMsnUser));
}

struct PassportCase {
  const char* name;
  // Called with the number of the login pass, counted from 1, and returns the word that tells
  // FakePassport how to answer it.
  std::function<std::string(int)> answer;
  bool loggedIn;
  // The login requests that the Passport fake must have counted, redirected ones included.
  int passes;
  const char* error;  // empty: none
};

class MsnPassport : public MsnLogin, public ::testing::WithParamInterface<PassportCase> {};

TEST_P(MsnPassport, AnswersTheLoginAsThePassportServerSays) {
  const PassportCase& c = GetParam();
  FakePassport passport(*certificate_, c.answer);
  MsnServer ns([&](MsnConnection& conn) {
    // The script must match the outcome: after a refused login the client sends nothing more, so a
    // script that played the whole login would wait for a line that never comes.
    if (c.loggedIn) {
      PlayMsnLogin(conn);
    } else {
      // Up to the challenge; the failed login then ends the connection.
      PlayMsnChallenge(conn);
    }
    EXPECT_TRUE(conn.ClientCloses());
  });
  auto m = NewMessenger(ns.Port(), passport.NexusURL());
  m->LoginTimeout = 8000;
  // With true, Connect returns only when the login has succeeded or failed, so the results can be
  // checked at once.
  m->Connect(true);
  EXPECT_EQ(m->LoggedIn, c.loggedIn);
  EXPECT_EQ(m->LoginRejected, !c.loggedIn);
  EXPECT_EQ(passport.LoginPasses(), c.passes);
  ExpectReported(reports_.Errors(), c.error);
  // The script ends with ClientCloses, so a successful login has to be closed here; a failed one
  // has closed its connection already.
  if (c.loggedIn) m->Disconnect();
}

// The two redirect cases enclose the limit. Redirects on passes 1 to 5 are followed and pass 6
// succeeds; a redirect on pass 6 as well is not followed, so the count is 6 in both. The failure
// text is reported as it came, with its %20 left in.
INSTANTIATE_TEST_SUITE_P(
    Cases, MsnPassport,
    ::testing::Values(PassportCase{"Success", [](int) { return "success"; }, true, 1, ""},
                      PassportCase{"Failed", [](int) { return "failed"; }, false, 1,
                                   "Authenticate failed: The%20password%20is%20incorrect"},
                      PassportCase{"FiveRedirectsAreFollowed",
                                   [](int pass) { return pass <= 5 ? "redir" : "success"; }, true,
                                   6, ""},
                      PassportCase{"TheSixthRedirectEndsTheLogin", [](int) { return "redir"; },
                                   false, 6, "Maximum login redirections reached"}),
    CaseName());

// A proxy that tunnels (tests/Net/connect_proxy.py): its port, then each CONNECT's target, one a
// line in its output file.
class TunnelProxy {
 public:
  // The shell takes output_ as $1, shifts it away and runs the remaining arguments with both
  // output streams sent to that file. With exec the shell becomes the Python process, so process_
  // holds the proxy itself and not a parent of it.
  explicit TunnelProxy(const testsupport::TempFolder& folder)
      : output_(folder.Path() + "/proxy.out"),
        process_({"/bin/sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\" 2>&1", "sh", output_,
                  "/usr/bin/python3", ZOLT_SOURCE_DIR "/tests/Net/connect_proxy.py"},
                 folder.Path()) {
    // Waits for the port line, at most 600 times 50 ms, or 30 seconds. A proxy that does not start
    // raises no error here: Lines() stays empty and the caller has to check it.
    for (int i = 0; i < 600 && Lines().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The proxy's lines: its port first.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    // The file is read anew on each call, so a later call also returns the targets that the proxy
    // has written since.
    std::istringstream said(testsupport::ReadFile(output_));
    for (std::string line; std::getline(said, line);) lines.push_back(line);
    return lines;
  }

 private:
  // Declared before process_ because the constructor passes it to the process: members are
  // initialised in the order of declaration.
  std::string output_;
  platform::os::Process process_;
};

TEST_F(MsnLogin, WithDetectProxyOnThePassportLoginTunnelsThroughTheProxyTheEnvironmentNames) {
  testsupport::TempFolder folder;
  TunnelProxy proxy(folder);
  ASSERT_FALSE(proxy.Lines().empty()) << "connect_proxy.py did not start";
  std::vector<std::unique_ptr<ScopedEnv>> environment;
  // These variables are unset so that https_proxy alone decides: another one could name a
  // different proxy, and no_proxy could exempt the loopback address from tunnelling.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                           "auto_proxy", "ZOLT_PROXY_AUTODETECT"})
    environment.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  environment.push_back(
      std::make_unique<ScopedEnv>("https_proxy", "http://127.0.0.1:" + proxy.Lines()[0]));
  // Switches the global flag on and puts the previous value back in the destructor, so it is
  // restored even when an ASSERT leaves the test early.
  struct TDetectProxy {
    TDetectProxy() : was(DetectProxyOn.exchange(true)) {}
    ~TDetectProxy() { DetectProxyOn = was; }
    bool was;
  } detectProxy;

  FakePassport passport(*certificate_, [](int) { return "success"; });
  MsnServer ns([&](MsnConnection& conn) {
    PlayMsnLogin(conn);
    EXPECT_TRUE(conn.ClientCloses());
  });
  auto m = NewMessenger(ns.Port(), passport.NexusURL());
  m->LoginTimeout = 8000;
  m->Connect(true);
  EXPECT_TRUE(m->LoggedIn);
  EXPECT_TRUE(reports_.Errors().empty()) << reports_.Errors()[0];
  const std::string passportHost =
      passport.NexusURL().substr(8, passport.NexusURL().find('/', 8) - 8);
  const std::vector<std::string> lines = proxy.Lines();
  // The search starts at the second line because the first is the proxy's port. A match proves
  // that the nexus was reached through the tunnel and not directly.
  EXPECT_NE(std::find(lines.begin() + 1, lines.end(), passportHost), lines.end()) << passportHost;
  if (m->LoggedIn) m->Disconnect();
}

TEST_F(MsnLogin, APassportServerWithAnUntrustedCertificateFailsTheLogin) {
  FakePassport passport(*certificate_, [](int) { return "success"; });
  MsnServer ns([&](MsnConnection& c) {
    PlayMsnChallenge(c);
    EXPECT_TRUE(c.ClientCloses());
  });
  auto m = NewMessenger(ns.Port(), passport.NexusURL());
  m->CAFile.clear();  // the system's certificates do not know the test's
  m->Connect(true);
  EXPECT_TRUE(m->LoginRejected);
  // The TLS handshake fails before any HTTP is exchanged, so the fake has no request to count.
  EXPECT_EQ(passport.Requests().size(), 0u);
  ASSERT_EQ(reports_.Errors().size(), 1u);
  // With position 0, rfind tests for a prefix. The rest of the message is left open and only shown
  // when the check fails.
  EXPECT_EQ(reports_.Errors()[0].rfind(ErrorFor("Authenticate - "), 0), 0u) << reports_.Errors()[0];
}

TEST_F(MsnLogin, XfrNsMovesTheLoginToTheNamedServer) {
  FakePassport passport(*certificate_, [](int) { return "success"; });
  // The second server is built first because the script of the first one sends its address.
  MsnServer second([&](MsnConnection& c) {
    PlayMsnLogin(c);
    c.ClientCloses();
  });
  MsnServer first([&](MsnConnection& c) {
    PlayMsnMove(c, second.Address());
    EXPECT_TRUE(c.ClientCloses());
  });
  auto m = NewMessenger(first.Port(), passport.NexusURL());
  // With false, Connect does not wait for the login, so the test polls LoggedIn while the client
  // changes servers.
  m->Connect(false);
  EXPECT_TRUE(WaitUntil([&] { return m->LoggedIn.load(); }, 8000));
  EXPECT_TRUE(reports_.Errors().empty());
  m->Disconnect();
}

TEST_F(MsnLogin, XfrNsWithoutPortMovesToThatWholeAddressOnPort1863) {
  MsnServer first([&](MsnConnection& c) {
    PlayMsnMove(c, "127.0.0.1");
    c.ClientCloses();
  });
  std::atomic<int> disconnects{0};
  // The nexus address is a placeholder: the move comes before the client would ask for it.
  auto m = NewMessenger(first.Port(), "https://127.0.0.1:9/nexus");
  m->OnDisconnect = [&](TObject*) { ++disconnects; };
  m->Connect(false);
  // Nothing listens on 127.0.0.1:1863 here: the move ends in a refused connection.
  ASSERT_TRUE(WaitUntil([&] { return m->LoginRejected.load(); }, 8000));
  // The count is read without waiting, so the event must have fired before LoginRejected is set.
  // One event covers the whole attempt, although two servers were tried.
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(m->Socket.RemoteHost, "127.0.0.1");
  EXPECT_EQ(m->Socket.RemotePort, "1863");
}

TEST_F(MsnLogin, AMissingSettingFailsTheLoginWithoutConnecting) {
  for (const char* setting : {"IM_NexusURL", "IM_SiteURL", "IM_ClientKey", "IM_ProductID"}) {
    SCOPED_TRACE(setting);
    // Each round collects in its own object, because reports_ would add up the errors of all four
    // settings and the count of one would fail. It is declared before m, so it outlives the
    // messenger that reports to it.
    Reports reports;
    auto m = NewMessenger("9", "https://127.0.0.1:9/nexus");
    reports.Hook(*m);
    const std::string name(setting);
    (name == "IM_NexusURL"    ? m->NexusURL
     : name == "IM_SiteURL"   ? m->SiteURL
     : name == "IM_ClientKey" ? m->ClientKey
                              : m->ProductID)
        .clear();
    m->Connect(true);
    EXPECT_TRUE(m->LoginRejected);
    // The settings are checked before the socket is opened; otherwise the report would be about
    // the connection to port 9.
    EXPECT_FALSE(m->Socket.Connected());
    ASSERT_EQ(reports.Errors().size(), 1u);
    EXPECT_EQ(reports.Errors()[0], ErrorFor("Login - The setting " + name + " is missing"));
  }
}

// ---- commands handled on a connected messenger --------------------------------------------------

// A notification server that only listens; what the client sent, line by line.
class MsnCommands : public MsnLogin {
 protected:
  void SetUp() override {
    server_ = std::make_unique<MsnServer>([this](MsnConnection& c) {
      for (std::string line = c.ReadLine(); !line.empty(); line = c.ReadLine()) {
        const std::lock_guard<std::mutex> hold(lock_);
        // The script adds lines on the server's side while the test polls received_, so both hold
        // lock_.
        received_.push_back(line);
      }
    });
    m_ = NewMessenger(server_->Port(), "https://127.0.0.1:9/nexus");
    // Only the socket is connected, with no login, so no transaction id has been used and the
    // first command of each test gets id 1.
    ASSERT_TRUE(m_->Socket.Connect());
  }
  void TearDown() override {
    // The order matters: closing the messenger ends the script's read loop, and the server must be
    // gone before lock_ and received_, which are declared after it and would otherwise be
    // destroyed first.
    m_.reset();
    server_.reset();
  }
  // A command sent under the next transaction id ("VER" gives "VER 1 ...").
  void Sent(const std::string& word) {
    // The command also enters the list of those awaiting an answer, where ProcessCommand looks for
    // the id of a reply.
    m_->SendCommand(word + " " + m_->NextTransactionID(), true);
  }
  std::vector<std::string> Received(size_t count) {
    // The lock is held for one poll at a time so that the script can add lines in between. After a
    // timeout the result may hold fewer lines than count, so callers check the size before
    // indexing.
    WaitUntil([&] {
      const std::lock_guard<std::mutex> hold(lock_);
      return received_.size() >= count;
    });
    const std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }

  std::unique_ptr<MsnServer> server_;
  std::unique_ptr<TMSNMessenger> m_;
  std::mutex lock_;
  std::vector<std::string> received_;
};

struct CommandCase {
  const char* name;
  std::vector<std::string> sent;  // commands waiting for their answer, ids 1, 2, ...
  const char* line;
  const char* error;  // empty: no report
};

class MsnCommandTable : public MsnCommands, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(MsnCommandTable, ReportsWhatItCannotProcess) {
  const CommandCase& c = GetParam();
  for (const std::string& word : c.sent) Sent(word);
  // The line is handled on the calling thread, without passing through the socket, so the reports
  // are complete when the call returns.
  m_->ProcessCommand(c.line);
  ExpectReported(reports_.Errors(), c.error);
}

// A reply is accepted only for an id in the sent list, so the USR cases that test a later field
// send USR first. UsrCount sends nothing and still reports the count, which shows that the number
// of fields is checked before the id. For error codes the report starts with the id, as in "7
// Challenge error.", but a line with its own text gives "0 busy".
INSTANTIATE_TEST_SUITE_P(
    Cases, MsnCommandTable,
    ::testing::Values(
        CommandCase{
            "VerOfAnotherProtocol", {"VER"}, "VER 1 MSNP9 CVR0", "Could not process VER command."},
        CommandCase{"VerWithTooFewFields", {"VER"}, "VER 1", "Could not process VER command."},
        CommandCase{"ReplyToNoCommand", {}, "CHG 9 NLN", "Could not process CHG command."},
        CommandCase{"ReplyWithoutId", {}, "QRY", "Could not process QRY command."},
        CommandCase{"QryAnswered", {"QRY"}, "QRY 1", ""},
        CommandCase{"LowerCaseWord", {}, "chg 1 NLN", "Could not process command - chg 1 NLN"},
        CommandCase{"UnhandledWord", {}, "GTC 1 A", "Could not process command - GTC 1 A"},
        CommandCase{"NoCommandWord", {}, "HELLO there", "Could not process command - HELLO there"},
        CommandCase{"EmptyLine", {}, "  ", "Could not process ERR command."},
        CommandCase{"ChallengeError", {}, "540 7", "7 Challenge error."},
        CommandCase{"ErrorWithText", {}, "600 5 busy", "0 busy"},
        CommandCase{"UnknownErrorCode", {}, "999 5", "5 Unknown error code"},
        CommandCase{"AuthenticationFailedRejectsQuietly", {}, "911 3", ""},
        CommandCase{"UsrCount", {}, "USR 1 OK a", "Could not process USR command, Count"},
        CommandCase{"UsrSecurity", {"USR"}, "USR 1 MD5 S x", "Could not process USR command, Sec"},
        CommandCase{"UsrTwnNotS", {"USR"}, "USR 1 TWN I x", "Could not process USR command, Sec"},
        CommandCase{"UsrBlankTpf",
                    {"USR"},
                    "USR 1 TWN S lc=1033,tpf=",
                    "Could not process USR command, tpf field is blank"},
        CommandCase{"XfrOfAnotherKind", {}, "XFR 1 XX 1.2.3.4", "Could not process XFR command."},
        CommandCase{
            "ChlCount", {}, "CHL 0", "Could not process CHL command, Invalid parameter count"},
        CommandCase{"SynCount", {}, "SYN 1", "Could not process SYN command."},
        CommandCase{"ChgCount", {}, "CHG 1", "Could not process CHG command."},
        CommandCase{"InfCount", {}, "INF 1", "Could not process INF command."},
        CommandCase{"InfOtherKind", {"INF"}, "INF 1 MD5", "Could not process INF command."},
        CommandCase{"BlpCount", {}, "BLP 1 2", "Could not process BLP command."},
        CommandCase{"LstCount", {}, "LST 1 FL 2", "Could not process LST command, Count"},
        CommandCase{"AddCount", {}, "ADD 1 FL 2", "Could not process ADD command."},
        CommandCase{
            "RemOfNobody", {}, "REM 1 FL 2 nobody@zolt.test", "Could not process REM command."},
        CommandCase{
            "RemOfAnotherList", {}, "REM 1 RL 2 a@zolt.test", "Could not process REM command."},
        CommandCase{"FlnCount", {}, "FLN", "Could not process FLN command, Count"},
        CommandCase{"IlnCount", {}, "ILN 1 NLN a", "Could not process ILN command."},
        CommandCase{"NlnCount", {}, "NLN NLN a", "Could not process NLN command, Count"},
        CommandCase{"RngCount", {}, "RNG 1 2 3", "Could not process RNG command."},
        CommandCase{"QuietWords", {}, "JOI a@zolt.test A", ""}),
    CaseName());

TEST_F(MsnCommands, AnAnsweredCommandLeavesTheListAndASecondAnswerIsRefused) {
  Sent("SYN");
  // Each waiting command is listed as its id, an equals sign and the line as sent.
  EXPECT_EQ(m_->SentCommandsText(), "1=SYN 1\r\n");
  m_->ProcessCommand("SYN 1 5");
  EXPECT_EQ(m_->SentCommandsText(), "");
  // The same line is refused now because the first answer removed id 1 from the list.
  m_->ProcessCommand("SYN 1 5");
  ASSERT_EQ(reports_.Errors().size(), 1u);
  EXPECT_EQ(reports_.Errors()[0], ErrorFor("Could not process SYN command."));
}

TEST_F(MsnCommands, Code911RejectsTheLoginWithoutAReport) {
  // The fake only listens, so this login stays pending until the 911 line ends it.
  m_->Login(false);
  EXPECT_TRUE(m_->LoggingIn);
  m_->ProcessCommand("911 1");
  EXPECT_TRUE(m_->LoginRejected);
  EXPECT_FALSE(m_->LoggingIn);
  EXPECT_TRUE(reports_.Errors().empty());
}

TEST_F(MsnCommands, ChlIsAnsweredWithTheDigestOfChallengeAndClientKey) {
  // The second field is the challenge, and the digest depends on it and the client key, so
  // changing either means changing the expected digest below.
  m_->ProcessCommand("CHL 0 15570131571988941333");
  // The QRY line ends with its length field; the digest follows without a terminator.
  const std::vector<std::string> lines = Received(1);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string("QRY 1 ") + kMsnProductID + " 32");
  // Accepted without an error because the answer to the challenge was itself entered as command 1.
  m_->ProcessCommand("QRY 1");
  EXPECT_TRUE(reports_.Errors().empty());
  m_->Socket.SendBytes("\r\n", 2, 0);  // ends the digest as a line for the fake
  const std::vector<std::string> all = Received(2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1], "ce69a00e9cdeda80fc93d95c2002f523");
}

TEST_F(MsnCommands, ListsFollowLstAddRemAndPresence) {
  std::vector<std::string> changes;
  // The event passes a pointer to a user that later commands change or remove, so its fields are
  // copied into text at once.
  m_->OnUserChange = [&](TObject*, int kind, TMSNUser* user) {
    changes.push_back(std::to_string(kind) + " " + user->Address + " " + user->FriendlyName + " " +
                      std::to_string(user->Status));
  };
  m_->ProcessCommand("LST 1 FL 12 1 3 ann@zolt.test Ann%20Smith");
  m_->ProcessCommand("LST 1 AL 12 2 3 ann@zolt.test Ann");
  m_->ProcessCommand("LST 1 BL 12 3 3 bob@zolt.test Bob");
  m_->ProcessCommand("LST 1 RL 12 0 0");  // an empty list
  m_->ProcessCommand("ILN 7 BSY ann@zolt.test Ann%20S.");
  m_->ProcessCommand("NLN AWY ann@zolt.test Ann%20Away");
  // Someone new on the reverse list is reported as kind 0 and lands in the forward list, which
  // therefore counts two while the reverse list stays empty.
  m_->ProcessCommand("ADD 0 RL 13 cy@zolt.test Cy%20Young");
  m_->ProcessCommand("FLN ann@zolt.test");
  m_->ProcessCommand("REM 0 BL 14 bob@zolt.test");
  EXPECT_TRUE(reports_.Errors().empty()) << reports_.Errors()[0];
  // The kinds are 0 for the forward list, 2 for allow and 3 for block. Ann's last number follows
  // her presence: 1 at first, 3 for BSY, 6 for AWY and 1 again after FLN. A removal is reported
  // with the user's last values.
  EXPECT_EQ(changes,
            (std::vector<std::string>{"0 ann@zolt.test Ann Smith 1", "2 ann@zolt.test Ann 1",
                                      "3 bob@zolt.test Bob 1", "0 ann@zolt.test Ann Smith 3",
                                      "0 ann@zolt.test Ann Away 6", "0 cy@zolt.test Cy Young 1",
                                      "0 ann@zolt.test Ann Away 1", "3 bob@zolt.test Bob 1"}));
  EXPECT_EQ(m_->ForwardList.Count(), 2);
  // Still only ann: cy has been requested from the server by the ADD below, but no answer has come
  // to put the address in the list.
  EXPECT_EQ(m_->AllowList.Count(), 1);
  EXPECT_EQ(m_->BlockList.Count(), 0);
  EXPECT_EQ(m_->ReverseList.Count(), 0);
  // Someone who added us is added to the allow list in turn.
  const std::vector<std::string> lines = Received(1);
  ASSERT_EQ(lines.size(), 1u);
  // The name was decoded to "Cy Young" for the event and is encoded again here, since a space
  // would split the field in two.
  EXPECT_EQ(lines[0], "ADD 1 AL cy@zolt.test Cy%20Young");
}

TEST_F(MsnCommands, BlpChgAndRngReachTheirEvents) {
  std::string seen;
  m_->OnPrivacyChange = [&](TObject*, bool old, bool now) {
    // Old and new value are written side by side: "10" is a change from true to false, and "13"
    // below a status change from 1 to 3.
    seen += "privacy " + std::to_string(old) + std::to_string(now) + ";";
  };
  m_->OnStatusChange = [&](TObject*, int old, int now) {
    seen += "status " + std::to_string(old) + std::to_string(now) + ";";
  };
  m_->OnRing = [&](TObject*, int id, const std::string& name, const std::string& address,
                   const std::string& ticket, const std::string& kind, const std::string& port,
                   const std::string& host) {
    seen += "ring " + std::to_string(id) + " " + name + " " + address + " " + ticket + " " + kind +
            " " + host + ":" + port + ";";
  };
  m_->ProcessCommand("BLP 1 12 BL");
  m_->SetStatus(3);
  m_->ProcessCommand("CHG 1 BSY");
  m_->ProcessCommand("RNG 1175 10.0.0.5 CKI 8491.5204 ann@zolt.test Ann%20S");
  EXPECT_TRUE(reports_.Errors().empty()) << reports_.Errors()[0];
  EXPECT_EQ(seen,
            "privacy 10;status 13;ring 1175 Ann S ann@zolt.test 8491.5204 CKI 10.0.0.5:1863;");
  EXPECT_EQ(m_->Status, 3);
  EXPECT_FALSE(m_->AllowByDefault);
  // The ids in lines from the server do not advance the client's own counter, so after "BLP 1" the
  // first command sent still has id 1.
  EXPECT_EQ(Received(1)[0], "CHG 1 BSY");
}

TEST_F(MsnCommands, MailNoticesFromTheServiceReachTheirEvent) {
  std::atomic<int> inbox{-1}, folders{-1};
  const std::string payload =
      "MIME-Version: 1.0\r\nContent-Type: text/x-msmsgsinitialemailnotification; "
      "charset=UTF-8\r\n\r\nInbox-Unread: 4\r\nFolders-Unread: 2\r\n";
  // The whole read path: a notice through the socket.
  MsnServer ns([&](MsnConnection& c) {
    c.Send("MSG Hotmail Hotmail " + std::to_string(payload.size()) + "\r\n" + payload);
    c.ClientCloses();
  });
  auto m = NewMessenger(ns.Port(), "https://127.0.0.1:9/nexus");
  m->OnMailNotification = [&](TObject*, int i, int f) {
    // folders is stored before inbox because the test waits for inbox alone and then reads folders
    // without waiting.
    folders = f;
    inbox = i;
  };
  ASSERT_TRUE(m->Socket.Connect());
  EXPECT_TRUE(WaitUntil([&] { return inbox == 4; }));
  EXPECT_EQ(folders, 2);
  // The script waits in ClientCloses, so closing the connection here lets it finish.
  m->Disconnect();
}

}  // namespace
}  // namespace zolt
