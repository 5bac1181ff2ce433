#include "platform/host/ReadDeadlines.h"

#include <sys/socket.h>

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
  if (WatchesHeads() || WatchesBodies()) thread_ = std::thread([this] { Watch(); });
}

TReadDeadlines::~TReadDeadlines() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (thread_.joinable()) thread_.join();
}

TReadDeadlines::TWatched* TReadDeadlines::FindLocked(MHD_Connection* connection) {
  const auto found = watched_.find(connection);
  return found == watched_.end() ? nullptr : &found->second;
}

void TReadDeadlines::Awaiting(MHD_Connection* connection, int socket) {
  if (!thread_.joinable()) return;
  const std::lock_guard lock(mutex_);
  TWatched& watched = watched_[connection];
  watched = {socket, TPhase::Head, {}, HeadDeadline()};
}

void TReadDeadlines::Awaiting(MHD_Connection* connection) {
  if (!thread_.joinable()) return;
  const std::lock_guard lock(mutex_);
  if (TWatched* watched = FindLocked(connection)) {
    watched->phase = TPhase::Head;
    watched->deadline = HeadDeadline();
  }
}

void TReadDeadlines::HeadRead(MHD_Connection* connection) {
  if (!thread_.joinable()) return;
  const std::lock_guard lock(mutex_);
  if (TWatched* watched = FindLocked(connection)) {
    watched->phase = TPhase::Body;
    watched->begun = TClock::now();
    watched->deadline = BodyDeadline(*watched, 0);
  }
}

void TReadDeadlines::BodyRead(MHD_Connection* connection, uint64_t received) {
  if (!WatchesBodies()) return;
  const std::lock_guard lock(mutex_);
  if (TWatched* watched = FindLocked(connection); watched && watched->phase == TPhase::Body)
    watched->deadline = BodyDeadline(*watched, received);
}

void TReadDeadlines::BodyDone(MHD_Connection* connection) {
  if (!thread_.joinable()) return;
  const std::lock_guard lock(mutex_);
  if (TWatched* watched = FindLocked(connection)) {
    watched->phase = TPhase::Idle;
    watched->deadline = TClock::time_point::max();
  }
}

void TReadDeadlines::Closed(MHD_Connection* connection) {
  if (!thread_.joinable()) return;
  const std::lock_guard lock(mutex_);
  watched_.erase(connection);
}

TReadDeadlines::TClock::time_point TReadDeadlines::HeadDeadline() const {
  return WatchesHeads() ? TClock::now() + std::chrono::seconds(limits_.HeadSeconds)
                        : TClock::time_point::max();
}

TReadDeadlines::TClock::time_point TReadDeadlines::BodyDeadline(const TWatched& watched,
                                                                uint64_t received) const {
  if (!WatchesBodies()) return TClock::time_point::max();
  const auto earned = std::chrono::duration_cast<TClock::duration>(
      std::chrono::duration<double>(static_cast<double>(received) / limits_.MinBodyBytesPerSecond));
  return watched.begun + std::chrono::seconds(limits_.BodySeconds) + earned;
}

void TReadDeadlines::Watch() {
  std::unique_lock lock(mutex_);
  while (!stop_.wait_for(lock, kLookEvery, [&] { return stopping_; })) {
    const TClock::time_point now = TClock::now();
    for (auto& [connection, watched] : watched_) {
      if (watched.deadline > now) continue;
      // While the body comes in the library writes nothing to the socket; a head never got
      // far enough to be answered.
      if (watched.phase == TPhase::Body)
        (void)::send(watched.socket, kTooSlow.data(), kTooSlow.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      // The library sees the end of the stream and closes the connection on its own thread.
      ::shutdown(watched.socket, SHUT_RDWR);
      watched.deadline = TClock::time_point::max();
    }
  }
}

}  // namespace platform::host
