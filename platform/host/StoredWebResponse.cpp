#include "platform/host/StoredWebResponse.h"

#include <algorithm>

#include "platform/os/AsciiCase.h"

namespace platform::host {

// HTTP names are ASCII; they match without regard to case.
using platform::os::SameAsciiText;

void TStoredWebResponse::SetCustomHeader(std::string_view name, std::string_view value) {
  const auto it =
      std::ranges::find_if(headers_, [&](const auto& h) { return SameAsciiText(h.first, name); });
  if (value.empty()) {
    if (it != headers_.end()) headers_.erase(it);
  } else if (it != headers_.end()) {
    it->second = value;
  } else {
    headers_.emplace_back(name, value);
  }
}

void TStoredWebResponse::AddCookie(TCookie cookie) {
  const auto it = std::ranges::find_if(cookies_, [&](const TCookie& added) {
    return added.Name == cookie.Name && SameAsciiText(added.Domain, cookie.Domain) &&
           added.Path == cookie.Path;
  });
  if (it != cookies_.end())
    *it = std::move(cookie);
  else
    cookies_.push_back(std::move(cookie));
}

std::string TStoredWebResponse::CustomHeader(std::string_view name) const {
  for (const auto& [header, value] : headers_)
    if (SameAsciiText(header, name)) return value;
  return {};
}

void TStoredWebResponse::SendRedirect(std::string_view url) {
  statusCode_ = 302;
  // A Location is a URI: a byte that no URI holds (a blank, a character outside ASCII) goes as
  // its escape, which every client reads back; escapes already there stay as they are.
  SetCustomHeader("Location", platform::os::PercentEscaped(url, "\"<>\\^`{|}"));
  SendResponse();
}

}  // namespace platform::host
