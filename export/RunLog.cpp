#include "export/RunLog.h"

#include <cerrno>
#include <tuple>

#include "platform/automation/Exceptions.h"
#include "platform/os/SystemError.h"

namespace fennix {

void TRunLog::Start(const std::string& fileName) {
  Close();
  if (const int error = file_.Create(fileName)) Fail(fileName, error);
  fileName_ = fileName;
}

void TRunLog::Append(const std::string& fileName, std::string_view bytes) {
  if (fileName_ != fileName || !file_.IsOpen()) {
    Close();
    int error = file_.OpenForAppending(fileName);
    if (error == ENOENT) error = file_.Create(fileName);
    if (error != 0) Fail(fileName, error);
    fileName_ = fileName;
  }
  if (const int error = file_.Write(bytes.data(), bytes.size())) Fail(fileName, error);
}

void TRunLog::Close() {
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

void TRunLog::Fail(const std::string& fileName, int error) {
  Close();
  throw zolt::EInOutError("Cannot write the run log " + fileName + ": " +
                          platform::os::SystemErrorMessage(error));
}

}  // namespace fennix
