/*
 * Checks TDacDatabase, alone and with TDacQuery, against a fake driver that logs its calls and
 * hands back scripted rows, so no server is needed. The first group covers opening, the connection
 * pool, transactions and catalogue lists; the second loads the catalogue statements from XML
 * through DAC::LoadSystemTables. The fake's log, rows and last statement are static, hence shared
 * by whatever databases a test opens. Catalogue tests set the rows first, then ask for a list,
 * then check the statement sent and the list built from the rows.
 */
#include "Source/Data/DacDatabase.h"

#include <gtest/gtest.h>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Data/DAC.h"
#include "Source/Data/DacDrivers.h"
#include "Source/Data/DacQuery.h"
#include "tests/Data/FakeDriver.h"

namespace zolt {
namespace {

using testsupport::FakeDriver;
using Log = std::vector<std::string>;

class DacDatabaseTest : public testing::Test {
 protected:
  void SetUp() override {
    FakeDriver::Install();
    db.SetName("DB");
    db.SetMiddleware("Fake");
  }
  TDacDatabase db;
};

TEST(DacDatabase, ANewDatabaseAsksForTheBDEDriver) {
  TDacDatabase db;
  db.SetName("Main");
  EXPECT_EQ(db.Middleware(), "BDE");
  EXPECT_TRUE(db.KeepConnection);
  try {
    db.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    // Each layer puts its own name before the cause: Open, then CreateDatabase, then the name of
    // the database. The class name is built from the middleware, so BDE gives
    // LibDacBDE.DacBDEDatabase.
    EXPECT_EQ(e.Message(),
              "TDacDatabase.Open - TDacDatabase.CreateDatabase - Main - Cannot create "
              "LibDacBDE.DacBDEDatabase\r\nInvalid class string");
  }
  EXPECT_FALSE(db.GetConnected());
}

TEST(DacDatabase, WithoutMiddlewareOpenDoesNothingAndTransactionsRefuse) {
  TDacDatabase db;
  db.SetMiddleware("");
  db.Open();
  EXPECT_FALSE(db.GetConnected());
  try {
    db.StartTransaction();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Database is not connected");
  }
}

TEST_F(DacDatabaseTest, AnOutsideDriverMustAnswerTheDriverInterface) {
  // The class name is the one that the middleware "Odd" leads to. The object can be created but is
  // a hash map, so the failure comes from the interface check rather than from creation.
  DacDrivers::RegisterObject("LibDacOdd.DacOddDatabase", [] {
    return Ref<IInterface>(platform::automation::MakeRef<TXMLHashMap>().get());
  });
  db.SetMiddleware("Odd");
  try {
    db.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(),
                 "TDacDatabase.Open - TDacDatabase.CreateDatabase - DB - Cannot create "
                 "LibDacOdd.DacOddDatabase\r\nInterface not supported");
  }
  // The registration outlives the test, so the factory is replaced by null to keep later tests
  // from getting this object.
  DacDrivers::RegisterObject("LibDacOdd.DacOddDatabase", nullptr);
}

TEST_F(DacDatabaseTest, TheMiddlewareIsComparedUpperCased) {
  TDacDatabase pg;
  pg.SetMiddleware("postgresql");
  pg.CreateDatabase();
  EXPECT_TRUE(pg.Driver());
}

TEST_F(DacDatabaseTest, OnlyADifferentParamsTextCloses) {
  db.Params().Add("a=1");
  db.Open();
  TWideStrings same;
  same.SetText(db.Params().Text());
  db.SetParams(same);
  EXPECT_TRUE(db.GetConnected());
  same.Add("b=2");
  db.SetParams(same);
  EXPECT_FALSE(db.GetConnected());
}

TEST_F(DacDatabaseTest, LoadingDefersTheConnection) {
  db.BeginLoading();
  db.SetConnected(true);
  EXPECT_FALSE(db.GetConnected());
  db.Loaded();
  EXPECT_TRUE(db.GetConnected());
}

TEST_F(DacDatabaseTest, APoolGrowsWithTheDepthOfOpenResultSets) {
  db.PoolEnabled = true;
  db.Open();
  EXPECT_EQ(FakeDriver::Log, (Log{"db0.Open", "db1.Open"}));  // itself, then the exec connection
  // The outermost level uses the database itself; deeper levels need a further connection, which
  // comes back already open.
  EXPECT_EQ(db.AcquireConnection(), &db);
  EXPECT_EQ(db.Depth(), 1);
  TDacDatabase* second = db.AcquireConnection();
  EXPECT_NE(second, &db);
  EXPECT_TRUE(second->GetConnected());
  EXPECT_TRUE(second->IsPoolMember());
  EXPECT_EQ(db.Depth(), 2);
  EXPECT_EQ(db.PoolCount(), 2);
  db.ReleaseConnection();
  db.ReleaseConnection();
  // This is one release more than there were acquisitions. The depth stops at 0, since a negative
  // depth would put later acquisitions on the wrong level.
  db.ReleaseConnection();
  EXPECT_EQ(db.Depth(), 0);
  EXPECT_EQ(db.AcquireConnection(), &db);
  EXPECT_EQ(db.AcquireConnection(), second);  // kept for the next nesting
}

TEST_F(DacDatabaseTest, APooledTransactionReachesEveryConnectionButForceCommitOnlyItsOwn) {
  db.PoolEnabled = true;
  db.Open();
  db.AcquireConnection();
  db.AcquireConnection();
  FakeDriver::Log.clear();
  db.StartTransaction();
  // db0 is the database itself, db1 the exec connection made by Open, and db2 the member made by
  // the second AcquireConnection.
  EXPECT_EQ(FakeDriver::Log, (Log{"db0.START", "db2.START", "db1.START"}));
  FakeDriver::Log.clear();
  db.ForceCommit();
  EXPECT_EQ(FakeDriver::Log, (Log{"db0.FORCE"}));
  FakeDriver::Log.clear();
  db.Commit();
  // db0 is absent because ForceCommit has already ended its transaction; the other two are still
  // open and get their commit here.
  EXPECT_EQ(FakeDriver::Log, (Log{"db2.COMMIT", "db1.COMMIT"}));
}

TEST_F(DacDatabaseTest, AFailedTransactionProbesAndClosesADeadConnection) {
  db.Open();
  FakeDriver::FailStart = true;
  try {
    db.StartTransaction();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "TDacDatabase.StartTransaction - server gone");
  }
  EXPECT_FALSE(db.GetConnected());
}

TEST_F(DacDatabaseTest, CloseFreesThePoolAndCloseOfTheQueriesGivesTheirLevelsBack) {
  db.PoolEnabled = true;
  TDacQuery outer, inner, idle;
  outer.SetName("Outer");
  inner.SetName("Inner");
  idle.SetName("Idle");
  for (TDacQuery* q : {&outer, &inner, &idle}) {
    q->SetDatabase(&db);
    q->SQL().SetText("SELECT 1");
  }
  // Prepare takes no level, so the depth of 2 below comes from outer and inner alone.
  idle.Prepare();
  outer.Open();
  inner.Open();
  EXPECT_EQ(db.Depth(), 2);
  idle.Close();  // took no level, gives none back
  EXPECT_EQ(db.Depth(), 2);
  // Closing with two queries open brings the depth from 2 to 0, empties the pool and takes the
  // driver's query away from outer.
  db.Close();
  EXPECT_EQ(db.Depth(), 0);
  EXPECT_EQ(db.PoolCount(), 0);
  EXPECT_FALSE(outer.DriverQuery());
}

TEST_F(DacDatabaseTest, CatalogueListsComeFromTheDriverWithoutSystemTables) {
  TWideStrings list;
  db.GetTableNames(list);  // no driver yet: nothing
  EXPECT_EQ(list.Count(), 0);
  db.Open();
  db.GetTableNames(list);
  EXPECT_EQ(list.CommaText(), "a,b");
  db.GetFieldDefs("t", list);
  EXPECT_EQ(list.Text(), "t_id=INTEGER\r\n");
}

TEST_F(DacDatabaseTest, CatalogueStatementsMapColumnsAndTypes) {
  db.Params().SetValues("UseSystemTables", "MSSQL");
  db.Params().SetValues("Schema", "o'hara");
  TDacSystemTables tables;
  tables.TableNames.Statement = "SELECT name FROM t WHERE s = '{$Schema}'";
  // The value for {$Schema} comes from the database's Params, and its quote is doubled to stay
  // inside the SQL literal: o'hara becomes o''hara. Other has no placeholder in the statement and
  // changes nothing.
  tables.TableNames.Params = {{"Schema", "DataSource", "Schema"}, {"Other", "Fixed", "x"}};
  tables.TableNames.Fields = {{"TABLE_NAME", "FIELD", "NAME"}};
  tables.TableFields.Statement = "SELECT * FROM c WHERE t = '{$TableName}'";
  // An empty source reads the column just as FIELD does. Type and length both come from ID:
  // "varchar(50)" gives varchar and 50.
  tables.TableFields.Fields = {{"COLUMN_NAME", "", "NAME"},
                               {"DATA_TYPE", "DATA_TYPE", "ID"},
                               {"DATA_LENGTH", "DATA_LENGTH", "ID"}};
  tables.HasTypeMappings = true;
  // int maps to INTEGER unless a subtype check matches: the row whose NAME is two becomes INT64,
  // while three stays INTEGER. blob has no mapping and drops out of the list.
  tables.TypeMappings = {{"VARCHAR", "varchar", {}},
                         {"INT", "INTEGER", {{"NAME", "two", "INT64"}}}};
  db.SetSystemTables(tables);
  db.Open();
  TWideStrings list;
  FakeDriver::Columns = {"ID", "NAME"};
  FakeDriver::Rows = {{" a ", "x"}};
  db.GetTableNames(list);
  EXPECT_EQ(FakeDriver::LastSQL, "SELECT name FROM t WHERE s = 'o''hara'\r\n");
  EXPECT_EQ(list.Text(), "x\r\n");
  FakeDriver::Rows = {{"varchar(50)", "one"}, {"int", "two"}, {"int", "three"}, {"blob", "four"}};
  db.GetFieldDefs("Orders", list);
  EXPECT_EQ(FakeDriver::LastSQL, "SELECT * FROM c WHERE t = 'Orders'\r\n");
  EXPECT_EQ(list.Text(), "one=VARCHAR(50)\r\ntwo=INT64\r\nthree=INTEGER\r\n");
}

}  // namespace
}  // namespace zolt

namespace zolt {
namespace {

// The ORACLE entry stands first so that choosing by position would show up as "wrong server". The
// quote in MS"SQL needs no escape here, but a closing parenthesis followed by a quote would end
// the literal, so the XML must not contain that pair.
constexpr const char* kConfiguration = R"(<Config>
  <SystemTables>
    <Server>ORACLE</Server>
    <SystemQueries><TableNames><Statement>wrong server</Statement></TableNames></SystemQueries>
  </SystemTables>
  <SystemTables>
    <Server>MS"SQL</Server>
    <SystemQueries>
      <DatabaseNames><Statement>SELECT name FROM sys.databases</Statement>
        <Fields><Field><Name>CATALOG_NAME</Name><Source>FIELD</Source><SourceField>NAME</SourceField></Field></Fields>
      </DatabaseNames>
      <TableNames><Statement>SELECT * FROM tables WHERE owner = '{$Owner}'</Statement>
        <Params><Param><Name>Owner</Name><Source>DataSource</Source><SourceField>user</SourceField></Param></Params>
        <Fields><Field><Name>TABLE_NAME</Name><Source>FIELD</Source><SourceField>NAME</SourceField></Field></Fields>
      </TableNames>
      <TableFields><Statement>SELECT * FROM columns WHERE t = '{$TableName}'</Statement>
        <Fields>
          <Field><Name>COLUMN_NAME</Name><SourceField>NAME</SourceField></Field>
          <Field><Name>DATA_TYPE</Name><Source>DATA_TYPE</Source><SourceField>ID</SourceField></Field>
          <Field><Name>DATA_LENGTH</Name><Source>DATA_LENGTH</Source><SourceField>ID</SourceField></Field>
        </Fields>
      </TableFields>
    </SystemQueries>
    <TypeMappings>
      <Type><Name>VARCHAR</Name><SQL>varchar</SQL></Type>
      <Type><Name>INT</Name><SQL>INTEGER</SQL>
        <SubType><Field><Name>NAME</Name><CheckValue>big</CheckValue><SQL>INT64</SQL></Field></SubType>
      </Type>
    </TypeMappings>
  </SystemTables>
</Config>)";

class DacConfigurationTest : public testing::Test {
 protected:
  void SetUp() override {
    FakeDriver::Install();
    db.SetMiddleware("Fake");
    db.Params().SetValues("user", "o'neil");
    config = platform::automation::MakeRef<TXMLCursor>();
    config->LoadXML(kConfiguration);
  }
  TDacDatabase db;
  IXMLCursor::Ref config;
};

TEST_F(DacConfigurationTest, SystemTablesOfTheNamedServerDriveTheCatalogue) {
  DAC::LoadSystemTables(config, "MS\"SQL", db);
  db.Params().SetValues("UseSystemTables", "MS\"SQL");
  db.Open();
  TWideStrings list;
  FakeDriver::Rows = {{"1", " orders "}};
  db.GetTableNames(list);
  EXPECT_EQ(FakeDriver::LastSQL, "SELECT * FROM tables WHERE owner = 'o''neil'\r\n");
  EXPECT_EQ(list.Text(), "orders\r\n");
  db.GetDatabaseNames(list);
  EXPECT_EQ(FakeDriver::LastSQL, "SELECT name FROM sys.databases\r\n");
  // name keeps its length of 50, big takes INT64 from the subtype check, id stays INTEGER, and doc
  // is left out because xml has no mapping.
  FakeDriver::Rows = {{"varchar(50)", "name"}, {"int", "big"}, {"int", "id"}, {"xml", "doc"}};
  db.GetFieldDefs("orders", list);
  EXPECT_EQ(list.Text(), "name=VARCHAR(50)\r\nbig=INT64\r\nid=INTEGER\r\n");
}

TEST_F(DacConfigurationTest, WithoutUseSystemTablesTheDriverAnswers) {
  // Loaded statements stay unused until the UseSystemTables param is set, so the list is the
  // driver's own.
  DAC::LoadSystemTables(config, "MS\"SQL", db);
  db.Open();
  TWideStrings list;
  db.GetTableNames(list);
  EXPECT_EQ(list.CommaText(), "a,b");
}

TEST_F(DacConfigurationTest, AServerNameNeverChangesTheSelection) {
  IXMLCursor::Ref both = platform::automation::MakeRef<TXMLCursor>();
  // A name with both kinds of quote cannot be written as one XPath 1.0 string literal, so it has
  // to be compared as text.
  both->LoadXML(
      "<Config><SystemTables><Server>a'b\"c</Server><SystemQueries><TableNames>"
      "<Statement>picked</Statement></TableNames></SystemQueries></SystemTables></Config>");
  db.Params().SetValues("UseSystemTables", "x");
  db.Open();
  TWideStrings list;
  DAC::LoadSystemTables(both, "a'b\"c", db);
  db.GetTableNames(list);
  EXPECT_EQ(FakeDriver::LastSQL, "picked\r\n");
  // Read as part of an expression, this text could select other elements; as a name it matches
  // none. The load also drops the earlier "picked" statement, so the driver answers again.
  DAC::LoadSystemTables(both, "\"] | //*[\"", db);  // no element of that name
  db.GetTableNames(list);
  EXPECT_EQ(list.CommaText(), "a,b");
}

TEST_F(DacConfigurationTest, AnUnknownServerLeavesNoStatements) {
  DAC::LoadSystemTables(config, "DB2", db);
  db.Params().SetValues("UseSystemTables", "DB2");
  db.Open();
  TWideStrings list;
  db.GetTableNames(list);
  EXPECT_EQ(list.CommaText(), "a,b");
}

TEST_F(DacConfigurationTest, LoadSettingsTakesMiddlewareAndParams) {
  IXMLCursor::Ref source = platform::automation::MakeRef<TXMLCursor>();
  source->LoadXML(
      "<DataSource><Middleware>POSTGRESQL</Middleware><Params>"
      "<Param><Name>host</Name><Value>db1</Value></Param>"
      "<Param><Name>user</Name><Value></Value></Param></Params></DataSource>");
  db.Params().SetValues("port", "5433");
  db.LoadSettings(source);
  EXPECT_EQ(db.Middleware(), "POSTGRESQL");
  // port was there before and stays, host is added, and user, whose value is empty, gets no entry.
  EXPECT_EQ(db.Params().Text(), "port=5433\r\nhost=db1\r\n");
  // A null source is accepted and leaves the middleware as it was.
  db.LoadSettings(nullptr);
  EXPECT_EQ(db.Middleware(), "POSTGRESQL");
}

}  // namespace
}  // namespace zolt
