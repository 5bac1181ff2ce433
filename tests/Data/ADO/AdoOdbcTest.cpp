// The ADO driver over real ODBC providers: a SQLite file, which needs no server, and the
// PostgreSQL test server over its ODBC driver.
#include <gtest/gtest.h>

#include "Source/Data/ADO/DacAdoDatabase.h"
#include "Source/Data/ADO/DacAdoQuery.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "platform/ado/ConnectionString.h"
#include "platform/os/RegionalSettings.h"
#include "tests/Data/BadParamValues.h"
#include "tests/platform/ado/AdoTestSupport.h"
#include "tests/support/QueryRows.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestServers.h"

namespace zolt {
namespace {

using platform::ado::ComposeConnectionString;
using platform::automation::MakeRef;
using RowList = testsupport::TRows;

// The regional formats every test here reads and writes values in: dd/mm/yyyy hh:nn:ss, ','.
void PinRegionalSettings() { platform::os::SetSystemRegionalSettings({}); }

// A database component with the middleware ADO and the given connection string.
class AdoComponents : public ::testing::Test {
 protected:
  // The connection string contains "=" itself, but it follows the first one, so it is the value of
  // a single ConnectionString entry. The parameters must be set before Open, which uses them to
  // connect.
  void SetUpDatabase(const std::string& connectionString) {
    PinRegionalSettings();
    db.SetName("AdoTest");
    db.SetMiddleware("ADO");
    TWideStrings params;
    params.Add("ConnectionString=" + connectionString);
    db.SetParams(params);
    db.Open();
  }
  // For statements without rows; a new query each time carries no parameters over from the last
  // one.
  void Exec(const std::string& sql) {
    TDacQuery query;
    query.SetName("Exec");
    query.SetDatabase(&db);
    query.SQL().SetText(sql);
    query.ExecSQL();
  }
  RowList Rows(const std::string& sql) { return testsupport::QueryRows(db, sql); }
  // Every bad value refused with its text through the insert of one row into table, nothing
  // stored, then an empty date stored as NULL.
  void ExpectRefusals(const std::string& table) {
    using namespace testing_support;
    // Expects table to have exactly five columns in the order i, b, f, d, s, since the insert
    // names no columns.
    TDacQuery insert;
    insert.SetName("Insert");
    insert.SetDatabase(&db);
    insert.SQL().SetText("insert into " + table + " values (:i, :b, :f, :d, :s)");
    // The types are declared before Prepare, so that each text is read as the type of its
    // parameter.
    for (int i = 0; i < 5; ++i) insert.ParamTypes().SetValues(kRowParams[i], kRowTypes[i]);
    insert.Prepare();
    // All five values are set on every call, so a bad value from one attempt cannot linger in the
    // next.
    const auto insertRow = [&](const std::vector<std::string>& values) {
      for (int i = 0; i < 5; ++i) insert.SetParamNoAsString(i, values[i]);
      insert.ExecSQL();
    };
    // The refusal has to be the last line of the message; what the layers above put before it may
    // vary.
    InsertEachBadValue(
        insertRow, [](const std::string& message, int at, const TBadParamValue& bad) {
          EXPECT_TRUE(EndsWith(message, "\r\n" + RefusalText(kRowParams[at], bad))) << message;
        });
    // The one prepared insert served all the attempts, so a count of 0 shows that no refused row
    // slipped in.
    EXPECT_EQ(Rows("select count(*) from " + table), (RowList{{"0"}}));
    std::vector<std::string> row = GoodRow();
    // An empty date is not a bad value: it is stored as NULL, which the next query confirms on the
    // server side. That the insert works at all also shows that the query can still be used after
    // its refusals.
    row[kRowDate] = "";
    insertRow(row);
    EXPECT_EQ(Rows("select count(*) from " + table + " where d is null"), (RowList{{"1"}}));
    EXPECT_EQ(Rows("select i, b, f, s from " + table), (RowList{{"1", "2", "3,5", "x"}}));
  }
  // Reaches through the component to its ADO driver. The cast to a reference throws std::bad_cast
  // if the middleware is another one.
  TDacAdoDatabase& Driver() {
    return dynamic_cast<TDacAdoDatabase&>(*db.Driver()->GetDatabaseObject());
  }

  TDacDatabase db;
};

class DacAdoSqlite : public AdoComponents {
 protected:
  void SetUp() override {
    SetUpDatabase(
        ComposeConnectionString({{"Provider", "SQLite3"}, {"Database", folder_ / "listings.db"}}));
  }
  // folder_ belongs to the derived class and is destroyed before db, so the connection must be
  // closed here, while the folder with its file still exists.
  void TearDown() override { db.Close(); }
  testsupport::TempFolder folder_;
};

// Takes rows through typed parameters and back as text, then reads the table's definition through
// the driver. Decimal commas and day-first dates rely on the pinned regional settings.
TEST_F(DacAdoSqlite, ServerlessRoundTrip) {
  Exec(
      "create table cars (id integer primary key, model varchar(40), price double, "
      "listed timestamp, note text)");
  Exec("create unique index ix_cars on cars (model, listed)");
  TDacQuery insert;
  insert.SetName("Insert");
  insert.SetDatabase(&db);
  insert.SQL().SetText("insert into cars values (:id, :model, :price, :listed, :note)");
  // Only the number and date columns get a type; model and note are left as they are.
  insert.ParamTypes().SetValues("id", "INTEGER");
  insert.ParamTypes().SetValues("price", "FLOAT");
  insert.ParamTypes().SetValues("listed", "DATE");
  insert.Prepare();
  const std::vector<std::vector<std::string>> cars{{"1",
                                                    "Peugeot 206 \xC3\xA9quip\xC3\xA9"
                                                    "e",
                                                    "7500,5", "29/02/2024 13:45:07", "one"},
                                                   {"2", "Clio", "", "01/03/2024", ""}};
  for (const auto& car : cars) {
    for (int i = 0; i < 5; ++i) insert.SetParamNoAsString(i, car[i]);
    insert.ExecSQL();
  }
  // The second car's empty price comes back as "0", and its date, stored without a time, comes
  // back without one.
  EXPECT_EQ(Rows("select id, model, price, listed, note from cars order by id"),
            (RowList{{"1",
                      "Peugeot 206 \xC3\xA9quip\xC3\xA9"
                      "e",
                      "7500,5", "29/02/2024 13:45:07", "one"},
                     {"2", "Clio", "0", "01/03/2024", ""}}));

  TWideStrings tables;
  db.GetTableNames(tables);
  EXPECT_GE(tables.IndexOf("cars"), 0);
  TWideStrings fields;
  fields.SetCommaText(Driver().GetFieldDefs("cars"));
  EXPECT_EQ(fields.Values("id"), "INTEGER");
  EXPECT_EQ(fields.Values("model"), "VARCHAR(40)");
  EXPECT_EQ(fields.Values("price"), "FLOAT");
  EXPECT_EQ(fields.Values("listed"), "DATE");
  TWideStrings indexes;
  indexes.SetCommaText(Driver().GetIndexDefs("cars"));
  // An index over two columns is reported as one entry per column under the same name, so ix_cars
  // appears once for model and once for listed.
  EXPECT_NE(indexes.IndexOf("ix_cars=CREATE UNIQUE INDEX ix_cars ON cars(model)"), -1);
  EXPECT_NE(indexes.IndexOf("ix_cars=CREATE UNIQUE INDEX ix_cars ON cars(listed)"), -1);
}

TEST_F(DacAdoSqlite, ValuesThatDoNotReadAreRefusedAndNothingIsStored) {
  Exec("create table t (i integer, b bigint, f double, d timestamp, s varchar(20))");
  ExpectRefusals("t");
}

// A single Rollback ends both started transactions: the count is 0 and row 1 is gone. The
// transaction after it is a fresh one, whose Commit keeps row 2.
TEST_F(DacAdoSqlite, TransactionsOverTheComponent) {
  Exec("create table t (a integer)");
  db.StartTransaction();
  db.StartTransaction();
  Exec("insert into t values (1)");
  db.Rollback();
  EXPECT_EQ(Driver().TransactionCount(), 0);
  db.StartTransaction();
  Exec("insert into t values (2)");
  db.Commit();
  EXPECT_EQ(Rows("select a from t"), (RowList{{"2"}}));
}

// ADO over the PostgreSQL ODBC driver.
class PgAdo : public AdoComponents {
 protected:
  void SetUp() override {
    ZOLT_REQUIRE_PG();
    SetUpDatabase(testsupport::PgConnectionString());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The table is named after the running test, so tests do not share one. PostgreSQL folds
    // unquoted names to lower case, so the name is lowered here to let the quoted drop and the
    // unquoted create mean the same table.
    table = "ado_" + std::string(info->name());
    for (char& c : table) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Exec("drop table if exists \"" + table + "\"");
  }
  void TearDown() override {
    // Without a connection there is nothing to drop, and the statement would fail.
    if (db.GetConnected()) Exec("drop table if exists \"" + table + "\"");
  }
  testsupport::NeedsServer needs_{testsupport::Server::Postgres};
  std::string table;
};

// A numeric without decimals is an INTEGER while its digits fit: 8 digits do, but 12 exceed the
// 32-bit range and are reported as FLOAT. Text without a length limit becomes MEMO.
TEST_F(PgAdo, FieldDefinitionsOfNumericAndTextColumns) {
  Exec("create table " + table +
       " (a numeric(8,0), b numeric(12,0), c varchar(40), d text, e integer, f timestamp)");
  TWideStrings fields;
  fields.SetCommaText(Driver().GetFieldDefs(table));
  EXPECT_EQ(fields.Values("a"), "INTEGER");
  EXPECT_EQ(fields.Values("b"), "FLOAT");
  EXPECT_EQ(fields.Values("c"), "VARCHAR(40)");
  EXPECT_EQ(fields.Values("d"), "MEMO");
  EXPECT_EQ(fields.Values("e"), "INTEGER");
  EXPECT_EQ(fields.Values("f"), "DATE");
}

TEST_F(PgAdo, ValuesThatDoNotReadAreRefusedAndNothingIsStored) {
  Exec("create table " + table + " (i integer, b bigint, f float8, d timestamp, s varchar(20))");
  ExpectRefusals(table);
}

TEST_F(PgAdo, TableNamesThatNeedQuotes) {
  // The member itself is changed, so TearDown drops the table with the blank in its name.
  // GetFieldDefs gets the name without quotes and has to add them.
  table = "order details " + table;
  Exec("create table \"" + table + "\" (id integer)");
  EXPECT_EQ(Driver().GetFieldDefs(table), "id=INTEGER");
}

// A NULL number reads as "0" and a NULL text or date as "". 30 December 1899 at midnight is day
// zero of OLE Automation dates, so it also reads as empty and cannot be told from NULL here.
TEST_F(PgAdo, NullValuesAsTheDriverRendersThem) {
  Exec("create table " + table + " (i integer, s varchar(10), n numeric(10,2), d timestamp)");
  Exec("insert into " + table + " values (null, null, null, null)");
  Exec("insert into " + table + " values (3, 'x', 4.25, '1899-12-30 00:00:00')");
  EXPECT_EQ(Rows("select i, s, n, d from " + table + " order by i nulls first"),
            (RowList{{"0", "", "0", ""}, {"3", "x", "4,25", ""}}));
}

// Open raises because an insert returns no rows, but by then the statement has been executed, so a
// caller must not simply run it again after this error.
TEST_F(PgAdo, OpenOfAStatementWithoutRows) {
  Exec("create table " + table + " (i integer)");
  TDacQuery query;
  query.SetName("Insert");
  query.SetDatabase(&db);
  query.SQL().SetText("insert into " + table + " values (1)");
  try {
    query.Open();
    FAIL() << "opened";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("TDacAdoQuery.Open - No result set"), std::string::npos)
        << e.Message();
  }
  EXPECT_EQ(Rows("select count(*) from " + table), (RowList{{"1"}}));  // it did run
}

TEST_F(PgAdo, IsolationWordsAndCommandTimeOutReachTheServer) {
  // The settings are read when the connection opens, so each change is made between Close and
  // Open.
  db.Close();
  db.Params().SetValues("IsolationLevel", "isolated");
  db.Params().SetValues("CommandTimeOut", "1");
  db.Open();
  EXPECT_EQ(Driver().Connection()->CommandTimeout, 1);
  db.StartTransaction();
  EXPECT_EQ(Rows("show transaction_isolation"), (RowList{{"serializable"}}));
  db.Rollback();
  // The sleep of 5 seconds exceeds the limit of 1 second, so the query must be broken off with an
  // exception. It runs after Rollback, outside the transaction checked above.
  EXPECT_THROW(Rows("select pg_sleep(5)"), Exception);
  db.Close();
  db.Params().SetValues("IsolationLevel", "RepeatableRead");
  db.Open();
  db.StartTransaction();
  EXPECT_EQ(Rows("show transaction_isolation"), (RowList{{"repeatable read"}}));
  db.Commit();
}

}  // namespace
}  // namespace zolt
