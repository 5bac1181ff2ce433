/*
 * Checks TXMLSocket, TXMLUDPSocket and the XMLSocket routines, mostly over real loopback
 * connections. A typical case scripts the remote end as a LoopbackPeer callback, connects a socket
 * through ConnectedTo or ReaderFor, and compares what was read, sent, raised or traced. Where the
 * callback ends in ReadLine, it holds the connection open until the test sends "done", so that
 * SendLn has to stay after the checks that need a live peer. Failures are compared as text through
 * FailureOf, which gives an empty string when nothing is raised. Reader thread cases collect
 * results under a mutex, because handlers run beside the test.
 */
#include "Source/Net/XMLSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <future>

#include "platform/os/NumberFormat.h"
#include "tests/Net/NetTestSupport.h"
#include "tests/support/FailureOf.h"

namespace zolt {
namespace {

using testsupport::FailureOf;
using testsupport::LoopbackPeer;
using testsupport::NetTrace;
using testsupport::PeerConnection;
using testsupport::WaitUntil;

// A blocking socket connected to peer.
std::unique_ptr<TXMLSocket> ConnectedTo(const LoopbackPeer& peer, int timeout = 2000) {
  auto socket = std::make_unique<TXMLSocket>();
  socket->RemoteHost = "127.0.0.1";
  socket->RemotePort = peer.Port();
  socket->Timeout = timeout;
  // A failed connect is recorded as a test failure but does not stop here; the caller still gets
  // the socket.
  EXPECT_TRUE(socket->Connect());
  return socket;
}

// Reads one line without tracing it. The terminator stays in the result, and an exception from
// ReceiveLn passes through for FailureOf to catch.
std::string Line(TXMLSocket& socket) {
  std::string line;
  socket.ReceiveLn(false, 4, line);
  return line;
}

// ---- lines --------------------------------------------------------------------------------------

TEST(SocketReceiveLn, ALineLongerThanOneReadArrivesWholeWithItsTerminator) {
  const std::string longLine(1200, 'x');
  // The callback refers to longLine, so the string is declared before peer and outlives it.
  LoopbackPeer peer([&](PeerConnection& c) {
    c.Send(longLine + "\r\nnext\r\n");
    c.ReadLine();
  });
  auto socket = ConnectedTo(peer);
  EXPECT_EQ(Line(*socket), longLine + "\r\n");
  // Shows that the first call took exactly 1202 bytes, 1200 letters plus CRLF, and left the next
  // line in the stream.
  EXPECT_EQ(Line(*socket), "next\r\n");
  socket->SendLn("done");
}

TEST(SocketReceiveLn, ATerminatorSplitBetweenTwoReadsStillEndsTheLine) {
  // These three hold back the "\n" until the test has seen the first four bytes on their own.
  std::mutex lock;
  std::condition_variable read;
  bool firstRead = false;
  LoopbackPeer peer([&](PeerConnection& c) {
    c.Send("abc\r");
    {
      std::unique_lock<std::mutex> hold(lock);
      // The wait is bounded: if the ASSERT below fails and the flag is never set, the peer goes on
      // after 300 ms and does not block for ever.
      read.wait_for(hold, std::chrono::milliseconds(300), [&] { return firstRead; });
    }
    c.Send("\nsecond\r\n");
    c.ReadLine();
  });
  auto socket = ConnectedTo(peer);
  // The first read can only see "abc\r"; the line must not run on into the next one.
  TBuffer buffer;
  buffer.SetCapacity(16);
  // Peek leaves the bytes in the stream, so the ReceiveLn below still gets them. The 4 is the
  // length of "abc\r".
  ASSERT_TRUE(WaitUntil([&] { return socket->Peek(buffer, 16) == 4; }));
  {
    const std::lock_guard<std::mutex> hold(lock);
    // Set under the lock, so the peer cannot test the flag, miss the notification and then go to
    // sleep.
    firstRead = true;
  }
  read.notify_all();
  EXPECT_EQ(Line(*socket), "abc\r\n");
  EXPECT_EQ(Line(*socket), "second\r\n");
  socket->SendLn("done");
}

TEST(SocketReceiveLn, APeerClosingMidLineGivesWhatCameThenAnEmptyLine) {
  // The callback returns right after sending, which closes the peer's end with no terminator on
  // the way.
  LoopbackPeer peer([](PeerConnection& c) { c.Send("partial"); });
  auto socket = ConnectedTo(peer);
  EXPECT_EQ(Line(*socket), "partial");
  // End of stream gives an empty string and no exception. A blank line is different, since it
  // would still carry its "\r\n".
  EXPECT_EQ(Line(*socket), "");
}

TEST(SocketReceiveLn, ThreeSilentWaitsRaiseNotReadyToRead) {
  NetTrace trace;
  LoopbackPeer peer([](PeerConnection& c) { c.ReadLine(); });
  // The timeout applies to a single wait and ReceiveLn makes three of them, so a small value keeps
  // this case short.
  auto socket = ConnectedTo(peer, 50);
  EXPECT_EQ(FailureOf([&] { Line(*socket); }), "TXMLSocket.ReceiveLn2 - \r\nERR_NOT_READY_TO_READ");
  EXPECT_TRUE(trace.Has("ReceiveLn Not ready to read Retries[3]"));
  EXPECT_TRUE(trace.Has("ReceiveLn Exception Len: 0"));
  // Releases the peer, which has been sitting in ReadLine throughout the silent waits.
  socket->SendLn("done");
}

TEST(SocketReceiveLn, ALineThatNeverEndsIsRefusedPastOneMebibyte) {
  LoopbackPeer peer([](PeerConnection& c) {
    // With these 18 bytes the peer sends 18 + 1,118,576 = 1,118,594 bytes, about 70,000 more than
    // the 1,048,576 of one mebibyte.
    c.Send("220-mx.exemple.fr ");
    // More than the limit, without a terminator, and the peer still there.
    c.Send(std::string(1024 * 1024 + 70000, 'e'));
    c.ReadLine();
  });
  auto socket = ConnectedTo(peer);
  EXPECT_EQ(FailureOf([&] { Line(*socket); }), "TXMLSocket.ReceiveLn2 - \r\nERR_LINE_TOO_LONG");
  socket->SendLn("done");
}

// ---- replies ------------------------------------------------------------------------------------

struct ResponseCase {
  const char* Name;
  const char* Wire;
  // When false, Expected plays no part and any code is accepted; when true, a code that Expected
  // does not list raises.
  bool Check;
  // Accepted codes separated by commas, as in "220,250".
  const char* Expected;
  // What the code argument must hold afterwards, even when the call raised. It is empty when the
  // reply starts with no number, and "000" counts as no number too.
  const char* Code;
  const char* Response;  // or the failure's message
  bool Fails;
};

class SocketReceiveResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(SocketReceiveResponse, ReadsCodeAndReply) {
  const ResponseCase& c = GetParam();
  LoopbackPeer peer([&](PeerConnection& p) {
    p.Send(c.Wire);
    p.ReadLine();
  });
  auto socket = ConnectedTo(peer);
  std::string response, code;
  const std::string failure =
      FailureOf([&] { socket->ReceiveResponse(c.Expected, c.Check, response, code); });
  if (c.Fails) {
    EXPECT_EQ(failure, c.Response);
  } else {
    EXPECT_EQ(failure, "");
    EXPECT_EQ(response, c.Response);
  }
  // Checked on both paths: a refused reply raises, yet its code, "554" in CheckedAndRefused, has
  // already been stored for the caller.
  EXPECT_EQ(code, c.Code);
  socket->SendLn("done");
}

TEST(SocketReceiveResponseLimit, AReplyOfEndlessContinuationLinesIsRefused) {
  LoopbackPeer peer([](PeerConnection& c) {
    std::string lines;
    // With UTF-8 literals a line is 41 bytes, so lines holds 82,000 and the 14 sends below make
    // 1,148,000. No single line comes near the line limit; only their sum is too long.
    for (int i = 0; i < 2000; ++i)
      lines += "220-Bienvenue \u00E0 l'\u00E9t\u00E9, 10 \u20AC le mot\r\n";
    for (int i = 0; i < 14; ++i) c.Send(lines);  // over 1 MiB, never a last line
    c.ReadLine();
  });
  auto socket = ConnectedTo(peer);
  std::string response, code;
  // The lines carry the expected 220, so the failure can only come from the length and not from
  // the code check.
  EXPECT_EQ(FailureOf([&] { socket->ReceiveResponse("220", true, response, code); }),
            "TXMLSocket.ReceiveResponse - ERR_REPLY_TOO_LONG");
  socket->SendLn("done");
}

// A hyphen after the code continues the reply and a space ends it. Unchecked replies keep their
// line ends, and a further CRLF is put between lines, hence the doubled "\r\n\r\n" in ThreeLines.
// Checked replies are trimmed: "220 ready \r\n" becomes "220 ready", losing the space as well as
// the terminator. The lambda at the end uses Name as the test's suffix, so names must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Replies, SocketReceiveResponse,
    ::testing::Values(
        ResponseCase{"ThreeLines", "250-first\r\n250-second\r\n250 last\r\n", false, "", "250",
                     "250-first\r\n\r\n250-second\r\n\r\n250 last\r\n", false},
        ResponseCase{"NoNumber", "abc\r\n", false, "", "", "abc\r\n", false},
        ResponseCase{"ZeroCode", "000 nothing\r\n", false, "", "", "000 nothing\r\n", false},
        ResponseCase{"CheckedAndExpected", "220 ready \r\n", true, "220,250", "220", "220 ready",
                     false},
        ResponseCase{"CheckedAndRefused", "554 no service\r\n", true, "220", "554",
                     "554 no service", true}),
    [](const ::testing::TestParamInfo<ResponseCase>& info) { return info.param.Name; });

// ---- addresses, ports and errors --------------------------------------------------------------

TEST(SocketUnitRoutines, ServicePortReadsServiceNamesAndNumbers) {
  // An empty port is not an error but gives 0.
  EXPECT_EQ(XMLSocket::ServicePort(""), 0);
  EXPECT_EQ(XMLSocket::ServicePort("smtp"), 25);
  EXPECT_EQ(XMLSocket::ServicePort("2525"), 2525);
  // Text that merely starts with digits is not cut down to 25; it raises, and the next line pins
  // the message.
  EXPECT_THROW(XMLSocket::ServicePort("25a"), platform::os::EConvertError);
  EXPECT_EQ(FailureOf([] { XMLSocket::ServicePort("25a"); }), "'25a' is not a valid integer value");
}

TEST(SocketUnitRoutines, ResolveHostGivesDottedAddressesOrNothing) {
  // An empty host gives the any-address, so an empty result is left to mean that a name did not
  // resolve.
  EXPECT_EQ(XMLSocket::ResolveHost(""), "0.0.0.0");
  EXPECT_EQ(XMLSocket::ResolveHost("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(XMLSocket::ResolveHost("localhost"), "127.0.0.1");
  EXPECT_EQ(XMLSocket::ResolveHost("1nosuch"), "");
  // The .invalid top-level domain is reserved and never resolves, so this does not depend on the
  // network's names.
  EXPECT_EQ(XMLSocket::ResolveHost("nosuch.invalid"), "");
  EXPECT_TRUE(XMLSocket::IsIPAddress("10.1.2.3"));
  EXPECT_FALSE(XMLSocket::IsIPAddress("mail.zolt.test"));
}

TEST(SocketUnitRoutines, AHostThatDoesNotResolveIsNeverConnectedTo) {
  TXMLSocket socket;
  socket.RemoteHost = "1nosuch";
  socket.RemotePort = "25";
  // ResolveHost answers this name with an empty string; Connect has to turn that into an exception
  // and leave the socket unconnected.
  EXPECT_EQ(FailureOf([&] { socket.Connect(); }), "WSAHOST_NOT_FOUND");
  EXPECT_FALSE(socket.Connected());
}

TEST(SocketErrors, TheTableNamesTheFiftyOneWinsockErrors) {
  IXMLContext2& names = XMLSocket::WSAErrorNames();
  // Pins the table's size, so adding or removing an entry means changing this number too. Keys are
  // the error numbers as decimal text.
  EXPECT_EQ(names.Count(), 51);
  EXPECT_EQ(names.GetValue("10004"), "WSAEINTR");
  EXPECT_EQ(names.GetValue("10061"), "WSAECONNREFUSED");
  EXPECT_EQ(names.GetValue("10101"), "WSAEDISCON");
  EXPECT_EQ(names.GetValue("11004"), "WSANO_DATA");
}

TEST(SocketErrors, FailuresCarryTheWinsockNameOrNumber) {
  // EPIPE and ECONNRESET share one name. ENOENT has no Winsock counterpart in the mapping, so its
  // own number, 2, appears in the message.
  const struct {
    int Errno;
    const char* Message;
  } cases[] = {{ECONNREFUSED, "WSAECONNREFUSED"}, {ETIMEDOUT, "WSAETIMEDOUT"},
               {ECONNRESET, "WSAECONNRESET"},     {EPIPE, "WSAECONNRESET"},
               {EAGAIN, "WSAEWOULDBLOCK"},        {ENOENT, "Socket error #2"}};
  for (const auto& c : cases) {
    // Puts the translated errno where CheckSocketResult looks for it; the -1 passed next only says
    // that a call failed.
    platform::sockets::WSASetLastError(platform::sockets::WinsockErrorOf(c.Errno));
    EXPECT_EQ(FailureOf([] { XMLSocket::CheckSocketResult(-1); }), c.Message) << c.Errno;
  }
  // A result that is no failure comes back unchanged, so a socket call can be wrapped in place.
  EXPECT_EQ(XMLSocket::CheckSocketResult(7), 7);
}

TEST(SocketErrors, AClosedPortRefusesTheConnection) {
  uint16_t port = 0;
  // Holding the port bound keeps other programs from listening on it, which makes the refusal
  // certain. It therefore stays open until Connect has failed.
  const int bound = testsupport::BoundLoopbackSocket(SOCK_STREAM, port);  // bound, not listening
  TXMLSocket socket;
  socket.RemoteHost = "127.0.0.1";
  socket.RemotePort = std::to_string(port);
  EXPECT_EQ(FailureOf([&] { socket.Connect(); }), "WSAECONNREFUSED");
  ::close(bound);
}

// ---- sending ------------------------------------------------------------------------------------

TEST(SocketSend, AShortSendIsCompletedWhileThePeerReads) {
  // 4,194,305 bytes, too many for one send to be sure of taking them whole. The "!" occurs only at
  // the end, where it tells ReadThrough to stop.
  const std::string all = std::string(4 << 20, 'z') + "!";
  std::string received;
  {
    // The inner scope destroys the socket and then the peer, so received is complete, and no
    // longer written to, when it is compared below.
    LoopbackPeer peer([&](PeerConnection& c) { received = c.ReadThrough("!"); });
    auto socket = ConnectedTo(peer, 5000);
    EXPECT_EQ(socket->SendBytes(all.data(), static_cast<int>(all.size()), 0),
              static_cast<int>(all.size()));
    EXPECT_EQ(socket->BytesSent(), static_cast<int>(all.size()));
  }  // the peer has read everything
  EXPECT_EQ(received.size(), all.size());
}

TEST(SocketSend, APeerThatStopsReadingEndsTheSendWithinTimeout) {
  std::atomic<bool> done{false};
  // Keeps the connection open without reading a byte, until done is set or ten seconds have
  // passed.
  LoopbackPeer peer([&](PeerConnection&) { WaitUntil([&] { return done.load(); }, 10000); });
  auto socket = ConnectedTo(peer, 200);
  // 64 MiB is meant to exceed what the socket buffers of both ends can absorb, so the send stalls
  // and the timeout of 200 decides.
  const std::string block(64 << 20, 'z');
  EXPECT_EQ(FailureOf([&] { socket->SendBytes(block.data(), static_cast<int>(block.size()), 0); }),
            "WSAETIMEDOUT");
  // Lets the peer's callback return now and not at its ten-second limit.
  done = true;
}

TEST(SocketSend, SendLineWritesTheSystemCodePageAndTheTerminator) {
  std::string received;
  {
    LoopbackPeer peer([&](PeerConnection& c) { received = c.ReadThrough("\r\n"); });
    auto socket = ConnectedTo(peer);
    // The two UTF-8 bytes of the accented letter must leave as the single byte E9, and SendLine
    // adds the CRLF itself, giving six bytes in all.
    socket->SendLine("caf\xC3\xA9", false, 4);
  }
  EXPECT_EQ(received, "caf\xE9\r\n");
}

// ---- trace lines --------------------------------------------------------------------------------

TEST(SocketLog, ALineShowsDirectionHostAndTagWithoutItsTerminator) {
  NetTrace trace;
  TXMLSocket socket;
  socket.RemoteHost = "mail.zolt.test";
  socket.LogTag = "user@zolt.test";
  socket.Category = "TXMLSMTP";
  // The first argument picks "Write to" (1) or "Read from" (0), a false second one drops the line,
  // and the last is the number printed after the category. No connection is needed, as the host is
  // taken from RemoteHost.
  socket.Log(1, true, "HELO zolt\r\n", 3);
  socket.Log(0, true, "250 fine", 4);
  socket.Log(0, false, "not traced", 4);
  const std::vector<std::string> lines = trace.Lines();
  // Fatal on a mismatch, because both elements are indexed below.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" TXMLSMTP 3 Write to: mail.zolt.test user@zolt.test HELO zolt"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find("\r"), std::string::npos);
  EXPECT_NE(lines[1].find(" TXMLSMTP 4 Read from: mail.zolt.test user@zolt.test 250 fine"),
            std::string::npos)
      << lines[1];
}

// ---- reader thread ------------------------------------------------------------------------------

// Lines that a reader thread's handlers collect.
struct Collected {
  // Guards both vectors: handlers append on the reader thread while the test polls the counts.
  std::mutex lock;
  std::vector<std::string> lines;
  std::vector<std::string> errors;
  void AddLine(std::string line) {
    const std::lock_guard<std::mutex> hold(lock);
    lines.push_back(std::move(line));
  }
  void AddError(std::string error) {
    const std::lock_guard<std::mutex> hold(lock);
    errors.push_back(std::move(error));
  }
  size_t LineCount() {
    const std::lock_guard<std::mutex> hold(lock);
    return lines.size();
  }
  size_t ErrorCount() {
    const std::lock_guard<std::mutex> hold(lock);
    return errors.size();
  }
};

// Prepares, but does not connect, a socket whose Connect starts a reader thread. The handlers keep
// a reference to got, so it must outlive the socket; the tests declare it first. A test that needs
// another OnRead replaces it before calling Connect.
std::unique_ptr<TXMLSocket> ReaderFor(const LoopbackPeer& peer, Collected& got) {
  auto socket = std::make_unique<TXMLSocket>();
  socket->SocketMode = 2;
  socket->RemoteHost = "127.0.0.1";
  socket->RemotePort = peer.Port();
  socket->Timeout = 200;
  socket->OnRead = [&got](TObject*, TXMLSocket* s) {
    std::string line;
    // Traced, unlike most reads here, because the reader test looks for "Read from" lines.
    s->ReceiveLn(TraceDetailOn, 4, line);
    got.AddLine(line);
  };
  socket->OnError = [&got](TObject*, TXMLSocket*, const std::exception& e) {
    got.AddError(e.what());
  };
  return socket;
}

TEST(SocketReaderThread, HandlersReadEveryLineThenThePeersCloseEndsTheThread) {
  NetTrace trace;
  Collected got;
  // The peer sends, and then closes, only once the test has seen the thread: a thread that has
  // met the close already may have ended.
  std::promise<void> seen;
  LoopbackPeer peer([sent = seen.get_future().share()](PeerConnection& c) {
    sent.wait();
    // Two lines in one send: OnRead takes one line per call, so it must be called again for data
    // that has already arrived.
    c.Send("one\r\ntwo\r\n");
    c.Send("three\r\n");
  });
  auto socket = ReaderFor(peer, got);
  // Both results are stored and asserted only after set_value. An ASSERT at this point could leave
  // the test with the peer still waiting for the promise.
  const bool connected = socket->Connect();
  const bool threaded = socket->ReaderThread() != nullptr;
  seen.set_value();
  ASSERT_TRUE(connected);
  ASSERT_TRUE(threaded);
  // The close is reported after the last line, so once an error is counted the three lines have
  // been collected.
  ASSERT_TRUE(WaitUntil([&] { return got.ErrorCount() > 0; }));
  EXPECT_EQ(got.lines, (std::vector<std::string>{"one\r\n", "two\r\n", "three\r\n"}));
  // A closed connection polls as readable but has nothing to peek, and the thread reports that
  // state under this name.
  EXPECT_EQ(got.errors.front(), "ERR_READREADY_BUT_NO_DATA_TO_PEEK");
  EXPECT_TRUE(WaitUntil([&] { return !socket->Active(); }));
  EXPECT_TRUE(
      trace.Has("TXMLSocketThread.Execute - Unhandled exception, will disconnect - "
                "ERR_READREADY_BUT_NO_DATA_TO_PEEK"));
  // Lines read on the thread carry its id.
  EXPECT_TRUE(trace.Has("Read from: 127.0.0.1 one"));
  // The text and the " #" mark must be found in the same trace line, which two separate Has calls
  // could not show.
  bool tagged = false;
  for (const std::string& line : trace.Lines())
    tagged = tagged || (line.find("Read from: 127.0.0.1 two") != std::string::npos &&
                        line.find(" #") != std::string::npos);
  EXPECT_TRUE(tagged);
  socket.reset();  // waits for the thread, which is ending by itself
}

TEST(SocketReaderThread, DisconnectWaitsUntilNoHandlerRunsAnyMore) {
  Collected got;
  std::atomic<bool> stop{false};
  LoopbackPeer peer([&](PeerConnection& c) {
    while (!stop) {
      c.Send("tick\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto socket = ReaderFor(peer, got);
  // Counts handlers in progress; it goes up first and down last, so 0 means that none is inside.
  std::atomic<int> running{0};
  socket->OnRead = [&](TObject*, TXMLSocket* s) {
    running++;
    std::string line;
    s->ReceiveLn(false, 4, line);
    got.AddLine(line);
    // Stretches the handler so that Disconnect is likely to arrive while one is running.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    running--;
  };
  ASSERT_TRUE(socket->Connect());
  ASSERT_TRUE(WaitUntil([&] { return got.LineCount() >= 3; }));
  // Called from outside the reader thread, so it has to wait for the handler in progress before it
  // returns.
  socket->Disconnect();
  EXPECT_EQ(running, 0);
  EXPECT_EQ(socket->ReaderThread(), nullptr);
  // A count that is the same 50 ms later shows that no late handler ran after Disconnect.
  const size_t seen = got.LineCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(got.LineCount(), seen);
  // Ends the peer's sending loop, which would otherwise keep its callback from returning.
  stop = true;
}

TEST(SocketReaderThread, AHandlerMayDisconnectItsOwnSocket) {
  Collected got;
  LoopbackPeer peer([](PeerConnection& c) {
    c.Send("BYE\r\n");
    // Waits for the client to close first; a close from this end could reach the reader as an
    // error and spoil the count of 0 below.
    c.ClientClosed(3000);
  });
  auto socket = ReaderFor(peer, got);
  socket->OnRead = [&](TObject*, TXMLSocket* s) {
    std::string line;
    s->ReceiveLn(false, 4, line);
    got.AddLine(line);
    s->Disconnect();  // on the reader thread: the thread ends after this handler
  };
  ASSERT_TRUE(socket->Connect());
  ASSERT_TRUE(WaitUntil([&] { return !socket->Active(); }));
  socket.reset();  // waits for the thread's end
  EXPECT_EQ(got.lines, (std::vector<std::string>{"BYE\r\n"}));
  EXPECT_EQ(got.ErrorCount(), 0u);
}

// ---- accepting role -----------------------------------------------------------------------------

int ConnectRaw(const std::string& port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return s;
}

TEST(SocketAccepting, ClientsGetReaderThreadsAndCloseEndsThemAll) {
  NetTrace trace;
  TXMLSocket listener;
  listener.SocketMode = 2;
  listener.Timeout = 200;
  std::mutex lock;
  std::vector<std::string> events;
  // Takes the lock because the clients' events can arrive on different threads.
  auto note = [&](std::string event) {
    const std::lock_guard<std::mutex> hold(lock);
    events.push_back(std::move(event));
  };
  listener.OnClientConnect = [&](TObject*, TXMLSocket* c) { note("connect " + c->RemoteHost); };
  listener.OnClientDisconnect = [&](TObject*, TXMLSocket*) { note("disconnect"); };
  listener.OnRead = [&](TObject*, TXMLSocket* c) {
    std::string line;
    c->ReceiveLn(false, 4, line);
    // Cuts the two characters of the CRLF, "ping\r\n" to "ping", since SendLine adds its own.
    c->SendLine("echo " + line.substr(0, line.size() - 2), false, 4);
  };
  // Port "0" lets the system choose a free port, which LocalPort then reports.
  listener.Listen("127.0.0.1", "0");
  ASSERT_TRUE(listener.Listening());
  const int first = ConnectRaw(listener.LocalPort());
  const int second = ConnectRaw(listener.LocalPort());
  PeerConnection a(first), b(second);
  a.Send("ping\r\n");
  b.Send("pong\r\n");
  // Both echoes are awaited before the clients are counted, so both have been accepted by then.
  EXPECT_EQ(a.ReadLine(), "echo ping");
  EXPECT_EQ(b.ReadLine(), "echo pong");
  EXPECT_EQ(listener.Clients().size(), 2u);
  // One client leaves by itself; the listener hears of it.
  a.Close();
  ASSERT_TRUE(WaitUntil([&] { return listener.Clients().size() == 1; }));
  listener.Close();
  // Close also drops the client that is still connected, which b sees as the end of its
  // connection.
  EXPECT_TRUE(b.ClientClosed(3000));
  EXPECT_TRUE(listener.Clients().empty());
  const std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(std::count(events.begin(), events.end(), "connect 127.0.0.1"), 2);
  // One disconnect comes from a leaving by itself and one from Close, so neither way of ending
  // skips or repeats the event.
  EXPECT_EQ(std::count(events.begin(), events.end(), "disconnect"), 2);
  EXPECT_TRUE(trace.Has("Accept - creating ClientSocket for: 127.0.0.1"));
  EXPECT_TRUE(trace.Has("Closing server socket"));
}

// ---- datagrams ----------------------------------------------------------------------------------

TEST(SocketDatagram, AConnectThatFailsIsRaisedOnlyWhenAskedTo) {
  TXMLUDPSocket socket;
  socket.RemotePort = "53";
  // The same failure is a false result here and an exception on the next line; only the second
  // argument differs.
  EXPECT_FALSE(socket.Connect("1nosuch", false));
  EXPECT_EQ(FailureOf([&] { socket.Connect("1nosuch", true); }), "WSAHOST_NOT_FOUND");
  // Connecting a datagram socket just fixes its destination, so this succeeds even if nothing
  // answers on that port.
  EXPECT_TRUE(socket.Connect("127.0.0.1", true));
  EXPECT_EQ(socket.SocketType, 1);
  EXPECT_EQ(socket.Protocol, 17);
}

}  // namespace
}  // namespace zolt
