/*
 * Turns a chunked body into plain bytes with a state machine that can pause after any input byte
 * and resume on the next call. Decode cycles through size line, data and data end until a zero
 * size leads to the trailer, whose blank line ends the body. ReadLine appends to line_, so whoever
 * uses up a line must clear it.
 */
#include "platform/host/ChunkedBody.h"

#include <algorithm>
#include <limits>

#include "platform/os/AsciiCase.h"

namespace platform::host {

namespace {

// The CR counts too, as ReadLine checks before dropping it: with CR LF, 4095 characters remain for
// the text.
constexpr size_t kMaxLineBytes = 4096;

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

}  // namespace

TChunkedBody::TStep TChunkedBody::Decode(std::string_view input, std::string& out) {
  size_t at = 0;
  while (at < input.size() && state_ != TState::Done && state_ != TState::Failed) {
    switch (state_) {
      case TState::SizeLine:
        if (ReadLine(input, at)) StartChunk();
        break;
      case TState::Data: {
        const size_t bytes = static_cast<size_t>(std::min<uint64_t>(left_, input.size() - at));
        out.append(input.substr(at, bytes));
        at += bytes;
        left_ -= bytes;
        if (left_ == 0) state_ = TState::DataEnd;
        break;
      }
      // endCr_ outlives the call, so a CR ending one piece still pairs with an LF opening the
      // next.
      case TState::DataEnd: {
        const char c = input[at++];
        if (c == '\r' && !endCr_) {
          endCr_ = true;
        } else {
          state_ = c == '\n' ? TState::SizeLine : TState::Failed;
          endCr_ = false;
        }
        break;
      }
      case TState::Trailer:
        if (ReadLine(input, at)) {
          if (line_.empty()) state_ = TState::Done;
          line_.clear();
        }
        break;
      case TState::Done:
      case TState::Failed:
        break;
    }
  }
  return {at, state_ == TState::Done, state_ == TState::Failed};
}

bool TChunkedBody::ReadLine(std::string_view input, size_t& at) {
  const size_t end = input.find('\n', at);
  const size_t stop = end == std::string_view::npos ? input.size() : end;
  if (line_.size() + (stop - at) > kMaxLineBytes) {
    state_ = TState::Failed;
    return false;
  }
  line_.append(input.substr(at, stop - at));
  if (end == std::string_view::npos) {
    at = stop;
    return false;
  }
  at = end + 1;
  // CRs are judged only once the LF is seen, since one at the end of a piece may be half of the
  // line end.
  if (line_.ends_with('\r')) line_.pop_back();
  if (line_.find('\r') != std::string::npos) {
    state_ = TState::Failed;
    return false;
  }
  return true;
}

// chunk-size [ BWS ";" chunk-ext ]: hexadecimal digits, then nothing or the extensions.
void TChunkedBody::StartChunk() {
  const std::string_view line = line_;
  uint64_t size = 0;
  size_t digits = 0;
  for (; digits < line.size(); ++digits) {
    const int value = platform::os::HexDigitValue(line[digits]);
    if (value < 0) break;
    // Another shift would lose high bits: sixteen F digits pass, a seventeenth fails.
    if (size > std::numeric_limits<uint64_t>::max() >> 4) {
      state_ = TState::Failed;
      return;
    }
    size = size << 4 | static_cast<uint64_t>(value);
  }
  std::string_view rest = line.substr(digits);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  // Requiring a digit keeps an empty line from passing as size 0 and ending the body. "1A;x=1"
  // gives 1, then 26, and leaves ";x=1".
  const bool sound =
      digits > 0 && (rest.empty() || rest.front() == ';') && std::ranges::none_of(rest, IsControl);
  line_.clear();
  if (!sound) {
    state_ = TState::Failed;
  } else if (size == 0) {
    state_ = TState::Trailer;
  } else {
    left_ = size;
    state_ = TState::Data;
  }
}

}  // namespace platform::host
