#include "platform/host/MemoryWebObjects.h"

#include <algorithm>
#include <iterator>

#include "platform/os/AsciiCase.h"

namespace platform::host {
namespace {

// HTTP names are ASCII; they match without regard to case.
using platform::os::SameAsciiText;

}  // namespace

TMemoryWebRequest::TMemoryWebRequest(std::string method,
                                     std::vector<std::pair<std::string, std::string>> fields,
                                     std::string content)
    : method_(std::move(method)), fields_(std::move(fields)), content_(std::move(content)) {}

std::string TMemoryWebRequest::GetFieldByName(std::string_view name) const {
  for (const auto& [field, value] : fields_)
    if (SameAsciiText(field, name)) return value;
  return {};
}

void TMemoryWebResponse::SetCustomHeader(std::string_view name, std::string_view value) {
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

std::string TMemoryWebResponse::CustomHeader(std::string_view name) const {
  for (const auto& [header, value] : headers_)
    if (SameAsciiText(header, name)) return value;
  return {};
}

void TMemoryWebResponse::SendRedirect(std::string_view url) {
  statusCode_ = 302;
  SetCustomHeader("Location", url);
  SendResponse();
}

void TMemoryWebResponse::SendResponse() {
  if (sendCount_++ > 0) return;
  if (stream_)
    sentBody_.assign(std::istreambuf_iterator<char>(*stream_), std::istreambuf_iterator<char>());
  else
    sentBody_ = content_;
}

}  // namespace platform::host
