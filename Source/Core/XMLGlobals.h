#pragma once
// The process-wide switches and records that the host's start-up sets and every request reads.
// The others live with their units: the trace switches (TraceSwitches.h), StatsOn
// (XMLUtilsStats.h), FileStats (XMLUtilsFiles.h), the clock values (XMLUtilsClock.h),
// CheckFileAgeOn and TimingStatsOn (XMLCursor.h), the trace log and debug file store
// (TraceLog.h), the registries (XMLThread.h, RequestList.h).
//
// The switches are read without locks; a change takes effect for work that starts after it.
// The documents are set before requests run.

#include <atomic>

#include "Source/Core/XMLClassesStats.h"
#include "Source/Core/XMLCursor.h"
#include "platform/automation/Ref.h"

namespace zolt {

// Request processing pushes and pops call-stack lines.
inline std::atomic<bool> CallStackOn{true};
// Whether a new HTTP client (TXMLHTTP) takes its proxy from the connection settings and proxy
// scripts (its AutoDetectProxy) rather than going straight to the host.
inline std::atomic<bool> DetectProxyOn{false};
// How often one service name may already stand in a request's service stack before another
// entry is refused.
inline std::atomic<int> MaxXMLServiceDepth{1};

// The timings of response compressions (bookings take the record's own lock).
inline TStats GZipStats;

// The culture and language documents that dates and numbers are formatted and read by; none
// when the application has none (the regional settings apply). Loaded by the start-up before
// requests run, then only read.
inline platform::automation::Ref<IXMLCursor> CultureDoc;
inline platform::automation::Ref<IXMLCursor> LanguageDoc;

}  // namespace zolt
