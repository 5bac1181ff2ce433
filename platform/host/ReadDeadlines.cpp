#include "platform/host/ReadDeadlines.h"

#include <sys/socket.h>

#include <algorithm>
#include <string_view>

namespace platform::host {

namespace {

// How often the watch looks: a deadline is kept to within this.
constexpr auto kLookEvery = std::chrono::milliseconds(250);

// The answer to a body that came too slowly; the connection closes after it.
constexpr std::string_view kTooSlow =
    "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Type: text/plain\r\n"
    "Content-Length: 15\r\n\r\nRequest Timeout";

}  // namespace

TReadDeadlines::TReadDeadlines(TReadLimits limits) : limits_(limits) {
  if (Watches()) thread_ = std::thread([this] { Watch(); });
}

TReadDeadlines::~TReadDeadlines() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (thread_.joinable()) thread_.join();
}

TReadDeadlines::TWatched* TReadDeadlines::FindLocked(TKey connection) {
  const auto found = watched_.find(connection);
  return found == watched_.end() ? nullptr : &found->second;
}

void TReadDeadlines::UpdateLocked(TWatched& watched) const {
  using std::chrono::seconds;
  TClock::time_point deadline = TClock::time_point::max();
  switch (watched.phase) {
    case TPhase::Head:
      if (limits_.HeadSeconds > 0) deadline = watched.begun + seconds(limits_.HeadSeconds);
      break;
    case TPhase::Body:
      if (WatchesBodies())
        deadline = watched.begun + seconds(limits_.BodySeconds) +
                   std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(
                       static_cast<double>(watched.received) / limits_.MinBodyBytesPerSecond));
      break;
    case TPhase::Running:
      watched.deadline = TClock::time_point::max();
      return;
    case TPhase::Sending:
      break;
  }
  if (limits_.SilenceSeconds > 0)
    deadline = std::min(deadline, watched.heard + seconds(limits_.SilenceSeconds));
  watched.deadline = deadline;
}

void TReadDeadlines::Opened(TKey connection, int socket) {
  if (!thread_.joinable()) return;
  const TClock::time_point now = TClock::now();
  const std::lock_guard lock(mutex_);
  TWatched& watched = watched_[connection];
  watched = {socket, TPhase::Head, now, 0, now, {}};
  UpdateLocked(watched);
}

void TReadDeadlines::Awaiting(TKey connection) {
  if (!thread_.joinable()) return;
  const TClock::time_point now = TClock::now();
  const std::lock_guard lock(mutex_);
  if (TWatched* watched = FindLocked(connection)) {
    watched->phase = TPhase::Head;
    watched->begun = watched->heard = now;
    UpdateLocked(*watched);
  }
}

void TReadDeadlines::Heard(TKey connection) {
  if (!thread_.joinable() || limits_.SilenceSeconds == 0) return;
  const std::lock_guard lock(mutex_);
  if (TWatched* watched = FindLocked(connection)) {
    watched->heard = TClock::now();
    UpdateLocked(*watched);
  }
}

void TReadDeadlines::HeadRead(TKey connection) {
  if (!thread_.joinable()) return;
  const TClock::time_point now = TClock::now();
  const std::lock_guard lock(mutex_);
  if (TWatched* watched = FindLocked(connection)) {
    watched->phase = TPhase::Body;
    watched->begun = watched->heard = now;
    watched->received = 0;
    UpdateLocked(*watched);
  }
}

void TReadDeadlines::BodyRead(TKey connection, uint64_t received) {
  if (!thread_.joinable()) return;
  const std::lock_guard lock(mutex_);
  if (TWatched* watched = FindLocked(connection); watched && watched->phase == TPhase::Body) {
    watched->received = received;
    watched->heard = TClock::now();
    UpdateLocked(*watched);
  }
}

void TReadDeadlines::BodyDone(TKey connection) {
  if (!thread_.joinable()) return;
  const std::lock_guard lock(mutex_);
  if (TWatched* watched = FindLocked(connection)) {
    watched->phase = TPhase::Running;
    UpdateLocked(*watched);
  }
}

void TReadDeadlines::Sending(TKey connection) {
  if (!thread_.joinable()) return;
  const TClock::time_point now = TClock::now();
  const std::lock_guard lock(mutex_);
  if (TWatched* watched = FindLocked(connection)) {
    watched->phase = TPhase::Sending;
    watched->heard = now;
    UpdateLocked(*watched);
  }
}

void TReadDeadlines::Closed(TKey connection) {
  if (!thread_.joinable()) return;
  const std::lock_guard lock(mutex_);
  watched_.erase(connection);
}

void TReadDeadlines::Watch() {
  std::unique_lock lock(mutex_);
  while (!stop_.wait_for(lock, kLookEvery, [&] { return stopping_; })) {
    const TClock::time_point now = TClock::now();
    for (auto& [connection, watched] : watched_) {
      if (watched.deadline > now) continue;
      // While a body comes in nothing is written to the socket; a head never got far enough to
      // be answered, and a silent client is not waited for.
      const bool tooSlow = watched.phase == TPhase::Body && WatchesBodies() &&
                           (limits_.SilenceSeconds == 0 ||
                            watched.heard + std::chrono::seconds(limits_.SilenceSeconds) > now);
      if (tooSlow)
        (void)::send(watched.socket, kTooSlow.data(), kTooSlow.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      // The server sees the end of the stream and closes the connection on its own thread.
      ::shutdown(watched.socket, SHUT_RDWR);
      watched.deadline = TClock::time_point::max();
    }
  }
}

}  // namespace platform::host
