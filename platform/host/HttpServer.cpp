#include "platform/host/HttpServer.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/host/MHDExchange.h"
#include "platform/host/MultipartHeads.h"
#include "platform/host/ReadDeadlines.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/Files.h"
#include "platform/os/SystemError.h"
#include "platform/os/SystemInfo.h"

namespace platform::host {

using platform::automation::MakeRef;
using platform::automation::Ref;

namespace {

constexpr size_t kPostBuffer = 64 * 1024;

// One request as the library holds it, from its request line to its end.
struct TSlot {
  enum class Phase { New, Reading, Handling, Done };

  std::shared_ptr<TMHDExchange> exchange;
  Ref<TMHDWebRequest> request;
  Ref<TMHDWebResponse> response;
  Phase phase = Phase::New;
  MHD_PostProcessor* post = nullptr;
  bool multipart = false;
  bool declaredLength = false;
  // A URL-encoded body held a raw NUL: the form parser ends a value there, so it is caught in
  // the bytes themselves.
  bool rawNulInForm = false;
  std::optional<TMultipartHeads> partHeads;  // a multipart body's, which hold names the same way
  uint64_t received = 0;
  unsigned refusal = 0;  // the status that answers a body that cannot be taken
  int uploadFd = -1;
  const std::string* uploadDir = nullptr;  // the server's, which outlives its requests

  ~TSlot() {
    if (post) MHD_destroy_post_processor(post);
    if (uploadFd >= 0) ::close(uploadFd);
  }
};

struct TJob {
  Ref<TMHDWebRequest> request;
  Ref<TMHDWebResponse> response;
  std::chrono::steady_clock::time_point queued;
};

// A worker waiting for a job. Each has its own condition, so that an I/O thread handing a job
// wakes one sleeper without the I/O threads and all idle workers contending for one condition's
// inner lock. It lives as long as the server, so it may be notified after the queue's lock is
// released.
struct TIdleWorker {
  std::condition_variable wake;
  bool woken = false;  // under the queue's lock
};

// The client's file name without the folders that some browsers send with it.
std::string WithoutFolders(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string NumericAddress(const sockaddr* address, socklen_t length) {
  char text[NI_MAXHOST];
  if (!address || getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
    return {};
  return text;
}

socklen_t AddressLength(const sockaddr* address) {
  return address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool HoldsNul(const TFieldList& fields) {
  return std::any_of(fields.begin(), fields.end(), [](const auto& field) {
    return field.first.find('\0') != std::string::npos ||
           field.second.find('\0') != std::string::npos;
  });
}

// Which part of the request holds a NUL character, as the refusal names it; none when no part
// does. Uploaded files may hold anything.
const char* NulPlace(const TSlot& slot) {
  const TMHDExchange& e = *slot.exchange;
  if (e.rawPath.find("%00") != std::string::npos) return "the path";
  if (HoldsNul(e.query)) return "a query value";
  if (slot.rawNulInForm || (slot.partHeads && slot.partHeads->HeldNul()) || HoldsNul(e.form))
    return "a form value";
  if (HoldsNul(e.cookies)) return "a cookie";
  if (HoldsNul(e.headers)) return "a header";
  return nullptr;
}

// Makes the missing folders of path, owner-only; an existing folder is left as it is.
void MakeFolders(const std::string& path) {
  if (const int error = platform::os::MakeFolders(path, 0700))
    throw EHttpServerError("THttpServer.Start - Cannot create the upload folder " + path + ": " +
                           platform::os::SystemErrorMessage(error));
}

}  // namespace

class THttpServer::TImpl {
 public:
  TImpl(THttpServerOptions options, THttpHandler handler)
      : options_(std::move(options)), handler_(std::move(handler)) {
    if (options_.Workers == 0) options_.Workers = 1;
  }

  void Start();
  void Stop();
  unsigned Port() const { return port_; }
  size_t Waiting() const {
    const std::lock_guard lock(queueMutex_);
    return queue_.size();
  }
  const std::string& UploadDir() const { return uploadDir_; }

 private:
  static MHD_Result OnConnect(void* cls, const sockaddr*, socklen_t) {
    return static_cast<TImpl*>(cls)->accepting_ ? MHD_YES : MHD_NO;
  }
  static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code);
  static void* OnRequestLine(void* cls, const char* uri, MHD_Connection* connection);
  static MHD_Result OnAccess(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* data,
                             size_t* size, void** context);
  static void OnCompleted(void* cls, MHD_Connection* connection, void** context,
                          MHD_RequestTerminationCode code);
  static MHD_Result OnFormData(void* cls, MHD_ValueKind kind, const char* key, const char* filename,
                               const char* contentType, const char* transferEncoding,
                               const char* data, uint64_t offset, size_t size);
  static void OnLibraryMessage(void* cls, const char* format, va_list arguments);

  MHD_Result Begin(TSlot& slot, MHD_Connection* connection, const char* url, const char* method,
                   const char* version);
  MHD_Result Receive(TSlot& slot, MHD_Connection* connection, const char* data, size_t* size);
  MHD_Result Complete(TSlot& slot, MHD_Connection* connection);
  void Refuse(TSlot& slot, MHD_Connection* connection, unsigned status, const std::string& text);
  void WorkerLoop(TIdleWorker& self);
  // Under queueMutex_: takes the worker that went idle last (its cache is the warmest) off the
  // idle list, to be notified once the lock is released; none when every worker is busy.
  TIdleWorker* TakeIdleLocked();
  void Run(TJob& job);
  void Report(std::string_view message) const {
    if (options_.OnError) options_.OnError(message);
  }

  THttpServerOptions options_;
  THttpHandler handler_;
  MHD_Daemon* daemon_ = nullptr;
  unsigned port_ = 0;
  std::string address_;
  std::string uploadDir_;
  bool ownUploadDir_ = false;
  std::atomic<bool> accepting_{false};
  std::unique_ptr<TReadDeadlines> readDeadlines_;  // while the daemon runs

  mutable std::mutex queueMutex_;
  std::deque<TJob> queue_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<TIdleWorker>> idleWorkers_;  // one per worker thread
  std::vector<TIdleWorker*> idle_;                         // the sleeping ones, under queueMutex_
  std::vector<std::thread> workers_;

  std::mutex flightMutex_;
  std::condition_variable flightDone_;
  size_t inFlight_ = 0;
};

void THttpServer::TImpl::Start() {
  if (daemon_) return;
  if (options_.UploadDir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zolt-uploads-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw EHttpServerError("THttpServer.Start - Cannot create the upload folder: " +
                             platform::os::SystemErrorMessage(errno));
    uploadDir_ = pattern;
    ownUploadDir_ = true;
  } else {
    MakeFolders(options_.UploadDir);
    uploadDir_ = options_.UploadDir;
  }

  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(options_.Address.c_str(), nullptr, &hints, &found) != 0 || !found)
    throw EHttpServerError("THttpServer.Start - Not a numeric address: " + options_.Address);
  sockaddr_storage address{};
  std::memcpy(&address, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  const bool v6 = address.ss_family == AF_INET6;
  if (v6)
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(options_.Port);
  else
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(options_.Port);
  address_ = NumericAddress(reinterpret_cast<sockaddr*>(&address),
                            AddressLength(reinterpret_cast<sockaddr*>(&address)));

  unsigned ioThreads = options_.IOThreads;
  // A server pinned to some of the machine's processors runs no more I/O threads than those.
  if (ioThreads == 0) ioThreads = static_cast<unsigned>(platform::os::UsableProcessorCount());
  // The logger goes first, so that the library reports the other options through it.
  std::vector<MHD_OptionItem> items = {
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&TImpl::OnLibraryMessage), this},
      {MHD_OPTION_SOCK_ADDR, 0, &address},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(options_.HeaderMemory), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(options_.ConnectionLimit), nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(options_.ConnectionsPerAddress),
       nullptr},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&TImpl::OnConnection), this},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(options_.RequestTimeout), nullptr},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&TImpl::OnRequestLine), this},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&TImpl::OnCompleted), this},
  };
  if (ioThreads > 1)
    items.push_back({MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(ioThreads), nullptr});
  items.push_back({MHD_OPTION_END, 0, nullptr});
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  if (v6) flags |= MHD_USE_IPv6;

  {
    const std::lock_guard lock(queueMutex_);
    stopping_ = false;
  }
  while (idleWorkers_.size() < options_.Workers)
    idleWorkers_.push_back(std::make_unique<TIdleWorker>());
  for (unsigned i = 0; i < options_.Workers; ++i) {
    TIdleWorker& self = *idleWorkers_[i];
    workers_.emplace_back([this, &self] { WorkerLoop(self); });
  }
  readDeadlines_ = std::make_unique<TReadDeadlines>(
      TReadLimits{options_.HeaderTimeout, options_.BodyTimeout, options_.MinBodyBytesPerSecond});
  daemon_ =
      MHD_start_daemon(flags, static_cast<uint16_t>(options_.Port), nullptr, nullptr,
                       &TImpl::OnAccess, this, MHD_OPTION_ARRAY, items.data(), MHD_OPTION_END);
  if (!daemon_) {
    const int error = errno;
    Stop();
    throw EHttpServerError("THttpServer.Start - Cannot listen on " + options_.Address + ":" +
                           std::to_string(options_.Port) + ": " +
                           platform::os::SystemErrorMessage(error));
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : options_.Port;
}

void THttpServer::TImpl::Stop() {
  // New connections are refused from now on. (The library's own quiesce races with its epoll
  // threads, and a lost race ends the process.)
  accepting_ = false;
  std::vector<TIdleWorker*> sleeping;
  {
    const std::lock_guard lock(queueMutex_);
    stopping_ = true;
    while (TIdleWorker* worker = TakeIdleLocked()) sleeping.push_back(worker);
  }
  for (TIdleWorker* worker : sleeping) worker->wake.notify_one();
  // The workers finish what is queued: no connection stays suspended for the library's stop.
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  if (daemon_) {
    std::unique_lock lock(flightMutex_);
    flightDone_.wait_for(lock, std::chrono::seconds(options_.RequestTimeout),
                         [&] { return inFlight_ == 0; });
    lock.unlock();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }
  readDeadlines_.reset();
  if (ownUploadDir_) {
    std::error_code ignored;
    std::filesystem::remove_all(uploadDir_, ignored);
    ownUploadDir_ = false;
  }
  uploadDir_.clear();
  port_ = 0;
}

void THttpServer::TImpl::OnConnection(void* cls, MHD_Connection* connection, void**,
                                      MHD_ConnectionNotificationCode code) {
  TReadDeadlines& deadlines = *static_cast<TImpl*>(cls)->readDeadlines_;
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    deadlines.Closed(connection);
    return;
  }
  if (const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
    deadlines.Awaiting(connection, info->connect_fd);
}

void* THttpServer::TImpl::OnRequestLine(void* cls, const char* uri, MHD_Connection* connection) {
  auto& server = *static_cast<TImpl*>(cls);
  auto* slot = new TSlot;
  slot->uploadDir = &server.uploadDir_;
  slot->exchange =
      std::make_shared<TMHDExchange>(connection, uri ? uri : "", server.options_.OnError);
  const std::lock_guard lock(server.flightMutex_);
  ++server.inFlight_;
  return slot;
}

void THttpServer::TImpl::OnCompleted(void* cls, MHD_Connection* connection, void** context,
                                     MHD_RequestTerminationCode) {
  auto& server = *static_cast<TImpl*>(cls);
  server.readDeadlines_->Awaiting(connection);
  auto* slot = static_cast<TSlot*>(*context);
  if (!slot) return;
  *context = nullptr;
  slot->exchange->Close();
  if (slot->request && server.options_.OnRequestEnd) server.options_.OnRequestEnd(*slot->request);
  delete slot;
  {
    const std::lock_guard lock(server.flightMutex_);
    --server.inFlight_;
  }
  server.flightDone_.notify_all();
}

void THttpServer::TImpl::OnLibraryMessage(void* cls, const char* format, va_list arguments) {
  auto& server = *static_cast<TImpl*>(cls);
  if (!server.options_.OnError) return;
  char text[1024];
  vsnprintf(text, sizeof text, format, arguments);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  server.Report("THttpServer - " + message);
}

MHD_Result THttpServer::TImpl::OnAccess(void* cls, MHD_Connection* connection, const char* url,
                                        const char* method, const char* version, const char* data,
                                        size_t* size, void** context) {
  auto& server = *static_cast<TImpl*>(cls);
  auto* slot = static_cast<TSlot*>(*context);
  if (!slot) return MHD_NO;  // every request line makes one
  switch (slot->phase) {
    case TSlot::Phase::New:
      return server.Begin(*slot, connection, url, method, version);
    case TSlot::Phase::Reading:
      return *size > 0 ? server.Receive(*slot, connection, data, size)
                       : server.Complete(*slot, connection);
    case TSlot::Phase::Handling:
      // Woken by the worker: its answer goes out now.
      if (slot->exchange->QueueReady()) slot->phase = TSlot::Phase::Done;
      return MHD_YES;
    case TSlot::Phase::Done:
      break;
  }
  return MHD_YES;
}

MHD_Result THttpServer::TImpl::Begin(TSlot& slot, MHD_Connection* connection, const char* url,
                                     const char* method, const char* version) {
  readDeadlines_->HeadRead(connection);
  TMHDExchange& e = *slot.exchange;
  e.method = method ? method : "";
  e.version = version ? version : "";
  e.path = url ? url : "";
  // With their lengths, so that a decoded NUL is kept and refused rather than cutting a value.
  const auto collect = [](void* cls, MHD_ValueKind, const char* key, size_t keySize,
                          const char* value, size_t valueSize) {
    static_cast<TFieldList*>(cls)->emplace_back(
        std::string(key ? key : "", key ? keySize : 0),
        std::string(value ? value : "", value ? valueSize : 0));
    return MHD_YES;
  };
  MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collect, &e.headers);
  MHD_get_connection_values_n(connection, MHD_COOKIE_KIND, collect, &e.cookies);
  MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, collect, &e.query);
  if (const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      info && info->client_addr) {
    e.clientLength = AddressLength(info->client_addr);
    std::memcpy(&e.client, info->client_addr, e.clientLength);
    e.remoteAddr = NumericAddress(info->client_addr, e.clientLength);
  }
  e.serverAddress = address_;
  e.serverPort = port_;
  e.reverseDNS = options_.ReverseDNS;
  slot.request = MakeRef<TMHDWebRequest>(slot.exchange);
  slot.response = MakeRef<TMHDWebResponse>(slot.exchange);
  if (options_.OnRequestBegin) options_.OnRequestBegin(*slot.request);

  if (const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                       MHD_HTTP_HEADER_CONTENT_LENGTH)) {
    const std::string_view text(length);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range ||
        (error == std::errc() && value > options_.MaxRequestBytes)) {
      // Answered before the body is read; the library then closes the connection.
      Refuse(slot, connection, MHD_HTTP_CONTENT_TOO_LARGE, "Request Entity Too Large");
      return MHD_YES;
    }
    if (error == std::errc() && end == text.data() + text.size()) {
      e.contentLength = value;
      slot.declaredLength = true;
    }
  }
  const char* type =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
  if (type) {
    slot.multipart =
        platform::os::StartsWithAsciiText(type, MHD_HTTP_POST_ENCODING_MULTIPART_FORMDATA);
    // None for a body that is not a form.
    slot.post = MHD_create_post_processor(connection, kPostBuffer, &TImpl::OnFormData, &slot);
    if (!slot.post) slot.multipart = false;
    if (slot.multipart) slot.partHeads.emplace(type);
  }
  slot.phase = TSlot::Phase::Reading;
  return MHD_YES;
}

MHD_Result THttpServer::TImpl::Receive(TSlot& slot, MHD_Connection* connection, const char* data,
                                       size_t* size) {
  const size_t count = std::exchange(*size, 0);
  slot.received += count;
  readDeadlines_->BodyRead(connection, slot.received);
  // A body sent in chunks can only be stopped by closing the connection.
  if (slot.received > options_.MaxRequestBytes) return MHD_NO;
  if (slot.refusal != 0) return MHD_YES;
  if (!slot.multipart) slot.exchange->body.append(data, count);
  if (slot.post && !slot.multipart && std::memchr(data, '\0', count) != nullptr)
    slot.rawNulInForm = true;
  if (slot.partHeads) slot.partHeads->Read(std::string_view(data, count));
  if (slot.post && MHD_post_process(slot.post, data, count) != MHD_YES && slot.refusal == 0)
    slot.refusal = MHD_HTTP_BAD_REQUEST;
  slot.exchange->contentRead = slot.received;
  if (options_.OnRequestBody) options_.OnRequestBody(*slot.request, false);
  return MHD_YES;
}

MHD_Result THttpServer::TImpl::Complete(TSlot& slot, MHD_Connection* connection) {
  readDeadlines_->BodyDone(connection);
  TMHDExchange& e = *slot.exchange;
  if (slot.uploadFd >= 0) {
    ::close(slot.uploadFd);
    slot.uploadFd = -1;
  }
  if (slot.post) {
    if (MHD_destroy_post_processor(slot.post) != MHD_YES && slot.refusal == 0)
      slot.refusal = MHD_HTTP_BAD_REQUEST;
    slot.post = nullptr;
  }
  e.contentRead = slot.received;
  if (!slot.declaredLength) e.contentLength = slot.received;
  e.bodyRead = true;
  if (options_.OnRequestBody) options_.OnRequestBody(*slot.request, true);
  if (slot.refusal != 0) {
    Refuse(slot, connection, slot.refusal,
           slot.refusal == MHD_HTTP_BAD_REQUEST ? "Bad Request" : "Internal Server Error");
    return MHD_YES;
  }
  if (const char* place = NulPlace(slot)) {
    // Values go on as zero-terminated text (drivers, file names, messages): one holding a NUL
    // would arrive cut.
    Refuse(slot, connection, MHD_HTTP_BAD_REQUEST,
           std::string("Bad Request: ") + place + " holds a NUL character");
    return MHD_YES;
  }
  TIdleWorker* worker = nullptr;
  {
    const std::lock_guard lock(queueMutex_);
    if (!stopping_) {
      // Suspended before a worker can answer and wake it.
      e.Suspend();
      slot.phase = TSlot::Phase::Handling;
      queue_.push_back({slot.request, slot.response, std::chrono::steady_clock::now()});
      worker = TakeIdleLocked();
    }
  }
  if (slot.phase == TSlot::Phase::Handling) {
    if (worker) worker->wake.notify_one();
    return MHD_YES;
  }
  Refuse(slot, connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Service Unavailable");
  return MHD_YES;
}

void THttpServer::TImpl::Refuse(TSlot& slot, MHD_Connection* connection, unsigned status,
                                const std::string& text) {
  slot.phase = TSlot::Phase::Done;
  MHD_Response* response = MHD_create_response_from_buffer(
      text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
  MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
}

MHD_Result THttpServer::TImpl::OnFormData(void* cls, MHD_ValueKind, const char* key,
                                          const char* filename, const char* contentType,
                                          const char*, const char* data, uint64_t offset,
                                          size_t size) {
  auto& slot = *static_cast<TSlot*>(cls);
  TMHDExchange& e = *slot.exchange;
  // A value comes in pieces; offset 0 starts the next one.
  if (!filename) {
    if (offset == 0 || e.form.empty()) e.form.emplace_back(key ? key : "", "");
    e.form.back().second.append(data, size);
    return MHD_YES;
  }
  if (offset == 0 || slot.uploadFd < 0) {
    if (slot.uploadFd >= 0) ::close(slot.uploadFd);
    std::string path = *slot.uploadDir + "/upload-XXXXXX";
    slot.uploadFd = ::mkostemp(path.data(), O_CLOEXEC);
    if (slot.uploadFd < 0) {
      slot.refusal = MHD_HTTP_INTERNAL_SERVER_ERROR;
      return MHD_NO;
    }
    // Listed at once, so that the file goes with the request whatever happens next.
    e.uploads.push_back(
        {key ? key : "", path, WithoutFolders(filename), contentType ? contentType : ""});
    if (::fchmod(slot.uploadFd, 0600) != 0) {
      slot.refusal = MHD_HTTP_INTERNAL_SERVER_ERROR;
      return MHD_NO;
    }
  }
  if (!WriteAll(slot.uploadFd, data, size)) {
    slot.refusal = MHD_HTTP_INTERNAL_SERVER_ERROR;
    return MHD_NO;
  }
  return MHD_YES;
}

TIdleWorker* THttpServer::TImpl::TakeIdleLocked() {
  if (idle_.empty()) return nullptr;
  TIdleWorker* worker = idle_.back();
  idle_.pop_back();
  worker->woken = true;
  return worker;
}

void THttpServer::TImpl::WorkerLoop(TIdleWorker& self) {
  for (;;) {
    TJob job;
    {
      std::unique_lock lock(queueMutex_);
      // A woken worker may find the job already taken by one that came back from its last
      // answer meanwhile: it goes back on the list.
      while (!stopping_ && queue_.empty()) {
        self.woken = false;
        idle_.push_back(&self);
        self.wake.wait(lock, [&] { return self.woken; });
      }
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    Run(job);
  }
}

void THttpServer::TImpl::Run(TJob& job) {
  bool failed = false;
  if (options_.RequestTimeout > 0 && std::chrono::steady_clock::now() - job.queued >
                                         std::chrono::seconds(options_.RequestTimeout)) {
    // Its client has most likely given up: the worker goes on with the next one.
    job.response->SetStatusCode(MHD_HTTP_SERVICE_UNAVAILABLE);
    job.response->SetContentType("text/plain");
    job.response->SetContent("Service Unavailable");
  } else {
    try {
      handler_(job.request, job.response);
    } catch (const std::exception& e) {
      failed = true;
      Report(std::string("THttpServer - the handler failed: ") + e.what());
    } catch (...) {
      failed = true;
      Report("THttpServer - the handler failed");
    }
  }
  try {
    job.response->Finish(failed);
  } catch (const std::exception& e) {
    Report(std::string("THttpServer - the answer failed: ") + e.what());
  }
}

THttpServer::THttpServer(THttpServerOptions options, THttpHandler handler)
    : impl_(std::make_unique<TImpl>(std::move(options), std::move(handler))) {}

THttpServer::~THttpServer() { impl_->Stop(); }

void THttpServer::Start() { impl_->Start(); }
void THttpServer::Stop() { impl_->Stop(); }
unsigned THttpServer::Port() const { return impl_->Port(); }
size_t THttpServer::Waiting() const { return impl_->Waiting(); }
const std::string& THttpServer::UploadDir() const { return impl_->UploadDir(); }

unsigned DefaultWorkers(unsigned collections) { return std::max(1u, 2 * collections); }

void CheckWorkers(unsigned workers, unsigned collections) {
  if (workers < collections)
    throw EHttpServerError("Workers (" + std::to_string(workers) +
                           ") must be at least the number of collections (" +
                           std::to_string(collections) + ")");
}

}  // namespace platform::host
