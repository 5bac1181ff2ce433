/*
 * Runs the query and database components against an in-memory driver and checks what reaches that
 * driver, what comes back and what is counted. Calls go from TDacQuery through TDacDatabase to a
 * fake connection, which writes its operations to a shared log; the tests compare that log to
 * prove order and connection choice. The later tests drive the DAC row routines, which move values
 * between a query and a name/value context. The last two need no connection and cover component
 * names and text properties. The fake driver's state is static, so the fixture resets it before
 * each test.
 */
#include "Source/Data/DacQuery.h"

#include <gtest/gtest.h>

#include "Source/Core/Component.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Data/DAC.h"
#include "Source/Data/DacDatabase.h"
#include "tests/Data/FakeDriver.h"
#include "tests/support/FailureOf.h"

namespace zolt {
namespace {

using testsupport::FailureOf;
using testsupport::FakeDriver;
using Log = std::vector<std::string>;

// The database is declared before the query, so the query is destroyed first, while the database
// it points to still exists.
class DacQueryTest : public ::testing::Test {
 protected:
  // Install must come first: it registers the program ids behind the middleware word Fake and
  // restarts connection numbers at db0, which the log comparisons rely on. The SQL has one
  // parameter, id, at index 0.
  void SetUp() override {
    FakeDriver::Install();
    db.SetName("DB");
    db.SetMiddleware("Fake");
    query.SetName("Q");
    query.SQL().SetText("SELECT id, name FROM t WHERE id > :id");
  }
  TDacDatabase db;
  TDacQuery query;
};

// Prepare reports the bare text, while Open and ExecSQL put their own name in front, so a message
// tells which operation was refused.
TEST_F(DacQueryTest, WithoutDatabaseEveryOperationSaysSo) {
  try {
    query.Prepare();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Database not assigned for query Q");
  }
  try {
    query.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "TDacQuery.Open - Database not assigned for query Q");
  }
  try {
    query.ExecSQL();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "TDacQuery.ExecSQL - Database not assigned for query Q");
  }
}

TEST_F(DacQueryTest, ANeverPreparedQueryIsNotReady) {
  query.SetDatabase(&db);
  EXPECT_THROW(query.GetEOF(), EDatabaseError);
  EXPECT_EQ(query.GetParamCount(), 0);
  EXPECT_FALSE(query.GetPrepared());
}

TEST_F(DacQueryTest, OpenConnectsTheDatabaseAndPassesTheSQLAsText) {
  query.SetDatabase(&db);
  query.Open();
  EXPECT_TRUE(db.GetConnected());
  // The text goes through a list of lines, which ends each line with a line break, the last one
  // too.
  EXPECT_EQ(FakeDriver::LastSQL, "SELECT id, name FROM t WHERE id > :id\r\n");
  EXPECT_EQ(query.GetFieldAsString("NAME"), "one");
  // Open already stands on the first row and counts it, so one Next makes 2 fetches.
  EXPECT_EQ(query.Stats().Fetches, 1);
  query.Next();
  EXPECT_EQ(query.GetFieldNoAsString(1), "two");
  EXPECT_EQ(query.Stats().Fetches, 2);
  query.Close();
  // The two counters are separate: the opening is booked in OpenStats, and the closing of the
  // result set in Stats.
  EXPECT_EQ(query.Stats().Count, 1);
  EXPECT_EQ(query.OpenStats().Count, 1);
}

TEST_F(DacQueryTest, OpenAndExecSQLBookTheirTimesIntoTheDatabasesStatistics) {
  TStats poolStats;
  db.Stats = &poolStats;
  query.SetDatabase(&db);
  query.Open();
  EXPECT_EQ(query.OpenStats().Count, 1);
  EXPECT_EQ(poolStats.Count, 1);
  query.Close();
  query.ExecSQL();
  EXPECT_EQ(query.Stats().Count, 2);  // the Close of the result set and the ExecSQL
  EXPECT_EQ(poolStats.Count, 2);
  // The shared total is the opening time plus the time of the last entry, the ExecSQL. The Close
  // in between counts in the query's own Stats but adds nothing here, hence 2 entries and not 3.
  EXPECT_EQ(poolStats.Total, query.OpenStats().Total + query.Stats().Last);
}

TEST_F(DacQueryTest, WithAnotherSQLFormatTheSQLGoesAsCommaText) {
  db.Params().SetValues("SQLFormat", "LIST");
  query.SetDatabase(&db);
  db.CreateDatabase();  // not opened: Open would set TEXT
  query.Prepare();
  // As comma text the single line is quoted because it holds blanks and a comma, and no line break
  // follows it.
  EXPECT_EQ(FakeDriver::LastSQL, "\"SELECT id, name FROM t WHERE id > :id\"");
}

TEST_F(DacQueryTest, OnFetchMaySkipRows) {
  query.SetDatabase(&db);
  int calls = 0;
  query.OnFetch = [&](TDacQuery& q, bool& skip) {
    ++calls;
    // Rows 1 and 2 are skipped while Open looks for its first row, so the handler runs three times
    // but only row 3 counts as a fetch. A handler that skips everything, as below, leaves the
    // query at its end.
    skip = q.GetFieldNoAsString(0) != "3";
  };
  query.Open();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(query.GetFieldNoAsString(0), "3");
  EXPECT_EQ(query.Stats().Fetches, 1);
  query.Close();
  query.OnFetch = [](TDacQuery&, bool& skip) { skip = true; };
  query.Open();
  EXPECT_TRUE(query.GetEOF());
}

TEST_F(DacQueryTest, MoveByPassesRowsAsNextWouldAndCountsTheRowsReached) {
  query.SetDatabase(&db);
  query.Open();
  // Starting on row 1 with 1 fetch, a move of 0 changes nothing and a move of 1 reaches row 2 with
  // 2 fetches. Asking for 5 more gives 2, because reaching the end counts as a move but not as a
  // fetch, so Fetches stops at 3. From the end no move is possible.
  EXPECT_EQ(query.MoveBy(0), 0);
  EXPECT_EQ(query.MoveBy(1), 1);
  EXPECT_EQ(query.GetFieldNoAsString(0), "2");
  EXPECT_EQ(query.Stats().Fetches, 2);
  EXPECT_EQ(query.MoveBy(5), 2);  // onto the third row, then onto the end
  EXPECT_TRUE(query.GetEOF());
  EXPECT_EQ(query.Stats().Fetches, 3);
  EXPECT_EQ(query.MoveBy(5), 0);
  query.Close();
  // An OnFetch handler sees every row reached, and the rows it skips are no moves.
  std::vector<std::string> seen;
  query.OnFetch = [&](TDacQuery& q, bool& skip) {
    seen.push_back(q.GetFieldNoAsString(0));
    skip = q.GetFieldNoAsString(0) == "2";
  };
  query.Open();
  // Row 2 is shown to the handler and skipped, so the single move lands on row 3 and still counts
  // as 1.
  EXPECT_EQ(query.MoveBy(1), 1);
  EXPECT_EQ(query.GetFieldNoAsString(0), "3");
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(DacQueryTest, GettersNameTheQueryAndTheIndex) {
  query.SetDatabase(&db);
  query.Open();
  try {
    // There are two columns, so index 3 makes the fake driver throw its own text; the component
    // puts the method, query name and index before it on a line of their own.
    query.GetFieldName(3);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TDacQuery.GetFieldName - Q Index[3]\r\nno such column");
  }
  EXPECT_EQ(FailureOf([&] { query.GetFieldNoAsString(5); }),
            "TDacQuery.GetFieldNoAsString - Q Index[5]\r\nno such column");
  EXPECT_EQ(FailureOf([&] { query.GetParamName(1); }),
            "TDacQuery.GetParamName - Q Index[1]\r\nno such parameter");
  EXPECT_EQ(FailureOf([&] { query.GetParamNoAsString(-1); }),
            "TDacQuery.GetParamNoAsString - Q Index[-1]\r\nno such parameter");
}

TEST_F(DacQueryTest, ExecSQLOnAPooledDatabaseRunsOnTheExecConnection) {
  db.PoolEnabled = true;
  query.SetDatabase(&db);
  db.Open();
  // Clearing after db.Open leaves just the work of ExecSQL in the log. No db1.Open shows up below,
  // so the exec connection was already open by then.
  FakeDriver::Log.clear();
  query.ExecSQL();
  // prepared on the first level, then moved to the exec connection (which keeps it prepared)
  EXPECT_EQ(FakeDriver::Log, (Log{"db0.qPrepare", "db1.qExec"}));
  EXPECT_EQ(db.Depth(), 0);
}

TEST_F(DacQueryTest, ANestedOpenOnAPooledDatabaseTakesTheNextConnection) {
  db.PoolEnabled = true;
  TDacQuery inner;
  inner.SetName("Inner");
  inner.SetDatabase(&db);
  inner.SQL().SetText("SELECT :a");
  inner.Prepare();  // at depth 1
  inner.SetParamNoAsString(0, "kept");
  query.SetDatabase(&db);
  query.Open();
  FakeDriver::Log.clear();
  inner.Open();  // at depth 2: a new connection, prepared again there with its value
  // db0 and db1 exist already, so the nested level gets db2. A new fake query starts with empty
  // parameter values, so reading "kept" afterwards proves that the component carried the value
  // over.
  EXPECT_EQ(FakeDriver::Log, (Log{"db2.Open", "db2.qPrepare", "db2.qOpen"}));
  EXPECT_EQ(inner.GetParamNoAsString(0), "kept");
  EXPECT_EQ(db.Depth(), 2);
  inner.Close();
  query.Close();
  EXPECT_EQ(db.Depth(), 0);
}

TEST_F(DacQueryTest, RowRoutinesBindFromTheContextAndCopyRowsIntoIt) {
  query.SetDatabase(&db);
  db.Open();
  platform::automation::Ref<TXMLHashMap> map = platform::automation::MakeRef<TXMLHashMap>();
  IXMLContext& context = *map;
  context.SetValue("id", "7");
  // Binds the parameter id from the context entry of the same name, then copies the first row's
  // columns back into the context.
  DAC::Extract(query, context);
  EXPECT_EQ(query.GetParamNoAsString(0), "7");
  EXPECT_EQ(context.GetValue("NAME"), "one");
  int calls = 0;
  // The handler ends the loop by setting ZOLT_Break in the context. Set on the second call, it
  // leaves row 2 as the last one copied.
  DAC::DBForEach(query, context, [&](TDacQuery&, IXMLContext& c) {
    if (++calls == 2) c.SetValue("ZOLT_Break", "1");
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(context.GetValue("NAME"), "two");
  // The mark left by the previous loop must be gone, or this loop would stop early. All three rows
  // are visited, so calls goes from 2 to 5.
  DAC::DBForEach(query, context, [&](TDacQuery&, IXMLContext& c) {
    EXPECT_EQ(c.GetValue("ZOLT_Break"), "");
    ++calls;
  });
  EXPECT_EQ(calls, 5);
  FakeDriver::Log.clear();
  DAC::Batch(context, query);
  // Batch wraps one execution in a transaction. No qPrepare appears because the query is still
  // prepared from the loops above.
  EXPECT_EQ(FakeDriver::Log, (Log{"db0.START", "db0.qExec", "db0.COMMIT"}));
}

TEST_F(DacQueryTest, AFailingRowHandlerClosesTheQueryAndRollsBack) {
  query.SetDatabase(&db);
  db.Open();
  platform::automation::Ref<TXMLHashMap> map = platform::automation::MakeRef<TXMLHashMap>();
  IXMLContext& context = *map;
  FakeDriver::Log.clear();
  const std::string failure = FailureOf([&] {
    DAC::DBForEach(query, context,
                   [](TDacQuery&, IXMLContext&) { throw Exception("row refused"); });
  });
  EXPECT_NE(failure.find("row refused"), std::string::npos) << failure;
  EXPECT_FALSE(query.GetActive());
  // The fake driver logs a rollback only when a transaction is open, so this also shows that
  // DBForEach had started one.
  EXPECT_EQ(FakeDriver::Log.back(), "db0.ROLLBACK");
}

TEST_F(DacQueryTest, BatchWithoutDatabaseRunsWithoutTransaction) {
  platform::automation::Ref<TXMLHashMap> map = platform::automation::MakeRef<TXMLHashMap>();
  IXMLContext& context = *map;
  try {
    DAC::Batch(context, query);
    FAIL();
  } catch (const EDatabaseError& e) {
    // The routine adds its name, the query's name and the SQL text before the original error. The
    // empty log below shows that no transaction was tried without a database.
    EXPECT_EQ(e.Message(),
              "DAC.Batch - Q\r\nSELECT id, name FROM t WHERE id > :id\r\n\r\n"
              "Database not assigned for query Q");
  }
  EXPECT_TRUE(FakeDriver::Log.empty());
}

TEST_F(DacQueryTest, FetchQueryAtTheEndEmptiesEveryColumn) {
  query.SetDatabase(&db);
  query.Open();
  platform::automation::Ref<TXMLHashMap> map = platform::automation::MakeRef<TXMLHashMap>();
  IXMLContext& context = *map;
  DAC::Fetch(query, context);
  EXPECT_EQ(context.GetValue("ID"), "1");
  while (!query.GetEOF()) query.Next();
  // The driver query is past its last row but still active, so it still names its columns and
  // gives empty texts for them. The context entries are overwritten with those, not left at the
  // last row.
  DAC::FetchQuery(*query.DriverQuery(), context);
  EXPECT_EQ(context.GetValue("ID"), "");
  EXPECT_EQ(context.GetValue("NAME"), "");
}

TEST_F(DacQueryTest, FetchKeepsTheTextsItCopiesIntoTheContext) {
  query.SetDatabase(&db);
  query.Open();
  platform::automation::Ref<TXMLHashMap> map = platform::automation::MakeRef<TXMLHashMap>();
  IXMLContext& context = *map;
  // One buffer serves every call, so each Fetch must replace the previous row's texts and not
  // append to them. At the end the names stay and both values become empty.
  DAC::TRowTexts row;
  for (const auto& expected : FakeDriver::Rows) {
    DAC::Fetch(query, context, row);
    EXPECT_EQ(row.Names, (std::vector<std::string>{"ID", "NAME"}));
    EXPECT_EQ(row.Values, expected);
    EXPECT_EQ(context.GetValue("ID"), expected[0]);
    EXPECT_EQ(context.GetValue("NAME"), expected[1]);
    query.Next();
  }
  DAC::Fetch(query, context, row);
  EXPECT_EQ(row.Values, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(context.GetValue("NAME"), "");
}

}  // namespace
}  // namespace zolt

namespace zolt {
namespace {

// An empty name is accepted and clears the earlier one. A refused name leaves the current name as
// it was, which is why Name is still empty after the throw.
TEST(DacComponent, NamesMustBeIdentifiers) {
  TDacQuery query;
  query.SetName("Param_1");
  query.SetName("");
  try {
    query.SetName("1st query");
    FAIL();
  } catch (const EComponentError& e) {
    EXPECT_STREQ(e.what(), "'1st query' is not a valid component name");
  }
  EXPECT_EQ(query.Name(), "");
  TDacDatabase db;
  EXPECT_THROW(db.SetName("my-db"), EComponentError);
}

}  // namespace
}  // namespace zolt

namespace zolt {
namespace {

TEST(DacComponent, TreesSetPublishedPropertiesAndAQueryFindsItsDatabaseByName) {
  TComponent module;
  auto* db = new TDacDatabase(&module);
  db->SetName("Main");
  auto* query = new TDacQuery(&module);
  query->SetName("Rows");
  db->SetPropertyText("Middleware", "POSTGRESQL");
  db->SetPropertyText("Params", "Server=here\r\nPort=1\r\n");
  db->SetPropertyText("KeepConnection", "False");
  // The text is looked up as a component name without regard to case among those of the same
  // module: MAIN finds Main, and reading the property back gives the name as the database spells
  // it.
  query->SetPropertyText("Database", "MAIN");
  query->SetPropertyText("SQL", "SELECT 1\r\nFROM T\r\n");
  query->SetPropertyText("CommandType", "cmdText");
  EXPECT_EQ(db->Middleware(), "POSTGRESQL");
  EXPECT_EQ(db->Params().Values("Port"), "1");
  EXPECT_FALSE(db->KeepConnection);
  EXPECT_EQ(query->Database(), db);
  EXPECT_EQ(query->GetPropertyText("Database"), "Main");
  EXPECT_EQ(query->SQL().Count(), 2);
  EXPECT_EQ(query->GetPropertyText("CommandType"), "cmdText");
  EXPECT_EQ(query->GetPropertyText("Active"), "False");
  EXPECT_THROW(query->SetPropertyText("Database", "Other"), EComponentError);
  EXPECT_THROW(query->SetPropertyText("CommandType", "cmdNothing"), EComponentError);
}

}  // namespace
}  // namespace zolt
