/*
 * Runs Match instructions over a small document of rows and checks which child instructions ran
 * and what was counted. A test prepares a gram from XML, runs it, and then reads ProbeRuns, the
 * Fetches of the instruction, the context or the trace. A Probe that runs leaves its Name in
 * ProbeRuns, so the list shows how often and in what order the children ran. Handlers and
 * InitParams are put in place before Prepare, context values before Run.
 */
#include "Source/Server/Gram/XMLGramMatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Source/Core/XMLHashMap.h"
#include "tests/support/TraceCapture.h"
#include "tests/Server/InstructionFixture.h"

namespace zolt::testsupport {
namespace {

constexpr const char* kRows =
    "<Rows><Row id='1'>a</Row><Row id='2'>b</Row><Row id='3'>c</Row></Rows>";

class MatchTest : public InstructionTest {};

TEST_F(MatchTest, EachSelectedNodeCountsOneFetchAndASelectionOfNoneRunsNothing) {
  Prepare(R"(<XMLGram>
    <Match Name="All" Select="Row"><Probe Name="Child"/></Match>
    <Match Name="None" Select="Missing"><Probe Name="Never"/></Match></XMLGram>)");
  Run(Document(kRows));
  EXPECT_EQ(Instruction("All").Stats.Fetches, 3);
  EXPECT_EQ(Instruction("None").Stats.Fetches, 0);
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Child", "Child", "Child"}));
}

// The two kinds of absent source differ: without a cursor the children still run once and one
// fetch is booked, while a blank context value gives no run and no fetch.
TEST_F(MatchTest, AMissingCursorRunsTheChildrenOnceAndABlankContextValueNotAtAll) {
  Prepare(R"(<XMLGram>
    <Match Name="NoCursor" Source="XMLCURSOR" SourceField="Absent" Select="Row">
      <Probe Name="Once"/></Match>
    <Match Name="Blank" Source="CONTEXT" SourceField="Empty" Select="Row">
      <Probe Name="Never"/></Match></XMLGram>)");
  Run(Document(kRows));
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Once"}));
  EXPECT_EQ(Instruction("NoCursor").Stats.Fetches, 1);
  EXPECT_EQ(Instruction("Blank").Stats.Fetches, 0);
}

TEST_F(MatchTest, ABeforeInternalInstructionHandlerPassesOverOneNode) {
  std::vector<std::string> after;
  gram->BeforeInternalInstruction = TBeforeInternalInstructionEvent(
      [](IXMLInstruction*, TDocument, TDocument, TDocument input, TDocument, bool& skip) {
        // The input passed here is the selected row itself, so a relative path such as @id reads
        // that row's own attribute.
        skip = input->GetValue("@id") == "2";
      },
      nullptr, "OnRow");
  gram->AfterInternalInstruction =
      TAfterInternalInstructionEvent([&](IXMLInstruction*, TDocument, TDocument, TDocument input,
                                         TDocument) { after.push_back(input->GetValue("@id")); },
                                     nullptr, "AfterRow");
  Prepare(R"(<XMLGram><Match Name="M" Select="Row"><Probe Name="Child"/></Match></XMLGram>)");
  Run(Document(kRows));
  EXPECT_EQ(after, (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(ProbeRuns.size(), 2u);
  // Passing over row 2 saves its children and the After event, but the row was still fetched and
  // stays in the count.
  EXPECT_EQ(Instruction("M").Stats.Fetches, 3);
}

TEST_F(MatchTest, FillContextLeavesTheLastNodesValues) {
  Prepare(R"(<XMLGram><Match Name="M" Select="Row" FillContext="true"/></XMLGram>)");
  Run(Document("<Rows><Row><A>1</A><B>x</B></Row><Row><A>2</A></Row></Rows>"));
  EXPECT_EQ(Context().GetValue("A"), "2");
  // The second row has no B, so the x of the first row survives: filling overwrites the names a
  // node has and clears none.
  EXPECT_EQ(Context().GetValue("B"), "x");
}

TEST_F(MatchTest, ARequestsMacroValueCannotWidenTheSelectionButTheConfigurationsShapesIt) {
  Prepare(R"(<XMLGram>
    <Match Name="Quoted" Select="Row[@id='{$ID}']"><Probe Name="Quoted"/></Match>
    <Match Name="Bare" Select="Row[@id={$ID}]"><Probe Name="Bare"/></Match></XMLGram>)");
  Context().SetValue("ID", "2");
  Run(Document(kRows));
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Quoted", "Bare"}));

  ProbeRuns.clear();
  // Pasted in as text, this value would make the quoted condition true for every row. Taken as a
  // value it equals no id.
  Context().SetValue("ID", "x' or '1'='1");
  Run(Document(kRows));
  EXPECT_TRUE(ProbeRuns.empty());
  // The same check for the macro without quotes: as text it would read @id=0 or 1=1 and select all
  // three rows.
  Context().SetValue("ID", "0 or 1=1");
  Run(Document(kRows));
  EXPECT_TRUE(ProbeRuns.empty());

  // The administrator's InitParams are taken as written, a whole path included.
  gram->UnPrepare();
  application.app.InitParams = platform::automation::MakeRef<TXMLHashMap>();
  // The condition picks ids 2 and 3 of the three rows, hence two runs of the probe below.
  application.app.InitParams->SetValue("Later", "Row[@id > 1]");
  Prepare(R"(<XMLGram><Match Name="M" Select="{$Later}"><Probe Name="Later"/></Match></XMLGram>)");
  Run(Document(kRows));
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Later", "Later"}));
}

TEST_F(MatchTest, TheDeprecatedInstructionsWarnWithTheirNamesAndAMissingSourceIsTraced) {
  TraceCapture trace;
  Prepare(R"(<XMLGram name="Old">
    <SelectNode Name="Narrow" Select="."/>
    <Copy Name="Values"/>
    <Match Name="Blank" Source="CONTEXT" SourceField="Nothing"/>
    <Match Name="Lost" Source="XMLCURSOR"/></XMLGram>)");
  EXPECT_TRUE(trace.Has(
      "Old.Narrow SelectNode instruction is deprecated and must be replaced by Match instruction"));
  EXPECT_TRUE(trace.Has(
      "Old.Values Copy instruction is deprecated and must be replaced by Assign instruction"));
  // The deprecation warnings above come from Prepare alone; the two source messages are looked for
  // only after a run.
  Run();
  EXPECT_TRUE(trace.Has("CONTEXT.NOTHING is blank"));
  EXPECT_TRUE(trace.Has("SourceCursor is nil"));
}

}  // namespace
}  // namespace zolt::testsupport
