// The interpreter: preparation into a tree, runs, look-ups by path, killed requests, references
// kept past the gram's end.
#include <gtest/gtest.h>

#include "tests/Server/GramFixture.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;
using Lines = std::vector<std::string>;

constexpr const char* kTree = R"(<Gram>
  <Probe Name="a"><Probe Name="b"/><Probe Name="b"><Name>second</Name></Probe></Probe>
  <Probe Name="c"/>
  <Probe/>
</Gram>)";

struct PathCase {
  const char* name;
  const char* path;
  const char* found;   // its Name; nullptr: none
  const char* parent;  // the Name of the instruction whose child it is; "" for top level
};

class FindInstructionTest : public GramTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(FindInstructionTest, FollowsTheDottedPathThroughTheChildren) {
  Prepare(kTree);
  const Ref<IXMLInstruction> found = gram->FindInstruction(GetParam().path);
  if (GetParam().found == nullptr) {
    EXPECT_FALSE(found);
    return;
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetName(), GetParam().found);
  const std::string parent = GetParam().parent;
  TXMLInstructions* list = parent.empty()
                               ? gram->Instructions.get()
                               : gram->Instructions->FindInstruction(parent)->Children.get();
  EXPECT_GE(list->IndexOfObject(found->GetInstructionObject()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FindInstructionTest,
    ::testing::Values(PathCase{"ChildOfTopLevel", "a.b", "b", "a"},
                      PathCase{"AnyLetterCase", "A.B", "b", "a"},
                      PathCase{"TrailingDotEndsAtTheName", "a.", "a", ""},
                      PathCase{"TopLevel", "c", "c", ""},
                      PathCase{"UnknownChild", "a.x", nullptr, ""},
                      PathCase{"InstructionWithoutChildren", "c.b", nullptr, ""},
                      PathCase{"UnknownTopLevel", "x", nullptr, ""},
                      PathCase{"EmptyNameFindsTheUnnamed", "", "", ""},
                      PathCase{"ChildElementNameWins", "a.second", "second", "a"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

TEST_F(GramTest, InstructionsAreTheRegisteredChildrenInDocumentOrderMatchedExactly) {
  Prepare(R"(<Gram name="Named">
    <probe Name="lower"/>
    <Fields><Probe Name="insideAField"/></Fields>
    <Probe Name="one"><Text>x</Text><Probe Name="child"/></Probe>
    <Probe Name="two"/>
  </Gram>)");
  Run();
  EXPECT_EQ(ProbeRuns, (Lines{"one", "child", "two"}));
  EXPECT_EQ(gram->Name, "Named");
  EXPECT_EQ(gram->Instructions->Count(), 2);
  EXPECT_EQ(XMLGram::FindClass("probe"), &ProbeClass());  // the registry itself ignores case
  EXPECT_TRUE(XMLGram::ElementUnion().ends_with("Probe"));
}

TEST_F(GramTest, TheGramIsNamedByItsRootElseByItsService) {
  Prepare(R"(<Gram Name="Upper"/>)");
  EXPECT_EQ(gram->Name, "Upper");
  gram->UnPrepare();
  gram->Name.clear();
  Prepare("<Gram/>");
  EXPECT_EQ(gram->Name, "Orders");
}

TEST_F(GramTest, DataSourcesAreGatheredOnceInAnyLetterCaseAndTheFirstIsTheDefault) {
  Prepare(
      R"(<Gram><Probe DataSource="Cars"/><Probe DataSource="CARS"/><Probe DataSource="Ads"/></Gram>)");
  EXPECT_EQ(gram->DataSources.CommaText(), "Cars,Ads");
  gram->UnPrepare();
  EXPECT_EQ(gram->DataSources.Count(), 0);
  Prepare("<Gram><Probe/></Gram>");
  ASSERT_EQ(gram->DataSources.Count(), 1);
  EXPECT_EQ(gram->DataSources.Strings(0), "");
  gram->UnPrepare();
  gram->Prepare(collection.get(), nullptr);  // no document: nothing to bracket
  EXPECT_EQ(gram->DataSources.Count(), 0);
}

TEST_F(GramTest, RegisteringANameTwiceStopsWithTheRegistryError) {
  EXPECT_EQ(FailureOf([] { XMLGram::RegisterClass(ProbeClass()); }),
            "XMLGram.RegisterClass - Class already registered Probe");
}

TEST_F(GramTest, AKilledRequestStopsBeforeTheNextInstruction) {
  Prepare(R"(<Gram><Probe Name="a" Kill="1"/><Probe Name="b"/></Gram>)");
  EXPECT_EQ(FailureOf([&] { Run(); }), "REQUEST_KILLED");
  EXPECT_EQ(ProbeRuns, Lines{"a"});
  EXPECT_EQ(request->GetErrorCode(), "REQUEST_KILLED");
  EXPECT_EQ(ErrorTrace(), (Lines{"TXMLGram.ProcessXMLInstructions",
                                 "TXMLGram.ProcessXMLInstructions - Name=Orders - FileName=/app/"
                                 "Orders.xmlgram",
                                 "TXMLGram.Process - Name=Orders - FileName=/app/Orders.xmlgram"}));
  EXPECT_EQ(request->CallStack(), "");
}

TEST_F(GramTest, AFailedChildDestroysItsBranchUpToTheTopLevelAndKeepsTheEarlierOnes) {
  const std::string message = FailureOf([&] {
    Prepare(R"(<Gram>
      <Probe Name="first"/>
      <Probe Name="top"><Probe Name="mid"><Probe Name="leaf" FailPrepare="bad element"/></Probe></Probe>
      <Probe Name="after"/>
    </Gram>)");
  });
  EXPECT_EQ(message, "bad element");
  ASSERT_EQ(gram->Instructions->Count(), 1);
  EXPECT_EQ(gram->Instructions->Strings(0), "first");
  EXPECT_EQ(ErrorTrace(), (Lines{"TXMLGram.Prepare.PrepareFromDOMElement",
                                 "TXMLGram.Prepare.PrepareFromDOMElement",
                                 "TXMLGram.Prepare.PrepareFromDOMElement",
                                 "TXMLGram.Prepare - Name= - FileName=/app/Orders.xmlgram"}));
}

TEST_F(GramTest, AGramThatWasNeverPreparedRefusesToRun) {
  GramOwner fresh;
  fresh->Name = "Lonely";
  EXPECT_EQ(FailureOf([&] { fresh->Process(nullptr, nullptr); }),
            "TXMLGram.Process - Name=Lonely - XMLGram is not prepared");
}

TEST_F(GramTest, ReferencesKeptPastTheGramStayUsableAndDetached) {
  auto* own = new TXMLGram();
  own->SetXMLServiceName("Kept");
  const auto document = MakeRef<TXMLCursor>();
  document->LoadXML(R"(<Gram><Probe Name="a"><Probe Name="b"/></Probe></Gram>)");
  own->Prepare(collection.get(), document);
  const Ref<IXMLGram> keptGram(own);
  const Ref<IXMLInstruction> keptInstruction = own->FindInstruction("a");
  own->Destroy();

  EXPECT_EQ(keptInstruction->GetName(), "a");
  EXPECT_EQ(keptInstruction->GetInstructionObject()->Children, nullptr);
  EXPECT_EQ(FailureOf([&] { keptInstruction->Process(nullptr, nullptr, nullptr); }),
            "TXMLInstruction.Process - Operation=Probe Name=a - XMLInstruction is not prepared");
  EXPECT_EQ(keptGram->GetName(), "Kept");
  EXPECT_FALSE(keptGram->FindInstruction("a"));
  EXPECT_EQ(FailureOf([&] { keptGram->Process(nullptr, nullptr); }),
            "TXMLGram.Process - Name=Kept - XMLGram is not prepared");
  EXPECT_TRUE(ProbeRuns.empty());
}

TEST_F(GramTest, AnInstructionThatPreservesTheContextGetsItBackAfterItsRun) {
  Prepare(R"(<Gram><Probe Name="kept" Preserve="1" Set="Color=red"/><Probe Set="Size=9"/></Gram>)");
  request->Context()->SetValue("Color", "blue");
  Run();
  EXPECT_EQ(request->Context()->GetValue("Color"), "blue");
  EXPECT_EQ(request->Context()->GetValue("Size"), "9");
}

TEST_F(GramTest, OneInstructionRunsOnRequestWithoutTransactionsOrGramEvents) {
  Prepare(R"(<Gram><Probe Name="a"><Probe Name="b" Fail="no"/></Probe></Gram>)");
  int before = 0;
  gram->BeforeXMLGram = TBeforeXMLGramEvent(
      [&](IXMLGram*, TDocument, TDocument, bool&) { ++before; }, nullptr, "Before");
  const IXMLCursor::Ref output = MakeRef<TXMLCursor>();
  output->LoadXML("<Out/>");
  EXPECT_EQ(FailureOf([&] {
              gram->ProcessXMLInstruction(gram->FindInstruction("a.b").get(), output, output);
            }),
            "no");
  EXPECT_EQ(before, 0);
  EXPECT_EQ(gram->GetOutputDoc(), output);
  EXPECT_EQ(ErrorTrace(),
            (Lines{"TXMLInstruction.Process - Operation=Probe Name=b",
                   "TXMLGram.ProcessXMLInstruction - Name=Orders - FileName=/app/Orders.xmlgram - "
                   "XMLInstruction=b"}));
}

TEST_F(GramTest, ScriptsReachTheGramAndItsInstructionsByName) {
  Prepare(R"(<Gram name="G"><Probe Name="a"/></Gram>)");
  const Ref<IXMLGram> seen(gram.get());
  const auto found = seen->Invoke("FindInstruction", platform::automation::TInvokeKind::Method,
                                  {platform::automation::TVariant("a")});
  const auto instruction = XMLDispatch::ObjectAs<IXMLInstruction>(found);
  ASSERT_TRUE(instruction);
  instruction->Invoke("SetSkip", platform::automation::TInvokeKind::Method,
                      {platform::automation::TVariant(true)});
  EXPECT_TRUE(instruction->GetSkip());
  EXPECT_EQ(
      instruction->Invoke("GetOperation", platform::automation::TInvokeKind::Method, {}).AsString(),
      "Probe");
  EXPECT_EQ(seen->Invoke("GetName", platform::automation::TInvokeKind::PropertyGet, {}).AsString(),
            "G");
}

}  // namespace
}  // namespace zolt::testsupport
