// The transactions of gram runs against real databases: an embedded SQLite file through the
// ADO driver (a file per test) and the PostgreSQL test server.
#include <gtest/gtest.h>

#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "platform/ado/ConnectionString.h"
#include "tests/Data/PostgreSQL/PgServer.h"
#include "tests/Server/GramFixture.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {
namespace {

using Lines = std::vector<std::string>;

// Runs one statement that returns no rows. The query only borrows the database, which must outlive
// the call.
void Exec(TDacDatabase& database, const std::string& sql) {
  TDacQuery query;
  query.SetName("Exec");
  query.SetDatabase(&database);
  query.SQL().SetText(sql);
  query.ExecSQL();
}

// Returns the first column of the only row as text, which is why the tests compare with "0" and
// "1" rather than with numbers. The table name is pasted into the SQL, so it has to be a plain
// identifier.
std::string Count(TDacDatabase& database, const std::string& table) {
  TDacQuery query;
  query.SetName("Count");
  query.SetDatabase(&database);
  query.SQL().SetText("select count(*) from " + table);
  query.Open();
  const std::string count = query.GetFieldNoAsString(0);
  query.Close();
  return count;
}

// A gram over data source Cars: an insert, then a second instruction that fails when asked.
std::string InsertGram(const std::string& table, bool fail) {
  return R"x(<Gram><Probe Name="insert" DataSource="Cars" SQL="insert into )x" + table +
         R"x( values (1)"/><Probe Name="last" )x" + (fail ? R"x(Fail="broken")x" : "") +
         "/></Gram>";
}

// Opens database, named name, on an SQLite file of its own.
void OpenSqliteFile(TDacDatabase& database, const std::string& name,
                    const std::filesystem::path& file) {
  // This is the name that the DataSource attribute of an instruction refers to, so it must match
  // the one used in the gram text.
  database.SetName(name);
  database.SetMiddleware("ADO");
  TWideStrings params;
  params.Add("ConnectionString=" +
             platform::ado::ComposeConnectionString({{"Provider", "SQLite3"}, {"Database", file}}));
  database.SetParams(params);
  database.Open();
}

// Offers the gram one data source, Cars, whose file holds an empty table. The folder is a member,
// so each test starts from a new file.
class SqliteGramTest : public GramTest {
 protected:
  void SetUp() override {
    GramTest::SetUp();
    OpenSqliteFile(db, "Cars", folder / "cars.db");
    Exec(db, "create table cars (id integer)");
    db.Close();  // the gram opens what it needs
    // The list holds a plain pointer to the member; the fixture keeps ownership.
    collection->Databases.push_back(&db);
  }
  void TearDown() override {
    db.Close();
    GramTest::TearDown();
  }
  TempFolder folder;
  TDacDatabase db;
};

TEST_F(SqliteGramTest, ASuccessfulRunCommitsItsWrites) {
  Prepare(InsertGram("cars", false));
  Run();
  // The run leaves the connection it opened in place; only the transaction has ended.
  EXPECT_TRUE(db.GetConnected());
  db.Rollback();  // no level is left open: nothing to undo
  EXPECT_EQ(Count(db, "cars"), "1");
}

// The insert itself succeeds and the second probe then fails, so the count of 0 shows that the
// finished write was undone.
TEST_F(SqliteGramTest, AFailingRunLeavesNoRow) {
  Prepare(InsertGram("cars", true));
  EXPECT_EQ(FailureOf([&] { Run(); }), "broken");
  EXPECT_EQ(Count(db, "cars"), "0");
}

TEST_F(SqliteGramTest, AFailingRunInsideAnOpenLevelLeavesThatLevelToItsOwner) {
  db.Open();
  // This level belongs to the test, not to the gram. The run inside it must neither commit nor
  // close it.
  db.StartTransaction();
  Exec(db, "insert into cars values (0)");
  Prepare(InsertGram("cars", true));
  EXPECT_EQ(FailureOf([&] { Run(); }), "broken");
  db.Rollback();  // the caller's level is still open, so its write goes too
  EXPECT_EQ(Count(db, "cars"), "0");
}

TEST_F(SqliteGramTest, AnOpenThatFailsIsReportedAndRolledBack) {
  TWideStrings params;
  params.Add("ConnectionString=" +
             platform::ado::ComposeConnectionString(
                 {{"Provider", "SQLite3"}, {"Database", folder / "missing/folder/cars.db"}}));
  // The fixture closed the connection, so these parameters take effect when the gram opens the
  // database. The folder in the path does not exist, and the open fails.
  db.SetParams(params);
  int compensations = 0;
  gram->OnCompensate =
      TXMLCompensateEvent([&](IXMLGram*, TDocument, TDocument) { ++compensations; }, nullptr, "C");
  Prepare(InsertGram("cars", false));
  EXPECT_NE(FailureOf([&] { Run(); }), "");
  // The data sources are opened before the first instruction, so none has run. The compensation
  // event is raised all the same.
  EXPECT_TRUE(ProbeRuns.empty());
  EXPECT_EQ(compensations, 1);
  const Lines trace = ErrorTrace();
  // The trace runs from the innermost step outwards: the open, the start of the transactions, then
  // the whole run.
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(trace[0], "TXMLGram.Process.StartTransactions - Open DataSource - DataSource=Cars");
  EXPECT_EQ(trace[1], "TXMLGram.Process.StartTransactions - DataSource=Cars");
  EXPECT_EQ(trace[2], "TXMLGram.Process - Name=Orders - FileName=/app/Orders.xmlgram");
}

class PgGramTest : public GramTest {
 protected:
  void SetUp() override {
    GramTest::SetUp();
    ZOLT_REQUIRE_PG();
    SetUpPgDatabase(db);
    db.SetName("Cars");
    db.Open();
    // Each test works on a table named after itself, so tests sharing the server do not meet in
    // one table.
    table =
        "t_gram_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // tolower is undefined for negative values other than EOF, so the character goes through
    // unsigned char first.
    for (char& c : table) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A run that broke off earlier may have left the table behind, and the create statement of the
    // test would then fail.
    Exec(db, "drop table if exists " + table);
    collection->Databases.push_back(&db);
  }
  void TearDown() override {
    // Without an open connection there is nothing that could drop the table, for instance when
    // SetUp did not get that far.
    if (db.GetConnected()) Exec(db, "drop table if exists " + table);
    GramTest::TearDown();
  }
  // The rows of the table as another session sees them.
  std::string CountFromOtherSession() {
    // A separate connection does not see uncommitted rows, so its count tells a real commit from a
    // write that is merely visible in the session of the gram.
    TDacDatabase other;
    SetUpPgDatabase(other);
    return Count(other, table);
  }
  NeedsServer needs_{Server::Postgres};
  TDacDatabase db;
  std::string table;
};

TEST_F(PgGramTest, AFailingRunLeavesNoRowAndAGoodOneCommits) {
  Exec(db, "create table " + table + " (id integer)");
  Prepare(InsertGram(table, true));
  EXPECT_EQ(FailureOf([&] { Run(); }), "broken");
  EXPECT_EQ(CountFromOtherSession(), "0");
  // The gram still holds the failing document; it is released before the second one is prepared.
  gram->UnPrepare();
  Prepare(InsertGram(table, false));
  Run();
  EXPECT_EQ(CountFromOtherSession(), "1");
}

// The first count is taken while the caller's level is still open. Had the run committed that
// level, row 0 would show up as a count of 1 there, and the rollback after it could no longer
// remove it.
TEST_F(PgGramTest, AFailingRunInsideAnOpenLevelCommitsNothingOfTheCaller) {
  Exec(db, "create table " + table + " (id integer)");
  db.StartTransaction();
  Exec(db, "insert into " + table + " values (0)");
  Prepare(InsertGram(table, true));
  EXPECT_EQ(FailureOf([&] { Run(); }), "broken");
  EXPECT_EQ(CountFromOtherSession(), "0");
  db.Rollback();
  EXPECT_EQ(CountFromOtherSession(), "0");
}

TEST_F(PgGramTest, AConstraintViolatedAtCommitFailsTheRun) {
  // A deferred constraint is checked at commit and not at each insert. Both probes can therefore
  // write the value 1 without an error, and the violation appears only when the gram commits.
  Exec(db, "create table " + table + " (id integer, constraint " + table +
               "_unique unique (id) deferrable initially deferred)");
  Lines events;
  gram->OnAbort = TXMLAbortEvent(
      [&](IXMLGram*, TDocument, TDocument) { events.push_back("abort"); }, nullptr, "A");
  Prepare(R"x(<Gram><Probe Name="one" DataSource="Cars" SQL="insert into )x" + table +
          R"x( values (1)"/><Probe Name="two" DataSource="Cars" SQL="insert into )x" + table +
          R"x( values (1)"/></Gram>)x");
  EXPECT_NE(FailureOf([&] { Run(); }), "");
  // All instructions had completed, and the abort event is not raised for a failure that comes
  // from the commit.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(ProbeRuns, (Lines{"one", "two"}));
  EXPECT_EQ(ErrorTrace(), (Lines{"TXMLGram.Process.CommitTransactions - DataSource=Cars",
                                 "TXMLGram.Process - Name=Orders - FileName=/app/Orders.xmlgram"}));
  EXPECT_EQ(CountFromOtherSession(), "0");
}

TEST_F(PgGramTest, AFailedCommitRollsBackTheDataSourcesNotYetCommitted) {
  Exec(db, "create table " + table + " (id integer, constraint " + table +
               "_unique unique (id) deferrable initially deferred)");
  TempFolder folder;
  TDacDatabase notes;
  OpenSqliteFile(notes, "Notes", folder / "notes.db");
  Exec(notes, "create table notes (id integer)");
  // Notes stands after Cars in the list. The commit of Cars fails on the duplicate value, and the
  // valid row in Notes must then be rolled back too.
  collection->Databases.push_back(&notes);
  Prepare(R"x(<Gram><Probe Name="one" DataSource="Cars" SQL="insert into )x" + table +
          R"x( values (1)"/><Probe Name="two" DataSource="Cars" SQL="insert into )x" + table +
          R"x( values (1)"/><Probe Name="note" DataSource="Notes" )x"
          R"x(SQL="insert into notes values (1)"/></Gram>)x");
  EXPECT_NE(FailureOf([&] { Run(); }), "");
  EXPECT_EQ(CountFromOtherSession(), "0");
  EXPECT_EQ(Count(notes, "notes"), "0");
  // The local database is destroyed at the end of this test, before TearDown runs, so its pointer
  // must not stay in the list of the fixture.
  collection->Databases.pop_back();
}

}  // namespace
}  // namespace zolt::testsupport
