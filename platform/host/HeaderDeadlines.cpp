/*
 * Keeps a table of open connections, each with the moment its request head is due, and a thread
 * that scans the table and shuts down late sockets. The calls that report a connection's progress
 * only set, lift or remove its deadline. One mutex guards the table and the stop flag.
 */
#include "platform/host/HeaderDeadlines.h"

#include <sys/socket.h>

namespace platform::host {

namespace {

// How often the watch looks: a deadline is kept to within this.
constexpr auto kLookEvery = std::chrono::milliseconds(250);

}  // namespace

THeaderDeadlines::THeaderDeadlines(unsigned seconds) : limit_(std::chrono::seconds(seconds)) {
  if (seconds > 0) thread_ = std::thread([this] { Watch(); });
}

THeaderDeadlines::~THeaderDeadlines() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void THeaderDeadlines::Awaiting(MHD_Connection* connection, int socket) {
  if (!thread_.joinable()) return;
  const std::lock_guard lock(mutex_);
  watched_[connection] = {socket, TClock::now() + limit_};
}

void THeaderDeadlines::Awaiting(MHD_Connection* connection) {
  if (!thread_.joinable()) return;
  const std::lock_guard lock(mutex_);
  if (const auto found = watched_.find(connection); found != watched_.end())
    found->second.deadline = TClock::now() + limit_;
}

void THeaderDeadlines::HeadRead(MHD_Connection* connection) {
  if (!thread_.joinable()) return;
  const std::lock_guard lock(mutex_);
  if (const auto found = watched_.find(connection); found != watched_.end())
    found->second.deadline = TClock::time_point::max();
}

void THeaderDeadlines::Closed(MHD_Connection* connection) {
  if (!thread_.joinable()) return;
  const std::lock_guard lock(mutex_);
  watched_.erase(connection);
}

// The mutex stays held through a whole scan, shutdown included, so Closed cannot return while its
// socket is still about to be shut down.
void THeaderDeadlines::Watch() {
  std::unique_lock lock(mutex_);
  // The wait releases the mutex, which lets the reporting calls in between scans.
  while (!stop_.wait_for(lock, kLookEvery, [&] { return stopping_; })) {
    const TClock::time_point now = TClock::now();
    for (auto& [connection, watched] : watched_)
      if (watched.deadline <= now) {
        // The library sees the end of the stream and closes the connection on its own thread.
        ::shutdown(watched.socket, SHUT_RDWR);
        // Otherwise each later scan would shut the same socket down again until Closed removes it.
        watched.deadline = TClock::time_point::max();
      }
  }
}

}  // namespace platform::host
