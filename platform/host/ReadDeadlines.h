#pragma once
// The deadlines of reading a connection's request, for the HTTP server (HttpServer.h), so that
// clients that send a byte now and then cannot hold the server's connections:
// - its head: a connection must bring a whole request head within the head limit of its
//   opening or of its previous answer, however slowly it trickles it in; past it, the
//   connection is shut down unanswered;
// - its body: once the head is read, the body must have arrived within the body limit, which
//   grows by one second for every minRate bytes received (a client sending at least minRate
//   bytes a second on average never reaches it); past it, the connection is answered 408 and
//   shut down.
//
// The server library reports a connection's opening, its head read, its body's progress and
// end, its request's end and its closing; a thread of the watch's own shuts down the sockets
// whose deadline has passed (the library then closes them). A connection is forgotten when it
// closes, before the library closes its socket, so a socket is never shut down once another
// connection may reuse it. Every method may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

struct MHD_Connection;

namespace platform::host {

struct TReadLimits {
  unsigned HeadSeconds = 10;             // 0: no deadline for the head
  unsigned BodySeconds = 20;             // 0: no deadline for the body
  unsigned MinBodyBytesPerSecond = 500;  // 0: no deadline for the body
};

class TReadDeadlines {
 public:
  // Without any deadline the watch keeps nothing and runs no thread.
  explicit TReadDeadlines(TReadLimits limits);
  ~TReadDeadlines();
  TReadDeadlines(const TReadDeadlines&) = delete;
  TReadDeadlines& operator=(const TReadDeadlines&) = delete;

  // The connection opened, or answered its request and waits for the next one.
  void Awaiting(MHD_Connection* connection, int socket);
  void Awaiting(MHD_Connection* connection);
  // Its request head is read: its body's deadline starts.
  void HeadRead(MHD_Connection* connection);
  // received bytes of the body have arrived so far.
  void BodyRead(MHD_Connection* connection, uint64_t received);
  // The whole body is in: no deadline until the request ends.
  void BodyDone(MHD_Connection* connection);
  void Closed(MHD_Connection* connection);

 private:
  using TClock = std::chrono::steady_clock;
  enum class TPhase { Head, Body, Idle };
  struct TWatched {
    int socket = -1;
    TPhase phase = TPhase::Idle;
    TClock::time_point begun;  // of the body
    TClock::time_point deadline = TClock::time_point::max();
  };

  bool WatchesHeads() const { return limits_.HeadSeconds > 0; }
  bool WatchesBodies() const {
    return limits_.BodySeconds > 0 && limits_.MinBodyBytesPerSecond > 0;
  }
  // Under mutex_: the connection's entry, none when it is not watched.
  TWatched* FindLocked(MHD_Connection* connection);
  TClock::time_point HeadDeadline() const;
  TClock::time_point BodyDeadline(const TWatched& watched, uint64_t received) const;
  void Watch();

  const TReadLimits limits_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::unordered_map<MHD_Connection*, TWatched> watched_;
  std::thread thread_;
};

}  // namespace platform::host
