#include "platform/os/EventLog.h"

#include <syslog.h>

#include <mutex>

namespace platform::os {

namespace {

// syslog's identity is process-wide: every report sets its own under this lock.
std::mutex& SyslogLock() {
  static std::mutex lock;
  return lock;
}

std::string Printable(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return result;
}

}  // namespace

std::unique_ptr<TEventLog> TEventLog::Open(std::string_view ident) {
  return std::unique_ptr<TEventLog>(new TEventLog(Printable(ident)));
}

TEventLog::TEventLog(std::string ident) : ident_(std::move(ident)) {}

TEventLog::~TEventLog() = default;

void TEventLog::ReportError(std::string_view message) noexcept {
  try {
    const std::string text = Printable(message);
    const std::lock_guard<std::mutex> hold(SyslogLock());
    openlog(ident_.empty() ? nullptr : ident_.c_str(), LOG_PID | LOG_NDELAY, LOG_USER);
    syslog(LOG_ERR, "%s", text.c_str());
    closelog();
  } catch (...) {
    // The log is a courtesy: a failure to write it never fails the request.
  }
}

}  // namespace platform::os
