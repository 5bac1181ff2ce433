// The components, the pool and the row routines over the PostgreSQL driver and the live server.
#include <gtest/gtest.h>

#include "Source/Core/XMLHashMap.h"
#include "Source/Data/DAC.h"
#include "tests/Data/PostgreSQL/PgFixture.h"

namespace zolt {
namespace {

using testsupport::PgFixture;

// Gives the test's scratch table an id and a name column, and prepares the parametrised insert
// that the tests hand to the row routines.
class PgRows : public PgFixture {
 protected:
  // Extends the base SetUp, which must run first because it opens db and works out the table name
  // used below.
  void SetUp() override {
    PgFixture::SetUp();
    // A skip or a fatal failure inside the base SetUp only returns from that function, so it has
    // to be tested here. Otherwise the CREATE would run on a database that may not be open.
    if (HasFatalFailure() || IsSkipped()) return;
    // The primary key is what makes a second insert of the same id fail in the rollback test.
    Exec(db, "CREATE TABLE " + table + " (id integer PRIMARY KEY, name text)");
    insert.SetName("Insert");
    insert.SetDatabase(&db);
    insert.SQL().SetText("INSERT INTO " + table + " (id, name) VALUES (:id, :name)");
  }
  // Holds a pointer to db. As a member of the derived class it is destroyed before the base's db,
  // so the pointer does not outlive its target.
  TDacQuery insert;
};

TEST_F(PgRows, BatchExtractAndForEachMoveValuesThroughTheContext) {
  platform::automation::Ref<TXMLHashMap> map = platform::automation::MakeRef<TXMLHashMap>();
  IXMLContext& context = *map;
  for (const char* id : {"1", "2", "3"}) {
    context.Clear();
    context.SetValue("id", id);
    context.SetValue("name", std::string("n") + id);
    DAC::Batch(context, insert);
  }
  // No level was open before the loop, so a count of 0 shows that each Batch closed the level it
  // opened.
  EXPECT_EQ(Connection(db).TransactionCount(), 0);
  TDacQuery select;
  select.SetName("Select");
  select.SetDatabase(&db);
  select.SQL().SetText("SELECT id, name FROM " + table + " WHERE id >= :id ORDER BY id");
  // Removes id 3 and n3 left by the last insert, so the name read below can only come from
  // Extract.
  context.Clear();
  context.SetValue("id", "2");
  // The condition matches rows 2 and 3. The value n2 shows that the context receives the first
  // row.
  DAC::Extract(select, context);
  EXPECT_EQ(context.GetValue("NAME"), "n2");
  std::vector<std::string> seen;
  context.Clear();
  context.SetValue("id", "1");
  // The same query runs again with id 1, and the callback reads each row's name from the context,
  // not from the query.
  DAC::DBForEach(select, context,
                 [&](TDacQuery&, IXMLContext& c) { seen.push_back(c.GetValue("NAME")); });
  EXPECT_EQ(seen, (std::vector<std::string>{"n1", "n2", "n3"}));
  // Another session sees only committed rows, so 3 proves that the inserts were committed and not
  // just visible to this connection.
  EXPECT_EQ(CountFromOtherSession(), 3);
}

TEST_F(PgRows, AFailureRollsBackAndLeavesTheCallersLevelOpen) {
  platform::automation::Ref<TXMLHashMap> map = platform::automation::MakeRef<TXMLHashMap>();
  IXMLContext& context = *map;
  // Opens the caller's level first, so that both Batch calls below nest inside it.
  db.StartTransaction();
  context.Clear();
  context.SetValue("id", "1");
  context.SetValue("name", "kept");
  DAC::Batch(context, insert);
  EXPECT_EQ(Connection(db).TransactionCount(), 1);
  try {
    DAC::Batch(context, insert);  // the same key again
    FAIL();
  } catch (const EDatabaseError& e) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix check:
    // routine, query name, then the statement.
    EXPECT_EQ(e.Message().rfind("DAC.Batch - Insert\r\nINSERT INTO ", 0), 0u) << e.Message();
    EXPECT_NE(e.Message().find("duplicate key"), std::string::npos);
  }
  // The routine's level is gone; the caller's is still open, not committed by the routine.
  EXPECT_EQ(Connection(db).TransactionCount(), 1);
  // The first insert succeeded, yet the other session counts 0 rows because the caller's
  // transaction has not been committed.
  EXPECT_EQ(CountFromOtherSession(), 0);
  db.Rollback();
  EXPECT_EQ(Connection(db).TransactionCount(), 0);
}

class PgPool : public PgFixture {
 protected:
  // SetUp reads this after construction, so the override already applies when the database is
  // configured.
  bool Pooled() const override { return true; }
};

TEST_F(PgPool, NestedOpensUseOneConnectionPerDepth) {
  Exec(db, "CREATE TABLE " + table + " (id integer)");
  Exec(db, "INSERT INTO " + table + " SELECT generate_series(1, 3)");
  TDacQuery outer, inner;
  outer.SetName("Outer");
  outer.SetDatabase(&db);
  outer.SQL().SetText("SELECT id, pg_backend_pid() FROM " + table + " ORDER BY id");
  inner.SetName("Inner");
  inner.SetDatabase(&db);
  inner.SQL().SetText("SELECT :id::::int * 10, pg_backend_pid()");
  inner.Prepare();  // prepared at depth 1, on the database's own connection
  // Stays open through the loop and so holds the first depth while inner opens and closes at the
  // second.
  outer.Open();
  std::vector<std::string> products;
  std::string outerPid, innerPid;
  while (!outer.GetEOF()) {
    inner.SetParamNoAsString(0, outer.GetFieldNoAsString(0));
    inner.Open();  // at depth 2: moved to the next connection with its value
    EXPECT_EQ(db.Depth(), 2);
    products.push_back(inner.GetFieldNoAsString(0));
    outerPid = outer.GetFieldNoAsString(1);
    innerPid = inner.GetFieldNoAsString(1);
    inner.Close();
    outer.Next();
  }
  outer.Close();
  EXPECT_EQ(products, (std::vector<std::string>{"10", "20", "30"}));
  // A backend pid identifies one server session, so two different pids prove two connections.
  EXPECT_NE(outerPid, innerPid);
  // Closing both queries brings the depth back to 0 but keeps the two connections in the pool;
  // only closing the database empties it.
  EXPECT_EQ(db.Depth(), 0);
  EXPECT_EQ(db.PoolCount(), 2);
  db.Close();
  EXPECT_EQ(db.PoolCount(), 0);
}

TEST_F(PgPool, StatementsWithoutResultRunOnTheExecConnection) {
  Exec(db, "CREATE TABLE " + table + " (pid integer)");
  TDacQuery record;
  record.SetName("Record");
  record.SetDatabase(&db);
  record.SQL().SetText("INSERT INTO " + table + " VALUES (pg_backend_pid())");
  record.ExecSQL();
  record.ExecSQL();
  // Each row pairs the recorded pid with the pid of the session running this SELECT. DISTINCT
  // leaves one row only if both inserts ran on the same connection.
  const auto pids = Rows(db, "SELECT DISTINCT pid, pg_backend_pid() FROM " + table);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_NE(pids[0][0], pids[0][1]);  // not the database's own connection
  EXPECT_EQ(db.Depth(), 0);
}

class PgSystemTables : public PgFixture {};

TEST_F(PgSystemTables, DatabaseNamesComeFromTheirStatement) {
  TWideStrings names;
  try {
    db.GetDatabaseNames(names);
    FAIL() << "no statement, yet names";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("TDacDatabase.SystemGetDatabaseNames\r\n", 0), 0u) << e.Message();
  }
  TDacSystemTables tables;
  tables.DatabaseNames.Statement = "SELECT datname FROM pg_database WHERE datname = '{$Db}'";
  // Fills {$Db} from the dbname parameter of the data source, so the statement selects just the
  // test database.
  tables.DatabaseNames.Params = {{"Db", "DataSource", "dbname"}};
  tables.DatabaseNames.Fields = {{"CATALOG_NAME", "FIELD", "datname"}};
  db.SetSystemTables(tables);
  db.GetDatabaseNames(names);
  // Text ends each entry with a line break, so this equality also proves that there is exactly one
  // name.
  EXPECT_EQ(names.Text(), testsupport::Env("ZOLT_PG_DBNAME") + "\r\n");
}

// The sample configuration's catalogue statement for PostgreSQL gives the column the catalogue
// reads, so the sample lists the server's databases.
TEST_F(PgFixture, TheSampleConfigurationListsTheServersDatabases) {
  const IXMLCursor::Ref config = platform::automation::MakeRef<TXMLCursor>();
  config->Load(std::string(ZOLT_SOURCE_DIR) + "/examples/server/XMLServer.xml");
  DAC::LoadSystemTables(config, "PG", db);
  TWideStrings names;
  db.GetDatabaseNames(names);
  // The server may hold further databases, so only the presence of the test database is checked.
  EXPECT_GE(names.IndexOf(testsupport::Env("ZOLT_PG_DBNAME")), 0) << names.Text();
}

}  // namespace
}  // namespace zolt
