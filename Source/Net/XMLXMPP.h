#pragma once
// Chat push to users connected to the framework's XMPP server: TXMLXMPPServer finds a connected
// user and writes a chat stanza to every available connection of an address.
//
// What this unit knows of the server is its own address (JID), its class name (the trace
// category) and its list of client sockets, each a TXMLSocket whose Data is that connection's
// TXMLXMPPSession. The list is absent until a client is added (or CreateClientList): then
// nothing is found and nothing is sent. Accepting connections, stream negotiation, TLS, SASL
// and rosters are not part of this unit: whoever accepts a connection adds its socket here and
// removes it before the socket is freed; the server never owns its clients.
//
// Stanzas are UTF-8 on the wire. Nothing a caller passes can change a stanza's structure: the
// plain body is escaped; the HTML body is read as an XHTML fragment (a bare '&' escaped first)
// and inserted as the nodes it holds, or, when it is not a well-formed fragment, sent as
// escaped text; attribute values escape & < > ' ".
//
// Threads. The client list is guarded by the server's lock, which is held while the list is
// walked and while a stanza is written (each write bounded by the socket's Timeout), so a
// connection that leaves waits until no write uses it. A socket or session returned by the
// look-ups stays valid only as long as its connection does.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/Objects.h"
#include "Source/Net/XMLSocket.h"
#include "platform/automation/Exceptions.h"
#include "platform/os/Clock.h"

namespace zolt {

// One XMPP connection's session.
class TXMLXMPPSession : public TObject {
 public:
  std::string JID;      // the connected address
  std::string BareJID;  // without resource, lower case
  platform::os::TDateTime LastWriteTime = 0;
  std::string LastWrite;  // the first 128 characters of the last text written
  uint8_t State = 0;      // 1 = available
  std::string Resource;
  std::string UserID;
};

class TXMLXMPPServer : public TObject {
 public:
  TXMLXMPPServer() = default;
  TXMLXMPPServer(const TXMLXMPPServer&) = delete;
  TXMLXMPPServer& operator=(const TXMLXMPPServer&) = delete;

  // The server's own account address.
  std::string JID;
  // Stamps LastWriteTime.
  const platform::os::Clock* Clock = &platform::os::SystemClock();
  // The class name, the category of the trace lines.
  virtual std::string ClassName() const { return "TXMLXMPPServer"; }

  // The client list: made empty by CreateClientList, or by the first AddClient.
  void CreateClientList();
  bool HasClientList() const;
  void AddClient(TXMLSocket* socket);
  void RemoveClient(TXMLSocket* socket);

  // The first client socket, in list order, whose session has that UserID (case-sensitive);
  // null when none. Failures are raised again with the context
  // "TXMLXMPPServer.GetSocketFromUserID - UserID[<id>]".
  TXMLSocket* GetSocketFromUserID(std::string_view userID);
  // The session of that socket; null when none.
  TXMLXMPPSession* GetSessionFromUserID(std::string_view userID);
  // A chat stanza to every available connection whose bare address is to (compared lower
  // case); true when at least one received it. A connection whose write fails is skipped (and
  // traced as a warning).
  bool SendChatMessage(std::string_view to, std::string_view from, std::string_view htmlBody,
                       std::string_view body);
  // Formats one stanza from the texts as given (escaped here) and writes it.
  void SendChatStanza(TXMLSocket& socket, TXMLXMPPSession& session, std::string_view htmlBody,
                      std::string_view body, std::string_view from);
  // Stamps the session (LastWriteTime, LastWrite), traces the text at detail level and sends it
  // in one SendBuffer.
  void Write(TXMLSocket& socket, TXMLXMPPSession& session, std::string_view text);

 private:
  mutable std::recursive_mutex clientsLock_;  // guards clients_ and the sessions' stamps
  std::unique_ptr<std::vector<TXMLSocket*>> clients_;
};

namespace XMLXMPP {

// The text before the first "/" (the whole text without one).
std::string BareJID(std::string_view jid);
// BareJID, then "/" and resource when resource is not empty.
std::string FullJID(std::string_view jid, std::string_view resource);
// Raises e's class again with the message context, CR LF, e's message.
[[noreturn]] void Reraise(const Exception& e, std::string_view context);
// & < > ' " as entities, for a single-quoted attribute value.
std::string EscapeAttribute(std::string_view text);
// & < > as entities, for element text.
std::string EscapeText(std::string_view text);
// Every '&' that does not start a character reference or one of the five predefined entities
// as "&amp;".
std::string EscapeBareAmpersands(std::string_view text);
// The content of an XHTML body made of html: its nodes when html (bare '&' escaped) is a
// well-formed fragment, else html as escaped text.
std::string XHTMLContent(std::string_view html);

}  // namespace XMLXMPP

}  // namespace zolt
