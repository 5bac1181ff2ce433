#pragma once
// TXMLSMTP: one e-mail message and its delivery over SMTP (RFC 5321), through a relay host
// (RemoteHost) or straight to the mail exchangers of the first recipient's domain (DirectMail,
// with the DNS servers of DNSServers).
//
// Results. Every attempt leaves its outcome in Headers: X-RemoteHost (the host tried), and for
// a failed step X-ErrorCode (the reply code or the step's own "400"/"500"), X-ErrorLevel ("4"
// transient, "5" permanent), X-ErrorLevelRetry, X-ErrorContext (the step's status word:
// CONNECT_FAILED, HELO_FAILED, LOGIN_REJECTED, RSET_FAILED, MAIL_REJECTED, RCPT_REJECTED,
// DATA_FAILED, HEADER_FAILED, BODY_FAILED, END_FAILED, DNS_FAILED, MX_FAILED, INVALID_MX) and
// X-ErrorMessage (on one line). These values are header lines of the message itself (all but
// X-ErrorContext and X-MaxRetries), so a message delivered after a failed attempt carries them.
// Send raises when the message was not delivered: a level-5 failure stops at once, others move
// on to the next host.
//
// Texts. The subject, the display names and header values outside ASCII go as encoded words,
// and a body outside ASCII as quoted-printable with its charset declared, in the charset that
// ContentType names (the system code page when it names none, UTF-8 where that code page lacks
// a character): see XMLSMTPMime.h.
//
// Security. Credentials are only sent over TLS: with UserName and Password set the client greets
// with EHLO, starts TLS when the server offers it (its certificate verified against CAFile, or
// the system's trusted certificates), greets again and logs in with AUTH LOGIN. Without TLS the
// login is refused (LOGIN_REJECTED, level 5) unless AllowPlainAuth is set. Credentials never
// reach a trace line or an error text. A value holding CR or LF is refused before any of it is
// sent, so no value can add a command or a header line. Direct mail never goes to this machine:
// a host that is or resolves to 127.0.0.0/8, 0.0.0.0 or localhost is refused (INVALID_MX).
//
// Use. One thread at a time; an object is reused by Clear between messages (connection settings
// and a connection the caller opened survive). Every wait is bounded by Timeout or the step's
// own time-out (MailTimeout, RcptTimeout, DataTimeout, EndTimeout; 0 keeps Timeout).

#include <string>
#include <string_view>

#include "Source/Core/WideStrings.h"
#include "Source/Net/XMLSMTPMime.h"
#include "Source/Net/XMLSocket.h"
#include "platform/os/Clock.h"
#include "platform/os/CodePage.h"
#include "platform/os/TimeZone.h"

namespace zolt {

// A failed step of a delivery.
ZOLT_EXCEPTION_CLASS(ESMTPError, Exception);

class TXMLSMTP : public TXMLSocket {
 public:
  // RemotePort "25", Category "TXMLSMTP".
  TXMLSMTP();

  bool Authenticated() const noexcept { return authenticated_; }

  TWideStrings BccList;  // address=name
  std::string Body;      // the text; sent in the charset its ContentType names (quoted-printable
                         // outside ASCII)
  TWideStrings CcList;
  std::string ContentType;
  int DataTimeout = 0;
  int EndTimeout = 0;
  bool DirectMail = false;
  std::string DNSServers;  // comma list; an entry may be "host:port"
  TWideStrings Headers;    // name=value
  std::string FromAddress;
  std::string FromName;
  std::string HeloName;
  int MailTimeout = 0;
  std::string Password;
  int RcptTimeout = 0;
  std::string Subject;
  TWideStrings ToList;
  std::string UserName;
  // The CA certificates that a STARTTLS server's certificate must chain to; empty: the system's.
  std::string CAFile;
  // Lets AUTH LOGIN go over a connection without TLS.
  bool AllowPlainAuth = false;
  // What the Date header is stamped with.
  const platform::os::Clock* WallClock = &platform::os::SystemClock();
  const platform::os::TimeZone* Zone = &platform::os::TimeZone::Local();

  // Appends address=name; an empty address raises "TXMLSMTP.AddTo - Blank To" ("... AddCc -
  // Blank CC").
  void AddTo(std::string_view address, std::string_view name);
  void AddCc(std::string_view address, std::string_view name);
  // Empties the message: Body, BccList, CcList, Headers, FromName, FromAddress, Subject, ToList.
  void Clear();

  // Connects to RemoteHost and greets; nothing when connected.
  void Connect();
  // QUIT (no reply read), then closes the connection; Authenticated is cleared.
  void Disconnect();

  void Send() { Send2(true); }
  // One delivery over the host list; returns when delivered, raises otherwise.
  void Send2(bool withHeaders);

  // Sends text and reads the reply, which passes when its code starts with expected. A failure is
  // recorded by SetError and raised again when raiseOnError.
  void Command(std::string_view text, std::string_view expected, bool raiseOnError,
               std::string_view context);
  // Records a failure in Headers, then raises message when raise.
  void SetError(std::string_view message, std::string_view code, bool raise,
                std::string_view context, std::string_view level);
  // AUTH LOGIN with UserName and Password.
  void Authenticate();
  // The hosts to try for address (the first To address).
  void ResolveRecipientHosts(TWideStrings& hosts, std::string_view address);
  bool NeedsAuthentication() const {
    return !authenticated_ && !UserName.empty() && !Password.empty();
  }

 private:
  void ConnectToHost(const std::string& host);
  void DisconnectFromHost(const std::string& host, bool quiet);
  // EHLO (HELO when refused), STARTTLS when offered, EHLO again.
  void GreetForLogin(const std::string& name);
  void SendMailFrom();
  void SendRecipients(const TWideStrings& list);
  void SendData();
  // The body's bytes and MIME description; a text the charset cannot take fails BODY_FAILED.
  XMLSMTP::TMimeBody PrepareBody(bool withHeaders);
  // The header block and the empty line after it.
  void SendHeaders(const XMLSMTP::TMimeBody& body);
  void SendBody(const XMLSMTP::TMimeBody& body);
  void SendEnd(const std::string& receiver);
  // Command with another time-out for its reply.
  void TimedCommand(std::string_view text, std::string_view expected, std::string_view context,
                    int timeoutMs);
  // Refuses a value holding CR or LF before anything of the step is sent.
  void CheckLine(std::string_view value, std::string_view what, std::string_view context);
  // CheckLine, and refuses an address outside ASCII: only SMTPUTF8, which this client does not
  // speak, carries one, and sent as it stands no server or reader would read it alike.
  void CheckAddress(std::string_view address, std::string_view what, std::string_view context);
  // Refuses a direct-mail host on this machine.
  void CheckMXHost(const std::string& host);
  void Trace(int level, std::string_view text) const;

  bool authenticated_ = false;
  bool startTlsOffered_ = false;
};

namespace XMLSMTP {

// The lower-cased text after the first at sign; empty without one.
std::string DomainOf(std::string_view address);
// "\"name\" <address>" (the bare address when the name is empty; a name outside ASCII as
// encoded words of charset) for each address=name item, joined by JoinMailboxes (folded onto
// lines of at most 76 characters).
std::string FormatAddressList(const TWideStrings& list,
                              std::string_view charset = platform::os::kSystemCodePage);
// The body as it goes on the wire: line ends CR LF, a line starting with "." gets one more.
std::string DotStuff(std::string_view body);

}  // namespace XMLSMTP
}  // namespace zolt
