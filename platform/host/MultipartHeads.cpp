#include "platform/host/MultipartHeads.h"

#include "platform/os/AsciiCase.h"

namespace platform::host {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

std::string BoundaryOf(std::string_view contentType) {
  constexpr std::string_view kName = "boundary=";
  for (size_t at = 0; at + kName.size() <= contentType.size(); ++at) {
    if (!platform::os::StartsWithAsciiText(contentType.substr(at), kName)) continue;
    std::string_view value = contentType.substr(at + kName.size());
    if (value.starts_with('"')) {
      value.remove_prefix(1);
      return std::string(value.substr(0, value.find('"')));
    }
    return std::string(value.substr(0, value.find_first_of("; \t")));
  }
  return {};
}

}  // namespace

// The first boundary may open the body: it is read as if a line had ended before it.
TMultipartHeads::TMultipartHeads(std::string_view contentType)
    : delimiter_("\r\n--" + BoundaryOf(contentType)), window_("\r\n") {}

void TMultipartHeads::Read(std::string_view bytes) {
  if (heldNul_) return;
  window_.append(bytes);
  for (;;) {
    const std::string_view mark = inHead_ ? kHeadEnd : std::string_view(delimiter_);
    const size_t found = window_.find(mark);
    const size_t looked = found == std::string::npos ? window_.size() : found;
    if (inHead_ && window_.find('\0') < looked) {
      heldNul_ = true;
      return;
    }
    if (found == std::string::npos) {
      // A mark split between two reads starts in the bytes kept.
      if (window_.size() >= mark.size()) window_.erase(0, window_.size() - (mark.size() - 1));
      return;
    }
    window_.erase(0, found + mark.size());
    inHead_ = !inHead_;
  }
}

}  // namespace platform::host
