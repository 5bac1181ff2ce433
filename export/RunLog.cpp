#include "export/RunLog.h"

#include <cerrno>
#include <cstdint>
#include <tuple>

#include "platform/automation/Exceptions.h"
#include "platform/os/CodePage.h"
#include "platform/os/SystemError.h"

namespace fennix {

void TRunLog::Start(const std::string& fileName) {
  // The open file is emptied where it stands. Closed and created again, the file that a run
  // began by emptying would first go to the disk whole: the file system writes such a file out
  // when it closes, and emptying it waits for that. A file moved aside meanwhile is kept.
  if (fileName_ == fileName && file_.IsAt(fileName)) {
    holding_ = false;
    held_.clear();  // emptied with the rest
    if (const int error = file_.Empty()) Fail(fileName, error);
    return;
  }
  Close();
  if (const int error = file_.Create(fileName)) Fail(fileName, error);
  fileName_ = fileName;
}

void TRunLog::Append(const std::string& fileName, std::string_view bytes) {
  if (fileName_ != fileName || !file_.IsOpen()) {
    Flush();
    CloseFile();
    int error = file_.OpenForAppending(fileName);
    if (error == ENOENT) error = file_.Create(fileName);
    if (error != 0) Fail(fileName, error);
    fileName_ = fileName;
  }
  if (holding_) {
    held_.append(bytes);
    if (held_.size() >= kHeldBytes) Flush();
    return;
  }
  if (const int error = file_.Write(bytes.data(), bytes.size())) Fail(fileName, error);
}

void TRunLog::Flush() {
  if (held_.empty()) return;
  const int error = file_.Write(held_.data(), held_.size());
  held_.clear();
  if (error != 0) Fail(std::string(fileName_), error);  // Fail forgets the name
}

void TRunLog::Close() {
  holding_ = false;
  CloseFile();
}

void TRunLog::CloseFile() {
  if (!held_.empty()) (void)file_.Write(held_.data(), held_.size());
  held_.clear();
  file_.Close();
  fileName_.clear();
}

const std::string& TLogStamp::Of(platform::os::TDateTime now) {
  using platform::os::DateTimeFields;
  std::shared_ptr<const platform::os::RegionalSettings> settings =
      platform::os::CurrentRegionalSettings();
  DateTimeFields fields = platform::os::DecodeDateTime(now);
  if (settings != settings_) {
    settings_ = std::move(settings);
    // 'z' shows milliseconds; 't' and 'c' bring in other formats that may.
    showsMilliseconds_ =
        (settings_->ShortDateFormat + settings_->LongTimeFormat).find_first_of("zZtTcC") !=
        std::string::npos;
    text_.clear();
  }
  const auto shown = [](const DateTimeFields& f, bool milliseconds) {
    return std::tuple(f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second,
                      milliseconds ? f.Millisecond : 0);
  };
  if (text_.empty() || shown(fields, showsMilliseconds_) != shown(shown_, showsMilliseconds_)) {
    text_ = platform::os::FormatDateTime(settings_->ShortDateFormat, fields, *settings_) + " " +
            platform::os::FormatDateTime(settings_->LongTimeFormat, fields, *settings_) + " - ";
    shown_ = fields;
  }
  return text_;
}

namespace {

// The length of the well-formed UTF-8 sequence of one character other than ASCII at the start of
// `text`; 0 when there is none.
size_t CharacterLength(std::string_view text) {
  const auto byte = [&](size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  const auto in = [](unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
  };
  const unsigned char lead = byte(0);
  if (in(lead, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
  if (in(lead, 0xE0, 0xEF)) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(lead, 0xF0, 0xF4)) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string TAnsiText::Of(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t at = 0;
  while (at < utf8.size()) {
    const size_t ascii = at + platform::os::AsciiLength(utf8.substr(at));
    out.append(utf8, at, ascii - at);
    at = ascii;
    if (at == utf8.size()) break;
    const size_t length = CharacterLength(utf8.substr(at));
    if (length == 0) return platform::os::Utf8ToAnsi(utf8);
    std::uint32_t key = 0;
    for (size_t i = 0; i < length; ++i) key = key << 8 | static_cast<unsigned char>(utf8[at + i]);
    auto found = converted_.find(key);
    if (found == converted_.end())
      found = converted_.emplace(key, platform::os::Utf8ToAnsi(utf8.substr(at, length))).first;
    out += found->second;
    at += length;
  }
  return out;
}

void TRunLog::Fail(const std::string& fileName, int error) {
  Close();
  throw zolt::EInOutError("Cannot write the run log " + fileName + ": " +
                          platform::os::SystemErrorMessage(error));
}

}  // namespace fennix
