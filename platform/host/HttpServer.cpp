#include "platform/host/HttpServer.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/host/HttpConnection.h"
#include "platform/host/HttpExchange.h"
#include "platform/host/HttpRequestHead.h"
#include "platform/host/ReadDeadlines.h"
#include "platform/host/RequestBody.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/Files.h"
#include "platform/os/SystemError.h"

namespace platform::host {

using platform::automation::MakeRef;
using platform::automation::Ref;

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr int kAcceptsPerTurn = 64;
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
constexpr size_t kInputBytes = 64 * 1024;

// A client's connection with the request being read or answered on it.
struct TClient {
  enum class TPhase { Head, Body, Running, Sending, Draining };

  TClient(int socket, const sockaddr_storage& peer, socklen_t peerLength, std::string address)
      : connection(socket, peer, peerLength), remoteAddr(std::move(address)) {}

  THttpConnection connection;
  const std::string remoteAddr;
  TPhase phase = TPhase::Head;
  bool registered = false;  // in the epoll set
  bool closing = false;     // its last answer queued, counted in its address's closing share
  TReadDeadlines::TWatch* watch = nullptr;

  // The request, from its head to its end.
  std::shared_ptr<THttpExchange> exchange;
  Ref<THttpWebRequest> request;
  Ref<THttpWebResponse> response;
  THttpRequestHead head;
  size_t headSeen = 0;  // input bytes of the head already looked at for a line's end
  std::unique_ptr<TRequestBody> body;
  TClock::time_point queued;
};

std::string NumericAddress(const sockaddr* address, socklen_t length) {
  char text[NI_MAXHOST];
  if (!address || getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
    return {};
  return text;
}

socklen_t AddressLength(const sockaddr* address) {
  return address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The bytes of a client's address alone, which its connections share.
std::string AddressKey(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    return std::string(reinterpret_cast<const char*>(&in6), sizeof in6);
  }
  const auto& in4 = reinterpret_cast<const sockaddr_in&>(address).sin_addr;
  return std::string(reinterpret_cast<const char*>(&in4), sizeof in4);
}

bool HoldsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool HoldsNul(const TFieldList& fields) {
  return std::any_of(fields.begin(), fields.end(), [](const auto& field) {
    return HoldsNul(field.first) || HoldsNul(field.second);
  });
}

// Which part of the request holds a NUL character, as the refusal names it; none when no part
// does. Uploaded files may hold anything.
const char* NulPlace(const THttpExchange& e) {
  if (e.rawPath.find("%00") != std::string::npos) return "the path";
  if (HoldsNul(e.query)) return "a query value";
  if (HoldsNul(e.form) || std::any_of(e.uploads.begin(), e.uploads.end(), [](const auto& file) {
        return HoldsNul(file.Field) || HoldsNul(file.FileName);
      }))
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
    // One at least reads the connections while every worker runs a request.
    if (options_.IOThreads == 0) options_.IOThreads = 1;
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
  // A client to go on with on this thread; granted: it holds a worker for its complete request.
  struct TTurn {
    TClient* client;
    bool granted;
  };
  using TTurns = std::vector<TTurn>;

  void Listen();
  void Loop();
  void Accept();
  void Admit(int socket, const sockaddr_storage& peer, socklen_t length);
  // Lets the epoll set give the client to a thread once it can be read (or written).
  void Arm(TClient& client, uint32_t events);
  void Advance(TClient& client, TTurns& turns);
  void Begin(TClient& client);
  void Complete(TClient& client, TTurns& turns);
  void Refuse(TClient& client, unsigned status, std::string_view text, bool close, TTurns& turns);
  void RunGranted(TClient& client, TTurns& turns);
  void Run(TClient& client);
  // Gives the worker to the next waiting request (returned) or frees it.
  TClient* Release();
  // Writes what the socket takes of the answer, then ends the request (and goes on with the next
  // one) or waits for the socket.
  void Answer(TClient& client, TTurns& turns);
  void EndRequest(TClient& client);
  // Counts a connection whose last answer is queued among its address's closing ones, which
  // are read until their clients close; false when they are as many as the open ones may be.
  bool MoveToClosingShare(TClient& client);
  void Close(TClient& client);
  void Report(std::string_view message) const {
    if (options_.OnError) options_.OnError(message);
  }

  THttpServerOptions options_;
  THttpHandler handler_;
  unsigned port_ = 0;
  std::string address_;
  std::string uploadDir_;
  bool ownUploadDir_ = false;
  int listener_ = -1, epoll_ = -1, wake_ = -1;
  std::atomic<bool> accepting_{false}, quitting_{false};
  std::unique_ptr<TReadDeadlines> deadlines_;  // while the server runs
  std::vector<std::thread> threads_;

  std::mutex clientsMutex_;
  std::unordered_set<TClient*> clients_;
  // The connections of each client address: those that may still send a request, and those
  // closing, which have had their last answer and are only read until their client closes.
  struct TAddressShare {
    unsigned open = 0, closing = 0;
  };
  std::unordered_map<std::string, TAddressShare> perAddress_;

  mutable std::mutex queueMutex_;
  std::condition_variable idle_;  // no request running or waiting, or none in flight
  std::deque<TClient*> queue_;
  unsigned running_ = 0;
  bool stopping_ = false;
  // Requests from their head to their end; its last one out takes queueMutex_ to tell Stop.
  std::atomic<size_t> inFlight_{0};
};

void THttpServer::TImpl::Start() {
  if (listener_ >= 0) return;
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
  try {
    Listen();
  } catch (...) {
    Stop();
    throw;
  }
  {
    const std::lock_guard lock(queueMutex_);
    stopping_ = false;
  }
  deadlines_ = std::make_unique<TReadDeadlines>(
      TReadLimits{options_.HeaderTimeout, options_.BodyTimeout, options_.MinBodyBytesPerSecond,
                  options_.RequestTimeout});
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event listen{EPOLLIN | EPOLLONESHOT, {.ptr = &listener_}};
  epoll_event wake{EPOLLIN, {.ptr = &wake_}};
  if (epoll_ < 0 || wake_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &listen) != 0 ||
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &wake) != 0) {
    const int error = errno;
    Stop();
    throw EHttpServerError("THttpServer.Start - Cannot watch the connections: " +
                           platform::os::SystemErrorMessage(error));
  }
  quitting_ = false;
  accepting_ = true;
  for (unsigned i = 0; i < options_.Workers + options_.IOThreads; ++i)
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "http-server");
      Loop();
    });
}

void THttpServer::TImpl::Listen() {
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
  const auto* where = reinterpret_cast<sockaddr*>(&address);
  address_ = NumericAddress(where, AddressLength(where));

  const auto refuse = [&](int error) {
    throw EHttpServerError("THttpServer.Start - Cannot listen on " + options_.Address + ":" +
                           std::to_string(options_.Port) + ": " +
                           platform::os::SystemErrorMessage(error));
  };
  listener_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) refuse(errno);
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // An IPv6 address is that address alone, not IPv4's as well.
  if (v6) ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(listener_, where, AddressLength(where)) != 0 || ::listen(listener_, SOMAXCONN) != 0)
    refuse(errno);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                   : reinterpret_cast<sockaddr_in&>(bound).sin_port);
}

void THttpServer::TImpl::Stop() {
  // New connections are refused from now on.
  accepting_ = false;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  {
    // Queued and running requests finish; requests read from now on are answered 503.
    std::unique_lock lock(queueMutex_);
    stopping_ = true;
    idle_.wait(lock, [&] { return running_ == 0 && queue_.empty(); });
    // Answers on their way, and requests being read, get up to RequestTimeout.
    idle_.wait_for(lock, std::chrono::seconds(options_.RequestTimeout),
                   [&] { return inFlight_ == 0; });
  }
  quitting_ = true;
  if (wake_ >= 0) {
    const uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  std::vector<TClient*> left;
  {
    const std::lock_guard lock(clientsMutex_);
    left.assign(clients_.begin(), clients_.end());
  }
  for (TClient* client : left) Close(*client);
  for (int* fd : {&listener_, &epoll_, &wake_})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
  deadlines_.reset();
  if (ownUploadDir_) {
    std::error_code ignored;
    std::filesystem::remove_all(uploadDir_, ignored);
    ownUploadDir_ = false;
  }
  uploadDir_.clear();
  port_ = 0;
}

void THttpServer::TImpl::Loop() {
  TTurns turns;
  while (!quitting_) {
    epoll_event event{};
    const int ready = ::epoll_wait(epoll_, &event, 1, -1);
    if (ready <= 0 || quitting_) continue;
    if (event.data.ptr == &wake_) continue;
    if (event.data.ptr == &listener_) {
      Accept();
      continue;
    }
    turns.push_back({static_cast<TClient*>(event.data.ptr), false});
    while (!turns.empty()) {
      const TTurn turn = turns.back();
      turns.pop_back();
      if (turn.granted)
        RunGranted(*turn.client, turns);
      else
        Advance(*turn.client, turns);
    }
  }
}

void THttpServer::TImpl::Accept() {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int socket = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: the connections wait in the backlog a moment, rather than
      // the listener waking a thread over and over meanwhile.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(kAcceptPause);
      break;
    }
    Admit(socket, peer, length);
  }
  epoll_event listen{EPOLLIN | EPOLLONESHOT, {.ptr = &listener_}};
  if (accepting_) ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &listen);
}

void THttpServer::TImpl::Admit(int socket, const sockaddr_storage& peer, socklen_t length) {
  if (!accepting_) {
    ::close(socket);
    return;
  }
  const std::string key = AddressKey(peer);
  auto* client = new TClient(socket, peer, length,
                             NumericAddress(reinterpret_cast<const sockaddr*>(&peer), length));
  {
    // A connection beyond the limits is closed at once.
    const std::lock_guard lock(clientsMutex_);
    TAddressShare& fromThere = perAddress_[key];
    if (clients_.size() >= options_.ConnectionLimit ||
        (options_.ConnectionsPerAddress > 0 && fromThere.open >= options_.ConnectionsPerAddress)) {
      delete client;
      return;
    }
    ++fromThere.open;
    clients_.insert(client);
  }
  const int on = 1;
  // A chunked answer's steps go out as they are written.
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  client->watch = deadlines_->Opened(socket);
  Arm(*client, EPOLLIN);
}

void THttpServer::TImpl::Arm(TClient& client, uint32_t events) {
  epoll_event event{events | EPOLLONESHOT | EPOLLRDHUP, {.ptr = &client}};
  const int op = client.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  client.registered = true;
  if (::epoll_ctl(epoll_, op, client.connection.Socket(), &event) != 0) {
    Report("THttpServer - a connection cannot be watched: " +
           platform::os::SystemErrorMessage(errno));
    Close(client);
  }
}

void THttpServer::TImpl::Advance(TClient& client, TTurns& turns) {
  if (client.phase == TClient::TPhase::Sending) {
    deadlines_->Heard(client.watch);
    Answer(client, turns);
    return;
  }
  if (client.phase == TClient::TPhase::Draining) {
    // What the client still sends after its last answer is read and dropped until it closes
    // (or the head deadline shuts the socket), so that no reset erases that answer first.
    const THttpConnection::TRead drained = client.connection.Read(kInputBytes);
    client.connection.Input().clear();
    if (drained == THttpConnection::TRead::Ended)
      Close(client);
    else
      Arm(client, EPOLLIN);
    return;
  }
  // What a connection holds unread is bounded (beyond a head, whose limit then refuses it):
  // requests sent ahead wait in the socket.
  const THttpConnection::TRead read = client.connection.Read(options_.HeaderMemory + kInputBytes);
  if (read == THttpConnection::TRead::Ended) {
    Close(client);
    return;
  }
  if (client.phase == TClient::TPhase::Head) {
    std::string& input = client.connection.Input();
    // Empty lines before a request line are dropped as they come, and the head is parsed again
    // only once a line of it has ended since the last parse (or it has passed its limit): a head
    // trickled in a byte or a line at a time is not read from its start at every byte.
    const size_t blank = LeadingEmptyLines(input);
    input.erase(0, blank);
    const bool lineEnded =
        input.find('\n', client.headSeen - std::min(client.headSeen, blank)) != std::string::npos;
    client.headSeen = input.size();
    const THeadParse parse = input.empty() || (!lineEnded && input.size() <= options_.HeaderMemory)
                                 ? THeadParse{}
                                 : ParseRequestHead(input, options_.HeaderMemory, client.head);
    if (parse.state == THeadParse::TState::NeedMore) {
      if (read == THttpConnection::TRead::Data) deadlines_->Heard(client.watch);
      Arm(client, EPOLLIN);
      return;
    }
    if (parse.state == THeadParse::TState::Refused) {
      Refuse(client, parse.status, parse.reason, true, turns);
      return;
    }
    input.erase(0, parse.headBytes);
    Begin(client);
    if (client.phase != TClient::TPhase::Body) {  // refused at once
      Answer(client, turns);
      return;
    }
  }
  const uint64_t before = client.body->Received();
  const TRequestBody::TRead body =
      client.body->Take(client.connection.Input(), options_.MaxRequestBytes);
  if (body == TRequestBody::TRead::TooLarge) {
    Refuse(client, 413, "Content Too Large", true, turns);
    return;
  }
  if (client.body->Received() != before) {
    deadlines_->BodyRead(client.watch, client.body->Received());
    if (options_.OnRequestBody) options_.OnRequestBody(*client.request, false);
  }
  if (body == TRequestBody::TRead::Whole)
    Complete(client, turns);
  else
    Arm(client, EPOLLIN);
}

void THttpServer::TImpl::Begin(TClient& client) {
  THttpRequestHead& head = client.head;
  client.exchange = std::make_shared<THttpExchange>(options_.OnError);
  THttpExchange& e = *client.exchange;
  e.method = std::move(head.method);
  e.version = std::move(head.version);
  e.path = std::move(head.path);
  e.rawPath = std::move(head.rawPath);
  e.queryString = std::move(head.queryString);
  e.headers = std::move(head.headers);
  e.query = std::move(head.query);
  e.cookies = std::move(head.cookies);
  e.clientLength = client.connection.PeerLength();
  e.client = client.connection.Peer();
  e.remoteAddr = client.remoteAddr;
  e.serverAddress = address_;
  e.serverPort = port_;
  e.reverseDNS = options_.ReverseDNS;
  e.Bind(&client.connection, {e.method == "HEAD", e.version == "HTTP/1.0", head.keepAlive,
                              std::chrono::seconds(options_.RequestTimeout)});
  client.request = MakeRef<THttpWebRequest>(client.exchange);
  client.response = MakeRef<THttpWebResponse>(client.exchange);
  ++inFlight_;
  if (options_.OnRequestBegin) options_.OnRequestBegin(*client.request);

  client.phase = TClient::TPhase::Running;
  if (head.lengthTooLarge ||
      (head.contentLength && *head.contentLength > options_.MaxRequestBytes)) {
    // Answered before the body is read; the connection then closes.
    e.CloseAfterAnswer();
    e.Send(
        [] {
          return THttpAnswer{413, {{"Content-Type", "text/plain"}}, "Content Too Large", {}};
        },
        {});
    return;
  }
  client.body = std::make_unique<TRequestBody>(head, client.request->GetFieldByName("Content-Type"),
                                               e, uploadDir_);
  if (client.body->Follows()) {
    // A request without a body goes on at once, with no deadline of its own.
    deadlines_->HeadRead(client.watch);
    if (head.expectContinue) {
      client.connection.Queue(kContinue);
      client.connection.FlushAll(std::chrono::seconds(options_.RequestTimeout));
    }
  }
  client.phase = TClient::TPhase::Body;
}

void THttpServer::TImpl::Complete(TClient& client, TTurns& turns) {
  deadlines_->BodyDone(client.watch);
  THttpExchange& e = *client.exchange;
  const std::optional<unsigned> refusal = client.body->Finish();
  client.body.reset();
  if (options_.OnRequestBody) options_.OnRequestBody(*client.request, true);
  if (refusal) {
    Refuse(client, *refusal, *refusal == 400 ? "Bad Request" : "Internal Server Error", false,
           turns);
    return;
  }
  if (const char* place = NulPlace(e)) {
    // Values go on as zero-terminated text (drivers, file names, messages): one holding a NUL
    // would arrive cut.
    Refuse(client, 400, std::string("Bad Request: ") + place + " holds a NUL character", false,
           turns);
    return;
  }
  client.phase = TClient::TPhase::Running;
  client.queued = TClock::now();
  bool stopping;
  {
    const std::lock_guard lock(queueMutex_);
    stopping = stopping_;
    if (!stopping && running_ >= options_.Workers) {
      // Every worker is busy: the request waits for the first that comes free.
      queue_.push_back(&client);
      return;
    }
    if (!stopping) ++running_;
  }
  if (stopping)
    Refuse(client, 503, "Service Unavailable", false, turns);
  else
    RunGranted(client, turns);
}

void THttpServer::TImpl::Refuse(TClient& client, unsigned status, std::string_view text, bool close,
                                TTurns& turns) {
  client.phase = TClient::TPhase::Running;
  const std::string body(text);
  const auto answer = [&] {
    return THttpAnswer{status, {{"Content-Type", "text/plain"}}, body, {}};
  };
  if (client.exchange) {
    if (close) client.exchange->CloseAfterAnswer();
    client.exchange->Send(answer, {});
  } else {
    // Refused before a request could be made of it: the connection closes after the answer.
    THttpFraming framing;
    framing.length = body.size();
    framing.close = true;
    client.head.keepAlive = false;
    client.connection.Queue(AnswerHead(status, {{"Content-Type", "text/plain"}}, framing, {}));
    client.connection.Queue(body);
  }
  Answer(client, turns);
}

void THttpServer::TImpl::RunGranted(TClient& client, TTurns& turns) {
  Run(client);
  if (TClient* next = Release()) turns.push_back({next, true});
  Answer(client, turns);
}

void THttpServer::TImpl::Run(TClient& client) {
  const Ref<THttpWebRequest> request = client.request;
  const Ref<THttpWebResponse> response = client.response;
  bool failed = false;
  if (options_.RequestTimeout > 0 &&
      TClock::now() - client.queued > std::chrono::seconds(options_.RequestTimeout)) {
    // Its client has most likely given up: the worker goes on with the next one.
    response->SetStatusCode(503);
    response->SetContentType("text/plain");
    response->SetContent("Service Unavailable");
  } else {
    try {
      handler_(request, response);
    } catch (const std::exception& e) {
      failed = true;
      Report(std::string("THttpServer - the handler failed: ") + e.what());
    } catch (...) {
      failed = true;
      Report("THttpServer - the handler failed");
    }
  }
  try {
    response->Finish(failed);
  } catch (const std::exception& e) {
    Report(std::string("THttpServer - the answer failed: ") + e.what());
  }
}

TClient* THttpServer::TImpl::Release() {
  const std::lock_guard lock(queueMutex_);
  if (!queue_.empty()) {
    TClient* next = queue_.front();
    queue_.pop_front();
    return next;
  }
  --running_;
  if (running_ == 0) idle_.notify_all();
  return nullptr;
}

void THttpServer::TImpl::Answer(TClient& client, TTurns& turns) {
  const bool keepAlive = client.exchange ? client.exchange->KeepsAlive() : client.head.keepAlive;
  // The client may open its next connection as soon as it has this last answer, before this
  // thread sees the answer out: the connection leaves its address's share of open ones first.
  if (!keepAlive && !client.closing) client.closing = MoveToClosingShare(client);
  switch (client.connection.Flush()) {
    case THttpConnection::TFlush::Blocked:
      client.phase = TClient::TPhase::Sending;
      deadlines_->Sending(client.watch);
      Arm(client, EPOLLOUT);
      return;
    case THttpConnection::TFlush::Failed:
      Close(client);
      return;
    case THttpConnection::TFlush::Done:
      break;
  }
  EndRequest(client);
  if (!keepAlive) {
    if (!client.closing) {
      Close(client);
      return;
    }
    // A close in stages: the answer's end goes out, the rest of what the client sends is read.
    client.phase = TClient::TPhase::Draining;
    client.connection.Input().clear();
    ::shutdown(client.connection.Socket(), SHUT_WR);
    deadlines_->Awaiting(client.watch);
    Arm(client, EPOLLIN);
    return;
  }
  client.phase = TClient::TPhase::Head;
  client.headSeen = 0;
  deadlines_->Awaiting(client.watch);
  // A request that came behind this one is read at once: the socket will not tell of it again.
  if (!client.connection.Input().empty()) {
    turns.push_back({&client, false});
    return;
  }
  client.connection.FreeSpareInput();
  Arm(client, EPOLLIN);
}

void THttpServer::TImpl::EndRequest(TClient& client) {
  if (client.exchange) {
    client.exchange->Close();
    if (options_.OnRequestEnd) options_.OnRequestEnd(*client.request);
    client.exchange.reset();
    client.request = nullptr;
    client.response = nullptr;
    if (--inFlight_ == 0) {
      const std::lock_guard lock(queueMutex_);
      idle_.notify_all();
    }
  }
  client.head = {};
  client.body.reset();
}

bool THttpServer::TImpl::MoveToClosingShare(TClient& client) {
  const std::lock_guard lock(clientsMutex_);
  TAddressShare& share = perAddress_[AddressKey(client.connection.Peer())];
  if (options_.ConnectionsPerAddress > 0 && share.closing >= options_.ConnectionsPerAddress)
    return false;
  --share.open;
  ++share.closing;
  return true;
}

void THttpServer::TImpl::Close(TClient& client) {
  EndRequest(client);
  deadlines_->Closed(client.watch);
  {
    const std::lock_guard lock(clientsMutex_);
    clients_.erase(&client);
    const auto found = perAddress_.find(AddressKey(client.connection.Peer()));
    if (found != perAddress_.end()) {
      TAddressShare& share = found->second;
      --(client.closing ? share.closing : share.open);
      if (share.open == 0 && share.closing == 0) perAddress_.erase(found);
    }
  }
  delete &client;  // closes the socket, which leaves the epoll set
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
