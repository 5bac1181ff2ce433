/*
 * Checks three static services of XMLGram: the registry of instruction classes, the reading of an
 * event binding from an element, and the call of a script handler. The registry is shared by the
 * whole program, so its tests hold a guard while they register. The script tests call ScriptInvoke
 * with a collection double, which records the calls, the adapters and the releases and can be told
 * to fail. A failure is expected to reach the caller with its message intact, after the adapters
 * have been released.
 */
#include "Source/Server/Gram/XMLGram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Source/Core/XMLCursor.h"
#include "tests/Core/ClockFixture.h"
#include "tests/Server/CollectionDouble.h"
#include "tests/Server/RegistryGuard.h"

namespace zolt {
namespace {

using platform::automation::IDispatch;
using platform::automation::MakeRef;
using platform::automation::Ref;
using platform::automation::TVariant;
using testsupport::TCollectionDouble;
using testsupport::TObjectDouble;

// ---------------------------------------------------------------------------------------------
// Registry

TXMLInstructionClass Named(const char* name) { return TXMLInstructionClass{name, nullptr}; }

// One leading T is dropped in either case and no more: tBlock gives Block and TT gives T. Lookups
// compare with the shortened name, so TGenID is not found although it was registered under that
// spelling.
TEST(InstructionRegistry, RegistersNamesWithoutTheirLeadingTInOrderAndFindsThemInAnyCase) {
  testsupport::InstructionRegistryGuard guard;
  EXPECT_EQ(XMLGram::FindClass("GenID"), nullptr);  // nothing registered yet
  // FindClass hands back the address of the registered object itself, as the pointer comparisons
  // below show, so the objects are static and outlive the registration.
  static const TXMLInstructionClass genId = Named("TGenID"), block = Named("tBlock"),
                                    assign = Named("Assign"), tee = Named("TT");
  for (const auto* c : {&genId, &block, &assign, &tee}) XMLGram::RegisterClass(*c);
  EXPECT_EQ(XMLGram::ElementUnion(), "GenID | Block | Assign | T");
  EXPECT_EQ(XMLGram::FindClass("genid"), &genId);
  EXPECT_EQ(XMLGram::FindClass("BLOCK"), &block);
  EXPECT_EQ(XMLGram::FindClass("Assign"), &assign);
  EXPECT_EQ(XMLGram::FindClass("TGenID"), nullptr);
  EXPECT_EQ(XMLGram::FindClass(""), nullptr);
}

TEST(InstructionRegistry, RefusesAnEmptyNameAndANameAlreadyRegisteredInAnyCase) {
  testsupport::InstructionRegistryGuard guard;
  static const TXMLInstructionClass genId = Named("TGenID");
  XMLGram::RegisterClass(genId);
  // The messages show the name after the T was dropped but in the case it was given: TGENID is
  // reported as GENID. The clash itself is found without regard to case.
  const struct {
    const char* className;
    const char* message;
  } cases[] = {
      {"", "XMLGram.RegisterClass - ClassName is empty"},
      {"TGenID", "XMLGram.RegisterClass - Class already registered GenID"},
      {"TGENID", "XMLGram.RegisterClass - Class already registered GENID"},
      {"genid", "XMLGram.RegisterClass - Class already registered genid"},
  };
  for (const auto& c : cases) {
    const TXMLInstructionClass refused = Named(c.className);
    try {
      XMLGram::RegisterClass(refused);
      // Reached only when no exception came. The loop goes on, so one run reports each class name
      // that was wrongly accepted.
      ADD_FAILURE() << c.className;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // A refused class leaves no trace in the list: only the first registration remains.
  EXPECT_EQ(XMLGram::ElementUnion(), "GenID");
}

TEST(InstructionRegistry, TheProgramRegistersItsInstructionsInTheirFixedOrder) {
  testsupport::InstructionRegistryGuard guard;
  XMLGram::RegisterInstructionClasses();
  // The whole string is compared, so adding, removing or reordering an instruction class means
  // changing this list as well.
  EXPECT_EQ(XMLGram::ElementUnion(),
            "GenID | Block | Assign | Cache | ResetCache | CheckConstraints | Copy | Invoke | "
            "Import | Match | SelectNode | Transform | XMLUpdate | Case | Switch");
}

// ---------------------------------------------------------------------------------------------
// InitEvent

constexpr const char* kElement = R"(<Instruction>
  <Events>
    <Event><Name>Both</Name><Script>0</Script><MethodName>Handler</MethodName></Event>
    <Event><Name>Both</Name><Script>1</Script><Language>JScript</Language><Module>M</Module>
      <MethodName>Script</MethodName><FileName>events.js</FileName></Event>
    <Event><Name>MethodOnly</Name><Script>0</Script><Module>Mod</Module>
      <MethodName>OnIt</MethodName></Event>
    <Event><Name>NoScriptChild</Name><Language>JScript</Language>
      <MethodName>Plain</MethodName><FileName>sub\lib.js</FileName></Event>
    <Event><Name>Absolute</Name><Script>1</Script><MethodName>Abs</MethodName>
      <FileName>/opt/app\x.js</FileName></Event>
    <Event><Name>A"B</Name><MethodName>Quoted</MethodName></Event>
  </Events>
</Instruction>)";

// One lookup in kElement: the event asked for, whether the script or the method definition is
// wanted, and the binding that must come out.
struct InitEventCase {
  const char* name;
  const char* eventName;
  bool allowScript;
  TScriptEvent expected;
};

class InitEventTest : public ::testing::TestWithParam<InitEventCase> {};

TEST_P(InitEventTest, ReadsTheBindingOfTheEvent) {
  const auto element = MakeRef<TXMLCursor>();
  element->LoadXML(kElement);
  // The fields start out filled so that a lookup which finds nothing must empty all four of them.
  // A mere early return would leave "stale" behind and fail the cases that expect an empty
  // binding.
  TScriptEvent event{"stale", "stale", "stale", "stale"};
  XMLGram::InitEvent(*element, "/app/", GetParam().eventName, event, GetParam().allowScript);
  EXPECT_EQ(event.Language, GetParam().expected.Language);
  EXPECT_EQ(event.Module, GetParam().expected.Module);
  EXPECT_EQ(event.MethodName, GetParam().expected.MethodName);
  EXPECT_EQ(event.FileName, GetParam().expected.FileName);
}

// With scripts allowed, a definition counts when its Script is 1 or missing; without them, only
// Script 0 counts, so each of the two Both elements is found by one setting. File names get
// forward slashes and, when relative, the folder in front: sub\lib.js becomes /app/sub/lib.js,
// while /opt/app\x.js only changes its slash. The name A"B must be matched as plain text, whatever
// its quote would mean inside a query.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitEventTest,
    ::testing::Values(
        InitEventCase{"ScriptDefinitionWinsOverTheMethodOne",
                      "Both",
                      true,
                      {"JScript", "M", "Script", "/app/events.js"}},
        InitEventCase{"MethodDefinitionReadWithoutScripts", "Both", false, {"", "", "Handler", ""}},
        InitEventCase{"MethodOnlyIsEmptyForScripts", "MethodOnly", true, {}},
        InitEventCase{"MethodOnlyIsFilledForMethods", "MethodOnly", false, {"", "Mod", "OnIt", ""}},
        InitEventCase{"NoScriptChildIsAScript",
                      "NoScriptChild",
                      true,
                      {"JScript", "", "Plain", "/app/sub/lib.js"}},
        InitEventCase{"NoScriptChildIsNoMethod", "NoScriptChild", false, {}},
        InitEventCase{
            "AbsoluteFileKeptWithSlashes", "Absolute", true, {"", "", "Abs", "/opt/app/x.js"}},
        InitEventCase{"QuoteInTheNameStaysALiteral", "A\"B", true, {"", "", "Quoted", ""}},
        InitEventCase{"UnknownEventIsEmpty", "Missing", true, {}},
        InitEventCase{"NamesAreCaseSensitive", "both", true, {}}),
    [](const ::testing::TestParamInfo<InitEventCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// ScriptInvoke

class ScriptInvokeTest : public testsupport::PinnedClock {
 protected:
  void SetUp() override {
    PinnedClock::SetUp();
    collection = MakeRef<TCollectionDouble>();
    // The request is kept in the fixture as well, so a test can take it away from the collection
    // and still look at its log.
    request = MakeRef<TXMLRequest>(nullptr, nullptr);
    collection->Request = request;
  }
  Ref<TCollectionDouble> collection;
  Ref<TXMLRequest> request;
  const TScriptEvent event{"JScript", "Hooks", "OnRun", "/app/hooks.js"};
};

// The method name alone decides: language, module and file are all given here, and still nothing
// is called or released.
TEST_F(ScriptInvokeTest, AnEventWithoutMethodDoesNothing) {
  XMLGram::ScriptInvoke(*collection, TScriptEvent{"JScript", "Hooks", "", "/app/hooks.js"},
                        {std::string("x")});
  EXPECT_TRUE(collection->Calls.empty());
  EXPECT_TRUE(collection->Releases.empty());
}

TEST_F(ScriptInvokeTest, ObjectsTravelAsAdaptersNamedByCallAndIndexAndAreReleasedAfterwards) {
  // Adapter names are built from this index and the position of the argument. Starting at 5 gives
  // 5.0 and 5.3 for the objects at positions 0 and 3, and a single release of 5.
  collection->AdapterIndex = 5;
  const Ref<IDispatch> first = MakeRef<TObjectDouble>(), fourth = MakeRef<TObjectDouble>();
  // The list mixes the kinds that must be treated differently: two objects to be wrapped, a text
  // and a number that pass as they are, and a null object that gets no adapter.
  std::vector<TVariant> args = {first, "text", 7, fourth, Ref<IDispatch>()};
  XMLGram::ScriptInvoke(*collection, event, args);

  ASSERT_EQ(collection->Calls.size(), 1u);
  const auto& call = collection->Calls[0];
  EXPECT_EQ(call.Language, "JScript");
  EXPECT_EQ(call.Module, "Hooks");
  EXPECT_EQ(call.MethodName, "OnRun");
  EXPECT_EQ(call.FileName, "/app/hooks.js");
  ASSERT_EQ(call.Params.size(), 5u);
  const auto adapterAt = [&](size_t i) {
    // The cast holds only for positions where an object was wrapped, so it may be used for 0 and 3
    // but not for 1, 2 or 4.
    return static_cast<testsupport::TAdapterDouble*>(call.Params[i].AsDispatch().get());
  };
  EXPECT_EQ(adapterAt(0)->Name, "5.0");
  EXPECT_EQ(adapterAt(3)->Name, "5.3");
  EXPECT_EQ(call.Params[1], TVariant("text"));
  EXPECT_EQ(call.Params[2], TVariant(7));
  EXPECT_TRUE(call.Params[4].IsNull());  // a null object passes as it is
  EXPECT_EQ(collection->Releases, std::vector<int>({5}));
  // After the call the adapter no longer points at its object, so a script that kept the adapter
  // cannot reach the object through it.
  EXPECT_FALSE(adapterAt(0)->Target);
  EXPECT_FALSE(adapterAt(3)->Target);
  // The index must read the same after the call as before it.
  EXPECT_EQ(collection->AdapterIndex, 5);
  EXPECT_EQ(args[0].AsDispatch(), first);  // the caller's list is unchanged
  EXPECT_EQ(args.size(), 5u);
}

// The adapters are released on the failing path too. The exception keeps its own text, and the
// binding goes to the error log of the request instead of into the message.
TEST_F(ScriptInvokeTest, AFailureReleasesTheAdaptersLogsTheBindingAndPassesUnchanged) {
  collection->AdapterIndex = 2;
  collection->FailWith = "TypeError: x is undefined";
  try {
    XMLGram::ScriptInvoke(*collection, event, {Ref<IDispatch>(MakeRef<TObjectDouble>())});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TypeError: x is undefined");
  }
  EXPECT_EQ(collection->Releases, std::vector<int>({2}));
  EXPECT_FALSE(collection->Adapters[2]->Target);
  ASSERT_EQ(request->GetLogErrors()->Count(), 1);
  EXPECT_EQ(request->GetLogErrors()->Strings(0),
            "ScriptInvoke - Language=JScript Module=Hooks MethodName=OnRun");
}

TEST_F(ScriptInvokeTest, AFailureBetweenRequestsIsPassedOnWithoutALog) {
  // Without a request there is no error log to write to, and the original failure must still come
  // through.
  collection->Request = nullptr;
  collection->FailWith = "boom";
  EXPECT_THROW(XMLGram::ScriptInvoke(*collection, event, {}), Exception);
  // The release happens even for an empty argument list, here for index 0.
  EXPECT_EQ(collection->Releases, std::vector<int>({0}));
  EXPECT_EQ(request->GetLogErrors(), nullptr);
}

}  // namespace
}  // namespace zolt
