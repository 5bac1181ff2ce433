/*
 * Builds trace lines and stores them in files or in memory. A line without a request enters
 * through the writer that the log's constructor installs, and then takes the same path through
 * WriteLine as one with a request. WriteLine tests the switch and the filter, assembles the
 * fields, calls OnLog and then either hands the line to TDebugFiles or appends it to the day's
 * file. Buffered lines reach the disk when Flush is called.
 */
#include "Source/Core/TraceLog.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsContext.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "platform/os/DateTime.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

// Set while this thread writes a line, so that the file routines' own trace lines (their
// statistics bookings) do not write lines about writing lines.
thread_local bool writingLine = false;

// With a null request the line shows number 0, action "-" and user "0".
void WriteWithoutRequest(int level, std::string_view category, std::string_view text) {
  if (TTraceLog* log = TraceLog.load()) log->WriteLine(nullptr, level, category, text);
}

// The time of day of t as "hh:nn:ss zzz.uuu", each field truncated from the fraction of the
// one before.
std::string TimeOfDay(XMLUtils::TDateTime t) {
  // The whole part of t is the day. For a fraction of 0.0625, f is 1.5 hours: field 0 is 1, the
  // remaining 0.5 times 60 gives 30 minutes, and the text is "01:30:00 000.000".
  long double f = (t - std::trunc(t)) * 24.0L;
  int fields[5];
  const int scale[5] = {1, 60, 60, 1000, 1000};
  for (int i = 0; i < 5; ++i) {
    if (i > 0) f = (f - std::trunc(f)) * scale[i];
    fields[i] = static_cast<int>(std::trunc(f));
  }
  char text[40];
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d %.3d.%.3d", fields[0], fields[1], fields[2],
                fields[3], fields[4]);
  return text;
}

}  // namespace

TTraceLog::TTraceLog() {
  for (auto& filter : Filters) filter = MakeRef<TXMLHashMap>();
  SetTraceWriter(&WriteWithoutRequest);
}

bool TTraceLog::Enabled(std::string_view category, int level) const {
  // The range test comes first because level - 1 indexes the array.
  if (level < 1 || level > 4 || !Filters[level - 1]) return false;
  const std::string v = Filters[level - 1]->GetValue(category);
  // An explicit "0" beats DefaultEnabled and an explicit "1" does not need it; other values leave
  // the choice to DefaultEnabled.
  return v != "0" && (v == "1" || DefaultEnabled);
}

std::string TTraceLog::FileName() const {
  const std::string pattern = FileNamePattern.empty() ? "yyyymmdd" : FileNamePattern;
  return platform::os::FormatDateTime(pattern, WallClock->Now()) + ".log";
}

void TTraceLog::WriteLine(ITracedRequest* request, int level, std::string_view category,
                          std::string_view text) noexcept {
  if (!TraceOn || writingLine) return;
  writingLine = true;
  try {
    if (Enabled(category, level)) {
      // The file's date comes from WallClock, the line's time of day from the framework clock.
      const std::string fileName = XMLUtils::CombinePath(Folder, FileName());
      std::string line = TimeOfDay(XMLUtils::ClockDateTime());

      int requestNo = 0;
      std::string action = "-", user = "0";
      if (request != nullptr) {
        requestNo = request->GetRequestNo();
        if (const Ref<IXMLContext> context = request->GetContext()) {
          action = context->GetValues("Action");
          if (action.empty()) action = "-";
          user = XMLUtils::TraceUser(*context);
        }
      }
      line += " " + std::to_string(requestNo) + " " + action + " " + user + " ";
      // The placeholder keeps the number of blank-separated fields the same when there is no
      // category.
      line += category.empty() ? std::string_view("-") : category;
      line += " " + std::to_string(level) + " ";
      line += text;

      // This runs while writingLine is set, so a trace call made by the handler on this thread
      // produces nothing.
      if (OnLog) OnLog(line);
      // The store adds the line end itself. Without a store, a buffered line gets no further than
      // OnLog.
      if (Buffered) {
        if (TDebugFiles* store = DebugFiles.load()) store->Append(fileName, line);
      } else {
        const std::lock_guard<std::mutex> hold(fileLock_);
        XMLUtils::AppendToFile(line + "\r\n", fileName, false, false);
      }
    }
  } catch (...) {
    // Tracing never disturbs the caller; the line is lost.
  }
  // Reached after success and failure alike, since the handler above swallows every exception; a
  // flag left set would silence this thread for good.
  writingLine = false;
}

void TDebugFiles::Append(std::string_view fileName, std::string_view line) {
  const std::lock_guard<std::mutex> hold(lock_);
  auto& lines = lines_[std::string(fileName)];
  lines.append(line);
  lines.append("\r\n");
}

void TDebugFiles::Put(std::string_view fileName, std::string_view text) {
  const std::lock_guard<std::mutex> hold(lock_);
  // Lines and whole texts live in separate maps, so this leaves lines held under the same name
  // untouched.
  files_[std::string(fileName)] = text;
}

std::string TDebugFiles::GetLines(std::string_view fileName) const {
  const std::lock_guard<std::mutex> hold(lock_);
  const auto found = lines_.find(fileName);
  return found == lines_.end() ? std::string() : found->second;
}

std::string TDebugFiles::GetFile(std::string_view fileName) const {
  const std::lock_guard<std::mutex> hold(lock_);
  const auto found = files_.find(fileName);
  return found == files_.end() ? std::string() : found->second;
}

void TDebugFiles::Flush() {
  TTexts lines, files;
  {
    // Swapping the maps out keeps the lock short. The file routines may trace, and a buffered line
    // would come back to Append, which takes this same lock.
    const std::lock_guard<std::mutex> hold(lock_);
    lines.swap(lines_);
    files.swap(files_);
  }
  // Texts that could not be written go back into the store, in front of newer lines and
  // behind newer whole texts.
  TTexts unwrittenLines, unwrittenFiles;
  std::exception_ptr failure;
  for (const auto& [name, text] : lines) {
    try {
      XMLUtils::AppendToFile(text, name, false, true);
    } catch (...) {
      // Later failures are not recorded, but their texts are still kept.
      if (!failure) failure = std::current_exception();
      unwrittenLines.emplace(name, text);
    }
  }
  for (const auto& [name, text] : files) {
    try {
      XMLUtils::WriteStringToFile(text, name, true);
    } catch (...) {
      if (!failure) failure = std::current_exception();
      unwrittenFiles.emplace(name, text);
    }
  }
  if (!failure) return;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    // If "A" failed and "B" was appended meanwhile, the store holds "AB" again. For whole texts,
    // emplace does nothing when a newer one is present.
    for (auto& [name, text] : unwrittenLines) lines_[name].insert(0, text);
    for (auto& [name, text] : unwrittenFiles) files_.emplace(name, std::move(text));
  }
  std::rethrow_exception(failure);
}

}  // namespace zolt
