#pragma once
// In-memory web request and response objects: a host that keeps everything the framework
// writes, for tests and for running requests without a web server. Sending records the status
// and the body bytes instead of writing to a socket.
//
// Used by one thread at a time, like the objects of a real host.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/WebObjects.h"

namespace platform::host {

class TMemoryWebRequest : public platform::automation::TInterfacedObject<IWebRequest> {
 public:
  // fields: headers and server variables as name, value pairs.
  TMemoryWebRequest(std::string method, std::vector<std::pair<std::string, std::string>> fields,
                    std::string content = {});

  std::string Method() const override { return method_; }
  // The first field whose name matches without regard to case.
  std::string GetFieldByName(std::string_view name) const override;
  std::string Content() const override { return content_; }
  void WriteString(std::string_view bytes) override { written_.append(bytes); }

  // Everything WriteString wrote, in order.
  const std::string& Written() const { return written_; }

 private:
  std::string method_;
  std::vector<std::pair<std::string, std::string>> fields_;
  std::string content_;
  std::string written_;
};

class TMemoryWebResponse : public platform::automation::TInterfacedObject<IWebResponse> {
 public:
  TMemoryWebResponse() = default;

  std::string Content() const override { return content_; }
  void SetContent(std::string bytes) override { content_ = std::move(bytes); }
  TContentStream ContentStream() const override { return stream_; }
  void SetContentStream(TContentStream stream) override { stream_ = std::move(stream); }
  std::string ContentType() const override { return contentType_; }
  void SetContentType(std::string_view type) override { contentType_ = type; }
  std::string ContentEncoding() const override { return contentEncoding_; }
  void SetContentEncoding(std::string_view encoding) override { contentEncoding_ = encoding; }
  int StatusCode() const override { return statusCode_; }
  void SetStatusCode(int code) override { statusCode_ = code; }
  std::string ReasonString() const override { return reason_; }
  void SetReasonString(std::string_view reason) override { reason_ = reason; }
  std::vector<std::pair<std::string, std::string>> CustomHeaders() const override {
    return headers_;
  }
  void SetCustomHeader(std::string_view name, std::string_view value) override;
  std::vector<TCookie> Cookies() const override { return cookies_; }
  void AddCookie(TCookie cookie) override { cookies_.push_back(std::move(cookie)); }
  std::optional<TDateTime> Date() const override { return date_; }
  void SetDate(TDateTime value) override { date_ = value; }
  std::optional<TDateTime> Expires() const override { return expires_; }
  void SetExpires(TDateTime value) override { expires_ = value; }
  std::optional<TDateTime> LastModified() const override { return lastModified_; }
  void SetLastModified(TDateTime value) override { lastModified_ = value; }
  // Sets status 302 and the header Location, then SendResponse.
  void SendRedirect(std::string_view url) override;
  // The first call records the body (the stream's remaining bytes, else Content) and the
  // status; later calls do nothing.
  void SendResponse() override;
  bool Sent() const override { return sendCount_ > 0; }

  // What went out: the body bytes of the first send, and how often sending was asked for.
  const std::string& SentBody() const { return sentBody_; }
  int SendCount() const { return sendCount_; }
  // The value of a custom header; empty when absent.
  std::string CustomHeader(std::string_view name) const;

 private:
  std::string content_;
  TContentStream stream_;
  std::string contentType_;
  std::string contentEncoding_;
  int statusCode_ = 200;
  std::string reason_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<TCookie> cookies_;
  std::optional<TDateTime> date_, expires_, lastModified_;
  std::string sentBody_;
  int sendCount_ = 0;
};

}  // namespace platform::host
