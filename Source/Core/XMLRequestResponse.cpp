// The request's operations on the host's response: cookies, content and its type.

#include "Source/Core/XMLRequest.h"
#include "platform/os/CodePage.h"

namespace zolt {

void TXMLRequest::SetCookie(std::string_view name, std::string_view value, std::string_view domain,
                            std::string_view path, TDateTime expires) {
  if (!HasLiveResponse()) return;
  platform::host::TCookie cookie{std::string(name), std::string(value), std::string(domain),
                                 std::string(path), std::nullopt};
  if (expires != 0) cookie.Expires = expires;
  webResponse_->AddCookie(std::move(cookie));
}

void TXMLRequest::SetCookieValue(std::string_view name, std::string_view value) {
  constexpr double kCookieDays = 1000;
  SetCookie(name, value, {}, initParams_ ? initParams_->GetValue("ZOLT_CookiesPath") : "",
            wallClock_.Now() + kCookieDays);
}

void TXMLRequest::SetContent(std::string_view text) {
  if (async_) return;
  content_ = text;
  if (webResponse_) webResponse_->SetContent(platform::os::Utf8ToAnsi(text));
}

void TXMLRequest::SetContentStream(platform::host::TContentStream stream) {
  if (HasLiveResponse()) contentStream_ = std::move(stream);
}

void TXMLRequest::SetContentType(std::string_view type) {
  if (HasLiveResponse()) webResponse_->SetContentType(type);
}

}  // namespace zolt
