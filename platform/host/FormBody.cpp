#include "platform/host/FormBody.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/os/AsciiCase.h"

namespace platform::host {

namespace {

using platform::os::SameAsciiText;

constexpr size_t kMaxNameBytes = 64 * 1024;
constexpr size_t kMaxHeadBytes = 16 * 1024;
constexpr size_t kMaxBoundaryBytes = 70;
constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) + 1 - first);
}

// A header's value as `token; name=value; name="quoted value"` (Content-Type,
// Content-Disposition). Inside quotes \" and \\ stand for the character escaped; any other
// backslash stays, as in a Windows path sent whole.
class THeaderValue {
 public:
  explicit THeaderValue(std::string_view text) {
    size_t at = text.find(';');
    token_ = Trimmed(text.substr(0, at));
    while (at < text.size()) {
      ++at;  // past the ';'
      const size_t end = text.find_first_of(";=", at);
      const std::string_view name = Trimmed(text.substr(at, end - at));
      at = end;
      std::string value;
      if (at < text.size() && text[at] == '=') {
        at = text.find_first_not_of(kBlanks, at + 1);
        if (at < text.size() && text[at] == '"') {
          for (++at; at < text.size() && text[at] != '"'; ++at) {
            if (text[at] == '\\' && at + 1 < text.size() &&
                (text[at + 1] == '"' || text[at + 1] == '\\'))
              ++at;
            value.push_back(text[at]);
          }
          at = text.find(';', at);
        } else {
          const size_t valueEnd = text.find(';', at);
          value = Trimmed(text.substr(std::min(at, text.size()), valueEnd - at));
          at = valueEnd;
        }
      }
      if (!name.empty()) parameters_.emplace_back(name, std::move(value));
    }
  }

  std::string_view Token() const { return token_; }
  // The first parameter of that name, compared without regard to case; null when none.
  const std::string* Parameter(std::string_view name) const {
    for (const auto& [key, value] : parameters_)
      if (SameAsciiText(key, name)) return &value;
    return nullptr;
  }

 private:
  std::string_view token_;
  std::vector<std::pair<std::string_view, std::string>> parameters_;
};

// name=value pairs joined by '&', '+' for a space and %XX for any byte.
class TUrlEncodedBody final : public TFormBody {
 public:
  explicit TUrlEncodedBody(TFormSink sink) : sink_(std::move(sink)) {}

  bool Feed(std::string_view bytes) override {
    if (failed_) return false;
    for (const char c : bytes)
      if (!Take(c)) return Fail();
    // What the bytes brought of a value goes on now, not when the value ends.
    if (inValue_ && !value_.empty() && !Deliver()) return Fail();
    return true;
  }

  bool Finish() override { return !failed_ && (EndField() || Fail()); }

 private:
  bool Take(char c) {
    if (!escape_.empty()) {
      if (platform::os::HexDigitValue(c) >= 0) {
        escape_.push_back(c);
        if (escape_.size() < 3) return true;
        const char decoded = static_cast<char>(platform::os::HexDigitValue(escape_[1]) * 16 +
                                               platform::os::HexDigitValue(escape_[2]));
        escape_.clear();
        return Put(decoded);
      }
      if (!PutEscapeAsIs()) return false;
    }
    if (c == '&') return EndField();
    started_ = true;
    if (c == '=' && !inValue_) {
      inValue_ = true;
      return true;
    }
    if (c == '%') {
      escape_.push_back(c);
      return true;
    }
    return Put(c == '+' ? ' ' : c);
  }

  // False when the name grows past its limit.
  bool Put(char c) {
    if (inValue_) {
      value_.push_back(c);
      return true;
    }
    name_.push_back(c);
    return name_.size() <= kMaxNameBytes;
  }

  // A '%' not followed by two hexadecimal digits stands for itself.
  bool PutEscapeAsIs() {
    const std::string kept = std::exchange(escape_, {});
    for (const char c : kept)
      if (!Put(c)) return false;
    return true;
  }

  bool Deliver() {
    const bool going = sink_({name_, nullptr, {}, value_, offset_});
    offset_ += value_.size();
    reported_ = true;
    value_.clear();
    return going;
  }

  // A field is reported even when its value is empty; an empty piece between two '&' is not a
  // field.
  bool EndField() {
    if (!started_) return true;
    if (!PutEscapeAsIs()) return false;
    if ((!value_.empty() || !reported_) && !Deliver()) return false;
    name_.clear();
    inValue_ = started_ = reported_ = false;
    offset_ = 0;
    return true;
  }

  bool Fail() {
    failed_ = true;
    return false;
  }

  TFormSink sink_;
  std::string name_;
  std::string value_;   // decoded bytes of the value not yet handed on
  std::string escape_;  // a '%' and the hexadecimal digits read after it so far
  uint64_t offset_ = 0;
  bool started_ = false;   // the current field has a byte
  bool inValue_ = false;   // its '=' was read
  bool reported_ = false;  // a piece of it was handed on
  bool failed_ = false;
};

// Parts between CR LF "--" boundary lines, each a head of header lines, a blank line and its
// content; the boundary followed by "--" closes the body.
class TMultipartBody final : public TFormBody {
 public:
  TMultipartBody(std::string_view boundary, TFormSink sink)
      : sink_(std::move(sink)),
        delimiter_(std::string(kLineEnd) + "--" + std::string(boundary)),
        // The first boundary may open the body: it is read as if a line had ended before it.
        window_(kLineEnd) {}

  bool Feed(std::string_view bytes) override {
    if (failed_) return false;
    if (state_ == EState::Epilogue) return true;
    window_.append(bytes);
    return Run() || Fail();
  }

  bool Finish() override { return !failed_ && state_ == EState::Epilogue; }

 private:
  enum class EState { Preamble, AfterDelimiter, LineEnd, Head, Content, Epilogue };

  // Goes through the bytes kept as far as they allow; false when they are malformed or the
  // sink said stop.
  bool Run() {
    for (;;) {
      switch (state_) {
        case EState::Preamble:
        case EState::Content: {
          const size_t found = window_.find(delimiter_);
          if (found == std::string::npos) {
            const size_t ready = window_.size() - HeldBack();
            if (!Emit(std::string_view(window_).substr(0, ready))) return false;
            window_.erase(0, ready);
            return true;
          }
          if (!Emit(std::string_view(window_).substr(0, found))) return false;
          if (state_ == EState::Content && !skip_ && !reported_ && !Deliver({})) return false;
          window_.erase(0, found + delimiter_.size());
          state_ = EState::AfterDelimiter;
          break;
        }
        case EState::AfterDelimiter:
          // "--" closes the body; otherwise the boundary's line ends.
          if (window_.size() < 2) return true;
          if (window_.starts_with("--")) {
            window_.clear();
            state_ = EState::Epilogue;
            return true;
          }
          state_ = EState::LineEnd;
          break;
        case EState::LineEnd:
          // Blanks may pad the line; only its end matters.
          window_.erase(0, std::min(window_.find_first_not_of(kBlanks), window_.size()));
          if (window_.size() < kLineEnd.size()) return true;
          if (!window_.starts_with(kLineEnd)) return false;
          // The line's end is kept: a head without header lines is then a blank line at once.
          headSearched_ = 0;
          state_ = EState::Head;
          break;
        case EState::Head: {
          // Searched anew only where the last bytes may have ended the head.
          const size_t found = window_.find(kHeadEnd, headSearched_);
          if (found == std::string::npos) {
            headSearched_ = window_.size() - std::min(window_.size(), kHeadEnd.size() - 1);
            return window_.size() < kLineEnd.size() + kMaxHeadBytes + kHeadEnd.size();
          }
          if (found > kMaxHeadBytes + kLineEnd.size()) return false;
          StartPart(std::string_view(window_).substr(0, found));
          window_.erase(0, found + kHeadEnd.size());
          state_ = EState::Content;
          break;
        }
        case EState::Epilogue:
          return true;
      }
    }
  }

  // How many bytes at the end of those kept could start a delimiter that the next bytes finish.
  size_t HeldBack() const {
    const size_t longest = delimiter_.size() - 1;
    const size_t from = window_.size() > longest ? window_.size() - longest : 0;
    for (size_t at = window_.find('\r', from); at != std::string::npos;
         at = window_.find('\r', at + 1))
      if (std::string_view(delimiter_).starts_with(std::string_view(window_).substr(at)))
        return window_.size() - at;
    return 0;
  }

  void StartPart(std::string_view head) {
    skip_ = true;
    name_.clear();
    fileName_.reset();
    contentType_.clear();
    offset_ = 0;
    reported_ = false;
    for (size_t at = 0; at < head.size();) {
      const size_t end = std::min(head.find(kLineEnd, at), head.size());
      const std::string_view line = head.substr(at, end - at);
      at = end + kLineEnd.size();
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view field = Trimmed(line.substr(0, colon));
      const std::string_view value = Trimmed(line.substr(colon + 1));
      if (SameAsciiText(field, "Content-Type")) {
        contentType_ = value;
        continue;
      }
      if (!SameAsciiText(field, "Content-Disposition")) continue;
      const THeaderValue disposition(value);
      const std::string* name = disposition.Parameter("name");
      if (!SameAsciiText(disposition.Token(), "form-data") || !name) continue;
      skip_ = false;
      name_ = *name;
      if (const std::string* fileName = disposition.Parameter("filename")) fileName_ = *fileName;
    }
  }

  // The preamble's bytes and those of a part not taken are dropped.
  bool Emit(std::string_view data) {
    return state_ != EState::Content || skip_ || data.empty() || Deliver(data);
  }

  bool Deliver(std::string_view data) {
    const bool going = fileName_ ? sink_({name_, &*fileName_, contentType_, data, offset_})
                                 : sink_({name_, nullptr, {}, data, offset_});
    offset_ += data.size();
    reported_ = true;
    return going;
  }

  bool Fail() {
    failed_ = true;
    return false;
  }

  TFormSink sink_;
  const std::string delimiter_;  // CR LF "--" boundary
  std::string window_;           // the bytes read and not yet handled
  EState state_ = EState::Preamble;
  size_t headSearched_ = 0;  // where in the bytes kept the head's end may start
  std::string name_;
  std::optional<std::string> fileName_;
  std::string contentType_;
  uint64_t offset_ = 0;
  bool skip_ = false;      // the part is not a form's field: no name, or not form-data
  bool reported_ = false;  // a piece of the part was handed on
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<TFormBody> TFormBody::For(std::string_view contentType, TFormSink sink) {
  const THeaderValue type(contentType);
  if (SameAsciiText(type.Token(), "application/x-www-form-urlencoded"))
    return std::make_unique<TUrlEncodedBody>(std::move(sink));
  if (!SameAsciiText(type.Token(), "multipart/form-data")) return nullptr;
  const std::string* boundary = type.Parameter("boundary");
  if (!boundary || boundary->empty() || boundary->size() > kMaxBoundaryBytes) return nullptr;
  return std::make_unique<TMultipartBody>(*boundary, std::move(sink));
}

}  // namespace platform::host
