// The collection: registration of modules and their components, look-ups and their errors,
// shared queries on real SQLite files through the ADO driver, the initialisation flags,
// acquisition and the end of a collection with its own thread.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Source/Core/XMLRequest.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"
#include "Source/Server/Collection/CustomXMLCollectionThread.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "Source/Server/Gram/XMLGram.h"
#include "platform/ado/ConnectionString.h"
#include "tests/Core/ClockFixture.h"
#include "tests/Server/AppFixture.h"
#include "tests/support/FailureOf.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

// An application event component with one published setting, to see what the application's
// copy takes over.
class TTestApplicationEvents : public TCustomXMLApplicationEvents {
 public:
  using TCustomXMLApplicationEvents::TCustomXMLApplicationEvents;
  // Describes the class to the component system: its base, a factory that makes new instances, and
  // how Tag is read and written as text. The record is built once, on first use.
  static const TComponentClass& StaticClass() {
    static const TComponentClass componentClass(
        "TTestApplicationEvents", &TCustomXMLApplicationEvents::StaticClass(),
        ComponentTables::Factory<TTestApplicationEvents>(),
        {ComponentTables::Property<TTestApplicationEvents>(
            "Tag", [](const TTestApplicationEvents& c) { return c.Tag; },
            [](TTestApplicationEvents& c, const std::string& v) { c.Tag = v; })});
    return componentClass;
  }
  // Must return this class's own record, since a record of the base class would know nothing of
  // Tag.
  const TComponentClass& ClassType() const override { return StaticClass(); }
  // The handlers are empty, so an event raised while a test runs has no effect on what it checks.
  void DoAfterDispatch(IXMLApplication*) override {}
  void DoBeforeDispatch(IXMLApplication*) override {}
  void DoActionNotFound(IXMLApplication*, TActionNotFoundEventArgs*) override {}
  void DoCreate(IXMLApplication*) override {}
  void DoDestroy(IXMLApplication*) override {}
  void DoEnqueueAsyncRequest(IXMLApplication*, TEnqueueAsyncRequestEventArgs*) override {}
  void DoException(IXMLApplication*, TXMLApplicationOnExceptionEventArgs*) override {}
  void DoInitialize(IXMLApplication*) override {}
  std::string Tag;
};

// Has no class record of its own, unlike the application events above: the collection lists the
// component itself, so nothing has to be copied.
class TTestCollectionEvents : public TCustomXMLCollectionEvents {
 public:
  using TCustomXMLCollectionEvents::TCustomXMLCollectionEvents;
  void DoAfterDispatch(IXMLCollection*, TXMLCollectionAfterDispatchEventArgs*) override {}
  void DoBeforeDispatch(IXMLCollection*, TXMLCollectionBeforeDispatchEventArgs*) override {}
  void DoAuthenticate(IXMLCollection*, TAuthenticateEventArgs*) override {}
  void DoAuthorize(IXMLCollection*, TAuthorizeEventArgs*) override {}
  void DoByPass(IXMLCollection*, TByPassEventArgs*) override {}
  void DoException(IXMLCollection*, TXMLCollectionExceptionEventArgs*) override {}
  void DoExecuteXMLService(IXMLCollection*, TExecuteXMLServiceEventArgs*) override {}
  void DoInitialize(IXMLCollection*) override {}
};

// A collection the test frees; modules made for it are owned by it once added.
class CollectionTest : public ::testing::Test {
 protected:
  // The body runs before the members are destroyed, so the application still exists while the
  // collections are freed.
  ~CollectionTest() override {
    for (TXMLCollection* c : collections_) TXMLCollection::Free(c);
  }

  // Every collection made here is freed by the fixture. A test that frees one itself has to create
  // it with new.
  TXMLCollection* NewCollection(const std::string& poolName = "User") {
    auto* created = new TXMLCollection();
    created->PoolName = poolName;
    collections_.push_back(created);
    return created;
  }
  // The module starts without an owner and takes the name under which the collection will register
  // it.
  static TXMLModule* NewModule(const std::string& name) {
    TXMLModule* module = TXMLModule::StaticClass().CreateModule(nullptr);
    module->SetName(name);
    return module;
  }
  template <class T>
  static T* Put(TComponent* owner, const std::string& name) {
    // The owner takes the component over. It must be put into the module before the module is
    // added, because Add registers what it finds there.
    T* component = new T(owner);
    component->SetName(name);
    return component;
  }

  std::vector<TXMLCollection*> collections_;  // before the first collection is made
  // Members are built in the order of their declaration, so the application is there before the
  // first collection is made.
  ScopedApplication application;
  TXMLCollection* collection = NewCollection();
};

// --- Registration

enum class Kind { Database, Query, Action, Business };

// TXMLComponent and BusinessService are both action components. Having two classes lets a test
// tell a clash of kinds from a clash of classes.
TComponent* PutKind(TComponent* owner, Kind kind, const std::string& name) {
  TComponent* component = nullptr;
  switch (kind) {
    case Kind::Database:
      component = new TDacDatabase(owner);
      break;
    case Kind::Query:
      component = new TDacQuery(owner);
      break;
    case Kind::Action:
      component = new TXMLComponent(owner);
      break;
    case Kind::Business:
      component = new BusinessService(owner);
      break;
  }
  component->SetName(name);
  return component;
}

struct RepeatCase {
  const char* Name;
  Kind First;
  Kind Second;
  const char* Message;  // empty: the second registration is accepted
};

// A data source may repeat a data source and a query may repeat a query. A repeated action is
// refused, even with the same class, and so are two components of different kinds.
TEST_F(CollectionTest, AComponentNameRegisteredTwiceFollowsTheDuplicateRule) {
  const RepeatCase cases[] = {
      {"RepeatedDataSource", Kind::Database, Kind::Database, ""},
      {"RepeatedQuery", Kind::Query, Kind::Query, ""},
      {"RepeatedAction", Kind::Action, Kind::Action,
       "TXMLCollection.AddComponent Component[Orders] defined in Module[First] as TXMLComponent "
       "and in Module[Second] as TXMLComponent"},
      {"ActionOverAnotherActionClass", Kind::Action, Kind::Business,
       "TXMLCollection.AddComponent Component[Orders] defined in Module[First] as TXMLComponent "
       "and in Module[Second] as BusinessService"},
      {"ActionOverDataSource", Kind::Database, Kind::Action,
       "TXMLCollection.AddComponent Component[Orders] defined in Module[First] as TDacDatabase "
       "and in Module[Second] as TXMLComponent"},
      {"DataSourceOverQuery", Kind::Query, Kind::Database,
       "TXMLCollection.AddComponent Component[Orders] defined in Module[First] as TDacQuery and "
       "in Module[Second] as TDacDatabase"},
      {"QueryOverAction", Kind::Action, Kind::Query,
       "TXMLCollection.AddComponent Component[Orders] defined in Module[First] as TXMLComponent "
       "and in Module[Second] as TDacQuery"},
  };
  for (const RepeatCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new collection for each case, as Orders from the case before would otherwise be the first
    // registration.
    TXMLCollection* target = NewCollection();
    // The modules have different names, so the only thing that clashes is the component Orders.
    TXMLModule* first = NewModule("First");
    TComponent* one = PutKind(first, c.First, "Orders");
    TXMLModule* second = NewModule("Second");
    TComponent* two = PutKind(second, c.Second, "Orders");
    target->Add(first);
    const std::string failure = FailureOf([&] { target->Add(second); });
    EXPECT_EQ(failure, c.Message);
    // After a refusal the first component must still hold the name. The look-up in lower case
    // shows that names are compared without regard to case.
    if (*c.Message != '\0') {
      EXPECT_EQ(target->GetComponent("orders"), one);
      continue;
    }
    // The latest component holds the name; the lists keep the first.
    EXPECT_EQ(target->GetComponent("orders"), two);
    // The second component took over the existing entry, so there is still one entry for two
    // registered components.
    EXPECT_EQ(target->GetComponentCount(), 1);
    if (c.First == Kind::Database) {
      EXPECT_EQ(target->GetDatabaseCount(), 1);
      // GetComponent gives the second data source here and GetDacDatabase the first, because they
      // read different lists.
      EXPECT_EQ(target->GetDacDatabase("ORDERS"), one);
    } else {
      EXPECT_EQ(target->GetDacQuery("Orders"), one);
    }
  }
}

TEST_F(CollectionTest, AddRegistersAModuleOnceAndAttachesItAndItsServices) {
  TXMLModule* shop = NewModule("Shop");
  auto* orders = Put<TXMLComponent>(shop, "Orders");
  auto* main = Put<TDacDatabase>(shop, "Main");
  // Set before Add, because Add hands this pointer on to the module's data sources. The test owns
  // the object and the collection merely borrows it.
  collection->PoolQueryStats = new TStats();
  const std::unique_ptr<TStats> poolStats(collection->PoolQueryStats);
  collection->Add(shop);
  EXPECT_EQ(collection->GetModuleCount(), 1);
  EXPECT_EQ(collection->GetModule("SHOP"), shop);
  EXPECT_EQ(collection->GetModuleNo(0), shop);
  EXPECT_EQ(shop->XMLCollection(), collection);
  // Registration also reaches the service inside the component, which gets both the collection and
  // the name of its module.
  EXPECT_EQ(orders->Service().XMLCollection(), collection);
  EXPECT_EQ(orders->Service().ModuleName, "Shop");
  EXPECT_EQ(main->Stats, collection->PoolQueryStats);
  EXPECT_EQ(FailureOf([&] { collection->Add(nullptr); }), "TXMLCollection.Add - Module is nil");
  EXPECT_EQ(FailureOf([&] { collection->InitializeModuleQueries(nullptr); }),
            "TXMLCollection.InitializeModuleQueries - Module is nil");

  // Clears the links back to the collection in the module and in its services alike.
  collection->DetachModules();
  EXPECT_EQ(shop->XMLCollection(), nullptr);
  EXPECT_EQ(orders->Service().XMLCollection(), nullptr);
}

TEST_F(CollectionTest, TheFirstPoolThatRegistersAnActionKeepsIt) {
  TXMLCollection* async = NewCollection("Async");
  TXMLModule* a = NewModule("Shop");
  Put<TXMLComponent>(a, "Orders");
  TXMLModule* b = NewModule("Shop");
  Put<TXMLComponent>(b, "Orders");
  collection->Add(a);
  // Both pools now know the action Orders. The application keeps one pool per action, and the
  // later registration from Async does not replace User.
  async->Add(b);
  EXPECT_EQ(application.app.FindActionPool("ORDERS"), "User");
}

TEST_F(CollectionTest, EventComponentsJoinTheApplicationAsCopiesAndTheCollectionAsThemselves) {
  TXMLModule* shop = NewModule("Shop");
  auto* appEvents = Put<TTestApplicationEvents>(shop, "AppEvents");
  // Set before Add, since the copy is made during registration and takes the value Tag has at that
  // moment.
  appEvents->Tag = "seen";
  auto* collectionEvents = Put<TTestCollectionEvents>(shop, "Hooks");
  collection->Add(shop);
  // The same module in another collection: the application keeps the first copy.
  TXMLModule* again = NewModule("Shop");
  Put<TTestApplicationEvents>(again, "AppEvents");
  auto* otherHooks = Put<TTestCollectionEvents>(again, "Hooks");
  TXMLCollection* other = NewCollection();
  other->Add(again);
  // Collection events belong to each collection, so the second one lists its own Hooks although
  // the application already had its copy of AppEvents.
  EXPECT_EQ(other->GetXMLCollectionEvents().Objects(0), otherHooks);

  const std::vector<TCustomXMLApplicationEvents*> copies =
      application.app.ApplicationEventComponents();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(copies[0], appEvents);
  // The copy has no owner, so its life does not depend on the module it was copied from.
  EXPECT_EQ(copies[0]->Owner(), nullptr);
  EXPECT_EQ(copies[0]->Name(), "AppEvents");
  EXPECT_EQ(dynamic_cast<TTestApplicationEvents*>(copies[0])->Tag, "seen");
  const TWideStrings& events = collection->GetXMLCollectionEvents();
  ASSERT_EQ(events.Count(), 1);
  // The entry is named by module and component, so components with the same name in different
  // modules do not collide.
  EXPECT_EQ(events.Strings(0), "Shop.Hooks");
  EXPECT_EQ(events.Objects(0), collectionEvents);
}

TEST_F(CollectionTest, AModuleQueryIsBoundToTheCollectionsDataSourceOfItsName) {
  TXMLModule* data = NewModule("Data");
  auto* mainOfData = Put<TDacDatabase>(data, "Main");
  // A second data source gives the default a choice: the unbound query below has to get Main,
  // which was registered first.
  Put<TDacDatabase>(data, "Other");
  collection->Add(data);
  TXMLModule* shop = NewModule("Shop");
  auto* ownMain = Put<TDacDatabase>(shop, "Main");  // Components takes it, DataSources keeps Data's
  auto* rows = Put<TDacQuery>(shop, "Rows");
  // Bound to the module's own Main, but Add looks the name up in the collection and binds the
  // query to the Main registered there.
  rows->SetDatabase(ownMain);
  auto* unbound = Put<TDacQuery>(shop, "Unbound");
  auto* lost = Put<TDacQuery>(shop, "Lost");
  // A data source that is never registered: its name cannot be found, and the query ends up with
  // none instead of keeping this pointer.
  TDacDatabase elsewhere;
  elsewhere.SetName("Elsewhere");
  lost->SetDatabase(&elsewhere);
  collection->Add(shop);
  EXPECT_EQ(rows->Database(), mainOfData);
  EXPECT_EQ(unbound->Database(), mainOfData);  // the default data source
  EXPECT_EQ(lost->Database(), nullptr);        // a name the collection does not know
}

// --- Look-ups

TEST_F(CollectionTest, GetDacQueryFindsModuleDottedAndPlainNames) {
  TXMLModule* shop = NewModule("Shop");
  auto* rows = Put<TDacQuery>(shop, "Rows");
  Put<TDacDatabase>(shop, "Main");
  collection->Add(shop);
  // An unknown plain name or an unknown module gives null, but a known module without such a query
  // raises an error. The name is split at its first dot, so Shop.Rows.More asks module Shop for
  // Rows.More.
  struct {
    const char* Name;
    TDacQuery* Query;
    const char* Failure;
  } const cases[] = {
      {"Rows", rows, ""},
      {"rows", rows, ""},
      {"Shop.Rows", rows, ""},
      {"SHOP.rows", rows, ""},
      {"Missing", nullptr, ""},
      {"Nowhere.Rows", nullptr, ""},
      {"Shop.Main", nullptr, "Component Main is not a TDacQuery"},
      {"Shop.Missing", nullptr, "Component Missing is not a TDacQuery"},
      {"Shop.Rows.More", nullptr, "Component Rows.More is not a TDacQuery"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Starts as null and stays so when the call throws, so one comparison covers both the null
    // results and the failures.
    TDacQuery* found = nullptr;
    EXPECT_EQ(FailureOf([&] { found = collection->GetDacQuery(c.Name); }), c.Failure);
    EXPECT_EQ(found, c.Query);
  }
}

TEST_F(CollectionTest, LookUpsRaiseTheirMessages) {
  // The Get look-ups answer null for a name that is unknown, while the Find look-ups below raise
  // an error that repeats the name.
  EXPECT_EQ(collection->GetDacDatabase(""), nullptr);
  EXPECT_EQ(collection->GetComponent("Nope"), nullptr);
  EXPECT_EQ(collection->GetXMLService("Nope"), nullptr);
  EXPECT_EQ(FailureOf([&] { collection->FindComponent("Nope"); }),
            "TXMLCollection.FindComponent - ActionName=Nope\r\nComponent \"Nope\" not found.");
  EXPECT_EQ(FailureOf([&] { collection->FindXMLService("Nope"); }),
            "TXMLCollection.FindXMLService - Name=Nope\r\nXMLService \"Nope\" does not exist.");
  // Written straight into the list to get a name without a module. Index 0 then exists but has no
  // object, which is reported differently from index 3, which is outside the list.
  collection->Modules.AddObject("Ghost", nullptr);
  EXPECT_EQ(FailureOf([&] { collection->GetModuleNo(0); }),
            "TXMLCollection.GetModuleNo - Objects is nil for index 0");
  EXPECT_EQ(FailureOf([&] { collection->GetModuleNo(3); }), "List index out of bounds (3)");
  // The first argument selects the kind of event and the second an entry of it. Kind 8 is refused,
  // whereas kind 7 below is accepted and it is entry 0 of its empty list that is out of bounds.
  EXPECT_EQ(FailureOf([&] { collection->GetEventHandlerCount(8); }),
            "List index out of bounds (8)");
  EXPECT_EQ(FailureOf([&] { collection->GetEventHandlerModule(0, 0); }),
            "List index out of bounds (0)");
  EXPECT_EQ(FailureOf([&] { collection->GetScriptEvent(7, 0); }), "List index out of bounds (0)");

  TXMLModule* shop = NewModule("Shop");
  auto* orders = Put<TXMLComponent>(shop, "Orders");
  Put<TDacDatabase>(shop, "Main");
  collection->Add(shop);
  EXPECT_EQ(collection->FindComponent("ORDERS"), orders);
  EXPECT_EQ(collection->FindXMLService("Orders").get(), &orders->Service());
  // The component exists but is a data source, and GetXMLService answers null for it just as for
  // an unknown name.
  EXPECT_EQ(collection->GetXMLService("Main"), nullptr);  // not an action component
  EXPECT_EQ(collection->GetComponentNo(0), orders);
}

TEST_F(CollectionTest, TheCachesAreTheCollectionsOwnUnlessTheApplicationSharesOne) {
  EXPECT_EQ(collection->GetXMLCache(), collection->DocumentCache);
  // Both the switch and the map are set before the next look-up. It then gives the application's
  // map, while the cache for XSL remains the collection's own.
  application.app.SharedDocumentCache = true;
  application.app.SharedDocumentCacheMap = MakeRef<TXMLHashMap>();
  EXPECT_EQ(collection->GetXMLCache(), application.app.SharedDocumentCacheMap);
  EXPECT_EQ(collection->GetXSLCache(), collection->XSLCache);
  // The gram cache is made on the first request for it and kept, so the second call gives the same
  // object.
  EXPECT_FALSE(collection->XMLGramCache);
  const Ref<IXMLContext2> grams = collection->GetXMLGramCache();
  EXPECT_TRUE(grams);
  EXPECT_EQ(collection->GetXMLGramCache(), grams);
}

TEST_F(CollectionTest, FreeingACollectionReleasesTheGramsItsImportsKeep) {
  // Made with new and not with NewCollection, because the test frees it itself and the fixture
  // would free it again.
  TXMLCollection* owner = new TXMLCollection();
  auto* imported = new TXMLGram();  // its own reference is the cache's
  const Ref<TXMLGram> watch(imported);
  // The gram's address is stored as a plain number in the flags, so the cache does not count it as
  // a reference. Freeing the collection has to release it explicitly.
  owner->GetXMLGramCache()->SetValueAndFlags("/app/Lib.xmlgram|Orders", "",
                                             reinterpret_cast<TContextFlags>(imported));
  // One reference is the gram's own from its creation, the other is watch. After Free only watch
  // is left, so the count of 1 shows that the gram was released exactly once.
  EXPECT_EQ(watch->RefCount(), 2);
  TXMLCollection::Free(owner);
  EXPECT_EQ(watch->RefCount(), 1);
}

// --- Shared queries on real data sources

class SharedQueryTest : public CollectionTest {
 protected:
  // The file is named after the data source, so two sources never share a table. Each table t
  // holds one row with v, which tells a later query which source it read.
  TDacDatabase* SQLiteSource(TComponent* owner, const std::string& name, const std::string& v) {
    auto* database = Put<TDacDatabase>(owner, name);
    database->SetMiddleware("ADO");
    TWideStrings params;
    params.Add("ConnectionString=" + platform::ado::ComposeConnectionString(
                                         {{"Provider", "SQLite3"}, {"Database", folder / name}}));
    database->SetParams(params);
    database->Open();
    // The statements run in this order, since the insert needs the table.
    for (const std::string& sql : {std::string("create table t (v varchar(10))"),
                                   std::string("insert into t values ('") + v + "')"}) {
      TDacQuery query;
      query.SetDatabase(database);
      query.SQL().SetText(sql);
      query.ExecSQL();
    }
    return database;
  }
  // Closes the query again after reading, so a shared query is handed back ready for its next use.
  static std::string FirstValue(TDacQuery& query) {
    query.Open();
    const std::string value = query.GetFieldAsString("v");
    query.Close();
    return value;
  }
  TempFolder folder;
};

TEST_F(SharedQueryTest, OneStatementOnTwoDataSourcesGivesEachItsOwnQuery) {
  TXMLModule* data = NewModule("Data");
  TDacDatabase* one = SQLiteSource(data, "One", "first");
  TDacDatabase* two = SQLiteSource(data, "Two", "second");
  // The sources have to be registered first, because GetSharedQuery finds them by name in the
  // collection.
  collection->Add(data);
  const char* statement = "select v from t";
  TDacQuery* onOne = collection->GetSharedQuery("One", statement, "");
  TDacQuery* onTwo = collection->GetSharedQuery("Two", statement, "");
  EXPECT_NE(onOne, onTwo);
  EXPECT_EQ(onOne->Database(), one);
  EXPECT_EQ(onTwo->Database(), two);
  // The same source in other letters, or an empty name for the default source, leads to the query
  // that already exists. Other parameter types with the same statement need a query of their own.
  EXPECT_EQ(collection->GetSharedQuery("one", statement, ""), onOne);
  EXPECT_EQ(collection->GetSharedQuery("", statement, ""), onOne);  // the default data source
  EXPECT_NE(collection->GetSharedQuery("One", statement, "v=VARCHAR(10)"), onOne);
  EXPECT_EQ(FirstValue(*onOne), "first");
  EXPECT_EQ(FirstValue(*onTwo), "second");
  // One, Two, and One with the parameter type make three. The calls with "one" and the empty name
  // added nothing.
  EXPECT_EQ(collection->SharedQueries.size(), 3u);

  ASSERT_TRUE(collection->GetDatabase("Two"));
  // GetDatabase gives the driver behind the data source, not the component itself.
  EXPECT_EQ(collection->GetDatabase("Two"), two->Driver());
  EXPECT_EQ(collection->GetDatabaseNo(0), one->Driver());
  EXPECT_FALSE(collection->GetDatabase("Missing"));
  // The folder belongs to the derived fixture and is destroyed before the base destructor frees
  // the collection, so the files should be closed by then.
  collection->CloseDatabases();
  EXPECT_FALSE(one->GetConnected());
  EXPECT_FALSE(two->GetConnected());
}

// --- Flags and acquisition

TEST_F(CollectionTest, OnlySettingADataSourceOrModuleFlagAlsoSetsTheGeneralOne) {
  using Setter = void (TXMLCollection::*)(bool);
  // Turning on either special flag turns on the general one too. Turning one off leaves the
  // general flag alone, and the general setter touches neither of the others. With all three on,
  // data sources off gives on, off, on.
  struct {
    const char* Name;
    Setter Set;
    bool Value;
    bool Initially;  // the three flags before the call
    bool Need, DataSources, Modules;
  } const cases[] = {
      {"DataSourcesOn", &TXMLCollection::SetNeedToInitializeDataSources, true, false, true, true,
       false},
      {"DataSourcesOffKeepsGeneralOff", &TXMLCollection::SetNeedToInitializeDataSources, false,
       false, false, false, false},
      {"DataSourcesOffKeepsGeneralOn", &TXMLCollection::SetNeedToInitializeDataSources, false, true,
       true, false, true},
      {"ModulesOn", &TXMLCollection::SetNeedToInitializeModules, true, false, true, false, true},
      {"ModulesOffKeepsGeneralOn", &TXMLCollection::SetNeedToInitializeModules, false, true, true,
       true, false},
      {"GeneralOffAlone", &TXMLCollection::SetNeedToInitialize, false, true, false, true, true},
      {"GeneralOnAlone", &TXMLCollection::SetNeedToInitialize, true, false, true, false, false},
  };
  // A new collection starts with everything still to be initialised.
  EXPECT_TRUE(collection->GetNeedToInitialize());
  EXPECT_TRUE(collection->GetNeedToInitializeDataSources());
  EXPECT_TRUE(collection->GetNeedToInitializeModules());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The fields are set directly, because the setters under test would change the general flag
    // along with the others.
    collection->NeedToInitialize = collection->NeedToInitializeDataSources =
        collection->NeedToInitializeModules = c.Initially;
    (collection->*c.Set)(c.Value);
    EXPECT_EQ(collection->GetNeedToInitialize(), c.Need);
    EXPECT_EQ(collection->GetNeedToInitializeDataSources(), c.DataSources);
    EXPECT_EQ(collection->GetNeedToInitializeModules(), c.Modules);
  }
}

// The clock stands still in this fixture, so the time of acquisition can be compared for equality.
class AcquisitionTest : public PinnedClock {
 protected:
  ~AcquisitionTest() override { TXMLCollection::Free(collection); }
  ScopedApplication application;
  TXMLCollection* collection = new TXMLCollection();
};

TEST_F(AcquisitionTest, AcquiringACollectionMarksItForTheRequest) {
  TXMLCollectionPool& pool = application.app.AddPool("User");
  // Two free collections before the call, so the single acquisition has to leave one.
  pool.FreeCount = 2;
  const Ref<IXMLRequest2> request = MakeRef<TXMLRequest>(nullptr, nullptr);
  bool acquired = false;
  {
    // The pool's lock is held around the call, which changes the free count, and released before
    // the results are checked.
    const std::lock_guard<std::mutex> hold(pool.Lock);
    acquired = application.app.AcquireXMLCollection(pool, *collection, request.get());
  }
  EXPECT_TRUE(acquired);
  EXPECT_TRUE(collection->Acquired);
  EXPECT_EQ(pool.FreeCount, 1);
  EXPECT_EQ(collection->GetXMLRequest(), request);
  EXPECT_EQ(collection->AcquiredAt, XMLUtils::ClockTicks());
  // Takes the request away again before the fixture frees the collection.
  collection->SetXMLRequest(nullptr);
  EXPECT_FALSE(collection->GetXMLRequest());
}

// --- The collection's own thread

// A collection thread that answers every start with a finish until it is told to end; its end
// is reported through ended.
class TWaitingThread : public TCustomXMLCollectionThread {
 public:
  explicit TWaitingThread(std::promise<void>& ended) : ended_(ended) {}
  // Fulfilled in the destructor, not at the end of Execute, so the future shows that the thread
  // object itself is gone. The promise must outlive the thread.
  ~TWaitingThread() override { ended_.set_value(); }

 protected:
  void Execute() override {
    while (!Terminated()) {
      StartEvent.Wait();
      // The wait also ends when the thread is told to stop. Without this second check it would
      // then report a finish for a request that never came.
      if (Terminated()) break;
      FinishEvent.Set();
    }
  }

 private:
  std::promise<void>& ended_;
};

TEST_F(CollectionTest, FreeingACollectionWhoseThreadWaitsEndsTheThread) {
  // Declared before the thread that refers to it, and kept until the wait at the end has seen the
  // thread go.
  std::promise<void> ended;
  std::future<void> end = ended.get_future();
  TXMLCollection* owner = new TXMLCollection();
  auto* thread = new TWaitingThread(ended);
  EXPECT_EQ(thread->StartEventName, "SE" + std::to_string(reinterpret_cast<uintptr_t>(thread)));
  EXPECT_EQ(thread->FinishEventName, "FE" + std::to_string(reinterpret_cast<uintptr_t>(thread)));
  EXPECT_EQ(thread->StartEvent.Name(), thread->StartEventName);
  // The thread deletes itself when it ends, so the test must not delete it.
  EXPECT_TRUE(thread->FreeOnTerminate());
  // The two links are set in both directions before Resume, so neither side runs without knowing
  // the other.
  thread->Collection = owner;
  owner->Thread = thread;
  thread->Resume();
  thread->StartEvent.Set();  // one request's hand-over, so the thread is known to be waiting
  // The limit turns a thread that never answers into a failed test instead of one that hangs.
  EXPECT_TRUE(thread->FinishEvent.WaitFor(std::chrono::seconds(30)));

  // The thread is waiting on StartEvent, so a mere request to terminate would go unseen. Free also
  // has to wake it, after which the loop ends and the destructor reports.
  TXMLCollection::Free(owner);
  EXPECT_EQ(end.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST_F(CollectionTest, AThreadThatGoesFirstLeavesTheCollectionWithoutThread) {
  std::promise<void> ended;
  auto* thread = new TWaitingThread(ended);  // never started, so the test frees it
  thread->Collection = collection;
  collection->Thread = thread;
  // The thread's destructor has to clear the collection's pointer, or the fixture would later free
  // a collection that still refers to a deleted thread.
  delete thread;
  EXPECT_EQ(collection->Thread, nullptr);
}

TEST(CollectionThreadNames, AreTheDecimalAddressAfterSEAndFE) {
  // A made-up address that is never followed. Only its number counts, and 1234 must appear in
  // decimal after each prefix.
  const void* address = reinterpret_cast<const void*>(static_cast<uintptr_t>(1234));
  EXPECT_EQ(TCustomXMLCollectionThread::StartEventNameFor(address), "SE1234");
  EXPECT_EQ(TCustomXMLCollectionThread::FinishEventNameFor(address), "FE1234");
}

}  // namespace
}  // namespace zolt::testsupport
