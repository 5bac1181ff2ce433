#pragma once
// The MIME side of a message (RFC 2045, RFC 2047): header texts outside ASCII become encoded
// words, a body outside ASCII says its charset and travels quoted-printable. Texts come in as
// UTF-8 and go out in the charset that the message's Content-Type names (the system code page
// when it names none, or UTF-8 where that code page lacks a character), so every mail reader
// shows them as they were typed. Pure functions, safe on any thread; a charset the converter
// does not know raises.

#include <string>
#include <string_view>
#include <vector>

namespace zolt::XMLSMTP {

// The charset parameter of a Content-Type value (quotes removed); empty when it has none.
std::string CharsetOf(std::string_view contentType);
// The charset in which the message's texts go: the one contentType names, else the system
// code page.
std::string MessageCharset(std::string_view contentType);
// utf8 as bytes of charset.
std::string EncodeText(std::string_view utf8, std::string_view charset);

// RFC 4648 Base64 of bytes, on one line.
std::string Base64(std::string_view bytes);

// An unstructured header text (a subject, a header's value): as it stands when it is ASCII,
// else encoded words ("=?charset?B?...?=") of at most 75 characters, folded onto lines of
// their own (CR LF and a blank), each word holding whole characters. The words are in
// messageCharset when it holds every character of the text, else in UTF-8, so that a header
// loses nothing that the body's charset lacks.
std::string HeaderText(std::string_view utf8, std::string_view messageCharset);
// The header line "name: text" without its line end: text as HeaderText writes it, and an
// ASCII text that would make the line longer than 998 characters as encoded words as well, so
// that no relay refuses the line.
std::string HeaderLine(std::string_view name, std::string_view utf8,
                       std::string_view messageCharset);
// The recipients of one address list: split at each ',' and ';' outside double quotes and
// angle brackets, each trimmed, empty pieces left out ("a@x, b@y" and "a@x; b@y" are two).
std::vector<std::string> SplitRecipients(std::string_view list);
// Mailboxes joined with ", " as one header value, folded (CR LF and a blank) before a mailbox
// that would take its line past 76 characters, so that no list of recipients makes a line
// longer than the 998 characters a message line may hold.
std::string JoinMailboxes(const std::vector<std::string>& mailboxes);
// Whether name is a header that holds mailboxes: From, Sender, Reply-To, To, Cc, Bcc.
bool IsAddressHeader(std::string_view name);
// The value of such a header: each recipient ("address" or "name <address>", the name maybe
// quoted) written by Mailbox and joined by JoinMailboxes, so that only the names become encoded
// words and a reader still finds the addresses.
std::string AddressHeaderText(std::string_view utf8, std::string_view charset);
// A mailbox of an address header: the bare address without a name; "\"name\" <address>" for an
// ASCII name (its quotes and backslashes escaped); encoded words and " <address>" otherwise.
std::string Mailbox(std::string_view address, std::string_view name, std::string_view charset);

// bytes as quoted-printable text (RFC 2045 6.7): line ends (CR LF, CR or LF) stay hard line
// breaks written CR LF, lines longer than 76 characters get soft breaks, "=", bytes outside
// printable ASCII and blanks at a line's end are written =XX.
std::string QuotedPrintable(std::string_view bytes);

// What the body of a message needs: its bytes before dot-stuffing and the MIME header lines
// (without line ends) that describe them. An ASCII body keeps contentType as it stands and
// adds MIME-Version only when a header holds encoded words; a body outside ASCII, or with a
// line longer than the 998 characters a message line may hold, is encoded in the message's
// charset, quoted-printable, with MIME-Version 1.0, Content-Type (contentType,
// "text/plain" when empty, with the charset added when it names none) and
// Content-Transfer-Encoding. When contentType names no charset and the system code page lacks
// a character of the body, the body goes in UTF-8 and says so.
struct TMimeBody {
  std::string Bytes;
  std::string ContentType;  // the Content-Type value to send; empty: no such header
  bool Mime = false;        // MIME-Version and Content-Transfer-Encoding go with it
};
TMimeBody PrepareBody(std::string_view utf8Body, std::string_view contentType);

}  // namespace zolt::XMLSMTP
