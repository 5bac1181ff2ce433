/*
 * Checks the statistics pages by calling their writer functions directly on an empty Output
 * document, without running an action. A test prepares a pool with pinned figures, puts its
 * selection of pool, module, service or query into the caller's context, calls a writer, and
 * compares the result with a golden file, a literal or single values. The context works both ways:
 * a writer reads its selection there, and the service page also stores the module it found. The
 * golden files depend on the figures in PinnedPool, so the two must be changed together.
 */
#include "Source/Modules/XMLAdm/XMLAdmStatsPages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Source/Core/XMLUtilsFiles.h"
#include "tests/Modules/XMLAdm/StatsFixture.h"

namespace zolt::testsupport {
namespace {

namespace Pages = XMLAdmStatsPages;

constexpr int64_t kMs = 1'000'000;  // ticks per millisecond

// The document as the engine parses it: whitespace-only text and the declaration do not count.
std::string Canonical(const std::string& xml) { return Document(xml)->XML(); }

// The path starts at the source folder given by the build, so the working directory does not
// matter. A file that cannot be opened reads as empty text.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(ZOLT_SOURCE_DIR) + "/tests/Modules/XMLAdm/golden/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class XMLAdmStatsPagesTest : public StatsTest {
 protected:
  void SetUp() override {
    StatsTest::SetUp();
    caller = NewRequest();
  }
  IXMLContext& Context() { return *caller->Context(); }
  // Each call makes a new document, so a test must keep the returned reference to see what the
  // writer added.
  IXMLCursor::Ref Output() { return Document("<Output/>"); }
  // The pinned figures of the Listing service in a pool of three collections.
  TXMLCollectionPool& PinnedPool() {
    TXMLCollectionPool& pool = PreparedPool("User", 3);
    for (int i = 0; i < 3; ++i) {
      TXMLCollection* c = CollectionOf(pool, i);
      TXMLService& service = ServiceOf(c, "Listing");
      // Last is 0, 4 and 5 ms over the three collections, so the first non-zero one is 4 ms. The
      // counts add up to 6 and the totals to 36 ms, an average of 6 ms.
      Pin(service.XMLServiceStats, 2, i == 0 ? 0 : (3 + i) * kMs, 2 * kMs, 9 * kMs, 12 * kMs);
      Pin(service.XSLStats, 1, kMs, kMs, kMs, kMs);
      Pin(Gram(c).Stats, 2, 4 * kMs, 3 * kMs, 5 * kMs, 8 * kMs);
      TDataInstruction& extract = Extract(c);
      Pin(extract.Stats, 2, 2 * kMs, kMs, 3 * kMs, 4 * kMs, 10);
      // Half and quarter milliseconds bring values below one millisecond into the page.
      Pin(extract.BeforeInternalStats, 10, kMs / 2, kMs / 4, kMs, 5 * kMs);
      Pin(extract.Query->Stats(), 2, kMs, kMs, kMs, 2 * kMs, 10);
      Pin(extract.Query->OpenStats(), 2, kMs, kMs, kMs, 2 * kMs);
    }
    // Only the second collection gets this sub-query, so the page must also show one that the
    // first collection does not have.
    Pin(AddSubQuery(CollectionOf(pool, 1), "Fragments").Stats(), 3, kMs, kMs, kMs, 3 * kMs, 6);
    return pool;
  }
  // The request whose context carries the selection; SetUp makes a new one for each test, so no
  // selection passes from one test to the next.
  Ref<TXMLRequest> caller;
};

TEST_F(XMLAdmStatsPagesTest, TheServicePageMatchesItsGoldenDocument) {
  PinnedPool();
  Context().SetValue("XMLService", "Listing");
  const IXMLCursor::Ref output = Output();
  Pages::WriteStatsXMLService(caller.get(), Context(), output);
  // Both sides go through Canonical, so the indentation of the golden file does not count.
  EXPECT_EQ(Canonical(output->XML()), Canonical(Golden("ZOLT_StatsXMLService.xml")))
      << output->PrettyXML();
  EXPECT_EQ(Context().GetValue("XMLModule"), "Shop");  // found through the service's owner
  EXPECT_EQ(output->XML().find("()"), std::string::npos);
}

TEST_F(XMLAdmStatsPagesTest, TheServicePageWithoutAServiceHoldsOnlyThePool) {
  PinnedPool();
  Context().SetValue("ZOLT_Pool", "user");
  const IXMLCursor::Ref output = Output();
  Pages::WriteStatsXMLService(caller.get(), Context(), output);
  // The pool is named User, but the page repeats the spelling from the context.
  EXPECT_EQ(Canonical(output->XML()), Canonical("<Output><ZOLT_Pool>user</ZOLT_Pool></Output>"));
}

TEST_F(XMLAdmStatsPagesTest, TheModulePageListsServicesSortedWithTheirSums) {
  PinnedPool();
  Context().SetValue("XMLModule", "Shop");
  const IXMLCursor::Ref output = Output();
  Pages::WriteStatsXMLModule(caller.get(), Context(), output);
  EXPECT_EQ(Canonical(output->XML()), Canonical(Golden("ZOLT_StatsXMLModule.xml")))
      << output->PrettyXML();
}

TEST_F(XMLAdmStatsPagesTest, PagesNameTheMissingModuleAndPool) {
  PinnedPool();
  Context().SetValue("XMLModule", "Garage");
  const IXMLCursor::Ref output = Output();
  EXPECT_EQ(FailureOf([&] { Pages::WriteStatsXMLModule(caller.get(), Context(), output); }),
            "Cannot find XMLModule: Garage");
  Context().SetValue("ZOLT_Pool", "Night");
  // This selection must come after the module check above, since an unknown pool would otherwise
  // be reported there first or change its message.
  EXPECT_EQ(FailureOf([&] { Pages::WriteStatsQueries(Context(), output); }),
            "TdmdXMLAdm.ZOLT_StatsQueries - Pool Night not found");
  Context().SetValue("Query", "Garage.Cars");
  Context().SetValue("ZOLT_Pool", "");
  // With XMLModule empty, the name Garage in the message can come only from the part of Query
  // before the dot.
  Context().SetValue("XMLModule", "");
  EXPECT_EQ(FailureOf([&] { Pages::WriteStatsQuery(Context(), output); }),
            "Cannot find XMLModule: Garage");
  Context().SetValue("Query", "Shop.Nothing");
  EXPECT_EQ(FailureOf([&] { Pages::WriteStatsQuery(Context(), output); }),
            "Cannot find Query: Nothing");
}

TEST_F(XMLAdmStatsPagesTest, AnEmptyPoolGivesTheEmptyForms) {
  PinnedPool();
  // User keeps its pinned figures, so empty results also show that the writers use the selected
  // pool and not the first one.
  MakePool("Night", 0);
  Context().SetValue("ZOLT_Pool", "Night");
  Context().SetValue("XMLModule", "Shop");
  const IXMLCursor::Ref pool = Output();
  Pages::WritePoolStats(application.app, caller.get(), Context(), pool);
  EXPECT_EQ(pool->GetValue("Modules/Count"), "0");
  EXPECT_EQ(pool->GetValue("PoolStats/Count"), "0");
  // Without a collection there is nothing to count components in, and the element is left out
  // rather than written as zero.
  EXPECT_EQ(pool->Select("PoolStats/ComponentCount")->Count(), 0);
  const IXMLCursor::Ref module = Output();
  Pages::WriteStatsXMLModule(caller.get(), Context(), module);
  EXPECT_EQ(Canonical(module->XML()),
            Canonical("<Output><XMLModule><Name>Shop</Name><XMLServices/><Queries/></XMLModule>"
                      "<ZOLT_Pool>Night</ZOLT_Pool></Output>"));
  const IXMLCursor::Ref counters = Output();
  Pages::WriteListPerformanceCounter(Context(), counters);
  EXPECT_EQ(Canonical(counters->XML()), Canonical("<Output/>"));
}

TEST_F(XMLAdmStatsPagesTest, ThePoolPageSumsEveryModuleOfThePool) {
  TXMLCollectionPool& pool = PinnedPool();
  for (int i = 0; i < 3; ++i)
    Pin(CollectionOf(pool, i)->GetModule("Shop")->Stats, 1, (i + 1) * kMs, (i + 1) * kMs,
        (i + 1) * kMs, (i + 1) * kMs);
  const IXMLCursor::Ref output = Output();
  Pages::WritePoolStats(application.app, caller.get(), Context(), output);
  EXPECT_EQ(output->GetValue("Modules/Count"), "1");
  EXPECT_EQ(output->GetValue("Modules/Module/Name"), "Shop");
  // One booking in each of three collections. Last is taken from the first (1 ms), the maximum
  // from the third (3 ms), and the average is (1 + 2 + 3) / 3 = 2 ms.
  EXPECT_EQ(output->GetValue("Modules/Module/RequestCount"), "3");
  EXPECT_EQ(output->GetValue("Modules/Module/LastCPUTime"), "1");
  EXPECT_EQ(output->GetValue("Modules/Module/MaxCPU"), "3");
  EXPECT_EQ(output->GetValue("XMLModulesStats/AverageTime"), "2");
  EXPECT_EQ(output->GetValue("PoolStats/DatabaseCount"), "1");
}

TEST_F(XMLAdmStatsPagesTest, CountersAreSummedByNameWithoutRegardToCaseAndSorted) {
  TXMLCollectionPool& pool = PinnedPool();
  const auto book = [&](int collection, const std::string& name, int64_t ticks) {
    auto* stats = new TStats();  // the collection owns its profile records
    Pin(*stats, 1, ticks, ticks, ticks, ticks);
    // The table stores the address of the record as the flags value under the given name, so the
    // record must outlive this lambda.
    CollectionOf(pool, collection)
        ->GetProfileStats()
        ->SetFlags(name, reinterpret_cast<TContextFlags>(stats));
  };
  book(0, "Render", 2 * kMs);
  book(1, "RENDER", 4 * kMs);
  book(2, "Load", kMs);
  const IXMLCursor::Ref output = Output();
  Pages::WriteListPerformanceCounter(Context(), output);
  const IXMLCursor::Ref rows = output->Select("PerformanceCounterStats");
  ASSERT_EQ(rows->Count(), 2);
  // Load comes first although it was booked in the last collection, which shows the sorting.
  EXPECT_EQ(rows->GetValue("Name"), "Load");
  rows->Next();
  // The spelling met first names the row. Render and RENDER together give two requests and (2 + 4)
  // / 2 = 3 ms on average.
  EXPECT_EQ(rows->GetValue("Name"), "Render");
  EXPECT_EQ(rows->GetValue("RequestCount"), "2");
  EXPECT_EQ(rows->GetValue("AverageTime"), "3");
}

}  // namespace
}  // namespace zolt::testsupport
