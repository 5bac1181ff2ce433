#pragma once
// The deadlines of a connection's request, for the HTTP server (HttpServer.h), so that clients
// that send a byte now and then, or nothing at all, cannot hold the server's connections:
// - its head: a connection must bring a whole request head within the head limit of its
//   opening or of its previous answer, however slowly it trickles it in; past it, the
//   connection is shut down unanswered;
// - its body: once the head is read, the body must have arrived within the body limit, which
//   grows by one second for every minRate bytes received (a client sending at least minRate
//   bytes a second on average never reaches it); past it, the connection is answered 408 and
//   shut down;
// - silence: a client that sends nothing while its request is read, or takes nothing while
//   its answer is written, for the silence limit is shut down unanswered.
//
// The server reports a connection's opening, what it hears of it, its head read, its body's
// progress and end, its answer waiting for the client, its request's end and its closing; a
// thread of the watch's own shuts down the sockets whose deadline has passed (the server then
// sees the end of their stream and closes them). A connection is forgotten when it closes,
// before its socket is closed, so a socket is never shut down once another connection may reuse
// it. Opening and closing take the watch's lock; the reports between them are made by the
// thread that serves the connection, without a lock, one at a time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace platform::host {

struct TReadLimits {
  unsigned HeadSeconds = 10;             // 0: no deadline for the head
  unsigned BodySeconds = 20;             // 0: no deadline for the body
  unsigned MinBodyBytesPerSecond = 500;  // 0: no deadline for the body
  unsigned SilenceSeconds = 30;          // 0: no deadline for silence
};

class TReadDeadlines {
 public:
  class TWatch;  // one connection's deadlines

  // Without any deadline the watch keeps nothing and runs no thread.
  explicit TReadDeadlines(TReadLimits limits);
  ~TReadDeadlines();
  TReadDeadlines(const TReadDeadlines&) = delete;
  TReadDeadlines& operator=(const TReadDeadlines&) = delete;

  // The connection opened: its watch, null when nothing is watched. Every report below takes
  // that, null included.
  TWatch* Opened(int socket);
  // It answered its request and waits for the next one.
  void Awaiting(TWatch* watch);
  // Bytes of a head arrived, or an answer's bytes were taken: the silence starts again.
  void Heard(TWatch* watch);
  // Its request head is read: its body's deadline starts.
  void HeadRead(TWatch* watch);
  // received bytes of the body have arrived so far.
  void BodyRead(TWatch* watch, uint64_t received);
  // The whole body is in: no deadline while the request runs.
  void BodyDone(TWatch* watch);
  // Its answer waits for the client to take it.
  void Sending(TWatch* watch);
  void Closed(TWatch* watch);

 private:
  using TClock = std::chrono::steady_clock;

  bool Watches() const {
    return limits_.HeadSeconds > 0 || WatchesBodies() || limits_.SilenceSeconds > 0;
  }
  bool WatchesBodies() const {
    return limits_.BodySeconds > 0 && limits_.MinBodyBytesPerSecond > 0;
  }
  // The deadline of the watch's phase and silence, for the watch's thread to see.
  void Publish(TWatch& watch) const;
  void Watch();

  const TReadLimits limits_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::unordered_set<TWatch*> watches_;
  std::thread thread_;
};

}  // namespace platform::host
