#include "platform/host/HttpWebObjects.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/host/HttpConnection.h"
#include "platform/host/HttpExchange.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/DateTime.h"
#include "platform/os/TimeZone.h"

namespace platform::host {
namespace {

using platform::os::SameAsciiText;

const std::string& Lookup(const TFieldList& fields, std::string_view name) {
  static const std::string none;
  for (const auto& [field, value] : fields)
    if (SameAsciiText(field, name)) return value;
  return none;
}

// An HTTP date (RFC 9110 IMF-fixdate) from the system's local date-time.
std::string HttpDate(TDateTime local) {
  const int offset = platform::os::TimeZone::Local().LocalOffsetMinutes(local);
  return platform::os::FormatDateTime("ddd, dd mmm yyyy hh:nn:ss \"GMT\"",
                                      local - offset / (24.0 * 60));
}

std::string CookieHeader(const TCookie& cookie) {
  // The value in the characters a cookie may hold: every other byte, and '%', as its URL escape,
  // which the server decodes when the cookie comes back (HttpRequestHead.cpp). So a blank, a ';'
  // or a character outside ASCII reaches the client whole and comes back as it was set.
  std::string text = cookie.Name + "=" + platform::os::PercentEscaped(cookie.Value, "\",;\\%");
  if (!cookie.Domain.empty()) text += "; domain=" + cookie.Domain;
  if (!cookie.Path.empty()) text += "; path=" + cookie.Path;
  if (cookie.Expires) text += "; expires=" + HttpDate(*cookie.Expires);
  if (!cookie.SameSite.empty()) text += "; SameSite=" + cookie.SameSite;
  if (cookie.HttpOnly) text += "; HttpOnly";
  if (cookie.Secure) text += "; Secure";
  return text;
}

// The status the server can write: a code outside 100-599 is a fault of the handler.
unsigned WireStatus(int code) { return code >= 100 && code <= 599 ? code : 500; }

// The name that the address resolves to, when that name resolves back to the address.
std::optional<std::string> VerifiedHostName(const sockaddr_storage& address, socklen_t length) {
  char name[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, name, sizeof name, nullptr,
                  0, NI_NAMEREQD) != 0)
    return std::nullopt;
  addrinfo hints{};
  hints.ai_family = address.ss_family;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return std::nullopt;
  bool matches = false;
  for (const addrinfo* it = found; it && !matches; it = it->ai_next) {
    if (it->ai_family == AF_INET && address.ss_family == AF_INET)
      matches = std::memcmp(&reinterpret_cast<const sockaddr_in*>(it->ai_addr)->sin_addr,
                            &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr,
                            sizeof(in_addr)) == 0;
    else if (it->ai_family == AF_INET6 && address.ss_family == AF_INET6)
      matches = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(it->ai_addr)->sin6_addr,
                            &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr,
                            sizeof(in6_addr)) == 0;
  }
  freeaddrinfo(found);
  if (!matches) return std::nullopt;
  return std::string(name);
}

}  // namespace

// ---- the exchange

THttpExchange::THttpExchange(TErrorSink onError) : onError_(std::move(onError)) {}

THttpExchange::~THttpExchange() {
  for (const TUploadedFile& file : uploads) ::unlink(file.Path.c_str());
}

void THttpExchange::Bind(THttpConnection* connection, const THttpAnswerForm& form) {
  connection_ = connection;
  form_ = form;
}

void THttpExchange::QueueHead(unsigned status, const TFieldList& headers, THttpFraming framing) {
  framing.close = !form_.keepAlive;
  framing.keepAliveHeader = form_.keepAlive && form_.http10;
  connection_->Queue(AnswerHead(status, headers, framing, onError_));
}

void THttpExchange::QueueChunk(std::string_view bytes) {
  if (form_.http10) {
    connection_->Queue(bytes);
    return;
  }
  std::string chunk;
  AppendChunk(chunk, bytes);
  connection_->Queue(chunk);
}

void THttpExchange::Send(const std::function<THttpAnswer()>& build, std::string_view lastChunk) {
  if (!connection_ || finished_) return;
  finished_ = true;
  if (streaming_) {
    if (form_.headOnly) return;
    QueueChunk(lastChunk);
    if (!form_.http10) connection_->Queue(kLastChunk);
    return;
  }
  THttpAnswer answer = build();
  const bool body = StatusHasBody(answer.status);
  THttpFraming framing;
  std::optional<TBodySource> source;
  if (answer.stream && body) {
    source = TBodySource::From(std::move(answer.stream));
    framing.length = source->remaining;
    // Without a length the body is chunked, or for an HTTP/1.0 client ends with the connection.
    if (source->chunked && form_.http10) {
      source->chunked = false;
      form_.keepAlive = false;
    }
    framing.chunked = source->chunked;
  } else if (body && !(form_.headOnly && answer.body.empty())) {
    // A HEAD answer whose content was left out names no length: the length it names must be
    // the one a GET would get, which only a handler that gives the content can tell.
    framing.length = answer.body.size();
  }
  QueueHead(answer.status, answer.headers, framing);
  if (form_.headOnly || !body) return;
  if (source)
    connection_->QueueBody(std::move(*source));
  else
    connection_->Queue(answer.body);
}

void THttpExchange::Write(std::string_view bytes) {
  if (!connection_ || finished_ || connection_->Failed()) return;
  if (!streaming_) {
    if (!response_) return;
    streaming_ = true;
    // An HTTP/1.0 client reads the stream up to the connection's end.
    if (form_.http10) form_.keepAlive = false;
    THttpFraming framing;
    framing.chunked = !form_.http10;
    QueueHead(response_->WireCode(), response_->WireHeaders(), framing);
    // A response held back by SendResponse goes first, its body as the first chunk.
    if (held_ && !form_.headOnly) QueueChunk(response_->FixedBody());
  }
  if (!form_.headOnly) QueueChunk(bytes);
  if (!connection_->FlushAll(form_.patience))
    ReportError("THttpWebResponse.WriteString - the client does not take the answer");
}

void THttpExchange::EndStream(bool failed) {
  if (!streaming_ || finished_ || !connection_) return;
  finished_ = true;
  if (failed) {
    // The connection closes without the last chunk: the client sees the answer incomplete.
    form_.keepAlive = false;
    return;
  }
  if (!form_.http10 && !form_.headOnly) connection_->Queue(kLastChunk);
}

// ---- the request

THttpWebRequest::THttpWebRequest(std::shared_ptr<THttpExchange> exchange)
    : exchange_(std::move(exchange)) {}

std::string THttpWebRequest::Method() const { return exchange_->method; }

std::string THttpWebRequest::GetFieldByName(std::string_view name) const {
  const THttpExchange& e = *exchange_;
  if (name == "REMOTE_ADDR") return e.remoteAddr;
  if (name == "QUERY_STRING") return e.queryString;
  if (name == "REQUEST_METHOD") return e.method;
  if (name == "PATH_INFO") return e.path;
  if (name == "CONTENT_TYPE") return Lookup(e.headers, "Content-Type");
  if (name == "CONTENT_LENGTH") return std::to_string(e.contentLength);
  if (name == "SERVER_PORT") return std::to_string(e.serverPort);
  if (name == "SERVER_NAME") {
    // The name the client asked for, without its port; else the address listened on.
    std::string host = Lookup(e.headers, "Host");
    if (host.empty()) return e.serverAddress;
    const size_t bracket = host.rfind(']');
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket))
      host.erase(colon);
    return host;
  }
  return Lookup(e.headers, name);
}

std::string THttpWebRequest::Content() const { return exchange_->body; }

void THttpWebRequest::WriteString(std::string_view bytes) { exchange_->Write(bytes); }

const std::string& THttpWebRequest::Version() const { return exchange_->version; }
const std::string& THttpWebRequest::Path() const { return exchange_->path; }
const std::string& THttpWebRequest::RawPath() const { return exchange_->rawPath; }
const std::string& THttpWebRequest::QueryString() const { return exchange_->queryString; }
const TFieldList& THttpWebRequest::Headers() const { return exchange_->headers; }
const TFieldList& THttpWebRequest::QueryFields() const { return exchange_->query; }
const TFieldList& THttpWebRequest::FormFields() const { return exchange_->form; }
const TFieldList& THttpWebRequest::Cookies() const { return exchange_->cookies; }
const std::vector<TUploadedFile>& THttpWebRequest::UploadedFiles() const {
  return exchange_->uploads;
}
uint64_t THttpWebRequest::RequestContentLength() const { return exchange_->contentLength; }
uint64_t THttpWebRequest::RequestContentReadClient() const { return exchange_->contentRead; }
bool THttpWebRequest::BodyRead() const { return exchange_->bodyRead; }
const std::string& THttpWebRequest::RemoteAddr() const { return exchange_->remoteAddr; }

std::string THttpWebRequest::RemoteHost() const {
  const THttpExchange& e = *exchange_;
  // Without a look-up the answer is the address: no once-flag, whose end wakes possible waiters
  // with a system call on every request.
  if (!e.reverseDNS || e.clientLength == 0) return e.remoteAddr;
  std::call_once(e.remoteHostOnce, [&] {
    e.remoteHost = VerifiedHostName(e.client, e.clientLength).value_or(e.remoteAddr);
  });
  return e.remoteHost;
}

// ---- the response

THttpWebResponse::THttpWebResponse(std::shared_ptr<THttpExchange> exchange)
    : exchange_(std::move(exchange)) {
  exchange_->Attach(this);
}

THttpWebResponse::~THttpWebResponse() { exchange_->Detach(this); }

TFieldList THttpWebResponse::HeaderLines() const {
  TFieldList lines;
  if (!ContentType().empty()) lines.emplace_back("Content-Type", ContentType());
  if (!ContentEncoding().empty()) lines.emplace_back("Content-Encoding", ContentEncoding());
  for (const auto& [name, value] : HeaderList()) lines.emplace_back(name, value);
  for (const TCookie& cookie : CookieList()) lines.emplace_back("Set-Cookie", CookieHeader(cookie));
  if (const auto date = Date()) lines.emplace_back("Date", HttpDate(*date));
  if (const auto expires = Expires()) lines.emplace_back("Expires", HttpDate(*expires));
  if (const auto modified = LastModified())
    lines.emplace_back("Last-Modified", HttpDate(*modified));
  return lines;
}

TFieldList THttpWebResponse::WireHeaders() const {
  return fixed_ ? fixed_->headers : HeaderLines();
}

unsigned THttpWebResponse::WireCode() const {
  return fixed_ ? fixed_->status : WireStatus(StatusCode());
}

std::string THttpWebResponse::FixedBody() const { return fixed_ ? fixed_->body : std::string(); }

THttpAnswer THttpWebResponse::Build() {
  THttpAnswer answer{WireCode(), WireHeaders(), {}, {}};
  if (const TContentStream stream = ContentStream(); stream && !fixed_)
    answer.stream = stream;
  else if (fixed_)
    answer.body = std::move(fixed_->body);  // sent once: moved, not copied
  else
    answer.body = Content();
  return answer;
}

std::string THttpWebResponse::RemainingBody() const {
  const TContentStream stream = ContentStream();
  if (!stream) return Content();
  return std::string(std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>());
}

void THttpWebResponse::SendResponse() {
  if (sent_) return;
  sent_ = true;
  if (exchange_->Streaming()) {
    exchange_->Send({}, RemainingBody());
    return;
  }
  // A content stream (a download) goes at once; a page's buffer waits, since the request may
  // go on writing behind it.
  if (ContentStream()) {
    exchange_->Send([this] { return Build(); }, {});
    return;
  }
  fixed_ = TFixed{WireStatus(StatusCode()), HeaderLines(), Content()};
  exchange_->Hold();
}

void THttpWebResponse::Finish(bool failed) {
  const bool streaming = exchange_->Streaming();
  if (!sent_ && failed && !streaming) {
    SetStatusCode(500);
    SetContentStream(nullptr);
    SetContent("Internal Server Error");
    SetContentType("text/plain");
  }
  // A failed chunked answer is cut rather than completed.
  if (!sent_ && !(failed && streaming)) SendResponse();
  // Nothing was written after SendResponse: the answer goes as one body. (Send ends a chunked
  // answer instead, should a write have started one meanwhile.)
  if (!streaming) exchange_->Send([this] { return Build(); }, {});
  exchange_->EndStream(failed);
}

}  // namespace platform::host
