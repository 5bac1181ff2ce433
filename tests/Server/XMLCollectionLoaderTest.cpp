// The collection loader over fixture configurations written into the test's folder: data
// sources on SQLite files through the ADO driver (and, with its label, on the live PostgreSQL
// through both of its middlewares), modules with their service and query files, the pool
// filter, the Scope words, the security lists, every failure message and the file-age rule.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "Source/Server/Service/XMLService.h"
#include "platform/ado/ConnectionString.h"
#include "tests/Core/ClockFixture.h"
#include "tests/Data/PostgreSQL/PgServer.h"
#include "tests/Server/AppFixture.h"
#include "tests/Server/TestModules.h"
#include "tests/platform/ado/AdoTestSupport.h"
#include "tests/support/FailureOf.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestServers.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;
using Lines = std::vector<std::string>;

// Each call parses into a cursor of its own, so two loading passes never share a document or a
// position within one.
IXMLCursor::Ref Document(const std::string& xml) {
  const IXMLCursor::Ref cursor = MakeRef<TXMLCursor>();
  cursor->LoadXML(xml);
  return cursor;
}

// The text goes in as it is, without escaping. That is what lets calls nest, and it means a plain
// value must not contain markup characters such as < or &.
std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + text + "</" + name + ">";
}

// A Param element of a DataSource.
std::string Param(const std::string& name, const std::string& value) {
  // Param("id", "7") gives <Param><Name>id</Name><Value>7</Value></Param>. The service and query
  // files write their own Param elements by hand, since those carry a Type or just a Name and no
  // Value.
  return Element("Param", Element("Name", name) + Element("Value", value));
}

// Base fixture: a temporary root folder, an application with an empty Pools document, one request
// and one collection without a pool name. A test sets PoolName before it calls Initialize, because
// the pool decides which elements are taken.
class LoaderTest : public PinnedClock {
 protected:
  // RootPath ends in a slash and module paths are relative to it: XMLPath "shop" becomes the
  // folder's path plus "/shop". The empty Pools document selects the default pools, which the
  // filter test replaces case by case.
  void SetUp() override {
    PinnedClock::SetUp();
    application.app.RootPath = folder.Path() + "/";
    application.app.PoolsDocument = Document("<Pools/>");
    request = MakeRef<TXMLRequest>(nullptr, nullptr);
  }
  // The body runs before the members are destroyed, so the request, the application and the folder
  // still exist while the collection is freed. A test that swaps the collection frees the old one
  // itself and stores the new one in the same member, leaving exactly one to free here.
  ~LoaderTest() override { TXMLCollection::Free(collection); }

  // A DataSource element on the SQLite file file (Connected as given, none when empty).
  std::string SQLiteSource(const std::string& name, const std::string& file,
                           const std::string& extra = "") {
    // The ADO driver gets a single parameter, the composed connection string, with the file placed
    // inside the test's folder. Whatever is in extra follows Params as further children of the
    // DataSource, for example Connected, ConnectionPool or Pools.
    return Element(
        "DataSource",
        Element("Name", name) + Element("Middleware", "ADO") +
            Element("Params", Param("ConnectionString",
                                    platform::ado::ComposeConnectionString(
                                        {{"Provider", "SQLite3"}, {"Database", folder / file}}))) +
            extra);
  }
  // An XMLModule element named name whose files are shop/<name>Services.xml and
  // shop/<name>Queries.xml.
  static std::string Module(const std::string& name, const std::string& extra = "") {
    // NodePath tells the two imports apart: one brings in services, the other queries. HRef starts
    // from the root folder and not from XMLPath, which is why it repeats "shop/".
    return Element("XMLModule",
                   Element("Name", name) + Element("XMLPath", "shop") +
                       Element("Import", Element("NodePath", "/XMLServices") +
                                             Element("HRef", "shop/" + name + "Services.xml")) +
                       Element("Import", Element("NodePath", "/Queries") +
                                             Element("HRef", "shop/" + name + "Queries.xml")) +
                       extra);
  }
  // Returns what the folder's Write returns, which the file-age test uses as the file's path. A
  // second call for the same module replaces the content and also changes the file's age.
  std::string WriteServices(const std::string& module, const std::string& services) {
    return folder.Write("shop/" + module + "Services.xml",
                        "<XMLServices>" + services + "</XMLServices>");
  }
  // The element built by Module names both files, so tests without queries still write this one
  // with an empty list.
  std::string WriteQueries(const std::string& module, const std::string& queries) {
    return folder.Write("shop/" + module + "Queries.xml", "<Queries>" + queries + "</Queries>");
  }

  // Both documents are built anew on each call, and an empty string gives a root without children.
  // What is read from them depends on the collection's NeedToInitialize flags, so a repeated call
  // has to set the matching flag first.
  void Initialize(const std::string& dataSources, const std::string& modules) {
    collection->Initialize(request.get(),
                           Document("<DataSources>" + dataSources + "</DataSources>"),
                           Document("<XMLModules>" + modules + "</XMLModules>"));
  }
  // Initialize, expecting it to fail; the failure's message.
  std::string InitializeFailure(const std::string& dataSources, const std::string& modules) {
    // An empty result means that nothing was thrown, so comparing with a non-empty message also
    // proves that the pass failed.
    return FailureOf([&] { Initialize(dataSources, modules); });
  }
  // The request may have no error list at all; that counts as an empty trace, the same as a list
  // without entries.
  Lines ErrorTrace() const {
    Lines lines;
    if (TWideStrings* errors = request->GetLogErrors())
      for (int i = 0; i < errors->Count(); ++i) lines.push_back(errors->Strings(i));
    return lines;
  }
  // The cast gives null both for an unknown name and for a component of another kind, such as a
  // database. Throwing then fails the test with the name instead of dereferencing null.
  TCustomXMLComponent& Action(const std::string& name) {
    auto* action = dynamic_cast<TCustomXMLComponent*>(collection->GetComponent(name));
    if (action == nullptr) throw Exception("no action component " + name);
    return *action;
  }
  // A failed pass has to leave all three flags set, so that the next Initialize tries the data
  // sources and the modules again.
  bool AllFlagsSet() const {
    return collection->NeedToInitialize && collection->NeedToInitializeDataSources &&
           collection->NeedToInitializeModules;
  }
  // The query lives only for this call, and a failing statement throws to the caller. Tests wrap
  // the call in FailureOf when the outcome itself is the evidence.
  static void Run(TDacDatabase& database, const std::string& sql) {
    TDacQuery query;
    query.SetDatabase(&database);
    query.SQL().SetText(sql);
    query.ExecSQL();
  }
  // Reads column 0 of the first row. The value is copied into a string before Close, so it does
  // not depend on the open result.
  static std::string FirstValue(TDacQuery& query) {
    query.Open();
    const std::string value = query.GetFieldNoAsString(0);
    query.Close();
    return value;
  }

  // Declared first and therefore destroyed last, after everything that may still refer to files
  // inside it.
  TempFolder folder;
  ScopedApplication application;
  Ref<TXMLRequest> request;
  // Created with the fixture object and not in SetUp, so a derived constructor can already set its
  // PoolName.
  TXMLCollection* collection = new TXMLCollection();
};

// --- Pool filter

TEST_F(LoaderTest, ThePoolFilterPicksTheCollectionsOfAnElement) {
  // The rules these rows pin down: an element's own Pools child decides alone, and an empty one
  // matches no pool. Without it the application's list decides. When that is empty too, User and
  // Async take the data source, ZOLTAdm takes the module but not the data source, and Reports does
  // not get the module.
  struct {
    const char* Name;
    const char* Pools;    // the application's Pools document
    const char* Element;  // the element's own Pools child
    const char* Pool;     // the collection's pool
    bool DataSource;      // a DataSource, else an XMLModule
    bool Applies;
  } const cases[] = {
      {"EmptyPoolsUser", "<Pools/>", "", "User", true, true},
      {"EmptyPoolsAsync", "<Pools/>", "", "Async", true, true},
      {"EmptyPoolsAdminDataSource", "<Pools/>", "", "ZOLTAdm", true, false},
      {"EmptyPoolsAdminModule", "<Pools/>", "", "ZOLTAdm", false, true},
      {"EmptyPoolsOtherModule", "<Pools/>", "", "Reports", false, false},
      {"OnePoolUser", "<Pools><Pool><Name>User</Name></Pool></Pools>", "", "User", true, true},
      {"OnePoolAsync", "<Pools><Pool><Name>User</Name></Pool></Pools>", "", "Async", true, false},
      {"OnePoolAdminModule", "<Pools><Pool><Name>User</Name></Pool></Pools>", "", "ZOLTAdm", false,
       false},
      {"OwnPoolsListed", "<Pools/>", "<Pools><Pool><Name>Async</Name></Pool></Pools>", "Async",
       true, true},
      {"OwnPoolsNotListed", "<Pools/>", "<Pools><Pool><Name>Async</Name></Pool></Pools>", "User",
       false, false},
      {"OwnPoolsEmpty", "<Pools/>", "<Pools/>", "User", true, false},
      {"OwnPoolsQuotedName", "<Pools/>", "<Pools><Pool><Name>O'Neil \"A\"</Name></Pool></Pools>",
       "O'Neil \"A\"", true, true},
  };
  // Each case needs a fresh collection: a finished pass clears the flags, and an element loaded
  // for an earlier case would still be found.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TXMLCollection::Free(collection);
    collection = new TXMLCollection();
    collection->PoolName = c.Pool;
    application.app.PoolsDocument = Document(c.Pools);
    if (c.DataSource) {
      // Connected is false so that only registration is tested and no database file is opened. The
      // std::string is needed because two character pointers cannot be added.
      Initialize(
          SQLiteSource("Main", "main.db", c.Element + std::string("<Connected>false</Connected>")),
          "");
      EXPECT_EQ(collection->GetDacDatabase("Main") != nullptr, c.Applies);
    } else {
      // A module without Import elements needs no files on disk, which leaves the filter as the
      // only thing that can keep it out.
      Initialize("", Element("XMLModule", Element("Name", "Shop") + c.Element));
      EXPECT_EQ(collection->GetModule("Shop") != nullptr, c.Applies);
    }
    // An element that belongs to another pool is passed over, not treated as a failure, so the
    // pass completes and clears the flag in both outcomes.
    EXPECT_FALSE(collection->NeedToInitialize);
  }
}

// --- Data sources

TEST_F(LoaderTest, ADataSourceOpensUnlessConnectedIsFalse) {
  // Only the word false, in any case, keeps a source closed. "0" is not read as false here: it
  // opens the connection just as a missing element does.
  struct {
    const char* Name;
    const char* Connected;  // nullptr: no Connected element
    bool Open;
  } const cases[] = {
      {"Missing", nullptr, true},
      {"LowerFalse", "false", false},
      {"UpperFalse", "FALSE", false},
      {"MixedFalse", "False", false},
      {"Zero", "0", true},
      {"True", "true", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TXMLCollection::Free(collection);
    collection = new TXMLCollection();
    collection->PoolName = "User";
    // The file is named after the case, so no case meets a database that an earlier one has
    // opened.
    Initialize(SQLiteSource("Main", std::string(c.Name) + ".db",
                            c.Connected ? Element("Connected", c.Connected) : ""),
               "");
    // The element says "Main" and the lookup "main": names are found regardless of case.
    TDacDatabase* main = collection->GetDacDatabase("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->GetConnected(), c.Open);
    EXPECT_EQ(main->Middleware(), "ADO");
  }
}

// A temporary table serves as the mark of one connection. If an insert into it succeeds after a
// second pass, the connection was kept; if it fails, the connection was replaced. The database
// object itself stays the same throughout.
TEST_F(LoaderTest, TheSameMiddlewareAndParamsKeepTheOpenConnection) {
  collection->PoolName = "User";
  Initialize(SQLiteSource("Main", "main.db"), "");
  TDacDatabase* main = collection->GetDacDatabase("Main");
  ASSERT_TRUE(main != nullptr && main->GetConnected());
  // A temporary table lives only as long as its connection.
  Run(*main, "create temp table session_only (x integer)");

  // The first pass cleared the flags. Without setting this one again, the second Initialize would
  // not look at the data sources and the test would prove nothing.
  collection->SetNeedToInitializeDataSources(true);
  Initialize(SQLiteSource("Main", "main.db"), "");
  EXPECT_EQ(collection->GetDacDatabase("Main"), main);
  EXPECT_EQ(FailureOf([&] { Run(*main, "insert into session_only values (1)"); }), "");

  collection->SetNeedToInitializeDataSources(true);
  // Another file means other Params, so the same database object is connected anew. It reports
  // itself as connected, but session_only is gone, and the count of 1 shows that no second
  // database was added.
  Initialize(SQLiteSource("Main", "other.db"), "");
  EXPECT_TRUE(main->GetConnected());
  EXPECT_NE(FailureOf([&] { Run(*main, "insert into session_only values (2)"); }), "");
  EXPECT_EQ(collection->GetDatabaseCount(), 1);
}

// The three passes share one collection, so each starts from the state the previous one left: "0"
// leaves pooling off, "1" turns it on, and the last "0" does not turn it off again.
TEST_F(LoaderTest, ConnectionPoolOnlyEverSwitchesPoolingOn) {
  collection->PoolName = "User";
  // Connected is false, so the setting is read without opening the database. The flag must be set
  // before each pass or the changed element would be ignored.
  const auto pass = [&](const char* connectionPool) {
    collection->SetNeedToInitializeDataSources(true);
    Initialize(
        SQLiteSource("Main", "main.db",
                     Element("ConnectionPool", connectionPool) + Element("Connected", "false")),
        "");
    return collection->GetDacDatabase("Main")->PoolEnabled;
  };
  EXPECT_FALSE(pass("0"));
  EXPECT_TRUE(pass("1"));
  EXPECT_TRUE(pass("0"));
}

// --- Modules, services and queries

class ShopLoaderTest : public LoaderTest {
 protected:
  // Runs before SetUp, which works because the folder and the collection are members of the base
  // and already exist. The table is made through a local database outside the collection, so the
  // loader still starts without any data source of its own.
  ShopLoaderTest() {
    collection->PoolName = "User";
    TDacDatabase database;
    database.SetMiddleware("ADO");
    TWideStrings params;
    params.Add("ConnectionString=" +
               platform::ado::ComposeConnectionString(
                   {{"Provider", "SQLite3"}, {"Database", folder / "shop.db"}}));
    database.SetParams(params);
    database.Open();
    Run(database, "create table cars (id integer, model varchar(20))");
    Run(database, "insert into cars values (7, 'Clio')");
  }
  // Loads data source Main and module Shop in one pass. The module's service and query files must
  // have been written before this call, since a missing file makes it fail.
  void InitializeShop(const std::string& moduleExtra = "") {
    Initialize(SQLiteSource("Main", "shop.db"), Module("Shop", moduleExtra));
  }
};

// Follows one service and one query from file to component, then runs the query against the row
// the fixture inserted.
TEST_F(ShopLoaderTest, AModuleGetsItsServicesAndQueriesFromItsFiles) {
  WriteServices(
      "Shop",
      Element("XMLService", Element("Name", "Orders") + Element("DataSource", "Main") +
                                Element("Debug", "1") + Element("Profiler", "yes") +
                                Element("ExceptionAction", "Oops") + Element("NextAction", "Next") +
                                Element("XMLGram", "orders.xmlgram") +
                                Element("XSL", "orders.xsl") + Element("PreXSL", "pre.xsl") +
                                Element("InputParams",
                                        "<Param><Name>Id</Name></Param>"
                                        "<Param><Name>Model</Name></Param>")));
  WriteQueries(
      "Shop", Element("Query",
                      Element("Name", "Car") +
                          Element("Statement", "select model from cars where id = :id") +
                          Element("Params", "<Param><Name>id</Name><Type>INTEGER</Type></Param>")));
  InitializeShop();
  // A pass that succeeds clears all three flags; the failure test checks the opposite.
  EXPECT_FALSE(collection->GetNeedToInitialize());
  EXPECT_FALSE(collection->GetNeedToInitializeDataSources());
  EXPECT_FALSE(collection->GetNeedToInitializeModules());

  TXMLModule* shop = collection->GetModule("Shop");
  ASSERT_NE(shop, nullptr);
  EXPECT_EQ(shop->XMLCollection(), collection);
  EXPECT_EQ(shop->ExpandedPath, folder.Path() + "/shop");
  EXPECT_EQ(shop->ServicesFileName, folder / "shop/ShopServices.xml");
  EXPECT_EQ(shop->QueriesFileName, folder / "shop/ShopQueries.xml");
  EXPECT_FALSE(shop->NeedToInitialize());
  ASSERT_TRUE(shop->XMLServices);
  EXPECT_EQ(shop->XMLServices->Count(), 1);
  EXPECT_EQ(application.app.XMLServicesModuleNames(), Lines{"Shop"});

  TCustomXMLComponent& orders = Action("Orders");
  EXPECT_EQ(orders.Owner(), shop);
  EXPECT_EQ(orders.DataSource(), "Main");
  EXPECT_TRUE(orders.Debug());
  // "yes" does not count as true, while "1" for Debug does.
  EXPECT_FALSE(orders.Profiler());
  EXPECT_EQ(orders.ExceptionAction(), "Oops");
  EXPECT_EQ(orders.NextAction(), "Next");
  EXPECT_EQ(orders.XMLPath(), folder.Path() + "/shop");
  EXPECT_EQ(orders.XMLGram(), "orders.xmlgram");
  EXPECT_EQ(orders.XSL(), "orders.xsl");
  EXPECT_EQ(orders.PreXSL(), "pre.xsl");
  // Only the names of the Param elements are collected, in file order.
  EXPECT_EQ(orders.InputParams().CommaText(), "Id,Model");
  EXPECT_EQ(orders.Service().Module, shop);
  EXPECT_EQ(orders.Service().ModuleName, "Shop");
  EXPECT_EQ(orders.Service().XMLCollection(), collection);
  EXPECT_TRUE(orders.Service().FindEventHandler);
  // The application, too, learns which pool serves the action: the PoolName of the collection that
  // loaded it.
  EXPECT_EQ(application.app.FindActionPool("Orders"), "User");

  TDacQuery* car = collection->GetDacQuery("Shop.Car");
  ASSERT_NE(car, nullptr);
  // A query is found both as module.query and by its bare name, and both give the same object.
  EXPECT_EQ(collection->GetDacQuery("Car"), car);
  EXPECT_EQ(car->Owner(), shop);
  // The Query element names no DataSource; it is bound to Main, the one database in this
  // collection.
  EXPECT_EQ(car->Database(), collection->GetDacDatabase("Main"));
  // Each parameter becomes a Name=Type line ending in a carriage return and line feed.
  EXPECT_EQ(car->ParamTypes().Text(), "id=INTEGER\r\n");
  car->Prepare();
  // The value is given as text although the parameter is declared INTEGER. It selects the row (7,
  // 'Clio').
  car->SetParamAsString("id", "7");
  EXPECT_EQ(FirstValue(*car), "Clio");
}

TEST_F(ShopLoaderTest, ScopeWordsAndSecurityListsAreReadAsTheirWordsSay) {
  const auto service = [](const std::string& name, const std::string& extra) {
    return Element("XMLService", Element("Name", name) + extra);
  };
  // Scope words match in any case but are not trimmed: "PRIVATE " with its trailing blank is an
  // unknown word and, like "secret", ends up as public.
  WriteServices("Shop", service("Private", Element("Scope", "private")) +
                            service("Protected", Element("Scope", "PROTECTED")) +
                            service("Public", Element("Scope", "Public")) +
                            service("Published", Element("Scope", "PUBLISHED")) +
                            service("PaddedWord", Element("Scope", "PRIVATE ")) +
                            service("Unknown", Element("Scope", "secret")) +
                            service("Secured", Element("Security",
                                                       "<User>jdoe</User>"
                                                       "<Group>Admins</Group>"
                                                       "<Group>straße</Group>")));
  WriteQueries("Shop", "");
  InitializeShop();
  const struct {
    const char* Name;
    TXMLServiceScope Scope;
  } scopes[] = {
      {"Private", TXMLServiceScope::scPrivate},   {"Protected", TXMLServiceScope::scProtected},
      {"Public", TXMLServiceScope::scPublic},     {"Published", TXMLServiceScope::scPublished},
      {"PaddedWord", TXMLServiceScope::scPublic}, {"Unknown", TXMLServiceScope::scPublic},
  };
  for (const auto& s : scopes) EXPECT_EQ(Action(s.Name).Scope(), s.Scope) << s.Name;
  // Groups first, then users, each upper-cased.
  EXPECT_EQ(Action("Secured").Service().Security().CommaText(), "ADMINS,STRAßE,JDOE");

  // Read again without Scope and Security: what was read stays.
  WriteServices("Shop", service("Private", "") + service("Secured", ""));
  // Moving the age an hour ahead guarantees a difference even when the rewrite falls within the
  // clock resolution of the file system. With an unchanged age the file would not be read and the
  // checks below would pass without testing anything.
  std::filesystem::last_write_time(
      folder / "shop/ShopServices.xml",
      std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  // Goes to the module directly, because the earlier pass cleared the flags that Initialize
  // depends on.
  collection->InitializeExtModule(request.get(), collection->GetModule("Shop"));
  EXPECT_EQ(Action("Private").Scope(), TXMLServiceScope::scPrivate);
  EXPECT_EQ(Action("Secured").Service().Security().Count(), 3);
}

TEST_F(ShopLoaderTest, AServiceFileIsReadAgainOnlyWhenItsAgeChanges) {
  const std::string file = WriteServices("Shop", Element("XMLService", Element("Name", "First")));
  WriteQueries("Shop", "");
  InitializeShop();
  TXMLModule* shop = collection->GetModule("Shop");
  // Taken after the load and before the rewrite, so it is the age the loader has seen.
  const auto age = std::filesystem::last_write_time(file);

  // Same age, new content: not read.
  WriteServices("Shop", Element("XMLService", Element("Name", "Second")));
  // Writing has changed the file's age, so the old one is put back after the write, not before it.
  std::filesystem::last_write_time(file, age);
  collection->InitializeExtModule(request.get(), shop);
  EXPECT_EQ(collection->GetComponent("Second"), nullptr);

  // File-age checks off: a changed file is not read again either.
  std::filesystem::last_write_time(file, age + std::chrono::hours(1));
  // The switch is static and affects all cursors in the process, so it is turned on again straight
  // after the one call that needs it off.
  XMLCursor::CheckFileAgeOn = false;
  collection->InitializeExtModule(request.get(), shop);
  XMLCursor::CheckFileAgeOn = true;
  EXPECT_EQ(collection->GetComponent("Second"), nullptr);

  // Checks on and a changed age: read; what the file no longer names stays.
  collection->InitializeExtModule(request.get(), shop);
  // This also shows that the call made with checks off did not record the new age; otherwise the
  // file would look unchanged now.
  EXPECT_NE(collection->GetComponent("Second"), nullptr);
  EXPECT_NE(collection->GetComponent("First"), nullptr);

  // Setting NeedToInitialize alone after the first pass reads nothing.
  collection->SetNeedToInitialize(true);
  // No files exist for Other, so reading it would fail. The pass instead skips data sources and
  // modules, whose own flags are still clear, and just clears NeedToInitialize.
  Initialize("", Module("Other"));
  EXPECT_EQ(collection->GetModule("Other"), nullptr);
  EXPECT_FALSE(collection->GetNeedToInitialize());
}

// Component names are shared across the collection. Shop is listed first, so it creates Orders and
// stays the owner; Stock then finds the existing component and overwrites its NextAction, changing
// A to B.
TEST_F(ShopLoaderTest, AServiceOfAnotherModuleUpdatesThatModulesComponent) {
  WriteServices("Shop",
                Element("XMLService", Element("Name", "Orders") + Element("NextAction", "A")));
  WriteServices("Stock",
                Element("XMLService", Element("Name", "Orders") + Element("NextAction", "B")));
  WriteQueries("Shop", "");
  WriteQueries("Stock", "");
  Initialize(SQLiteSource("Main", "shop.db"), Module("Shop") + Module("Stock"));
  TCustomXMLComponent& orders = Action("Orders");
  EXPECT_EQ(orders.Owner(), collection->GetModule("Shop"));
  EXPECT_EQ(orders.NextAction(), "B");
}

TEST_F(ShopLoaderTest, ModuleEventsAreBoundOncePerModule) {
  // A module of a concrete class is added under the configured name before loading. The loader
  // then works on this object, whose methods the Event elements can name.
  auto* orders = dynamic_cast<TOrdersModule*>(TOrdersModule::StaticClass().CreateModule(nullptr));
  orders->SetName("Orders");
  collection->Add(orders);
  // Script "0" names a method of the module itself. Script "1" names a function in a script file,
  // so only then is a FileName added.
  const auto event = [](const std::string& name, const std::string& script,
                        const std::string& method) {
    return Element("Event", Element("Name", name) + Element("Script", script) +
                                Element("Language", "JavaScript") + Element("MethodName", method) +
                                (script == "1" ? Element("FileName", "events.js") : ""));
  };
  // One event for each route: a collection method, a collection script, a module method, a module
  // method that does not exist, and an application method.
  const std::string events =
      Element("Events", event("XMLCollection.OnInitialize", "0", "ModuleCreate") +
                            event("XMLCollection.OnAuthenticate", "1", "Authenticate") +
                            event("XMLModule.OnInitialize", "0", "ModuleInitialize") +
                            event("XMLModule.OnDestroy", "0", "Unknown") +
                            event("XMLApplication.OnInitialize", "0", "ModuleCreate"));
  WriteServices("Orders", "");
  WriteQueries("Orders", "");
  const std::string module = Module("Orders", events);
  // The same elements are read twice. Every count of 1 below therefore means that the second pass
  // did not bind the event again.
  for (int pass = 0; pass < 2; ++pass) {
    collection->SetNeedToInitializeModules(true);
    Initialize("", module);
  }
  const int onInitialize = static_cast<int>(TXMLCollectionEvent::OnInitialize);
  const int onAuthenticate = static_cast<int>(TXMLCollectionEvent::OnAuthenticate);
  EXPECT_EQ(collection->GetEventHandlerCount(onInitialize), 1);
  EXPECT_EQ(collection->GetEventHandlerModule(onInitialize, 0), "Orders");
  EXPECT_EQ(collection->GetEventHandler(onInitialize, 0).Name(), "ModuleCreate");
  // A script event is kept in a list of its own and does not appear among the method handlers of
  // the same event.
  EXPECT_EQ(collection->GetEventHandlerCount(onAuthenticate), 0);
  ASSERT_EQ(collection->GetScriptEventCount(onAuthenticate), 1);
  EXPECT_EQ(collection->GetScriptEvent(onAuthenticate, 0).MethodName, "Authenticate");
  // The relative name events.js is expanded with the module's path, not with the root folder
  // alone.
  EXPECT_EQ(collection->GetScriptEvent(onAuthenticate, 0).FileName,
            folder.Path() + "/shop/events.js");
  EXPECT_EQ(collection->GetScriptEventModule(onAuthenticate, 0), "Orders");
  EXPECT_TRUE(orders->OnInitialize);
  EXPECT_FALSE(orders->OnDestroy);  // a method that does not resolve binds none
  const auto handlers =
      application.app.ApplicationEventHandlers(TXMLApplicationEvent::OnInitialize);
  ASSERT_EQ(handlers.size(), 1u);
  EXPECT_EQ(handlers[0].first, "Orders");
}

// --- Failures

TEST_F(ShopLoaderTest, EveryFailureNamesItsPlaceAndLeavesTheFlagsSet) {
  // Messages are built up as lines from the outside in. For Shop the second line ends in "Name:
  // Shop" and the cause follows on the next line; a module without a name leaves that place blank.
  const std::string modules =
      "TXMLCollection.InitializeModules\r\nTXMLCollection.InitializeModule - Name: ";
  const std::string component = "TXMLCollection.InitializeExtModules.InitializeXMLComponent - ";
  const std::string query = "TXMLCollection.InitializeExtModules.InitializeQuery - ";
  // Data-source failures keep their own message and log the context in the request's trace. Module
  // failures carry the context inside the message and leave the trace empty.
  struct {
    const char* Name;
    std::string DataSources, Modules, Services, Queries;
    std::string Message;  // the whole message, or its start when it ends with "..."
    bool Logged;          // the request's error trace gets the data-source context
  } const cases[] = {
      {"DataSourceWithoutName", "<DataSource><Middleware>ADO</Middleware></DataSource>", "", "", "",
       "TXMLCollection.InitializeExtDataSources.InitializeDataSource - Missing \"Name\" in a "
       "\"DataSource\" section",
       true},
      {"DataSourceThatCannotConnect", SQLiteSource("Main", "missing/folder/x.db"), "", "", "",
       "TDacDatabase.Open - ...", true},
      {"ModuleWithoutName", "", "<XMLModule><XMLPath>shop</XMLPath></XMLModule>", "", "",
       modules + "\r\nMissing \"Name\" in XMLModule config for XMLModule : XMLModule", false},
      {"MissingServiceFile", SQLiteSource("Main", "shop.db"), Module("Shop"), "", "",
       modules + "Shop\r\n...", false},
      {"MalformedServiceFile", SQLiteSource("Main", "shop.db"), Module("Shop"), "<XMLService>", "",
       modules + "Shop\r\n...", false},
      {"ServiceWithoutName", SQLiteSource("Main", "shop.db"), Module("Shop"),
       "<XMLService><XSL>a.xsl</XSL></XMLService>", "",
       modules + "Shop\r\n" + component + "Missing \"Name\" in XMLService for XMLModule : Shop",
       false},
      {"ServiceNamingADataSource", SQLiteSource("Main", "shop.db"), Module("Shop"),
       "<XMLService><Name>Main</Name></XMLService>", "",
       modules + "Shop\r\n" + component + "Component Main in XMLModule Shop is not an XMLComponent",
       false},
      {"QueryWithoutName", SQLiteSource("Main", "shop.db"), Module("Shop"), "",
       "<Query><Statement>select 1</Statement></Query>",
       modules + "Shop\r\n" + query + "Missing \"Name\" in Query for XMLModule : Shop", false},
      {"QueryOnAnUnknownDataSource", SQLiteSource("Main", "shop.db"), Module("Shop"), "",
       "<Query><Name>Car</Name><DataSource>Stock</DataSource></Query>",
       modules + "Shop\r\n" + query + "DataSource \"Stock\" not found for Query : Car", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TXMLCollection::Free(collection);
    collection = new TXMLCollection();
    collection->PoolName = "User";
    // The request is shared by all cases, so an entry logged by a data-source case would otherwise
    // show up in the trace of the next one.
    request->ClearErrors();
    // Removes the files of earlier cases; without this, MissingServiceFile would find them. The
    // database shop.db lies beside this folder, not in it, and survives.
    std::filesystem::remove_all(folder / "shop");
    if (std::string(c.Name) != "MissingServiceFile") {
      WriteServices("Shop", c.Services);
      // Overwrites the file with one whose elements are never closed, so that parsing it fails.
      if (std::string(c.Name) == "MalformedServiceFile")
        folder.Write("shop/ShopServices.xml", "<XMLServices><XMLService>");
      WriteQueries("Shop", c.Queries);
    }
    const std::string failure = InitializeFailure(c.DataSources, c.Modules);
    // For causes whose wording comes from a driver or parser, only the start is compared.
    // "TDacDatabase.Open - ..." has 23 characters, so the first 20 must match, and the length
    // check requires that some cause follows them.
    if (c.Message.size() > 3 && c.Message.ends_with("...")) {
      const std::string start = c.Message.substr(0, c.Message.size() - 3);
      EXPECT_EQ(failure.substr(0, start.size()), start) << failure;
      EXPECT_GT(failure.size(), start.size());
    } else {
      EXPECT_EQ(failure, c.Message);
    }
    // This holds for module failures as well: Main has loaded by then, yet its flag stays set too,
    // so the next pass repeats everything.
    EXPECT_TRUE(AllFlagsSet());
    EXPECT_EQ(ErrorTrace(), c.Logged ? Lines{"TXMLCollection.InitializeDataSources"} : Lines{});
  }
}

// --- Two middlewares on the live PostgreSQL

class PgLoaderTest : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    ZOLT_REQUIRE_PG();
  }
  NeedsServer needs_{Server::Postgres};
};

// Both sources lead to the same server, one through the native middleware and one through ADO. The
// different constants show which query ran: with n = 2 the native one gives 40 + 2 = 42 and the
// other 50 + 2 = 52.
TEST_F(PgLoaderTest, DataSourcesOfBothMiddlewaresReachTheServer) {
  collection->PoolName = "User";
  TWideStrings pg;
  PgParams(pg);
  std::string pgParams;
  // The native middleware takes its settings as separate parameters, so each name and value pair
  // becomes a Param element. The ADO source below packs everything into one ConnectionString.
  for (int i = 0; i < pg.Count(); ++i) pgParams += Param(pg.Names(i), pg.ValueFromIndex(i));
  const std::string dataSources =
      Element("DataSource", Element("Name", "Native") + Element("Middleware", "PostgreSQL") +
                                Element("Params", pgParams)) +
      Element("DataSource", Element("Name", "Odbc") + Element("Middleware", "ADO") +
                                Element("Params", Param("ConnectionString", PgConnectionString())));
  WriteServices("Shop", "");
  // With two databases in the collection, each query names the DataSource it belongs to.
  WriteQueries(
      "Shop",
      Element("Query", Element("Name", "NativeSum") + Element("DataSource", "Native") +
                           Element("Statement", "select 40 + :n") +
                           Element("Params", "<Param><Name>n</Name><Type>INTEGER</Type></Param>")) +
          Element("Query",
                  Element("Name", "OdbcSum") + Element("DataSource", "Odbc") +
                      Element("Statement", "select 50 + :n") +
                      Element("Params", "<Param><Name>n</Name><Type>INTEGER</Type></Param>")));
  Initialize(dataSources, Module("Shop"));
  ASSERT_EQ(collection->GetDatabaseCount(), 2);
  EXPECT_TRUE(collection->GetDacDatabase("Native")->GetConnected());
  EXPECT_TRUE(collection->GetDacDatabase("Odbc")->GetConnected());
  TDacQuery* native = collection->GetDacQuery("Shop.NativeSum");
  TDacQuery* odbc = collection->GetDacQuery("Shop.OdbcSum");
  ASSERT_TRUE(native != nullptr && odbc != nullptr);
  // Both queries are prepared and given their value before either is opened, so the two
  // connections are in use side by side.
  for (TDacQuery* query : {native, odbc}) {
    query->Prepare();
    query->SetParamAsString("n", "2");
  }
  EXPECT_EQ(FirstValue(*native), "42");
  EXPECT_EQ(FirstValue(*odbc), "52");
  EXPECT_TRUE(collection->GetQuery("NativeSum"));
}

}  // namespace
}  // namespace zolt::testsupport
