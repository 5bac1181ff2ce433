// DBBatch on each database: statements from the child element only, macros per run, tests
// before the statement, its error lines, borrowed and shared queries.
#include <gtest/gtest.h>

#include <algorithm>

#include "Source/Instructions/DBBatch.h"
#include "tests/Instructions/DataFixture.h"

namespace zolt::testsupport {
namespace {

class DBBatchTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Exec("CREATE TABLE " + table + " (id integer, s varchar(100))");
  }
  TRows All() { return Rows("SELECT id, s FROM " + table + " ORDER BY id"); }
};

TEST_P(DBBatchTest, AStatementAttributeIsNotRead) {
  Prepare(Gram("<DBBatch Name=\"B\" Statement=\"INSERT INTO TABLE VALUES (1, 'a')\"/>"));
  EXPECT_EQ(static_cast<TDBBatch&>(Instruction("B")).Statement, "");
  FailureOf([&] { RunGram(); });  // an empty statement: whatever the driver says of it
  EXPECT_TRUE(All().empty());
}

TEST_P(DBBatchTest, MacrosAreExpandedOnEveryRun) {
  Prepare(
      Gram("<DBBatch Name=\"B\"><Statement>INSERT INTO TABLE (id, s) VALUES ({$id}, "
           "'{$label}')</Statement></DBBatch>"));
  Context().SetValue("id", "1");
  Context().SetValue("label", "it's one");
  RunGram();
  Context().SetValue("id", "2");
  Context().SetValue("label", "two");
  RunGram();
  EXPECT_EQ(All(), (TRows{{"1", "it's one"}, {"2", "two"}}));
}

TEST_P(DBBatchTest, MacrosOnlyInLiteralsKeepThePreparedQuery) {
  Prepare(Gram(
      "<DBBatch Name=\"B\"><Statement>INSERT INTO TABLE (id, s) VALUES (1, '{$label}')</Statement>"
      "</DBBatch>"));
  TDBBatch& batch = static_cast<TDBBatch&>(Instruction("B"));
  Context().SetValue("label", "one");
  RunGram();
  const IDacQuery* prepared = batch.Query->DriverQuery().get();
  Context().SetValue("label", "two");
  RunGram();
  EXPECT_EQ(batch.Query->DriverQuery().get(), prepared);
  EXPECT_EQ(batch.Query->SQL().Text(),
            "INSERT INTO " + table + " (id, s) VALUES (1, :ZOLT_SQLMacro1)\r\n");
  EXPECT_EQ(All(), (TRows{{"1", "one"}, {"1", "two"}}));
}

TEST_P(DBBatchTest, AFailedTestStopsTheRunBeforeTheStatement) {
  Prepare(Gram(
      "<DBBatch Name=\"B\"><Params><Param><Name>id</Name><Type>INTEGER</Type><CheckConstraint>1"
      "</CheckConstraint></Param></Params><Statement>INSERT INTO TABLE (id) VALUES (:id)"
      "</Statement><Probe Name=\"Child\"/></DBBatch>"));
  Context().SetValue("id", "0");
  EXPECT_EQ(FailureOf([&] { RunGram(); }),
            "Check constraint on param 'id' of type 'INTEGER'. Value '0' is not correct.");
  EXPECT_TRUE(ProbeRuns.empty());
  EXPECT_TRUE(All().empty());
  EXPECT_TRUE(Contains(
      ErrorTrace(), "TDBBatch.DoProcess - Name=B\r\nINSERT INTO " + table + " (id) VALUES (:id)"));
}

TEST_P(DBBatchTest, AFailingChildIsReportedWithTheBatchsLineAndRolledBack) {
  Prepare(
      Gram("<DBBatch Name=\"B\"><Statement>INSERT INTO TABLE (id) VALUES (5)</Statement>"
           "<Probe Name=\"Child\" Fail=\"broken\"/></DBBatch>"));
  EXPECT_EQ(FailureOf([&] { RunGram(); }), "broken");
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Child"}));
  EXPECT_TRUE(Contains(ErrorTrace(),
                       "TDBBatch.DoProcess - Name=B\r\nINSERT INTO " + table + " (id) VALUES (5)"));
  EXPECT_TRUE(All().empty());
}

TEST_P(DBBatchTest, AQueryNamingNoComponentHasNoQuery) {
  Prepare(Gram("<DBBatch Name=\"B\" Query=\"Cars.Missing\"/>"));
  EXPECT_EQ(FailureOf([&] { RunGram(); }), "Query not assigned");
  EXPECT_TRUE(Contains(ErrorTrace(), "TDBBatch.DoProcess - Name=B Query not assigned"));
}

TEST_P(DBBatchTest, ABorrowedQueryRunsWithTheDeclaredParameters) {
  TDacQuery borrowed;
  borrowed.SetName("Insert");
  borrowed.SetDatabase(&db);
  borrowed.SQL().SetText("INSERT INTO " + table + " (id, s) VALUES (:id, :s)");
  collection->AddQuery("Cars.Insert", &borrowed);
  Prepare(Gram(
      "<DBBatch Name=\"B\"><Query>Cars.Insert</Query><Params><Param><Name>s</Name><CheckPattern>1"
      "</CheckPattern><Pattern>^[a-z]+$</Pattern></Param></Params></DBBatch>"));
  EXPECT_EQ(static_cast<TDBBatch&>(Instruction("B")).Query, &borrowed);
  Context().SetValue("id", "3");
  Context().SetValue("s", "abc");
  RunGram();
  Context().SetValue("s", "ABC");
  EXPECT_EQ(FailureOf([&] { RunGram(); }),
            "Check pattern on param 's' of type ''. Value 'ABC' is not correct.");
  EXPECT_EQ(All(), (TRows{{"3", "abc"}}));
}

TEST_P(DBBatchTest, OnlyStatementsWithoutMacrosShareQueries) {
  gram->ShareQueries = true;
  Prepare(
      Gram("<Block Name=\"Block\"><DBBatch Name=\"A\"><Statement>INSERT INTO TABLE (id) VALUES (1)"
           "</Statement></DBBatch><DBBatch Name=\"B\"><Statement>INSERT INTO TABLE (id) "
           "VALUES (1)</Statement></DBBatch><DBBatch Name=\"C\"><Statement>INSERT INTO TABLE "
           "(id) VALUES ({$id})</Statement></DBBatch></Block>"));
  auto& a = static_cast<TDBBatch&>(Instruction("Block.A"));
  auto& b = static_cast<TDBBatch&>(Instruction("Block.B"));
  auto& c = static_cast<TDBBatch&>(Instruction("Block.C"));
  EXPECT_EQ(a.Query, b.Query);
  EXPECT_TRUE(a.QueryBorrowed);
  EXPECT_FALSE(c.QueryBorrowed);
  EXPECT_EQ(collection->SharedQueries.size(), 1u);
  Context().SetValue("id", "2");
  RunGram();
  EXPECT_EQ(All(), (TRows{{"1", ""}, {"1", ""}, {"2", ""}}));
}

// A pooled data source's statements run on its exec connection, where the driver prepares them
// again: the first run there carries the values and types given, as the later ones do, however
// many pool connections are already open.
TEST_P(DBBatchTest, APooledSourceRunsTheFirstExecutionWithItsParameters) {
  Exec("DROP TABLE " + table);
  Exec("CREATE TABLE " + table + " (id integer, s varchar(100), n integer)");
  TDacDatabase pools[2];
  for (const int connections : {1, 3}) {
    SCOPED_TRACE(std::to_string(connections) + " pool connections");
    TDacDatabase& pooled = pools[connections / 3];
    pooled.PoolEnabled = true;
    pooled.SetMiddleware(db.Middleware());
    pooled.SetParams(db.Params());
    pooled.SetName("POOLED" + std::to_string(connections));
    pooled.Open();
    for (int i = 0; i < connections; ++i) pooled.AcquireConnection();
    for (int i = 0; i < connections; ++i) pooled.ReleaseConnection();
    collection->Databases.push_back(&pooled);
    Prepare(Gram("<DBBatch Name=\"B\" DataSource=\"" + pooled.Name() +
                 "\"><Statement>INSERT INTO TABLE (id, s, n) "
                 "VALUES (" +
                 std::to_string(connections) +
                 ", :v, :u)</Statement><Params><Param><Name>u</Name><Type>INTEGER</Type></Param>"
                 "</Params></DBBatch>"));
    for (int run = 1; run <= 10; ++run) {
      Context().SetValue("v", "Prix été " + std::to_string(run) + " €");
      Context().SetValue("u", std::to_string(run));
      RunGram();
    }
    TRows expected;
    for (int run = 1; run <= 10; ++run)
      expected.push_back({std::to_string(connections), "Prix été " + std::to_string(run) + " €",
                          std::to_string(run)});
    EXPECT_EQ(Rows("SELECT id, s, n FROM " + table + " WHERE id = " + std::to_string(connections) +
                   " ORDER BY n"),
              expected);
  }
}

// Amounts and floats are stored as the very number given, written in the regional format too;
// an amount that is no such number is refused, and nothing is stored.
TEST_P(DBBatchTest, NumbersAreStoredAsGivenOrRefused) {
  Exec("DROP TABLE " + table);
  const std::string decimal = GetParam() == TBackend::SQLite ? "real" : "numeric(12,2)";
  Exec("CREATE TABLE " + table + " (id integer, m " + decimal + ", f " + decimal + ")");
  Prepare(Gram(
      "<DBBatch Name=\"B\"><Statement>INSERT INTO TABLE (id, m, f) VALUES (:id, :m, :f)"
      "</Statement><Params><Param><Name>id</Name><Type>INTEGER</Type></Param><Param><Name>m"
      "</Name><Type>MONEY</Type></Param><Param><Name>f</Name><Type>FLOAT</Type></Param></Params>"
      "</DBBatch>"));
  const auto store = [&](const std::string& id, const std::string& amount) {
    Context().SetValue("id", id);
    Context().SetValue("m", amount);
    std::string number = amount;  // floats are read by the request's culture, ungrouped
    number.erase(std::remove(number.begin(), number.end(), ' '), number.end());
    Context().SetValue("f", number);
    RunGram();
  };
  store("1", "12,50");
  store("2", "1 234,5");
  store("3", "-0,75");
  for (const char* bad : {"12,50 \xE2\x82\xAC", "1 2345,5", "douze", "1,2,3"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(FailureOf([&] {
                store("9", bad);
              }).find("Param[m] value [" + std::string(bad) + "] is not a valid currency"),
              std::string::npos);
  }
  const TRows rows = Rows("SELECT id, m * 100, f * 100 FROM " + table + " ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  const char* const cents[] = {"1250", "123450", "-75"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::stod(rows[i][1]), std::stod(cents[i])) << rows[i][1];
    EXPECT_EQ(std::stod(rows[i][2]), std::stod(cents[i])) << rows[i][2];
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, DBBatchTest, kBackends, BackendCaseName);

}  // namespace
}  // namespace zolt::testsupport
