#pragma once
// What the socket, DNS and mail tests share: scripted peers on loopback (a TCP peer that plays
// a script per connection, a UDP responder that answers each datagram), a trace capture that
// threads may write to, and the loopback servers of scripts/services.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLUtilsClock.h"
#include "tests/support/TestServers.h"
#include "tests/support/TraceCapture.h"

namespace zolt::testsupport {

// A socket bound to 127.0.0.1 on a port the system picks.
inline int BoundLoopbackSocket(int type, uint16_t& port) {
  const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("socket failed");
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("bind failed");
  socklen_t length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return s;
}

// The peer's end of one accepted connection. Reads wait at most 5 s, so a test that goes wrong
// ends instead of hanging.
class PeerConnection {
 public:
  explicit PeerConnection(int s) : s_(s) {}
  ~PeerConnection() { Close(); }
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // The next line through CR LF (without it); empty when the client closed first.
  std::string ReadLine() {
    for (;;) {
      const size_t end = pending_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        return line;
      }
      if (!Fill()) {
        std::string rest = std::move(pending_);
        pending_.clear();
        return rest;
      }
    }
  }
  // Everything up to and including marker (or what came before the client closed).
  std::string ReadThrough(std::string_view marker) {
    for (;;) {
      const size_t end = pending_.find(marker);
      if (end != std::string::npos) {
        std::string text = pending_.substr(0, end + marker.size());
        pending_.erase(0, end + marker.size());
        return text;
      }
      if (!Fill()) return std::exchange(pending_, {});
    }
  }
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(s_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
  }
  void Close() {
    if (s_ >= 0) ::close(s_);
    s_ = -1;
  }
  // Whether the client closed its end (waits up to timeoutMs).
  bool ClientClosed(int timeoutMs) {
    pollfd p{s_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char byte;
    return ::recv(s_, &byte, 1, MSG_PEEK) == 0;
  }

 protected:
  // Reads what has arrived into pending_, waiting at most timeoutMs; false when nothing came.
  bool Fill(int timeoutMs = 5000) {
    pollfd p{s_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char chunk[4096];
    const ssize_t read = ::recv(s_, chunk, sizeof chunk, 0);
    if (read <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(read));
    return true;
  }

  int s_;
  std::string pending_;
};

// A TCP peer on loopback that plays script on each of the first `connections` connections, one
// after the other, on a thread of its own, handing each to the script as a Connection made from
// the accepted socket. The destructor waits for the script.
template <class Connection>
class LoopbackServer {
 public:
  using Script = std::function<void(Connection&)>;
  explicit LoopbackServer(Script script, int connections = 1) : script_(std::move(script)) {
    listener_ = BoundLoopbackSocket(SOCK_STREAM, port_);
    ::listen(listener_, 8);
    thread_ = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) {
        // A connection already made is still served after the destructor was called.
        pollfd p{listener_, POLLIN, 0};
        while (::poll(&p, 1, 50) == 0)
          if (stop_) return;
        const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) return;
        accepted_++;
        Connection connection(s);
        script_(connection);
        served_++;
      }
    });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string Port() const { return std::to_string(port_); }
  std::string Address() const { return "127.0.0.1:" + Port(); }
  // Connections accepted so far, and those whose script has ended.
  int Accepted() const { return accepted_; }
  int Served() const { return served_; }

 private:
  Script script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> served_{0};
  std::thread thread_;
};

using LoopbackPeer = LoopbackServer<PeerConnection>;

// A UDP peer on loopback: each datagram goes to answer, whose result (if any) is sent back.
class UdpResponder {
 public:
  using Answer = std::function<std::optional<std::string>(const std::string& query)>;
  explicit UdpResponder(Answer answer) : answer_(std::move(answer)) {
    s_ = BoundLoopbackSocket(SOCK_DGRAM, port_);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{s_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[65536];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t read =
            ::recvfrom(s_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (read < 0) continue;
        queries_++;
        const std::optional<std::string> reply =
            answer_(std::string(buffer, static_cast<size_t>(read)));
        if (reply)
          ::sendto(s_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      }
    });
  }
  ~UdpResponder() {
    stop_ = true;
    thread_.join();
    ::close(s_);
  }
  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;

  std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Port() const { return std::to_string(port_); }
  int Queries() const { return queries_; }

 private:
  Answer answer_;
  int s_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

// A trace capture for the network tests, whose lines come from reader and mail threads too. The
// trace log writes nothing while the framework clock is not started, so it starts it (and puts
// it back when it goes).
class NetTrace : public TraceCapture {
 public:
  NetTrace() {
    if (XMLUtils::ClockFrequency == 0) {
      restoreClock_ = true;
      XMLUtils::StartClock();
    }
  }
  ~NetTrace() {
    if (restoreClock_) XMLUtils::ClockFrequency = 0;
  }

 private:
  bool restoreClock_ = false;
};

// Waits up to timeoutMs for condition; whether it came true.
template <class Condition>
bool WaitUntil(Condition condition, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The loopback servers of scripts/services.
inline bool DnsServerKnown() { return !Env("ZOLT_DNS_SERVER").empty(); }
inline bool SmtpServerKnown() { return !Env("ZOLT_SMTP_PORT").empty(); }

}  // namespace zolt::testsupport

#define ZOLT_REQUIRE_DNS()                                                 \
  ZOLT_REQUIRE_SERVER(::zolt::testsupport::DnsServerKnown(),               \
                      "DNS test server missing (ZOLT_DNS_SERVER not set)", \
                      "no DNS test server: run scripts/services start first")
#define ZOLT_REQUIRE_SMTP()                                               \
  ZOLT_REQUIRE_SERVER(::zolt::testsupport::SmtpServerKnown(),             \
                      "SMTP test sinks missing (ZOLT_SMTP_PORT not set)", \
                      "no SMTP test sinks: run scripts/services start first")
