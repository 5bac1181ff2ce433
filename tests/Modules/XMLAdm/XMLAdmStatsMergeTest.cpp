/*
 * Checks how statistics records are added up, first two at a time and then over the collections of
 * a pool. The pool tests pin chosen figures on services, instructions and queries, call
 * AddXMLServiceStats, and compare the returned totals, the event sums and the instruction list.
 * The first collection decides which instructions are listed, later ones add to the entries found
 * by name, and sub-queries are matched by position. The figures must be pinned before the summing
 * call, since the sums are taken then.
 */
#include "Source/Modules/XMLAdm/XMLAdmStatsMerge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/Modules/XMLAdm/StatsFixture.h"

namespace zolt::testsupport {
namespace {

using XMLAdmStatsMerge::AddXMLServiceStats;
using XMLAdmStatsMerge::MergeStats;
using XMLAdmStatsMerge::MergeStatsWithFetches;

struct MergeCase {
  const char* name;
  TStats target;
  TStats source;
  TStats expected;  // Fetches: after the plain merge
};

TStats Make(int32_t count, int64_t last, int64_t min, int64_t max, int64_t total, int32_t fetches) {
  TStats stats;
  Pin(stats, count, last, min, max, total, fetches);
  return stats;
}

// Puts a record into one string in the order count, last, min, max, total, fetches, so a single
// assertion covers all six and a failure prints them together.
std::string Figures(const TStats& s) {
  return std::to_string(s.Count) + "/" + std::to_string(s.Last) + "/" + std::to_string(s.Min) +
         "/" + std::to_string(s.Max) + "/" + std::to_string(s.Total) + "/" +
         std::to_string(s.Fetches);
}

TEST(XMLAdmMergeStats, FollowsTheMergeRuleCaseByCase) {
  const TStats empty;
  // Traced for KeepsTheFirstNonZeroLast: counts 1 + 3 = 4, Last stays 7, Min falls from 7 to 1,
  // Max rises to 20 and Total is 7 + 30 = 37. Fetches stays at the target's 1, because the plain
  // merge leaves it alone.
  const std::vector<MergeCase> cases = {
      {"IntoAnEmptySum", empty, Make(2, 5, 3, 9, 12, 4), Make(2, 5, 3, 9, 12, 0)},
      {"KeepsTheFirstNonZeroLast", Make(1, 7, 7, 7, 7, 1), Make(3, 2, 1, 20, 30, 5),
       Make(4, 7, 1, 20, 37, 1)},
      {"TakesLastWhileTheSumHasNone", Make(1, 0, 4, 4, 4, 0), Make(1, 6, 6, 6, 6, 2),
       Make(2, 6, 4, 6, 10, 0)},
      {"AnUnbookedSourceChangesOnlyNothing", Make(2, 3, 1, 8, 9, 2), empty, Make(2, 3, 1, 8, 9, 2)},
      {"LargeTotalsStay64Bit", Make(1, 1, 1, 1, int64_t{1} << 40, 0),
       Make(1, 1, 1, int64_t{1} << 41, int64_t{1} << 41, 0),
       Make(2, 1, 1, int64_t{1} << 41, (int64_t{1} << 40) + (int64_t{1} << 41), 0)},
  };
  for (const MergeCase& c : cases) {
    TStats plain = c.target;
    MergeStats(plain, c.source);
    EXPECT_EQ(Figures(plain), Figures(c.expected)) << c.name;
    TStats withFetches = c.target;
    MergeStatsWithFetches(withFetches, c.source);
    TStats expected = c.expected;
    // The plain merge keeps the target's fetches, so adding the source's gives the other rule: 1 +
    // 5 = 6 in the second case.
    expected.Fetches = c.expected.Fetches + c.source.Fetches;
    EXPECT_EQ(Figures(withFetches), Figures(expected)) << c.name << " with fetches";
  }
}

class XMLAdmStatsMergeTest : public StatsTest {};

TEST_F(XMLAdmStatsMergeTest, SumsAServiceOverThePoolWithTheFirstNonZeroLast) {
  TXMLCollectionPool& pool = PreparedPool("User", 3);
  for (int i = 0; i < 3; ++i) {
    TXMLService& service = ServiceOf(CollectionOf(pool, i), "Listing");
    // Over i = 0, 1, 2 the counts are 1, 2, 3 (sum 6), Last is 0, 10, 20, Min is 5, 4, 3, Max ends
    // at 102 and the totals add up to 6000.
    Pin(service.XMLServiceStats, i + 1, i == 0 ? 0 : 10 * i, 5 - i, 100 + i, 1000 * (i + 1));
    Pin(service.XSLStats, 1, 3 + i, 3 + i, 3 + i, 3 + i);
    Pin(Gram(CollectionOf(pool, i)).Stats, 2, 40 + i, 1, 50, 60);
  }
  TXMLServiceEventStats events;
  TXMLInstructionStatsList list;
  const TStats totals = AddXMLServiceStats(pool, "Listing", events, list);
  EXPECT_EQ(Figures(totals), "6/10/3/102/6000/0");  // Last of the second collection
  EXPECT_EQ(Figures(events.XSL), "3/3/3/5/12/0");
  EXPECT_EQ(Figures(events.XMLGram), "6/40/1/50/180/0");
  EXPECT_EQ(events.BeforeXMLService.Count, 0);
  // An event that was not booked keeps kNoTicks as its minimum, not zero, so a later merge can
  // still take a real minimum.
  EXPECT_EQ(events.BeforeXMLService.Min, kNoTicks);
}

TEST_F(XMLAdmStatsMergeTest, ListsInstructionsInPreOrderAndAddsDuplicatesIntoTheFirstEntry) {
  TXMLCollectionPool& pool = PreparedPool("User", 3);
  for (int i = 0; i < 3; ++i) {
    TXMLCollection* collection = CollectionOf(pool, i);
    Pin(Top(collection, 0).Stats, 1, 0, 2, 2, 2, 10);    // Cars (DBExtract)
    Pin(Top(collection, 2).Stats, 1, 9, 9, 9, 9, 1);     // cars (Probe), same name
    Pin(Top(collection, 0).BeforeStats, 1, 4, 4, 4, 4);  // event records
    // Inner is the child of the Block at position 1, so it shows that nested instructions are
    // summed too.
    Pin(Top(collection, 1).Children->GetInstruction(0)->Stats, 2, 1, 1, 1, 2, 3);  // Inner
  }
  TXMLServiceEventStats events;
  TXMLInstructionStatsList list;
  AddXMLServiceStats(pool, "Listing", events, list);
  ASSERT_EQ(list.Count(), 4);
  std::vector<std::string> order;
  for (int i = 0; i < list.Count(); ++i)
    order.push_back(list.Entry(i).Operation + ":" + list.Entry(i).Name);
  // Inner comes directly after its parent Loop. The second "cars" keeps its own place in the list
  // although its figures go elsewhere.
  EXPECT_EQ(order, (std::vector<std::string>{"DBExtract:Cars", "Block:Loop", "Probe:Inner",
                                             "Probe:cars"}));
  EXPECT_EQ(list.Entry(0).Statement, "select id from cars");
  const TXMLInstructionStats& cars = list.Entry(0);
  // Three collections with one booking each on Cars and cars give 6. Total is 3 x 2 + 3 x 9 = 33
  // and Fetches is 3 x 10 + 3 x 1 = 33.
  EXPECT_EQ(cars.Count, 6);
  EXPECT_EQ(cars.Last, 9);  // the Probe's Last: the first non-zero one met
  EXPECT_EQ(cars.Total, 33);
  EXPECT_EQ(cars.Fetches, 33);
  EXPECT_EQ(cars.Min, 2);
  EXPECT_EQ(cars.Max, 9);
  EXPECT_EQ(Figures(cars.BeforeStats), "3/4/4/4/12/0");
  const TXMLInstructionStats& duplicate = list.Entry(3);
  // The lookup by name ignores case and stops at the first match, so this entry stays as it was
  // created.
  EXPECT_EQ(duplicate.Count, 0);
  EXPECT_EQ(duplicate.Min, kNoTicks);
  EXPECT_EQ(list.Entry(2).Count, 6);
  EXPECT_EQ(list.Entry(2).Fetches, 9);
  EXPECT_FALSE(duplicate.QueryStats);
  ASSERT_TRUE(cars.QueryStats);
  ASSERT_TRUE(cars.QueryOpenStats);
}

TEST_F(XMLAdmStatsMergeTest, InstructionsMissingInTheFirstInstanceAreNotCounted) {
  TXMLCollectionPool& pool = PreparedPool("User", 3);
  // The first collection's gram lacks the Block (and so its child).
  Gram(CollectionOf(pool, 0)).Instructions->DeleteInstruction(1);
  // Starts at 1 because the deletion moved the positions in the first collection, where index 1 no
  // longer names the Block.
  for (int i = 1; i < 3; ++i) {
    Pin(Top(CollectionOf(pool, i), 1).Stats, 5, 5, 5, 5, 25);
    Pin(Top(CollectionOf(pool, i), 2).Stats, 1, 8, 8, 8, 8);
  }
  TXMLServiceEventStats events;
  TXMLInstructionStatsList list;
  AddXMLServiceStats(pool, "Listing", events, list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.IndexOf("Loop"), -1);
  EXPECT_EQ(list.IndexOf("Inner"), -1);
  // The first collection has nothing booked; the other two add one "cars" run each.
  EXPECT_EQ(list.Entry(0).Count, 2);  // cars of the later collections, into Cars
}

TEST_F(XMLAdmStatsMergeTest, SumsQueriesAndSubQueriesByPosition) {
  TXMLCollectionPool& pool = PreparedPool("User", 3);
  for (int i = 0; i < 3; ++i) {
    TDataInstruction& extract = Extract(CollectionOf(pool, i));
    ASSERT_NE(extract.Query, nullptr);
    Pin(extract.Query->Stats(), 1, 0, 3, 3, 3, 7);
    Pin(extract.Query->OpenStats(), 1, 2, 2, 2, 2, 5);
  }
  // The sub-queries have different names on purpose: First, Renamed and Third all stand at
  // position 0 of their collections, and Second stands at position 1.
  Pin(AddSubQuery(CollectionOf(pool, 0), "First").Stats(), 1, 1, 1, 1, 1, 2);
  Pin(AddSubQuery(CollectionOf(pool, 1), "Renamed").Stats(), 1, 2, 2, 2, 2, 3);
  Pin(AddSubQuery(CollectionOf(pool, 1), "Second").Stats(), 4, 4, 4, 4, 16, 8);
  Pin(AddSubQuery(CollectionOf(pool, 2), "Third").OpenStats(), 1, 6, 6, 6, 6);
  TXMLServiceEventStats events;
  TXMLInstructionStatsList list;
  AddXMLServiceStats(pool, "Listing", events, list);
  const TXMLInstructionStats& cars = list.Entry(0);
  EXPECT_EQ(cars.QueryName, Extract(CollectionOf(pool, 0)).Query->Name());
  EXPECT_EQ(Figures(*cars.QueryStats), "3/0/3/3/9/21");
  EXPECT_EQ(Figures(*cars.QueryOpenStats), "3/2/2/2/6/0");  // open sums without fetches
  ASSERT_EQ(cars.SubQueryStats.Count(), 2);
  // An entry takes its name from the first collection that has a sub-query at that position.
  // Unlike an instruction, Second is listed although the first collection lacks it.
  EXPECT_EQ(cars.SubQueryStats.Strings(0), "First");
  EXPECT_EQ(cars.SubQueryStats.Strings(1), "Second");
  const auto sum = [](const TWideStrings& list, int i) {
    return Figures(static_cast<TStatsObject*>(list.Objects(i))->Stats);
  };
  // First and Renamed add up to a count of 2, a total of 1 + 2 = 3 and 2 + 3 = 5 fetches. Third
  // was booked in its open record alone and changes nothing here.
  EXPECT_EQ(sum(cars.SubQueryStats, 0), "2/1/1/2/3/5");
  EXPECT_EQ(sum(cars.SubQueryStats, 1), "4/4/4/4/16/8");
  EXPECT_EQ(sum(cars.SubQueryOpenStats, 0), "1/6/6/6/6/0");
}

TEST_F(XMLAdmStatsMergeTest, AServiceNoCollectionHasGivesEmptySums) {
  TXMLCollectionPool& pool = PreparedPool("User", 2);
  TXMLServiceEventStats events;
  TXMLInstructionStatsList list;
  const TStats totals = AddXMLServiceStats(pool, "Nowhere", events, list);
  // An unknown service is no error; the totals come back as an unbooked record, with kNoTicks as
  // the minimum.
  EXPECT_EQ(Figures(totals), "0/0/" + std::to_string(kNoTicks) + "/0/0/0");
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace zolt::testsupport
