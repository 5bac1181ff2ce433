#include "Source/Server/Gram/XMLGramInvoke.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Source/Server/App/XMLComponent.h"
#include "tests/Server/InstructionFixture.h"
#include "tests/support/FailureOf.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {
namespace {

namespace fs = std::filesystem;
using platform::automation::MakeRef;
using platform::automation::Ref;

// A gram test with a folder of gram files and action components whose services run from them.
// The grams that imports leave in the collection's gram cache are freed at the end, as the
// collection frees them.
class InvokeTest : public InstructionTest {
 protected:
  void TearDown() override {
    if (const Ref<IXMLContext2> cache = collection->GramCache)
      for (int i = 0; i < cache->Count(); ++i)
        reinterpret_cast<TXMLGram*>(cache->GetFlagsFromIndex(i))->Destroy();
    InstructionTest::TearDown();
  }

  // Writes a gram file under the folder; returns its full name.
  std::string GramFile(const std::string& relative, const std::string& instructions) {
    return folder.Write(relative, "<XMLGram>" + instructions + "</XMLGram>");
  }
  // An action component whose service runs the gram file relative (under XML/mod/).
  TCustomXMLComponent& Component(const std::string& name, const std::string& relative) {
    auto& component = *components.emplace_back(std::make_unique<TXMLComponent>());
    component.SetName(name);
    component.SetXMLPath(folder / "XML/mod/");
    component.SetXMLGram(relative);
    collection->AddComponent(&component);
    return component;
  }
  // The gram prepared from instructions as the file name of its service.
  void PrepareFile(const std::string& fileName, const std::string& instructions) {
    gram->FileName = fileName;
    Prepare("<XMLGram>" + instructions + "</XMLGram>");
  }

  // The top-level Import at index (unnamed ones carry a file name, which no dotted path finds).
  TImport& ImportAt(int index) {
    return dynamic_cast<TImport&>(*gram->Instructions->GetInstruction(index));
  }

  TempFolder folder;
  std::vector<std::unique_ptr<TCustomXMLComponent>> components;
};

// ---------------------------------------------------------------------------------------------
// Invoke

struct IntoOutputCase {
  const char* name;
  const char* settings;  // child elements of Invoke
  const char* expected;  // the Output node afterwards
};

class InvokeIntoOutput : public InvokeTest, public ::testing::WithParamInterface<IntoOutputCase> {};

TEST_P(InvokeIntoOutput, WritesUnderItsContainerAndRestoresTheContainerValues) {
  GramFile(
      "XML/mod/Lines.xmlgram",
      R"(<Probe Name="Line" Write="Line" Text="{$ZOLT_ContainerName}/{$ZOLT_SkipContainer}"/>)");
  Component("Lines", "Lines.xmlgram");
  Prepare(std::string(R"(<XMLGram><Invoke Name="Call"><XMLService>Lines</XMLService>)") +
          GetParam().settings + R"(<Probe Name="After"/></Invoke></XMLGram>)");
  Context().SetValue("ZOLT_ContainerName", "Outer");
  Context().SetValue("ZOLT_SkipContainer", "0");
  EXPECT_EQ(XML(Run()), GetParam().expected);
  EXPECT_EQ(Context().GetValue("ZOLT_ContainerName"), "Outer");
  EXPECT_EQ(Context().GetValue("ZOLT_SkipContainer"), "0");
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Line", "After"}));
  EXPECT_EQ(Instruction("Call").Stats.Fetches, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, InvokeIntoOutput,
    ::testing::Values(IntoOutputCase{"DefaultDocument", "",
                                     "<Output><document><Line>/</Line></document></Output>"},
                      IntoOutputCase{"Named", "<ContainerName>Rows</ContainerName>",
                                     "<Output><Rows><Line>Rows/</Line></Rows></Output>"},
                      IntoOutputCase{
                          "Skipped",
                          "<ContainerName>Rows</ContainerName><SkipContainer>1</SkipContainer>",
                          "<Output><Line>Rows/1</Line></Output>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InvokeTest, TheContainerValuesComeBackWhenTheServiceFails) {
  GramFile("XML/mod/Broken.xmlgram", R"(<Probe Name="Boom" Fail="boom"/>)");
  Component("Broken", "Broken.xmlgram");
  // Settings are read from child elements only: the attribute is no setting.
  Prepare(R"(<XMLGram><Invoke Name="Call" SkipContainer="1"><XMLService>Broken</XMLService>
      <ContainerName>Rows</ContainerName></Invoke></XMLGram>)");
  Context().SetValue("ZOLT_ContainerName", "Outer");
  EXPECT_EQ(FailureOf([&] { Run(); }), "boom");
  EXPECT_EQ(Context().GetValue("ZOLT_ContainerName"), "Outer");
  EXPECT_EQ(Context().GetValue("ZOLT_SkipContainer"), "");
  EXPECT_EQ(static_cast<TInvoke&>(Instruction("Call")).ContainerName, "Rows");
  EXPECT_EQ(static_cast<TInvoke&>(Instruction("Call")).SkipContainer, "");
}

TEST_F(InvokeTest, IntoTheContextTheComponentRendersItsContentIntoTheField) {
  GramFile("XML/mod/Lines.xmlgram", R"(<Probe Name="Line" Write="Line" Text="{$Item}"/>)");
  Component("Lines", "Lines.xmlgram");
  Prepare(R"(<XMLGram><Invoke Name="Call"><XMLService>Lines</XMLService>
      <OutputDestination>context</OutputDestination><OutputFieldName>Html</OutputFieldName>
      <Probe Name="After"/></Invoke></XMLGram>)");
  Context().SetValue("Item", "wheel");
  const IXMLCursor::Ref output = Run();
  EXPECT_EQ(XML(output), "<Output></Output>");
  const IXMLCursor::Ref content = Document(Context().GetValue("Html"));
  EXPECT_EQ(content->NodeName(), "document");
  EXPECT_EQ(content->GetValue("Line"), "wheel");
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Line", "After"}));
}

TEST_F(InvokeTest, IntoTheContextAnUnknownComponentFails) {
  Prepare(R"(<XMLGram><Invoke Name="Call"><XMLService>Missing</XMLService>
      <OutputDestination>CONTEXT</OutputDestination><OutputFieldName>Html</OutputFieldName>
      <Probe Name="After"/></Invoke></XMLGram>)");
  EXPECT_EQ(FailureOf([&] { Run(); }), "Component \"Missing\" not found.");
  EXPECT_EQ(ProbeRuns, std::vector<std::string>{});
  EXPECT_EQ(Context().IndexOf("Html"), -1);
}

TEST_F(InvokeTest, AsyncOnlyQueuesTheActionAndRunsTheChildren) {
  GramFile("XML/mod/Lines.xmlgram", R"(<Probe Name="Line" Write="Line" Text="l"/>)");
  Component("Lines", "Lines.xmlgram");
  Prepare(R"(<XMLGram><Invoke Name="Call"><XMLService>Lines</XMLService><Async>1</Async>
      <OutputDestination>CONTEXT</OutputDestination><Probe Name="After"/></Invoke></XMLGram>)");
  EXPECT_EQ(XML(Run()), "<Output></Output>");
  EXPECT_EQ(collection->AsyncActions, std::vector<std::string>{"Lines"});
  EXPECT_EQ(ProbeRuns, std::vector<std::string>{"After"});
}

// ---------------------------------------------------------------------------------------------
// Import

TEST_F(InvokeTest, AnHRefIsFoundBesideTheGramElseInTheNearestXMLFolder) {
  const std::string beside =
      GramFile("XML/mod/sub/Beside.xmlgram", R"(<Probe Name="B" Write="Beside" Text="b"/>)");
  const std::string common =
      GramFile("XML/Common.xmlgram", R"(<Probe Name="C" Write="Common" Text="c"/>)");
  const std::string up = GramFile("XML/mod/Up.xmlgram", R"(<Probe Name="U" Write="Up" Text="u"/>)");
  GramFile("XML/mod/sub/Common.xmlgram.bak", "");
  gram->SetXMLPath(folder / "XML/mod/sub/");
  Prepare(R"(<XMLGram><Import><HRef>Beside.xmlgram</HRef></Import>
      <Import><HRef>Common.xmlgram</HRef></Import><Import HRef="ignored"><HRef>..\Up.xmlgram</HRef>
      <Probe Name="Child" Write="Child" Text="c"/></Import></XMLGram>)");
  EXPECT_EQ(XML(Run()),
            "<Output><Beside>b</Beside><Common>c</Common><Up>u</Up><Child>c</Child></Output>");
  for (int i = 0; i < 3; ++i) {
    const std::string expected = std::vector<std::string>{beside, common, up}[i];
    EXPECT_EQ(ImportAt(i).FileName, expected);
    EXPECT_EQ(ImportAt(i).Name, expected);  // unnamed: the file's name
  }
}

TEST_F(InvokeTest, AnXMLServiceIsImportedFromItsXMLGramFile) {
  const std::string lines =
      GramFile("XML/mod/Lines.xmlgram", R"(<Probe Name="Line" Write="Line" Text="l"/>)");
  Component("Lines", "Lines.xmlgram");
  Prepare(R"(<XMLGram><Import Name="Imp"><XMLService>Lines</XMLService></Import></XMLGram>)");
  EXPECT_EQ(static_cast<TImport&>(Instruction("Imp")).FileName, lines);
  EXPECT_EQ(XML(Run()), "<Output><Line>l</Line></Output>");
  gram->UnPrepare();
  EXPECT_EQ(
      FailureOf([&] {
        Prepare(
            R"(<XMLGram><Import Name="Bad"><XMLService>Missing</XMLService></Import></XMLGram>)");
      }),
      "TXMLCollection.FindXMLService - Unknown XMLService: Missing");
}

TEST_F(InvokeTest, TheImportedGramRunsInTheImportingGramWithItsDocumentsLentForTheRun) {
  GramFile(
      "XML/mod/Outer.xmlgram",
      R"(<Probe Name="O" Write="Outer" Text="o"/><Import Name="Inner"><HRef>Inner.xmlgram</HRef></Import>)");
  GramFile("XML/mod/Inner.xmlgram", R"(<Probe Name="I" Write="Inner" Text="i"/>)");
  gram->SetXMLPath(folder / "XML/mod/");
  Prepare(R"(<XMLGram><Import Name="Imp"><HRef>Outer.xmlgram</HRef></Import></XMLGram>)");
  EXPECT_EQ(XML(Run()), "<Output><Outer>o</Outer><Inner>i</Inner></Output>");
  TXMLGram* imported = static_cast<TImport&>(Instruction("Imp")).FImportedXMLGramObject;
  ASSERT_NE(imported, nullptr);
  EXPECT_FALSE(imported->InputDoc);
  EXPECT_FALSE(imported->OutputDoc);
  EXPECT_EQ(imported->XMLServiceName, "Orders");
  EXPECT_EQ(imported->XMLPath, folder / "XML/mod/");
}

TEST_F(InvokeTest, OneServiceSharesAnImportedGramAndAnotherServiceGetsItsOwn) {
  GramFile("XML/mod/Shared.xmlgram", R"(<Probe Name="S" Write="Shared" Text="s"/>)");
  gram->SetXMLPath(folder / "XML/mod/");
  collection->AddHook("Invoices.S.BeforeInstruction", [](const auto&, const auto&) {});
  Prepare(R"(<XMLGram><Import Name="A"><HRef>Shared.xmlgram</HRef></Import>
      <Import Name="B"><HRef>Shared.xmlgram</HRef></Import></XMLGram>)");
  TXMLGram* first = static_cast<TImport&>(Instruction("A")).FImportedXMLGramObject;
  EXPECT_EQ(static_cast<TImport&>(Instruction("B")).FImportedXMLGramObject, first);

  // The second preparation of the service does not read the file again.
  GramFile("XML/mod/Shared.xmlgram", R"(<Probe Name="S" Write="Changed" Text="c"/>)");
  gram->UnPrepare();
  Prepare(R"(<XMLGram><Import Name="A"><HRef>Shared.xmlgram</HRef></Import></XMLGram>)");
  EXPECT_EQ(static_cast<TImport&>(Instruction("A")).FImportedXMLGramObject, first);
  EXPECT_EQ(XML(Run()), "<Output><Shared>s</Shared></Output>");
  EXPECT_EQ(collection->HookRuns, std::vector<std::string>{});

  GramOwner invoices;
  invoices->SetXMLServiceName("Invoices");
  invoices->SetXMLPath(folder / "XML/mod/");
  invoices->Prepare(
      collection.get(),
      Document(R"(<XMLGram><Import Name="A"><HRef>Shared.xmlgram</HRef></Import></XMLGram>)"));
  auto& other = static_cast<TImport&>(*invoices->FindInstruction("A")->GetInstructionObject());
  ASSERT_NE(other.FImportedXMLGramObject, nullptr);
  EXPECT_NE(other.FImportedXMLGramObject, first);
  EXPECT_EQ(other.FImportedXMLGramObject->XMLServiceName, "Invoices");
  EXPECT_EQ(collection->GramCache->Count(), 2);
  const IXMLCursor::Ref output = Document("<Output></Output>");
  invoices->Process(output, output);
  EXPECT_EQ(XML(output), "<Output><Changed>c</Changed></Output>");
  EXPECT_EQ(collection->HookRuns, std::vector<std::string>{"Invoices.S.BeforeInstruction"});
}

struct CycleCase {
  const char* name;
  // Each file with the file it imports; the first is the service's own gram.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> cycle;  // the files the message names, in order
};

class ImportCycles : public InvokeTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(ImportCycles, FailThePreparationNamingTheCycleAndStoreNothing) {
  gram->SetXMLPath(folder / "XML/");
  const auto importOf = [](const std::string& file) {
    return "<Import><HRef>" + file + "</HRef></Import>";
  };
  for (const auto& [file, imported] : GetParam().files) GramFile("XML/" + file, importOf(imported));
  std::string message = "TImport.PrepareFromDOMElement - Import cycle: ";
  for (size_t i = 0; i < GetParam().cycle.size(); ++i)
    message += (i == 0 ? "" : " -> ") + (folder / "XML/") + GetParam().cycle[i];
  const auto& [service, imported] = GetParam().files.front();
  EXPECT_EQ(FailureOf([&] { PrepareFile(folder / ("XML/" + service), importOf(imported)); }),
            message);
  EXPECT_EQ(collection->GetXMLGramCache()->Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImportCycles,
    ::testing::Values(
        CycleCase{"SelfImport", {{"A.xmlgram", "A.xmlgram"}}, {"A.xmlgram", "A.xmlgram"}},
        CycleCase{"TwoFiles",
                  {{"A.xmlgram", "B.xmlgram"}, {"B.xmlgram", "A.xmlgram"}},
                  {"A.xmlgram", "B.xmlgram", "A.xmlgram"}},
        CycleCase{
            "BelowTheService",
            {{"S.xmlgram", "A.xmlgram"}, {"A.xmlgram", "B.xmlgram"}, {"B.xmlgram", "./A.xmlgram"}},
            {"S.xmlgram", "A.xmlgram", "B.xmlgram", "./A.xmlgram"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InvokeTest, AFileImportedTwiceAlongTwoPathsIsNoCycle) {
  gram->SetXMLPath(folder / "XML/");
  GramFile("XML/A.xmlgram", R"(<Import><HRef>C.xmlgram</HRef></Import>)");
  GramFile("XML/B.xmlgram", R"(<Import><HRef>C.xmlgram</HRef></Import>)");
  GramFile("XML/C.xmlgram", R"(<Probe Name="C" Write="C" Text="c"/>)");
  PrepareFile(folder / "XML/S.xmlgram",
              R"(<Import><HRef>A.xmlgram</HRef></Import><Import><HRef>B.xmlgram</HRef></Import>)");
  EXPECT_EQ(XML(Run()), "<Output><C>c</C><C>c</C></Output>");
  EXPECT_EQ(collection->GramCache->Count(), 3);
}

TEST_F(InvokeTest, AGramWhosePreparationFailsIsFreedAndNotStored) {
  gram->SetXMLPath(folder / "XML/");
  GramFile("XML/Bad.xmlgram", R"(<Probe Name="P" FailPrepare="no good"/>)");
  EXPECT_EQ(FailureOf([&] {
              Prepare(R"(<XMLGram><Import Name="Imp"><HRef>Bad.xmlgram</HRef></Import></XMLGram>)");
            }),
            "no good");
  EXPECT_EQ(collection->GetXMLGramCache()->Count(), 0);
  const std::vector<std::string> trace = ErrorTrace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "TImport.PrepareFromDOMElement - Name=Imp"),
            trace.end());
  gram->UnPrepare();
  const std::string missing = folder / "XML/Missing.xmlgram";
  EXPECT_NE(FailureOf([&] {
              Prepare(R"(<XMLGram><Import><HRef>Missing.xmlgram</HRef></Import></XMLGram>)");
            }).find(missing),
            std::string::npos);
  EXPECT_EQ(collection->GetXMLGramCache()->Count(), 0);
}

TEST_F(InvokeTest, ARunWithoutImportedGramFails) {
  gram->SetXMLPath(folder / "XML/");
  GramFile("XML/A.xmlgram", R"(<Probe Name="A"/>)");
  Prepare(R"(<XMLGram><Import Name="Imp"><HRef>A.xmlgram</HRef></Import></XMLGram>)");
  static_cast<TImport&>(Instruction("Imp")).FImportedXMLGramObject = nullptr;
  EXPECT_EQ(FailureOf([&] { Run(); }), "FImportedXMLGramObject is nil");
  const std::vector<std::string> trace = ErrorTrace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "TImport.DoProcess - Name=Imp"), trace.end());
}

}  // namespace
}  // namespace zolt::testsupport
