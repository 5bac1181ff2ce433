/*
 * Checks what a request records about its own run through the debugger, the profiler and the
 * exception log. Tests nest items with DebugStack and DebugUnstack, add steps with DebugDump or
 * DebugStep, and compare the saved XML as exact text, so a change in element order or ID numbering
 * breaks them. Between calls the state lives in the request's context: the debug document, the
 * current item's ID, the next step's ID and the file name. The main document is read back from
 * disk, while the context and output dumps are looked up in the trace capture. Expected times and
 * file names rest on the fixture's settable clock.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Source/Core/XMLInstructionIntf.h"
#include "Source/Core/XMLRequest.h"
#include "tests/Core/RequestFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

// Stub that gives a step an instruction name to record: Extract and Insert come back as the
// Instruction element. The other overrides do nothing or return fixed values.
class TNamedInstruction : public platform::automation::TInterfacedObject<IXMLInstruction> {
 public:
  explicit TNamedInstruction(std::string name) : name_(std::move(name)) {}
  void PrepareFromDOMElement(const IXMLCursor::Ref&) override {}
  void Process(IXMLContext*, const IXMLCursor::Ref&, const IXMLCursor::Ref&) override {}
  std::string GetName() override { return name_; }
  TXMLInstruction* GetInstructionObject() override { return nullptr; }
  std::string GetOperation() override { return "Named"; }
  bool GetPreserveContext() override { return false; }
  bool GetSkip() override { return false; }
  void SetSkip(bool) override {}

 private:
  std::string name_;
};

// Points the debug and profile folders below its own temporary folder, so that tests can compare
// full paths and plant files there beforehand.
class DebugTest : public RequestTest {
 protected:
  // A request of the action ORDERS with the debugger (and the profiler) allowed and on.
  Ref<TXMLRequest> DebugRequest(bool profiler = false, std::string action = "ORDERS") {
    auto request = MakeBareRequest();
    // Kept in a member because SetInitParams is handed a bare pointer; the fixture's reference
    // outlives a request that a test holds in a local variable. Another call in the same test
    // replaces it.
    params_ = Params("ZOLT_Debug=1,ZOLT_Profiler=1,ZOLT_DebugDir=" + (folder / "debug") +
                     ",ZOLT_ProfilerDir=" + (folder / "profiles"));
    request->SetInitParams(params_.get());
    // The parameters must be in place by now, because SetDebug is refused without them.
    request->SetDebug(true);
    request->SetProfiler(profiler);
    // The action names the folder below ZOLT_DebugDir, so ORDERS leads to debug/ORDERS/Debug.xml.
    // It has to be set before anything is recorded.
    request->Context()->SetValue("Action", action);
    return request;
  }
  // The XML of the child element name of the saved document's root, which must be root.
  static std::string SavedXML(const std::string& file, std::string_view root,
                              std::string_view name) {
    auto doc = MakeRef<TXMLCursor>();
    doc->Load(file);
    // A wrong root is reported without ending the helper, so the caller still compares the
    // selected child.
    EXPECT_EQ(doc->NodeName(), root);
    return doc->Select(name)->XML();
  }

  TempFolder folder;
  TraceCapture trace;
  Ref<IXMLContext2> params_;
};

TEST_F(DebugTest, NothingIsRecordedUnlessTheApplicationAllowsTheDebugger) {
  auto request = MakeBareRequest();
  request->SetDebug(true);  // refused: InitParams has no ZOLT_Debug
  request->DebugStack("TXMLService", "Execute", "Orders", true, false);
  request->DebugStep("Checkpoint", nullptr, nullptr);
  EXPECT_EQ(request->Context()->GetCursor("ZOLT_DebugDoc"), nullptr);
  // IndexOf is asked because -1 shows that the entry was never made, not merely that it is empty.
  EXPECT_EQ(request->Context()->IndexOf("ZOLT_DebugStepID"), -1);
}

// Walks one run through items 1 to 6 and steps 1 to 4. DebugStack makes its item the current one,
// whereas DebugStep adds an item of class Step without entering it: after Checkpoint becomes item
// 3, a single DebugUnstack goes from item 2 back to item 1.
TEST_F(DebugTest, StepsAndItemsMakeTheDebugDocumentAndItsFiles) {
  auto request = DebugRequest();
  request->Context()->SetValue("UserPassword", "s3cret");
  const std::string dir = folder / "debug/ORDERS";
  // Planted under the number that the Checkpoint step will take; that step has a null output, so
  // the file must be gone afterwards.
  const std::string staleOutput = folder.Write("debug/ORDERS/2.OutputDoc.xml", "<Old/>");

  auto output = MakeRef<TXMLCursor>();
  output->LoadXML("<Orders><Order>1</Order></Orders>");
  const IXMLCursor::Ref node = output->Select("Order");
  auto extract = MakeRef<TNamedInstruction>("Extract");

  // The fourth argument ends up as Main: true gives 1 for the service, false gives 0 for the gram.
  request->DebugStack("TXMLService", "Execute", "Orders", true, false);
  request->DebugStack("TXMLGram", "Process", "OrdersGram", false, false);
  request->DebugDump(extract.get(), "BeforeInstruction", output.get(), node.get());
  request->DebugStep("Checkpoint", nullptr, nullptr);
  request->DebugUnstack();
  request->DebugStack("TXMLGram", "Process", "OrdersGram", false, false);  // the same item
  EXPECT_EQ(request->Context()->GetValue("ZOLT_DebugStackID"), "2");
  request->DebugUnstack();
  request->DebugStep("Mid", nullptr, nullptr);  // the service item is marked before its items
  request->DebugUnstack();
  EXPECT_EQ(request->Context()->GetValue("ZOLT_DebugStackID"), "");
  // The changed case opens a new item 5, yet XMLServices keeps its single entry, whose Name_ is
  // ORDERS.
  request->DebugStack("TXMLService", "Execute", "orders", true, false);  // listed once
  request->DebugStep("Done", nullptr, nullptr);

  const std::string file = dir + "/Debug.xml";
  EXPECT_EQ(request->Context()->GetValue("ZOLT_DebugFileName"), file);
  // The counter holds the number of the next step: four were recorded, so it stands at 5. The
  // first step's context file still shows 1, so the advance comes after that file is written.
  EXPECT_EQ(request->Context()->GetValue("ZOLT_DebugStepID"), "5");
  // Summary marks the item that a step was recorded directly under, as well as the step's own
  // item. Item 2 gets it through Extract and item 1 through Mid; Stack has none because nothing
  // was recorded at the root.
  EXPECT_EQ(
      SavedXML(file, "Debug", "Stack"),
      "<Stack>"
      "<Item><ID>1</ID><ClassName>TXMLService</ClassName><Operation>Execute</Operation>"
      "<Name>Orders</Name><Main>1</Main><Summary>1</Summary>"
      "<Item><ID>2</ID><ClassName>TXMLGram</ClassName><Operation>Process</Operation>"
      "<Name>OrdersGram</Name><Main>0</Main><Summary>1</Summary>"
      "<Item><ID>3</ID><ClassName>Step</ClassName><Operation></Operation><Name>Checkpoint</Name>"
      "<Main>0</Main><Summary>1</Summary></Item></Item>"
      "<Item><ID>4</ID><ClassName>Step</ClassName><Operation></Operation><Name>Mid</Name>"
      "<Main>0</Main><Summary>1</Summary></Item></Item>"
      "<Item><ID>5</ID><ClassName>TXMLService</ClassName><Operation>Execute</Operation>"
      "<Name>orders</Name><Main>1</Main><Summary>1</Summary>"
      "<Item><ID>6</ID><ClassName>Step</ClassName><Operation></Operation><Name>Done</Name>"
      "<Main>0</Main><Summary>1</Summary></Item></Item>"
      "</Stack>");
  // StackID links a step to its item: the dump points at the gram, item 2, while a DebugStep
  // points at the item it made itself, here 3, 4 and 6. The hours in Time run on from 1899-12-30
  // without wrapping at 24: 5 March 2024 is day 45356, and 45356 * 24 + 9 gives 1088553.
  EXPECT_EQ(
      SavedXML(file, "Debug", "Steps"),
      "<Steps>"
      "<Step><ID>1</ID><Instruction>Extract</Instruction><Event>BeforeInstruction</Event>"
      "<StackID>2</StackID><Time>1088553:07:02 000.000</Time></Step>"
      "<Step><ID>2</ID><Event></Event><StackID>3</StackID><Time>1088553:07:02 000.000</Time></Step>"
      "<Step><ID>3</ID><Event></Event><StackID>4</StackID><Time>1088553:07:02 000.000</Time></Step>"
      "<Step><ID>4</ID><Event></Event><StackID>6</StackID><Time>1088553:07:02 000.000</Time></Step>"
      "</Steps>");
  EXPECT_EQ(SavedXML(file, "Debug", "XMLServices"),
            "<XMLServices><XMLService><Name>Orders</Name><Name_>ORDERS</Name_><StepID>1</StepID>"
            "</XMLService></XMLServices>");

  const std::string context = trace.files.GetFile(dir + "/1.Context.xml");
  EXPECT_TRUE(context.starts_with("<Context>")) << context;
  EXPECT_NE(context.find("<ZOLT_DebugStepID><![CDATA[1]]></ZOLT_DebugStepID>"), std::string::npos);
  // The entry stays listed with its value masked; the search for the plain text then covers the
  // rest of the file too.
  EXPECT_NE(context.find("<UserPassword><![CDATA[...]]></UserPassword>"), std::string::npos);
  EXPECT_EQ(context.find("s3cret"), std::string::npos);
  EXPECT_NE(trace.files.GetFile(dir + "/3.Context.xml"), "");
  // The node handed to DebugDump is the Order element, which the dump points out by the
  // ZOLT_Expanded attribute.
  EXPECT_EQ(trace.files.GetFile(dir + "/1.OutputDoc.xml"),
            "<Orders><Order ZOLT_Expanded=\"1\">1</Order></Orders>");
  // A step without output leaves no output file of an earlier run behind.
  EXPECT_FALSE(std::filesystem::exists(staleOutput));
  EXPECT_EQ(trace.files.GetFile(dir + "/2.OutputDoc.xml"), "");
}

// The first DebugUnstack leaves item 1 and empties ZOLT_DebugStackID, hence the blank ID in the
// message traced by the second. Comparing Stack before and after shows that the surplus call
// changes nothing in the document.
TEST_F(DebugTest, AnUnstackAtTheRootOnlyTracesThatItFindsNoItem) {
  auto request = DebugRequest();
  request->DebugStack("TXMLService", "Execute", "Orders", true, false);
  request->DebugUnstack();
  const auto stack = request->Context()->GetCursor("ZOLT_DebugDoc")->Select("Stack")->XML();
  request->DebugUnstack();
  EXPECT_TRUE(trace.Has("TXMLRequest 4 DebugUnstack - Cannot locate Item[ID=] -> Exit"));
  EXPECT_EQ(request->Context()->GetCursor("ZOLT_DebugDoc")->Select("Stack")->XML(), stack);
  EXPECT_EQ(request->Context()->GetValue("ZOLT_DebugStackID"), "");
}

// The action becomes part of a path, so none of these would give a folder directly below debug:
// ../../etc climbs out beside the temporary folder, A/B means two levels, and the empty text means
// the debug folder itself.
TEST_F(DebugTest, AnActionThatIsNoPlainNameGetsNoDebugFolder) {
  for (const std::string action : {"../../etc", "A/B", ""}) {
    SCOPED_TRACE(action);
    auto request = DebugRequest(false, action);
    request->DebugStep("Checkpoint", nullptr, nullptr);
    EXPECT_EQ(request->Context()->GetCursor("ZOLT_DebugDoc"), nullptr);
  }
  // Not even the parent folder exists, so the action is checked before any folder is made.
  EXPECT_FALSE(std::filesystem::exists(folder / "debug"));
  EXPECT_TRUE(trace.Has("CreateDebugDoc - Action[../../etc] cannot name a folder -> Exit"));
}

// With the profiler on, items carry times instead of Summary marks, the file is named by the clock
// rather than by the action, and the document reaches the disk when the request is destroyed.
TEST_F(DebugTest, TheProfilerTimesEachItemAndSavesOnceWhenTheRequestGoes) {
  auto request = DebugRequest(true);
  request->DebugStack("TXMLService", "Execute", "Orders", true, false);
  // The clock counts microseconds: these 2 s belong to the service alone, and the 3 s below pass
  // inside the gram.
  now += 2'000'000;
  request->DebugStack("TXMLGram", "Process", "OrdersGram", false, false);
  now += 3'000'000;
  request->DebugDump(nullptr, "AfterInstruction", nullptr, nullptr);  // no steps here
  request->DebugUnstack();
  request->DebugUnstack();

  // Read now, because the context that holds the name goes with the request.
  const std::string file = request->Context()->GetValue("ZOLT_DebugFileName");
  EXPECT_EQ(file, folder / "profiles/20240305.090702.0000.xml");
  EXPECT_NE(trace.files.GetFile(folder / "profiles/20240305.090702.0000.Context.xml"), "");
  EXPECT_FALSE(std::filesystem::exists(file));
  // Drops the last reference, which makes the request write its document.
  request = nullptr;

  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(SavedXML(file, "Profiler", "Steps"), "<Steps></Steps>");
  // An item's time includes its nested items: the gram runs from 2 s to 5 s and gets 3, the
  // service from 0 s to 5 s and gets 5. With a RequestCount of 1, the last, least, greatest and
  // average times are equal.
  EXPECT_EQ(SavedXML(file, "Profiler", "Stack"),
            "<Stack><Item><ID>1</ID><ClassName>TXMLService</ClassName>"
            "<Operation>Execute</Operation><Name>Orders</Name><Main>1</Main>"
            "<Item><ID>2</ID><ClassName>TXMLGram</ClassName><Operation>Process</Operation>"
            "<Name>OrdersGram</Name><Main>0</Main>"
            "<CPUTime>3</CPUTime><RequestCount>1</RequestCount><LastCPUTime>3</LastCPUTime>"
            "<MinCPU>3</MinCPU><MaxCPU>3</MaxCPU><AverageTime>3</AverageTime></Item>"
            "<CPUTime>5</CPUTime><RequestCount>1</RequestCount><LastCPUTime>5</LastCPUTime>"
            "<MinCPU>5</MinCPU><MaxCPU>5</MaxCPU><AverageTime>5</AverageTime></Item></Stack>");
}

TEST_F(DebugTest, OnlyTheFirstExceptionOfARequestIsRecorded) {
  auto quiet = MakeBareRequest();  // the debugger off: the names are kept all the same
  quiet->LogException("Orders", "Execute", nullptr, nullptr, nullptr, "first");
  EXPECT_EQ(quiet->Context()->GetValue("ZOLT_ExceptionLogFileName"),
            "20240305/20240305.090702.0000.log");
  EXPECT_EQ(quiet->Context()->GetValue("ZOLT_ExceptionMessage"), "first");

  auto request = DebugRequest();
  auto failing = MakeRef<TNamedInstruction>("Insert");
  request->LogException("Orders", "Execute", failing.get(), nullptr, nullptr, "first");
  // A record made now would carry a later Time and log name, so the unchanged values below show
  // that the second call left the first record alone.
  now += 5'000'000;
  request->LogException("Lines", "Execute", nullptr, nullptr, nullptr, "second");
  // Named in the same microsecond as the quiet request's, it takes the next one.
  EXPECT_EQ(request->Context()->GetValue("ZOLT_ExceptionLogFileName"),
            "20240305/20240305.090702.0001.log");
  EXPECT_EQ(request->Context()->GetValue("ZOLT_ExceptionMessage"), "first");
  const std::string file = request->Context()->GetValue("ZOLT_DebugFileName");
  // No item was open, so the exception makes its own at the root from the first two arguments, and
  // Stack itself gets the Summary mark.
  EXPECT_EQ(SavedXML(file, "Debug", "Stack"),
            "<Stack><Summary>1</Summary><Item><ID>1</ID><ClassName>Exception</ClassName>"
            "<Operation>Execute</Operation><Name>Orders</Name><Main>1</Main>"
            "<Summary>1</Summary></Item></Stack>");
  EXPECT_EQ(SavedXML(file, "Debug", "Steps"),
            "<Steps><Step><ID>1</ID><Instruction>Insert</Instruction><Event>Exception</Event>"
            "<StackID>1</StackID><Time>1088553:07:02 000.000</Time></Step></Steps>");
}

}  // namespace
}  // namespace zolt::testsupport
