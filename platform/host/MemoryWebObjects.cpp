/*
 * Looks request fields up in a plain list in memory, and on sending copies the response's body
 * into a string that can be read afterwards.
 */
#include "platform/host/MemoryWebObjects.h"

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

void TMemoryWebResponse::SendResponse() {
  // The count rises before the copy, so Sent is already true while the body is read.
  if (sendCount_++ > 0) return;
  // Buffer iterators skip no whitespace, so the bytes are copied exactly.
  if (const TContentStream stream = ContentStream())
    sentBody_.assign(std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>());
  else
    sentBody_ = Content();
}

}  // namespace platform::host
