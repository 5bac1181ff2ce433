// The instruction base: its properties, the Skip condition, the four events and their
// listeners, the statistics and the error trace of a run.
#include <gtest/gtest.h>

#include "tests/Server/GramFixture.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;
using platform::automation::TInvokeKind;
using platform::automation::TVariant;
using Lines = std::vector<std::string>;

// Gives the first instruction of a gram. The gram must have been prepared with at least one, and
// the reference is good only while the gram keeps its instructions.
TXMLInstruction& Only(TXMLGram& gram) { return *gram.Instructions->GetInstruction(0); }

// ---------------------------------------------------------------------------------------------
// Properties

struct PropertyCase {
  // Becomes part of the test's name, so it may hold letters and digits only.
  const char* name;
  const char* element;
  const char* instructionName;
  const char* traceBefore;
};

class InstructionPropertyTest : public GramTest,
                                public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(InstructionPropertyTest, ReadsNameAndTraceByTheElementRule) {
  Prepare(std::string("<Gram>") + GetParam().element + "</Gram>");
  TXMLInstruction& instruction = Only(*gram);
  EXPECT_EQ(instruction.Name, GetParam().instructionName);
  // The list files the instruction under the same name that the instruction itself carries, which
  // is what a search by name relies on.
  EXPECT_EQ(gram->Instructions->Strings(0), GetParam().instructionName);
  EXPECT_EQ(instruction.TraceBeforeInstruction, GetParam().traceBefore);
  EXPECT_EQ(instruction.Operation, "Probe");
}

// A child element goes before the attribute, but only when it has content: an empty Name child
// gives "attr" again. The trace text is read from Trace/BeforeInstruction, so a Trace attribute
// has no effect.
INSTANTIATE_TEST_SUITE_P(
    Elements, InstructionPropertyTest,
    ::testing::Values(PropertyCase{"NameAttribute", R"(<Probe Name="a"/>)", "a", ""},
                      PropertyCase{"LowerCaseNameAttribute", R"(<Probe name="low"/>)", "low", ""},
                      PropertyCase{"ChildElementWins",
                                   R"(<Probe Name="attr"><Name>child</Name></Probe>)", "child", ""},
                      PropertyCase{"EmptyChildFallsBackToTheAttribute",
                                   R"(<Probe Name="attr"><Name></Name></Probe>)", "attr", ""},
                      PropertyCase{"NoName", "<Probe/>", "", ""},
                      PropertyCase{"TraceAttributeIgnored", R"(<Probe Trace="t"/>)", "", ""},
                      PropertyCase{
                          "TraceChildElement",
                          "<Probe><Trace><BeforeInstruction>t</BeforeInstruction></Trace></Probe>",
                          "", "t"}),
    [](const ::testing::TestParamInfo<PropertyCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Skip

struct SkipCase {
  const char* name;
  const char* skip;
  const char* flag;  // context value Flag
  bool skipped;
};

class SkipTest : public GramTest, public ::testing::WithParamInterface<SkipCase> {};

// The first probe writes yes to Done in the output document, which lets a condition on the second
// probe depend on an instruction that ran before it. Flag is set after Prepare, so the condition
// has to be evaluated during the run.
TEST_P(SkipTest, SkipsWhenTheConditionHolds) {
  Prepare(std::string(R"(<Gram><Probe Name="w" Write="Done" Text="yes"/><Probe Name="p"><Skip>)") +
          GetParam().skip + "</Skip></Probe></Gram>");
  request->Context()->SetValue("Flag", GetParam().flag);
  Run();
  EXPECT_EQ(ProbeRuns, GetParam().skipped ? Lines{"w"} : (Lines{"w", "p"}));
  TXMLInstruction* p = gram->Instructions->FindInstruction("p");
  EXPECT_EQ(p->Stats.Count, 1);  // a skipped run is timed too
}

// A bare name such as Flag is read from the context, and the globals are found in any case. With
// Flag at 2, the macro text becomes '2' = '1' and the probe runs. A session that has no document
// reads as empty instead of failing, and an empty condition never skips.
INSTANTIATE_TEST_SUITE_P(
    Conditions, SkipTest,
    ::testing::Values(SkipCase{"BareNameEqual", "Flag = '1'", "1", true},
                      SkipCase{"BareNameDifferent", "Flag = '1'", "0", false},
                      SkipCase{"LowerCaseGlobal", "context.Flag = '1'", "1", true},
                      SkipCase{"MacroExpandedPerRun", "'{$Flag}' = '1'", "1", true},
                      SkipCase{"MacroWithAnotherValue", "'{$Flag}' = '1'", "2", false},
                      SkipCase{"OutputOfAnEarlierInstruction", "OutputDoc{Done} = 'yes'", "", true},
                      SkipCase{"SessionWithoutDocumentReadsEmpty", "Session.User = 'bob'", "",
                               false},
                      SkipCase{"Empty", "", "1", false}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return info.param.name; });

TEST_F(GramTest, AMacroConditionIsExpandedAtEveryRun) {
  Prepare(R"(<Gram><Probe Name="p" Skip="'{$Flag}' = 'x'"/></Gram>)");
  // A condition with a macro cannot be parsed before the value is known. Only its text is kept at
  // preparation, and there is no parsed expression that a later run could reuse.
  EXPECT_FALSE(Only(*gram).SkipExpression);
  EXPECT_EQ(Only(*gram).SkipText, "'{$Flag}' = 'x'");
  request->Context()->SetValue("Flag", "x");
  Run();
  request->Context()->SetValue("Flag", "y");
  Run();
  // The first run sees 'x' = 'x' and skips, the second sees 'y' = 'x' and runs, so one entry is
  // left. An expansion kept from the first run would leave none.
  EXPECT_EQ(ProbeRuns, Lines{"p"});
}

TEST_F(GramTest, ASyntaxErrorWithoutMacrosStopsThePreparation) {
  const std::string message =
      FailureOf([&] { Prepare(R"(<Gram><Probe Name="p" Skip="Flag = = 'x'"/></Gram>)"); });
  // Without a macro the condition is parsed at preparation and its errors surface there. Column 8
  // is the second equals sign, counting from 1: Flag takes columns 1 to 4 and the first sign
  // stands at 6.
  EXPECT_TRUE(message.starts_with(
      "TXMLInstruction.PrepareFromDOMElement\r\nTXMLInstruction.ParsePropertyEx - Parser error in "
      "Instruction: p Expression: Flag = = 'x' Col: 8"))
      << message;
}

TEST_F(GramTest, ASyntaxErrorAfterExpansionFailsTheRunAndShowsTheTextAsWritten) {
  Prepare(R"(<Gram><Probe Name="p" Skip="Flag = {$Value}"/></Gram>)");
  // The value opens a quote and does not close it, so the error exists only after expansion.
  // Prepare accepts the text and the run fails.
  request->Context()->SetValue("Value", "'a");
  const std::string message = FailureOf([&] { Run(); });
  // The message quotes the condition with {$Value} still in it, not the expanded text, so the
  // value does not show up in that part.
  EXPECT_TRUE(message.starts_with("TXMLInstruction.ParseAndEvalExpEx - ") &&
              message.find(" in Instruction: p Expression: Flag = {$Value} Col: ") !=
                  std::string::npos)
      << message;
  EXPECT_EQ(ErrorTrace().front(), "TXMLInstruction.Process - Operation=Probe Name=p");
}

// Both conditions hold only if the globals read the session document and the cookies of this
// request, which are attached after Prepare. The braces and the dot are two ways of naming a
// field.
TEST_F(GramTest, SessionAndCookieGlobalsReadTheRequest) {
  Prepare(R"(<Gram><Probe Name="s" Skip="Session{User} = 'bob'"/>
                   <Probe Name="c" Skip="Cookies.Lang = 'fr'"/></Gram>)");
  const IXMLCursor::Ref session = MakeRef<TXMLCursor>();
  session->LoadXML("<ZOLT_RequestSession><User>bob</User></ZOLT_RequestSession>");
  request->SetSession(session.get());
  TWideStrings cookies;
  cookies.Add("Lang=fr");
  request->SetCookies(cookies);
  Run();
  EXPECT_TRUE(ProbeRuns.empty());
}

TEST_F(GramTest, AnUndeclaredGlobalIsUnknownToTheResolver) {
  Prepare(R"(<Gram><Probe Name="p"/></Gram>)");
  TGlobalExpression reference("Rows", "x");
  EXPECT_EQ(FailureOf([&] { Only(*gram).ResolveVariable(reference, "Rows"); }),
            "Unknown global: Rows");
  // Resolving ties the reference to a source without reading it. The fields are set only
  // afterwards, and Read still finds them. The name is matched in any case.
  Only(*gram).ResolveVariable(reference, "httpparams");
  TWideStrings fields;
  fields.Add("x=field");
  request->SetHTTPFields(fields);
  EXPECT_EQ(reference.Read(), "field");
}

// ---------------------------------------------------------------------------------------------
// Events

// The element of instruction p with the given extra content, in a gram of service Orders.
std::string GramWith(const std::string& content, const std::string& attributes = "") {
  // The attributes go inside the start tag and the content between the tags. With the service name
  // Orders, the events of this instruction get hook names such as Orders.p.BeforeInstruction.
  return R"(<Gram><Probe Name="p" )" + attributes + ">" + content + "</Probe></Gram>";
}

constexpr const char* kScriptBinding =
    "<Events><Event><Name>BeforeInstruction</Name><Script>1</Script><Language>JScript</Language>"
    "<Module>M</Module><MethodName>Before</MethodName></Event></Events>";

// Sets the Skip of the instruction the script receives first, through its dispatch side.
void ScriptSkips(TCollectionDouble& collection) {
  // Installs a script body that ignores which method is called and works on the arguments alone.
  // The first one must be the adapter around the instruction, so this suits instruction events
  // only.
  collection.Scripts = [](std::string_view, std::string_view, std::string_view, std::string_view,
                          std::vector<TVariant>& params) {
    const auto* adapter = static_cast<TAdapterDouble*>(params[0].AsDispatch().get());
    // The cast gives a null pointer when the adapter wraps something other than an instruction,
    // and the next line uses the result at once.
    auto* instruction = dynamic_cast<IXMLInstruction*>(adapter->Target.get());
    instruction->Invoke("SetSkip", TInvokeKind::Method, {TVariant(true)});
  };
}

// The listeners are asked in the order handler, script, hooks. A skip by the handler ends the
// event there, so neither of the other two is reached and a single run is booked.
TEST_F(GramTest, AHandlerThatSkipsKeepsTheScriptAndTheHooksFromRunning) {
  gram->BeforeInstruction = TBeforeInstructionEvent(
      [](IXMLInstruction*, TDocument, TDocument, TDocument, TDocument, bool& skip) { skip = true; },
      nullptr, "Before");
  collection->AddHook("Orders.p.BeforeInstruction", [](auto&, auto&) {});
  Prepare(GramWith(kScriptBinding));
  Run();
  EXPECT_TRUE(ProbeRuns.empty());
  EXPECT_TRUE(collection->Calls.empty());
  EXPECT_TRUE(collection->HookRuns.empty());
  EXPECT_EQ(Only(*gram).BeforeStats.Count, 1);
}

// Unlike the handler, a script that skips does not end the event: the hook still runs once, and
// the instruction stays skipped afterwards.
TEST_F(GramTest, AScriptThatSetsSkipSkipsWhateverTheHooksDo) {
  ScriptSkips(*collection);
  int hooks = 0;
  collection->AddHook("Orders.p.BeforeInstruction", [&](auto&, auto&) { ++hooks; });
  Prepare(GramWith(kScriptBinding));
  Run();
  EXPECT_TRUE(ProbeRuns.empty());
  ASSERT_EQ(collection->Calls.size(), 1u);
  EXPECT_EQ(collection->Calls[0].MethodName, "Before");
  EXPECT_EQ(collection->Calls[0].Params.size(), 5u);
  EXPECT_EQ(hooks, 1);
}

TEST_F(GramTest, AHookSkipsThroughTheContextValueThatIsResetBeforeEachRaise) {
  bool skipIt = true;
  collection->AddHook("Orders.p.BeforeInstruction", [&](auto&, auto&) {
    // A hook has no skip parameter. It answers through this context value, whose key is the name
    // of the event with .Skip added.
    if (skipIt) request->Context()->SetValue("Orders.p.BeforeInstruction.Skip", "1");
  });
  Prepare(GramWith(""));
  // Preparation notes for each event whether a hook exists, so the hook must be added before
  // Prepare to be seen.
  EXPECT_TRUE(Only(*gram).BeforeInstructionHooks);
  EXPECT_FALSE(Only(*gram).AfterInstructionHooks);
  Run();
  EXPECT_TRUE(ProbeRuns.empty());
  skipIt = false;  // the value left at "1" is emptied before the hooks run again
  Run();
  EXPECT_EQ(ProbeRuns, Lines{"p"});
}

// The binding in the document replaces the handler of the component even when the resolver returns
// an empty method. The component would have skipped the probe; since it is no longer asked, the
// probe runs.
TEST_F(GramTest, AMethodBindingThatResolvesToNothingRemovesTheComponentsHandler) {
  int componentCalls = 0;
  gram->BeforeInstruction = TBeforeInstructionEvent(
      [&](IXMLInstruction*, TDocument, TDocument, TDocument, TDocument, bool& skip) {
        ++componentCalls;
        skip = true;
      },
      nullptr, "Component");
  std::vector<std::string> asked;
  gram->FindEventHandler = TFindEventHandlerEvent(
      [&](const std::string& module, const std::string& method) {
        asked.push_back(module + "." + method);
        return TMethod();
      },
      nullptr, "Resolver");
  Prepare(
      GramWith("<Events><Event><Name>BeforeInstruction</Name><Script>0</Script>"
               "<Module>Mod</Module><MethodName>Missing</MethodName></Event></Events>"));
  Run();
  EXPECT_EQ(asked, Lines{"Mod.Missing"});
  EXPECT_EQ(componentCalls, 0);
  EXPECT_EQ(ProbeRuns, Lines{"p"});
}

// With no resolver to ask, the method binding is passed over and the handler set on the gram stays
// in force. A definition marked Script 0 is not taken for a script either.
TEST_F(GramTest, AMethodBindingWithoutResolverBindsNothingAndKeepsTheHandler) {
  int componentCalls = 0;
  gram->AfterInstruction = TAfterInstructionEvent(
      [&](IXMLInstruction*, TDocument, TDocument, TDocument, TDocument) { ++componentCalls; },
      nullptr, "Component");
  Prepare(
      GramWith("<Events><Event><Name>AfterInstruction</Name><Script>0</Script>"
               "<MethodName>M</MethodName></Event></Events>"));
  Run();
  EXPECT_EQ(componentCalls, 1);
  EXPECT_TRUE(Only(*gram).AfterInstructionScript.MethodName.empty());
}

// Both elements bind the same event and are kept side by side. The run has no resolver for
// ByMethod, so ByScript is the only script call recorded.
TEST_F(GramTest, OfTwoEventElementsTheScriptOneIsTheScriptAndTheOtherTheMethod) {
  Prepare(
      GramWith("<Events>"
               "<Event><Name>AfterInstruction</Name><Script>0</Script>"
               "<MethodName>ByMethod</MethodName></Event>"
               "<Event><Name>AfterInstruction</Name><Script>1</Script>"
               "<MethodName>ByScript</MethodName><FileName>after.js</FileName></Event>"
               "</Events>"));
  EXPECT_EQ(Only(*gram).AfterInstructionMethod.MethodName, "ByMethod");
  EXPECT_EQ(Only(*gram).AfterInstructionScript.MethodName, "ByScript");
  EXPECT_EQ(Only(*gram).AfterInstructionScript.FileName, "/app/after.js");
  Run();
  ASSERT_EQ(collection->Calls.size(), 1u);
  EXPECT_EQ(collection->Calls[0].MethodName, "ByScript");
}

struct AfterCase {
  const char* name;
  const char* attributes;
  // Serves both as the expected number of handler calls and as the count in AfterStats.
  int afterCalls;
};

class AfterInstructionTest : public GramTest, public ::testing::WithParamInterface<AfterCase> {};

TEST_P(AfterInstructionTest, IsRaisedOnlyAfterACompletedRun) {
  int after = 0;
  gram->AfterInstruction = TAfterInstructionEvent(
      [&](IXMLInstruction*, TDocument, TDocument, TDocument, TDocument) { ++after; }, nullptr,
      "After");
  request->Context()->SetValue("Flag", "1");
  Prepare(GramWith("", GetParam().attributes));
  // The returned message is ignored on purpose: one case fails, the other two do not, and the
  // exception must not end the test in any of them.
  FailureOf([&] { Run(); });
  EXPECT_EQ(after, GetParam().afterCalls);
  // The instruction is booked once whether it completed, was skipped or failed, while the After
  // event is booked only when it was raised.
  EXPECT_EQ(Only(*gram).Stats.Count, 1);
  EXPECT_EQ(Only(*gram).AfterStats.Count, GetParam().afterCalls);
}

INSTANTIATE_TEST_SUITE_P(Runs, AfterInstructionTest,
                         ::testing::Values(AfterCase{"Completed", "", 1},
                                           AfterCase{"Skipped", R"(Skip="Flag = '1'")", 0},
                                           AfterCase{"Failed", R"(Fail="broken")", 0}),
                         [](const ::testing::TestParamInfo<AfterCase>& info) {
                           return info.param.name;
                         });

// The clock moves only when a listener moves it. The handler takes 7 and the script 0, which makes
// two runs with a total of 7. The 1000 of the hook is missing from the event but is part of the
// instruction, whose total is 1007.
TEST_F(GramTest, HandlerAndScriptRunsAreBookedAsTwoRunsAndHooksAreNotTimed) {
  gram->BeforeInstruction = TBeforeInstructionEvent(
      [](IXMLInstruction*, TDocument, TDocument, TDocument, TDocument, bool&) { now += 7; },
      nullptr, "Before");
  collection->AddHook("Orders.p.BeforeInstruction", [](auto&, auto&) { now += 1000; });
  Prepare(GramWith(kScriptBinding));
  Run();
  const TStats& stats = Only(*gram).BeforeStats;
  EXPECT_EQ(stats.Count, 2);
  EXPECT_EQ(stats.Total, 7);
  EXPECT_EQ(Only(*gram).Stats.Total, 1007);
}

TEST_F(GramTest, InternalEventsSkipSingleIterations) {
  int afterInternal = 0, beforeInternal = 0;
  gram->BeforeInternalInstruction = TBeforeInternalInstructionEvent(
      [&](IXMLInstruction*, TDocument, TDocument, TDocument, TDocument, bool& skip) {
        // The counter is compared before it is raised, so it reads 0, 1 and 2 for the three
        // iterations and only the middle one is skipped.
        skip = beforeInternal++ == 1;  // the second iteration
      },
      nullptr, "BeforeInternal");
  gram->AfterInternalInstruction = TAfterInternalInstructionEvent(
      [&](IXMLInstruction*, TDocument, TDocument, TDocument, TDocument) { ++afterInternal; },
      nullptr, "AfterInternal");
  Prepare(GramWith("", R"(Loop="3")"));
  Run();
  // The plain p is the run of the instruction; p#0 and p#2 are its iterations. The skipped one
  // leaves a gap and the numbers do not close up.
  EXPECT_EQ(ProbeRuns, (Lines{"p", "p#0", "p#2"}));
  EXPECT_EQ(afterInternal, 2);
  // The event was raised for the skipped iteration too, so three are booked against two After
  // calls.
  EXPECT_EQ(Only(*gram).BeforeInternalStats.Count, 3);
}

TEST_F(GramTest, AFailingListenerLeavesTheEventLineThenTheRunLine) {
  gram->BeforeInstruction =
      TBeforeInstructionEvent([](IXMLInstruction*, TDocument, TDocument, TDocument, TDocument,
                                 bool&) { throw Exception("handler broke"); },
                              nullptr, "Before");
  Prepare(GramWith(""));
  EXPECT_EQ(FailureOf([&] { Run(); }), "handler broke");
  const Lines trace = ErrorTrace();
  ASSERT_GE(trace.size(), 2u);
  // The trace is written from the inside out, so the line of the event comes before the line of
  // the run that contained it.
  EXPECT_EQ(trace[0], "TXMLInstruction.DoBeforeInstruction - Name=p");
  EXPECT_EQ(trace[1], "TXMLInstruction.Process - Operation=Probe Name=p");
  // The call stack must be unwound on the failing path as well, or the next error of this request
  // would start from a wrong place.
  EXPECT_EQ(request->CallStack(), "");
}

TEST_F(GramTest, AnEventWithoutListenersTouchesNeitherHooksNorContext) {
  Prepare(GramWith(""));
  Run();
  EXPECT_TRUE(collection->HookRuns.empty());
  // The skip value is created only for an event that has listeners. A negative index means the
  // name is not in the context at all, which is more than being empty.
  EXPECT_LT(request->Context()->IndexOf("Orders.p.BeforeInstruction.Skip"), 0);
  EXPECT_EQ(Only(*gram).BeforeStats.Count, 0);
}

// ---------------------------------------------------------------------------------------------
// Gram events

TEST_F(GramTest, BeforeXMLGramCanSkipTheWholeGram) {
  int after = 0;
  gram->BeforeXMLGram = TBeforeXMLGramEvent(
      [](IXMLGram*, TDocument, TDocument, bool& skip) { skip = true; }, nullptr, "Before");
  gram->AfterXMLGram =
      TAfterXMLGramEvent([&](IXMLGram*, TDocument, TDocument) { ++after; }, nullptr, "After");
  Prepare(R"(<Gram><Probe Name="p"/></Gram>)");
  Run();
  EXPECT_TRUE(ProbeRuns.empty());
  // A skipped gram raises no After event, just as a skipped instruction does not.
  EXPECT_EQ(after, 0);
  EXPECT_EQ(gram->BeforeXMLGramStats.Count, 1);
}

TEST_F(GramTest, AGramHookSkipsAndTheDocumentBindsScriptsTheOwnerLeftEmpty) {
  collection->AddHook("Orders.BeforeXMLGram", [&](auto&, auto&) {
    // The key for a gram event has no instruction name in it: service, event, then .Skip.
    request->Context()->SetValue("Orders.BeforeXMLGram.Skip", "1");
  });
  // Set before Prepare, as a component that owns the gram would do. The document also names a
  // script for this event, and the owner's one must win; OnAbort was left empty and is filled from
  // the document.
  gram->AfterXMLGramScript = TScriptEvent{"JScript", "Owner", "OwnersAfter", ""};
  Prepare(R"(<Gram><Events>
      <Event><Name>AfterXMLGram</Name><MethodName>DocumentsAfter</MethodName></Event>
      <Event><Name>OnAbort</Name><MethodName>DocumentsAbort</MethodName></Event>
    </Events><Probe Name="p"/></Gram>)");
  EXPECT_EQ(gram->AfterXMLGramScript.MethodName, "OwnersAfter");
  EXPECT_EQ(gram->OnAbortScript.MethodName, "DocumentsAbort");
  EXPECT_TRUE(gram->BeforeXMLGramHooks);
  Run();
  EXPECT_TRUE(ProbeRuns.empty());
}

TEST_F(GramTest, AFailedRunCompensatesThenAbortsAndAFailedCompensationAbortsNothing) {
  Lines events;
  gram->OnCompensate = TXMLCompensateEvent(
      [&](IXMLGram*, TDocument, TDocument) { events.push_back("compensate"); }, nullptr, "C");
  gram->OnAbort = TXMLAbortEvent(
      [&](IXMLGram*, TDocument, TDocument) { events.push_back("abort"); }, nullptr, "A");
  Prepare(R"(<Gram><Probe Name="p" Fail="broken"/></Gram>)");
  EXPECT_EQ(FailureOf([&] { Run(); }), "broken");
  // Compensation comes first, and the abort event follows only when it succeeded.
  EXPECT_EQ(events, (Lines{"compensate", "abort"}));
  EXPECT_EQ(gram->OnCompensateStats.Count, 1);

  events.clear();
  // The request is used for a second run, and without this its error trace would still begin with
  // the lines of the first failure.
  request->ClearErrors();
  gram->OnCompensate = TXMLCompensateEvent(
      [&](IXMLGram*, TDocument, TDocument) { throw Exception("cannot compensate"); }, nullptr, "C");
  // The failure of the compensation takes the place of the original one: the caller no longer gets
  // "broken".
  EXPECT_EQ(FailureOf([&] { Run(); }), "cannot compensate");
  EXPECT_TRUE(events.empty());
  // The last two lines are checked from the end, since the failing instruction has written its own
  // lines before them.
  EXPECT_EQ(ErrorTrace().back(), "TXMLGram.Process - Name=Orders - FileName=/app/Orders.xmlgram");
  EXPECT_EQ(ErrorTrace()[ErrorTrace().size() - 2],
            "TXMLGram.HandleCompensate - Name=Orders - FileName=/app/Orders.xmlgram");
}

}  // namespace
}  // namespace zolt::testsupport
