/*
 * Sends one mail message over SMTP, through a fixed relay host or, with DirectMail, to the mail
 * hosts of the first To recipient's domain. Send2 drives the work: for each host in turn it
 * connects, greets, logs in where needed, sends sender, recipients, headers and body, and returns
 * at the first success. Failures pass through SetError, which stores code, level and context as
 * X-Error entries in Headers. Send2 reads the level back from there: 5 ends the sending, any other
 * value lets it try the next host. Sending therefore changes Headers and RemoteHost on the object.
 */
#include "Source/Net/XMLSMTP.h"

#include <cctype>

#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Net/XMLSMTPDate.h"
#include "Source/Net/XMLSMTPMime.h"
#include "Source/Net/XMLSMTPResolver.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"

namespace zolt {
namespace {

// The address and the name of an address=name item. A local part may hold '=' (SRS and VERP
// addresses do), a domain never does: the separator is the first '=' after the at sign.
void SplitItem(const TWideStrings& list, int index, std::string& address, std::string& name) {
  const std::string& item = list.Strings(index);
  const size_t at = item.find('@');
  // "a=b@host=Ann" has its at sign at 3, so the search finds the '=' at 8 and gives "a=b@host" and
  // "Ann". Without an at sign the first '=' of the item counts; without a separator the whole item
  // is the address.
  const size_t separator = item.find('=', at == std::string::npos ? 0 : at);
  address = item.substr(0, separator);
  name = separator == std::string::npos ? "" : item.substr(separator + 1);
}

std::string AddressAt(const TWideStrings& list, int index) {
  std::string address, name;
  SplitItem(list, index, address, name);
  return address;
}

// The reply on one line: every run of CR and LF becomes one blank, the ends trimmed.
std::string OneLine(std::string_view text) {
  std::string line;
  bool breaking = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      breaking = true;
      continue;
    }
    // The blank is written only when another character follows the break and the line has begun,
    // so breaks at either end leave nothing. "250-a\r\n250 b\r\n" becomes "250-a 250 b".
    if (breaking && !line.empty()) line += ' ';
    breaking = false;
    line += c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

// ---- unit routines ----------------------------------------------------------------------------

namespace XMLSMTP {

// An address without an at sign gives empty text, which Connect uses as the sign to fall back to
// "localhost".
std::string DomainOf(std::string_view address) {
  const size_t at = address.find('@');
  return at == std::string_view::npos ? "" : WideLowerCase(address.substr(at + 1));
}

std::string FormatAddressList(const TWideStrings& list, std::string_view charset) {
  std::vector<std::string> mailboxes;
  for (int i = 0; i < list.Count(); ++i) {
    std::string address, name;
    SplitItem(list, i, address, name);
    mailboxes.push_back(Mailbox(address, name, charset));
  }
  return JoinMailboxes(mailboxes);
}

// In SMTP a line holding only a point ends the message, so points at line starts are doubled and
// the receiver takes one off again. ".a\nb" becomes "..a\r\nb". The last line gets no line end
// here; SendBody adds it.
std::string DotStuff(std::string_view body) {
  std::string wire;
  wire.reserve(body.size() + body.size() / 32 + 2);
  size_t at = 0;
  while (at <= body.size()) {
    // One line: a point in front of one that starts with a point, its text, then CR LF for
    // whichever line end it had (CR LF, a bare CR, a bare LF).
    const size_t end = body.find_first_of("\r\n", at);
    const size_t stop = end == std::string_view::npos ? body.size() : end;
    if (stop > at && body[at] == '.') wire += '.';
    wire.append(body.data() + at, stop - at);
    if (end == std::string_view::npos) break;
    wire += "\r\n";
    // CR LF counts as one line end and is skipped as a pair; otherwise its LF would add an empty
    // line. A lone CR or LF moves on by one, so "a\r\rb" becomes "a\r\n\r\nb".
    at = end + (body[end] == '\r' && end + 1 < body.size() && body[end + 1] == '\n' ? 2 : 1);
    if (at == body.size()) break;
  }
  return wire;
}

}  // namespace XMLSMTP

// ---- TXMLSMTP ---------------------------------------------------------------------------------

TXMLSMTP::TXMLSMTP() {
  RemotePort = "25";
  Category = "TXMLSMTP";
}

void TXMLSMTP::Trace(int level, std::string_view text) const {
  // The pointer is loaded once, so the test and the call use the same value. Without a log the
  // text is dropped.
  if (TTraceLog* log = TraceLog.load()) log->WriteLine(nullptr, level, "TXMLSMTP", text);
}

void TXMLSMTP::AddTo(std::string_view address, std::string_view name) {
  if (address.empty()) throw ESMTPError("TXMLSMTP.AddTo - Blank To");
  // The item has the address=name form that SplitItem takes apart. An empty name still leaves the
  // '=' at the end.
  ToList.Add(std::string(address) + "=" + std::string(name));
}

void TXMLSMTP::AddCc(std::string_view address, std::string_view name) {
  if (address.empty()) throw ESMTPError("TXMLSMTP.AddCc - Blank CC");
  CcList.Add(std::string(address) + "=" + std::string(name));
}

// Resets the message but not the object: ContentType and the connection settings keep their values
// for the next message. Clearing Headers also removes the recorded X-Error entries.
void TXMLSMTP::Clear() {
  Body.clear();
  BccList.Clear();
  CcList.Clear();
  Headers.Clear();
  FromName.clear();
  FromAddress.clear();
  Subject.clear();
  ToList.Clear();
}

void TXMLSMTP::SetError(std::string_view message, std::string_view code, bool raise,
                        std::string_view context, std::string_view level) {
  // Only the first character of the level is kept, so callers may pass a whole reply code: "550"
  // gives "5". An empty level is taken from code, and if both are empty the level stays empty.
  std::string first(level.empty() ? code : level);
  first = first.substr(0, 1);
  Headers.SetValues("X-ErrorCode", code);
  Headers.SetValues("X-ErrorLevel", first);
  // A 4 always overwrites the retry level, a 5 is stored only while it is empty. Once one host has
  // failed with a 4, a later 5 from another host does not hide it; Send2 clears the entry at its
  // start.
  if (first == "4")
    Headers.SetValues("X-ErrorLevelRetry", "4");
  else if (first == "5" && Headers.Values("X-ErrorLevelRetry").empty())
    Headers.SetValues("X-ErrorLevelRetry", "5");
  Headers.SetValues("X-ErrorContext", context);
  // A reply of several lines would break the header block it is written into.
  Headers.SetValues("X-ErrorMessage", OneLine(message));
  // The exception carries the message as received, line breaks included; only the header entry is
  // flattened.
  if (raise) throw ESMTPError(std::string(message));
}

// A line break inside a value would start a new command or header line on the wire. The level is 5
// because the value would be just as wrong for the next host.
void TXMLSMTP::CheckLine(std::string_view value, std::string_view what, std::string_view context) {
  if (value.find_first_of("\r\n") == std::string_view::npos) return;
  SetError("TXMLSMTP - " + std::string(what) + " holds a line break", "", true, context, "5");
}

void TXMLSMTP::CheckAddress(std::string_view address, std::string_view what,
                            std::string_view context) {
  CheckLine(address, what, context);
  if (platform::os::IsAsciiText(address)) return;
  SetError("TXMLSMTP - " + std::string(what) +
               " holds characters outside ASCII: " + std::string(address),
           "", true, context, "5");
}

// Sends one command and accepts a reply code that starts with expected: "2" takes 250 and 251,
// "354" only itself, and empty text takes any code. A failure is always recorded in Headers, even
// when raiseOnError is false and the caller goes on.
void TXMLSMTP::Command(std::string_view text, std::string_view expected, bool raiseOnError,
                       std::string_view context) {
  std::string code, response;
  try {
    SendCommand(text, code, response);
    if (code.compare(0, expected.size(), expected) != 0 || code.size() < expected.size())
      throw ESMTPError(response);
  } catch (const std::exception& e) {
    // The exception may come before any reply was read. Code and level are then empty, and Send2,
    // which stops only at level 5, moves on to the next host.
    SetError(e.what(), code, false, context, code.substr(0, expected.size()));
    if (raiseOnError) throw;
  }
}

void TXMLSMTP::TimedCommand(std::string_view text, std::string_view expected,
                            std::string_view context, int timeoutMs) {
  // Timeout is a member shared by the whole connection, so it is put back on both the normal and
  // the failing path. A timeoutMs of 0 or less leaves the current value in force.
  const int saved = Timeout;
  if (timeoutMs > 0) Timeout = timeoutMs;
  try {
    Command(text, expected, true, context);
  } catch (...) {
    Timeout = saved;
    throw;
  }
  Timeout = saved;
}

void TXMLSMTP::Connect() {
  if (Connected()) return;
  try {
    if (!TXMLSocket::Connect()) throw ESMTPError("Not connected to remote host: " + RemoteHost);
    if (TraceInfoOn) Trace(3, "Connected to RemoteHost[" + RemoteHost + "]");
  } catch (const std::exception& e) {
    // SetError raises here, so nothing below runs without a connection. Level 4 marks the failure
    // as temporary and lets Send2 try another host.
    SetError(e.what(), "400", true, "CONNECT_FAILED", "4");
  }
  std::string response, code;
  try {
    // An SMTP server speaks first. Its 220 greeting has to be read before any command, or it would
    // be taken for the reply to HELO.
    ReceiveResponse("220", true, response, code);
  } catch (const std::exception& e) {
    SetError(e.what(), code, true, "CONNECT_FAILED", code);
  }
  std::string name = HeloName;
  if (name.empty()) {
    try {
      // A failed lookup of the local name is ignored on purpose, because the sender's domain and
      // then "localhost" follow as replacements.
      name = XMLSocket::LocalHostName();
    } catch (const std::exception&) {
    }
  }
  if (name.empty()) name = XMLSMTP::DomainOf(FromAddress);
  if (name.empty()) name = "localhost";
  CheckLine(name, "HeloName", "HELO_FAILED");
  // Only a session with both a user name and a password greets with EHLO, so STARTTLS is also
  // tried only on that path. Otherwise plain HELO is enough.
  if (!UserName.empty() && !Password.empty())
    GreetForLogin(name);
  else
    Command("HELO " + name, "2", true, "HELO_FAILED");
}

void TXMLSMTP::GreetForLogin(const std::string& name) {
  std::string code, response;
  try {
    SendCommand("EHLO " + name, code, response);
  } catch (const std::exception& e) {
    SetError(e.what(), code, true, "HELO_FAILED", code);
  }
  // A 5xx reply means EHLO is unknown, so HELO is tried and the session goes on without TLS;
  // Authenticate then decides whether a login is still allowed. Any other refusal, or an empty
  // code, is raised.
  if (code.empty() || code[0] != '2') {
    if (!code.empty() && code[0] == '5') {  // a server without extensions
      startTlsOffered_ = false;
      Command("HELO " + name, "2", true, "HELO_FAILED");
      return;
    }
    SetError(response, code, true, "HELO_FAILED", code);
  }
  // Each reply line is "250-KEYWORD params" or "250 KEYWORD params".
  startTlsOffered_ = false;
  for (size_t start = 0; start < response.size();) {
    size_t end = response.find('\n', start);
    if (end == std::string::npos) end = response.size();
    // The offset 4 skips the three digits and the '-' or blank behind them, and 8 is the length of
    // "STARTTLS". "250-STARTTLS" thus yields exactly the keyword. The size test keeps substr from
    // throwing on a short last line.
    const std::string keyword = platform::os::AsciiUpperCase(
        response.size() > start + 4 ? response.substr(start + 4, 8) : "");
    if (keyword.rfind("STARTTLS", 0) == 0) startTlsOffered_ = true;
    start = end + 1;
    while (start < response.size() && (response[start] == '\r' || response[start] == '\n')) ++start;
  }
  if (!startTlsOffered_ || TlsActive()) return;
  Command("STARTTLS", "220", true, "LOGIN_REJECTED");
  try {
    StartTLS(CAFile);
  } catch (const std::exception& e) {
    SetError(e.what(), "400", true, "CONNECT_FAILED", "4");
  }
  // After the TLS handshake the SMTP session begins anew and what the server said before no longer
  // counts, so the greeting is repeated over the encrypted connection.
  Command("EHLO " + name, "2", true, "HELO_FAILED");
}

void TXMLSMTP::Disconnect() {
  try {
    // A failing QUIT is only traced, because the socket still has to be closed below. It is common
    // when the connection has already broken.
    SendLine("QUIT", TraceInfoOn, 3);
  } catch (const std::exception& e) {
    if (TraceWarningOn)
      Trace(2, "Disconnect - RemoteHost[" + RemoteHost + "] Error while sending QUIT: " + e.what());
  }
  if (TraceInfoOn) Trace(3, "Disconnecting from RemoteHost[" + RemoteHost + "]");
  TXMLSocket::Disconnect();
  if (TraceInfoOn) Trace(3, "Disconnected from RemoteHost[" + RemoteHost + "]");
  // Login and STARTTLS offer belong to the connection just closed; the next one has to establish
  // both again.
  authenticated_ = false;
  startTlsOffered_ = false;
}

void TXMLSMTP::Authenticate() {
  try {
    // AUTH LOGIN sends the credentials as Base64, which anyone on the path can decode. Without TLS
    // the login is therefore refused before anything is sent, unless AllowPlainAuth is set; level
    // 5 keeps Send2 from trying further hosts.
    if (!TlsActive() && !AllowPlainAuth)
      SetError("AUTH LOGIN refused: the server offers no TLS", "500", true, "LOGIN_REJECTED", "5");
    Command("AUTH LOGIN", "334", true, "LOGIN_REJECTED");
    // The credentials go without a trace line.
    const struct {
      std::string Line;
      const char* Expected;
    } steps[] = {{XMLSMTP::Base64(platform::os::Utf8ToAnsi(UserName)), "334"},
                 {XMLSMTP::Base64(platform::os::Utf8ToAnsi(Password)), "235"}};
    // The order follows the dialogue: the server answers the user name with 334 to ask for the
    // password, and the password with 235 when the login holds. Any other code raises, so
    // authenticated_ is set only after both steps.
    for (const auto& step : steps) {
      std::string code, response;
      try {
        SendLine(step.Line, false, 3);
        ReceiveResponse("", false, response, code);
        if (code.compare(0, 3, step.Expected) != 0) throw ESMTPError(response);
      } catch (const std::exception& e) {
        SetError(e.what(), code, true, "LOGIN_REJECTED", code.substr(0, 3));
      }
    }
    authenticated_ = true;
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLSMTP.Authenticate - ");
  }
}

void TXMLSMTP::CheckMXHost(const std::string& host) {
  const std::string upper = WideUpperCase(host);
  if (upper == "127.0.0.1")
    SetError("127.0.0.1 is invalid for MX address", "400", true, "INVALID_MX", "4");
  if (upper.rfind("127.", 0) == 0)
    SetError(host + " is invalid for MX address", "400", true, "INVALID_MX", "4");
  if (upper == "LOCALHOST")
    SetError("localhost is invalid for MX address", "400", true, "INVALID_MX", "4");
  // Other spellings and names reach this machine too: "0", "0x7f.1", a name of 127.0.0.1.
  const std::string resolved = XMLSocket::ResolveHost(host);
  // A name that does not resolve passes this check and is left to the connection attempt.
  if (resolved.empty()) return;
  const uint32_t address = ntohl(platform::sockets::InetAddr(resolved));
  if ((address >> 24) == 127 || address == 0)
    SetError(host + " is invalid for MX address", "400", true, "INVALID_MX", "4");
}

void TXMLSMTP::ResolveRecipientHosts(TWideStrings& hosts, std::string_view address) {
  hosts.Clear();
  // With a relay, RemoteHost is the only host and CheckMXHost is not run on it, so a relay on this
  // machine is allowed.
  if (!DirectMail) {
    hosts.Add(RemoteHost);
    return;
  }
  const std::string domain = XMLSMTP::DomainOf(address);
  if (XMLSocket::IsIPAddress(domain)) {
    hosts.Add(domain);
  } else {
    if (TraceDetailOn) Trace(4, "Resolving MX for Domain[" + domain + "]");
    std::string status;
    try {
      XMLSMTP::ResolveMX(DNSServers, domain, Timeout, hosts, status);
    } catch (const std::exception& e) {
      // Recorded without raising, so that the bare throw passes on the original exception instead
      // of a new ESMTPError.
      SetError(e.what(), "400", false, "DNS_FAILED", "4");
      throw;
    }
    if (status == "DNS_FAILED")
      SetError("DNS resolution failed for Domain " + domain, "500", true, "MX_FAILED", "5");
    if (TraceDetailOn)
      Trace(4, "Resolving MX for Domain[" + domain + "] resolved to RemoteHost[" +
                   hosts.CommaText() + "]");
  }
  // CheckMXHost raises at the first unsuitable host. Send2 calls this before its loop over the
  // hosts, so the error leaves Send2 directly and no host is contacted.
  for (int i = hosts.Count() - 1; i >= 0; --i) CheckMXHost(hosts.Strings(i));
}

void TXMLSMTP::ConnectToHost(const std::string& host) {
  if (TraceDetailOn) Trace(4, "Try to connect to RemoteHost[" + host + "]");
  Connect();
}

// With quiet set, a failing close is only traced. Send2 uses that after a delivered message, which
// must not be reported as failed because of the goodbye.
void TXMLSMTP::DisconnectFromHost(const std::string& host, bool quiet) {
  if (TraceDetailOn) Trace(4, "Disconnecting from RemoteHost[" + host + "]");
  try {
    Disconnect();
    if (TraceDetailOn) Trace(4, "Disconnected from RemoteHost[" + host + "]");
  } catch (const std::exception&) {
    if (TraceDetailOn) Trace(4, "Error while disconnecting from RemoteHost[" + host + "]");
    if (!quiet) throw;
  }
}

void TXMLSMTP::SendMailFrom() {
  CheckAddress(FromAddress, "FromAddress", "MAIL_REJECTED");
  TimedCommand("MAIL FROM:<" + FromAddress + ">", "2", "MAIL_REJECTED", MailTimeout);
}

void TXMLSMTP::SendRecipients(const TWideStrings& list) {
  // All three lists are checked on every call, whichever list is being sent, so a malformed
  // blind-copy address is found before the first RCPT goes out. A recipient the server refuses
  // also raises and ends the attempt for all the others.
  for (const TWideStrings* each : {&ToList, &CcList, &BccList})
    for (int i = 0; i < each->Count(); ++i)
      CheckAddress(AddressAt(*each, i), "a recipient's address", "RCPT_REJECTED");
  for (int i = 0; i < list.Count(); ++i)
    TimedCommand("RCPT TO:<" + AddressAt(list, i) + ">", "2", "RCPT_REJECTED", RcptTimeout);
}

void TXMLSMTP::SendData() { TimedCommand("DATA", "354", "DATA_FAILED", DataTimeout); }

void TXMLSMTP::SendHeaders(const XMLSMTP::TMimeBody& body) {
  // A Bcc header would show the blind copies to every recipient.
  auto sent = [](const std::string& name) {
    return !platform::os::SameAsciiText(name, "X-ErrorContext") &&
           !platform::os::SameAsciiText(name, "X-MaxRetries") &&
           !platform::os::SameAsciiText(name, "Bcc");
  };
  CheckLine(FromName, "FromName", "HEADER_FAILED");
  CheckLine(FromAddress, "FromAddress", "HEADER_FAILED");
  CheckLine(Subject, "Subject", "HEADER_FAILED");
  CheckLine(ContentType, "ContentType", "HEADER_FAILED");
  for (const TWideStrings* list : {&ToList, &CcList})
    for (int i = 0; i < list->Count(); ++i)
      CheckLine(list->Strings(i), "a recipient", "HEADER_FAILED");
  // Entries that are not written are not checked, since they cannot damage the header block.
  for (int i = 0; i < Headers.Count(); ++i)
    if (sent(Headers.Names(i))) CheckLine(Headers.Strings(i), "a header line", "HEADER_FAILED");
  // Each line is traced as it is written; the block, with the empty line that ends it, goes in
  // one send. Texts outside ASCII go as encoded words in the body's charset.
  std::string block;
  auto add = [&](const std::string& line) {
    Log(1, TraceDetailOn, line, 4);
    block += line;
    block += LineTerminator;
  };
  // Encoded words and a declared body are MIME.
  bool encodedWords = !platform::os::IsAsciiText(FromName);
  for (const TWideStrings* list : {&ToList, &CcList})
    for (int i = 0; i < list->Count(); ++i)
      if (!platform::os::IsAsciiText(list->Strings(i))) encodedWords = true;
  try {
    const std::string charset = XMLSMTP::MessageCharset(body.ContentType);
    auto addText = [&](const std::string& name, const std::string& value) {
      const std::string line = XMLSMTP::HeaderLine(name, value, charset);
      // HeaderLine returns something other than the plain "name: value" when it had to change the
      // text. That is taken as encoding and makes the MIME-Version line necessary.
      if (line != name + ": " + value) encodedWords = true;
      add(line);
    };
    add("From: " + XMLSMTP::Mailbox(FromAddress, FromName, charset));
    addText("Subject", Subject);
    if (ToList.Count() > 0) add("To: " + XMLSMTP::FormatAddressList(ToList, charset));
    if (CcList.Count() > 0) add("Cc: " + XMLSMTP::FormatAddressList(CcList, charset));
    if (!body.ContentType.empty()) add("Content-Type: " + body.ContentType);
    if (body.Mime) add("Content-Transfer-Encoding: quoted-printable");
    add("Date: " + XMLSMTP::MailDate(WallClock->Now(), *Zone));
    for (int i = 0; i < Headers.Count(); ++i) {
      const std::string name = Headers.Names(i);
      if (sent(name)) addText(name, Headers.ValueFromIndex(i));
    }
    // This has to come after the loop over Headers, because any of those values can still set
    // encodedWords.
    if (body.Mime || encodedWords) add("MIME-Version: 1.0");
    add("");
  } catch (const std::exception& e) {
    // A charset the texts cannot be written in fails every host alike.
    SetError(e.what(), "", true, "HEADER_FAILED", "5");
  }
  try {
    const std::string bytes = XMLSocket::AnsiBytes(block);
    SendBytes(bytes.data(), static_cast<int>(bytes.size()), 0);
  } catch (const std::exception& e) {
    // A failed send concerns this connection only, hence level 4, in contrast to the level 5 for
    // headers that cannot be built.
    SetError(e.what(), "400", true, "HEADER_FAILED", "4");
  }
}

XMLSMTP::TMimeBody TXMLSMTP::PrepareBody(bool withHeaders) {
  try {
    // Without a header block the body is the caller's whole message: it goes as it stands.
    if (!withHeaders)
      return {XMLSMTP::EncodeText(Body, XMLSMTP::MessageCharset(ContentType)), ContentType, false};
    return XMLSMTP::PrepareBody(Body, ContentType);
  } catch (const std::exception& e) {
    // A body that cannot be encoded would fail at every host, so the level is 5. The original
    // exception is passed on.
    SetError(e.what(), "", false, "BODY_FAILED", "5");
    throw;
  }
}

void TXMLSMTP::SendBody(const XMLSMTP::TMimeBody& body) {
  try {
    // The added line end puts the "." that SendEnd sends on a line of its own; without it the
    // point would join the last body line and the server would keep waiting. A body that already
    // ends in a line end gains an empty line.
    const std::string wire = XMLSMTP::DotStuff(body.Bytes) + LineTerminator;
    SendBytes(wire.data(), static_cast<int>(wire.size()), 0);
  } catch (const std::exception& e) {
    SetError(e.what(), "400", true, "BODY_FAILED", "4");
  }
}

void TXMLSMTP::SendEnd(const std::string& receiver) {
  const std::string who = "Sender[" + FromAddress + "] Receiver[" + receiver + "]";
  try {
    TimedCommand(".", "2", "END_FAILED", EndTimeout);
    if (TraceDetailOn) Trace(4, "Mail relayed successfully " + who);
  } catch (const std::exception& e) {
    // This one refusal counts as delivered and SendEnd returns normally. Command has already
    // recorded it, so the X-Error entries in Headers still show END_FAILED after a successful
    // Send2.
    if (platform::os::AsciiLowerCase(e.what()).find("circular relaying detected") !=
        std::string::npos) {
      if (TraceDetailOn)
        Trace(4, who +
                     " \"circular relaying detected\" pattern found in exception message -> catch "
                     "exception and consider mail relayed successfully");
      return;
    }
    if (TraceDetailOn)
      Trace(4, "Mail body sent but final 250 expected not obtained " + who + " -> raise exception");
    throw;
  }
}

void TXMLSMTP::Send2(bool withHeaders) {
  // In direct mode the first To address alone decides the hosts, and recipients of other domains
  // are sent to the same ones. Without To entries it is empty.
  const std::string receiver = ToList.Count() > 0 ? AddressAt(ToList, 0) : "";
  const std::string who = "Sender[" + FromAddress + "] Receiver[" + receiver + "]";
  if (TraceDetailOn) Trace(4, "Send2 " + who);
  // The destructor writes the closing trace line on every way out, exceptions included. It holds a
  // reference to who, which therefore has to be declared before it.
  struct ExitTrace {
    const TXMLSMTP& smtp;
    const std::string& who;
    ~ExitTrace() {
      if (TraceDetailOn) smtp.Trace(4, "Send2 Exiting - " + who);
    }
  } exitTrace{*this, who};

  // A 5 left over from an earlier send would otherwise still be there at the test that ends the
  // loop over the hosts.
  Headers.SetValues("X-ErrorLevel", "");
  Headers.SetValues("X-ErrorLevelRetry", "");
  TWideStrings hosts;
  ResolveRecipientHosts(hosts, receiver);
  for (int i = 0; i < hosts.Count(); ++i) {
    const std::string host = hosts.Strings(i);
    // Connect works on the RemoteHost member, so it is overwritten for each attempt and afterwards
    // holds the last host tried.
    RemoteHost = host;
    // Remembers who opened the connection: one that was open before is left open for the caller,
    // on success as well as on failure.
    const bool wasConnected = Connected();
    Headers.SetValues("X-ErrorContext", "");
    Headers.SetValues("X-RemoteHost", host);
    try {
      if (!Connected()) ConnectToHost(host);
      if (!Connected()) throw ESMTPError("TXMLSMTP.Send - Not connected to remote host: " + host);
      // Drops a half-finished mail transaction that a reused connection may still hold. Any reply
      // code is accepted, and an error is recorded but does not stop the attempt.
      Command("RSET", "", false, "RSET_FAILED");
      if (NeedsAuthentication()) Authenticate();
      SendMailFrom();
      SendRecipients(ToList);
      SendRecipients(CcList);
      SendRecipients(BccList);
      // The body is prepared before DATA, because after the 354 reply the server takes everything
      // as message text and an encoding error could no longer be answered with another command.
      const XMLSMTP::TMimeBody body = PrepareBody(withHeaders);
      SendData();
      if (withHeaders) SendHeaders(body);
      SendBody(body);
      SendEnd(receiver);
      if (!wasConnected) DisconnectFromHost(host, true);
      return;
    } catch (const std::exception& e) {
      if (!wasConnected) {
        try {
          DisconnectFromHost(host, false);
        } catch (const std::exception&) {  // the failure of the attempt is the one to report
        }
      }
      if (TraceWarningOn)
        Trace(2, "Send2 Exception RemoteHost[" + host + "] ErrorContext[" +
                     Headers.Values("X-ErrorContext") + "] ErrorCode[" +
                     Headers.Values("X-ErrorCode") + "] ErrorLevel[" +
                     Headers.Values("X-ErrorLevel") + "] MaxRetries[" +
                     Headers.Values("X-MaxRetries") + "] " + who + " - " + e.what());
      // Rethrows the failure of the attempt, not one from the disconnect, whose handler has
      // already ended. Level 5 is final; with 4 or an empty level the loop goes on.
      if (Headers.Values("X-ErrorLevel") == "5") throw;
    }
  }
  // Reached when no host took the message and none failed with level 5, or when the host list was
  // empty. The exception is a general one; the details of the last failure are in the X-Error
  // entries.
  if (DirectMail) {
    if (TraceWarningOn) Trace(2, "Send2 " + who + " All MX tried unsuccessfully");
    throw ESMTPError("TXMLSMTP.Send - " + FromAddress + " -> " + receiver +
                     " All MX tried unsuccessfully");
  }
  throw ESMTPError("TXMLSMTP.Send - " + FromAddress + " -> " + receiver + " Unsuccessfull");
}

}  // namespace zolt
