#pragma once
// A request's body as it arrives, for the HTTP server (HttpServer.h): decoded from its chunks
// or cut at its declared length, kept whole as the request's content, parsed as a form (fields
// into the request, file parts into files of their own, mode 0600, in the upload folder), and
// the status that refuses it once it cannot be taken. The bytes left behind it belong to the
// next request. Used by the thread that reads the request.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/ChunkedBody.h"
#include "platform/host/FormBody.h"
#include "platform/host/HttpExchange.h"
#include "platform/host/HttpRequestHead.h"

namespace platform::host {

class TRequestBody {
 public:
  // The body that head announces, of the request's contentType, into exchange; files go to
  // uploadDir, which outlives it.
  TRequestBody(const THttpRequestHead& head, std::string_view contentType, THttpExchange& exchange,
               const std::string& uploadDir);
  ~TRequestBody();
  TRequestBody(const TRequestBody&) = delete;
  TRequestBody& operator=(const TRequestBody&) = delete;

  // Whether any body follows the head.
  bool Follows() const { return chunked_.has_value() || left_ > 0; }

  enum class TRead { More, Whole, TooLarge };
  // Takes the body's bytes from the start of input (and erases them); TooLarge once a chunked
  // body grows past maxBytes, which only closing the connection can stop.
  TRead Take(std::string& input, uint64_t maxBytes);
  uint64_t Received() const { return received_; }

  // The whole body is in: the form is ended and the request's lengths set. The status that
  // refuses the body (400 for a malformed one, 500 for a file that could not be stored), or
  // none.
  std::optional<unsigned> Finish();

 private:
  void Keep(std::string_view bytes);
  bool Store(const TFormPiece& piece);

  THttpExchange& exchange_;
  const std::string& uploadDir_;
  const bool declaredLength_;
  uint64_t left_ = 0;  // of a body of declared length
  uint64_t received_ = 0;
  std::optional<TChunkedBody> chunked_;
  std::unique_ptr<TFormBody> form_;
  bool multipart_ = false;
  unsigned refusal_ = 0;
  int uploadFd_ = -1;
};

}  // namespace platform::host
