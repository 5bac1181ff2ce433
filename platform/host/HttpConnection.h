#pragma once
// One client connection of the HTTP server (HttpServer.h): its socket, the bytes read and not
// yet used, and the bytes still to be written, in memory or from a file or stream. The server
// gives a connection to one thread at a time (its events are armed one-shot), which reads its
// request, runs it and writes the answer; so a connection needs no lock of its own.
//
// Writing never blocks: Flush writes what the socket takes now and says when it is full; the
// server then waits for the socket in its epoll set, or, for the steps of a chunked answer
// written while the handler runs, FlushAll waits for it in place, up to a time-out.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/WebObjects.h"

namespace platform::host {

// The part of a body that is not in memory: a file the kernel sends from its descriptor
// (sendfile), or another stream read in blocks, framed as chunks when its length is unknown.
struct TBodySource {
  TContentStream stream;  // keeps the file or stream open
  int fileDescriptor = -1;
  uint64_t offset = 0;                // the file's
  std::optional<uint64_t> remaining;  // none: read to the stream's end
  bool chunked = false;

  // The source for a stream from its position; its length when it can be known.
  static TBodySource From(TContentStream stream);
};

class THttpConnection {
 public:
  THttpConnection(int socket, const sockaddr_storage& peer, socklen_t peerLength);
  ~THttpConnection();  // closes the socket
  THttpConnection(const THttpConnection&) = delete;
  THttpConnection& operator=(const THttpConnection&) = delete;

  int Socket() const { return socket_; }
  const sockaddr_storage& Peer() const { return peer_; }
  socklen_t PeerLength() const { return peerLength_; }

  enum class TRead { Data, Empty, Ended };
  // Appends what the socket holds to Input(), until Input() holds up to bytes: Empty when
  // nothing was there (or Input() is full), Ended when the client has closed its side or the
  // socket failed.
  TRead Read(size_t upTo);
  std::string& Input() { return input_; }
  // Gives back what an empty input buffer holds beyond a few kilobytes: a connection that waits
  // for its next request keeps no large buffer.
  void FreeSpareInput();

  // Adds to what is to be written, in order.
  void Queue(std::string_view bytes) { output_.append(bytes); }
  void QueueBody(TBodySource source) { source_ = std::move(source); }

  enum class TFlush { Done, Blocked, Failed };
  TFlush Flush();
  // Flushes all, waiting for the socket up to patience (zero: as long as it takes) each time it
  // is full; false when the client does not take the bytes in time or has gone.
  bool FlushAll(std::chrono::milliseconds patience);
  bool Failed() const { return failed_; }

 private:
  // Moves the source's next bytes to output_, or sends a file's; Blocked or Failed when the
  // socket said so, Done once the source is used up.
  TFlush Pull();

  const int socket_;
  const sockaddr_storage peer_;
  const socklen_t peerLength_;
  std::string input_;
  std::string output_;
  size_t outputStart_ = 0;
  std::optional<TBodySource> source_;
  bool failed_ = false;
};

}  // namespace platform::host
