#pragma once
// Inside the HTTP server: what one request shares between the I/O thread that reads it and
// the worker that answers it. Not for the framework's code, which sees TMHDWebRequest and
// TMHDWebResponse.
//
// The request's side is written by the I/O thread before the worker gets the request and only
// read afterwards. The answer's side (the connection, its suspension, the response ready to be
// queued, the chunk buffer) is guarded by `mutex`. The order of locks is always this mutex,
// then the server library's own: the library never calls back into the exchange while it holds
// one of its locks. A worker wakes a suspended connection after it has released the mutex, so
// that the I/O thread it wakes does not wait for it there; until the library resumes it, the
// connection can neither run nor end, so it stays valid in between.

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/MHDWebObjects.h"

struct MHD_Connection;
struct MHD_Response;

namespace platform::host {

class TMHDExchange : public std::enable_shared_from_this<TMHDExchange> {
 public:
  using TErrorSink = std::function<void(std::string_view)>;

  TMHDExchange(MHD_Connection* connection, std::string rawUri, TErrorSink onError);
  ~TMHDExchange();
  TMHDExchange(const TMHDExchange&) = delete;
  TMHDExchange& operator=(const TMHDExchange&) = delete;

  // The request, filled by the I/O thread.
  std::string method, version, path, rawPath, queryString;
  TFieldList headers, query, form, cookies;
  std::vector<TUploadedFile> uploads;
  std::string body;
  uint64_t contentLength = 0, contentRead = 0;
  bool bodyRead = false;  // the whole body has arrived
  sockaddr_storage client{};
  socklen_t clientLength = 0;
  std::string remoteAddr;
  std::string serverAddress;  // the address the server listens on, numeric
  unsigned serverPort = 0;
  bool reverseDNS = false;
  mutable std::once_flag remoteHostOnce;
  mutable std::string remoteHost;

  // The I/O thread suspends the connection when it hands the request to a worker.
  void Suspend();
  // The I/O thread, called again after a resume: queues the response that is ready. False
  // when none is (the connection is then suspended again until one is).
  bool QueueReady();
  // The server library is done with the request: nothing is sent any more.
  void Close();

  // The worker: the answer as a whole, or its bytes when a chunked answer has started.
  // `build` makes the library's response; it runs only when no chunked answer has started.
  void Send(const std::function<MHD_Response*()>& build, unsigned status,
            std::string_view lastChunk);
  // The attached response is complete but kept back: the next write starts the chunked answer
  // with it (its status, headers and body first), else Send hands it whole at the end.
  void Hold();
  // Starts the chunked answer, with the status and headers of the attached response, or adds
  // to it.
  void Write(std::string_view bytes);
  // The response of the pair, while it lives.
  void Attach(TMHDWebResponse* response);
  void Detach(TMHDWebResponse* response);
  // Ends a chunked answer; with failed, cuts it.
  void EndStream(bool failed);
  bool Streaming() const;
  void ReportError(std::string_view message) const {
    if (onError_) onError_(message);
  }

 private:
  static long ReadChunk(void* cls, uint64_t pos, char* buffer, size_t max);
  // Under mutex_: mark the connection as woken and return it (none when it needs no waking),
  // for Resume to wake once mutex_ is released.
  MHD_Connection* HandLocked(MHD_Response* response, unsigned status);
  MHD_Connection* ResumeLocked();
  static void Resume(MHD_Connection* connection);

  TErrorSink onError_;
  mutable std::mutex mutex_;
  MHD_Connection* connection_;  // null once the library is done with the request
  TMHDWebResponse* response_ = nullptr;
  bool suspended_ = false;
  MHD_Response* ready_ = nullptr;
  unsigned readyStatus_ = 0;
  bool held_ = false, streaming_ = false, finished_ = false, failed_ = false;
  std::string pending_;
  size_t pendingStart_ = 0;
};

}  // namespace platform::host
