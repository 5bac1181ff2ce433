#pragma once
// The deadline of a connection's request head, for the HTTP server (HttpServer.h): a
// connection must bring a whole request head within the deadline of its opening or of its
// previous answer, however slowly it trickles it in; past it, the connection is shut down, so
// that clients that send a byte now and then cannot hold the server's connections.
//
// The server library reports a connection's opening, its head read, its request's end and its
// closing; a thread of the watch's own shuts down the sockets whose deadline has passed (the
// library then closes them). A connection is forgotten when it closes, before the library
// closes its socket, so a socket is never shut down once another connection may reuse it.
// Every method may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

struct MHD_Connection;

namespace platform::host {

class THeaderDeadlines {
 public:
  // A seconds of 0 sets no deadline (the watch then keeps nothing and runs no thread).
  explicit THeaderDeadlines(unsigned seconds);
  ~THeaderDeadlines();
  THeaderDeadlines(const THeaderDeadlines&) = delete;
  THeaderDeadlines& operator=(const THeaderDeadlines&) = delete;

  // The connection opened, or answered its request and waits for the next one.
  void Awaiting(MHD_Connection* connection, int socket);
  void Awaiting(MHD_Connection* connection);
  // Its request head is read: no deadline until the request ends.
  void HeadRead(MHD_Connection* connection);
  void Closed(MHD_Connection* connection);

 private:
  using TClock = std::chrono::steady_clock;
  struct TWatched {
    int socket = -1;
    TClock::time_point deadline = TClock::time_point::max();
  };

  void Watch();

  const TClock::duration limit_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::unordered_map<MHD_Connection*, TWatched> watched_;
  std::thread thread_;
};

}  // namespace platform::host
