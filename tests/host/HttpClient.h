#pragma once
// The clients of the HTTP server's tests: libcurl for whole requests, a raw socket for clients
// that misbehave (stall, or leave in the middle). Every wait is bounded, so that a server that
// never answers fails the test instead of hanging it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os/AsciiCase.h"

namespace zolt::hosttest {

struct TReply {
  long status = 0;
  std::string body;
  std::vector<std::string> headers;  // "Name: value" lines, without the status line

  // The first header of that name, its value trimmed; empty when absent.
  std::string Header(std::string_view name) const {
    const std::vector<std::string> values = Headers(name);
    return values.empty() ? std::string() : values.front();
  }
  // The values of every header of that name, in order, each trimmed as Header does.
  std::vector<std::string> Headers(std::string_view name) const {
    std::vector<std::string> values;
    for (const std::string& line : headers) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos ||
          !platform::os::SameAsciiText(std::string_view(line).substr(0, colon), name))
        continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      values.push_back(std::move(value));
    }
    return values;
  }
  int HeaderCount(std::string_view name) const {
    int count = 0;
    for (const std::string& line : headers)
      if (platform::os::StartsWithAsciiText(line, std::string(name) + ":")) ++count;
    return count;
  }
};

using TEasy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

inline TEasy NewEasy() { return TEasy(curl_easy_init(), &curl_easy_cleanup); }

inline size_t AppendBody(char* data, size_t size, size_t count, void* reply) {
  static_cast<TReply*>(reply)->body.append(data, size * count);
  return size * count;
}

inline size_t AppendHeader(char* data, size_t size, size_t count, void* reply) {
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) != 0 && line != "\r\n")
    static_cast<TReply*>(reply)->headers.push_back(line);
  return size * count;
}

// text percent-encoded for a query string or a form body (UTF-8 bytes as they are).
inline std::string Encoded(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string result(escaped);
  curl_free(escaped);
  return result;
}

// Points the handle at url and its reply; the caller adds what the request needs.
inline void Prepare(CURL* easy, const std::string& url, TReply& reply) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &AppendHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
}

// Performs the request on the handle; `setup` sets what else it needs.
inline TReply Perform(CURL* easy, const std::string& url,
                      const std::function<void(CURL*)>& setup = {}) {
  TReply reply;
  Prepare(easy, url, reply);
  if (setup) setup(easy);
  const CURLcode code = curl_easy_perform(easy);
  if (code != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(code));
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

inline TReply Fetch(const std::string& url, const std::function<void(CURL*)>& setup = {}) {
  TEasy easy = NewEasy();
  return Perform(easy.get(), url, setup);
}

// A POST of the form, given as its encoded body ("a=1&b=%C3%A9").
inline TReply Post(const std::string& url, const std::string& form) {
  return Fetch(url,
               [&](CURL* easy) { curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, form.c_str()); });
}

// A plain TCP connection to the server on loopback, its reads bounded by `seconds`; from
// another loopback address than 127.0.0.1 when `from` names one.
class TRawClient {
 public:
  explicit TRawClient(unsigned port, int seconds = 20, const char* from = nullptr)
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (from != nullptr) {
      ::inet_pton(AF_INET, from, &address.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error(std::string("bind failed: ") + from);
    }
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("connect failed");
  }
  ~TRawClient() { Close(); }
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
  }
  // Reads until the server closes: true when it did, false when the time ran out first.
  bool ReadUntilClosed(std::string& received) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got == 0) return true;
      if (got < 0) return errno == ECONNRESET;
      received.append(buffer, static_cast<size_t>(got));
    }
  }
  // Reads until `marker` has arrived; false when the connection ended or the time ran out.
  bool ReadUntil(std::string_view marker, std::string& received) {
    char buffer[4096];
    while (received.find(marker) == std::string::npos) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      received.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }
  // The same for at most `wait`; false also when it ran out first.
  bool ReadUntil(std::string_view marker, std::string& received, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    char buffer[4096];
    while (received.find(marker) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      received.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }
  // Reads what has arrived, without waiting: false once the server has closed (or reset) the
  // connection.
  bool ReadAvailable(std::string& received) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        received.append(buffer, static_cast<size_t>(got));
        continue;
      }
      return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  // Sends bytes in pieces of `piece` bytes, each in a segment of its own.
  void SendInPieces(std::string_view bytes, size_t piece) {
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (; !bytes.empty(); bytes.remove_prefix(std::min(piece, bytes.size()))) {
      Send(bytes.substr(0, piece));
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  // Sends head, then one more byte every 100 ms for `seconds`, never ending the head: how long
  // it took the server to close the connection (having answered nothing), or `seconds` when it
  // did not close it by then.
  std::chrono::steady_clock::duration TrickleHead(std::string_view head, int seconds) {
    const auto begun = std::chrono::steady_clock::now();
    try {
      Send(head);
      for (int i = 0; i < seconds * 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Send("X");
      }
    } catch (const std::exception&) {
      // Closed while the head still came.
    }
    std::string received;
    if (!ReadUntilClosed(received) || !received.empty()) return std::chrono::seconds(seconds);
    return std::chrono::steady_clock::now() - begun;
  }
  // Leaves at once: a reset instead of an orderly close.
  void Abort() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace zolt::hosttest
