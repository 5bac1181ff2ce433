#pragma once
// The run log's file: an 8-bit text file that a run starts anew and appends one line to at each
// step. The file stays open from its first line to the end of the run, so that a line costs one
// write instead of an open, a write and a close; every line reaches the file when it is
// written, except while lines are held (Hold): a loop that logs a line per photo then writes
// them in blocks, since a write per line costs more than the rest of the loop.
//
// Not thread-safe, like the form that owns it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/os/DateTime.h"
#include "platform/os/Files.h"
#include "platform/os/RegionalSettings.h"

namespace fennix {

class TRunLog {
 public:
  // Creates `fileName` anew (emptying an existing file, the open one where it stands) and keeps
  // it open for the next lines.
  // Throws zolt::EInOutError when it cannot be created.
  void Start(const std::string& fileName);
  // Appends `bytes` to `fileName` in one write: to the open file when it is that one, else the
  // file is opened (created when missing) and kept open instead. Throws zolt::EInOutError when
  // it cannot be opened or written; the file is then closed, so the next line tries again.
  void Append(const std::string& fileName, std::string_view bytes);
  // Closes the open file, if any, after writing the lines held for it (a failure then goes
  // unreported: Close runs when the run ends, also on an error), and ends a Hold.
  void Close();

  // From Hold to Release, the lines appended to the open file are kept in the program and
  // written in blocks of kHeldBytes, when Flush is called and when the file changes or closes;
  // Release writes what is held and appends line by line again. Flush and Release throw as
  // Append does.
  void Hold() { holding_ = true; }
  void Flush();
  void Release() {
    holding_ = false;
    Flush();
  }

  static constexpr size_t kHeldBytes = 64 * 1024;

 private:
  // Close, the Hold going on.
  void CloseFile();
  [[noreturn]] void Fail(const std::string& fileName, int error);

  std::string fileName_;  // the open file's name; empty when none is open
  platform::os::File file_;
  bool holding_ = false;
  std::string held_;  // lines not yet written to the open file
};

// The date and time that start each log line, "<short date> <long time> - " in the system's
// regional settings. A run logs many lines within one second: the text is made again only when
// the time it shows changes (the second, or the millisecond where a format shows it) or the
// settings do.
class TLogStamp {
 public:
  const std::string& Of(platform::os::TDateTime now);

 private:
  std::shared_ptr<const platform::os::RegionalSettings> settings_;
  bool showsMilliseconds_ = false;
  platform::os::DateTimeFields shown_;
  std::string text_;  // empty until made
};

// UTF-8 text in the system code page, as platform::os::Utf8ToAnsi converts it, for the long
// lines a run logs (a whole document's text): ASCII is copied as it stands and each other
// character is converted once and remembered, since the system code page converts every
// character on its own. A text that is not well-formed UTF-8 goes to Utf8ToAnsi whole.
class TAnsiText {
 public:
  std::string Of(std::string_view utf8);

 private:
  std::unordered_map<std::uint32_t, std::string> converted_;  // by the character's bytes
};

}  // namespace fennix
