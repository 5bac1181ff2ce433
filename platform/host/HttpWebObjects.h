#pragma once
// The request and response objects of the HTTP server (THttpServer, platform/host/HttpServer.h).
//
// The server fills a request as it reads it, until the whole body has arrived (headers, the
// query's and the form's fields, cookies, uploaded files), and hands the pair to a worker;
// from then on the request is read-only. The response keeps what the framework writes and goes out
// once, when the worker's handler returns, as one body with its length: content from a buffer,
// a TFileContentStream from its descriptor, any other stream through a reader. WriteString on
// the request starts a chunked answer instead, with the status and headers set so far: after
// SendResponse the response's body is its first chunk, before it the final content is its last;
// every write goes to the client at once, and the answer ends when the handler returns. So a
// page that sends its response and then writes its steps (a progress page) streams them.
//
// A pair is used by one thread at a time (the worker's). Files uploaded with the request are
// removed when the last of the request, its response and the server's own record of it goes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/StoredWebResponse.h"
#include "platform/host/WebObjects.h"

namespace platform::host {

using TFieldList = std::vector<std::pair<std::string, std::string>>;

// A file part of a multipart form, stored in the server's upload folder (mode 0600).
struct TUploadedFile {
  std::string Field;        // the form field's name
  std::string Path;         // the stored file
  std::string FileName;     // the client's file name without its folders
  std::string ContentType;  // as the part declared it; may be empty
};

class THttpExchange;  // what a request and its response share with the server
struct THttpAnswer;

class THttpWebRequest : public platform::automation::TInterfacedObject<IWebRequest> {
 public:
  explicit THttpWebRequest(std::shared_ptr<THttpExchange> exchange);

  std::string Method() const override;
  // A header (its name without regard to case), or one of the server variables REMOTE_ADDR,
  // QUERY_STRING, REQUEST_METHOD, PATH_INFO, CONTENT_TYPE, CONTENT_LENGTH, SERVER_NAME and
  // SERVER_PORT; empty when absent.
  std::string GetFieldByName(std::string_view name) const override;
  // The body as received; empty for a multipart form, whose parts are in FormFields and
  // UploadedFiles.
  std::string Content() const override;
  // Starts the chunked answer on the first call; bytes written after the response has gone out
  // or after the client has left are dropped.
  void WriteString(std::string_view bytes) override;

  // "HTTP/1.1" or "HTTP/1.0".
  const std::string& Version() const;
  // The request's path, percent-decoded, and as the client sent it (without the query).
  const std::string& Path() const;
  const std::string& RawPath() const;
  // The query as sent, without the '?'; empty without one.
  const std::string& QueryString() const;
  // In the order sent; query and form values percent-decoded.
  const TFieldList& Headers() const;
  const TFieldList& QueryFields() const;
  const TFieldList& FormFields() const;
  const TFieldList& Cookies() const;
  const std::vector<TUploadedFile>& UploadedFiles() const;
  // The body's declared length (its received length when it came in chunks) and the bytes
  // read from the client.
  uint64_t RequestContentLength() const;
  uint64_t RequestContentReadClient() const;
  // Whether the whole body has arrived (false for a request cut or refused before its end).
  bool BodyRead() const;
  // The client's address, numeric.
  const std::string& RemoteAddr() const;
  // The client's address, or with ReverseDNS its host name when that name resolves back to the
  // address. Looks the name up on the first call (on the worker, never while requests are read).
  std::string RemoteHost() const;

 private:
  std::shared_ptr<THttpExchange> exchange_;
};

class THttpWebResponse : public TStoredWebResponse {
 public:
  explicit THttpWebResponse(std::shared_ptr<THttpExchange> exchange);
  ~THttpWebResponse() override;

  // Fixes the answer: it goes out at the next WriteString (as the start of a chunked answer) or
  // when the handler returns. After WriteString, sends the content as the last chunk and ends
  // the stream. The reason text is the status code's standard one: the server writes its
  // own.
  void SendResponse() override;
  bool Sent() const override { return sent_; }

  // What the server calls when the handler has returned: sends the response as it stands when
  // nothing was sent, and ends a chunked answer. With failed, a response not yet sent becomes
  // 500 and a chunked answer is cut, so that the client sees it incomplete.
  void Finish(bool failed);

 private:
  friend class THttpExchange;
  // What SendResponse fixed of an answer from a buffer, to go out unchanged later.
  struct TFixed {
    unsigned status;
    TFieldList headers;
    std::string body;
  };

  // The answer with this one's status and headers (as fixed, once they are). Hands the fixed
  // body over: an answer is built once.
  THttpAnswer Build();
  TFieldList HeaderLines() const;
  TFieldList WireHeaders() const;
  unsigned WireCode() const;
  // The fixed body, which starts a chunked answer begun after SendResponse.
  std::string FixedBody() const;
  // The body that follows a chunked answer's start as its last chunk.
  std::string RemainingBody() const;

  std::shared_ptr<THttpExchange> exchange_;
  bool sent_ = false;
  std::optional<TFixed> fixed_;
};

}  // namespace platform::host
