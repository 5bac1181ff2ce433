#pragma once
// The process-wide trace switches and the way request-less trace lines leave the units below
// the trace log.
//
// Callers test a level's switch before they build a line's text. The trace log, once the host
// has created it, installs itself as the writer; until then (and in programs without one) lines
// go nowhere. The switches are read without locks; installing the writer is thread-safe.

#include <atomic>
#include <string_view>

namespace zolt {

inline std::atomic<bool> TraceOn{false};         // master switch, tested by the trace log
inline std::atomic<bool> TraceErrorOn{false};    // level 1
inline std::atomic<bool> TraceWarningOn{false};  // level 2
inline std::atomic<bool> TraceInfoOn{false};     // level 3
inline std::atomic<bool> TraceDetailOn{false};   // level 4

// Receives a line without a request. Must not throw.
using TTraceWriter = void (*)(int level, std::string_view category, std::string_view text);

// Installs the writer (null removes it).
void SetTraceWriter(TTraceWriter writer) noexcept;

// Hands one line to the installed writer, if any. Never throws.
void TraceLine(int level, std::string_view category, std::string_view text) noexcept;

}  // namespace zolt
