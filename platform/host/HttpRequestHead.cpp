#include "platform/host/HttpRequestHead.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/os/AsciiCase.h"

namespace platform::host {

namespace {

using platform::os::SameAsciiText;

constexpr size_t kMaxHeaderLines = 100;
constexpr std::string_view kBlanks = " \t";

THeadParse Refused(unsigned status) {
  THeadParse parse;
  parse.state = THeadParse::TState::Refused;
  parse.status = status;
  switch (status) {
    case 414:
      parse.reason = "URI Too Long";
      break;
    case 431:
      parse.reason = "Request Header Fields Too Large";
      break;
    case 505:
      parse.reason = "HTTP Version Not Supported";
      break;
    default:
      parse.reason = "Bad Request";
      break;
  }
  return parse;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsTokenChar(char c) {
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kMarks.find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, IsTokenChar);
}

// Control bytes but HT, DEL included; bytes from 0x80 on (UTF-8) are text.
bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Calls take(piece) for each piece of text between separators, empty pieces included.
template <typename F>
void ForEachPiece(std::string_view text, char separator, F take) {
  for (;;) {
    const size_t end = text.find(separator);
    take(text.substr(0, end));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// %XX with two hex digits becomes its byte (NUL included); any other '%' stays as it is.
std::string PercentDecoded(std::string_view text, bool plusIsSpace) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '%' && at + 2 < text.size()) {
      const int high = platform::os::HexDigitValue(text[at + 1]);
      const int low = platform::os::HexDigitValue(text[at + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        at += 2;
        continue;
      }
    }
    decoded += plusIsSpace && c == '+' ? ' ' : c;
  }
  return decoded;
}

TFieldList QueryFields(std::string_view queryString) {
  TFieldList fields;
  ForEachPiece(queryString, '&', [&](std::string_view piece) {
    if (piece.empty()) return;
    const size_t equals = piece.find('=');
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    fields.emplace_back(PercentDecoded(piece.substr(0, equals), true), PercentDecoded(value, true));
  });
  return fields;
}

void AddCookies(std::string_view header, TFieldList& cookies) {
  ForEachPiece(header, ';', [&](std::string_view piece) {
    piece = Trimmed(piece);
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) return;
    std::string_view value = Trimmed(piece.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // Values are written percent-encoded (HttpWebObjects.cpp): read back as they were set.
    cookies.emplace_back(Trimmed(piece.substr(0, equals)), PercentDecoded(value, false));
  });
}

// The next line from `from` on: its text without its line end (CR LF or LF alone), and where the
// line after it starts. Empty while no LF has arrived.
struct TLine {
  std::string_view text;
  size_t next = 0;
};
std::optional<TLine> LineAt(std::string_view buffer, size_t from) {
  const size_t end = buffer.find('\n', from);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view text = buffer.substr(from, end - from);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return TLine{text, end + 1};
}

// The request-target's path and query, by its form; false for a target of none of the forms.
bool SplitTarget(THttpRequestHead& head) {
  std::string_view origin = head.target;
  if (origin == "*") {
    if (head.method != "OPTIONS") return false;
  } else if (!origin.starts_with('/')) {
    constexpr std::string_view kSchemes[] = {"http://", "https://"};
    const auto scheme = std::ranges::find_if(
        kSchemes, [&](std::string_view s) { return platform::os::StartsWithAsciiText(origin, s); });
    if (scheme == std::end(kSchemes)) return false;
    origin.remove_prefix(scheme->size());
    const size_t pathStart = origin.find_first_of("/?");
    if (pathStart == 0) return false;  // no host
    origin = pathStart == std::string_view::npos ? std::string_view() : origin.substr(pathStart);
  }
  const size_t question = origin.find('?');
  head.rawPath = origin.substr(0, question);
  if (head.rawPath.empty()) head.rawPath = "/";
  if (question != std::string_view::npos) head.queryString = origin.substr(question + 1);
  head.path = PercentDecoded(head.rawPath, false);
  head.query = QueryFields(head.queryString);
  return true;
}

// method SP request-target SP HTTP-version; 0 when sound, else the refusal's status.
unsigned ReadRequestLine(std::string_view line, THttpRequestHead& head) {
  const size_t firstSpace = line.find(' ');
  const size_t lastSpace = line.rfind(' ');
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace) return 400;
  head.method = line.substr(0, firstSpace);
  head.target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  head.version = line.substr(lastSpace + 1);
  if (!IsToken(head.method) || head.target.empty()) return 400;
  if (std::ranges::any_of(head.target, [](char c) { return c == ' ' || IsControl(c); })) return 400;
  const std::string_view version = head.version;
  const bool wellFormed = version.size() == 8 && version.starts_with("HTTP/") &&
                          IsDigit(version[5]) && version[6] == '.' && IsDigit(version[7]);
  if (!wellFormed) return 400;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return 505;
  return SplitTarget(head) ? 0 : 400;
}

// name ":" value, the value's blanks around dropped; 0 when sound, else the refusal's status.
unsigned ReadHeaderLine(std::string_view line, THttpRequestHead& head) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return 400;
  const std::string_view value = Trimmed(line.substr(colon + 1));
  if (std::ranges::any_of(value, IsControl)) return 400;
  head.headers.emplace_back(line.substr(0, colon), value);
  return 0;
}

// The decimal digits of a Content-Length piece without their leading zeros; empty for "0".
// Nothing when a byte is not a digit.
std::optional<std::string_view> LengthDigits(std::string_view piece) {
  if (piece.empty() || !std::ranges::all_of(piece, IsDigit)) return std::nullopt;
  return piece.substr(std::min(piece.find_first_not_of('0'), piece.size()));
}

// Every Content-Length piece, in every such header, must state the same length.
unsigned ReadContentLength(THttpRequestHead& head) {
  std::optional<std::string_view> length;
  bool sound = true;
  for (const auto& [name, value] : head.headers) {
    if (!SameAsciiText(name, "Content-Length")) continue;
    ForEachPiece(value, ',', [&](std::string_view piece) {
      const auto digits = LengthDigits(Trimmed(piece));
      if (!digits || (length && *length != *digits)) sound = false;
      length = digits;
    });
  }
  if (!sound) return 400;
  if (!length) return 0;
  uint64_t bytes = 0;
  for (const char digit : *length) {
    const auto value = static_cast<uint64_t>(digit - '0');
    if (bytes > (UINT64_MAX - value) / 10) {
      head.lengthTooLarge = true;
      return 0;
    }
    bytes = bytes * 10 + value;
  }
  head.contentLength = bytes;
  return 0;
}

// The codings of every Transfer-Encoding header, in order, without empty list elements.
std::vector<std::string_view> TransferCodings(const THttpRequestHead& head, bool& present) {
  std::vector<std::string_view> codings;
  for (const auto& [name, value] : head.headers) {
    if (!SameAsciiText(name, "Transfer-Encoding")) continue;
    present = true;
    ForEachPiece(value, ',', [&](std::string_view piece) {
      piece = Trimmed(piece.substr(0, piece.find(';')));
      if (!piece.empty()) codings.push_back(piece);
    });
  }
  return codings;
}

// The body's framing: chunked must be the last coding and only there, and a length beside it
// (or any transfer coding in HTTP/1.0, which has none) would let two readers see two bodies.
unsigned ReadFraming(THttpRequestHead& head) {
  bool present = false;
  const std::vector<std::string_view> codings = TransferCodings(head, present);
  if (const unsigned status = ReadContentLength(head)) return status;
  if (!present) return 0;
  if (head.contentLength || head.lengthTooLarge || head.version == "HTTP/1.0") return 400;
  const auto isChunked = [](std::string_view coding) { return SameAsciiText(coding, "chunked"); };
  if (codings.empty() || !isChunked(codings.back()) ||
      std::ranges::count_if(codings, isChunked) != 1)
    return 400;
  head.chunked = true;
  return 0;
}

// Whether a comma-separated header holds the token, compared without regard to case.
bool HeaderListHolds(const THttpRequestHead& head, std::string_view header,
                     std::string_view token) {
  bool holds = false;
  for (const auto& [name, value] : head.headers)
    if (SameAsciiText(name, header))
      ForEachPiece(value, ',', [&](std::string_view piece) {
        holds = holds || SameAsciiText(Trimmed(piece), token);
      });
  return holds;
}

// What the header fields say once all have been read; 0 when sound.
unsigned ReadFields(THttpRequestHead& head) {
  const bool http11 = head.version == "HTTP/1.1";
  const auto hosts = std::ranges::count_if(
      head.headers, [](const auto& field) { return SameAsciiText(field.first, "Host"); });
  if (hosts > 1 || (http11 && hosts == 0)) return 400;
  if (const unsigned status = ReadFraming(head)) return status;
  head.keepAlive = http11 ? !HeaderListHolds(head, "Connection", "close")
                          : HeaderListHolds(head, "Connection", "keep-alive");
  head.expectContinue = http11 && HeaderListHolds(head, "Expect", "100-continue");
  for (const auto& [name, value] : head.headers)
    if (SameAsciiText(name, "Cookie")) AddCookies(value, head.cookies);
  return 0;
}

// The buffer has no head's end yet.
THeadParse Unfinished(std::string_view buffer, size_t maxHeadBytes, bool inRequestLine) {
  if (buffer.size() <= maxHeadBytes) return {};
  return Refused(inRequestLine ? 414 : 431);
}

}  // namespace

size_t LeadingEmptyLines(std::string_view buffer) {
  size_t at = 0;
  for (std::optional<TLine> line; (line = LineAt(buffer, at)) && line->text.empty();)
    at = line->next;
  return at;
}

THeadParse ParseRequestHead(std::string_view buffer, size_t maxHeadBytes, THttpRequestHead& head) {
  size_t at = LeadingEmptyLines(buffer);
  std::optional<TLine> line = LineAt(buffer, at);
  if (!line) return Unfinished(buffer, maxHeadBytes, true);

  THttpRequestHead read;
  size_t headerLines = 0;
  // A request line longer than a whole head may be is a target too long, however it arrived.
  if (line->next - at > maxHeadBytes) return Refused(414);
  for (bool requestLine = true; !line->text.empty(); requestLine = false) {
    // A CR is a line end's only: a peer that reads a bare CR as one would see other lines.
    if (line->text.find('\r') != std::string_view::npos) return Refused(400);
    // A folded line would continue the previous field for some readers and not for others.
    if (!requestLine && kBlanks.find(line->text.front()) != std::string_view::npos)
      return Refused(400);
    if (!requestLine && ++headerLines > kMaxHeaderLines) return Refused(431);
    const unsigned status =
        requestLine ? ReadRequestLine(line->text, read) : ReadHeaderLine(line->text, read);
    if (status) return Refused(status);
    at = line->next;
    line = LineAt(buffer, at);
    if (!line) return Unfinished(buffer, maxHeadBytes, false);
  }
  if (line->next > maxHeadBytes) return Refused(431);
  if (const unsigned status = ReadFields(read)) return Refused(status);

  head = std::move(read);
  THeadParse parse;
  parse.state = THeadParse::TState::Complete;
  parse.headBytes = line->next;
  return parse;
}

}  // namespace platform::host
