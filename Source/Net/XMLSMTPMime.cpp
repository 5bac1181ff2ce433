#include "Source/Net/XMLSMTPMime.h"

#include <openssl/evp.h>

#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"

namespace zolt::XMLSMTP {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
// RFC 2047 2: an encoded word is at most 75 characters long.
constexpr size_t kEncodedWordLength = 75;
// RFC 2045 6.7 (5): encoded lines are at most 76 characters long.
constexpr size_t kQuotedLineLength = 76;
// RFC 5322 2.1.1: a line of a message holds at most 998 characters before its CR LF; relays
// refuse a longer one.
constexpr size_t kLongestLine = 998;

bool IsUtf8Charset(std::string_view charset) {
  const std::string lower = platform::os::AsciiLowerCase(std::string(charset));
  return lower == "utf-8" || lower == "utf8";
}

// The length of the UTF-8 character that starts with lead.
size_t CharacterLength(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

void AppendQuoted(std::string& line, unsigned char byte) {
  line += '=';
  line += kHex[byte >> 4];
  line += kHex[byte & 0x0F];
}

// One line of the body (no line end) as quoted-printable, with soft breaks.
void AppendQuotedLine(std::string_view line, std::string& out) {
  std::string current;
  for (size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    std::string token;
    if ((byte >= 33 && byte <= 126 && byte != '=') || ((byte == ' ' || byte == '\t') && !last))
      token = static_cast<char>(byte);
    else
      AppendQuoted(token, byte);
    // The soft break "=" must fit on the line too, unless the token ends the line.
    const size_t room = last ? kQuotedLineLength : kQuotedLineLength - 1;
    if (current.size() + token.size() > room) {
      out += current;
      out += "=\r\n";
      current.clear();
    }
    current += token;
  }
  out += current;
}

// Whether a line of text (line ends CR LF, CR or LF) is longer than a message may carry.
bool HasLongLine(std::string_view text) {
  size_t length = 0;
  for (char c : text) {
    length = c == '\r' || c == '\n' ? 0 : length + 1;
    if (length > kLongestLine) return true;
  }
  return false;
}

}  // namespace

std::string CharsetOf(std::string_view contentType) {
  const std::string lower = platform::os::AsciiLowerCase(std::string(contentType));
  const size_t at = lower.find("charset=");
  if (at == std::string::npos) return "";
  std::string charset(contentType.substr(at + 8));
  const size_t end = charset.find_first_of("; \t");
  if (end != std::string::npos) charset.resize(end);
  if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
    charset = charset.substr(1, charset.size() - 2);
  return charset;
}

std::string MessageCharset(std::string_view contentType) {
  const std::string charset = CharsetOf(contentType);
  return charset.empty() ? platform::os::kSystemCodePage : charset;
}

std::string EncodeText(std::string_view utf8, std::string_view charset) {
  if (platform::os::IsAsciiText(utf8) || IsUtf8Charset(charset)) return std::string(utf8);
  return platform::os::FromUtf8(utf8, std::string(charset).c_str());
}

std::string Base64(std::string_view bytes) {
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  encoded.resize(static_cast<size_t>(length));
  return encoded;
}

namespace {

// Whether charset holds every character of utf8, so that the text survives the trip there.
bool Holds(std::string_view charset, std::string_view utf8) {
  if (IsUtf8Charset(charset)) return true;
  return platform::os::ToUtf8(EncodeText(utf8, charset), std::string(charset).c_str()) == utf8;
}

}  // namespace

namespace {

// utf8 as folded encoded words (see HeaderText).
std::string EncodedWords(std::string_view utf8, std::string_view messageCharset) {
  // A reader decodes each word in its own charset, whatever the body's.
  const std::string charset = Holds(messageCharset, utf8) ? std::string(messageCharset) : "UTF-8";
  const std::string prefix = "=?" + charset + "?B?";
  // The bytes one word can carry: its Base64 text fills what the prefix and "?=" leave.
  const size_t room = kEncodedWordLength - prefix.size() - 2;
  const size_t wordBytes = room / 4 * 3;
  std::string text, word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!text.empty()) text += "\r\n ";
    text += prefix + Base64(word) + "?=";
    word.clear();
  };
  // Character by character, so that no word ends inside one (a reader decodes each on its own).
  for (size_t at = 0; at < utf8.size();) {
    const size_t length =
        std::min(CharacterLength(static_cast<unsigned char>(utf8[at])), utf8.size() - at);
    const std::string bytes = EncodeText(utf8.substr(at, length), charset);
    if (word.size() + bytes.size() > wordBytes) flush();
    word += bytes;
    at += length;
  }
  flush();
  return text;
}

}  // namespace

std::string HeaderText(std::string_view utf8, std::string_view messageCharset) {
  if (platform::os::IsAsciiText(utf8)) return std::string(utf8);
  return EncodedWords(utf8, messageCharset);
}

std::string HeaderLine(std::string_view name, std::string_view utf8,
                       std::string_view messageCharset) {
  const std::string lead = std::string(name) + ": ";
  if (IsAddressHeader(name)) {
    if (platform::os::IsAsciiText(utf8) && lead.size() + utf8.size() <= kLongestLine)
      return lead + std::string(utf8);
    return lead + AddressHeaderText(utf8, messageCharset);
  }
  // ASCII too long for one line goes as encoded words too, which fold onto short lines.
  if (platform::os::IsAsciiText(utf8) && lead.size() + utf8.size() > kLongestLine)
    return lead + EncodedWords(utf8, messageCharset);
  return lead + HeaderText(utf8, messageCharset);
}

std::vector<std::string> SplitRecipients(std::string_view list) {
  std::vector<std::string> recipients;
  std::string current;
  bool quoted = false, bracketed = false;
  for (char c : list) {
    if (c == '"' && !bracketed) quoted = !quoted;
    if (c == '<' && !quoted) bracketed = true;
    if (c == '>' && !quoted) bracketed = false;
    if ((c == ',' || c == ';') && !quoted && !bracketed) {
      recipients.emplace_back(platform::os::TrimmedAscii(current));
      current.clear();
    } else {
      current += c;
    }
  }
  recipients.emplace_back(platform::os::TrimmedAscii(current));
  std::erase_if(recipients, [](const std::string& each) { return each.empty(); });
  return recipients;
}

bool IsAddressHeader(std::string_view name) {
  for (std::string_view each : {"From", "Sender", "Reply-To", "To", "Cc", "Bcc"})
    if (platform::os::SameAsciiText(name, each)) return true;
  return false;
}

std::string JoinMailboxes(const std::vector<std::string>& mailboxes) {
  std::string text;
  size_t lineStart = 0;
  for (const std::string& mailbox : mailboxes) {
    if (!text.empty()) {
      text += ',';
      const size_t firstLine = std::min(mailbox.find('\r'), mailbox.size());
      if (text.size() - lineStart + 1 + firstLine > kQuotedLineLength) {
        text += "\r\n";
        lineStart = text.size();
      }
      text += ' ';
    }
    text += mailbox;
    // A mailbox of encoded words may fold itself: its last line is the one that goes on.
    if (const size_t fold = text.rfind('\n'); fold != std::string::npos && fold >= lineStart)
      lineStart = fold + 1;
  }
  return text;
}

std::string AddressHeaderText(std::string_view utf8, std::string_view charset) {
  std::vector<std::string> mailboxes;
  for (const std::string& recipient : SplitRecipients(utf8)) {
    const size_t open = recipient.find('<');
    const size_t close = recipient.find('>', open);
    if (open == std::string::npos || close == std::string::npos) {
      mailboxes.push_back(recipient);  // a bare address
      continue;
    }
    std::string_view name = platform::os::TrimmedAscii(std::string_view(recipient).substr(0, open));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
      name = name.substr(1, name.size() - 2);
    mailboxes.push_back(Mailbox(recipient.substr(open + 1, close - open - 1), name, charset));
  }
  return JoinMailboxes(mailboxes);
}

std::string Mailbox(std::string_view address, std::string_view name, std::string_view charset) {
  if (name.empty()) return std::string(address);
  if (!platform::os::IsAsciiText(name))
    return HeaderText(name, charset) + " <" + std::string(address) + ">";
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + std::string(address) + ">";
}

std::string QuotedPrintable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  size_t at = 0;
  for (;;) {
    const size_t end = bytes.find_first_of("\r\n", at);
    AppendQuotedLine(bytes.substr(at, end == std::string_view::npos ? bytes.npos : end - at), out);
    if (end == std::string_view::npos) break;
    out += "\r\n";
    at = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
  }
  return out;
}

TMimeBody PrepareBody(std::string_view utf8Body, std::string_view contentType) {
  TMimeBody body;
  body.ContentType = contentType;
  if (platform::os::IsAsciiText(utf8Body) && !HasLongLine(utf8Body)) {
    body.Bytes = utf8Body;
    return body;
  }
  std::string charset = MessageCharset(contentType);
  // The system code page is only this framework's choice: a body it cannot hold goes in UTF-8
  // (as the headers already do) instead of losing characters. A charset the gram named stays.
  if (CharsetOf(contentType).empty() && !Holds(charset, utf8Body)) charset = "UTF-8";
  body.Bytes = QuotedPrintable(EncodeText(utf8Body, charset));
  body.Mime = true;
  if (body.ContentType.empty()) body.ContentType = "text/plain";
  if (CharsetOf(body.ContentType).empty()) body.ContentType += "; charset=" + charset;
  return body;
}

}  // namespace zolt::XMLSMTP
