#pragma once
// Inside the HTTP server: what one request shares between the server, which reads it, and the
// handler's request and response objects, which answer it. Not for the framework's code,
// which sees THttpWebRequest and THttpWebResponse.
//
// The request's side is written while the request is read, before the handler gets it, and
// only read afterwards (but for the count of body bytes read, which a progress page may read
// from another request's thread while the body comes in). The answer's side is used by the
// thread that runs the handler, the one that owns the connection meanwhile, so it needs no
// lock: the answer as a whole is queued on the connection, to go out once the handler has
// returned; a chunked answer's bytes are written as they come.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/host/HttpAnswer.h"
#include "platform/host/HttpWebObjects.h"

namespace platform::host {

class THttpConnection;

// How the request's answer goes on its connection.
struct THttpAnswerForm {
  bool headOnly = false;   // a HEAD request: no body
  bool http10 = false;     // no chunks: a body of unknown length ends with the connection
  bool keepAlive = false;  // the client may send another request
  // How long a chunked answer waits for its client to take bytes; zero: as long as it takes.
  std::chrono::milliseconds patience{30000};
};

class THttpExchange {
 public:
  using TErrorSink = std::function<void(std::string_view)>;

  explicit THttpExchange(TErrorSink onError);
  ~THttpExchange();
  THttpExchange(const THttpExchange&) = delete;
  THttpExchange& operator=(const THttpExchange&) = delete;

  // The request, filled by the server.
  std::string method, version, path, rawPath, queryString;
  TFieldList headers, query, form, cookies;
  std::vector<TUploadedFile> uploads;
  std::string body;
  uint64_t contentLength = 0;
  std::atomic<uint64_t> contentRead{0};
  bool bodyRead = false;  // the whole body has arrived
  sockaddr_storage client{};
  socklen_t clientLength = 0;
  std::string remoteAddr;
  std::string serverAddress;  // the address the server listens on, numeric
  unsigned serverPort = 0;
  bool reverseDNS = false;
  mutable std::once_flag remoteHostOnce;
  mutable std::string remoteHost;

  // The server: the connection the answer goes to, until Close.
  void Bind(THttpConnection* connection, const THttpAnswerForm& form);
  // The request has ended: nothing is written any more.
  void Close() { connection_ = nullptr; }
  // Whether the connection may take the next request once the answer is out.
  bool KeepsAlive() const { return form_.keepAlive; }
  // The connection closes after the answer (and says so in it).
  void CloseAfterAnswer() { form_.keepAlive = false; }

  // The handler's thread: the answer as a whole, or the last bytes of a chunked answer when one
  // has started. `build` makes the answer; it runs only when no chunked answer has started.
  void Send(const std::function<THttpAnswer()>& build, std::string_view lastChunk);
  // The attached response is complete but kept back: the next write starts the chunked answer
  // with it (its status, headers and body first), else Send hands it whole at the end.
  void Hold() { held_ = true; }
  // Starts the chunked answer, with the status and headers of the attached response, or adds
  // to it; the bytes are written before it returns.
  void Write(std::string_view bytes);
  // The response of the pair, while it lives.
  void Attach(THttpWebResponse* response) { response_ = response; }
  void Detach(THttpWebResponse* response) {
    if (response_ == response) response_ = nullptr;
  }
  // Ends a chunked answer; with failed, cuts it (the connection closes without its last chunk).
  void EndStream(bool failed);
  bool Streaming() const { return streaming_; }
  void ReportError(std::string_view message) const {
    if (onError_) onError_(message);
  }

 private:
  // Queues the answer's head for a body framed as given.
  void QueueHead(unsigned status, const TFieldList& headers, THttpFraming framing);
  // A chunk of the answer started by Write (raw bytes for an HTTP/1.0 client).
  void QueueChunk(std::string_view bytes);

  TErrorSink onError_;
  THttpConnection* connection_ = nullptr;
  THttpAnswerForm form_;
  THttpWebResponse* response_ = nullptr;
  bool held_ = false, streaming_ = false, finished_ = false;
};

}  // namespace platform::host
