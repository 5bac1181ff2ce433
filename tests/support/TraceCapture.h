#pragma once
// Keeps a test's trace lines: a buffered trace log that records every line, a debug file store,
// and the trace switches on. Everything process-wide is restored when it goes. Lines may arrive
// from other threads: read them through Lines() while those threads run; `lines` is for reading
// once they are done.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/TraceLog.h"

namespace zolt::testsupport {

class TraceCapture {
 public:
  TraceCapture() {
    log_.Buffered = true;
    log_.DefaultEnabled = true;
    log_.OnLog = [this](const std::string& line) {
      const std::lock_guard<std::mutex> hold(lock_);
      lines.push_back(line);
    };
    savedLog_ = TraceLog.exchange(&log_);
    savedFiles_ = DebugFiles.exchange(&files);
    for (int i = 0; i < 5; ++i) saved_[i] = Switch(i).exchange(true);
  }
  ~TraceCapture() {
    for (int i = 0; i < 5; ++i) Switch(i) = saved_[i];
    TraceLog = savedLog_;
    DebugFiles = savedFiles_;
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // A copy of the lines so far.
  std::vector<std::string> Lines() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return lines;
  }
  // Whether a line holds text, and how many do.
  bool Has(std::string_view text) const { return CountOf(text) > 0; }
  int CountOf(std::string_view text) const {
    int count = 0;
    for (const std::string& line : Lines())
      if (line.find(text) != std::string::npos) ++count;
    return count;
  }
  // Every line, each followed by a line break.
  std::string AllText() const {
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    return all;
  }

  std::vector<std::string> lines;
  TDebugFiles files;

 private:
  static std::atomic<bool>& Switch(int i) {
    std::atomic<bool>* switches[] = {&TraceOn, &TraceErrorOn, &TraceWarningOn, &TraceInfoOn,
                                     &TraceDetailOn};
    return *switches[i];
  }

  mutable std::mutex lock_;
  TTraceLog log_;
  TTraceLog* savedLog_ = nullptr;
  TDebugFiles* savedFiles_ = nullptr;
  bool saved_[5] = {};
};

}  // namespace zolt::testsupport
