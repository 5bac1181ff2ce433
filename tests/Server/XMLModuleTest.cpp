/*
 * Checks how a module is built from the component trees of its class chain, how its handlers are
 * found by name, when it asks to be initialised and how it is torn down. Creation goes through the
 * class object's factory, so the tree has been applied and OnCreate has fired before a test sees
 * the module. Many of the later tests share a fixture with a shop module and a collection holding
 * a second module; through that collection the shop reaches the other module and the current
 * request. Problems that are reported rather than thrown are read from captured trace lines.
 */
#include "Source/Server/App/XMLModule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "tests/Core/ClockFixture.h"
#include "tests/support/TraceCapture.h"
#include "tests/Server/CollectionDouble.h"
#include "tests/Server/TestModules.h"
#include "tests/support/TempFolder.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;
using testsupport::TBareModule;
using testsupport::TCollectionDouble;
using testsupport::TOrdersModule;
using testsupport::TShopModule;

template <class M>
TComponentPtr<M> Make() {
  // The cast down to M is unchecked, so M::StaticClass() has to be the class object that creates
  // an M. No owner is passed, which leaves the returned pointer to destroy the module.
  return TComponentPtr<M>(static_cast<M*>(M::StaticClass().CreateModule(nullptr)));
}

// ---------------------------------------------------------------------------------------------
// Creation from the class chain's trees

TEST(XMLModuleCreate, AppliesTheAncestorsTreeFirstAndTheDerivedTreeOverridesIt) {
  const auto shop = Make<TShopModule>();
  // Ends the test on a wrong count, because the indexes 0 and 3 below need four components.
  ASSERT_EQ(shop->ComponentCount(), 4);
  EXPECT_EQ(shop->Components(0)->Name(), "Rows");
  EXPECT_EQ(shop->Components(3)->Name(), "Invoices");
  // Component names match in any case: this lookup uses "orders", the next test finds the same
  // component as "Orders".
  auto* orders = dynamic_cast<TXMLComponent*>(shop->FindComponent("orders"));
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(orders->XMLGram(), "shop.xml");                 // the derived tree's value
  EXPECT_EQ(orders->Scope(), TXMLServiceScope::scPrivate);  // the ancestor's stays
  EXPECT_EQ(orders->DataSource(), "Main");
  EXPECT_EQ(orders->Service().Name, "Orders");
  EXPECT_EQ(shop->Params().Values("Mode"), "base");
  // Comparing the addresses of class objects asks for exactly this class; a dynamic_cast would
  // also accept a derived one.
  EXPECT_EQ(&shop->FindComponent("Invoices")->ClassType(), &BusinessService::StaticClass());
  // A reference to a component declared later in the tree is resolved.
  auto* rows = dynamic_cast<TDacQuery*>(shop->FindComponent("Rows"));
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->Database(), shop->FindComponent("Main"));
}

TEST(XMLModuleCreate, LoadsEveryComponentThenFiresOnCreateBoundByName) {
  const auto shop = Make<TShopModule>();
  // The whole log is compared, so a handler that ran twice would fail here as well.
  EXPECT_EQ(shop->log, std::vector<std::string>({"create self loaded"}));
  EXPECT_FALSE(shop->Loading());
  for (int i = 0; i < shop->ComponentCount(); ++i) EXPECT_FALSE(shop->Components(i)->Loading());
  EXPECT_EQ(shop->GetEventMethod("OnCreate").Name(), "ModuleCreate");
  // Event bindings keep the published name, whatever case the tree used.
  EXPECT_EQ(shop->FindComponent("Orders")->GetEventMethod("BeforeXMLGram").Name(), "OrdersGram");
}

// Gives trace tests the pinned clock without the modules and the collection that XMLModuleTest
// sets up.
class XMLModuleTrace : public testsupport::PinnedClock {};

TEST_F(XMLModuleTrace, AClassWithoutATreeTracesTheMissingResourceAndTheBaseClassTracesNothing) {
  testsupport::TraceCapture trace;
  const auto bare = Make<TBareModule>();
  EXPECT_EQ(bare->ComponentCount(), 0);
  // One line is expected in all, so the two checks that follow both match text within that same
  // line.
  ASSERT_EQ(trace.lines.size(), 1u);
  EXPECT_TRUE(trace.Has("TXMLModule.Create - DFM resource not found for TBareModule"));
  EXPECT_TRUE(trace.Has("TBareModule"));
  // Emptied so that the next check speaks for the base class alone.
  trace.lines.clear();
  const TComponentPtr<TXMLModule> base(TXMLModule::StaticClass().CreateModule(nullptr));
  EXPECT_TRUE(trace.lines.empty());
  // The line about the missing tree depends on this switch: with detail off, the same class is
  // created silently.
  TraceDetailOn = false;
  const auto quiet = Make<TBareModule>();
  EXPECT_TRUE(trace.lines.empty());
}

// A module class made for one case, whose tree holds one fault.
class TFaultyModule : public TXMLModule {
 public:
  // Keeps a reference to the class object, not a copy, so the class has to outlive the module.
  TFaultyModule(TComponent* owner, const TXMLModuleClass& moduleClass)
      : TXMLModule(owner), moduleClass_(moduleClass) {}
  // Creation reads the tree from the class returned here, which is how each case gets its own
  // faulty declaration.
  const TXMLModuleClass& ModuleClass() const override { return moduleClass_; }
  // Published so that a case can bind it to AfterXMLService, an event of another signature. The
  // name is then found and the failure comes from the type check.
  void Notify(TObject*) {}
  void Other(TObject*, bool&) {}

 private:
  const TXMLModuleClass& moduleClass_;
};

// One fault and the error it must raise. The declaration lists, in order, the component's class,
// its name, its property values and its event bindings.
struct FaultCase {
  const char* name;
  TComponentDeclaration declaration;
  const char* className;  // of the error
  // Holds only the part that differs between cases; the test puts the line naming
  // TXMLModule.Create and the module class before it.
  const char* message;
};

class XMLModuleCreateFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(XMLModuleCreateFault, FailsNamingTheComponentThePropertyAndTheMethod) {
  // The factory lambda needs the class object that is still being constructed. It captures this
  // pointer by reference and reads it only when CreateModule runs, by which time the pointer has
  // been set.
  const TXMLModuleClass* self = nullptr;
  const TXMLModuleClass faulty(
      "TFaultyModule", &TXMLModule::StaticClass(),
      [&self](TComponent* owner) { return new TFaultyModule(owner, *self); },
      TComponentTree{{}, {}, {GetParam().declaration}},
      {ModuleTables::Publish<&TFaultyModule::Notify>("Notify"),
       ModuleTables::Publish<&TFaultyModule::Other>("Other")});
  // Must come before CreateModule, because the factory dereferences the pointer.
  self = &faulty;
  try {
    TComponentPtr<TXMLModule> made(faulty.CreateModule(nullptr));
    // Reached only if creation succeeded. FAIL records the failure and returns, so the catch below
    // does not see it.
    FAIL() << "created";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), GetParam().className);
    // For UnpublishedProperty the full text is "TXMLModule.Create - TFaultyModule", a line break,
    // then "Error reading Q.Colour: Property Colour does not exist".
    EXPECT_EQ(e.Message(),
              std::string("TXMLModule.Create - TFaultyModule\r\n") + GetParam().message);
  }
}

// A name that does not exist is reported after a colon on the same line, while a value that is
// refused adds its own message on a new line. The error class of the cause is kept: the signature
// mismatch stays an EInvalidCast. A null class in a declaration means the component must come from
// an ancestor's tree, and TXMLModule supplies no Ghost.
INSTANTIATE_TEST_SUITE_P(
    Cases, XMLModuleCreateFault,
    ::testing::Values(
        FaultCase{"UnpublishedProperty",
                  {&TDacQuery::StaticClass(), "Q", {{"Colour", "red"}}, {}},
                  "EComponentError",
                  "Error reading Q.Colour: Property Colour does not exist"},
        FaultCase{"UnpublishedEvent",
                  {&TXMLComponent::StaticClass(), "C", {}, {{"OnClick", "Notify"}}},
                  "EComponentError",
                  "Error reading C.OnClick: Event OnClick does not exist"},
        FaultCase{"MissingMethod",
                  {&TXMLComponent::StaticClass(), "C", {}, {{"AfterXMLService", "Gone"}}},
                  "EComponentError",
                  "Error reading C.AfterXMLService: Method Gone not found"},
        FaultCase{"MethodOfAnotherSignature",
                  {&TXMLComponent::StaticClass(), "C", {}, {{"AfterXMLService", "Notify"}}},
                  "EInvalidCast",
                  "Error reading C.AfterXMLService = Notify\r\nInvalid class typecast"},
        FaultCase{"BadPropertyValue",
                  {&TXMLComponent::StaticClass(), "C", {{"Scope", "scWorld"}}, {}},
                  "EComponentError",
                  "Error reading C.Scope\r\nInvalid property value scWorld"},
        FaultCase{"UnknownReference",
                  {&TDacQuery::StaticClass(), "Q", {{"Database", "Nowhere"}}, {}},
                  "EComponentError",
                  "Error reading Q.Database\r\nInvalid property value Nowhere"},
        FaultCase{"BadName",
                  {&TDacQuery::StaticClass(), "1Q", {}, {}},
                  "EComponentError",
                  "Error reading 1Q.Name\r\n'1Q' is not a valid component name"},
        FaultCase{"InheritedComponentMissing",
                  {nullptr, "Ghost", {}, {}},
                  "EComponentError",
                  "Error reading Ghost: no inherited component of that name"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Handlers, initialisation, the collection

class XMLModuleTest : public testsupport::PinnedClock {
 protected:
  // The base SetUp runs first, so the modules are created with the clock already pinned. Only shop
  // is attached to the collection; other is merely registered in it, under the name "Back".
  void SetUp() override {
    PinnedClock::SetUp();
    shop = Make<TShopModule>();
    shop->SetName("Shop");
    other = Make<TOrdersModule>();
    other->SetName("Back");
    collection = MakeRef<TCollectionDouble>();
    collection->AddModule("Back", other.get());
    shop->SetXMLCollection(collection.get());
  }

  TComponentPtr<TShopModule> shop;
  TComponentPtr<TOrdersModule> other;
  Ref<TCollectionDouble> collection;
};

TEST_F(XMLModuleTest, FindEventHandlerResolvesAmongItsOwnClassChainInAnyCase) {
  const TMethod own = shop->FindEventHandler("", "invoicegram");
  ASSERT_TRUE(own);
  // The lookup was written in lower case, yet the method carries the published spelling, and its
  // data pointer is the module the call will run on.
  EXPECT_EQ(own.Name(), "InvoiceGram");
  EXPECT_EQ(own.Data(), shop.get());
  const TMethod inherited = shop->FindEventHandler("", "OrdersBefore");
  ASSERT_TRUE(inherited);
  bool handled = false;
  // As checks the signature before the call; the handler answers through the reference, turning
  // handled from false to true.
  inherited.As<TBeforeXMLServiceEvent>()(nullptr, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(shop->log.back(), "before open");
  // Asking for the wrong event type throws instead of giving an empty method.
  EXPECT_THROW(inherited.As<TAfterXMLServiceEvent>(), EInvalidCast);
  // At most 255 characters of the name count.
  EXPECT_TRUE(shop->FindEventHandler("", testsupport::kLongName + "-and-more"));
}

TEST_F(XMLModuleTest, FindEventHandlerResolvesAmongAnotherModuleOfTheCollection) {
  // Module names match in any case too: this one was registered as "Back".
  const TMethod method = shop->FindEventHandler("back", "OrdersBefore");
  ASSERT_TRUE(method);
  // The method is bound to the other module, so the call below writes to that module's log and not
  // to the shop's.
  EXPECT_EQ(method.Data(), other.get());
  bool handled = false;
  method.As<TBeforeXMLServiceEvent>()(nullptr, handled);
  EXPECT_EQ(other->log.back(), "before open");
  // The other module's class has no InvoiceGram.
  EXPECT_FALSE(shop->FindEventHandler("Back", "InvoiceGram"));
}

TEST_F(XMLModuleTest, AMissingModuleOrHandlerGivesAnEmptyMethodAndOneWarning) {
  testsupport::TraceCapture trace;
  EXPECT_FALSE(shop->FindEventHandler("Nowhere", "OrdersBefore"));
  EXPECT_FALSE(shop->FindEventHandler("", "Missing"));
  // Both lookups must have traced before the lines are indexed.
  ASSERT_EQ(trace.lines.size(), 2u);
  EXPECT_NE(trace.lines[0].find(
                "Module not found - Self.Name[Shop] ModuleName[Nowhere] MethodName[OrdersBefore]"),
            std::string::npos);
  EXPECT_NE(trace.lines[1].find(
                "Event handler not found - Self.Name[Shop] ModuleName[] MethodName[Missing]"),
            std::string::npos);
  EXPECT_NE(trace.lines[1].find("TShopModule"), std::string::npos);
  // The switch silences the warning but does not change the result, so the count stays at two.
  TraceWarningOn = false;
  EXPECT_FALSE(shop->FindEventHandler("", "Missing"));
  EXPECT_EQ(trace.lines.size(), 2u);
  shop->SetXMLCollection(nullptr);
  EXPECT_FALSE(shop->FindEventHandler("Back", "OrdersBefore"));  // detached: no other module
}

TEST_F(XMLModuleTest, InitializeFiresOnInitializeAndAFailureKeepsTheFlag) {
  EXPECT_TRUE(shop->NeedToInitialize());
  shop->failInitialize = "no database";
  try {
    shop->Initialize();
    FAIL();
  } catch (const Exception& e) {
    // Initialize puts its own name and the module's before the handler's message and throws it on
    // to the caller.
    EXPECT_EQ(e.Message(), "TXMLModule.Initialize - Name=Shop\r\nno database");
  }
  EXPECT_TRUE(shop->NeedToInitialize());
  shop->failInitialize.clear();
  shop->Initialize();
  EXPECT_FALSE(shop->NeedToInitialize());
  // The handler logs before it fails, so the failed run and the successful one both count.
  EXPECT_EQ(std::count(shop->log.begin(), shop->log.end(), "initialize"), 2);
  // A module that is already initialised can be asked to do it again.
  shop->SetNeedToInitialize(true);
  EXPECT_TRUE(shop->NeedToInitialize());
}

// Switches file watching for a test and back.
class FileWatching {
 public:
  // The exchange stores the new setting and hands back the old one, which the destructor restores
  // even when an assertion leaves the test early.
  explicit FileWatching(bool on) : saved_(XMLCursor::CheckFileAgeOn.exchange(on)) {}
  ~FileWatching() { XMLCursor::CheckFileAgeOn = saved_; }

 private:
  bool saved_;
};

TEST_F(XMLModuleTest, WithFileWatchingATouchedServicesFileAsksForInitialisationUntilReadAgain) {
  const FileWatching watching(true);
  testsupport::TempFolder folder;
  const std::string file = folder.Write("Services.xml", "<XMLServices/>");
  shop->ServicesFileName = file;
  // The test stands in for the loader, recording the age of the file it has just "read".
  // NeedToInitialize compares the file with this value.
  shop->ServicesFileAge = XMLUtils::FileAge64(file);
  shop->Initialize();
  EXPECT_FALSE(shop->NeedToInitialize());
  // Moving the time by ten seconds makes the change visible without waiting and whatever the file
  // system's time resolution.
  std::filesystem::last_write_time(
      file, std::filesystem::last_write_time(file) + std::chrono::seconds(10));
  EXPECT_TRUE(shop->NeedToInitialize());
  EXPECT_TRUE(shop->NeedToInitialize());  // until the loader has read the file again
  // The recorded age matches the file again, but the earlier call has already raised the flag, and
  // that flag is cleared by Initialize.
  shop->ServicesFileAge = XMLUtils::FileAge64(file);
  EXPECT_TRUE(shop->NeedToInitialize());  // the flag is set until initialised
  shop->Initialize();
  EXPECT_FALSE(shop->NeedToInitialize());
  std::filesystem::remove(file);  // a file that goes away is a change too
  EXPECT_TRUE(shop->NeedToInitialize());
}

TEST_F(XMLModuleTest, WithoutFileWatchingTheServicesFileIsNotLookedAt) {
  const FileWatching watching(false);
  testsupport::TempFolder folder;
  const std::string file = folder.Write("Services.xml", "<XMLServices/>");
  shop->ServicesFileName = file;
  shop->ServicesFileAge = XMLUtils::FileAge64(file);
  shop->Initialize();
  std::filesystem::last_write_time(
      file, std::filesystem::last_write_time(file) + std::chrono::seconds(10));
  // The file is touched just as in the test before, so the different answer comes from the switch
  // alone.
  EXPECT_FALSE(shop->NeedToInitialize());
}

TEST_F(XMLModuleTest, GetContextIsTheCurrentRequestsAndNoneOutsideARequest) {
  EXPECT_FALSE(shop->GetContext());  // between requests
  const auto request = MakeRef<TXMLRequest>(nullptr, nullptr);
  collection->Request = request;
  EXPECT_EQ(shop->GetXMLRequest().get(), request.get());
  EXPECT_EQ(shop->GetContext().get(), request->Context().get());
  // The double still holds the request; cutting the module off from the collection is enough to
  // make both getters empty.
  shop->SetXMLCollection(nullptr);
  EXPECT_FALSE(shop->GetContext());
  EXPECT_FALSE(shop->GetXMLRequest());
}

// Backslashes become slashes and repeated trailing slashes shrink to one: "mod//" is stored as
// "mod/". One module serves all cases, so each call must fully replace the former path.
TEST(XMLModule, SetXMLPathKeepsExactlyOneTrailingSlash) {
  const struct {
    const char* path;
    const char* stored;
  } cases[] = {{"", ""},          {"/app/mod", "/app/mod/"},  {"/app/mod/", "/app/mod/"},
               {"mod//", "mod/"}, {"mod\\sub\\", "mod/sub/"}, {"/", "/"}};
  TXMLModule module;
  for (const auto& c : cases) {
    module.SetXMLPath(c.path);
    EXPECT_EQ(module.XMLPath(), c.stored) << c.path;
  }
}

TEST_F(XMLModuleTrace, OnDestroyFiresBeforeTheComponentsGoAndItsFailureIsOnlyTraced) {
  testsupport::TraceCapture trace;
  auto shop = Make<TShopModule>();
  // Starts at -1 so that a handler that did not fire can be told from one that saw no components.
  int seen = -1;
  shop->OnDestroy = TNotifyEvent(std::function<void(TObject*)>([&](TObject* sender) {
                                   seen = static_cast<TComponent*>(sender)->ComponentCount();
                                   throw Exception("still busy");
                                 }),
                                 nullptr, "");
  shop->SetName("Shop");
  // Destroys the module while seen is still alive. The handler writes to seen, which is declared
  // after shop and would be gone first at the end of the scope.
  EXPECT_NO_THROW(shop.reset());
  EXPECT_EQ(seen, 4);
  EXPECT_TRUE(trace.Has("TXMLModule.Destroy - Name=Shop"));
}

}  // namespace
}  // namespace zolt
