#include "Source/Server/Service/XMLService.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Source/Core/XMLCursor.h"
#include "platform/os/CodePage.h"
#include "tests/Server/ServiceFixture.h"
#include "tests/TestFiles.h"

namespace zolt::testsupport {
namespace {

namespace fs = std::filesystem;
using platform::automation::MakeRef;
using platform::automation::Ref;

const std::string kRowGram = R"(<Gram><Probe Name="row" Write="Row" Text="{$Value}"/></Gram>)";
const std::string kFailingGram = R"(<Gram><Probe Name="boom" Fail="Broken gram"/></Gram>)";

IXMLCursor::Ref Document(const std::string& xml) {
  const IXMLCursor::Ref cursor = MakeRef<TXMLCursor>();
  cursor->LoadXML(xml);
  return cursor;
}

// ---------------------------------------------------------------------------------------------
// One run

using ServiceRun = ServiceTest;

TEST_F(ServiceRun, WritesTheGramsOutputIntoADocumentOfItsOwnOrIntoTheCallersContainer) {
  TXMLService& service = AddService("Orders", kRowGram)->Service();
  Set("Value", "42");
  const IXMLCursor::Ref own = service.Execute2(nullptr, nullptr);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->XML(), "<?xml version=\"1.0\"?>\r\n<document><Row>42</Row></document>");

  const IXMLCursor::Ref caller = Document("<Page/>");
  Set("ZOLT_ContainerName", "Orders");
  const IXMLCursor::Ref container = service.Execute2(nullptr, caller);
  EXPECT_EQ(container->NodeName(), "Orders");
  EXPECT_EQ(caller->XML(), "<Page><Orders><Row>42</Row></Orders></Page>");

  Set("ZOLT_SkipContainer", "1");
  EXPECT_EQ(service.Execute2(nullptr, caller)->NodeName(), "Page");
  EXPECT_EQ(service.XMLServiceStats.Count, 3);
  EXPECT_EQ(request->CallStack(), "");
}

// After every run, also a failed, skipped or answered one, the input values are gone and the
// service is off the stack of running services.
struct CleanUpCase {
  std::string Name;
  std::string Gram;
  std::string Pivot;     // the context value ZOLT_Pivot, which takes precedence over InputDoc
  std::string PivotXML;  // ZOLT_PivotXML, next in precedence, which the run leaves as it is
  std::string Input;     // the context value InputDoc
  bool Handled;          // BeforeXMLService answers handled
  bool Fails;
};

class ServiceCleanUp : public ServiceTest, public ::testing::WithParamInterface<CleanUpCase> {};

TEST_P(ServiceCleanUp, LeavesNoInputValuesAndNoStackEntry) {
  const CleanUpCase& c = GetParam();
  TXMLService& service = AddService("Orders", c.Gram)->Service();
  if (c.Handled)
    service.BeforeXMLService =
        Handler<TBeforeXMLServiceEvent>([](IXMLService*, bool& handled) { handled = true; });
  Set("ZOLT_Pivot", c.Pivot);
  Set("InputDoc", c.Input);
  Set("ZOLT_PivotXML", c.PivotXML);
  const std::string failure = FailureOf([&] { service.Execute2(nullptr, nullptr); });
  EXPECT_EQ(!failure.empty(), c.Fails) << failure;
  EXPECT_EQ(Value("ZOLT_Pivot"), "");
  EXPECT_EQ(Value("InputDoc"), "");
  EXPECT_EQ(Value("ZOLT_PivotXML"), c.PivotXML);  // only the two values of a run are emptied
  EXPECT_EQ(request->GetXMLServiceStack().Count(), 0);
  EXPECT_EQ(request->CallStack(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ServiceCleanUp,
    ::testing::Values(
        CleanUpCase{"Succeeded", kRowGram, "Row", "<Row/>", "<In/>", false, false},
        CleanUpCase{"GramFailed", kFailingGram, "Row", "<Row/>", "<In/>", false, true},
        CleanUpCase{"AnsweredHandled", kRowGram, "Row", "<Row/>", "<In/>", true, false},
        CleanUpCase{"BadInputDocument", kRowGram, "", "", "<In>", false, true}),
    [](const auto& info) { return info.param.Name; });

TEST_F(ServiceRun, AnUnhandledFailureReadsFromTheGramOutwards) {
  TXMLService& service = AddService("Orders", kFailingGram)->Service();
  EXPECT_EQ(FailureOf([&] { service.Execute2(nullptr, nullptr); }), "Broken gram");
  const std::vector<std::string> trace = ErrorTrace();
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[trace.size() - 2], "TXMLService.CreateDocument - Name=Orders");
  EXPECT_EQ(trace.back(), "TXMLService.Execute2 - Name=Orders");
  // OnException asks the hooks on every failed run, without handler, script or flag.
  EXPECT_EQ(collection->HookRuns, std::vector<std::string>());
  collection->AddHook("Orders.OnException", [](const auto&, const auto&) {});
  FailureOf([&] { service.Execute2(nullptr, nullptr); });
  EXPECT_EQ(collection->HookRuns, std::vector<std::string>({"Orders.OnException"}));
}

TEST_F(ServiceRun, ExecuteSendsTheContentWithTheDispositionOfTheOutputFileName) {
  TXMLComponent* component = AddService("Orders", kRowGram);
  component->SetNextAction("Next");
  Set("Value", "7");
  Set("ZOLT_OutputFileName", "report.pdf");
  component->Execute();
  EXPECT_EQ(response->ContentType(), "application/PDF");
  EXPECT_EQ(response->CustomHeader("Content-Disposition"), "inline; filename=\"REPORT.PDF\";");
  EXPECT_TRUE(response->Date().has_value());
  EXPECT_NE(response->Content().find("<Row>7</Row>"), std::string::npos);
  EXPECT_EQ(Value("NextAction"), "Next");

  Set("NextAction", "Chosen");  // a value the request set stays
  Set("ZOLT_OutputContentType", "application/x-report");
  component->Execute();
  // The answer set before named its charset: the new type names the one its text goes in.
  EXPECT_EQ(response->ContentType(), "application/x-report; charset=UTF-8");
  EXPECT_EQ(Value("NextAction"), "Chosen");
}

TEST_F(ServiceRun, ExecuteWithoutAnOutputFileNameSendsTheContentAsTheRenderingTypedIt) {
  AddService("Orders", kRowGram)->Execute();
  EXPECT_EQ(response->ContentType(), "text/xml; charset=UTF-8");
  EXPECT_EQ(response->CustomHeader("Content-Disposition"), "");
}

TEST_F(ServiceRun, ExecuteAsyncQueuesTheServicesAction) {
  TXMLService& service = AddService("Orders", kRowGram)->Service();
  service.ExecuteAsync();
  EXPECT_EQ(collection->AsyncActions, std::vector<std::string>({"Orders"}));
  EXPECT_EQ(ProbeRuns, std::vector<std::string>());
}

TEST_F(ServiceRun, WithoutACollectionTheRequestCannotBeFound) {
  TXMLService service;
  EXPECT_EQ(FailureOf([&] { service.Execute2(nullptr, nullptr); }),
            "TXMLService.GetXMLRequest - XMLCollection is nil");
}

TEST_F(ServiceRun, ScriptsSeeTheServiceByName) {
  TXMLService& service = AddService("Orders", kRowGram)->Service();
  IXMLService& dispatch = service;
  EXPECT_EQ(dispatch.Invoke("GetName", platform::automation::TInvokeKind::Method, {}).AsString(),
            "Orders");
  dispatch.Invoke("SetHandled", platform::automation::TInvokeKind::Method, {true});
  EXPECT_TRUE(service.GetHandled());
}

// ---------------------------------------------------------------------------------------------
// Scope

struct ScopeCase {
  std::string Name;
  TXMLServiceScope Scope;
  std::string Caller;  // "" (the request's action), "A", "B", "ownerless", "unlisted"
  std::string Own;     // "A", "ownerless", "unlisted"
  bool Refused;
};

class ServiceScope : public ServiceTest, public ::testing::WithParamInterface<ScopeCase> {
 protected:
  TComponent* Owner(const std::string& which) {
    if (which == "A") return &moduleA;
    if (which == "B") return &moduleB;
    return nullptr;
  }
};

TEST_P(ServiceScope, APrivateServiceServesOnlyItsOwnModulesServices) {
  const ScopeCase& c = GetParam();
  TXMLComponent* own = AddService("Target", kRowGram, Owner(c.Own));
  own->SetScope(c.Scope);
  if (c.Own == "unlisted") collection->Components.erase("TARGET");
  if (!c.Caller.empty()) {
    AddService("Caller", "", Owner(c.Caller));
    if (c.Caller == "unlisted") collection->Components.erase("CALLER");
    request->StackXMLService("Caller");
  }
  const std::string failure = FailureOf([&] { own->Service().Execute2(nullptr, nullptr); });
  if (!c.Caller.empty()) request->UnstackXMLService("Caller");
  if (c.Refused) {
    EXPECT_EQ(failure, "ERR_PRIVATE_INVOCATION_NOT_PERMITTED");
    EXPECT_EQ(request->ErrorCode(), "ERR_PRIVATE_INVOCATION_NOT_PERMITTED");
    const std::vector<std::string> trace = ErrorTrace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front(), "Invoking private XMLService 'Target' from 'Caller' is not permitted");
    EXPECT_EQ(ProbeRuns, std::vector<std::string>());
  } else {
    EXPECT_EQ(failure, "");
    EXPECT_EQ(ProbeRuns, std::vector<std::string>({"row"}));
  }
}

using S = TXMLServiceScope;
INSTANTIATE_TEST_SUITE_P(
    Callers, ServiceScope,
    ::testing::Values(
        ScopeCase{"PrivateAsTheRequestsAction", S::scPrivate, "", "A", false},
        ScopeCase{"PrivateFromItsOwnModule", S::scPrivate, "A", "A", false},
        ScopeCase{"PrivateFromAnotherModule", S::scPrivate, "B", "A", true},
        ScopeCase{"ProtectedFromAnotherModule", S::scProtected, "B", "A", false},
        ScopeCase{"PublicFromAnotherModule", S::scPublic, "B", "A", false},
        ScopeCase{"PublishedFromAnotherModule", S::scPublished, "B", "A", false},
        ScopeCase{"PrivateFromAnUnknownCaller", S::scPrivate, "unlisted", "A", false},
        ScopeCase{"PrivateFromAnOwnerlessCaller", S::scPrivate, "ownerless", "A", false},
        ScopeCase{"PrivateNotInTheCollection", S::scPrivate, "A", "unlisted", false},
        ScopeCase{"PrivateWithoutOwnerFromAModule", S::scPrivate, "A", "ownerless", true}),
    [](const auto& info) { return info.param.Name; });

// ---------------------------------------------------------------------------------------------
// Preparation

using ServicePreparation = ServiceTest;

TEST_F(ServicePreparation, ATouchedGramFileIsLoadedAgainWhileFileAgesAreChecked) {
  TXMLService& service = AddService("Orders", kRowGram)->Service();
  service.Execute2(nullptr, nullptr);
  const auto rewrite = [&](const std::string& text, int seconds) {
    const std::string file = folder.Write("Orders.xmlgram", text);
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(seconds));
  };
  rewrite(R"(<Gram><Probe Name="changed" Write="Changed"/></Gram>)", 5);
  ProbeRuns.clear();
  service.Execute2(nullptr, nullptr);
  EXPECT_EQ(ProbeRuns, std::vector<std::string>({"changed"}));

  XMLCursor::CheckFileAgeOn = false;
  rewrite(R"(<Gram><Probe Name="unseen" Write="Unseen"/></Gram>)", 10);
  ProbeRuns.clear();
  service.Execute2(nullptr, nullptr);
  XMLCursor::CheckFileAgeOn = true;
  EXPECT_EQ(ProbeRuns, std::vector<std::string>({"changed"}));
}

TEST_F(ServicePreparation, AMissingGramFailsEveryRunUntilTheFileExists) {
  TXMLService& service = AddService("Orders", "")->Service();
  service.SetXMLGram("Orders.xmlgram");
  EXPECT_NE(FailureOf([&] { service.Execute2(nullptr, nullptr); }), "");
  const std::vector<std::string> trace = ErrorTrace();
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[0], "Cannot load document " + folder / "Orders.xmlgram");
  EXPECT_EQ(trace[1], "TXMLService.Prepare - Name=Orders");
  EXPECT_FALSE(service.Prepared);
  folder.Write("Orders.xmlgram", kRowGram);
  EXPECT_EQ(FailureOf([&] { service.Execute2(nullptr, nullptr); }), "");
  EXPECT_EQ(ProbeRuns, std::vector<std::string>({"row"}));
}

TEST_F(ServicePreparation, ABrokenGramLeavesNoHalfBuiltTreeBehind) {
  TXMLService& service =
      AddService("Orders",
                 R"(<Gram><Probe Name="first"/><Probe Name="bad" FailPrepare="No"/></Gram>)")
          ->Service();
  EXPECT_EQ(FailureOf([&] { service.Execute2(nullptr, nullptr); }), "No");
  folder.Write("Orders.xmlgram", kRowGram);
  service.UnPrepare();
  service.XMLGramAge = 0;  // the rewrite may share the first file's age
  service.Execute2(nullptr, nullptr);
  EXPECT_EQ(ProbeRuns, std::vector<std::string>({"row"}));
}

TEST_F(ServicePreparation, ExecuteInstructionRunsOneInstructionByItsPath) {
  TXMLService& service =
      AddService("Orders",
                 R"(<Gram><Probe Name="outer"><Probe Name="inner" Write="Inner"/></Probe>)"
                 R"(<Probe Name="other"/></Gram>)")
          ->Service();
  const IXMLCursor::Ref output = Document("<Out/>");
  service.ExecuteInstruction("outer.inner", output, output);
  EXPECT_EQ(ProbeRuns, std::vector<std::string>({"inner"}));
  EXPECT_EQ(output->XML(), "<Out><Inner></Inner></Out>");
  EXPECT_EQ(FailureOf([&] { service.ExecuteInstruction("nope", output, output); }),
            "TXMLService.ExecuteXMLInstruction - Cannot find XMLInstruction nope");
  EXPECT_EQ(ErrorTrace().back(),
            "TXMLService.ExecuteInstruction - Name=Orders XMLInstruction=nope");
  EXPECT_EQ(request->CallStack(), "");
}

// ---------------------------------------------------------------------------------------------
// Events

using ServiceEvents = ServiceTest;

TEST_F(ServiceEvents, AHandledBeforeXMLServiceEndsTheRunWithoutGramButWithAfterXMLService) {
  TXMLService& service = AddService("Orders", kRowGram)->Service();
  std::vector<std::string> fired;
  service.BeforeXMLService = Handler<TBeforeXMLServiceEvent>([&](IXMLService*, bool& handled) {
    fired.push_back("before");
    handled = true;
  });
  service.AfterXMLService =
      Handler<TAfterXMLServiceEvent>([&](IXMLService*) { fired.push_back("after"); });
  EXPECT_FALSE(service.Execute2(nullptr, nullptr));
  EXPECT_EQ(fired, std::vector<std::string>({"before", "after"}));
  EXPECT_EQ(ProbeRuns, std::vector<std::string>());
  EXPECT_EQ(service.BeforeXMLServiceStats.Count, 1);
  EXPECT_EQ(service.AfterXMLServiceStats.Count, 1);
}

// Who answers BeforeXMLService, and which listeners then still run.
struct AnswerCase {
  std::string Name;
  std::string Handler;  // "", "var", "SetHandled"
  bool Script;          // the script answers through SetHandled
  std::string Hook;     // the value the hook sets; "" without hook
  bool Handled;
  std::vector<std::string> Ran;
};

class BeforeXMLServiceAnswers : public ServiceTest,
                                public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(BeforeXMLServiceAnswers, EndTheRunOnlyForTheAnswersThatCount) {
  const AnswerCase& c = GetParam();
  TXMLService& service = AddService("Orders", kRowGram)->Service();
  std::vector<std::string> ran;
  if (!c.Hook.empty())
    collection->AddHook("Orders.BeforeXMLService", [&](const auto&, const auto&) {
      ran.push_back("hook");
      Set("Orders.BeforeXMLService.Handled", c.Hook);
    });
  service.InitEvents(*Document("<XMLService/>"));  // the hook's global flag
  if (!c.Handler.empty())
    service.BeforeXMLService =
        Handler<TBeforeXMLServiceEvent>([&](IXMLService* sender, bool& handled) {
          ran.push_back("handler");
          if (c.Handler == "var") handled = true;
          if (c.Handler == "SetHandled") sender->SetHandled(true);
        });
  if (c.Script) {
    service.ScriptEvents[static_cast<int>(TServiceScriptEvent::BeforeXMLService)] = {
        "JavaScript", "Events", "Before", ""};
    collection->Scripts = [&](auto, auto, auto, auto, std::vector<TVariant>& params) {
      ran.push_back("script");
      XMLDispatch::ObjectAs<TAdapterDouble>(params.at(0))
          ->Target->Invoke("SetHandled", platform::automation::TInvokeKind::Method, {true});
    };
  }
  const IXMLCursor::Ref result = service.Execute2(nullptr, nullptr);
  EXPECT_EQ(!result, c.Handled);
  EXPECT_EQ(ran, c.Ran);
  EXPECT_EQ(ProbeRuns.empty(), c.Handled);
}

INSTANTIATE_TEST_SUITE_P(
    Listeners, BeforeXMLServiceAnswers,
    ::testing::Values(
        AnswerCase{"HandlerThroughItsArgument", "var", true, "1", true, {"handler"}},
        AnswerCase{"HandlerThroughSetHandled", "SetHandled", true, "1", true, {"handler"}},
        AnswerCase{"ScriptThenHooksStillRun", "", true, "0", true, {"script", "hook"}},
        AnswerCase{"HookWithOne", "", false, "1", true, {"hook"}},
        AnswerCase{"HookWithAnotherValue", "", false, "yes", false, {"hook"}},
        AnswerCase{"NobodyAnswers", "plain", false, "0", false, {"handler", "hook"}}),
    [](const auto& info) { return info.param.Name; });

TEST_F(ServiceEvents, AHandledExceptionEndsTheRunNormallyWithoutItsContextLine) {
  TXMLService& service = AddService("Orders", kFailingGram)->Service();
  std::string seen;
  service.OnException = Handler<TXMLExceptionEvent>(
      [&](IXMLService*, const std::string& className, const std::string& message, bool& handled) {
        seen = className + ": " + message;
        handled = true;
      });
  IXMLCursor::Ref result;
  EXPECT_EQ(FailureOf([&] { result = service.Execute2(nullptr, nullptr); }), "");
  EXPECT_EQ(seen, "Exception: Broken gram");
  ASSERT_TRUE(result);  // as far as the run got: the output existed
  EXPECT_EQ(result->XML(), "<?xml version=\"1.0\"?>\r\n<document></document>");
  for (const std::string& line : ErrorTrace())
    EXPECT_NE(line, "TXMLService.CreateDocument - Name=Orders");
  EXPECT_EQ(service.OnExceptionStats.Count, 1);
}

TEST_F(ServiceEvents, AnExceptionActionTakesTheFailureWithoutAnyListener) {
  TXMLService& service = AddService("Orders", kFailingGram)->Service();
  bool called = false;
  service.OnException = Handler<TXMLExceptionEvent>(
      [&](IXMLService*, const std::string&, const std::string&, bool&) { called = true; });
  collection->AddHook("Orders.OnException", [&](const auto&, const auto&) { called = true; });
  Set("ExceptionAction", "ShowError");
  EXPECT_EQ(FailureOf([&] { service.Execute2(nullptr, nullptr); }), "");
  EXPECT_FALSE(called);
  EXPECT_EQ(Value("ZOLT_Exception"), "Broken gram");
  EXPECT_EQ(Value("NextAction"), "ShowError");
  EXPECT_EQ(service.OnExceptionStats.Count, 0);
}

TEST_F(ServiceEvents, AFailingHandlerReplacesTheExceptionItHandled) {
  TXMLService& service = AddService("Orders", kFailingGram)->Service();
  service.OnException =
      Handler<TXMLExceptionEvent>([&](IXMLService*, const std::string&, const std::string&, bool&) {
        throw Exception("Handler broke");
      });
  EXPECT_EQ(FailureOf([&] { service.Execute2(nullptr, nullptr); }), "Handler broke");
  const std::vector<std::string> trace = ErrorTrace();
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[trace.size() - 2], "TXMLService.HandleException - Name=Orders");
  EXPECT_EQ(trace.back(), "TXMLService.Execute2 - Name=Orders");
}

// An event component of the collection that records its calls and may skip the run.
class TRecordingCollectionEvents : public TCustomXMLCollectionEvents {
 public:
  TRecordingCollectionEvents(std::string name, bool skip, std::vector<std::string>& calls)
      : skip_(skip), calls_(calls) {
    SetName(std::move(name));
  }
  void DoExecuteXMLService(IXMLCollection*, TExecuteXMLServiceEventArgs* e) override {
    calls_.push_back(Name() + ":" + e->XMLServiceName + (e->XMLService ? "" : " (no service)"));
    e->Skip = skip_;
  }
  void DoAfterDispatch(IXMLCollection*, TXMLCollectionAfterDispatchEventArgs*) override {}
  void DoBeforeDispatch(IXMLCollection*, TXMLCollectionBeforeDispatchEventArgs*) override {}
  void DoAuthenticate(IXMLCollection*, TAuthenticateEventArgs*) override {}
  void DoAuthorize(IXMLCollection*, TAuthorizeEventArgs*) override {}
  void DoByPass(IXMLCollection*, TByPassEventArgs*) override {}
  void DoException(IXMLCollection*, TXMLCollectionExceptionEventArgs*) override {}
  void DoInitialize(IXMLCollection*) override {}

 private:
  bool skip_;
  std::vector<std::string>& calls_;
};

TEST_F(ServiceEvents, AnEventComponentThatSkipsStopsTheOthersButNotTheHooks) {
  TXMLService& service = AddService("Orders", kRowGram)->Service();
  std::vector<std::string> calls;
  TRecordingCollectionEvents first("First", true, calls), second("Second", false, calls);
  collection->XMLCollectionEvents.AddObject("Module.First", &first);
  collection->XMLCollectionEvents.AddObject("Module.Second", &second);
  IXMLCursor::Ref hookInput = Document("<unset/>");
  collection->AddHook("XMLCollection.OnExecuteXMLService",
                      [&](const IXMLCursor::Ref& input, const auto&) { hookInput = input; });
  const IXMLCursor::Ref given = Document("<In/>");
  EXPECT_FALSE(service.Execute2(given, nullptr));
  EXPECT_EQ(calls, std::vector<std::string>({"First:Orders"}));
  EXPECT_EQ(hookInput.get(), given.get());
  EXPECT_EQ(ProbeRuns, std::vector<std::string>());
}

TEST_F(ServiceEvents, AHookSkipsTheRunThroughItsSkipValue) {
  TXMLService& service = AddService("Orders", kRowGram)->Service();
  Set("XMLCollection.OnExecuteXMLService.Skip", "1");
  EXPECT_TRUE(service.Execute2(nullptr, nullptr));  // the value is emptied before the hooks run
  collection->AddHook("XMLCollection.OnExecuteXMLService", [&](const auto&, const auto&) {
    Set("XMLCollection.OnExecuteXMLService.Skip", "1");
  });
  EXPECT_FALSE(service.Execute2(nullptr, nullptr));
}

TEST_F(ServiceEvents, BeforeAndAfterXMLServiceBookEveryListenerCallTheXSLStepsOnce) {
  TXMLService& service = AddService("Orders", kRowGram)->Service();
  service.BeforeXMLService = Handler<TBeforeXMLServiceEvent>([](IXMLService*, bool&) {});
  service.AfterXMLService = Handler<TAfterXMLServiceEvent>([](IXMLService*) {});
  service.ScriptEvents[static_cast<int>(TServiceScriptEvent::BeforeXMLService)] = {"JavaScript",
                                                                                   "E", "B", ""};
  service.ScriptEvents[static_cast<int>(TServiceScriptEvent::AfterXMLService)] = {"JavaScript", "E",
                                                                                  "A", ""};
  service.Execute2(nullptr, nullptr);
  EXPECT_EQ(service.BeforeXMLServiceStats.Count, 2);
  EXPECT_EQ(service.AfterXMLServiceStats.Count, 2);
  ASSERT_EQ(collection->Calls.size(), 2u);
  EXPECT_EQ(collection->Calls[0].MethodName, "B");

  // A step without listener pushes no line and books nothing; one with a handler books once.
  const IXMLCursor::Ref doc = Document("<document/>");
  service.DoBeforeXSL(doc);
  EXPECT_EQ(service.BeforeXSLStats.Count, 0);
  std::string seen;
  service.BeforeXSL = Handler<TBeforeXSLEvent>([&](IXMLService*, const IXMLCursor::Ref& output) {
    seen = output->XML() + request->CallStack();
  });
  service.DoBeforeXSL(doc);
  EXPECT_EQ(seen, "<document></document>Orders - TXMLService.DoBeforeXSL\r\n");
  EXPECT_EQ(service.BeforeXSLStats.Count, 1);
  service.AfterXSL =
      Handler<TAfterXSLEvent>([&](IXMLService*, const std::string& html) { seen = html; });
  service.DoAfterXSL("<p/>");
  EXPECT_EQ(seen, "<p/>");
  EXPECT_EQ(service.AfterXSLStats.Count, 1);
}

TEST_F(ServiceEvents, AFailingStepPushesItsLine) {
  TXMLService& service = AddService("Orders", kRowGram)->Service();
  service.AfterXSL = Handler<TAfterXSLEvent>(
      [&](IXMLService*, const std::string&) { throw Exception("No page"); });
  EXPECT_EQ(FailureOf([&] { service.DoAfterXSL(""); }), "No page");
  EXPECT_EQ(ErrorTrace(), std::vector<std::string>({"TXMLService.DoAfterXSL - Name=Orders"}));
  EXPECT_EQ(service.AfterXSLStats.Count, 1);
  EXPECT_EQ(request->CallStack(), "");
}

const char* kBindings = R"(<XMLService><Events>
  <Event><Name>BeforeXMLService</Name><Script>1</Script><Language>JavaScript</Language>
    <Module>Events</Module><MethodName>Before</MethodName></Event>
  <Event><Name>BeforeXMLGram</Name><Script>0</Script><Module>Shop</Module>
    <MethodName>GramHandler</MethodName></Event>
  <Event><Name>AfterXMLService</Name><Script>0</Script><Module>Shop</Module>
    <MethodName>AfterHandler</MethodName></Event>
</Events></XMLService>)";

TEST_F(ServiceEvents, InitEventsReadsScriptAndMethodBindingsAndTheGlobalFlags) {
  TXMLService& service = AddService("Orders", kRowGram)->Service();
  application.app.AddEvent("Orders.BeforeXSL");
  const auto keep = Handler<TAfterXMLServiceEvent>([](IXMLService*) {});
  const auto gram = Handler<TBeforeXMLGramEvent>(
      [](IXMLGram*, const IXMLCursor::Ref&, const IXMLCursor::Ref&, bool&) {});

  // Without a resolver (a BusinessService): a gram event's handler goes, a service event's
  // handler of the component stays.
  service.FindEventHandler = TFindEventHandlerEvent();
  service.AfterXMLService = keep;
  service.BeforeXMLGram = gram;
  service.InitEvents(*Document(kBindings));
  EXPECT_TRUE(service.GlobalHandlerFlags.BeforeXSL);
  EXPECT_FALSE(service.GlobalHandlerFlags.AfterXSL);
  const TScriptEvent& before =
      service.ScriptEvents[static_cast<int>(TServiceScriptEvent::BeforeXMLService)];
  EXPECT_EQ(before.MethodName, "Before");
  EXPECT_EQ(before.Language, "JavaScript");
  EXPECT_EQ(service.CodeEvents[static_cast<int>(TServiceCodeEvent::BeforeXMLGram)].MethodName,
            "GramHandler");
  EXPECT_FALSE(service.BeforeXMLGram);
  EXPECT_TRUE(service.AfterXMLService);

  // With a resolver both are bound to what it finds.
  std::vector<std::string> asked;
  service.FindEventHandler =
      Handler<TFindEventHandlerEvent>([&](const std::string& module, const std::string& method) {
        asked.push_back(module + "." + method);
        return TMethod();
      });
  service.InitEvents(*Document(kBindings));
  EXPECT_EQ(asked, std::vector<std::string>({"Shop.GramHandler", "Shop.AfterHandler"}));
  EXPECT_FALSE(service.AfterXMLService);
}

// ---------------------------------------------------------------------------------------------
// Replay files

class ServiceReplay : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    application.app.InitParams->SetValue("ZOLT_DefaultDataDir", folder / "data");
    fs::create_directories(folder / "data/ReplaySessions/7");
  }
  std::vector<std::string> Files() {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "data"))
      if (entry.is_regular_file())
        files.push_back(fs::relative(entry.path(), folder / "data").string());
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST_F(ServiceReplay, ARunWritesItsContextAndOutputBesideTheRecordedRequest) {
  TXMLService& service = AddService("Orders", kRowGram)->Service();
  Set("ZOLT_ReplaySessionID", "7");
  Set("ZOLT_ReplaySessionFileName", "0003.xml");
  Set("UserPassword", "s3cret");
  Set("Confirm", "s3cret2");
  Set("ZOLT_Session", "0123456789ABCDEF");
  Set("Value", "été");
  service.Execute2(nullptr, nullptr);
  EXPECT_EQ(Files(), std::vector<std::string>({"ReplaySessions/7/0003.Context.xml",
                                               "ReplaySessions/7/0003.OutputDoc.xml"}));
  const auto wide = [&](const std::string& name) {
    const std::string bytes = ReadFile(folder / ("data/ReplaySessions/7/" + name));
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    struct stat info {};
    stat((folder / ("data/ReplaySessions/7/" + name)).c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    return platform::os::ToUtf8(bytes.substr(2), platform::os::kUtf16LE);
  };
  const std::string context = wide("0003.Context.xml");
  EXPECT_NE(context.find("<UserPassword><![CDATA[...]]></UserPassword>"), std::string::npos);
  EXPECT_NE(context.find("<Confirm><![CDATA[...]]></Confirm>"), std::string::npos);
  EXPECT_NE(context.find("<ZOLT_Session><![CDATA[...]]></ZOLT_Session>"), std::string::npos);
  EXPECT_EQ(context.find("s3cret"), std::string::npos);
  EXPECT_EQ(context.find("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(context.find("<Value><![CDATA[été]]></Value>"), std::string::npos);
  EXPECT_NE(wide("0003.OutputDoc.xml").find("<document><Row>été</Row></document>"),
            std::string::npos);
}

struct UnsafeCase {
  std::string Name;
  std::string SessionID;
  std::string FileName;
};

class ReplayNames : public ServiceReplay, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(ReplayNames, ThatLeaveTheRecordingWriteNothing) {
  TXMLService& service = AddService("Orders", kRowGram)->Service();
  fs::create_directories(folder / "data/ReplaySessions/7/sub");
  Set("ZOLT_ReplaySessionID", GetParam().SessionID);
  Set("ZOLT_ReplaySessionFileName", GetParam().FileName);
  EXPECT_EQ(FailureOf([&] { service.Execute2(nullptr, nullptr); }), "");
  EXPECT_EQ(Files(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Unsafe, ReplayNames,
                         ::testing::Values(UnsafeCase{"SessionClimbs", "..", "0003.xml"},
                                           UnsafeCase{"SessionWithSlash", "7/sub", "0003.xml"},
                                           UnsafeCase{"SessionWithBackslash", "7\\sub", "0003.xml"},
                                           UnsafeCase{"SessionWithDrive", "c:7", "0003.xml"},
                                           UnsafeCase{"FileClimbs", "7", "../0003.xml"},
                                           UnsafeCase{"FileInASubfolder", "7", "sub/0003.xml"},
                                           UnsafeCase{"FileWithBackslash", "7", "sub\\0003.xml"},
                                           UnsafeCase{"MissingRecordingFolder", "8", "0003.xml"}),
                         [](const auto& info) { return info.param.Name; });

TEST_F(ServiceReplay, AnAnsweredRunWritesNothingAndNoIDMeansTheSessionsFolder) {
  TXMLService& service = AddService("Orders", kRowGram)->Service();
  Set("ZOLT_ReplaySessionFileName", "0004.xml");
  service.BeforeXMLService =
      Handler<TBeforeXMLServiceEvent>([](IXMLService*, bool& handled) { handled = true; });
  service.Execute2(nullptr, nullptr);
  EXPECT_EQ(Files(), std::vector<std::string>());
  service.BeforeXMLService = TBeforeXMLServiceEvent();
  service.Execute2(nullptr, nullptr);
  EXPECT_EQ(Files(), std::vector<std::string>(
                         {"ReplaySessions/0004.Context.xml", "ReplaySessions/0004.OutputDoc.xml"}));
}

}  // namespace
}  // namespace zolt::testsupport
