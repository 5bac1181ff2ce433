// TXMLXMPPServer: the chat push to the connections of the framework's XMPP server.

#include "Source/Net/XMLXMPP.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "Source/Core/TraceLog.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "platform/os/CodePage.h"
#include "platform/xmldom/Document.h"

namespace zolt {

namespace {

// Pushes a chat message to the available connections of an address. SendChatMessage walks the
// client list, SendChatStanza builds the XML from escaped parts, and Write stamps the session and
// hands the bytes to the socket. These steps share the list, the session stamps and one lock,
// which is recursive because methods that hold it call others that take it again. The list stores
// bare pointers, so a socket has to be removed before it is freed.
constexpr const char* kXHTMLNamespace = "http://www.w3.org/1999/xhtml";
// LastWrite keeps this many characters (UTF-16 code units) of the last text written.
constexpr size_t kLastWriteLength = 128;

void Trace(int level, std::string_view category, std::string_view text) {
  if (TTraceLog* log = TraceLog.load()) log->WriteLine(nullptr, level, category, text);
}

// The first count UTF-16 code units of text, never half a surrogate pair.
std::string FirstCharacters(std::string_view text, size_t count) {
  // The limit counts UTF-16 units, so the UTF-8 text is converted first; a character outside the
  // basic plane counts as two.
  std::u16string units = platform::os::Utf8ToUtf16(text);
  if (units.size() <= count) return std::string(text);
  // With count 128 and a high surrogate at index 127, the cut moves back to 127 units, since half
  // a pair has no valid UTF-8 form. Testing count first keeps the index from falling below zero.
  if (count > 0 && units[count - 1] >= 0xD800 && units[count - 1] <= 0xDBFF) --count;
  units.resize(count);
  return platform::os::Utf16ToUtf8(units);
}

// Whether text at position i (an '&') starts "&#digits;", "&#xhex;" or a predefined entity.
bool StartsReference(std::string_view text, size_t i) {
  const std::string_view rest = text.substr(i + 1);
  for (const std::string_view name : {"amp;", "lt;", "gt;", "quot;", "apos;"})
    if (rest.substr(0, name.size()) == name) return true;
  if (rest.empty() || rest[0] != '#') return false;
  size_t j = 1;
  const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
  if (hex) ++j;
  const size_t digits = j;
  while (j < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[j])) ||
                             (hex && std::isxdigit(static_cast<unsigned char>(rest[j])))))
    ++j;
  // For "#x41;" the digits begin at 2 and the scan stops at 4 on the semicolon, so it is a
  // reference; "#x;" has no digit and "#65" no semicolon, so both fail.
  return j > digits && j < rest.size() && rest[j] == ';';
}

}  // namespace

// ---- unit routines ----------------------------------------------------------------------------

namespace XMLXMPP {

std::string BareJID(std::string_view jid) { return std::string(jid.substr(0, jid.find('/'))); }

// A resource already in jid is dropped first: "a@b/old" with "new" gives "a@b/new", and with an
// empty resource "a@b".
std::string FullJID(std::string_view jid, std::string_view resource) {
  std::string full = BareJID(jid);
  if (!resource.empty()) full += "/" + std::string(resource);
  return full;
}

void Reraise(const Exception& e, std::string_view context) { XMLUtils::Reraise(e, context); }

// Reads the input once, so the ampersands it adds are not escaped again; an entity already in the
// text is escaped too and shows literally.
std::string EscapeText(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        result += "&amp;";
        break;
      case '<':
        result += "&lt;";
        break;
      case '>':
        result += "&gt;";
        break;
      default:
        result += c;
    }
  }
  return result;
}

std::string EscapeAttribute(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    if (c == '\'')
      result += "&apos;";
    else if (c == '"')
      result += "&quot;";
    else
      result += EscapeText(std::string_view(&c, 1));
  }
  return result;
}

// HTML names that XML does not predefine, such as &nbsp;, count as bare: their ampersand is
// escaped and the name shows as text instead of making LoadXML fail.
std::string EscapeBareAmpersands(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && !StartsReference(text, i))
      result += "&amp;";
    else
      result += text[i];
  }
  return result;
}

std::string XHTMLContent(std::string_view html) {
  // The fragment is read inside a body element of its own: markup that tries to close the
  // body, the stanza or anything else around it is no well-formed fragment.
  const auto document = platform::xmldom::Document::Create();
  // Without a namespace of its own, the nodes take the stanza's XHTML body's when written there.
  const std::string wrapped =
      "<body xml:space='preserve'>" + EscapeBareAmpersands(html) + "</body>";
  // The fallback escapes the original html, not the wrapped copy, so its ampersands are escaped
  // once and the wrapper does not show.
  if (document->LoadXML(wrapped).Failed()) return EscapeText(html);
  std::string content;
  for (auto child = document->DocumentElement().FirstChild(); child; child = child.NextSibling())
    content += child.XML();
  return content;
}

}  // namespace XMLXMPP

// ---- the server -------------------------------------------------------------------------------

void TXMLXMPPServer::CreateClientList() {
  const std::lock_guard<std::recursive_mutex> hold(clientsLock_);
  // A list that exists is kept, so calling this again loses no client.
  if (!clients_) clients_ = std::make_unique<std::vector<TXMLSocket*>>();
}

bool TXMLXMPPServer::HasClientList() const {
  const std::lock_guard<std::recursive_mutex> hold(clientsLock_);
  return clients_ != nullptr;
}

void TXMLXMPPServer::AddClient(TXMLSocket* socket) {
  const std::lock_guard<std::recursive_mutex> hold(clientsLock_);
  CreateClientList();
  // A socket listed twice would get each message twice.
  if (std::find(clients_->begin(), clients_->end(), socket) == clients_->end())
    clients_->push_back(socket);
}

void TXMLXMPPServer::RemoveClient(TXMLSocket* socket) {
  const std::lock_guard<std::recursive_mutex> hold(clientsLock_);
  if (clients_) std::erase(*clients_, socket);
}

TXMLSocket* TXMLXMPPServer::GetSocketFromUserID(std::string_view userID) {
  try {
    const std::lock_guard<std::recursive_mutex> hold(clientsLock_);
    if (!clients_) return nullptr;
    for (TXMLSocket* socket : *clients_) {
      // Data that is null or of another type casts to null, and that socket is passed over.
      const auto* session = dynamic_cast<const TXMLXMPPSession*>(socket->Data);
      if (session != nullptr && session->UserID == userID) return socket;
    }
    return nullptr;
  } catch (const Exception& e) {
    XMLXMPP::Reraise(e, "TXMLXMPPServer.GetSocketFromUserID - UserID[" + std::string(userID) + "]");
  }
}

TXMLXMPPSession* TXMLXMPPServer::GetSessionFromUserID(std::string_view userID) {
  const std::lock_guard<std::recursive_mutex> hold(clientsLock_);
  TXMLSocket* socket = GetSocketFromUserID(userID);
  return socket == nullptr ? nullptr : dynamic_cast<TXMLXMPPSession*>(socket->Data);
}

bool TXMLXMPPServer::SendChatMessage(std::string_view to, std::string_view from,
                                     std::string_view htmlBody, std::string_view body) {
  const std::lock_guard<std::recursive_mutex> hold(clientsLock_);
  if (!clients_) return false;
  // Lowered once to match BareJID. The caller passes an address without resource: "a@b/c" equals
  // no bare address.
  const std::string recipient = WideLowerCase(to);
  bool sent = false;
  for (TXMLSocket* socket : *clients_) {
    auto* session = dynamic_cast<TXMLXMPPSession*>(socket->Data);
    if (session == nullptr || session->BareJID != recipient || session->State != 1) continue;
    // Caught inside the loop, so one broken connection does not keep the message from those after
    // it; sent stays true if another write succeeded.
    try {
      SendChatStanza(*socket, *session, htmlBody, body, from);
      sent = true;
    } catch (const std::exception& e) {
      if (TraceWarningOn)
        Trace(2, ClassName(),
              "SendChatMessage - " + FirstCharacters(session->JID, kLastWriteLength) + " - " +
                  e.what());
    }
  }
  return sent;
}

void TXMLXMPPServer::SendChatStanza(TXMLSocket& socket, TXMLXMPPSession& session,
                                    std::string_view htmlBody, std::string_view body,
                                    std::string_view from) {
  // A CR LF written out as the six characters #13#10 shrinks to #13 in the plain body.
  std::string plain(body);
  // The search goes on behind the #13 just written: "a#13#10b" becomes "a#13b", and the next look
  // starts at the b.
  for (size_t at = 0; (at = plain.find("#13#10", at)) != std::string::npos; at += 3)
    plain.replace(at, 6, "#13");
  const std::string stanza =
      "<message from='" + XMLXMPP::EscapeAttribute(from) + "' to='" +
      XMLXMPP::EscapeAttribute(XMLXMPP::FullJID(session.JID, session.Resource)) +
      "' type='chat'><x xmlns='jabber:x:event'><composing/></x><body>" +
      XMLXMPP::EscapeText(plain) +
      "</body><html xmlns='http://jabber.org/protocol/xhtml-im'><body xmlns='" + kXHTMLNamespace +
      "'>" + XMLXMPP::XHTMLContent(htmlBody) + "</body></html></message>";
  Write(socket, session, stanza);
}

void TXMLXMPPServer::Write(TXMLSocket& socket, TXMLXMPPSession& session, std::string_view text) {
  {
    // This hold ends before the send. Under SendChatMessage the outer hold remains, so
    // RemoveClient waits until the write is over; a direct caller must keep socket and session
    // alive itself.
    const std::lock_guard<std::recursive_mutex> hold(clientsLock_);
    // Stamped before sending, so a write that fails leaves its time and text in the session too.
    session.LastWriteTime = Clock->Now();
    session.LastWrite = FirstCharacters(text, kLastWriteLength);
  }
  if (TraceDetailOn)
    Trace(4, ClassName(),
          "#" + std::to_string(::syscall(SYS_gettid)) + " " + socket.RemoteHost +
              " Write: " + std::string(text));
  socket.SendBytes(text.data(), static_cast<int>(text.size()), 0);
}

}  // namespace zolt
