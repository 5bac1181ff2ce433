#pragma once
// One connection of an XMPP server object for the chat push tests: the server's socket, with its
// session, on a loopback connection whose client end the test reads.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Source/Net/XMLXMPP.h"
#include "tests/Net/NetTestSupport.h"

namespace zolt::testsupport {

// One connection of the server: the server's socket (with its session) and the client's end.
struct XmppConnection {
  std::unique_ptr<TXMLSocket> socket;
  TXMLXMPPSession* session = nullptr;
  int peer = -1;

  XmppConnection(const std::string& jid, const std::string& resource, uint8_t state,
                 const std::string& userID = "") {
    uint16_t port = 0;
    const int listener = BoundLoopbackSocket(SOCK_STREAM, port);
    ::listen(listener, 1);
    socket = std::make_unique<TXMLSocket>();
    socket->RemoteHost = "127.0.0.1";
    socket->RemotePort = std::to_string(port);
    EXPECT_TRUE(socket->Connect());
    peer = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    session = new TXMLXMPPSession;
    session->JID = jid;
    session->BareJID = XMLXMPP::BareJID(jid);
    session->Resource = resource;
    session->State = state;
    session->UserID = userID;
    socket->Data = session;
    socket->OwnsData = true;
  }
  ~XmppConnection() {
    socket.reset();
    ::close(peer);
  }
  // Everything that arrived within 200 ms of the last byte.
  std::string Received() {
    std::string all;
    char chunk[4096];
    pollfd p{peer, POLLIN, 0};
    while (::poll(&p, 1, all.empty() ? 2000 : 200) > 0) {
      const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      all.append(chunk, static_cast<size_t>(n));
    }
    return all;
  }
  bool NothingReceived() {
    pollfd p{peer, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }
};

}  // namespace zolt::testsupport
