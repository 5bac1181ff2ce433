// The PostgreSQL driver against the live test server.
#include <gtest/gtest.h>

#include "Source/Data/PostgreSQL/DacPostgreSQLDatabase.h"
#include "Source/Data/PostgreSQL/DacPostgreSQLQuery.h"
#include "Source/Data/PostgreSQL/LibPQ.h"
#include "platform/os/RegionalSettings.h"
#include "tests/Data/BadParamValues.h"
#include "tests/Data/PostgreSQL/PgFixture.h"

namespace zolt {
namespace {

using testsupport::PgFixture;
using testsupport::SetUpPgDatabase;

class PgConnection : public PgFixture {};

TEST_F(PgConnection, OpensWithAPasswordHoldingABlankAndAQuote) {
  // The password comes from the environment. It must hold a blank or a quote, as otherwise the
  // open below would not exercise the quoting of connection values.
  EXPECT_NE(testsupport::Env("ZOLT_PG_PASSWORD").find_first_of(" '"), std::string::npos);
  EXPECT_TRUE(db.GetConnected());
  EXPECT_TRUE(Connection(db).IntegerDateTimes());
}

TEST_F(PgConnection, AFailedOpenClosesAndNamesTheServersReason) {
  TDacDatabase bad;
  SetUpPgDatabase(bad);
  // Only the password is replaced, so host, user and database stay valid and the server itself
  // gives the refusal.
  bad.Params().SetValues("password", "wrong");
  try {
    bad.Open();
    FAIL() << "opened with a wrong password";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message().rfind("TDacDatabase.Open - ", 0), 0u) << e.Message();
    EXPECT_NE(e.Message().find("password authentication failed"), std::string::npos);
    // The rejected password is the word "wrong", so its absence shows that the message does not
    // repeat it.
    EXPECT_EQ(e.Message().find("wrong"), std::string::npos);
  }
  EXPECT_FALSE(bad.GetConnected());
  EXPECT_FALSE(bad.Driver());
}

class PgTransactions : public PgFixture {
 protected:
  void SetUp() override {
    PgFixture::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function. Without this
    // check the CREATE TABLE would still run on a database that may not be open.
    if (HasFatalFailure() || IsSkipped()) return;
    Exec(db, "CREATE TABLE " + table + " (id integer)");
  }
  void Insert(int id) { Exec(db, "INSERT INTO " + table + " VALUES (" + std::to_string(id) + ")"); }
  // The driver's own nesting depth. CountFromOtherSession shows what was really committed, and the
  // tests compare the two.
  int Count() { return Connection(db).TransactionCount(); }
};

TEST_F(PgTransactions, OnlyTheLastCommitCommits) {
  db.StartTransaction();
  db.StartTransaction();
  Insert(1);
  // Depth goes from 2 to 1 and nothing is committed yet, so the other session still sees no row.
  // The second Commit reaches 0 and commits for real.
  db.Commit();
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(CountFromOtherSession(), 0);
  db.Commit();
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(CountFromOtherSession(), 1);
}

TEST_F(PgTransactions, AnInnerRollbackIsDeferredToTheOutermostLevel) {
  db.StartTransaction();
  db.StartTransaction();
  Insert(1);
  // Only lowers the depth from 2 to 1. The row stays, and the outer level is not told that the
  // inner one gave up.
  db.Rollback();
  EXPECT_EQ(Count(), 1);
  db.Commit();  // commits the row the inner level gave up
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(CountFromOtherSession(), 1);
}

TEST_F(PgTransactions, TheOutermostRollbackUndoes) {
  db.StartTransaction();
  db.StartTransaction();
  Insert(1);
  db.Rollback();
  db.Rollback();
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(CountFromOtherSession(), 0);
  db.Commit();  // nothing at count 0
  db.Rollback();
  EXPECT_EQ(Count(), 0);
}

TEST_F(PgTransactions, ForceCommitCommitsWhateverTheDepth) {
  db.StartTransaction();
  db.StartTransaction();
  Insert(1);
  // Drops both levels at once; a plain Commit would have left one open and the row unseen by
  // others.
  db.ForceCommit();
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(CountFromOtherSession(), 1);
}

TEST_F(PgTransactions, AFailedCommandLeavesTheDriverWithItsMessage) {
  TDacPostgreSQLDatabase& connection = Connection(db);
  db.StartTransaction();
  try {
    Exec(db, "SELECT * FROM missing_table_xyz");
    FAIL();
  } catch (const EDatabaseError& e) {
    // Each layer puts its own name before the message it passes on, so the outermost call comes
    // first. The error is raised at Prepare, before anything is executed.
    EXPECT_EQ(
        e.Message().rfind(
            "TDacQuery.ExecSQL - TDacQuery.GetPreparedQuery - TDacPostgreSQLQuery.Prepare - ", 0),
        0u)
        << e.Message();
  }
  // The probe after the failure leaves the level open; ending it ends the aborted transaction.
  EXPECT_EQ(connection.TransactionCount(), 1);
  db.Rollback();
  EXPECT_EQ(connection.TransactionCount(), 0);
  // Would fail with an aborted-transaction error had the Rollback not reached the server.
  EXPECT_EQ(Rows(db, "SELECT 1")[0][0], "1");
  EXPECT_TRUE(db.GetConnected());
}

// The begin of a transaction waits for its first command and goes with it, pipelined or
// (as with a library older than pipeline mode) alone just before it.
class PgDeferredBegin : public PgTransactions, public ::testing::WithParamInterface<bool> {
 protected:
  // The base class creates the table first, so the mode under test applies only to the commands of
  // the test itself.
  void SetUp() override {
    PgTransactions::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Connection(db).SetPipeline(GetParam());
  }
  PGTransactionStatusType Status() {
    // libpq answers from what the client already knows, without sending a command. Asking
    // therefore does not send the waiting begin.
    return PostgreSQL::LibPQ::Get().PQtransactionStatus(Connection(db).Connection());
  }
};

// gtest puts this into the test name, where only letters, digits and underscores are allowed.
std::string PipelineName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Pipelined" : "BeginAlone";
}

TEST_P(PgDeferredBegin, BeginsWithTheFirstCommandAndNotAtAllWithout) {
  // Steps: 's'tart, 'c'ommit, 'r'ollback, 'f'orce commit, 'i'nsert (a prepared ExecSQL),
  // 'q'uery (an Open), 't'able names, field 'd'efinitions.
  struct Case {
    const char* script;
    // Rows another session sees after the script. In "ssicr" the commit lowers the depth from 2 to
    // 1 and the rollback undoes the insert: 0. In "ssirc" the rollback only lowers the depth and
    // the commit keeps the row: 1. In "sicsir" the first transaction keeps its row and the second
    // loses its own: 1.
    int rowsKept;
  } cases[] = {
      {"sic", 1},  {"sir", 0},  {"ssicr", 0}, {"ssirc", 1}, {"ssif", 1},   {"sqic", 1},
      {"stir", 0}, {"sdic", 1}, {"sc", 0},    {"sr", 0},    {"ssccsf", 0}, {"sicsir", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Rows kept by the previous script would spoil the count at the end and the "0" that step 'q'
    // expects.
    Exec(db, "DELETE FROM " + table);
    TDacPostgreSQLDatabase& connection = Connection(db);
    for (const char step : std::string(c.script)) {
      // Read before the step runs, because 's' raises the count. Only a start from depth 0 leaves
      // a begin waiting.
      const bool outermost = connection.TransactionCount() == 0;
      switch (step) {
        case 's':
          db.StartTransaction();
          // Nothing went to the server yet.
          if (outermost) {
            EXPECT_EQ(Status(), PQTRANS_IDLE);
            EXPECT_TRUE(connection.BeginDue());
          }
          break;
        case 'c':
          db.Commit();
          break;
        case 'r':
          db.Rollback();
          break;
        case 'f':
          db.ForceCommit();
          break;
        case 'i':
          Insert(1);
          break;
        case 'q':
          // Expects an empty table, so a script may use 'q' only before its inserts.
          EXPECT_EQ(Rows(db, "SELECT count(*) FROM " + table)[0][0], "0");
          break;
        case 't': {
          TWideStrings tables;
          db.GetTableNames(tables);
          EXPECT_GE(tables.IndexOf(table), 0);
          break;
        }
        case 'd': {
          TWideStrings fields;
          db.GetFieldDefs(table, fields);
          EXPECT_EQ(fields.Text(), "id=INTEGER\r\n");
          break;
        }
      }
      // These four steps send a command, so the begin must have gone with it. The other steps only
      // change the depth or end the transaction.
      if (std::string("iqtd").find(step) != std::string::npos) {
        EXPECT_EQ(Status(), PQTRANS_INTRANS) << step;
        EXPECT_FALSE(connection.BeginDue());
      }
    }
    EXPECT_EQ(connection.TransactionCount(), 0);
    // Holds for scripts without a command as well: their begin was never sent, so the server has
    // nothing to end.
    EXPECT_EQ(Status(), PQTRANS_IDLE);
    EXPECT_EQ(CountFromOtherSession(), c.rowsKept);
  }
}

TEST_P(PgDeferredBegin, AFailedStatementAbortsUntilTheRollback) {
  struct Case {
    const char* name;
    bool insertFirst;  // the begin went with an earlier statement
    const char* failing;
    // Tells where the error must surface. A missing table is found while preparing, whereas SELECT
    // 1/0 prepares well and fails only when it runs.
    const char* prefix;
  } cases[] = {
      {"first command, at Prepare", false, "SELECT * FROM missing_table_xyz",
       "TDacQuery.Open - TDacQuery.GetPreparedQuery - TDacPostgreSQLQuery.Prepare - "},
      {"first command, at Open", false, "SELECT 1/0",
       "TDacQuery.Open - TDacPostgreSQLQuery.Open - "},
      {"later Prepare", true, "SELECT * FROM missing_table_xyz",
       "TDacQuery.Open - TDacQuery.GetPreparedQuery - TDacPostgreSQLQuery.Prepare - "},
  };
  TDacPostgreSQLDatabase& connection = Connection(db);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.StartTransaction();
    if (c.insertFirst) Insert(1);
    try {
      Rows(db, c.failing);
      FAIL();
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message().rfind(c.prefix, 0), 0u) << e.Message();
      EXPECT_NE(e.Message().find("ERROR:"), std::string::npos) << e.Message();
    }
    // The server's state and the driver's depth differ here: the transaction is aborted, but its
    // level stays open until the caller ends it.
    EXPECT_EQ(Status(), PQTRANS_INERROR);
    EXPECT_EQ(connection.TransactionCount(), 1);
    try {
      // The insert itself is valid; the server refuses it only because the transaction is aborted.
      Insert(2);
      FAIL();
    } catch (const EDatabaseError& e) {
      EXPECT_NE(e.Message().find("current transaction is aborted"), std::string::npos)
          << e.Message();
    }
    db.Rollback();
    EXPECT_EQ(connection.TransactionCount(), 0);
    EXPECT_EQ(Status(), PQTRANS_IDLE);
    db.StartTransaction();
    Insert(3);
    db.Commit();
    // Row 1 of the third case went with the rollback and row 2 was refused, so only the row of the
    // new transaction remains.
    EXPECT_EQ(Rows(db, "SELECT id FROM " + table), (std::vector<std::vector<std::string>>{{"3"}}));
    Exec(db, "DELETE FROM " + table);
  }
}

TEST_P(PgDeferredBegin, ARefusedBeginFailsItsCommandAndOpensNoLevel) {
  // A transaction begun behind the driver's back and aborted: the server refuses every
  // command but its end, the begin too.
  Exec(db, "BEGIN");
  EXPECT_THROW(Exec(db, "SELECT * FROM missing_table_xyz"), EDatabaseError);
  ASSERT_EQ(Status(), PQTRANS_INERROR);
  TDacPostgreSQLDatabase& connection = Connection(db);
  // The raw BEGIN above bypassed the driver's counter, so this start is an outermost one and
  // leaves its begin waiting. The next start makes the depth 2.
  db.StartTransaction();
  db.StartTransaction();
  TDacPostgreSQLQuery query;
  query.SetDatabase(db.Driver());
  query.SetSQL("SELECT 1");
  try {
    // Preparing sends the waiting begin first, and the server refuses it. The error therefore
    // bears the name of StartTransaction, although the caller was preparing a query.
    query.Prepare();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("TDacPostgreSQLDatabase.StartTransaction\r\nERROR:", 0), 0u)
        << e.Message();
    EXPECT_NE(e.Message().find("current transaction is aborted"), std::string::npos);
  }
  EXPECT_FALSE(query.GetPrepared());
  // The refused begin drops both levels, not just one, since no transaction of the driver's own
  // exists.
  EXPECT_EQ(connection.TransactionCount(), 0);
  EXPECT_FALSE(connection.BeginDue());
  db.Rollback();  // no level open: nothing happens, nothing fails
  db.Commit();
  // Sent as plain SQL, because at depth 0 the driver's Rollback does nothing and the server's
  // transaction would stay aborted.
  Exec(db, "ROLLBACK");
  EXPECT_EQ(Status(), PQTRANS_IDLE);
  EXPECT_EQ(Rows(db, "SELECT 2")[0][0], "2");
}

// Bool() gives false and true, so each TEST_P of this suite runs once with the begin alone and
// once pipelined.
INSTANTIATE_TEST_SUITE_P(, PgDeferredBegin, ::testing::Bool(), PipelineName);

// A backend ended from another session: the statement that meets it fails, and the probe
// that follows finds the link dead, whether the begin was due or no transaction started.
// Inside an open transaction the probe only counts a level, so the dead link shows at the
// transaction's end.
class PgLostConnection : public PgFixture {};

TEST_F(PgLostConnection, ATerminatedBackendFailsTheProbe) {
  struct Case {
    const char* name;
    bool start;
    bool pipeline;
    // Decides how the loss shows: with a statement already run, Rollback has to reach the server
    // and raises; otherwise CheckConnection reports it.
    bool runFirst;  // a statement ran inside the transaction before the backend went
  } cases[] = {
      {"no transaction", false, true, false},
      {"begin due, pipelined", true, true, false},
      {"begin due, begin alone", true, false, false},
      {"transaction open", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case ends with the database closed, so the next one has to open it again.
    if (!db.GetConnected()) db.Open();
    Connection(db).SetPipeline(c.pipeline);
    // Fetched before StartTransaction. As a query inside the transaction it would send the waiting
    // begin, and the "begin due" cases would no longer be that.
    const std::string pid = Rows(db, "SELECT pg_backend_pid()")[0][0];
    if (c.start) db.StartTransaction();
    if (c.runFirst) {
      EXPECT_EQ(Rows(db, "SELECT 1")[0][0], "1");
    }
    {
      TDacDatabase other;
      SetUpPgDatabase(other);
      // Waits until the backend has ended.
      ASSERT_EQ(Rows(other, "SELECT pg_terminate_backend(" + pid + ", 10000)")[0][0], "1");
    }
    TDacPostgreSQLQuery query;
    // Works on the driver directly, so the failure comes from Prepare itself without the steps of
    // TDacQuery around it.
    query.SetDatabase(db.Driver());
    query.SetSQL("SELECT 1");
    EXPECT_THROW(query.Prepare(), Exception);
    if (c.runFirst) {
      EXPECT_THROW(db.Rollback(), EDatabaseError);
    } else {
      EXPECT_FALSE(db.CheckConnection());
      // A closed database ends no level and fails nothing.
      db.Rollback();
    }
    // Both ways end with a closed database: the failed Rollback closes it as the failed check
    // does.
    EXPECT_FALSE(db.GetConnected());
  }
}

class PgValues : public PgFixture {};

TEST_F(PgValues, DecodesEveryMappedType) {
  platform::os::RegionalSettings settings;
  settings.DecimalSeparator = ",";
  // These settings are shared by the whole process. They are put back at the end, since later
  // tests rely on the defaults.
  platform::os::SetSystemRegionalSettings(settings);
  TDacQuery query;
  query.SetName("Types");
  query.SetDatabase(&db);
  // A single colon starts a parameter name, so a literal colon is written twice: ::::int8 reaches
  // the server as the cast ::int8.
  query.SQL().SetText(
      "SELECT 4294967296::::int8 AS big, -2::::int4 AS i4, (-32768)::::int2 AS i2, true AS yes, "
      "false AS no, 12345.670::::numeric(10,3) AS num, '-12.34'::::money AS cash, 'héllo'::::text "
      "AS "
      "txt, '\\x4100ff'::::bytea AS bin, '2024-02-29'::::date AS day, "
      "'2024-02-29 13:14:15.9'::::timestamp AS stamp, '2024-02-29 00:00:00'::::timestamp AS "
      "midnight, NULL::::int4 AS nothing, 3.5::::float8 AS f8, 'x'::::varchar(5) AS vc");
  query.Open();
  // Field names come back in upper case. Money is in its smallest unit, so -12.34 reads as -1234,
  // and the .9 of the timestamp is cut, not rounded.
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"BIG", "4294967296"},
      {"I4", "-2"},
      {"I2", "-32768"},
      {"YES", "1"},
      {"NO", "0"},
      {"NUM", "12345,670"},
      {"CASH", "-1234"},
      {"TXT", "héllo"},
      {"BIN", "\\x4100ff"},
      {"DAY", "29/02/2024"},
      {"STAMP", "29/02/2024 13:14:15"},
      {"MIDNIGHT", "29/02/2024"},
      {"NOTHING", ""},
      {"F8", "3,5"},
      {"VC", "x"}};
  ASSERT_EQ(query.GetFieldCount(), static_cast<int>(expected.size()));
  for (int i = 0; i < query.GetFieldCount(); ++i) {
    EXPECT_EQ(query.GetFieldName(i), expected[i].first);
    EXPECT_EQ(query.GetFieldNoAsString(i), expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(query.GetFieldAsString("stamp"), "29/02/2024 13:14:15");
  EXPECT_EQ(query.GetFieldAsString("STAMP"), "29/02/2024 13:14:15");
  // One word for each column, in select order. The NULL column still reads INTEGER, because the
  // type belongs to the column and not to its value. Booleans share that word.
  const char* words[] = {"INT64", "INTEGER", "INTEGER", "INTEGER", "INTEGER",
                         "FLOAT", "MONEY",   "MEMO",    "BLOB",    "DATE",
                         "DATE",  "DATE",    "INTEGER", "FLOAT",   "VARCHAR"};
  for (int i = 0; i < query.GetFieldCount(); ++i)
    EXPECT_EQ(query.DriverQuery()->GetFieldTypeNo(i), words[i]) << i;
  // The result has one row, so this moves onto the end, where a field reads as empty text instead
  // of raising.
  query.Next();
  EXPECT_TRUE(query.GetEOF());
  EXPECT_EQ(query.GetFieldNoAsString(0), "");
  query.Close();
  platform::os::SetSystemRegionalSettings(platform::os::RegionalSettings());
}

TEST_F(PgValues, ParametersAreConvertedByTypeAndEmptyIsNull) {
  Exec(db, "CREATE TABLE " + table + " (f float8, d timestamp, n integer, s text)");
  TDacQuery insert;
  insert.SetName("Insert");
  insert.SetDatabase(&db);
  insert.SQL().SetText("INSERT INTO " + table + " VALUES (:f, :d, :n, :s)");
  // Type words are accepted in lower case and with blanks around them; the first one reads back as
  // FLOAT below.
  insert.ParamTypes().SetValues("f", "float");
  insert.ParamTypes().SetValues("d", " date ");
  insert.ParamTypes().SetValues("n", "INTEGER");
  insert.Prepare();
  EXPECT_EQ(insert.GetParamTypeNo(0), "FLOAT");
  insert.SetParamNoAsString(0, "3,25");
  insert.SetParamNoAsString(1, "05/01/2024 10:11:12");
  // Empty text for an integer parameter is stored as NULL; the SELECT below confirms it with n IS
  // NULL, which decodes to "1".
  insert.SetParamNoAsString(2, "");
  insert.SetParamAsString("s", "it's");
  insert.ExecSQL();
  const auto rows = Rows(db, "SELECT f::::text, d::::text, n IS NULL, s FROM " + table);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"3.25", "2024-01-05 10:11:12", "1", "it's"}));
  try {
    // The value is converted when it is set, so the error comes here and not at ExecSQL. Its first
    // line names the query, the parameter's number and the value.
    insert.SetParamNoAsString(2, "twelve");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "TDacQuery.SetParamNoAsString - Insert #2 twelve\r\n"
              "Param[n] value [twelve] is not a valid integer");
  }
}

TEST_F(PgValues, ValuesThatDoNotReadAreRefusedAndNothingIsStored) {
  using namespace testing_support;
  platform::os::SetSystemRegionalSettings({});
  Exec(db,
       "CREATE TABLE " + table + " (i integer, b bigint, f float8, d timestamp, s varchar(20))");
  TDacQuery insert;
  insert.SetName("Insert");
  insert.SetDatabase(&db);
  insert.SQL().SetText("INSERT INTO " + table + " VALUES (:i, :b, :f, :d, :s)");
  // kRowParams and kRowTypes are parallel: the entry at i belongs to parameter i, in the order of
  // the INSERT.
  for (int i = 0; i < 5; ++i) insert.ParamTypes().SetValues(kRowParams[i], kRowTypes[i]);
  insert.Prepare();
  // Sets all five values anew each time, so a bad value from one call does not linger in the next.
  // A refusal while setting leaves the lambda before ExecSQL.
  const auto insertRow = [&](const std::vector<std::string>& values) {
    for (int i = 0; i < 5; ++i) insert.SetParamNoAsString(i, values[i]);
    insert.ExecSQL();
  };
  InsertEachBadValue(insertRow, [](const std::string& message, int at, const TBadParamValue& bad) {
    // Only the end of the message is compared, since the calls on the way out put their own names
    // before it.
    EXPECT_TRUE(EndsWith(message, "\r\n" + RefusalText(kRowParams[at], bad))) << message;
  });
  EXPECT_EQ(CountFromOtherSession(), 0);

  std::vector<std::string> row = GoodRow();
  // An empty date is not a bad value: it goes in as NULL, and the row is stored.
  row[kRowDate] = "";
  insertRow(row);
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM " + table + " WHERE d IS NULL"),
            (std::vector<std::vector<std::string>>{{"1"}}));

  // Values go as zero-terminated text: one holding a NUL would be cut there.
  row[kRowText] = std::string("a\0b", 3);
  try {
    insertRow(row);
    ADD_FAILURE() << "stored";
  } catch (const Exception& e) {
    EXPECT_TRUE(EndsWith(e.Message(), "\r\nParam[s] value holds a NUL character")) << e.Message();
  }
  // The one row is the one with the empty date; the row with the NUL was not added.
  EXPECT_EQ(CountFromOtherSession(), 1);
}

TEST_F(PgValues, ErrorsNeverShowASecretParametersValue) {
  TDacQuery query;
  query.SetName("Login");
  query.SetDatabase(&db);
  // The word Password in the parameter's name marks its value as secret. The type is left unset,
  // so the text passes the driver and fails in the server's cast.
  query.SQL().SetText("SELECT CAST(:UserPassword AS integer)");
  query.Prepare();
  query.SetParamNoAsString(0, "Sesame42x");
  try {
    query.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(e.Message().find("invalid input syntax"), std::string::npos) << e.Message();
    // The server quotes the text it could not read in this error, so the driver has to take the
    // value out before passing the message on.
    EXPECT_EQ(e.Message().find("Sesame42x"), std::string::npos) << e.Message();
  }
}

TEST_F(PgValues, ExecSQLOfASelectFailsWithTheExecPrefix) {
  TDacQuery query;
  query.SetName("Q");
  query.SetDatabase(&db);
  query.SQL().SetText("SELECT 1");
  try {
    query.ExecSQL();
    FAIL();
  } catch (const EDatabaseError& e) {
    // Reading rows is the business of Open; a statement that returns them is refused here even
    // though it is valid SQL.
    EXPECT_EQ(e.Message().rfind("TDacQuery.ExecSQL - TDacPostgreSQLQuery.ExecSQL - ", 0), 0u)
        << e.Message();
  }
}

class PgStatements : public PgFixture {
 protected:
  // The tests compare this with a count taken at their start instead of a fixed number, so
  // statements the session already holds do not matter.
  int Prepared() {
    // Counted on the database's own session, where the queries prepare.
    return std::stoi(Rows(db, "SELECT count(*) FROM pg_prepared_statements")[0][0]);
  }
};

TEST_F(PgStatements, AreDeallocatedWhenTheirQueryLetsThemGo) {
  const int before = Prepared();
  {
    TDacQuery query;
    query.SetName("Q");
    query.SetDatabase(&db);
    // Five different texts pass through one query object. If a changed text did not release its
    // statement, the count after the loop would be before + 5.
    for (int i = 0; i < 5; ++i) {
      query.SQL().SetText("SELECT " + std::to_string(i));  // unprepares the previous one
      query.Prepare();
      query.Open();
      EXPECT_EQ(query.GetFieldNoAsString(0), std::to_string(i));
      query.Close();
    }
    // The counting query itself comes and goes; this one stays.
    EXPECT_EQ(Prepared(), before + 1);
  }
  // Leaving the block destroyed the query, and that must release its last statement too.
  EXPECT_EQ(Prepared(), before);
}

TEST_F(PgStatements, ADeallocationInsideAnAbortedTransactionWaitsForItsEnd) {
  const int before = Prepared();
  db.StartTransaction();
  {
    TDacQuery query;
    query.SetName("Q");
    query.SetDatabase(&db);
    // Preparing succeeds, so a statement exists on the server when the division by zero aborts the
    // transaction.
    query.SQL().SetText("SELECT 1/0");
    query.Prepare();
    EXPECT_THROW(query.Open(), EDatabaseError);  // aborts the transaction, then rolls back
  }
  // The query was destroyed while the transaction was aborted, when the server refuses a
  // DEALLOCATE too. The release had to wait, and this rollback lets it go through.
  db.Rollback();
  EXPECT_EQ(Prepared(), before);
}

TEST_F(PgStatements, NamesAreUniqueAcrossQueries) {
  TDacPostgreSQLQuery a, b;
  a.SetSQL("SELECT 1");
  // Kept as a copy, because the next SetSQL gives the query another name, even for the same text.
  const std::string first = a.StatementName();
  a.SetSQL("SELECT 1");
  b.SetSQL("SELECT 1");
  EXPECT_NE(a.StatementName(), first);
  EXPECT_NE(a.StatementName(), b.StatementName());
  EXPECT_EQ(a.Statement(), "SELECT 1");
  // Line breaks at the end are removed from the statement, so a text of nothing else becomes
  // empty.
  a.SetSQL("\r\n");
  EXPECT_EQ(a.Statement(), "");
}

class PgCatalogue : public PgFixture {};

TEST_F(PgCatalogue, ListsTablesFieldsAndIndexes) {
  Exec(db, "CREATE TABLE " + table +
               " (id serial PRIMARY KEY, name varchar(50), note text, price numeric(8,2), "
               "born date, flag boolean, data bytea, big bigint)");
  Exec(db, "CREATE UNIQUE INDEX " + table + "_name ON " + table + " (name)");
  TWideStrings tables;
  db.GetTableNames(tables);
  EXPECT_GE(tables.IndexOf(table), 0);
  TWideStrings fields;
  std::string upper = table;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  db.GetFieldDefs(upper, fields);  // bound lower-cased
  // Fields come in the order of their columns, as name=type. Several server types share a word:
  // serial and boolean both read INTEGER, and numeric reads FLOAT.
  EXPECT_EQ(fields.Text(),
            "id=INTEGER\r\nname=VARCHAR(50)\r\nnote=MEMO\r\nprice=FLOAT\r\nborn=DATE\r\n"
            "flag=INTEGER\r\ndata=BLOB\r\nbig=INT64\r\n");
  TWideStrings indexes;
  // The definitions arrive as one comma text. SetCommaText splits it into name=definition entries,
  // and Values then finds one by its index name.
  indexes.SetCommaText(db.Driver()->GetIndexDefs(table));
  EXPECT_EQ(indexes.Values(table + "_name"),
            "CREATE UNIQUE INDEX " + table + "_name ON public." + table + " USING btree (name)");
  // The test never names this index: the server creates it for the PRIMARY KEY and adds _pkey to
  // the table's name.
  EXPECT_GE(indexes.IndexOfName(table + "_pkey"), 0);
  try {
    db.Driver()->GetProcedureNames();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TDacPostgreSQLDatabase.GetProcedureNames not implemented.");
  }
}

class PgCursors : public PgFixture {
 protected:
  // The queries' cursors, held past their transaction; counted by a statement that reads none.
  int OpenCursors() {
    // Starts with WITH, which ReadsThroughCursor answers with false, so the counter does not add a
    // cursor of its own.
    return std::stoi(Rows(db,
                          "WITH c AS (SELECT count(*) FROM pg_cursors WHERE is_holdable) "
                          "SELECT * FROM c")[0][0]);
  }
  // The numbers 1 to rows in order.
  static std::string Series(int rows) {
    return "SELECT g FROM generate_series(1, " + std::to_string(rows) + ") g ORDER BY g";
  }
  void Open(TDacQuery& query, const std::string& sql) {
    query.SetName("Q");
    query.SetDatabase(&db);
    query.SQL().SetText(sql);
    query.Open();
  }
};

TEST_F(PgCursors, RowsComeInChunksAndMoveByPassesThemOnTheServer) {
  const int chunk = TDacPostgreSQLQuery::kChunkRows;
  const auto id = [](int n) { return std::to_string(n); };
  for (const bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction ? "in a transaction" : "outside a transaction");
    if (inTransaction) db.StartTransaction();
    TDacQuery query;
    query.SetName("Q");
    query.SetDatabase(&db);
    query.SQL().SetText("SELECT g, 'n°' || g || ' à 5 €' FROM generate_series(1, " +
                        id(2 * chunk + 7) + ") g ORDER BY g");
    query.Open();
    EXPECT_EQ(OpenCursors(), 1);
    // Open stands on row 1, so this lands on row chunk - 1. Two Next calls then cross into the
    // second chunk at chunk + 1, and chunk + 3 more rows lead to 2 * chunk + 4.
    EXPECT_EQ(query.MoveBy(chunk - 2), chunk - 2);
    EXPECT_EQ(query.GetFieldNoAsString(0), id(chunk - 1));
    query.Next();
    query.Next();  // into the second chunk
    EXPECT_EQ(query.GetFieldNoAsString(1), "n°" + id(chunk + 1) + " à 5 €");
    EXPECT_EQ(query.MoveBy(chunk + 3), chunk + 3);  // past every held row
    EXPECT_EQ(query.GetFieldNoAsString(0), id(2 * chunk + 4));
    EXPECT_EQ(query.MoveBy(10), 4);  // the last three rows, then onto the end
    EXPECT_TRUE(query.GetEOF());
    query.Open();
    // The result counts steps, including the one onto the end: 2 * chunk + 6 rows after the first,
    // plus one.
    EXPECT_EQ(query.MoveBy(3 * chunk), 2 * chunk + 7);
    EXPECT_TRUE(query.GetEOF());
    query.Close();
    EXPECT_EQ(OpenCursors(), 0);
    if (inTransaction) db.Commit();
  }
}

TEST_F(PgCursors, EveryResultSizeReadsWholeAndLeavesNoCursor) {
  const int chunk = TDacPostgreSQLQuery::kChunkRows;
  // Chunks grow to the largest: 1, 2, 4, 8 and 8 thousand rows make 23,000.
  const int growing = chunk + 2 * chunk + 4 * chunk + 2 * TDacPostgreSQLQuery::kLargestChunkRows;
  // The sizes lie on and beside the chunk borders. With a result of exactly chunk rows or of
  // growing rows, a full chunk is also the last one; one row more needs another fetch.
  for (const int rows : {0, 3, chunk - 1, chunk, chunk + 1, 3 * chunk, growing, growing + 1}) {
    SCOPED_TRACE(rows);
    TDacQuery query;
    Open(query, "SELECT g, 'Véhicule n°' || g || ' à 9 990 €' FROM generate_series(1, " +
                    std::to_string(rows) + ") g ORDER BY g");
    int read = 0;
    for (; !query.GetEOF(); query.Next()) {
      ++read;
      ASSERT_EQ(query.GetFieldNoAsString(1), "Véhicule n°" + std::to_string(read) + " à 9 990 €");
    }
    EXPECT_EQ(read, rows);
    // The last chunk closed the cursor; nothing waits at Close.
    EXPECT_EQ(OpenCursors(), 0);
    query.Close();
  }
}

TEST_F(PgCursors, AnErrorReadsAsWithoutACursorAndLeavesTheConnectionUsable) {
  const int chunk = TDacPostgreSQLQuery::kChunkRows;
  struct Case {
    const char* name;
    std::string sql;
    const char* prefix;  // where it raises
    // Open then succeeds, because the division by zero lies at row chunk + 5, in the second chunk,
    // and only Next reaches it.
    bool atNext;         // after the first chunk
  } cases[] = {
      {"in the statement", "SELECT nope FROM generate_series(1, 5) g",
       "TDacQuery.Open - TDacQuery.GetPreparedQuery - TDacPostgreSQLQuery.Prepare - ", false},
      {"in the first chunk", "SELECT 10 / (g - 3) FROM generate_series(1, 5) g",
       "TDacQuery.Open - TDacPostgreSQLQuery.Open - ", false},
      {"in a later chunk",
       "SELECT 10 / (g - " + std::to_string(chunk + 5) + ") FROM generate_series(1, " +
           std::to_string(2 * chunk) + ") g",
       "TDacPostgreSQLQuery.Next - ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same statement through a connection that keeps whole results says the same.
    std::string plainMessage;
    {
      TDacDatabase plain;
      SetUpPgDatabase(plain);
      plain.Open();
      Connection(plain).SetPipeline(false);
      try {
        Rows(plain, c.sql);
      } catch (const EDatabaseError& e) {
        plainMessage = e.Message();
      }
    }
    TDacQuery query;
    query.SetName("Rows");
    query.SetDatabase(&db);
    query.SQL().SetText(c.sql);
    try {
      query.Open();
      // Reached only if Open raised nothing, which is right just for the error in a later chunk.
      EXPECT_TRUE(c.atNext);
      while (!query.GetEOF()) query.Next();
      FAIL() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message().rfind(c.prefix, 0), 0u) << e.Message();
      EXPECT_NE(e.Message().find("ERROR:"), std::string::npos) << e.Message();
      // The later error is not compared: with the whole result kept it comes at Open, and with a
      // cursor at Next, so the prefixes differ.
      if (!c.atNext) {
        EXPECT_EQ(e.Message(), plainMessage);
      }
    }
    EXPECT_EQ(Rows(db, "SELECT 'à ' || 5 || ' €'")[0][0], "à 5 €");
    EXPECT_EQ(OpenCursors(), 0);
  }
}

TEST_F(PgCursors, APartlyReadResultLetsOtherStatementsRunAndCommit) {
  Exec(db, "CREATE TABLE " + table + " (id integer, label text)");
  const int chunk = TDacPostgreSQLQuery::kChunkRows;
  TDacQuery outer;
  Open(outer, Series(3 * chunk));
  EXPECT_EQ(outer.MoveBy(5), 5);
  // Another cursor query on the connection, and a write that commits at once as without one.
  EXPECT_EQ(Rows(db, "SELECT g FROM generate_series(1, 3) g").size(), 3u);
  Exec(db, "INSERT INTO " + table + " VALUES (1, 'prix : 9 990 €')");
  EXPECT_EQ(CountFromOtherSession(), 1);
  // The first result goes on where it was, past the chunk it held.
  EXPECT_EQ(outer.GetFieldNoAsString(0), "6");
  // Row 6 plus chunk steps is row chunk + 6, which was not in the first chunk. The cursor must
  // have survived the statements in between.
  EXPECT_EQ(outer.MoveBy(chunk), chunk);
  EXPECT_EQ(outer.GetFieldNoAsString(0), std::to_string(chunk + 6));
  // Closed partly read, it leaves nothing behind for the next query.
  outer.Close();
  EXPECT_EQ(OpenCursors(), 0);
  EXPECT_EQ(Rows(db, "SELECT label FROM " + table)[0][0], "prix : 9 990 €");
}

TEST_F(PgCursors, AnApplicationTransactionHoldsItsCursorsAndEndsAsItWould) {
  Exec(db, "CREATE TABLE " + table + " (id integer)");
  const int chunk = TDacPostgreSQLQuery::kChunkRows;
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    Exec(db, "DELETE FROM " + table);
    db.StartTransaction();
    TDacQuery query;
    Open(query, Series(2 * chunk));
    Exec(db, "INSERT INTO " + table + " VALUES (1)");
    EXPECT_EQ(CountFromOtherSession(), 0);
    // From row 1 to row chunk + 2, so the second chunk is fetched while the transaction is still
    // open.
    EXPECT_EQ(query.MoveBy(chunk + 1), chunk + 1);
    EXPECT_EQ(query.GetFieldNoAsString(0), std::to_string(chunk + 2));
    if (commit) {
      db.Commit();
      // Held past the commit, the cursor still has its rows.
      EXPECT_EQ(query.MoveBy(chunk - 3), chunk - 3);
      EXPECT_EQ(query.GetFieldNoAsString(0), std::to_string(2 * chunk - 1));
      EXPECT_EQ(CountFromOtherSession(), 1);
    } else {
      db.Rollback();
      EXPECT_EQ(CountFromOtherSession(), 0);
    }
    // After a rollback the server has already dropped the cursor created in that transaction.
    // Close must cope with that and not fail.
    query.Close();
    EXPECT_EQ(OpenCursors(), 0);
  }
}

TEST_F(PgCursors, StatementsACursorRefusesKeepTheirWholeResult) {
  Exec(db, "CREATE TABLE " + table + " (id integer)");
  Exec(db, "INSERT INTO " + table + " VALUES (1), (2)");
  db.StartTransaction();
  // The server does not allow FOR UPDATE with a cursor held past its transaction, so these rows
  // must come as a whole result.
  EXPECT_EQ(Rows(db, "SELECT id FROM " + table + " ORDER BY id FOR UPDATE"),
            (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
  EXPECT_EQ(Rows(db, "WITH d AS (DELETE FROM " + table +
                         " WHERE id = 2 RETURNING id) "
                         "SELECT id FROM d"),
            (std::vector<std::vector<std::string>>{{"2"}}));
  db.Commit();
  // Run outside a transaction: the insert returns its row like a query and is a write at the same
  // time.
  EXPECT_EQ(Rows(db, "INSERT INTO " + table + " VALUES (3) RETURNING id"),
            (std::vector<std::vector<std::string>>{{"3"}}));
}

}  // namespace
}  // namespace zolt
