/*
 * Builds the XML behind the console's statistics pages: each writer resolves a pool, sums the
 * records of its collections through XMLAdmStatsMerge and appends the figures to the output
 * document. The module, service and query lists come from the pool's first collection, while
 * nearly all the figures are then gathered by name over the whole pool. TRow and the row helpers
 * above the writers fix the order and format of the figures, and the TdmdXMLAdm handlers at the
 * end only pass on the request, its context and the output. Both pool walks hold the pool's lock,
 * so a writer copies names out of one walk before it starts the next.
 */
#include "Source/Modules/XMLAdm/XMLAdmStatsPages.h"

#include <mutex>
#include <vector>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsStats.h"
#include "Source/Data/DacQuery.h"
#include "Source/Modules/XMLAdm/XMLAdmInternal.h"
#include "Source/Modules/XMLAdm/XMLAdmStatsMerge.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "platform/os/RegionalSettings.h"

namespace zolt::XMLAdmStatsPages {
namespace {

using XMLAdmStatsMerge::ForEachCollection;
using XMLAdmStatsMerge::MergeStats;
using XMLAdmStatsMerge::MergeStatsWithFetches;

// Runs write; a failure adds line to the request's error trace and goes on unchanged.
template <class Write>
void Logged(IXMLRequest* request, const std::string& line, Write&& write) {
  // The exception is rethrown after the line is added, so the rest of the page is not written.
  // Nested calls each add their own line, innermost first.
  try {
    write();
  } catch (...) {
    if (request != nullptr) request->LogError(line);
    throw;
  }
}

// Calls visit with the pool's first collection, under the pool's lock; nothing without one.
template <class Visit>
void WithFirstCollection(TXMLCollectionPool& pool, Visit&& visit) {
  // The lock is held for the whole visit, and a std::mutex cannot be taken twice by one thread. So
  // visit must not call pool.Count(), WaitingTicks or ForEachCollection on the same pool.
  const std::lock_guard<std::mutex> hold(pool.Lock);
  if (!pool.Collections.empty() && pool.Collections.front()) visit(*pool.Collections.front());
}

// The three time texts differ in use: Elapsed formats a total, Ms a single booking as an average
// over one, and MsPer a total spread over count bookings. MsPer gives an empty text for a count of
// 0, so a figure without bookings shows as blank.
std::string Elapsed(int64_t ticks) { return XMLUtils::GetCPUTime(ticks); }
std::string Ms(int64_t ticks) { return XMLUtils::GetAverageTime(1, ticks); }
std::string MsPer(int64_t ticks, int64_t count) {
  return count == 0 ? std::string() : XMLUtils::GetAverageTime(static_cast<int>(count), ticks);
}
// Whole-number division that drops the remainder: 7 fetches over 2 requests give "3". A count of 0
// gives an empty text instead of a division by zero.
std::string Div(int64_t value, int64_t count) {
  return count == 0 ? std::string() : std::to_string(value / count);
}

// Date and time follow the regional settings of the system the server runs on, not those of the
// user who opens the page.
std::string StartTimeText() {
  const platform::os::RegionalSettings settings = platform::os::SystemRegionalSettings();
  const platform::os::TDateTime start = XMLApp::ApplicationStartTime();
  return settings.FormatShortDate(start) + " " + settings.FormatLongTime(start);
}

// Takes the pool's lock itself, so it must be called outside WithFirstCollection and
// ForEachCollection.
int64_t WaitingTicks(TXMLCollectionPool& pool) {
  const std::lock_guard<std::mutex> hold(pool.Lock);
  return pool.TotalWaitTicks;
}

// One row element of the service and query pages. In parenthesis mode every non-empty value
// that goes through the row is written as "(" value ")"; an empty one stays empty.
class TRow {
 public:
  // Which extreme comes first: the minimum everywhere but in the open figures of the
  // single-query page.
  enum class TExtremes { MinFirst, MaxFirst };
  // Where the fetch time stands among the fetch figures.
  enum class TFetchOrder { TimeFirst, PerRequestFirst };

  // The element is appended as soon as the row is built, and each later call appends children at
  // once. The order of the calls is therefore the order of the elements in the page.
  TRow(const IXMLCursor::Ref& parent, std::string_view element, bool parenthesis)
      : row_(parent->AppendChild(element, "")), parenthesis_(parenthesis) {}
  // A row over an element that already exists.
  explicit TRow(const IXMLCursor::Ref& element) : row_(element), parenthesis_(false) {}

  // A value through the row's mode.
  TRow& Put(std::string_view name, const std::string& value) {
    // In parenthesis mode "12" becomes "(12)", while an empty value stays empty and never becomes
    // "()".
    row_->AppendChild(name, parenthesis_ && !value.empty() ? "(" + value + ")" : value);
    return *this;
  }
  // A value as it stands (labels, and values that never take the mode).
  TRow& Plain(std::string_view name, const std::string& value) {
    row_->AppendChild(name, value);
    return *this;
  }
  // CPUTime, RequestCount, AverageTime (Total per perCount), LastCPUTime and the extremes of a
  // record (Count, Last, Min, Max, Total), with prefix before each name; RequestCount is
  // requestCount as given.
  template <class Record>
  TRow& Timing(const std::string& prefix, const Record& s, int64_t perCount,
               const std::string& requestCount, bool requestCountThroughMode = true,
               TExtremes extremes = TExtremes::MinFirst) {
    // Record is a template parameter because both TStats and TXMLInstructionStats pass through
    // here; they share the fields but no common statistics type. perCount is separate from s.Count
    // so that a fetch row can spread its time over the instruction's runs.
    Put(prefix + "CPUTime", Elapsed(s.Total));
    if (requestCountThroughMode)
      Put(prefix + "RequestCount", requestCount);
    else
      Plain(prefix + "RequestCount", requestCount);
    Put(prefix + "AverageTime", MsPer(s.Total, perCount));
    Put(prefix + "LastCPUTime", Ms(s.Last));
    return Extremes(prefix, s, extremes);
  }
  // The totals of a service or a gram: CPUTime, LastCPUTime, MinCPU, MaxCPU, RequestCount and
  // AverageTime (Total per Count), with prefix before each name.
  TRow& Totals(const std::string& prefix, const TStats& s) {
    // Uses the same figures as Timing in another order: the extremes come before the request count
    // and the average.
    Put(prefix + "CPUTime", Elapsed(s.Total));
    Put(prefix + "LastCPUTime", Ms(s.Last));
    Extremes(prefix, s, TExtremes::MinFirst);
    Put(prefix + "RequestCount", std::to_string(s.Count));
    return Put(prefix + "AverageTime", MsPer(s.Total, s.Count));
  }
  // Fetches (fetchesText), AverageFetchTime (total per fetches) and AverageFetchesPerRequest
  // (fetches div requests), the last two in order.
  TRow& FetchFigures(const std::string& fetchesText, int64_t fetches, int64_t requests,
                     int64_t total, TFetchOrder order) {
    // With 40 fetches, 4 requests and a total of 800 ticks, the row shows 10 fetches per request
    // and the time of 20 ticks per fetch. Zero fetches or zero requests leave the matching average
    // empty.
    Put("Fetches", fetchesText);
    if (order == TFetchOrder::TimeFirst) Put("AverageFetchTime", MsPer(total, fetches));
    Put("AverageFetchesPerRequest", Div(fetches, requests));
    if (order == TFetchOrder::PerRequestFirst) Put("AverageFetchTime", MsPer(total, fetches));
    return *this;
  }
  const IXMLCursor::Ref& Cursor() const { return row_; }

 private:
  template <class Record>
  TRow& Extremes(const std::string& prefix, const Record& s, TExtremes order) {
    const bool minFirst = order == TExtremes::MinFirst;
    // Name and value are picked by the same flag, so changing the order can never put the minimum
    // under the name of the maximum.
    Put(prefix + (minFirst ? "MinCPU" : "MaxCPU"), Ms(minFirst ? s.Min : s.Max));
    return Put(prefix + (minFirst ? "MaxCPU" : "MinCPU"), Ms(minFirst ? s.Max : s.Min));
  }

  IXMLCursor::Ref row_;
  bool parenthesis_;
};

// The event row: one stage's record, left out when it was never booked.
void EventRow(const IXMLCursor::Ref& parent, const TStats& r, std::string_view label,
              const std::string& text, bool parenthesis) {
  // Returns before a TRow exists, because building one would already leave an empty Event element
  // in the page.
  if (r.Count == 0) return;
  TRow(parent, "Event", parenthesis)
      .Plain(label, text)
      .Timing("", r, r.Count, std::to_string(r.Count));
}

// The fetch row: the per-iteration events of a looping instruction, against its run count.
void FetchRow(const IXMLCursor::Ref& parent, const TStats& r, const TXMLInstructionStats& e,
              std::string_view label, const std::string& text, bool parenthesis) {
  // r counts iterations and e counts runs. With 40 bookings over 4 runs, AverageTime is a quarter
  // of the total, AverageFetchTime a fortieth, and AverageFetchesPerRequest is 10. RequestCount
  // stays empty, as the iterations are shown under Fetches.
  if (r.Count == 0) return;
  TRow(parent, "Event", parenthesis)
      .Plain(label, text)
      .Timing("", r, e.Count, "", false)
      .FetchFigures(std::to_string(r.Count), r.Count, e.Count, r.Total,
                    TRow::TFetchOrder::TimeFirst);
}

// The query row: execution and open figures of one query.
void QueryRow(const IXMLCursor::Ref& parent, const std::string& name, const TStats& q,
              const TStats& o) {
  // The fetch figures belong to the execution record q; the open record o supplies only timings,
  // whose names carry the prefix "Open" to keep them apart within the same element.
  TRow(parent, "Query", false)
      .Plain("Name", name)
      .Timing("", q, q.Count, std::to_string(q.Count))
      .FetchFigures(std::to_string(q.Fetches), q.Fetches, q.Count, q.Total,
                    TRow::TFetchOrder::TimeFirst)
      .Timing("Open", o, o.Count, std::to_string(o.Count));
}

// The multi-line text: one LINE per line (CR, LF or CR LF end a line); nothing for no text.
void MultiLine(IXMLRequest* request, const IXMLCursor::Ref& parent, std::string_view name,
               const std::string& text) {
  // request may be null, as on the single-query page; a failure then passes on without a trace
  // line.
  Logged(request, "ZOLT_StatsXMLComponent.ProcessMultiLine", [&] {
    if (text.empty()) return;
    const IXMLCursor::Ref element = parent->AppendChild(name, "");
    TWideStrings lines;
    lines.SetText(text);
    for (int i = 0; i < lines.Count(); ++i) element->AppendChild("LINE", lines.Strings(i));
  });
}

// Lines are joined with CR LF and none follows the last one, so MultiLine splits the text into the
// same lines again.
std::string QuerySQL(const TDacQuery& query) {
  std::string sql;
  const TWideStrings& lines = query.SQL();
  for (int i = 0; i < lines.Count(); ++i) sql += (i == 0 ? "" : "\r\n") + lines.Strings(i);
  return sql;
}

// The component of module named name (any case) when it is a query.
TDacQuery* ModuleQuery(TXMLModule& module, std::string_view name) {
  // A dynamic_cast of null yields null, so a missing component and one of another type give the
  // same result, and callers need a single check.
  return dynamic_cast<TDacQuery*>(module.FindComponent(name));
}

// Matches the module by name in each collection and skips collections without it. The walk takes
// the pool's lock, so this must not run inside WithFirstCollection.
TStats ModuleSum(TXMLCollectionPool& pool, const std::string& name) {
  TStats sum;
  ForEachCollection(pool, [&](IXMLCollection2& collection) {
    if (TXMLModule* module = collection.GetModule(name)) MergeStats(sum, module->Stats);
  });
  return sum;
}

std::string CannotFindModule(std::string_view name) {
  return "Cannot find XMLModule: " + std::string(name);
}

}  // namespace

void WriteStats(TXMLApplication& app, IXMLRequest* request, const IXMLCursor::Ref& output) {
  // These records belong to the application as a whole or to shared globals, so no merge over
  // collections is needed; they are written straight into the page.
  const IXMLCursor::Ref application =
      XMLUtils::StatsToXML(output, "XMLApplicationStats", app.Stats, false);
  application->AppendChild("StartTime", StartTimeText());
  application->AppendChild("XMLServicesCount", std::to_string(app.ActionPoolCount()));
  XMLUtils::StatsToXML(application, "ReadClientStats", app.ReadClientStats, false);
  XMLUtils::StatsToXML(application, "StreamStats", app.StreamStats, false);
  XMLUtils::StatsToXML(application, "StatsGZip", GZipStats, false);
  XMLUtils::StatsToXML(application, "InitializeStats", app.InitializeStats, false);
  XMLUtils::StatsToXML(application, "StatsIO", XMLUtils::FileStats, false);
  const IXMLCursor::Ref pools = output->AppendChild("PoolsStats", "");
  for (const auto& pool : app.Pools) {
    Logged(request, "TdmdXMLAdm.ZOLT_Stats.AddPoolStats", [&] {
      // The dispatch, wait and database records are copied first, so that all figures on the line
      // taken from one record come from the same moment, even while requests go on booking.
      const TStats stats(pool->DispatchStats);
      const TStats overhead(pool->WaitStats);
      const TStats db(pool->DBStats);
      const IXMLCursor::Ref line = XMLUtils::StatsToXML(pools, "PoolStats", stats, false);
      line->AppendChild("Name", pool->Name);
      line->AppendChild("Count", std::to_string(pool->Count()));
      line->AppendChild("OverHeadAverageTime",
                        XMLUtils::GetAverageTime(overhead.Count, overhead.Total));
      // Waiting and database time are divided by the number of dispatches, not by their own
      // bookings. With 10 dispatches and 30 database bookings totalling 600 ticks, the database
      // average is 60 ticks per dispatch, not 20 per booking.
      line->AppendChild("WaitingAverageTime",
                        XMLUtils::GetAverageTime(stats.Count, WaitingTicks(*pool)));
      line->AppendChild("DBAverageTime", XMLUtils::GetAverageTime(stats.Count, db.Total));
    });
  }
}

void WritePoolStats(TXMLApplication& app, IXMLRequest* request, IXMLContext& context,
                    const IXMLCursor::Ref& output) {
  const std::string poolName = context.GetValue("ZOLT_Pool");
  TXMLCollectionPool& pool = XMLAdm::RequirePool(poolName, "TdmdXMLAdm.ZOLT_PoolStats");
  output->SetValue("ZOLT_Pool", poolName);
  XMLUtils::StatsToXML(output, "XMLApplicationStats", app.Stats, false)
      ->AppendChild("StartTime", StartTimeText());

  const TStats stats(pool.DispatchStats);
  const IXMLCursor::Ref poolStats = XMLUtils::StatsToXML(output, "PoolStats", stats, false);
  // Count() and WaitingTicks both take the pool's lock, so they are read here, before the walk
  // over the first collection begins.
  poolStats->AppendChild("Count", std::to_string(pool.Count()));
  poolStats->AppendChild("WaitingAverageTime",
                         XMLUtils::GetAverageTime(stats.Count, WaitingTicks(pool)));
  XMLUtils::StatsToXML(poolStats, "OverheadStats", pool.WaitStats, false);
  XMLUtils::StatsToXML(poolStats, "DBStats", pool.DBStats, false);
  // Module names are copied out while the lock is held. The sums below take the lock again for
  // each name, which would be impossible inside the visit, and no module pointer outlives it.
  std::vector<std::string> modules;
  Logged(request, "TdmdXMLAdm.ZOLT_PoolStats.AddXMLCollectionStats", [&] {
    // The component counts and the authentication, bypass and dispatch records below are those of
    // the first collection alone; they are not summed over the pool. An empty pool leaves them out
    // and yields an empty module list.
    WithFirstCollection(pool, [&](IXMLCollection2& first) {
      poolStats->AppendChild("ComponentCount", std::to_string(first.GetComponentCount()));
      const TXMLCollection* collection = TXMLCollection::From(&first);
      poolStats->AppendChild(
          "QueriesCount",
          std::to_string(collection != nullptr ? collection->NamedQueries.Count() : 0));
      poolStats->AppendChild("DatabaseCount", std::to_string(first.GetDatabaseCount()));
      XMLUtils::StatsToXML(poolStats, "OnAuthenticateStats", first.GetOnAuthenticateStats(), false);
      XMLUtils::StatsToXML(poolStats, "OnAuthorizeStats", first.GetOnAuthorizeStats(), false);
      XMLUtils::StatsToXML(poolStats, "OnByPassStats", first.GetOnByPassStats(), false);
      XMLUtils::StatsToXML(poolStats, "BeforeDispatchStats", first.GetBeforeDispatchStats(), false);
      XMLUtils::StatsToXML(poolStats, "AfterDispatchStats", first.GetAfterDispatchStats(), false);
      for (int i = 0; i < first.GetModuleCount(); ++i)
        if (auto* module = dynamic_cast<TXMLModule*>(first.GetModuleNo(i)))
          modules.push_back(module->Name());
    });
  });

  const IXMLCursor::Ref list = output->AppendChild("Modules", "");
  list->AppendChild("Count", std::to_string(modules.size()));
  // Adds up the finished module sums instead of walking the pool once more. Last is therefore the
  // first non-zero one in the order of the module list.
  TStats all;
  for (const std::string& name : modules) {
    Logged(request, "TdmdXMLAdm.ZOLT_PoolStats.AddStatsForModule - Name=" + name, [&] {
      const TStats sum = ModuleSum(pool, name);
      XMLUtils::StatsToXML(list, "Module", sum, false)->AppendChild("Name", name);
      MergeStats(all, sum);
    });
  }
  XMLUtils::StatsToXML(output, "XMLModulesStats", all, false);
}

void WriteStatsXMLModule(IXMLRequest* request, IXMLContext& context,
                         const IXMLCursor::Ref& output) {
  const std::string moduleName = context.GetValue("XMLModule");
  const std::string poolName = context.GetValue("ZOLT_Pool");
  TXMLCollectionPool& pool = XMLAdm::RequirePool(poolName, "TdmdXMLAdm.ZOLT_StatsXMLModule");
  const IXMLCursor::Ref module = output->AppendChild("XMLModule", "");
  output->SetValue("ZOLT_Pool", poolName);
  module->SetValue("Name", moduleName);
  const IXMLCursor::Ref services = module->AppendChild("XMLServices", "");
  const IXMLCursor::Ref queries = module->AppendChild("Queries", "");

  TWideStrings serviceNames;
  TWideStrings queryNames;
  std::vector<std::string> withXSL;
  // The first collection decides which services and queries are listed. An unknown module throws
  // inside the visit; the lock guard releases the pool's lock as the exception leaves.
  WithFirstCollection(pool, [&](IXMLCollection2& first) {
    TXMLModule* found = first.GetModule(moduleName);
    if (found == nullptr) throw Exception(CannotFindModule(moduleName));
    for (int i = 0; i < found->ComponentCount(); ++i) {
      TComponent* component = found->Components(i);
      if (auto* action = dynamic_cast<TCustomXMLComponent*>(component)) {
        serviceNames.Add(action->Name());
        // Kept as a separate list of upper-case names, because serviceNames is sorted afterwards
        // and positions would no longer match.
        if (!action->XSL().empty()) withXSL.push_back(WideUpperCase(action->Name()));
      } else if (dynamic_cast<TDacQuery*>(component) != nullptr) {
        queryNames.Add(component->Name());
      }
    }
  });
  serviceNames.Sort();
  queryNames.Sort();

  for (int i = 0; i < serviceNames.Count(); ++i) {
    const std::string& name = serviceNames.Strings(i);
    Logged(request, "TdmdXMLAdm.ZOLT_StatsXMLModule.AddStatsForXMLService - Name=" + name, [&] {
      TStats sum;
      ForEachCollection(pool, [&](IXMLCollection2& collection) {
        // The service is looked up in the collection directly, not through its module. The cast
        // drops both a missing component and one that is no service, so neither adds anything.
        if (auto* action = dynamic_cast<TCustomXMLComponent*>(collection.GetComponent(name)))
          MergeStats(sum, action->Service().XMLServiceStats);
      });
      const IXMLCursor::Ref row = XMLUtils::StatsToXML(services, "XMLService", sum, false);
      row->AppendChild("Name", name);
      for (const std::string& upper : withXSL)
        if (upper == WideUpperCase(name)) row->AppendChild("XSL", "1");
    });
  }
  for (int i = 0; i < queryNames.Count(); ++i) {
    const std::string& name = queryNames.Strings(i);
    Logged(request, "TdmdXMLAdm.ZOLT_StatsXMLModule.AddStatsForQuery - Name=" + name, [&] {
      TStats sum;
      ForEachCollection(pool, [&](IXMLCollection2& collection) {
        // A collection without the module ends the page with an exception, whereas a module that
        // merely lacks the query is skipped for that collection.
        TXMLModule* instance = collection.GetModule(moduleName);
        if (instance == nullptr) throw Exception(CannotFindModule(moduleName));
        if (TDacQuery* query = ModuleQuery(*instance, name)) MergeStats(sum, query->Stats());
      });
      XMLUtils::StatsToXML(queries, "Query", sum, false)->AppendChild("Name", name);
    });
  }
}

void WriteListPerformanceCounter(IXMLContext& context, const IXMLCursor::Ref& output) {
  TXMLCollectionPool& pool =
      XMLAdm::RequirePool(context.GetValue("ZOLT_Pool"), "TdmdXMLAdm.ZOLT_ListPerformanceCounter");
  TWideStrings counters;
  // Owns the sums, while counters holds only raw pointers to them. Each sum is allocated on its
  // own, so growth of the vector does not move it and the pointers stay valid.
  std::vector<std::unique_ptr<TStatsObject>> sums;
  ForEachCollection(pool, [&](IXMLCollection2& collection) {
    const auto profile = collection.GetProfileStats();
    if (!profile) return;
    for (int i = 0; i < profile->Count(); ++i) {
      // The profile list keeps the address of a TStats in the flags slot of each entry, hence the
      // cast from a number to a pointer. An entry whose slot is 0 has no record and is skipped.
      const auto* stats = reinterpret_cast<const TStats*>(profile->GetFlagsFromIndex(i));
      if (stats == nullptr) continue;
      const std::string name = profile->GetName(i);
      int index = counters.IndexOf(name);
      // The first collection that reports a name creates its sum, and later ones add to it. The
      // page thus shows the union of all counters, not just those of the first collection.
      if (index < 0) {
        sums.push_back(std::make_unique<TStatsObject>());
        index = counters.AddObject(name, sums.back().get());
      }
      MergeStats(static_cast<TStatsObject*>(counters.Objects(index))->Stats, *stats);
    }
  });
  // Sorted only after the walk, so the page is ordered by name whatever order the collections
  // reported the counters in.
  counters.Sort();
  for (int i = 0; i < counters.Count(); ++i)
    XMLUtils::StatsToXML(output, "PerformanceCounterStats",
                         static_cast<TStatsObject*>(counters.Objects(i))->Stats, false)
        ->AppendChild("Name", counters.Strings(i));
}

void WriteStatsXMLService(IXMLRequest* request, IXMLContext& context,
                          const IXMLCursor::Ref& output) {
  const std::string poolName = context.GetValue("ZOLT_Pool");
  output->SetValue("ZOLT_Pool", poolName);
  const std::string serviceName = context.GetValue("XMLService");
  // Without a service name the page holds only the pool name, and the pool is not even looked up.
  if (serviceName.empty()) return;
  TXMLCollectionPool& pool = XMLAdm::RequirePool(poolName, "TdmdXMLAdm.ZOLT_StatsXMLService");
  // When the request names no module, the owner of the service in the first collection is stored
  // in the request's context. The output line below reads it from there, so this step must come
  // first.
  if (context.GetValue("XMLModule").empty()) {
    WithFirstCollection(pool, [&](IXMLCollection2& first) {
      TComponent* component = first.GetComponent(serviceName);
      if (component != nullptr && component->Owner() != nullptr)
        context.SetValue("XMLModule", component->Owner()->Name());
    });
  }
  output->SetValue("XMLModule", context.GetValue("XMLModule"));
  const IXMLCursor::Ref stats = output->AppendChild("XMLServiceStats", "");

  TXMLInstructionStatsList list;
  TXMLServiceEventStats events;
  const TStats totals = XMLAdmStatsMerge::AddXMLServiceStats(pool, serviceName, events, list);
  stats->AppendChild("XMLService", serviceName);
  // Wraps the existing element instead of appending one, so the totals become direct children of
  // XMLServiceStats.
  TRow(stats).Totals("", totals);

  // The event rows follow the stages of a run: those before the gram here, the instructions next,
  // and the stages after the gram below the loop. Stages without bookings leave no row.
  EventRow(stats, events.BeforeXMLService, "Operation", "BeforeXMLService", false);
  EventRow(stats, events.StandardParams, "Operation", "StandardParams", false);
  EventRow(stats, events.BeforeXMLGram, "Operation", "BeforeXMLGram", false);

  int64_t instructionTime = 0;
  int64_t fetches = 0;
  for (int i = 0; i < list.Count(); ++i) {
    const TXMLInstructionStats& e = list.Entry(i);
    TRow instruction(stats, "XMLInstruction", false);
    // Refers to the cursor inside instruction, so it is valid only for this pass of the loop.
    const IXMLCursor::Ref& row = instruction.Cursor();
    // Rows nested in an instruction use parenthesis mode, which sets their figures apart from the
    // instruction's own. This row comes before Operation and Name because it is appended first.
    EventRow(row, e.BeforeStats, "Statement", "BeforeInstruction", true);
    instruction.Plain("Operation", e.Operation).Plain("Name", e.Name);
    MultiLine(request, row, "Statement", e.Statement);
    instruction.Timing("", e, e.Count, std::to_string(e.Count))
        .FetchFigures(std::to_string(e.Fetches), e.Fetches, e.Count, e.Total,
                      TRow::TFetchOrder::PerRequestFirst);
    FetchRow(row, e.BeforeInternalStats, e, "Statement", "BeforeInternalInstruction", true);
    FetchRow(row, e.AfterInternalStats, e, "Statement", "AfterInternalInstruction", true);
    EventRow(row, e.AfterStats, "Statement", "AfterInstruction", true);
    // Both query records are created together, so testing one is enough before dereferencing the
    // two.
    if (e.QueryStats) QueryRow(row, e.QueryName, *e.QueryStats, *e.QueryOpenStats);
    if (e.SubQueryStats.Count() > 0) {
      const IXMLCursor::Ref subQueries = row->AppendChild("Queries", "");
      // Execution and open sums of a sub-query are paired by position, so the two lists must have
      // the same length and order; the name is taken from the first.
      for (int q = 0; q < e.SubQueryStats.Count(); ++q)
        QueryRow(subQueries, e.SubQueryStats.Strings(q),
                 static_cast<TStatsObject*>(e.SubQueryStats.Objects(q))->Stats,
                 static_cast<TStatsObject*>(e.SubQueryOpenStats.Objects(q))->Stats);
    }
    instructionTime += e.Total;
    fetches += e.Fetches;
  }

  EventRow(stats, events.AfterXMLGram, "Operation", "AfterXMLGram", false);
  EventRow(stats, events.BeforeXSL, "Operation", "BeforeXSL", false);
  EventRow(stats, events.XSL, "Operation", "XSL", false);
  EventRow(stats, events.AfterXSL, "Operation", "AfterXSL", false);
  EventRow(stats, events.AfterXMLService, "Operation", "AfterXMLService", false);

  // The prefix keeps the gram's totals distinct from the service's totals, which are children of
  // the same element.
  TRow(stats).Totals("XMLGram", events.XMLGram);
  stats->AppendChild("DataFetches", std::to_string(fetches));
  // Fetches are set against the runs of the service, and instruction time against the fetches.
  // With 30 fetches, 4 runs and 900 ticks of instruction time, the page shows 7 fetches per
  // request and the time of 30 ticks per fetch.
  stats->AppendChild("DataAverageFetchesPerRequest", Div(fetches, totals.Count));
  stats->AppendChild("DataAverageFetchTime", MsPer(instructionTime, fetches));
}

void WriteStatsQuery(IXMLContext& context, const IXMLCursor::Ref& output) {
  std::string queryName = context.GetValue("Query");
  if (queryName.empty()) return;
  std::string moduleName = context.GetValue("XMLModule");
  // A qualified name is split at its first point, and only when the request gives no module:
  // "A.B.C" becomes module "A" and query "B.C". A name without a point leaves the module empty and
  // is looked up among the collection's named queries.
  if (const size_t point = queryName.find('.'); moduleName.empty() && point != std::string::npos) {
    moduleName = queryName.substr(0, point);
    queryName = queryName.substr(point + 1);
  }
  const std::string poolName = context.GetValue("ZOLT_Pool");
  TXMLCollectionPool& pool = XMLAdm::RequirePool(poolName, "TdmdXMLAdm.ZOLT_StatsQuery");
  TStats sum;
  TStats open;
  std::string statement;
  // The walk cannot be stopped from inside visit, so once one collection fails to yield the query
  // this flag turns the remaining visits into no-ops.
  bool complete = true;
  ForEachCollection(pool, [&](IXMLCollection2& collection) {
    if (!complete) return;
    TDacQuery* query = nullptr;
    if (moduleName.empty()) {
      const TXMLCollection* instance = TXMLCollection::From(&collection);
      const int index = instance != nullptr ? instance->NamedQueries.IndexOf(queryName) : -1;
      if (index >= 0) query = dynamic_cast<TDacQuery*>(instance->NamedQueries.Objects(index));
    } else {
      TXMLModule* module = collection.GetModule(moduleName);
      if (module == nullptr) throw Exception(CannotFindModule(moduleName));
      TComponent* component = module->FindComponent(queryName);
      if (component == nullptr) throw Exception("Cannot find Query: " + queryName);
      // With a module given, a missing module or component throws, but a component that is not a
      // query gives null here and ends in an empty page.
      query = dynamic_cast<TDacQuery*>(component);
    }
    if (query == nullptr) {
      complete = false;
      return;
    }
    MergeStatsWithFetches(sum, query->Stats());
    MergeStats(open, query->OpenStats());
    // The text comes from the first collection whose query has any SQL; later ones are not
    // compared with it.
    if (statement.empty()) statement = QuerySQL(*query);
  });
  // Nothing has been written to the output so far, so giving up here leaves no half-built page.
  if (!complete) return;

  output->SetValue("XMLModule", moduleName);
  output->SetValue("ZOLT_Pool", poolName);
  TRow row(output, "Query", false);
  row.Plain("Name", queryName)
      .Timing("", sum, sum.Count, std::to_string(sum.Count))
      .Timing("Open", open, open.Count, std::to_string(open.Count), true, TRow::TExtremes::MaxFirst)
      .FetchFigures(std::to_string(sum.Fetches), sum.Fetches, sum.Count, sum.Total,
                    TRow::TFetchOrder::PerRequestFirst);
  MultiLine(nullptr, row.Cursor(), "Statement", statement);
}

void WriteStatsQueries(IXMLContext& context, const IXMLCursor::Ref& output) {
  const IXMLCursor::Ref queries = output->AppendChild("Queries", "");
  const std::string poolName = context.GetValue("ZOLT_Pool");
  output->AppendChild("ZOLT_Pool", poolName);
  TXMLCollectionPool& pool = XMLAdm::RequirePool(poolName, "TdmdXMLAdm.ZOLT_StatsQueries");
  // Count() takes the pool's lock, so it is called before the walk. An empty pool leaves an empty
  // Queries element without any totals.
  if (pool.Count() == 0) return;
  TWideStrings keys;
  std::vector<std::unique_ptr<TQueryRec>> records;
  WithFirstCollection(pool, [&](IXMLCollection2& first) {
    const TXMLCollection* collection = TXMLCollection::From(&first);
    if (collection == nullptr) return;
    for (int i = 0; i < collection->NamedQueries.Count(); ++i) {
      auto* query = dynamic_cast<TDacQuery*>(collection->NamedQueries.Objects(i));
      if (query == nullptr) continue;
      auto record = std::make_unique<TQueryRec>();
      record->Module = query->Owner() != nullptr ? query->Owner()->Name() : "";
      record->Query = query->Name();
      // The key is "Module.Query", or the bare query name without an owner, and the same text is
      // passed to GetDacQuery for each collection below. Including the module keeps equal query
      // names in different modules apart.
      keys.AddObject(record->Module.empty() ? record->Query : record->Module + "." + record->Query,
                     record.get());
      // Moving the unique_ptr does not move the record itself, so the raw pointer already stored
      // in keys stays valid as long as records lives.
      records.push_back(std::move(record));
    }
  });
  keys.Sort();

  TStats total;
  for (int i = 0; i < keys.Count(); ++i) {
    const auto* record = static_cast<const TQueryRec*>(keys.Objects(i));
    TStats sum;
    ForEachCollection(pool, [&](IXMLCollection2& collection) {
      if (TDacQuery* query = collection.GetDacQuery(keys.Strings(i)))
        MergeStatsWithFetches(sum, query->Stats());
    });
    // Unlike the other pages, a query that never ran shows empty texts for its request and fetch
    // counts instead of "0".
    TRow(queries, "Query", false)
        .Plain("Name", record->Query)
        .Plain("XMLModule", record->Module)
        .Timing("", sum, sum.Count, sum.Count == 0 ? "" : std::to_string(sum.Count))
        .FetchFigures(sum.Fetches == 0 ? "" : std::to_string(sum.Fetches), sum.Fetches, sum.Count,
                      sum.Total, TRow::TFetchOrder::PerRequestFirst);
    // Only the three fields needed for the totals are added; extremes and last time have no
    // meaning across different queries here and are not written.
    total.Total += sum.Total;
    total.Count += sum.Count;
    total.Fetches += sum.Fetches;
  }
  queries->SetValue("TotalCPUTime", Elapsed(total.Total));
  queries->SetValue("TotalRequestCount", std::to_string(total.Count));
  // The average is taken from the summed totals, not from the averages of the rows. One run of 100
  // ticks and nine runs totalling 100 give 200 / 10 = 20 ticks.
  queries->SetValue("TotalAverageTime", MsPer(total.Total, total.Count));
  queries->SetValue("TotalFetches", std::to_string(total.Fetches));
  queries->SetValue("TotalAverageFetchesPerRequest", Div(total.Fetches, total.Count));
  queries->SetValue("TotalAverageFetchTime", MsPer(total.Total, total.Fetches));
}

}  // namespace zolt::XMLAdmStatsPages

namespace zolt {

using platform::automation::Ref;

void TdmdXMLAdm::ZOLT_StatsAfterXMLGram(IXMLGram*, TDocument, TDocument OutputDoc) {
  XMLAdmStatsPages::WriteStats(XMLAdm::Application(), GetXMLRequest().get(), OutputDoc);
}

void TdmdXMLAdm::ZOLT_PoolStatsAfterXMLGram(IXMLGram*, TDocument, TDocument OutputDoc) {
  // The reference is kept in a local because both the request and its context are handed to the
  // writer, and the request must stay alive until the writer returns.
  const Ref<IXMLRequest2> request = GetXMLRequest();
  XMLAdmStatsPages::WritePoolStats(XMLAdm::Application(), request.get(), *request->Context(),
                                   OutputDoc);
}

void TdmdXMLAdm::ZOLT_StatsXMLModuleAfterXMLGram(IXMLGram*, TDocument, TDocument OutputDoc) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  XMLAdmStatsPages::WriteStatsXMLModule(request.get(), *request->Context(), OutputDoc);
}

void TdmdXMLAdm::ZOLT_ListPerformanceCounterBeforeXMLGram(IXMLGram*, TDocument, TDocument OutputDoc,
                                                          bool&) {
  // The temporary request reference lives until the end of the full expression, so the context
  // stays valid for the whole call.
  XMLAdmStatsPages::WriteListPerformanceCounter(*GetXMLRequest()->Context(), OutputDoc);
}

void TdmdXMLAdm::ZOLT_StatsXMLServiceAfterXMLGram(IXMLGram*, TDocument, TDocument OutputDoc) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  XMLAdmStatsPages::WriteStatsXMLService(request.get(), *request->Context(), OutputDoc);
}

void TdmdXMLAdm::ZOLT_StatsQueryBeforeXMLGram(IXMLGram*, TDocument, TDocument OutputDoc, bool&) {
  XMLAdmStatsPages::WriteStatsQuery(*GetXMLRequest()->Context(), OutputDoc);
}

void TdmdXMLAdm::ZOLT_StatsQueriesBeforeXMLGram(IXMLGram*, TDocument, TDocument OutputDoc, bool&) {
  XMLAdmStatsPages::WriteStatsQueries(*GetXMLRequest()->Context(), OutputDoc);
}

}  // namespace zolt
