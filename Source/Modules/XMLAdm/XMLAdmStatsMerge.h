#pragma once
// The sums behind the console's statistics pages. Every collection of a pool holds its own
// modules, services, grams, instructions and queries, each booking its own TStats; the pages
// never show one worker's figures but add the records up over all collections of one pool, in
// pool order (collection index 0 upwards). A component, module or query that one collection
// lacks is skipped for that collection.
//
// The merge rule adds Count and Total, keeps the larger Max and the smaller Min, and keeps the
// first non-zero Last met in pool order (not the most recent booking). Fetches are added only
// by the merge "with fetches", which the query sums and the instructions' own records use.
//
// Threads: the collections may be serving requests while a page reads them. Every source
// record is copied under its own lock before it is added (TStats' copy), so each field of a sum
// is consistent; the walk over a pool holds the pool's lock, so no collection is freed while it
// is read. The sums themselves belong to the page that builds them (one request) and are freed
// before the page returns.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Source/Core/Objects.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLClassesStats.h"

namespace zolt {

class IXMLCollection2;
class TDataInstruction;
class TXMLCollectionPool;
class TXMLInstructions;

namespace XMLAdmStatsMerge {

// Adds source into target by the merge rule; target.Fetches stays.
void MergeStats(TStats& target, const TStats& source);
// MergeStats, then source.Fetches added to target.Fetches.
void MergeStatsWithFetches(TStats& target, const TStats& source);

// Calls visit for every collection of pool in pool order, under the pool's lock; visit must not
// take that lock (nor call TXMLCollectionPool::GetItem or Count).
void ForEachCollection(TXMLCollectionPool& pool,
                       const std::function<void(IXMLCollection2& collection)>& visit);

}  // namespace XMLAdmStatsMerge

// A sum kept as the object of a list item (sub-queries, performance counters).
class TStatsObject : public TObject {
 public:
  TStats Stats;
};

// The nine per-stage sums of one service over a pool.
class TXMLServiceEventStats : public TObject {
 public:
  TStats BeforeXMLService;
  TStats BeforeXMLGram;
  TStats AfterXMLGram;
  TStats BeforeXSL;
  TStats XSL;
  TStats AfterXSL;
  TStats AfterXMLService;
  TStats StandardParams;
  TStats XMLGram;
};

// The pool sum of one XMLGram instruction.
class TXMLInstructionStats : public TObject {
 public:
  TXMLInstructionStats();
  ~TXMLInstructionStats() override;

  std::string Operation;
  std::string Name;
  // The SQL text of a data instruction; empty for the others.
  std::string Statement;
  int32_t Count = 0;
  int64_t Last = 0;
  int64_t Min = kNoTicks;
  int64_t Max = 0;
  int64_t Total = 0;
  int32_t Fetches = 0;
  TStats BeforeStats;
  TStats BeforeInternalStats;
  TStats AfterInternalStats;
  TStats AfterStats;
  // The data instruction's own query component.
  std::string QueryName;
  // None until the first data-instruction merge creates both.
  std::unique_ptr<TStats> QueryStats;
  std::unique_ptr<TStats> QueryOpenStats;
  // Sub-query name -> its sum (the item's object, owned), matched by position.
  TWideStrings SubQueryStats;
  TWideStrings SubQueryOpenStats;
};

// The instruction list of a page: instruction name -> TXMLInstructionStats (owned), unsorted,
// looked up without regard to case (the first of a repeated name wins).
class TXMLInstructionStatsList : public TWideStrings {
 public:
  TXMLInstructionStatsList() = default;
  ~TXMLInstructionStatsList() override;
  TXMLInstructionStats& Entry(int index) const;
};

// One row of the all-queries page: the owning module's name (empty without owner) and the
// query's component name.
class TQueryRec : public TObject {
 public:
  std::string Module;
  std::string Query;
};

namespace XMLAdmStatsMerge {

// Sums service serviceName over pool into events and list and returns the sum of the service's
// own records (one booking per run). The list is built from the first collection, in pool
// order, whose service has a gram; every collection with a gram then adds its instructions.
TStats AddXMLServiceStats(TXMLCollectionPool& pool, std::string_view serviceName,
                          TXMLServiceEventStats& events, TXMLInstructionStatsList& list);
// One new entry per instruction, in pre-order (each instruction before its children).
void BuildInstructionStatsList(const TXMLInstructions& instructions,
                               TXMLInstructionStatsList& list);
// Adds one collection's instruction records into the entries of the same names, recursively; an
// instruction without an entry is skipped with its children.
void AddInstructionStats(const TXMLInstructions& instructions, TXMLInstructionStatsList& list);
// Adds the data instruction's query, open and sub-query records into entry (sub-queries by
// position, under the names of the instance that first reached each position).
void AddQueryStats(TXMLInstructionStats& entry, TDataInstruction& instruction);

}  // namespace XMLAdmStatsMerge
}  // namespace zolt
