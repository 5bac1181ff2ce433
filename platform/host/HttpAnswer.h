#pragma once
// An answer as the HTTP server writes it: its status, headers and body (from memory or a
// stream), and the bytes of its status line and header block. Made by the response object
// (HttpWebObjects.h), written by the connection (HttpConnection.h).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/HttpWebObjects.h"

namespace platform::host {

struct THttpAnswer {
  unsigned status = 200;
  TFieldList headers;
  std::string body;       // when there is no stream
  TContentStream stream;  // a download, sent from its position
};

// How an answer's body is delimited on the wire.
struct THttpFraming {
  std::optional<uint64_t> length;  // Content-Length; none: chunked, or up to the close
  bool chunked = false;
  bool close = false;            // the connection closes after the answer
  bool keepAliveHeader = false;  // an HTTP/1.0 client asked to keep the connection
};

// The status line and header block, with Date when the headers hold none. A header whose name
// or value would break the block (a line break, a NUL) is left out and reported.
std::string AnswerHead(unsigned status, const TFieldList& headers, const THttpFraming& framing,
                       const std::function<void(std::string_view)>& report);

// Whether an answer with this status carries a body at all.
bool StatusHasBody(unsigned status);

// bytes framed as one chunk of a chunked body; nothing for no bytes, since an empty chunk ends it.
void AppendChunk(std::string& out, std::string_view bytes);
constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace platform::host
