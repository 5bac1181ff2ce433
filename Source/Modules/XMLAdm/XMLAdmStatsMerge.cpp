/*
 * Adds up the figures of one service over the collections of a pool. AddXMLServiceStats walks the
 * collections under the pool's lock, lets the first gram that has instructions lay out the rows,
 * one per instruction, and then adds the figures of each collection holding the service into those
 * rows by instruction name. Data instructions also bring in the figures of their queries, where
 * parameter queries are matched by position. The sums go into objects the caller passes in, and
 * the instruction list owns its rows.
 */
#include "Source/Modules/XMLAdm/XMLAdmStatsMerge.h"

#include <mutex>

#include "Source/Data/DacQuery.h"
#include "Source/Instructions/DataInstruction.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/Gram/XMLGram.h"
#include "Source/Server/Gram/XMLInstruction.h"
#include "Source/Server/Service/XMLService.h"

namespace zolt {

TXMLInstructionStats::TXMLInstructionStats() = default;

TXMLInstructionStats::~TXMLInstructionStats() {
  // Both lists hold plain pointers to the objects PositionEntry created, so they are freed here.
  for (TWideStrings* list : {&SubQueryStats, &SubQueryOpenStats})
    for (int i = 0; i < list->Count(); ++i) delete list->Objects(i);
}

TXMLInstructionStatsList::~TXMLInstructionStatsList() {
  for (int i = 0; i < Count(); ++i) delete Objects(i);
}

TXMLInstructionStats& TXMLInstructionStatsList::Entry(int index) const {
  // The cast is unchecked: index must be in range, and the list may hold nothing but
  // TXMLInstructionStats objects.
  return *static_cast<TXMLInstructionStats*>(Objects(index));
}

namespace XMLAdmStatsMerge {
namespace {

// The sub-query sum at position index of list; appended under name when the list is shorter.
TStats& PositionEntry(TWideStrings& list, int index, const std::string& name) {
  while (list.Count() <= index) list.AddObject(name, new TStatsObject());
  // Position decides, not name: two queries of the same name keep separate sums, and a slot that
  // already exists keeps its first name.
  return static_cast<TStatsObject*>(list.Objects(index))->Stats;
}

// The own record of an instruction, added into the plain fields of its entry.
void MergeInstructionRecord(TXMLInstructionStats& entry, const TStats& record) {
  // The entry keeps its figures as plain fields, so they pass through a TStats to get the same
  // merge rules. A field left out of either half would lose its running sum.
  TStats sum;
  sum.Count = entry.Count;
  sum.Last = entry.Last;
  sum.Min = entry.Min;
  sum.Max = entry.Max;
  sum.Total = entry.Total;
  sum.Fetches = entry.Fetches;
  MergeStatsWithFetches(sum, record);
  entry.Count = sum.Count;
  entry.Last = sum.Last;
  entry.Min = sum.Min;
  entry.Max = sum.Max;
  entry.Total = sum.Total;
  entry.Fetches = sum.Fetches;
}

std::string QueryComponentName(const TDacQuery& query, std::string_view listed) {
  return query.Name().empty() ? std::string(listed) : query.Name();
}

}  // namespace

// Count and Total add up, Max and Min widen, and Last keeps the first non-zero value. Count 2,
// Total 30, Last 12, Min 10, Max 20 merged with a single run of 5 gives 3, 35, 12, 5, 20. Fetches
// are left alone, and target is changed without a lock.
void MergeStats(TStats& target, const TStats& source) {
  const TStats copy(source);  // under the source's own lock
  target.Count += copy.Count;
  if (target.Last == 0) target.Last = copy.Last;
  target.Total += copy.Total;
  if (copy.Max > target.Max) target.Max = copy.Max;
  if (copy.Min < target.Min) target.Min = copy.Min;
}

void MergeStatsWithFetches(TStats& target, const TStats& source) {
  // One copy serves both steps, so the fetches belong to the same moment as the other figures.
  const TStats copy(source);
  MergeStats(target, copy);
  target.Fetches += copy.Fetches;
}

void ForEachCollection(TXMLCollectionPool& pool,
                       const std::function<void(IXMLCollection2& collection)>& visit) {
  // The lock is held during each visit and std::mutex is not recursive, so visit must not call
  // anything that locks this pool again, such as XMLAdm::FirstCollection.
  const std::lock_guard<std::mutex> hold(pool.Lock);
  for (const auto& collection : pool.Collections)
    if (collection) visit(*collection);
}

TStats AddXMLServiceStats(TXMLCollectionPool& pool, std::string_view serviceName,
                          TXMLServiceEventStats& events, TXMLInstructionStatsList& list) {
  TStats totals;
  ForEachCollection(pool, [&](IXMLCollection2& collection) {
    auto* component = dynamic_cast<TCustomXMLComponent*>(collection.GetComponent(serviceName));
    // Leaves only this visit; the walk goes on with the next collection.
    if (component == nullptr) return;
    TXMLService& service = component->Service();
    TXMLGram* gram = service.Gram;
    // Rows are laid out once, while the list is empty; later collections only add to them. This
    // must precede AddInstructionStats, which skips names without a row.
    if (list.Count() == 0 && gram != nullptr && gram->Instructions)
      BuildInstructionStatsList(*gram->Instructions, list);
    MergeStats(events.BeforeXMLService, service.BeforeXMLServiceStats);
    MergeStats(events.StandardParams, service.StandardParamsStats);
    MergeStats(events.BeforeXSL, service.BeforeXSLStats);
    MergeStats(events.XSL, service.XSLStats);
    MergeStats(events.AfterXSL, service.AfterXSLStats);
    MergeStats(events.AfterXMLService, service.AfterXMLServiceStats);
    if (gram != nullptr) {
      MergeStats(events.BeforeXMLGram, gram->BeforeXMLGramStats);
      MergeStats(events.AfterXMLGram, gram->AfterXMLGramStats);
      MergeStats(events.XMLGram, gram->Stats);
      if (gram->Instructions) AddInstructionStats(*gram->Instructions, list);
    }
    MergeStats(totals, service.XMLServiceStats);
  });
  return totals;
}

void BuildInstructionStatsList(const TXMLInstructions& instructions,
                               TXMLInstructionStatsList& list) {
  for (int i = 0; i < instructions.Count(); ++i) {
    TXMLInstruction* instruction = instructions.GetInstruction(i);
    auto entry = std::make_unique<TXMLInstructionStats>();
    entry->Operation = instruction->GetOperation();
    entry->Name = instruction->GetName();
    if (auto* data = dynamic_cast<TDataInstruction*>(instruction))
      entry->Statement = data->Statement;
    // The pointer is released only after AddObject has returned, so an exception there still frees
    // the entry.
    list.AddObject(entry->Name, entry.get());
    entry.release();
    // Children follow their parent directly in the same flat list.
    if (instruction->Children) BuildInstructionStatsList(*instruction->Children, list);
  }
}

void AddInstructionStats(const TXMLInstructions& instructions, TXMLInstructionStatsList& list) {
  for (int i = 0; i < instructions.Count(); ++i) {
    TXMLInstruction* instruction = instructions.GetInstruction(i);
    const int index = list.IndexOf(instruction->GetName());
    // An instruction without a row is passed over together with its children.
    if (index < 0) continue;
    TXMLInstructionStats& entry = list.Entry(index);
    MergeInstructionRecord(entry, instruction->Stats);
    MergeStats(entry.BeforeStats, *instruction->GetBeforeStats());
    MergeStats(entry.BeforeInternalStats, *instruction->GetBeforeInternalStats());
    MergeStats(entry.AfterInternalStats, *instruction->GetAfterInternalStats());
    MergeStats(entry.AfterStats, *instruction->GetAfterStats());
    if (auto* data = dynamic_cast<TDataInstruction*>(instruction)) AddQueryStats(entry, *data);
    if (instruction->Children) AddInstructionStats(*instruction->Children, list);
  }
}

void AddQueryStats(TXMLInstructionStats& entry, TDataInstruction& instruction) {
  // Created on the first data instruction merged, even one without a query, so rows of other
  // instructions keep these pointers null.
  if (!entry.QueryStats) {
    entry.QueryStats = std::make_unique<TStats>();
    entry.QueryOpenStats = std::make_unique<TStats>();
  }
  if (instruction.Query != nullptr) {
    entry.QueryName = instruction.Query->Name();
    MergeStatsWithFetches(*entry.QueryStats, instruction.Query->Stats());
    MergeStats(*entry.QueryOpenStats, instruction.Query->OpenStats());
  }
  for (int i = 0; i < instruction.ParamQueries.Count(); ++i) {
    auto* query = dynamic_cast<TDacQuery*>(instruction.ParamQueries.Objects(i));
    // The skipped query still uses up its index, which keeps later positions aligned between
    // collections.
    if (query == nullptr) continue;
    const std::string name = QueryComponentName(*query, instruction.ParamQueries.Strings(i));
    MergeStatsWithFetches(PositionEntry(entry.SubQueryStats, i, name), query->Stats());
    MergeStats(PositionEntry(entry.SubQueryOpenStats, i, name), query->OpenStats());
  }
}

}  // namespace XMLAdmStatsMerge
}  // namespace zolt
