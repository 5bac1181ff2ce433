// Switchboard conversations against scripted loopback servers (the MSN service no longer exists):
// a logged-in messenger obtains a switchboard from the notification fake and the session plays
// its part with the switchboard fake.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "Source/Net/XMLMessenger.h"
#include "tests/Net/MsnFake.h"

namespace zolt {
namespace {

using namespace testsupport;

// The notification fake hands this ticket out in its XFR reply and the switchboard fake expects it
// back in USR, so a match shows that the session carried it from one connection to the other.
constexpr const char* kSwitchboardTicket = "17262740.1050826919.32308";
// ExpectMessage demands this block byte for byte at the start of a client payload, the closing
// blank line included.
constexpr const char* kHeaders =
    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
    "X-MMS-IM-Format: FN=Microsoft%20Sans%20Serif; EF=; CO=0; CS=0; PF=22\r\n\r\n";

// Collects what a session reports, from its reader thread.
struct SessionEvents {
  ReportedTexts texts;
  std::atomic<int> naks{0}, closed{0};

  void Add(const std::string& text) { texts.Add(text); }
  std::vector<std::string> Seen() { return texts.All(); }
  // The handlers capture this, so the object must outlive the session. NAK and close are only
  // counted, so they leave no entry in Seen() and need checks of their own.
  void Hook(TMSNSession& s) {
    s.OnError = [this](TObject*, const std::string& text) { Add("error " + text); };
    s.OnNak = [this](TObject*, const std::vector<std::string>&) { ++naks; };
    s.OnClosed = [this](TObject*) { ++closed; };
    s.OnConnected = [this](TObject*, const std::string& address, int32_t) {
      Add("connected " + address);
    };
    s.OnMessage = [this](TObject*, const std::string& from, const std::string& text,
                         const std::string& name) {
      Add("message " + from + " " + name + ": " + text);
    };
    s.OnTyping = [this](TObject*, const std::string& from, const std::string& name) {
      Add("typing " + from + " " + name);
    };
  }
};

// The switchboard's side of a login by invitation: the USR with the ticket, answered OK.
void PlaySwitchboardLogin(MsnConnection& c, const std::string& displayName = kMsnFriendlyName) {
  // f[1] is the client's transaction id and goes back unchanged in the reply. A displayName other
  // than the default makes the session refuse the login.
  const auto f = c.Expect("USR");
  EXPECT_EQ(f[2], kMsnUser);
  EXPECT_EQ(f[3], kSwitchboardTicket);
  c.SendLine("USR " + f[1] + " OK " + kMsnUser + " " + displayName);
}

// One MSG from the client: its payload, checked against the line's length.
std::string ExpectMessage(MsnConnection& c) {
  const auto f = c.Expect("MSG");
  EXPECT_EQ(f[2], "N");
  // The leading "0" lets an empty length field parse as 0 instead of throwing; the comparison
  // below then fails, because "0" is not "".
  const std::string payload = c.ReadBytes(static_cast<size_t>(std::stoi("0" + f[3])));
  EXPECT_EQ(std::to_string(payload.size()), f[3]);
  EXPECT_EQ(payload.rfind(kHeaders, 0), 0u) << payload;
  // The min keeps substr from throwing on a payload shorter than the headers, which has already
  // failed the check above and yields an empty body here.
  return payload.substr(std::min(payload.size(), std::string(kHeaders).size()));
}

// A test builds its switchboard MsnServer first, because LogIn needs the address, then fills a
// session from NewSession and hands it to OpenSession. The switchboard's script runs alongside the
// test body, so the two meet through events_ and SessionsGone.
class MsnSession : public MsnTest {
 protected:
  // A messenger logged in at a notification fake that hands out the switchboard at sbAddress.
  void LogIn(const std::string& sbAddress) {
    passport_ = std::make_unique<FakePassport>(*certificate_, [](int) { return "success"; });
    // The address is captured by copy: the script goes on answering after LogIn has returned, when
    // the reference parameter is gone.
    ns_ = std::make_unique<MsnServer>([sbAddress](MsnConnection& c) {
      PlayMsnLogin(c);
      for (std::string line = c.ReadLine(); !line.empty(); line = c.ReadLine()) {
        const auto f = MsnFields(line);
        if (f[0] == "XFR")
          c.SendLine("XFR " + f[1] + " SB " + sbAddress + " CKI " + kSwitchboardTicket);
      }
    });
    m_ = std::make_unique<TMSNMessenger>();
    Configure(*m_, passport_->NexusURL());
    m_->Socket.RemoteHost = "127.0.0.1";
    m_->Socket.RemotePort = ns_->Port();
    m_->Connect(true);
    ASSERT_TRUE(m_->LoggedIn);
  }
  void TearDown() override {
    // The messenger goes first, so that its connection closes while both fakes still exist and the
    // read loop of the ns_ script comes to an end.
    m_.reset();
    ns_.reset();
    passport_.reset();
  }
  // A session whose events are hooked, for the recipient address.
  TMSNSession* NewSession(const std::string& address) {
    // The pointer is raw because ownership depends on the ending: a conversation that runs to its
    // close frees the session, and the test waits for SessionsGone; a session still open is
    // deleted by the test.
    auto* session = new TMSNSession;
    events_.Hook(*session);
    session->AddRecipient(address);
    return session;
  }
  bool SessionsGone() {
    return WaitUntil([&] {
      // Other threads change Sessions, so each poll takes the messenger's lock, and gives it up
      // again before the next one so that a closing session can remove itself.
      const std::lock_guard<std::recursive_mutex> hold(m_->Lock);
      return m_->Sessions.empty();
    });
  }

  NetTrace trace_;
  std::unique_ptr<FakePassport> passport_;
  std::unique_ptr<MsnServer> ns_;
  std::unique_ptr<TMSNMessenger> m_;
  SessionEvents events_;
};

TEST_F(MsnSession, TwoRecipientsGetTheMessagesOnceBothHaveJoinedAndTheLastByeFreesIt) {
  // The script fills both vectors without a lock. The test reads them only after SessionsGone,
  // which follows the BYE lines that the script sends after its last push_back.
  std::vector<std::string> calls, bodies;
  MsnServer sb([&](MsnConnection& c) {
    PlaySwitchboardLogin(c);
    for (int i = 0; i < 2; ++i) {
      const auto f = c.Expect("CAL");
      calls.push_back(f[2]);
      c.SendLine("CAL " + f[1] + " RINGING 11752013");
    }
    // One called recipient joined, and one nobody called: nothing is sent yet.
    c.SendLine("JOI stranger@zolt.test Stranger");
    c.SendLine("JOI Bob@zolt.test Bob");
    // The NAK marks a point in the stream: lines are handled in order, so once it is counted both
    // JOI lines before it have been handled too, and silence from the client means that it is
    // still waiting for carol.
    c.SendLine("NAK 9");
    EXPECT_TRUE(WaitUntil([&] { return events_.naks == 1; }));
    EXPECT_TRUE(c.NothingWaiting());
    c.SendLine("JOI carol@zolt.test Carol");
    bodies.push_back(ExpectMessage(c));
    bodies.push_back(ExpectMessage(c));
    c.SendLine("BYE bob@zolt.test");
    c.SendLine("BYE stranger@zolt.test");
    c.SendLine("BYE carol@zolt.test");
    c.Expect("OUT");
    EXPECT_TRUE(c.ClientCloses());
  });
  LogIn(sb.Address());

  auto* session = NewSession("Bob@zolt.test");
  session->AddRecipient("carol@zolt.test");
  session->AddRecipient("bob@zolt.test");  // already there
  session->PendingMessages.Add("Hello \xC3\xA9");
  session->PendingMessages.Add("second");
  EXPECT_EQ(session->UserAddress, "bob@zolt.test");
  m_->OpenSession(session);
  EXPECT_EQ(m_->FindSession("BOB@zolt.test"), nullptr);  // two recipients: not for reuse

  EXPECT_TRUE(SessionsGone());
  EXPECT_EQ(events_.closed, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"Bob@zolt.test", "carol@zolt.test"}));
  // The body counts bytes: the accented letter is two of them.
  EXPECT_EQ(bodies, (std::vector<std::string>{"Hello \xC3\xA9", "second"}));
  const std::vector<std::string> seen = events_.Seen();
  EXPECT_EQ(seen, (std::vector<std::string>{"connected bob@zolt.test"}));
  // The switchboard ticket stays out of the trace.
  EXPECT_EQ(trace_.AllText().find(kSwitchboardTicket), std::string::npos);
  EXPECT_TRUE(trace_.Has("Message sent to bob@zolt.test"));
}

TEST_F(MsnSession, QuitSessionInvitesThePendingAddressAfterTheMessageAndFreesItself) {
  MsnServer sb([&](MsnConnection& c) {
    PlaySwitchboardLogin(c);
    auto f = c.Expect("CAL");
    EXPECT_EQ(f[2], "ann@zolt.test");
    c.SendLine("CAL " + f[1] + " RINGING 11752013");
    c.SendLine("JOI ann@zolt.test Ann");
    EXPECT_EQ(ExpectMessage(c), "hi");
    f = c.Expect("CAL");
    EXPECT_EQ(f[2], "me@zolt.test");
    // The script leaves the second CAL unanswered, so OUT has to come without waiting for a
    // RINGING or a JOI from the invited address.
    c.Expect("OUT");
    EXPECT_TRUE(c.ClientCloses());
  });
  LogIn(sb.Address());
  auto* session = NewSession("ann@zolt.test");
  session->AddPendingRecipient("me@zolt.test");
  session->AddPendingRecipient("ann@zolt.test");  // a recipient already
  EXPECT_EQ(session->PendingRecipients.Count(), 1);
  session->PendingMessages.Add("hi");
  session->QuitSession = true;
  m_->OpenSession(session);
  EXPECT_TRUE(SessionsGone());
  EXPECT_EQ(events_.closed, 1);
}

TEST_F(MsnSession, MessagesFromTheSwitchboardArriveWholeAndInUtf8) {
  const std::string text = "Ciao \xC3\xA9";
  const std::string plain = std::string(kHeaders) + text;
  const std::string latin =
      "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n\r\nx";
  const std::string typing =
      "MIME-Version: 1.0\r\nContent-Type: text/x-msmsgscontrol\r\nTypingUser: ann@zolt.test\r\n"
      "\r\n\r\n";
  MsnServer sb([&](MsnConnection& c) {
    PlaySwitchboardLogin(c);
    const auto f = c.Expect("CAL");
    c.SendLine("CAL " + f[1] + " RINGING 11752013");
    c.SendLine("JOI ann@zolt.test Ann%20S");
    c.Send("MSG ann@zolt.test Ann%20S " + std::to_string(typing.size()) + "\r\n" + typing);
    // A message split across two reads.
    const std::string message =
        "MSG ann@zolt.test Ann%20S " + std::to_string(plain.size()) + "\r\n" + plain;
    // The MSG line takes 31 bytes with its line break, so the cut at 40 falls 9 bytes into the
    // 139-byte payload, after "MIME-Vers".
    c.Send(message.substr(0, 40));
    // The pause gives the client time to read the first part alone; sent back to back, both parts
    // could arrive in one read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.Send(message.substr(40));
    c.Send("MSG ann@zolt.test Ann%20S " + std::to_string(latin.size()) + "\r\n" + latin);
    c.Expect("OUT");
  });
  LogIn(sb.Address());
  auto* session = NewSession("ann@zolt.test");
  m_->OpenSession(session);
  EXPECT_TRUE(WaitUntil([&] { return events_.Seen().size() >= 4; }));
  EXPECT_EQ(m_->FindSession("ANN@zolt.test"), session);
  // The conversation is still open, so the test deletes the session itself. That sends the OUT the
  // script waits for and takes the session off the messenger's list, as the last check shows.
  delete session;
  EXPECT_EQ(events_.Seen(),
            (std::vector<std::string>{
                "connected ann@zolt.test", "typing ann@zolt.test Ann S",
                "message ann@zolt.test Ann S: " + text + "\r\n",
                "error MSN error in session with ann@zolt.test - Could not process Session MSG "
                "command, UTF"}));
  EXPECT_EQ(m_->FindSession("ann@zolt.test"), nullptr);
}

TEST_F(MsnSession, AnotherDisplayNameIsRefusedAndNobodyIsCalled) {
  std::atomic<bool> checked{false};
  MsnServer sb([&](MsnConnection& c) {
    PlaySwitchboardLogin(c, "Somebody%20Else");
    c.SendLine("NAK 1");
    EXPECT_TRUE(WaitUntil([&] { return events_.naks == 1; }));
    EXPECT_TRUE(c.NothingWaiting());
    // The test must not delete the session before the script has seen the silence, because
    // deleting it sends OUT and NothingWaiting would then find that line.
    checked = true;
    c.Expect("OUT");
  });
  LogIn(sb.Address());
  auto* session = NewSession("ann@zolt.test");
  m_->OpenSession(session);
  EXPECT_TRUE(WaitUntil([&] { return checked.load(); }));
  EXPECT_EQ(events_.Seen(),
            (std::vector<std::string>{"error MSN error in session with ann@zolt.test - Could not "
                                      "process Session USR command. Invalid DisplayName."}));
  delete session;
}

TEST_F(MsnSession, AnErrorReplyEndsTheSession) {
  MsnServer sb([&](MsnConnection& c) {
    PlaySwitchboardLogin(c);
    const auto f = c.Expect("CAL");
    c.SendLine("217 " + f[1]);
    c.Expect("OUT");
    EXPECT_TRUE(c.ClientCloses());
  });
  LogIn(sb.Address());
  auto* session = NewSession("ann@zolt.test");
  session->PendingMessages.Add("never sent");
  m_->OpenSession(session);
  EXPECT_TRUE(SessionsGone());
  // The trace names the code and the transaction id: USR took id 1, so the refused CAL has id 2.
  EXPECT_TRUE(trace_.Has("CommandERR - 217,2"));
}

}  // namespace
}  // namespace zolt
