#pragma once
// The trace log and the debug file store.
//
// TTraceLog writes the framework's diagnostics: one line of fixed layout (time to the
// microsecond by the framework clock, request number, action, user, category, level, text) per
// call, appended to a UTF-16LE file per day in the trace folder, or kept in the debug file store
// when Buffered is set. Four levels exist (1 error, 2 warning, 3 information, 4 detail); callers
// test the level's switch (TraceErrorOn, ..., TraceSwitches.h) before they build the text; the
// log tests the master switch TraceOn and the level's category filter. Tracing never raises.
//
// TDebugFiles keeps texts in memory under full file names: lines appended one by one and whole
// texts put at once (the request debugger's documents), until Flush writes them out.
//
// The host's start-up creates one of each and sets TraceLog and DebugFiles; they live for the
// whole process. The fields of a TTraceLog are filled before requests run and not changed
// afterwards. Any thread may write lines: file appends are serialised on the log's own lock, so
// concurrent writers lose no line. TDebugFiles serialises each operation on its own lock. The
// two locks are never held together.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLHashMap.h"
#include "platform/automation/Ref.h"
#include "platform/os/Clock.h"

namespace zolt {

// What a trace line shows of the request it belongs to: its number, and its context (for the
// action and the user). The request object implements it.
class ITracedRequest : public platform::automation::IInterface {
 public:
  virtual int GetRequestNo() = 0;
  virtual platform::automation::Ref<IXMLContext> GetContext() = 0;
};

class TTraceLog {
 public:
  // Empty filters for the four levels. Also routes the lines of the units below the log
  // (TraceLine) to the process-wide TraceLog.
  TTraceLog();
  TTraceLog(const TTraceLog&) = delete;
  TTraceLog& operator=(const TTraceLog&) = delete;

  // Lines go to the debug file store instead of the trace file.
  bool Buffered = false;
  // Whether a category that its level's filter does not decide is traced.
  bool DefaultEnabled = false;
  // The date pattern of the file name (FormatDateTime letters); empty means "yyyymmdd".
  std::string FileNamePattern;
  // The trace folder.
  std::string Folder;
  // Called with every line produced, before it is stored. Must not throw (a throw loses the
  // line).
  std::function<void(const std::string& line)> OnLog;
  // Per level (index level - 1): category -> "1" (traced), "0" (not traced), anything else or
  // absent (DefaultEnabled decides).
  platform::automation::Ref<IXMLContext> Filters[4];
  // Dates the file name.
  const platform::os::Clock* WallClock = &platform::os::SystemClock();

  // Produces and stores one line while TraceOn is set and the category is enabled for level
  // (1..4). request may be null. Never raises: a line that cannot be written is lost. A line
  // written on a thread while that thread is already writing one (a file routine tracing its
  // own booking) is dropped.
  void WriteLine(ITracedRequest* request, int level, std::string_view category,
                 std::string_view text) noexcept;

  // The category test: the filter of level maps category to "1", or DefaultEnabled is set and
  // it does not map it to "0".
  bool Enabled(std::string_view category, int level) const;

  // The date of the wall clock formatted by FileNamePattern (or "yyyymmdd"), then ".log".
  std::string FileName() const;

 private:
  std::mutex fileLock_;
};

// The debug file store. Keys are exact file names.
class TDebugFiles {
 public:
  TDebugFiles() = default;
  TDebugFiles(const TDebugFiles&) = delete;
  TDebugFiles& operator=(const TDebugFiles&) = delete;

  // Appends line and CR LF to the lines held for fileName.
  void Append(std::string_view fileName, std::string_view line);
  // Replaces the whole text held for fileName.
  void Put(std::string_view fileName, std::string_view text);

  // What is held for fileName; empty when nothing is.
  std::string GetLines(std::string_view fileName) const;
  std::string GetFile(std::string_view fileName) const;

  // Writes every held text to its file as UTF-16LE and empties the store: appended lines are
  // appended to the file (a new file starts with FF FE), whole texts replace the file. A text
  // that cannot be written is kept for the next Flush (lines in front of those appended since,
  // a text unless one was put since) and the first failure is raised after the others were
  // written.
  void Flush();

 private:
  using TTexts = std::map<std::string, std::string, std::less<>>;
  mutable std::mutex lock_;
  TTexts lines_;
  TTexts files_;
};

// The process-wide trace log and debug file store; none until the host creates them.
inline std::atomic<TTraceLog*> TraceLog{nullptr};
inline std::atomic<TDebugFiles*> DebugFiles{nullptr};

// TTraceLog::WriteLine at one level; nothing without a log. The caller keeps the request alive
// for the call (no reference is taken, so a request may trace from its own constructor).
template <int Level>
struct TTraceAtLevel {
  void operator()(TTraceLog* log, ITracedRequest* request, std::string_view category,
                  std::string_view text) const noexcept {
    if (log != nullptr) log->WriteLine(request, Level, category, text);
  }
};

// TraceError(TraceLog, request, category, text) and so on, for the levels 1 to 4.
inline constexpr TTraceAtLevel<1> TraceError;
inline constexpr TTraceAtLevel<2> TraceWarning;
inline constexpr TTraceAtLevel<3> TraceInfo;
inline constexpr TTraceAtLevel<4> TraceDetail;

}  // namespace zolt
