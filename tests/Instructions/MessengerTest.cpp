// The Messenger instruction: XMPP push to sessions on loopback connections in a server object,
// and MSN conversations with the scripted fakes of the notification and switchboard servers and
// of Passport (the MSN service no longer exists).

#include "Source/Instructions/Messenger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Source/Net/XMLMessenger.h"
#include "tests/Net/MsnFake.h"
#include "tests/Net/XmppTestSupport.h"
#include "tests/Server/InstructionFixture.h"

namespace zolt::testsupport {
namespace {

// The notification fake hands this out in its XFR answer, and the switchboard expects it back in
// USR, which ties the two connections together.
constexpr const char* kSwitchboardTicket = "17262740.1050826919.32308";

// What one switchboard connection saw: the addresses called and the message bodies.
struct TConversation {
  // Both lists keep the order of arrival within one connection.
  std::vector<std::string> calls, bodies;
};

// A switchboard that lets every called address join at once and keeps what each connection
// saw, for up to `connections` connections.
class Switchboard {
 public:
  explicit Switchboard(int connections)
      : server_([this](MsnConnection& c) { Play(c); }, connections) {}

  std::string Address() const { return server_.Address(); }
  int Accepted() const { return server_.Accepted(); }
  // The conversations once `bodies` messages in all have arrived (or after 5 s).
  std::vector<TConversation> Conversations(size_t bodies) {
    // The lock is taken anew for each check and released in between, so that Play can go on
    // recording while the test waits.
    WaitUntil([&] {
      const std::lock_guard<std::mutex> hold(lock_);
      size_t count = 0;
      for (const TConversation& c : seen_) count += c.bodies.size();
      return count >= bodies;
    });
    // Returns a copy made under the lock, since connections may still be recording. After a
    // timeout it holds whatever has arrived, so callers must check the size themselves. The
    // entries are in the order in which the connections began.
    const std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }

 private:
  void Play(MsnConnection& c) {
    size_t index;
    {
      // Each connection remembers an index, not a reference: another connection's emplace_back can
      // move the vector's elements.
      const std::lock_guard<std::mutex> hold(lock_);
      index = seen_.size();
      seen_.emplace_back();
    }
    const auto f = c.Expect("USR");
    // The fields are the command, the transaction number, the account and the ticket. The answer
    // must repeat the number in f[1] so that the client can match it to its request.
    EXPECT_EQ(f[3], kSwitchboardTicket);
    c.SendLine("USR " + f[1] + " OK " + kMsnUser + " " + kMsnFriendlyName);
    for (std::string line = c.ReadLine(); !line.empty(); line = c.ReadLine()) {
      const auto fields = MsnFields(line);
      if (fields[0] == "CAL") {
        {
          const std::lock_guard<std::mutex> hold(lock_);
          seen_[index].calls.push_back(fields[2]);
        }
        // The call is acknowledged under its own number, and JOI follows at once, so the client
        // need not wait for anyone before it sends its message.
        c.SendLine("CAL " + fields[1] + " RINGING 11752013");
        c.SendLine("JOI " + fields[2] + " Friend");
      } else if (fields[0] == "MSG") {
        // The fourth field is the payload's length in bytes. The payload has to be read by that
        // count, or its header lines would be taken for commands. The leading "0" turns an empty
        // field into 0 and leaves a number unchanged: "0120" is read as decimal 120.
        const std::string payload = c.ReadBytes(static_cast<size_t>(std::stoi("0" + fields[3])));
        const size_t body = payload.find("\r\n\r\n");
        const std::lock_guard<std::mutex> hold(lock_);
        // Headers and body are parted by an empty line, whose four characters are skipped. A
        // payload without one is kept whole.
        seen_[index].bodies.push_back(body == std::string::npos ? payload
                                                                : payload.substr(body + 4));
      } else if (fields[0] == "OUT") {
        return;
      }
    }
  }

  std::mutex lock_;
  std::vector<TConversation> seen_;
  // Declared last so that it is built after the mutex and the list its callback uses, and
  // destroyed before them.
  MsnServer server_;
};

// A gram of one Messenger, with the account of the fakes in InitParams, the notification fake
// handing out the switchboard for each XFR, and the request's XMPP server holding connections.
class MessengerTest : public MsnTestOf<InstructionTest> {
 protected:
  void SetUp() override {
    InstructionTest::SetUp();
    xmpp.JID = "robot@zolt.test";
    Context().SetValue("XMPPServer", "");
    // The entry carries the server object's address in its flags, with an empty text as its value.
    // The object is a fixture member, so it outlives the runs that read the pointer.
    dynamic_cast<IXMLContext2&>(Context()).SetFlags("XMPPServer",
                                                    reinterpret_cast<TContextFlags>(&xmpp));
  }
  void TearDown() override {
    // The conversations end with the messenger, then the fakes can go.
    XMLMessenger::ReleaseMessenger();
    switchboard_.reset();
    InstructionTest::TearDown();
  }
  // The IM_ settings of the fakes; the notification fake answers each XFR with a switchboard
  // for up to `connections` conversations.
  Switchboard& Account(int connections, const std::string& quitSession = "") {
    switchboard_ = std::make_unique<Switchboard>(connections);
    passport_ = std::make_unique<FakePassport>(*certificate_, [](int) { return "success"; });
    // The address is copied into the callback, which therefore does not touch switchboard_, a
    // pointer that TearDown resets while the notification fake still exists.
    const std::string sbAddress = switchboard_->Address();
    ns_ = std::make_unique<MsnServer>([this, sbAddress](MsnConnection& c) {
      PlayMsnLogin(c);
      for (std::string line = c.ReadLine(); !line.empty(); line = c.ReadLine()) {
        const auto f = MsnFields(line);
        // Other commands after the login are read and left unanswered. An empty line ends the
        // loop.
        if (f[0] != "XFR") continue;
        ++switchboardRequests;
        c.SendLine("XFR " + f[1] + " SB " + sbAddress + " CKI " + kSwitchboardTicket);
      }
    });
    IXMLContext2& params = *application.app.InitParams;
    params.SetValue("IM_UserName", kMsnUser);
    params.SetValue("IM_Password", kMsnPassword);
    params.SetValue("IM_Host", "127.0.0.1");
    params.SetValue("IM_Port", ns_->Port());
    params.SetValue("IM_NexusURL", passport_->NexusURL());
    params.SetValue("IM_SiteURL", "http://messenger.zolt.test");
    params.SetValue("IM_ClientKey", kMsnClientKey);
    params.SetValue("IM_ProductID", kMsnProductID);
    params.SetValue("IM_CAFile", certificate_->certificateFile);
    // The reuse test passes "0" here and then finds its second message in the conversation of the
    // first.
    params.SetValue("IM_QuitSession", quitSession);
    return *switchboard_;
  }
  void PrepareMessenger(const std::string& children) {
    Prepare("<XMLGram><Messenger Name=\"Page\">" + children + "</Messenger></XMLGram>");
  }
  // The text occurs twice, as plain body and as XHTML, and is inserted without escaping, so
  // callers pass text free of markup characters. The recipient is given the resource /web, under
  // which the tests connect.
  static std::string Stanza(const std::string& to, const std::string& body) {
    return "<message from='robot@zolt.test' to='" + to +
           "/web' type='chat'><x xmlns='jabber:x:event'><composing/></x><body>" + body +
           "</body><html xmlns='http://jabber.org/protocol/xhtml-im'><body "
           "xmlns='http://www.w3.org/1999/xhtml'>" +
           body + "</body></html></message>";
  }

  TXMLXMPPServer xmpp;
  // Atomic because the notification fake's callback counts while the test reads.
  std::atomic<int> switchboardRequests{0};

 private:
  std::unique_ptr<FakePassport> passport_;
  std::unique_ptr<MsnServer> ns_;
  std::unique_ptr<Switchboard> switchboard_;
};

TEST_F(MessengerTest, WithoutAnAccountNothingIsSentByEitherWay) {
  // Ann is connected and would be reachable by XMPP, so her silence shows that the missing account
  // stops this way of sending too.
  XmppConnection ann("ann@zolt.test/web", "web", 1, "ann@zolt.test");
  xmpp.AddClient(ann.socket.get());
  PrepareMessenger("<ToAddress>ann@zolt.test</ToAddress><Body>Hello</Body>");
  application.app.InitParams->SetValue("IM_Password", kMsnPassword);  // no IM_UserName
  Run();
  EXPECT_EQ(XMLMessenger::Messenger(), nullptr);
  EXPECT_TRUE(ann.NothingReceived());
  // The connection is local to the test and ends before the fixture's server object, which must
  // not keep a pointer to its socket.
  xmpp.RemoveClient(ann.socket.get());
}

TEST_F(MessengerTest, RecipientsConnectedByXMPPGetAStanzaAndTheOthersOneMSNConversation) {
  Switchboard& switchboard = Account(1);
  XmppConnection ann("ann@zolt.test/web", "web", 1, "ann@zolt.test");
  XmppConnection carol("carol@zolt.test/web", "web", 1, "carol@zolt.test");
  xmpp.AddClient(ann.socket.get());
  xmpp.AddClient(carol.socket.get());
  // ToList holds one recipient per line, either a bare address or a name with the address in angle
  // brackets. Carol is in the list but connected by XMPP, so she gets a stanza and is left out of
  // the conversation.
  PrepareMessenger(
      "<ToAddress>ann@zolt.test</ToAddress>"
      "<ToList>Bob Smith &lt;bob@zolt.test&gt;\ncarol@zolt.test\ndave@zolt.test</ToList>"
      "<Body>{$Text}</Body>");
  Context().SetValue("Text", "Order 12 is ready");
  Run();
  EXPECT_EQ(ann.Received(), Stanza("ann@zolt.test", "Order 12 is ready"));
  EXPECT_EQ(carol.Received(), Stanza("carol@zolt.test", "Order 12 is ready"));
  const std::vector<TConversation> conversations = switchboard.Conversations(1);
  ASSERT_EQ(conversations.size(), 1u);
  // Bob and Dave are called into the same conversation in list order, with the name stripped from
  // Bob's address. One message then reaches both.
  EXPECT_EQ(conversations[0].calls, (std::vector<std::string>{"bob@zolt.test", "dave@zolt.test"}));
  EXPECT_EQ(conversations[0].bodies, std::vector<std::string>{"Order 12 is ready"});
  xmpp.RemoveClient(ann.socket.get());
  xmpp.RemoveClient(carol.socket.get());
}

TEST_F(MessengerTest, DistinctConversationsOpenOnePerRecipient) {
  Switchboard& switchboard = Account(3);
  PrepareMessenger(
      "<DistinctConversations>1</DistinctConversations><ToAddress>ann@zolt.test</ToAddress>"
      "<ToList>Bob &lt;bob@zolt.test&gt;\ncarol@zolt.test</ToList><Body>Hi</Body>");
  Run();
  std::vector<TConversation> conversations = switchboard.Conversations(3);
  ASSERT_EQ(conversations.size(), 3u);
  std::vector<std::string> called;
  for (const TConversation& c : conversations) {
    ASSERT_EQ(c.calls.size(), 1u);
    called.push_back(c.calls[0]);
    EXPECT_EQ(c.bodies, std::vector<std::string>{"Hi"});
  }
  // The order in which the three connections reach the switchboard is not fixed, so the addresses
  // are sorted before the comparison.
  std::sort(called.begin(), called.end());
  EXPECT_EQ(called,
            (std::vector<std::string>{"ann@zolt.test", "bob@zolt.test", "carol@zolt.test"}));
  EXPECT_EQ(switchboardRequests, 3);
}

TEST_F(MessengerTest, AKeptConversationWithOneRecipientIsReusedForTheNextMessage) {
  // Room for two connections lets an unwanted second conversation be accepted and show up in the
  // size check below.
  Switchboard& switchboard = Account(2, "0");
  PrepareMessenger("<ToList>Bob &lt;Bob@zolt.test&gt;</ToList><Body>{$Text}</Body>");
  Context().SetValue("Text", "first");
  Run();
  // Waits until the first message has arrived, so the second run starts with a conversation
  // already open.
  ASSERT_EQ(switchboard.Conversations(1).size(), 1u);
  Context().SetValue("Text", "second");
  Run();
  const std::vector<TConversation> conversations = switchboard.Conversations(2);
  ASSERT_EQ(conversations.size(), 1u);
  EXPECT_EQ(conversations[0].bodies, (std::vector<std::string>{"first", "second"}));
  // The second message went out without another XFR, so the open conversation was found again for
  // Bob.
  EXPECT_EQ(switchboardRequests, 1);
}

}  // namespace
}  // namespace zolt::testsupport
