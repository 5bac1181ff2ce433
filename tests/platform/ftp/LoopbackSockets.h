#pragma once
// Loopback sockets for the FTP client's failure tests: a server that accepts and then stays
// silent, and a relay in front of the real test server whose connection a test can cut.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zolt::testsupport {

// An owned socket descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { Reset(); }
  int Get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

inline sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A socket listening on 127.0.0.1 at a free port.
inline Fd Listen(int* port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  if (fd.Get() < 0 || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd.Get(), 8) != 0 ||
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// A port on which nothing listens (bound, then released).
inline int ClosedPort() {
  int port = 0;
  Listen(&port);
  return port;
}

// Accepts connections, sends `greeting` (when not empty) and then never answers.
class SilentServer {
 public:
  explicit SilentServer(std::string greeting) : greeting_(std::move(greeting)) {
    listener_ = Listen(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
  }
  int Port() const { return port_; }

 private:
  void Run() {
    std::vector<Fd> clients;
    while (!stop_) {
      pollfd ready{listener_.Get(), POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      Fd client(::accept(listener_.Get(), nullptr, nullptr));
      if (client.Get() < 0) continue;
      if (!greeting_.empty()) {
        (void)!::send(client.Get(), greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
      }
      clients.push_back(std::move(client));
    }
  }

  std::string greeting_;
  Fd listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Forwards one control connection at a time to 127.0.0.1:targetPort. Cut() closes both sides and
// stops listening, as a lost network would: the client can neither go on nor reconnect through
// it. Drop() closes both sides of the current connection only, as a network that comes back
// would: the client can connect again. Data connections (active mode) go straight from the
// server to the client.
class Relay {
 public:
  explicit Relay(int targetPort) : targetPort_(targetPort) {
    listener_ = Listen(&port_);
    if (::pipe(wake_) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    Cut();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  int Port() const { return port_; }

  // Both safe from any thread, also from inside a client callback.
  void Drop() {
    if (!cut_) (void)!::write(wake_[1], "d", 1);
  }
  void Cut() {
    if (cut_.exchange(true)) {
      if (thread_.joinable()) thread_.join();
      return;
    }
    (void)!::write(wake_[1], "c", 1);
    thread_.join();
  }

 private:
  void Run() {
    Fd client;
    Fd server;
    while (!cut_) {
      std::vector<pollfd> watched{{wake_[0], POLLIN, 0}};
      if (client.Get() < 0) {
        watched.push_back({listener_.Get(), POLLIN, 0});
      } else {
        watched.push_back({client.Get(), POLLIN, 0});
        watched.push_back({server.Get(), POLLIN, 0});
      }
      if (::poll(watched.data(), watched.size(), 1000) <= 0) continue;
      if (watched[0].revents) {
        char requests[64];
        const ssize_t got = ::read(wake_[0], requests, sizeof requests);
        if (cut_ || got <= 0) break;
        client.Reset();  // dropped: wait for the next connection
        server.Reset();
        continue;
      }
      if (client.Get() < 0) {
        client = Fd(::accept(listener_.Get(), nullptr, nullptr));
        server = Fd(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in target = LoopbackAddress(targetPort_);
        if (::connect(server.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
          break;
        }
        continue;
      }
      if (!Forward(watched[1], client, server) || !Forward(watched[2], server, client)) break;
    }
    listener_.Reset();
  }

  static bool Forward(const pollfd& ready, const Fd& from, const Fd& to) {
    if (!ready.revents) return true;
    char buffer[16384];
    const ssize_t got = ::recv(from.Get(), buffer, sizeof buffer, 0);
    return got > 0 && ::send(to.Get(), buffer, got, MSG_NOSIGNAL) == got;
  }

  int targetPort_;
  Fd listener_;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> cut_{false};
  std::thread thread_;
};

}  // namespace zolt::testsupport
