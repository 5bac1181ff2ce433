#pragma once
// TEventLog: the system's event log as the server's error answers use it, over syslog. A source
// is opened under an identity (the instance's name, as the log shows it) and reports error
// entries, one message each. syslog keeps one identity per process: each report sets the
// source's own identity again under one process-wide lock, so sources of different names may
// coexist. Thread-safe.

#include <memory>
#include <string>
#include <string_view>

namespace platform::os {

class TEventLog {
 public:
  // A source named ident (an empty name: the program's name). syslog reaches its socket
  // lazily, so opening does not fail for an unreachable log; reports are then lost.
  static std::unique_ptr<TEventLog> Open(std::string_view ident);
  TEventLog(const TEventLog&) = delete;
  TEventLog& operator=(const TEventLog&) = delete;
  ~TEventLog();

  // One entry of the error type holding message; control characters become '?', so a message
  // cannot forge further entries. Never raises.
  void ReportError(std::string_view message) noexcept;

  const std::string& Ident() const noexcept { return ident_; }

 private:
  explicit TEventLog(std::string ident);

  const std::string ident_;
};

}  // namespace platform::os
