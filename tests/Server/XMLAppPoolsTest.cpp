// The pools: which registered module classes a collection of each pool gets, the processor
// masks of its collections, finding pools, release and removal, and the administration of
// collections (kill busy and free, kill a request, suspend and resume at a safe point).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLModule.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "platform/os/ThreadAffinity.h"
#include "tests/Core/ClockFixture.h"
#include "tests/Server/AppFixture.h"
#include "tests/Server/RegistryGuard.h"
#include "tests/support/CaseName.h"
#include "tests/support/FailureOf.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

// One module class per name, without components of its own.
template <int N>
class TPoolTestModule : public TXMLModule {
 public:
  using TXMLModule::TXMLModule;
  // The static object belongs to one N, and the name given in the first call stays. StaticClass
  // passes an empty name, so the named call has to come first, as it does in SetUp; each N stands
  // for one class name.
  static const TXMLModuleClass& Class(const std::string& name) {
    static const TXMLModuleClass moduleClass(name, &TXMLModule::StaticClass(),
                                             [](TComponent* o) { return new TPoolTestModule(o); },
                                             std::nullopt, {});
    return moduleClass;
  }
  static const TXMLModuleClass& StaticClass() { return Class({}); }
  const TXMLModuleClass& ModuleClass() const override { return StaticClass(); }
};

IXMLCursor::Ref Document(const std::string& xml) {
  const IXMLCursor::Ref cursor = MakeRef<TXMLCursor>();
  cursor->LoadXML(xml);
  return cursor;
}

class PoolsTest : public PinnedClock {
 protected:
  void SetUp() override {
    PinnedClock::SetUp();
    // Registered in this order: a class with an element for ZOLTAdm only, one whose element
    // names no pool, one without element, one with a unit prefix and no element, and a class
    // of the foreign kind.
    TXMLApplication::AddModuleClass(TPoolTestModule<1>::Class("TdmdAdm"));
    TXMLApplication::AddModuleClass(TPoolTestModule<2>::Class("TdmdPlain"));
    TXMLApplication::AddModuleClass(TPoolTestModule<3>::Class("TdmdFree"));
    TXMLApplication::AddModuleClass(TPoolTestModule<4>::Class("Units.TdmdUnit"));
    // Put into the registry directly, because its kind has to be set to Foreign by hand.
    XMLModuleClassRegistry.push_back(
        {"TdmdForeign", TModuleClassKind::Foreign, &TPoolTestModule<5>::Class("TdmdForeign")});
    // An element belongs to a class by the class name without unit prefix and leading T: TdmdAdm
    // goes with dmdAdm, and Units.TdmdUnit would go with dmdUnit. dmdPlain sits inside a Group, so
    // it is found only by a search below the top level.
    app.XMLModules = Document(
        "<XMLModules>"
        "<XMLModule><Name>dmdAdm</Name><XMLPath>adm</XMLPath>"
        "<Pools><Pool><Name>ZOLTAdm</Name></Pool></Pools></XMLModule>"
        "<Group><XMLModule><Name>dmdPlain</Name><XMLPath>plain</XMLPath></XMLModule></Group>"
        "</XMLModules>");
    request = MakeRef<TXMLRequest>(nullptr, nullptr);
  }

  // Pools named names, with the Pool elements poolsXml (none: no Pool element at all).
  void MakePools(const std::vector<std::string>& names, const std::string& poolsXml = "") {
    // Set before the pools are added, so the Pool elements are in place when AddPool runs.
    app.PoolsDocument = Document("<Pools>" + poolsXml + "</Pools>");
    for (const std::string& name : names) app.AddPool(name);
  }

  // The pool must exist, as the result of FindPool is used unchecked. The reference is good only
  // as long as the collection stays in its pool, and indexes move down when an earlier collection
  // is removed.
  TXMLCollection& Item(const std::string& pool, int index) {
    return *TXMLCollection::From(app.FindPool(pool)->GetItem(index));
  }

  // "module name:class name" of each module of collection, in order.
  static std::vector<std::string> Modules(TXMLCollection& collection) {
    std::vector<std::string> names;
    for (int i = 0; i < collection.GetModuleCount(); ++i) {
      auto* module = dynamic_cast<TXMLModule*>(collection.GetModuleNo(i));
      names.push_back(module->Name() + ":" + module->ModuleClass().ClassName());
    }
    return names;
  }

  // Declared before the application and the request, so it is destroyed after both.
  ModuleClassRegistryGuard registry;
  ScopedApplication application;
  TXMLApplication& app = application.app;
  Ref<IXMLRequest2> request;
};

struct FilterCase {
  std::string name;
  // Whether PoolsDocument has Pool elements. The three pools themselves are made in either case.
  bool poolsDeclared;
  std::string pool;
  // Entries as Modules writes them, "module name:class name", in the order of the collection.
  std::vector<std::string> modules;
};

class PoolFilters : public PoolsTest, public ::testing::WithParamInterface<FilterCase> {};

// Modules the loader adds for elements that no class created are plain TXMLModule ones; the
// class names tell which modules the creation itself made.
INSTANTIATE_TEST_SUITE_P(
    Cases, PoolFilters,
    ::testing::Values(
        FilterCase{"UndeclaredUser",
                   false,
                   "User",
                   {"dmdPlain:TdmdPlain", "dmdFree:TdmdFree", "dmdUnit:Units.TdmdUnit"}},
        FilterCase{"UndeclaredAsync",
                   false,
                   "Async",
                   {"dmdPlain:TdmdPlain", "dmdFree:TdmdFree", "dmdUnit:Units.TdmdUnit"}},
        FilterCase{"UndeclaredAdm",
                   false,
                   "ZOLTAdm",
                   {"dmdAdm:TdmdAdm", "dmdFree:TdmdFree", "dmdUnit:Units.TdmdUnit",
                    "dmdPlain:TXMLModule"}},
        FilterCase{"DeclaredUser",
                   true,
                   "User",
                   {"dmdPlain:TdmdPlain", "dmdFree:TdmdFree", "dmdUnit:Units.TdmdUnit"}},
        FilterCase{"DeclaredAsync", true, "Async", {"dmdFree:TdmdFree", "dmdUnit:Units.TdmdUnit"}},
        FilterCase{"DeclaredAdm",
                   true,
                   "ZOLTAdm",
                   {"dmdAdm:TdmdAdm", "dmdFree:TdmdFree", "dmdUnit:Units.TdmdUnit"}}),
    CaseName());

// dmdAdm, listed for ZOLTAdm, is created in that pool alone, and dmdFree and dmdUnit, which have
// no element, in all three. dmdPlain, whose element names no pool, is created for User in both
// cases but for Async only while no Pool is declared. In the undeclared ZOLTAdm pool it still
// appears, last and as a plain TXMLModule.
TEST_P(PoolFilters, ACollectionGetsTheModulesItsPoolIsListedFor) {
  const FilterCase& c = GetParam();
  MakePools({"User", "Async", "ZOLTAdm"},
            c.poolsDeclared ? "<Pool><Name>User</Name></Pool><Pool><Name>Async</Name></Pool>"
                              "<Pool><Name>ZOLTAdm</Name></Pool>"
                            : "");
  app.AddNewModule(request.get(), c.pool);
  TXMLCollection& collection = Item(c.pool, 0);
  EXPECT_EQ(Modules(collection), c.modules);
  EXPECT_EQ(collection.PoolName, c.pool);
  // The address is compared: the collection counts into its pool's own statistics, not into a
  // copy.
  EXPECT_EQ(collection.PoolQueryStats, &app.FindPool(c.pool)->DBStats);
  EXPECT_FALSE(collection.GetNeedToInitialize());
}

TEST_F(PoolsTest, AClassWithoutElementGetsOneAndAForeignClassGetsNothing) {
  MakePools({"User"});
  app.AddNewModule(request.get(), "User");
  for (const char* name : {"dmdFree", "dmdUnit"}) {
    // The path has no leading .//, so the added element is expected directly below the current
    // node and not inside the Group.
    const IXMLCursor::Ref added =
        app.XMLModules->Select("XMLModule[Name='" + std::string(name) + "']");
    ASSERT_EQ(added->Count(), 1) << name;
    EXPECT_EQ(added->GetValue("XMLPath"), "");
  }
  EXPECT_EQ(app.XMLModules->Select(".//XMLModule[Name='dmdForeign']")->Count(), 0);
  // A second collection finds the elements and adds none.
  app.AddNewModule(request.get(), "User");
  // Four are dmdAdm and dmdPlain from the fixture plus the added dmdFree and dmdUnit. Adding them
  // again for the second collection would make six.
  EXPECT_EQ(app.XMLModules->Select(".//XMLModule")->Count(), 4);
}

// The empty name has two effects: FindPool gives the first pool, here Front, while the collection
// itself is set up as one of User. An unknown pool name is passed over without an exception, and
// Front keeps its single collection.
TEST_F(PoolsTest, AnEmptyPoolNameBuildsAUserCollectionInTheFirstPool) {
  MakePools({"Front", "User"});
  app.AddNewModule(request.get(), "");
  EXPECT_EQ(app.FindPool("Front")->Count(), 1);
  EXPECT_EQ(app.FindPool("User")->Count(), 0);
  EXPECT_EQ(Item("Front", 0).PoolName, "User");
  app.AddNewModule(request.get(), "Nowhere");
  EXPECT_EQ(app.FindPool("Front")->Count(), 1);
}

TEST_F(PoolsTest, AFailedCreationLeavesNothingAndLogsOnTheRequest) {
  MakePools({"User"});
  // A data source the loader cannot create makes the initialisation fail.
  app.ConfigDocument = Document(
      "<DataSources><DataSource><Name>Broken</Name><Middleware>NOSUCH</Middleware>"
      "</DataSource></DataSources>");
  const std::string failure = FailureOf([&] { app.AddNewModule(request.get(), "User"); });
  EXPECT_FALSE(failure.empty());
  // The collection must not show up in the pool or in its free count, or a request could be given
  // one that was never initialised.
  EXPECT_EQ(app.FindPool("User")->Count(), 0);
  EXPECT_EQ(app.FindPool("User")->FreeCount, 0);
  EXPECT_NE(request->GetLogErrors()->Text().find("TXMLApplication.CreateNewXMLCollection"),
            std::string::npos);
}

// Eight threads create twelve collections each, so 96 collections with eight folders each are
// checked at the end. A folder read while another thread moves a shared position in the modules
// document would turn up in the wrong module.
TEST_F(PoolsTest, CollectionsCreatedAtOnceEachReadTheirModulesOwnFolders) {
  constexpr int kModules = 8;
  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  // The names differ by module and hold characters outside ASCII, so both a mix-up and a damaged
  // conversion show.
  const auto folder = [](int i) { return "Véhicules/Dossier€" + std::to_string(i); };
  std::string modules;
  for (int i = 0; i < kModules; ++i)
    modules += "<XMLModule><Name>Module" + std::to_string(i) + "</Name><XMLPath>" + folder(i) +
               "</XMLPath></XMLModule>";
  // This replaces the fixture's document. The classes registered in SetUp have no element in it,
  // so the first creations also have elements to add while other threads read.
  app.XMLModules = Document("<XMLModules>" + modules + "</XMLModules>");
  MakePools({"User"});

  std::mutex failuresLock;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      // A request for each thread, since a failing creation logs on the request it is given.
      const Ref<IXMLRequest2> own = MakeRef<TXMLRequest>(nullptr, nullptr);
      for (int round = 0; round < kRounds; ++round)
        if (std::string failure = FailureOf([&] { app.AddNewModule(own.get(), "User"); });
            !failure.empty()) {
          const std::lock_guard<std::mutex> hold(failuresLock);
          failures.push_back(std::move(failure));
        }
    });
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures, std::vector<std::string>());
  TXMLCollectionPool& pool = *app.FindPool("User");
  // A failed creation adds nothing to its pool, so the expected 96 is lowered by the failures. The
  // loop below then walks only collections that were really made.
  ASSERT_EQ(pool.Count(), kThreads * kRounds - static_cast<int>(failures.size()));
  for (int c = 0; c < pool.Count(); ++c)
    for (int i = 0; i < kModules; ++i) {
      TXMLModule* module = Item("User", c).GetModule("Module" + std::to_string(i));
      ASSERT_NE(module, nullptr) << "collection " << c << " module " << i;
      // The loader ends a module's folder with its separator.
      EXPECT_EQ(module->XMLPath(), folder(i) + "/") << "collection " << c;
    }
}

TEST_F(PoolsTest, FindPoolIgnoresCaseAndGivesTheFirstForAnEmptyName) {
  // Without pools there is no first one to fall back on, so the empty name gives null.
  EXPECT_EQ(app.FindPool(""), nullptr);
  MakePools({"User", "Async"});
  EXPECT_EQ(app.FindPool("aSYNC"), app.Pools[1].get());
  EXPECT_EQ(app.FindPool(""), app.Pools[0].get());
  EXPECT_EQ(app.FindPool("Other"), nullptr);
  EXPECT_EQ(&app.GetPool(1), app.Pools[1].get());
  // FindPool answers an unknown name with null, but an index past the end throws; with two pools
  // the valid indexes are 0 and 1.
  EXPECT_EQ(FailureOf([&] { app.GetPool(2); }), "List index out of bounds (2)");
  EXPECT_EQ(FailureOf([&] { app.Pools[0]->GetItem(0); }), "List index out of bounds (0)");
}

// --- Processor masks

struct MaskCase {
  std::string name;
  std::string poolXml;  // the User pool's element, without Name
  std::string threadsAffinityParam;
  bool affinity;
  // The empty list stands for the masks by order, because their number and values depend on the
  // machine the test runs on.
  std::vector<uint32_t> masks;  // of three collections; empty: one per processor in turn
};

class PoolMasks : public PoolsTest, public ::testing::WithParamInterface<MaskCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, PoolMasks,
    ::testing::Values(
        MaskCase{"Off", "", "", false, {0, 0, 0}},
        MaskCase{"ByOrder", "<ThreadsAffinity>1</ThreadsAffinity>", "", true, {}},
        MaskCase{"ByInitParameter", "", "1", true, {}},
        MaskCase{
            "GivenMask",
            "<ThreadsAffinity>1</ThreadsAffinity><ThreadsAffinityMask>12</ThreadsAffinityMask>",
            "",
            true,
            {12, 12, 12}},
        MaskCase{
            "MaskThatIsNoNumber",
            "<ThreadsAffinity>1</ThreadsAffinity><ThreadsAffinityMask>x1</ThreadsAffinityMask>",
            "",
            true,
            {0, 0, 0}},
        MaskCase{"MaskWithoutAffinity",
                 "<ThreadsAffinityMask>12</ThreadsAffinityMask>",
                 "",
                 false,
                 {0, 0, 0}}),
    CaseName());

// Affinity is turned on by the pool's element or, in ByInitParameter, by the init parameter. A
// given mask goes to each collection unchanged, a mask that is no number becomes 0 while affinity
// stays on, and a mask without affinity is not taken over.
TEST_P(PoolMasks, CollectionsGetTheirMasksInCreationOrder) {
  const MaskCase& c = GetParam();
  MakePools({"User"}, "<Pool><Name>User</Name>" + c.poolXml + "</Pool>");
  // Set after the pools were made and still effective for the collections, so it is read no
  // earlier than their creation.
  if (!c.threadsAffinityParam.empty())
    app.InitParams->SetValue("ZOLT_ThreadsAffinity", c.threadsAffinityParam);
  const int processors = XMLUtils::ProcessorCount();
  // With masks by order, one round over every processor and one more.
  const int count = c.masks.empty() ? processors + 1 : 3;
  for (int i = 0; i < count; ++i) app.AddNewModule(request.get(), "User");
  for (int i = 0; i < count; ++i) {
    const TXMLCollection& collection = Item("User", i);
    EXPECT_EQ(collection.ThreadsAffinity, c.affinity) << i;
    // On four processors the five collections get 1, 2, 4, 8 and again 1. The second remainder
    // keeps the shift inside 32 bits: on a machine with 40 processors, collection 33 gets bit 1,
    // the mask 2.
    const uint32_t expected =
        c.masks.empty() ? uint32_t{1} << ((i % processors) % 32) : c.masks[size_t(i)];
    EXPECT_EQ(collection.ThreadsAffinityMask, expected) << i;
  }
}

TEST_F(PoolsTest, TheDispatchPinsItsThreadToTheCollectionsMask) {
  const uint64_t allowed = platform::os::CurrentThreadAffinity();
  ASSERT_NE(allowed, 0u);
  // Keeps only the lowest set bit: for 1100 the complement plus one ends in 0100, and the two have
  // just 0100 in common. That processor is allowed for certain, so pinning to it can succeed.
  const uint64_t lowest = allowed & (~allowed + 1);
  // Belongs to no pool, so the test has to give it back itself with Free.
  TXMLCollection* collection = new TXMLCollection();
  collection->ThreadsAffinity = true;
  uint64_t pinned = 0;
  uint64_t refused = 0;
  // Pinning acts on the calling thread, so it is done on one that ends here. The last check
  // confirms that the test's own thread kept its processors.
  std::thread([&] {
    collection->ThreadsAffinityMask = static_cast<uint32_t>(lowest);
    TXMLApplication::ApplyThreadsAffinity(*collection);
    pinned = platform::os::CurrentThreadAffinity();
    // A mask without processor is refused and changes nothing.
    collection->ThreadsAffinityMask = 0;
    TXMLApplication::ApplyThreadsAffinity(*collection);
    refused = platform::os::CurrentThreadAffinity();
  }).join();
  TXMLCollection::Free(collection);
  EXPECT_EQ(pinned, lowest);
  EXPECT_EQ(refused, lowest);
  EXPECT_EQ(platform::os::CurrentThreadAffinity(), allowed);
}

// --- Release, removal and administration

class PoolAdministration : public PoolsTest {
 protected:
  // Starts each test with one pool of two collections, both free and both counted by the
  // semaphore.
  void SetUp() override {
    PoolsTest::SetUp();
    MakePools({"User"});
    pool = app.FindPool("User");
    app.AddNewModule(request.get(), "User");
    app.AddNewModule(request.get(), "User");
  }

  // What a waiting request does: one count of the semaphore, then the collection.
  TXMLCollection& Acquire(int index) {
    // The count is taken before the lock, as waiting for a count with the lock held would keep out
    // the request that is to release one.
    EXPECT_TRUE(pool->Semaphore.try_acquire());
    TXMLCollection& collection = Item("User", index);
    const std::lock_guard<std::mutex> hold(pool->Lock);
    app.AcquireXMLCollection(*pool, collection, request.get());
    return collection;
  }

  // The semaphore's counts, taken and given back.
  int SemaphoreCount() {
    // Taking all counts is the way to learn their number, as the semaphore cannot be asked. The
    // result is right only while no other thread takes or releases counts.
    int count = 0;
    while (pool->Semaphore.try_acquire()) ++count;
    pool->Semaphore.release(count);
    return count;
  }

  TXMLCollectionPool* pool = nullptr;
};

TEST_F(PoolAdministration, AddedCollectionsAreFreeAndReleasedOnesFreeAgain) {
  EXPECT_EQ(pool->FreeCount, 2);
  EXPECT_EQ(SemaphoreCount(), 2);
  TXMLCollection& collection = Acquire(0);
  EXPECT_EQ(pool->FreeCount, 1);
  EXPECT_EQ(collection.CurrentRequest.get(), request.get());
  app.UnacquireXMLCollection(*pool, &collection, request.get());
  EXPECT_FALSE(collection.Acquired);
  EXPECT_FALSE(collection.CurrentRequest);
  EXPECT_EQ(pool->FreeCount, 2);
  EXPECT_EQ(SemaphoreCount(), 2);
  // Releasing no collection must change neither the lock's state nor the count of free ones;
  // otherwise FreeCount would be 3 here, with two collections.
  app.UnacquireXMLCollection(*pool, nullptr, request.get());
  EXPECT_EQ(pool->FreeCount, 2);
}

TEST_F(PoolAdministration, KillingABusyCollectionRemovesItWhenItsRequestReleasesIt) {
  TXMLCollection& busy = Acquire(0);
  // The name differs in case from "User" and still finds the pool. The kill only marks the
  // collection, since its request is still working with it.
  app.KillModule("user", 0);
  EXPECT_EQ(pool->Count(), 2);
  EXPECT_TRUE(busy.RemoveOnRelease);
  // The collection leaves the pool in this call, so busy must not be used afterwards; the checks
  // below look at the pool alone.
  app.UnacquireXMLCollection(*pool, &busy, request.get());
  EXPECT_EQ(pool->Count(), 1);
  // The removal leaves FreeCount as the acquisition left it, and gives no count back.
  EXPECT_EQ(pool->FreeCount, 1);
  EXPECT_EQ(SemaphoreCount(), 1);
}

TEST_F(PoolAdministration, KillingAFreeCollectionRemovesItAtOnceAndItsCountStays) {
  TXMLCollection* second = &Item("User", 1);
  app.KillModule("User", 0);
  EXPECT_EQ(pool->Count(), 1);
  // The removal closes the gap, so the former collection 1 is now reached by index 0.
  EXPECT_EQ(&Item("User", 0), second);
  EXPECT_EQ(pool->FreeCount, 1);
  EXPECT_EQ(SemaphoreCount(), 2);
  app.KillModule("Nowhere", 0);
  // An unknown pool was ignored just before, but a bad index in a known pool throws. The message
  // has the failing call with its arguments in front and the cause on the next line.
  EXPECT_EQ(FailureOf([&] { app.KillModule("User", 5); }),
            "TXMLApplication.KillModule - PoolName[User] ModuleIndex[5]\r\n"
            "List index out of bounds (5)");
  EXPECT_EQ(pool->Count(), 1);
}

TEST_F(PoolAdministration, KillRequestKillsOnlyTheRequestOfABusyCollection) {
  app.KillRequest("User", "1");  // free: nothing to kill
  TXMLCollection& busy = Acquire(1);
  EXPECT_FALSE(request->GetKilled());
  app.KillRequest("User", "1");
  EXPECT_TRUE(request->GetKilled());
  // The collection stays with its request, which has to notice the kill and give it back itself.
  EXPECT_TRUE(busy.Acquired);
  // The index arrives as text here, unlike in KillModule, so text that is no number has its own
  // failure.
  EXPECT_EQ(FailureOf([&] { app.KillRequest("User", "one"); }),
            "TXMLApplication.KillRequest\r\n'one' is not a valid integer value");
}

TEST_F(PoolAdministration, SetModuleStatusChangesOnlyTheFlag) {
  app.SetModuleStatus("User", 1, false);
  EXPECT_FALSE(Item("User", 1).Enabled);
  EXPECT_TRUE(Item("User", 0).Enabled);
  app.SetModuleStatus("User", 1, true);
  EXPECT_TRUE(Item("User", 1).Enabled);
  EXPECT_EQ(FailureOf([&] { app.SetModuleStatus("User", -1, true); }),
            "TXMLApplication.SetModuleStatus\r\nList index out of bounds (-1)");
}

TEST_F(PoolAdministration, ASuspendedCollectionWaitsAtItsSafePointUntilResumed) {
  TXMLCollection& collection = Acquire(0);
  // Not suspended: the safe point lets it through at once.
  app.WaitWhileSuspended(collection);
  app.SuspendModule("User", 0);
  EXPECT_TRUE(collection.Suspended);
  std::atomic<bool> reached = false;
  std::atomic<bool> passed = false;
  std::thread dispatch([&] {
    // Set just before the wait, so the pause that follows is not spent on the thread's start.
    reached = true;
    app.WaitWhileSuspended(collection);
    passed = true;
  });
  while (!reached) std::this_thread::yield();
  // Still waiting a while later, and the pool's other operations go on meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(passed);
  app.SetModuleStatus("User", 1, false);
  EXPECT_EQ(pool->Count(), 2);
  app.ResumeModule("User", 0);
  // Joined before passed is read, so the check cannot run ahead of the thread.
  dispatch.join();
  EXPECT_TRUE(passed);
  EXPECT_FALSE(collection.Suspended);
}

// A dispatch held at collection's suspended safe point on a thread of its own.
class THeldDispatch {
 public:
  THeldDispatch(TXMLApplication& app, TXMLCollection& collection)
      : thread_([&app, &collection, this] {
          // failure_ is written before ended_ is set. A reader that has seen ended_ as true can
          // therefore read failure_ without a lock.
          failure_ = FailureOf([&] { app.WaitWhileSuspended(collection); });
          ended_ = true;
        }) {}
  // Waits for the thread, so a dispatch that is still held would block here for good. A test has
  // to resume the collection before it leaves the scope.
  ~THeldDispatch() { thread_.join(); }

  // Whether the wait ends within two seconds.
  bool EndsSoon() const {
    // 200 steps of 10 milliseconds make the two seconds; the loop stops early once the wait has
    // ended.
    for (int i = 0; i < 200 && !ended_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ended_;
  }
  // What the wait ended with (empty: it went on); read once it ended.
  const std::string& Failure() const { return failure_; }

 private:
  std::atomic<bool> ended_ = false;
  std::string failure_;
  // Declared last on purpose: members are built in this order, and the thread starts using ended_
  // and failure_ as soon as it exists.
  std::thread thread_;
};

TEST_F(PoolAdministration, KillingTheRequestOfASuspendedCollectionEndsItsWait) {
  TXMLCollection& collection = Acquire(0);
  app.SuspendModule("User", 0);
  {
    THeldDispatch dispatch(app, collection);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    app.KillRequest("User", "0");
    const bool ended = dispatch.EndsSoon();
    // Must come before the ASSERT, which returns from the test and so runs the destructor that
    // joins the thread.
    if (!ended) app.ResumeModule("User", 0);  // lets the thread end
    ASSERT_TRUE(ended);
    // The killed wait ends by an exception and not by returning, so the dispatch does not go on to
    // work for a killed request.
    EXPECT_EQ(dispatch.Failure(), "RequestKilled");
  }
  // The collection stays suspended and acquired: its request gives it back as it ends.
  EXPECT_TRUE(collection.Suspended);
  EXPECT_TRUE(collection.Acquired);
}

TEST_F(PoolAdministration, AStoppingApplicationHoldsNoRequestAtASuspendedCollection) {
  TXMLCollection& held = Acquire(0);
  TXMLCollection& other = Acquire(1);
  app.SuspendModule("User", 0);
  app.SuspendModule("User", 1);
  {
    // One dispatch is already waiting when the stop begins and has to be woken; the other comes
    // later and must not start to wait at all.
    THeldDispatch first(app, held);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    app.BeginStop();
    THeldDispatch later(app, other);  // reaches its safe point after the stop began
    // If the first does not end, the second is not waited for, so ended says only that not both
    // did. Both collections are then resumed, as either thread could still be held.
    const bool ended = first.EndsSoon() && later.EndsSoon();
    if (!ended) {
      app.ResumeModule("User", 0);
      app.ResumeModule("User", 1);
    }
    ASSERT_TRUE(ended);
    // An empty failure means the wait simply returned: stopping lets requests finish, whereas a
    // kill ends them with RequestKilled.
    EXPECT_EQ(first.Failure(), "");
    EXPECT_EQ(later.Failure(), "");
  }
  // Going on is not a resumption: the flags stay as the administration set them.
  EXPECT_TRUE(held.Suspended);
  EXPECT_TRUE(other.Suspended);
  EXPECT_FALSE(request->GetKilled());
}

}  // namespace
}  // namespace zolt::testsupport
