#pragma once
// Keeps a test's trace lines: a buffered trace log that records every line, a debug file store,
// and the trace switches on. Everything process-wide is restored when it goes.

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
    log_.OnLog = [this](const std::string& line) { lines.push_back(line); };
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

  // Whether a line holds text.
  bool Has(std::string_view text) const {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  std::vector<std::string> lines;
  TDebugFiles files;

 private:
  static std::atomic<bool>& Switch(int i) {
    std::atomic<bool>* switches[] = {&TraceOn, &TraceErrorOn, &TraceWarningOn, &TraceInfoOn,
                                     &TraceDetailOn};
    return *switches[i];
  }

  TTraceLog log_;
  TTraceLog* savedLog_ = nullptr;
  TDebugFiles* savedFiles_ = nullptr;
  bool saved_[5] = {};
};

}  // namespace zolt::testsupport
