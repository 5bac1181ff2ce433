#pragma once
// A web response that keeps what the framework writes (content or stream, type, encoding,
// status, headers, cookies, dates) until it is sent. Hosts derive from it and say how it is
// sent; a redirect is status 302 with the header Location, then SendResponse.
//
// Used by one thread at a time, like the objects of a real host.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/WebObjects.h"

namespace platform::host {

class TStoredWebResponse : public platform::automation::TInterfacedObject<IWebResponse> {
 public:
  const std::string& Content() const override { return content_; }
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
  void AddCookie(TCookie cookie) override;
  std::optional<TDateTime> Date() const override { return date_; }
  void SetDate(TDateTime value) override { date_ = value; }
  std::optional<TDateTime> Expires() const override { return expires_; }
  void SetExpires(TDateTime value) override { expires_ = value; }
  std::optional<TDateTime> LastModified() const override { return lastModified_; }
  void SetLastModified(TDateTime value) override { lastModified_ = value; }
  // Sets status 302 and the header Location (url, its bytes that no URI holds escaped), then
  // SendResponse.
  void SendRedirect(std::string_view url) override;

  // The value of a custom header; empty when absent.
  std::string CustomHeader(std::string_view name) const;

 protected:
  TStoredWebResponse() = default;
  // The headers without copying them, for the host that sends them.
  const std::vector<std::pair<std::string, std::string>>& HeaderList() const { return headers_; }
  const std::vector<TCookie>& CookieList() const { return cookies_; }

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
};

}  // namespace platform::host
