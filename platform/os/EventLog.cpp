#include "platform/os/EventLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace platform::os {

namespace {

// Facility user (1), severity error (3).
constexpr int kUserError = 1 * 8 + 3;

std::string Printable(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return result;
}

// A datagram socket connected to path; -1 when the log is not there.
int Connect(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<TEventLog> TEventLog::Open(std::string_view ident, std::string socketPath) {
  std::string name = Printable(ident);
  if (name.empty()) name = "zolt";
  return std::unique_ptr<TEventLog>(new TEventLog(std::move(name), std::move(socketPath)));
}

TEventLog::TEventLog(std::string ident, std::string socketPath)
    : ident_(std::move(ident)), socketPath_(std::move(socketPath)) {}

TEventLog::~TEventLog() {
  if (socket_ >= 0) ::close(socket_);
}

bool TEventLog::ReportError(std::string_view message) noexcept {
  try {
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr)
      std::strftime(stamp, sizeof stamp, "%b %e %T", &local);
    const std::string entry = "<" + std::to_string(kUserError) + ">" + stamp + " " + ident_ + "[" +
                              std::to_string(::getpid()) + "]: " + Printable(message);
    const std::lock_guard<std::mutex> hold(lock_);
    // A log restarted since the last report needs a new connection: one more try.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (socket_ < 0) socket_ = Connect(socketPath_);
      if (socket_ < 0) return false;
      if (::send(socket_, entry.data(), entry.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(entry.size()))
        return true;
      ::close(socket_);
      socket_ = -1;
    }
  } catch (...) {
    // The log is a courtesy: a failure to write it never fails the request.
  }
  return false;
}

}  // namespace platform::os
