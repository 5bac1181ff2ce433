#include "Source/Server/Gram/XMLGramCache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/Server/InstructionFixture.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;
using platform::os::DateTimeFields;
using platform::os::EncodeDateTime;

const platform::os::TDateTime kStart = EncodeDateTime({2024, 3, 15, 10, 20, 30, 0});
constexpr double kSecond = 1.0 / 24 / 60 / 60;

struct DosCase {
  const char* name;
  DateTimeFields fields;
  int32_t expected;
};

class DosDateTimeTable : public ::testing::TestWithParam<DosCase> {};

TEST_P(DosDateTimeTable, PacksTheDateHighAndTheTimeLow) {
  EXPECT_EQ(XMLGram::DosDateTime(EncodeDateTime(GetParam().fields)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, DosDateTimeTable,
    ::testing::Values(DosCase{"FirstDay", {1980, 1, 1, 0, 0, 0, 0}, (1 << 5 | 1) << 16},
                      DosCase{"OddSecondsRoundDown",
                              {2024, 3, 15, 10, 20, 31, 0},
                              static_cast<int32_t>((44u << 9 | 3u << 5 | 15u) << 16 |
                                                   (10u << 11 | 20u << 5 | 15u))},
                      DosCase{"LastDayOf2043",
                              {2043, 12, 31, 23, 59, 58, 0},
                              static_cast<int32_t>((63u << 9 | 12u << 5 | 31u) << 16 |
                                                   (23u << 11 | 59u << 5 | 29u))},
                      DosCase{"BeforeTheDosEpoch", {1979, 12, 31, 23, 59, 59, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class CacheTest : public InstructionTest {
 protected:
  void SetUp() override {
    InstructionTest::SetUp();
    application.app.WallClock = &clock;
  }
  void Advance(double seconds) { clock.Set(kStart + seconds * kSecond); }
  // The kept document of key in the collection's own cache; none when absent.
  IXMLCursor::Ref Kept(const std::string& key) { return collection->DocumentCache->GetCursor(key); }

  static constexpr const char* kGram = R"(<XMLGram name="G">
      <Cache Name="C" Expires="60000"><Params><Param><Name>ID</Name></Param></Params>
        <Probe Name="Build" Write="Row" Text="{$Value}"/></Cache></XMLGram>)";

  platform::os::ManualClock clock{kStart};
};

TEST_F(CacheTest, AHitCopiesTheKeptNodesFlaggedAndRunsNoChild) {
  Prepare(kGram);
  Context().SetValue("ID", "7");
  Context().SetValue("Value", "first");
  EXPECT_EQ(XML(Run()), "<Output><Row>first</Row></Output>");

  Context().SetValue("Value", "second");
  Advance(30);
  EXPECT_EQ(XML(Run()), "<Output><Row ZOLT_Cache=\"1\">first</Row></Output>");
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Build"}));
  ASSERT_TRUE(Kept("G.C.ID=7"));
  EXPECT_EQ(XML(Kept("G.C.ID=7")), "<document><Row>first</Row></document>");
  EXPECT_EQ(collection->DocumentCache->GetValue("G.C.ID=7"),
            std::to_string(XMLGram::DosDateTime(kStart + 60 * kSecond)));
}

TEST_F(CacheTest, AnEntryOlderThanExpiresIsRebuiltAndOneWithoutExpiresNever) {
  Prepare(R"(<XMLGram name="G">
      <Cache Name="Minute" Expires="60000"><Probe Name="M" Write="M" Text="{$Value}"/></Cache>
      <Cache Name="Ever"><Probe Name="E" Write="E" Text="{$Value}"/></Cache></XMLGram>)");
  Context().SetValue("Value", "1");
  Run();
  Context().SetValue("Value", "2");
  Advance(58);
  EXPECT_EQ(XML(Run()), "<Output><M ZOLT_Cache=\"1\">1</M><E ZOLT_Cache=\"1\">1</E></Output>");
  Advance(62);
  EXPECT_EQ(XML(Run()), "<Output><M>2</M><E ZOLT_Cache=\"1\">1</E></Output>");
  Advance(400 * 24 * 3600);
  EXPECT_EQ(XML(Run()), "<Output><M>2</M><E ZOLT_Cache=\"1\">1</E></Output>");
}

TEST_F(CacheTest, ZOLT_ResetCacheRebuildsAndStoresTheNewDocument) {
  Prepare(kGram);
  Context().SetValue("Value", "old");
  Run();
  Context().SetValue("Value", "new");
  Context().SetValue("ZOLT_ResetCache", "1");
  EXPECT_EQ(XML(Run()), "<Output><Row>new</Row></Output>");
  Context().SetValue("ZOLT_ResetCache", "0");
  Context().SetValue("Value", "newer");
  EXPECT_EQ(XML(Run()), "<Output><Row ZOLT_Cache=\"1\">new</Row></Output>");
}

TEST_F(CacheTest, TheKeyTakesTheInputValueBeforeTheContextValue) {
  Prepare(kGram);
  Context().SetValue("ID", "ctx");
  Context().SetValue("Value", "v");
  Run(Document("<Input><ID>in</ID></Input>"));
  EXPECT_TRUE(Kept("G.C.ID=in"));
  EXPECT_FALSE(Kept("G.C.ID=ctx"));
}

TEST_F(CacheTest, ResetCacheDropsOnlyTheEntryOfTheSameNamesAndValuesInOrder) {
  Prepare(R"(<XMLGram name="G">
      <Cache Name="C"><Params><Param>A</Param><Param><Name>B</Name></Param></Params>
        <Probe Name="Build" Write="Row" Text="{$Value}"/></Cache>
      <Block Name="Wrong" Skip="Mode &lt;&gt; 'wrong'">
        <ResetCache Name="R1"><CacheName>G.C</CacheName>
          <Params><Param><Name>B</Name></Param><Param><Name>A</Name></Param></Params></ResetCache>
      </Block>
      <Block Name="Right" Skip="Mode &lt;&gt; 'right'">
        <ResetCache Name="R2"><CacheName>G.C</CacheName>
          <Params><Param><Name>A</Name></Param><Param><Name>B</Name></Param></Params></ResetCache>
      </Block></XMLGram>)");
  // ResetCache reads the Input node alone when there is one: the context's values are decoys.
  const auto input = Document("<Input><A>1</A><B>2</B></Input>");
  Context().SetValue("A", "x");
  Context().SetValue("B", "y");
  Context().SetValue("Value", "v");
  Run(input);
  ASSERT_TRUE(Kept("G.C.A=1.B=2"));
  Context().SetValue("Mode", "wrong");
  Run(input);
  EXPECT_TRUE(Kept("G.C.A=1.B=2"));
  Context().SetValue("Mode", "right");
  Run(input);
  EXPECT_FALSE(Kept("G.C.A=1.B=2"));
  EXPECT_EQ(collection->DocumentCache->IndexOf("G.C.A=1.B=2"), 0);  // the entry itself stays
}

TEST_F(CacheTest, SharedEntriesAreFoundByEveryGram) {
  Prepare(R"(<XMLGram name="G"><Cache Name="C" Shared="1">
      <Probe Name="FromG" Write="Row" Text="G"/></Cache></XMLGram>)");
  Run();
  GramOwner other;
  other->SetXMLServiceName("Other");
  const auto document = Document(R"(<XMLGram name="H">
      <Cache Name="C" Shared="1"><Probe Name="FromH" Write="Row" Text="H"/></Cache>
      <Cache Name="C"><Probe Name="OwnH" Write="Own" Text="H"/></Cache></XMLGram>)");
  other->Prepare(collection.get(), document);
  const auto output = Document("<Output/>");
  other->Process(output, output);
  EXPECT_EQ(XML(output), "<Output><Row ZOLT_Cache=\"1\">G</Row><Own>H</Own></Output>");
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"FromG", "OwnH"}));
}

TEST_F(CacheTest, UnpreparingTheGramDropsItsEntriesFromTheCollectionsOwnCache) {
  Prepare(kGram);
  Run();
  ASSERT_TRUE(Kept("G.C.ID="));
  gram->UnPrepare();
  EXPECT_FALSE(Kept("G.C.ID="));
}

TEST_F(CacheTest, EightThreadsHittingOneSharedEntryCopyTheSameNodes) {
  application.app.SharedDocumentCache = true;
  constexpr const char* kShared = R"(<XMLGram name="G"><Cache Name="C" Shared="1">
      <Assign Name="Row"><Fields><Field><Name>Code</Name><Value>A</Value></Field>
        <Field><Name>Qty</Name><Value>2</Value></Field></Fields></Assign></Cache></XMLGram>)";
  constexpr int kThreads = 8, kRuns = 40;
  std::vector<std::vector<std::string>> outputs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const auto own = MakeRef<TCollectionDouble>();
      own->Request = MakeRef<TXMLRequest>(nullptr, nullptr);
      GramOwner threadGram;
      threadGram->Prepare(own.get(), Document(kShared));
      for (int i = 0; i < kRuns; ++i) {
        const auto output = Document("<Output/>");
        threadGram->Process(output, output);
        std::string xml = XML(output);
        // Only the runs that built the entry lack the flag.
        if (const size_t flag = xml.find(" ZOLT_Cache=\"1\""); flag != std::string::npos)
          xml.erase(flag, 15);
        outputs[t].push_back(xml);
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (const auto& runs : outputs)
    for (const std::string& xml : runs)
      EXPECT_EQ(xml, "<Output><Row><Code>A</Code><Qty>2</Qty></Row></Output>");
  const auto kept = application.app.SharedDocumentCacheMap->GetCursor("C");
  ASSERT_TRUE(kept);
  EXPECT_EQ(XML(kept), "<document><Row><Code>A</Code><Qty>2</Qty></Row></document>");
}

TEST_F(CacheTest, TheSharedCacheKeepsItsEntriesWhenTheGramGoes) {
  application.app.SharedDocumentCache = true;
  Prepare(kGram);
  Run();
  gram->UnPrepare();
  EXPECT_TRUE(application.app.SharedDocumentCacheMap->GetCursor("G.C.ID="));
  EXPECT_FALSE(Kept("G.C.ID="));
}

}  // namespace
}  // namespace zolt::testsupport
