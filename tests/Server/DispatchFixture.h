#pragma once
// What the dispatch tests share: an application with pools of real collections, loaded from a
// configuration in the test's folder: the data source Cars on a SQLite file (ADO over ODBC) and
// the module Shop, whose services run grams of Probe instructions (tests/Server/GramFixture.h);
// requests over in-memory host objects; the trace lines.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLThread.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "Source/Server/Dispatch/XMLCollectionThread.h"
#include "platform/ado/ConnectionString.h"
#include "tests/Core/RequestFixture.h"
#include "tests/Server/AppFixture.h"
#include "tests/Server/GramFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

namespace zolt::testsupport {

using platform::automation::MakeRef;
using platform::automation::Ref;
using Lines = std::vector<std::string>;

inline IXMLCursor::Ref Document(const std::string& xml) {
  const IXMLCursor::Ref cursor = MakeRef<TXMLCursor>();
  cursor->LoadXML(xml);
  return cursor;
}

inline std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + text + "</" + name + ">";
}

inline std::string Param(const std::string& name, const std::string& value) {
  return Element("Param", Element("Name", name) + Element("Value", value));
}

// A statement on database, as a test's own check does it.
inline void Exec(TDacDatabase& database, const std::string& sql) {
  TDacQuery query;
  query.SetName("Exec");
  query.SetDatabase(&database);
  query.SQL().SetText(sql);
  query.ExecSQL();
}

inline std::string FirstValue(TDacDatabase& database, const std::string& sql) {
  TDacQuery query;
  query.SetName("Check");
  query.SetDatabase(&database);
  query.SQL().SetText(sql);
  query.Open();
  const std::string value = query.GetFieldNoAsString(0);
  query.Close();
  return value;
}

// Waits, a millisecond at a time for at most ten seconds, until done() holds.
template <class Done>
bool Eventually(Done done) {
  for (int i = 0; i < 10'000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

class DispatchTest : public RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    ProbeRuns.clear();
    savedThreads_ = ThreadList.exchange(&threads_);
    TXMLApplication& app = application.app;
    app.RootPath = folder.Path() + "/";
    SetInitParams();
    app.GlobalParams = MakeRef<TXMLHashMap>();
    app.Aliases = Document("<Aliases/>");
    app.PoolsDocument = Document("<Pools/>");
    CreateCarsTable("cars.db");
    SetDataSources(SQLiteSource("Cars", "cars.db"));
    app.XMLModules = Document("<XMLModules>" + Module("Shop") + "</XMLModules>");
  }
  void TearDown() override {
    // The pools free their collections (and end their threads) before the clock comes back.
    application.app.Pools.clear();
    // A collection thread frees itself once it wakes to its end and may still trace on the way:
    // the trace capture and the rest of the fixture must outlive it.
    for (int tries = 0; tries < 10000 && threads_.Count() > 0; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(threads_.Count(), 0) << "collection threads still running";
    ThreadList = savedThreads_;
    ProbeRuns.clear();
    RequestTest::TearDown();
  }

  // The application's init parameters: the log folder, then extra (a comma text).
  void SetInitParams(const std::string& extra = "") {
    application.app.InitParams = Params("ZOLT_LogDir=logs," + extra);
  }
  // A DataSource element on the SQLite file file of the test's folder.
  std::string SQLiteSource(const std::string& name, const std::string& file) const {
    return Element("DataSource",
                   Element("Name", name) + Element("Middleware", "ADO") +
                       Element("Params", Param("ConnectionString", SQLiteConnection(file))));
  }
  std::string SQLiteConnection(const std::string& file) const {
    return platform::ado::ComposeConnectionString(
        {{"Provider", "SQLite3"}, {"Database", folder / file}});
  }
  void CreateCarsTable(const std::string& file) {
    TDacDatabase database;
    OpenSQLite(database, file);
    Exec(database, "create table cars (id integer)");
  }
  void OpenSQLite(TDacDatabase& database, const std::string& file) const {
    database.SetName("Check");
    database.SetMiddleware("ADO");
    TWideStrings params;
    params.Add("ConnectionString=" + SQLiteConnection(file));
    database.SetParams(params);
    database.Open();
  }
  std::string CarsIn(const std::string& file) const {
    TDacDatabase database;
    OpenSQLite(database, file);
    return FirstValue(database, "select count(*) from cars");
  }
  void SetDataSources(const std::string& dataSources) {
    application.app.ConfigDocument = Document("<DataSources>" + dataSources + "</DataSources>");
  }
  // An XMLModule element whose services file is shop/<name>Services.xml.
  static std::string Module(const std::string& name, const std::string& extra = "") {
    return Element("XMLModule",
                   Element("Name", name) + Element("XMLPath", "shop") +
                       Element("Import", Element("NodePath", "/XMLServices") +
                                             Element("HRef", "shop/" + name + "Services.xml")) +
                       extra);
  }
  // The services of module: each an XMLService element.
  void WriteServices(const std::string& module, const Lines& services) {
    std::string text;
    for (const std::string& service : services) text += service;
    folder.Write("shop/" + module + "Services.xml", "<XMLServices>" + text + "</XMLServices>");
  }
  // A service whose gram is the given Probe instructions, on the data source Cars.
  std::string Service(const std::string& name, const std::string& probes,
                      const std::string& extra = "") {
    folder.Write("shop/" + name + ".xmlgram", "<Gram name=\"" + name + "\">" + probes + "</Gram>");
    return Element("XMLService", Element("Name", name) + Element("DataSource", "Cars") +
                                     Element("XMLGram", name + ".xmlgram") + extra);
  }
  static std::string Probe(const std::string& name, const std::string& attributes = "") {
    return "<Probe Name=\"" + name + "\" " + attributes + "/>";
  }

  // A pool of count collections, loaded from the configuration when initialize is set (else
  // they load at their first request).
  TXMLCollectionPool& MakePool(const std::string& name, int count, bool initialize = true,
                               bool ownThread = false) {
    TXMLCollectionPool& pool = application.app.AddPool(name);
    for (int i = 0; i < count; ++i) AddCollection(pool, initialize, ownThread);
    return pool;
  }
  TXMLCollection* AddCollection(TXMLCollectionPool& pool, bool initialize = true,
                                bool ownThread = false) {
    auto* collection = new TXMLCollection();
    collection->PoolName = pool.Name;
    collection->PoolQueryStats = &pool.DBStats;
    if (ownThread)
      collection->Thread = TXMLCollectionThread::Create(*collection, "Pool[" + pool.Name + "]");
    if (initialize) {
      const auto loader = MakeBareRequest();
      collection->Initialize(loader.get(), application.app.ConfigDocument,
                             application.app.XMLModules);
    }
    application.app.AddXMLCollection(pool, collection);
    return collection;
  }
  static TXMLCollection* CollectionOf(TXMLCollectionPool& pool, int index) {
    return TXMLCollection::From(pool.GetItem(index));
  }
  // Takes collection of pool for holder, as a running request holds it.
  void Occupy(TXMLCollectionPool& pool, TXMLCollection* collection, IXMLRequest2* holder) {
    ASSERT_TRUE(pool.Semaphore.try_acquire());
    const std::lock_guard<std::mutex> hold(pool.Lock);
    application.app.AcquireXMLCollection(pool, *collection, holder);
  }

  // A request over in-memory host objects with the given context values.
  Ref<TXMLRequest> NewRequest(const std::vector<std::pair<std::string, std::string>>& values = {}) {
    auto request = MakeRequest();
    for (const auto& [name, value] : values) request->Context()->SetValue(name, value);
    return request;
  }
  std::string Header(const std::string& name) const { return webResponse->CustomHeader(name); }
  bool LogFolderExists() const { return std::filesystem::exists(folder / "logs"); }
  // The error log files written, with their contents.
  std::vector<std::string> LogFiles() const {
    std::vector<std::string> files;
    if (!LogFolderExists()) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "logs"))
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    return files;
  }
  static std::string Runs() {
    std::string runs;
    for (const std::string& run : ProbeRuns) runs += (runs.empty() ? "" : ",") + run;
    return runs;
  }

  TempFolder folder;
  TraceCapture trace;
  ScopedApplication application;
  ProbeRegistered probe;

 private:
  // The fixture's threads, listed so that TearDown can wait for them to end.
  TThreadList threads_;
  TThreadList* savedThreads_ = nullptr;
};

}  // namespace zolt::testsupport
