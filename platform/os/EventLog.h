#pragma once
// TEventLog: the system's event log as the server's error answers use it: syslog, reached over
// its local datagram socket. A source is opened under an identity (the instance's name, as the
// log shows it) and reports error entries, one message each, in the BSD syslog form
// "<11>Mmm dd hh:mm:ss ident[pid]: message" (facility user, severity error). A log that
// cannot be reached loses the entry, as syslog itself does. Thread-safe.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform::os {

class TEventLog {
 public:
  // The system log's socket.
  static constexpr const char* kDefaultSocket = "/dev/log";

  // A source named ident (control characters as '?'; empty: "zolt") writing to the socket at
  // socketPath. Opening never fails; the socket is reached at each report.
  static std::unique_ptr<TEventLog> Open(std::string_view ident,
                                         std::string socketPath = kDefaultSocket);
  TEventLog(const TEventLog&) = delete;
  TEventLog& operator=(const TEventLog&) = delete;
  ~TEventLog();

  // One entry of the error type holding message; control characters become '?', so a message
  // cannot forge further entries. False when the log could not be reached. Never raises.
  bool ReportError(std::string_view message) noexcept;

  const std::string& Ident() const noexcept { return ident_; }

 private:
  TEventLog(std::string ident, std::string socketPath);

  const std::string ident_;
  const std::string socketPath_;
  std::mutex lock_;
  int socket_ = -1;  // connected on first use, under lock_; again after a failure
};

}  // namespace platform::os
