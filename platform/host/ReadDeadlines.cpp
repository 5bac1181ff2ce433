#include "platform/host/ReadDeadlines.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>

#include "platform/host/HttpAnswer.h"

namespace platform::host {

namespace {

// How often the watch looks: a deadline is kept to within this.
constexpr auto kLookEvery = std::chrono::milliseconds(250);

// The answer to a body that came too slowly; the connection closes after it.
std::string TooSlowAnswer() {
  constexpr std::string_view kText = "Request Timeout";
  THttpFraming framing;
  framing.length = kText.size();
  framing.close = true;
  return AnswerHead(408, {{"Content-Type", "text/plain"}}, framing, {}).append(kText);
}

constexpr int64_t kNever = INT64_MAX;

}  // namespace

class TReadDeadlines::TWatch {
 public:
  enum class TPhase { Head, Body, Running, Sending };

  explicit TWatch(int socket) : socket(socket) {}

  const int socket;
  // The serving thread's own.
  TPhase phase = TPhase::Head;
  TClock::time_point begun;  // of the head or of the body
  TClock::time_point heard;
  uint64_t received = 0;  // of the body
  // What the watch's thread reads: the deadline in clock ticks (kNever: none), and whether
  // passing it is a body too slow (answered 408) rather than silence or a head too late.
  std::atomic<int64_t> deadline{kNever};
  std::atomic<bool> tooSlow{false};
};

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
  for (TWatch* watch : watches_) delete watch;
}

void TReadDeadlines::Publish(TWatch& watch) const {
  using std::chrono::seconds;
  TClock::time_point deadline = TClock::time_point::max();
  bool tooSlow = false;
  switch (watch.phase) {
    case TWatch::TPhase::Head:
      if (limits_.HeadSeconds > 0) deadline = watch.begun + seconds(limits_.HeadSeconds);
      break;
    case TWatch::TPhase::Body:
      if (WatchesBodies()) {
        deadline = watch.begun + seconds(limits_.BodySeconds) +
                   std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(
                       static_cast<double>(watch.received) / limits_.MinBodyBytesPerSecond));
        tooSlow = true;
      }
      break;
    case TWatch::TPhase::Running:
      watch.deadline.store(kNever, std::memory_order_relaxed);
      return;
    case TWatch::TPhase::Sending:
      break;
  }
  if (limits_.SilenceSeconds > 0) {
    const TClock::time_point silence = watch.heard + seconds(limits_.SilenceSeconds);
    // Silence first: a client that sends nothing at all is not answered.
    if (silence <= deadline) {
      deadline = silence;
      tooSlow = false;
    }
  }
  watch.tooSlow.store(tooSlow, std::memory_order_relaxed);
  watch.deadline.store(
      deadline == TClock::time_point::max() ? kNever : deadline.time_since_epoch().count(),
      std::memory_order_release);
}

TReadDeadlines::TWatch* TReadDeadlines::Opened(int socket) {
  if (!thread_.joinable()) return nullptr;
  auto* watch = new TWatch(socket);
  watch->begun = watch->heard = TClock::now();
  Publish(*watch);
  const std::lock_guard lock(mutex_);
  watches_.insert(watch);
  return watch;
}

void TReadDeadlines::Awaiting(TWatch* watch) {
  if (!watch) return;
  watch->phase = TWatch::TPhase::Head;
  watch->begun = watch->heard = TClock::now();
  Publish(*watch);
}

void TReadDeadlines::Heard(TWatch* watch) {
  if (!watch || limits_.SilenceSeconds == 0) return;
  watch->heard = TClock::now();
  Publish(*watch);
}

void TReadDeadlines::HeadRead(TWatch* watch) {
  if (!watch) return;
  watch->phase = TWatch::TPhase::Body;
  watch->begun = watch->heard = TClock::now();
  watch->received = 0;
  Publish(*watch);
}

void TReadDeadlines::BodyRead(TWatch* watch, uint64_t received) {
  if (!watch || watch->phase != TWatch::TPhase::Body) return;
  watch->received = received;
  watch->heard = TClock::now();
  Publish(*watch);
}

void TReadDeadlines::BodyDone(TWatch* watch) {
  if (!watch) return;
  watch->phase = TWatch::TPhase::Running;
  Publish(*watch);
}

void TReadDeadlines::Sending(TWatch* watch) {
  if (!watch) return;
  watch->phase = TWatch::TPhase::Sending;
  watch->heard = TClock::now();
  Publish(*watch);
}

void TReadDeadlines::Closed(TWatch* watch) {
  if (!watch) return;
  {
    const std::lock_guard lock(mutex_);
    watches_.erase(watch);
  }
  delete watch;
}

void TReadDeadlines::Watch() {
  std::unique_lock lock(mutex_);
  while (!stop_.wait_for(lock, kLookEvery, [&] { return stopping_; })) {
    const int64_t now = TClock::now().time_since_epoch().count();
    for (TWatch* watch : watches_) {
      int64_t deadline = watch->deadline.load(std::memory_order_acquire);
      if (deadline > now) continue;
      // Once: a deadline the serving thread moved meanwhile is its new one.
      if (!watch->deadline.compare_exchange_strong(deadline, kNever)) continue;
      // While a body comes in nothing is written to the socket; a head never got far enough to
      // be answered, and a silent client is not waited for.
      if (watch->tooSlow.load(std::memory_order_relaxed)) {
        const std::string answer = TooSlowAnswer();
        (void)::send(watch->socket, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      // The server sees the end of the stream and closes the connection on its own thread.
      ::shutdown(watch->socket, SHUT_RDWR);
    }
  }
}

}  // namespace platform::host
