/*
 * Carries one HTTP exchange between the libmicrohttpd I/O thread and the worker that answers it.
 * While the worker runs, the connection is suspended; its answer becomes an MHD_Response parked in
 * `ready_`, and after the resume QueueReady gives it to the library. An answer takes one of two
 * paths: Send hands over a complete response made by Build, or Write starts a callback response
 * whose ReadChunk drains `pending_` as the worker fills it. SendResponse on a buffer just takes a
 * snapshot and calls Hold, so both paths stay open until a write comes or Finish settles the
 * matter.
 */
#include "platform/host/MHDWebObjects.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <microhttpd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/host/FileContentStream.h"
#include "platform/host/MHDExchange.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/DateTime.h"
#include "platform/os/TimeZone.h"

namespace platform::host {
namespace {

using platform::os::SameAsciiText;

// The block size given to the library for both callback readers, TStreamSource::Read and
// ReadChunk.
constexpr size_t kReadBlock = 64 * 1024;

// The result refers into `fields` or to a static empty string, so the list must outlive it. Of
// several fields with the same name the first one wins.
const std::string& Lookup(const TFieldList& fields, std::string_view name) {
  static const std::string none;
  for (const auto& [field, value] : fields)
    if (SameAsciiText(field, name)) return value;
  return none;
}

// An HTTP date (RFC 9110 IMF-fixdate) from the system's local date-time.
std::string HttpDate(TDateTime local) {
  // The offset in minutes becomes a fraction of a day: with an offset of 120, 120/1440 of a day is
  // taken off and 14:00 local is written as 12:00 GMT.
  const int offset = platform::os::TimeZone::Local().LocalOffsetMinutes(local);
  return platform::os::FormatDateTime("ddd, dd mmm yyyy hh:nn:ss \"GMT\"",
                                      local - offset / (24.0 * 60));
}

// Attributes that are empty or unset are left out: a cookie "id" with value "7", path "/" and
// HttpOnly gives "id=7; path=/; HttpOnly".
std::string CookieHeader(const TCookie& cookie) {
  std::string text = cookie.Name + "=" + cookie.Value;
  if (!cookie.Domain.empty()) text += "; domain=" + cookie.Domain;
  if (!cookie.Path.empty()) text += "; path=" + cookie.Path;
  if (cookie.Expires) text += "; expires=" + HttpDate(*cookie.Expires);
  if (!cookie.SameSite.empty()) text += "; SameSite=" + cookie.SameSite;
  if (cookie.HttpOnly) text += "; HttpOnly";
  if (cookie.Secure) text += "; Secure";
  return text;
}

// The status the library can write: a code outside 100-599 is a fault of the handler.
unsigned WireStatus(int code) { return code >= 100 && code <= 599 ? code : 500; }

// The name that the address resolves to, when that name resolves back to the address.
std::optional<std::string> VerifiedHostName(const sockaddr_storage& address, socklen_t length) {
  char name[NI_MAXHOST];
  // NI_NAMEREQD makes the call fail when the address has no name; without it the numeric address
  // would come back as if it were one.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, name, sizeof name, nullptr,
                  0, NI_NAMEREQD) != 0)
    return std::nullopt;
  addrinfo hints{};
  // Asks for addresses of the client's own family, since the comparison below cannot match across
  // families.
  hints.ai_family = address.ss_family;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return std::nullopt;
  bool matches = false;
  // A name may have several addresses and one match is enough. The bare address bytes are
  // compared, because the port in the client's socket address would differ.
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

// A content stream other than a file, read by the library as it sends.
struct TStreamSource {
  // Its own copy of the handle, held until the library calls Free, by which time the response
  // object may be gone.
  TContentStream stream;

  // Reads on from the stream's own position and ignores the one the library passes. The byte count
  // is tested before the stream's state, because a short last read sets eof and still delivers
  // data: with 100000 bytes left and a max of 65536, the calls give 65536, then 34464, then the
  // end. Zero bytes without eof is a read error and breaks the answer off.
  static ssize_t Read(void* cls, uint64_t, char* buffer, size_t max) {
    std::istream& stream = *static_cast<TStreamSource*>(cls)->stream;
    stream.read(buffer, static_cast<std::streamsize>(max));
    const std::streamsize got = stream.gcount();
    if (got > 0) return got;
    return stream.eof() ? MHD_CONTENT_READER_END_OF_STREAM : MHD_CONTENT_READER_END_WITH_ERROR;
  }
  static void Free(void* cls) { delete static_cast<TStreamSource*>(cls); }
};

// The bytes left in a stream from its position; none when it cannot seek.
std::optional<uint64_t> RemainingBytes(std::istream& stream) {
  // A stream already read to its end may carry fail bits, with which tellg would return -1.
  stream.clear();
  const std::streampos at = stream.tellg();
  if (at < 0) return std::nullopt;
  stream.seekg(0, std::ios::end);
  const std::streampos end = stream.tellg();
  // Back to where it was, since the reader sends from the current position: at 10 in a stream of
  // 50 bytes, 40 remain.
  stream.seekg(at);
  if (end < at || !stream) {
    // The failed seek left error bits that would stop the reader's first read; without them the
    // stream can still be sent with its size unknown.
    stream.clear();
    return std::nullopt;
  }
  return static_cast<uint64_t>(end - at);
}

// An open file goes out through a duplicate of its descriptor; if that cannot be made, or the
// stream is of another kind, the callback reader serves it instead.
MHD_Response* ResponseFromStream(const TContentStream& stream) {
  if (auto* file = dynamic_cast<TFileContentStream*>(stream.get()); file && file->is_open()) {
    file->clear();
    const std::streampos at = file->tellg();
    // Clamped to the file's size, so that the unsigned subtraction below cannot wrap. A file of
    // 1000 bytes positioned at 200 sends 800 bytes from offset 200; an unknown position counts as
    // 0.
    const uint64_t offset = at < 0 ? 0 : std::min<uint64_t>(at, file->Size());
    // The library closes the descriptor it gets; the stream keeps its own.
    const int fd = fcntl(file->Descriptor(), F_DUPFD_CLOEXEC, 0);
    // The duplicate belongs to the library once the response exists; until then it has to be
    // closed here.
    if (fd >= 0) {
      if (MHD_Response* response =
              MHD_create_response_from_fd_at_offset64(file->Size() - offset, fd, offset))
        return response;
      ::close(fd);
    }
  }
  const std::optional<uint64_t> size = RemainingBytes(*stream);
  auto* source = new TStreamSource{stream};
  MHD_Response* response =
      MHD_create_response_from_callback(size.value_or(MHD_SIZE_UNKNOWN), kReadBlock,
                                        &TStreamSource::Read, source, &TStreamSource::Free);
  // The library calls Free for a response it has created; without one the source is still owned
  // here.
  if (!response) delete source;
  return response;
}

}  // namespace

// ---- the exchange

TMHDExchange::TMHDExchange(MHD_Connection* connection, std::string rawUri, TErrorSink onError)
    : onError_(std::move(onError)), connection_(connection) {
  // Splits at the first '?': "/a?b=1?c" gives the path "/a" and the query "b=1?c". Without one,
  // substr up to npos keeps the whole text as the path.
  const size_t question = rawUri.find('?');
  rawPath = rawUri.substr(0, question);
  if (question != std::string::npos) queryString = rawUri.substr(question + 1);
}

TMHDExchange::~TMHDExchange() {
  // A response still parked was not queued, so its reference is dropped here. It cannot be a
  // chunked one, whose holder would have kept this exchange alive.
  if (ready_) MHD_destroy_response(ready_);
  for (const TUploadedFile& file : uploads) ::unlink(file.Path.c_str());
}

// `suspended_` mirrors the library's state and changes under the mutex, so that a suspension is
// paired with one resume.
void TMHDExchange::Suspend() {
  const std::lock_guard lock(mutex_);
  if (!connection_ || suspended_) return;
  MHD_suspend_connection(connection_);
  suspended_ = true;
}

bool TMHDExchange::QueueReady() {
  MHD_Response* response;
  unsigned status;
  MHD_Connection* connection;
  {
    const std::lock_guard lock(mutex_);
    // The test and the suspension share one lock: a worker that parks its response just afterwards
    // finds `suspended_` set and wakes the connection.
    if (!ready_) {
      if (connection_ && !suspended_) {
        MHD_suspend_connection(connection_);
        suspended_ = true;
      }
      return false;
    }
    // Taken out of `ready_`, so neither Close nor the destructor releases it a second time.
    response = std::exchange(ready_, nullptr);
    status = readyStatus_;
    connection = connection_;
  }
  // Queued outside the lock: the library may call the chunk reader, which takes it.
  const MHD_Result queued = connection ? MHD_queue_response(connection, status, response) : MHD_NO;
  // Drops this side's reference; a queued response lives on through the library's own.
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

void TMHDExchange::Close() {
  MHD_Response* response;
  {
    const std::lock_guard lock(mutex_);
    // From here on Write and Send drop what they are given, and ResumeLocked finds nothing to
    // wake.
    connection_ = nullptr;
    suspended_ = false;
    // This also breaks a cycle: a parked chunked response owns a shared_ptr to the exchange, which
    // in turn owns the response.
    response = std::exchange(ready_, nullptr);
  }
  // A chunked response holds the exchange: it is freed outside the lock.
  if (response) MHD_destroy_response(response);
}

MHD_Connection* TMHDExchange::ResumeLocked() {
  if (!suspended_ || !connection_) return nullptr;
  // Cleared before the actual wake-up, so that one caller alone gets the connection to resume.
  suspended_ = false;
  return connection_;
}

void TMHDExchange::Resume(MHD_Connection* connection) {
  if (connection) MHD_resume_connection(connection);
}

// Takes over `response`: it is either parked for QueueReady or destroyed. A null one is replaced
// by an empty 500, so that the client gets an answer and the connection does not stay suspended.
MHD_Connection* TMHDExchange::HandLocked(MHD_Response* response, unsigned status) {
  if (!response) {
    ReportError("TMHDWebResponse.SendResponse - the response could not be built");
    response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    status = MHD_HTTP_INTERNAL_SERVER_ERROR;
    if (!response) return nullptr;
  }
  // Send releases the mutex while it builds, so Close may have run in between.
  if (!connection_) {
    MHD_destroy_response(response);
    return nullptr;
  }
  if (ready_) MHD_destroy_response(ready_);
  ready_ = response;
  readyStatus_ = status;
  return ResumeLocked();
}

void TMHDExchange::Send(const std::function<MHD_Response*()>& build, unsigned status,
                        std::string_view lastChunk) {
  std::unique_lock lock(mutex_);
  // Status and headers are already settled by the first write, so `build` and `status` go unused
  // here. A repeated call adds nothing, as `finished_` is set.
  if (streaming_) {
    if (!finished_) {
      pending_.append(lastChunk);
      finished_ = true;
    }
    MHD_Connection* resume = ResumeLocked();
    lock.unlock();
    Resume(resume);
    return;
  }
  if (!connection_ || finished_) return;  // handed already
  // Building may seek in a stream and call the library, so it runs unlocked and the I/O thread
  // does not wait for it.
  lock.unlock();
  MHD_Response* response = build();
  lock.lock();
  if (streaming_) {  // cannot happen from one thread; kept sound all the same
    if (response) MHD_destroy_response(response);
    return;
  }
  finished_ = true;
  MHD_Connection* resume = HandLocked(response, status);
  lock.unlock();
  Resume(resume);
}

void TMHDExchange::Attach(TMHDWebResponse* response) {
  const std::lock_guard lock(mutex_);
  // A plain pointer, not an owner: the response detaches itself in its destructor, since the
  // exchange can outlive it.
  response_ = response;
}

void TMHDExchange::Detach(TMHDWebResponse* response) {
  const std::lock_guard lock(mutex_);
  // Compared first, so that a response which ends late does not remove one attached after it.
  if (response_ == response) response_ = nullptr;
}

void TMHDExchange::Hold() {
  const std::lock_guard lock(mutex_);
  held_ = true;
}

void TMHDExchange::Write(std::string_view bytes) {
  std::unique_lock lock(mutex_);
  if (!connection_ || finished_) return;
  if (streaming_) {
    pending_.append(bytes);
    MHD_Connection* resume = ResumeLocked();
    lock.unlock();
    Resume(resume);
    return;
  }
  // Without a response there is no status and no headers to start with, so the bytes are dropped.
  if (!response_) return;
  // A response held back by SendResponse goes first, its body as the first chunk.
  if (held_) pending_ = response_->FixedBody();
  // With a held body "abc" and a write of "def", the stream begins with "abcdef".
  pending_.append(bytes);
  streaming_ = true;
  // The library may still read chunks after the worker has let go of the pair; this reference
  // keeps the exchange alive until the response is freed.
  auto* holder = new std::shared_ptr<TMHDExchange>(shared_from_this());
  MHD_Response* response = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, kReadBlock, &TMHDExchange::ReadChunk, holder,
      [](void* cls) { delete static_cast<std::shared_ptr<TMHDExchange>*>(cls); });
  // AddHeadersTo and WireCode run here with the mutex held, which is not recursive: they must not
  // call a method of the exchange that locks it.
  if (response)
    response_->AddHeadersTo(response);
  else
    delete holder;
  MHD_Connection* resume = HandLocked(response, response_->WireCode());
  lock.unlock();
  Resume(resume);
}

void TMHDExchange::EndStream(bool failed) {
  std::unique_lock lock(mutex_);
  // Does nothing for a whole answer, nor for a stream that Send has already finished.
  if (!streaming_ || finished_) return;
  finished_ = true;
  failed_ = failed;
  // A sleeping connection has to be woken to learn of the end. Bytes still pending go out first
  // even when `failed`, because ReadChunk empties the buffer before it looks at `finished_`.
  MHD_Connection* resume = ResumeLocked();
  lock.unlock();
  Resume(resume);
}

bool TMHDExchange::Streaming() const {
  const std::lock_guard lock(mutex_);
  return streaming_;
}

// Called by the library when it wants more of a chunked answer. With 100000 bytes pending and a
// max of 65536 it copies 65536 and moves `pendingStart_` there; the next call copies 34464 and
// resets the buffer. The moving start saves shifting the rest forward, and writes may append in
// the meantime.
long TMHDExchange::ReadChunk(void* cls, uint64_t, char* buffer, size_t max) {
  TMHDExchange& self = **static_cast<std::shared_ptr<TMHDExchange>*>(cls);
  const std::lock_guard lock(self.mutex_);
  if (self.pendingStart_ < self.pending_.size()) {
    const size_t count = std::min(max, self.pending_.size() - self.pendingStart_);
    std::memcpy(buffer, self.pending_.data() + self.pendingStart_, count);
    self.pendingStart_ += count;
    if (self.pendingStart_ == self.pending_.size()) {
      self.pending_.clear();
      self.pendingStart_ = 0;
    }
    return static_cast<long>(count);
  }
  if (self.finished_)
    return self.failed_ ? MHD_CONTENT_READER_END_WITH_ERROR : MHD_CONTENT_READER_END_OF_STREAM;
  // Nothing to send yet: the connection sleeps until the next write wakes it.
  if (self.connection_ && !self.suspended_) {
    // Done under the same lock as the check for data, so a write that follows sees `suspended_`
    // and wakes the connection.
    MHD_suspend_connection(self.connection_);
    self.suspended_ = true;
  }
  // Zero means "no data yet" to the library; without the suspension it could ask again at once and
  // spin.
  return 0;
}

// ---- the request

TMHDWebRequest::TMHDWebRequest(std::shared_ptr<TMHDExchange> exchange)
    : exchange_(std::move(exchange)) {}

std::string TMHDWebRequest::Method() const { return exchange_->method; }

// The variable names match in this exact spelling and come before the headers; any other name is
// looked up as a header, without regard to case.
std::string TMHDWebRequest::GetFieldByName(std::string_view name) const {
  const TMHDExchange& e = *exchange_;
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
    // The last colon starts a port unless it lies inside an IPv6 literal: "example.org:8080"
    // becomes "example.org" and "[::1]:8080" becomes "[::1]", while in "[::1]" the colon at 2
    // precedes the bracket at 4 and the text stays whole.
    const size_t bracket = host.rfind(']');
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket))
      host.erase(colon);
    return host;
  }
  return Lookup(e.headers, name);
}

std::string TMHDWebRequest::Content() const { return exchange_->body; }

void TMHDWebRequest::WriteString(std::string_view bytes) { exchange_->Write(bytes); }

// The references returned here and below lead into the exchange and hold as long as it lives.
const std::string& TMHDWebRequest::Version() const { return exchange_->version; }
const std::string& TMHDWebRequest::Path() const { return exchange_->path; }
const std::string& TMHDWebRequest::RawPath() const { return exchange_->rawPath; }
const std::string& TMHDWebRequest::QueryString() const { return exchange_->queryString; }
const TFieldList& TMHDWebRequest::Headers() const { return exchange_->headers; }
const TFieldList& TMHDWebRequest::QueryFields() const { return exchange_->query; }
const TFieldList& TMHDWebRequest::FormFields() const { return exchange_->form; }
const TFieldList& TMHDWebRequest::Cookies() const { return exchange_->cookies; }
const std::vector<TUploadedFile>& TMHDWebRequest::UploadedFiles() const {
  return exchange_->uploads;
}
uint64_t TMHDWebRequest::RequestContentLength() const { return exchange_->contentLength; }
uint64_t TMHDWebRequest::RequestContentReadClient() const { return exchange_->contentRead; }
bool TMHDWebRequest::BodyRead() const { return exchange_->bodyRead; }
const std::string& TMHDWebRequest::RemoteAddr() const { return exchange_->remoteAddr; }

std::string TMHDWebRequest::RemoteHost() const {
  const TMHDExchange& e = *exchange_;
  // Without a look-up the answer is the address: no once-flag, whose end wakes possible waiters
  // with a system call on every request.
  if (!e.reverseDNS || e.clientLength == 0) return e.remoteAddr;
  // The look-up can block for long, so its result is kept, and so is the fallback to the address
  // when no verified name was found.
  std::call_once(e.remoteHostOnce, [&] {
    e.remoteHost = VerifiedHostName(e.client, e.clientLength).value_or(e.remoteAddr);
  });
  return e.remoteHost;
}

// ---- the response

TMHDWebResponse::TMHDWebResponse(std::shared_ptr<TMHDExchange> exchange)
    : exchange_(std::move(exchange)) {
  exchange_->Attach(this);
}

TMHDWebResponse::~TMHDWebResponse() { exchange_->Detach(this); }

TFieldList TMHDWebResponse::HeaderLines() const {
  TFieldList lines;
  if (!ContentType().empty()) lines.emplace_back(MHD_HTTP_HEADER_CONTENT_TYPE, ContentType());
  if (!ContentEncoding().empty())
    lines.emplace_back(MHD_HTTP_HEADER_CONTENT_ENCODING, ContentEncoding());
  for (const auto& [name, value] : HeaderList()) lines.emplace_back(name, value);
  // One line for each cookie, since Set-Cookie values cannot be joined into one header.
  for (const TCookie& cookie : CookieList())
    lines.emplace_back(MHD_HTTP_HEADER_SET_COOKIE, CookieHeader(cookie));
  if (const auto date = Date()) lines.emplace_back(MHD_HTTP_HEADER_DATE, HttpDate(*date));
  if (const auto expires = Expires())
    lines.emplace_back(MHD_HTTP_HEADER_EXPIRES, HttpDate(*expires));
  if (const auto modified = LastModified())
    lines.emplace_back(MHD_HTTP_HEADER_LAST_MODIFIED, HttpDate(*modified));
  return lines;
}

void TMHDWebResponse::AddHeadersTo(MHD_Response* response) const {
  // Headers fixed by SendResponse take precedence over later changes. A refused header is reported
  // and left out; the others still go.
  for (const auto& [name, value] : fixed_ ? fixed_->headers : HeaderLines())
    // The library refuses what would break the header block (a line break in a value).
    if (MHD_add_response_header(response, name.c_str(), value.c_str()) != MHD_YES)
      exchange_->ReportError("TMHDWebResponse.SendResponse - header refused: " + name);
}

unsigned TMHDWebResponse::WireCode() const {
  // A status of 700 goes out as 500 and 404 stays as it is; once fixed, a later change of the
  // status code has no effect.
  return fixed_ ? fixed_->status : WireStatus(StatusCode());
}

std::string TMHDWebResponse::FixedBody() const { return fixed_ ? fixed_->body : std::string(); }

MHD_Response* TMHDWebResponse::Build() {
  MHD_Response* response;
  // A stream set after the answer was fixed is ignored in favour of the fixed body.
  if (const TContentStream stream = ContentStream(); stream && !fixed_) {
    response = ResponseFromStream(stream);
  } else if (fixed_) {
    // The fixed body is sent once: the library takes it over rather than a copy of it.
    auto* body = new std::string(std::move(fixed_->body));
    response = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, body);
    // The free callback belongs to a created response, so on failure the string must be deleted
    // here.
    if (!response) delete body;
  } else {
    const std::string& content = Content();
    // Copied, because the content belongs to this object, which may be gone before the library has
    // sent it.
    response = MHD_create_response_from_buffer(content.size(), const_cast<char*>(content.data()),
                                               MHD_RESPMEM_MUST_COPY);
  }
  if (response) AddHeadersTo(response);
  return response;
}

// A content stream takes precedence over the buffer and is read into memory from its current
// position to its end.
std::string TMHDWebResponse::RemainingBody() const {
  const TContentStream stream = ContentStream();
  if (!stream) return Content();
  return std::string(std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>());
}

void TMHDWebResponse::SendResponse() {
  if (sent_) return;
  sent_ = true;
  if (exchange_->Streaming()) {
    // The empty function and the status 0 are not used, as the chunked answer has already started.
    exchange_->Send({}, 0, RemainingBody());
    return;
  }
  // A content stream (a download) goes at once; a page's buffer waits, since the request may
  // go on writing behind it.
  if (ContentStream()) {
    exchange_->Send([this] { return Build(); }, WireCode(), {});
    return;
  }
  // A snapshot: what the handler changes in the response afterwards no longer reaches the client.
  fixed_ = TFixed{WireStatus(StatusCode()), HeaderLines(), Content()};
  exchange_->Hold();
}

// Settles the answer whatever the handler did. With nothing sent, SendResponse fixes the response
// and the Send below hands it over; a download already handed over makes that Send return at once.
// A response fixed before the handler failed still goes out as fixed.
void TMHDWebResponse::Finish(bool failed) {
  const bool streaming = exchange_->Streaming();
  if (!sent_ && failed && !streaming) {
    SetStatusCode(MHD_HTTP_INTERNAL_SERVER_ERROR);
    // SendResponse prefers a stream to the buffer, so one left in place would go out instead of
    // the error text.
    SetContentStream(nullptr);
    SetContent("Internal Server Error");
    SetContentType("text/plain");
  }
  // A failed chunked answer is cut rather than completed.
  if (!sent_ && !(failed && streaming)) SendResponse();
  // Nothing was written after SendResponse: the answer goes as one body. (Send ends a chunked
  // answer instead, should a write have started one meanwhile.)
  if (!streaming) exchange_->Send([this] { return Build(); }, WireCode(), {});
  // Ends a stream that is still open, including one begun by a write after SendResponse; for a
  // whole answer it does nothing.
  exchange_->EndStream(failed);
}

}  // namespace platform::host
