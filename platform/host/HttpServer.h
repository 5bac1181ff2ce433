#pragma once
// The HTTP server under the server program, on one epoll set of its own.
//
// A pool of threads waits on the set, where every connection is armed one-shot: the thread
// that a ready connection goes to reads what has arrived, and once a request is whole (its
// body included) runs the handler with the request's THttpWebRequest and THttpWebResponse
// (platform/host/HttpWebObjects.h) and writes the answer, all in place. Workers of the threads
// may run a handler at once; the IOThreads others go on reading and writing the other
// connections meanwhile, so a request read while every worker is busy waits in a queue for the
// first that comes free, which takes it next.
//
// Limits: a request head of at most HeaderMemory bytes (else 431), a body of at most
// MaxRequestBytes (413 when its declared length is larger; a chunked body that grows past it
// closes the connection), RequestTimeout seconds of silence from a client (while reading the
// request or sending the answer), a whole request head within HeaderTimeout seconds of the
// connection's opening or of its previous answer (else the connection is closed), a body
// within BodyTimeout seconds of its head plus one second for every MinBodyBytesPerSecond bytes
// received (else it is answered 408 and the connection closed; see ReadDeadlines.h),
// ConnectionLimit connections, ConnectionsPerAddress of them from one client address (a
// connection beyond either is closed at once; one that has had its last answer and waits for
// its client to close counts in a share of the same size of its own). HTTP/1.1 connections are kept
// alive, and HTTP/1.0 ones that ask for it.
//
// Requests wait in the queue for a worker as long as it takes, up to RequestTimeout seconds: a
// request that waited longer is answered 503 without running the handler, since its client
// has most likely given up. The queue holds at most one request per connection (the next
// request of a kept-alive connection is read once the previous one is answered), so the
// connection limit bounds it.
//
// Forms (URL-encoded and multipart) are parsed as they arrive; file parts are written to
// files of their own (mode 0600) in UploadDir (made 0700 when missing; without one, a private
// folder made at Start and removed at Stop).
//
// Start and Stop are called by one thread; Waiting and Port by any. Stop stops accepting,
// lets every queued and running request finish (it waits for running handlers), gives the
// answers up to RequestTimeout to go out, then closes every connection.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/automation/Exceptions.h"
#include "platform/automation/Ref.h"
#include "platform/host/HttpWebObjects.h"

namespace platform::host {

// The server could not start, or a start-up setting is refused.
ZOLT_EXCEPTION_CLASS(EHttpServerError, zolt::Exception);

struct THttpServerOptions {
  std::string Address = "127.0.0.1";  // numeric IPv4 or IPv6 address
  unsigned Port = 8080;               // 0: a free port, see THttpServer::Port
  // Threads beyond the workers (at least 1): each more that waits on the epoll set costs every
  // page a little processor time, since a thread that comes free goes back to sleep there.
  unsigned IOThreads = 1;
  unsigned Workers = 1;  // the handlers that may run at once
  uint64_t MaxRequestBytes = 16 * 1024 * 1024;
  unsigned RequestTimeout = 30;  // seconds
  std::string UploadDir;
  bool ReverseDNS = false;
  unsigned ConnectionLimit = 1024;
  unsigned ConnectionsPerAddress = 256;  // 0: no limit per address
  unsigned HeaderTimeout = 10;           // seconds; 0: no deadline
  unsigned BodyTimeout = 20;             // seconds; 0: no deadline
  unsigned MinBodyBytesPerSecond = 500;  // 0: no deadline for a body
  size_t HeaderMemory = 64 * 1024;
  // Receives the server's error messages (a refused header, a failed handler, a connection
  // that cannot be watched); none: they are dropped.
  std::function<void(std::string_view)> OnError;
  // Called on the thread that reads a request once its head is read (its headers, cookies and
  // query fields are known, its body not yet), and again when the request has ended, whether it
  // was answered, refused, cut by its client or dropped at the stop. Neither may block or raise.
  std::function<void(const THttpWebRequest&)> OnRequestBegin;
  std::function<void(const THttpWebRequest&)> OnRequestEnd;
  // Called on the thread that reads a body as each piece of it has arrived
  // (RequestContentReadClient counts it), and with complete once the whole body is in, before
  // the request waits for a worker. It may neither block nor raise.
  std::function<void(const THttpWebRequest&, bool complete)> OnRequestBody;
};

// The worker's part: answers one request. An exception that escapes answers 500 (or cuts a
// chunked answer) and goes to OnError.
using THttpHandler =
    std::function<void(const platform::automation::Ref<THttpWebRequest>& request,
                       const platform::automation::Ref<THttpWebResponse>& response)>;

class THttpServer {
 public:
  THttpServer(THttpServerOptions options, THttpHandler handler);
  ~THttpServer();  // Stop
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Raises EHttpServerError "THttpServer.Start - ..." when the upload folder cannot be made
  // or the address cannot be listened on.
  void Start();
  void Stop();

  // The port listened on (the free one chosen for port 0); 0 before Start.
  unsigned Port() const;
  // Requests waiting for a worker.
  size_t Waiting() const;
  // The upload folder in use; empty before Start.
  const std::string& UploadDir() const;

  class TImpl;

 private:
  std::unique_ptr<TImpl> impl_;
};

// The workers when none are configured: two per collection, at least one.
unsigned DefaultWorkers(unsigned collections);
// Refuses fewer workers than collections, since every collection must be able to be busy at
// once: EHttpServerError "Workers (N) must be at least the number of collections (M)".
void CheckWorkers(unsigned workers, unsigned collections);

}  // namespace platform::host
