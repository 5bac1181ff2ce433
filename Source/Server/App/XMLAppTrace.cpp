// The debugging trace file: written only where someone has put a private file to receive it.

#include <cerrno>

#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Server/App/XMLApp.h"
#include "platform/os/CodePage.h"
#include "platform/os/Environment.h"
#include "platform/os/Files.h"
#include "platform/os/RegionalSettings.h"
#include "platform/os/SystemError.h"

namespace zolt {

namespace {

std::string TempFolder() {
  std::string folder = platform::os::GetEnvironmentVariable("TEMP");
  if (folder.empty()) folder = platform::os::GetEnvironmentVariable("TMPDIR");
  if (folder.empty()) folder = "/tmp";
  return XMLUtils::BackslashesToSlashes(folder);
}

void WriteTraceLine(std::string_view name, std::string_view message,
                    const platform::os::Clock& clock) {
  const std::string path =
      XMLUtils::CombinePath(TempFolder(), "Trace" + std::string(name) + ".log");
  // The security code writes on every request, and mostly the file is not there: that is
  // looked at once a second, not at each line.
  if (!XMLUtils::EntryExistsChecked(path)) return;
  platform::os::File file;
  if (const int error = file.OpenPrivateForAppending(path)) {
    if (error == ENOENT || error == ENOTDIR) return;
    // Anyone could have put a link or a shared file there: it gets nothing.
    if (TraceWarningOn)
      TraceWarning(TraceLog.load(), nullptr, "WriteTrace",
                   "WriteTrace - " + path +
                       " is not a regular file private to this user; nothing written (" +
                       platform::os::SystemErrorMessage(error) + ")");
    return;
  }
  const std::string line = platform::os::FormatDateTime("ddddd t", clock.Now(),
                                                        *platform::os::CurrentRegionalSettings()) +
                           " - " + std::string(message) + "\r\n";
  const std::string bytes = platform::os::Utf8ToAnsi(line);
  int error = file.Write(bytes.data(), bytes.size());
  if (const int closed = file.Close(); error == 0) error = closed;
  if (error != 0)
    throw EInOutError("WriteTrace - Cannot append to " + path + "\r\n" +
                      platform::os::SystemErrorMessage(error));
}

}  // namespace

void TXMLApplication::WriteTrace(std::string_view name, std::string_view message) const {
  WriteTraceLine(name, message, *WallClock);
}

void XMLApp::WriteTrace(std::string_view name, std::string_view message) {
  if (XMLApplication != nullptr)
    XMLApplication->WriteTrace(name, message);
  else
    WriteTraceLine(name, message, platform::os::SystemClock());
}

}  // namespace zolt
