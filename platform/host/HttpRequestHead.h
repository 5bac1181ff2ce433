#pragma once
// The head of an HTTP/1.x request (request line and header fields), read from the bytes a
// connection has received so far, for the HTTP server's engine. No I/O: the engine calls
// ParseRequestHead again as more bytes arrive, until the head is complete or refused.
//
// Framing is read strictly, so that no peer on the way reads the body's length otherwise:
// Transfer-Encoding with Content-Length, differing lengths, a bare CR and folded header lines
// are refused. Line ends may be CR LF or LF alone. Stateless and thread-safe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/HttpWebObjects.h"

namespace platform::host {

// The request's head as read from the connection.
struct THttpRequestHead {
  std::string method;       // as sent, e.g. "GET"
  std::string target;       // the request-target as sent, e.g. "/a%20b/c?x=1"
  std::string version;      // "HTTP/1.1" or "HTTP/1.0"
  std::string path;         // target's path, percent-decoded ("/a b/c"); '+' stays '+'
  std::string rawPath;      // target's path as sent ("/a%20b/c")
  std::string queryString;  // after the first '?', as sent, without '?'
  TFieldList headers;       // in order, names as sent, values without surrounding blanks
  TFieldList query;         // the query string's fields, decoded ('+' is a space, %XX decoded)
  TFieldList cookies;       // from every Cookie header, "a=1; b=2" -> (a,1),(b,2)
  std::optional<uint64_t> contentLength;  // a valid Content-Length
  // The Content-Length's digits overflow uint64 (contentLength then stays empty): the server
  // answers that the body is too large.
  bool lengthTooLarge = false;
  bool chunked = false;  // Transfer-Encoding ends with chunked
  // HTTP/1.1 unless "Connection: close"; HTTP/1.0 only with "Connection: keep-alive".
  bool keepAlive = false;
  bool expectContinue = false;  // "Expect: 100-continue" on HTTP/1.1
};

struct THeadParse {
  enum class TState { NeedMore, Complete, Refused } state = TState::NeedMore;
  // Complete: bytes of the head, its empty line included (the body starts there).
  size_t headBytes = 0;
  unsigned status = 0;  // Refused: 400, 414, 431, 505
  std::string reason;   // Refused: short text for the answer's body, e.g. "Bad Request"
};

// The bytes of the empty lines (CR LF or LF) that buffer starts with: they may come before a
// request line, and say nothing.
size_t LeadingEmptyLines(std::string_view buffer);

// Parses the head at the start of `buffer` (what the connection has read so far). NeedMore while
// the empty line ending the head has not arrived and the buffer is within maxHeadBytes; Refused
// (431, or 414 while the request line has not ended or when it alone is longer than
// maxHeadBytes) once the buffer holds more than maxHeadBytes without the head's end, or when
// the head's end lies beyond maxHeadBytes. A
// complete line that is malformed is refused at once, before the head's end. Fills `head` on
// Complete only. Empty lines before the request line are skipped and count in headBytes.
THeadParse ParseRequestHead(std::string_view buffer, size_t maxHeadBytes, THttpRequestHead& head);

}  // namespace platform::host
