#include "export/RunLog.h"

#include <cerrno>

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

void TRunLog::Fail(const std::string& fileName, int error) {
  Close();
  throw zolt::EInOutError("Cannot write the run log " + fileName + ": " +
                          platform::os::SystemErrorMessage(error));
}

}  // namespace fennix
