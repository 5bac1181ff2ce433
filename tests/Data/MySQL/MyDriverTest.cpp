// The MySQL driver against the live MariaDB test server.
#include <gtest/gtest.h>

#include <functional>

#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "platform/os/RegionalSettings.h"
#include "tests/Data/BadParamValues.h"
#include "tests/Data/MySQL/MyServer.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using testsupport::MyFixture;
using RowList = std::vector<std::vector<std::string>>;

// The regional formats every test here reads and writes values in: dd/mm/yyyy hh:nn:ss, ','.
void PinRegionalSettings() { platform::os::SetSystemRegionalSettings({}); }

class MyConnection : public MyFixture {};

TEST_F(MyConnection, TodaysLibraryAndServerTakeTheCurrentRules) {
  // Requires a test password with a blank or a quote in it, so that each connection made here also
  // proves that such characters get through the parameter text.
  EXPECT_NE(testsupport::Env("ZOLT_MYSQL_PASSWORD").find_first_of(" '"), std::string::npos);
  EXPECT_FALSE(db->ClientVersion().empty());
  EXPECT_NE(db->ServerVersion().find("MariaDB"), std::string::npos);
  EXPECT_TRUE(db->ServerTransactions());
  EXPECT_EQ(db->FieldTypeReader(), MySQL::TFieldTypeReader::Current);
  EXPECT_STREQ(Query("select 1")->Variant(), "41");
  db->Close();
  // What was learned from the server is forgotten on closing, while the client version above
  // belongs to the library.
  EXPECT_TRUE(db->ServerVersion().empty());
  EXPECT_FALSE(db->GetConnected());
}

TEST_F(MyConnection, AWrongPasswordFailsWithTheServersTextAndCanBeRetried) {
  Ref<TDacMySQLDatabase> bad = MakeRef<TDacMySQLDatabase>();
  // Takes the working parameters apart and changes the password alone, so a refusal can have no
  // other cause.
  TWideStrings params;
  params.SetCommaText(testsupport::MyParams());
  params.SetValues("Password", "not the password");
  bad->SetParams(params.CommaText());
  try {
    bad->Open();
    FAIL() << "opened";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("Access denied"), std::string::npos) << e.Message();
    // The server's text is passed on, but the password that was tried must not appear in it.
    EXPECT_EQ(e.Message().find("not the password"), std::string::npos);
  }
  EXPECT_FALSE(bad->GetConnected());
  // The same object is used again: a failed Open must leave nothing behind that blocks the next
  // one.
  bad->SetParams(testsupport::MyParams());
  bad->Open();
  EXPECT_TRUE(bad->GetConnected());
}

// The scratch table of the refusal tests.
std::string RowTable(const std::string& table) {
  return "create table " + table + " (i int, b bigint, f double, d datetime, s varchar(20))";
}

// Every bad value refused with its text through the prepared insert of one row into table,
// nothing stored, then an empty date stored as NULL; rows gives the rows of a statement.
void ExpectRefusals(TDacMySQLQuery& insert, const std::string& table,
                    const std::function<RowList(const std::string&)>& rows) {
  using namespace testing_support;
  // The types go by position, so the order of kRowTypes has to match the columns of RowTable and
  // the parameters of the insert.
  for (int i = 0; i < 5; ++i) insert.SetParamType(i, kRowTypes[i]);
  // Binding and executing are one step here, since a variant may refuse a value at either point.
  const auto insertRow = [&](const std::vector<std::string>& values) {
    for (int i = 0; i < 5; ++i) insert.SetParamNoAsString(i, values[i]);
    insert.ExecSQL();
  };
  InsertEachBadValue(insertRow, [](const std::string& message, int at, const TBadParamValue& bad) {
    EXPECT_EQ(message, RefusalText(kRowParams[at], bad));
  });
  // Read before the good row goes in: a count of 0 shows that no refused row was stored, not even
  // in part.
  EXPECT_EQ(rows("select count(*) from " + table), (RowList{{"0"}}));
  std::vector<std::string> row = GoodRow();
  // The other four values stay good, so the single stored row shows the empty date alone turning
  // into NULL. The select asks "d is null" and expects 1, because reading the column itself could
  // not tell NULL from an empty text.
  row[kRowDate] = "";
  insertRow(row);
  EXPECT_EQ(rows("select i, b, f, d is null, s from " + table),
            (RowList{{"1", "2", "3,5", "1", "x"}}));
}

// The text-substitution variant: a query bound before the database is open takes it.
class MyTextVariant : public MyFixture {
 protected:
  void SetUp() override {
    MyFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // tested here before a server is used.
    if (HasFatalFailure() || IsSkipped()) return;
    PinRegionalSettings();
    textDb = MakeRef<TDacMySQLDatabase>();
    textDb->SetParams(testsupport::MyParams());
    query = MakeRef<TDacMySQLQuery>();
    // The order matters: the variant is chosen when the query is bound, and a database that is not
    // yet open has no session to prepare on. Opening first would give variant 41, which the
    // assertion below guards against.
    query->SetDatabase(textDb);
    textDb->Open();
    ASSERT_STREQ(query->Variant(), "323");
  }
  // Reuses the fixture's one query, so each call also replaces the SQL and results of the call
  // before.
  RowList Select(const std::string& sql) {
    query->SetSQL(sql);
    query->Prepare();
    query->Open();
    return Rows(*query);
  }
  Ref<TDacMySQLDatabase> textDb;
  Ref<TDacMySQLQuery> query;
};

TEST_F(MyTextVariant, TypedAndUntypedValuesBecomeLiterals) {
  // The quoted question mark is no parameter, so the indexes run a 0, c 1, n 2, m 3, f 4, d 5.
  // Parameter c is left without a type on purpose.
  query->SetSQL("select :a as a, '?' as q, :c as c, :n as n, :m as m, :f as f, :d as d");
  query->Prepare();
  query->SetOption("a", "VARCHAR(20)");
  query->SetParamType(2, "INTEGER");
  query->SetParamType(3, "INTEGER");
  query->SetParamType(4, "FLOAT");
  query->SetParamType(5, "DATE");
  // Holds a quote, a backslash and a question mark: the first two need escaping inside a literal,
  // and the third must not be taken for the marker of the next parameter.
  query->SetParamAsString("a", "O'Brien \\ ?");
  query->SetParamAsString("c", "5");
  query->SetParamAsString("n", "12");
  query->SetParamAsString("m", " +12 ");
  query->SetParamAsString("f", "3,5");
  query->SetParamAsString("d", "29/02/2024 13:45");
  query->Open();
  // " +12 " is sent as the number 12. The bare 3.5 is a decimal to the server and comes back with
  // its point, while the date was sent as quoted text and so returns in the server's form, with
  // seconds added.
  EXPECT_EQ(Rows(*query),
            (RowList{{"O'Brien \\ ?", "?", "5", "12", "12", "3.5", "2024-02-29 13:45:00"}}));
  // Quoted values come back as text, bare numbers as numbers.
  EXPECT_EQ(query->GetFieldType("c").rfind("VARCHAR", 0), 0u);
  EXPECT_EQ(query->GetFieldType("n"), "INTEGER");
  EXPECT_EQ(query->GetFieldType("m"), "INTEGER");
  EXPECT_EQ(query->GetFieldType("d").rfind("VARCHAR", 0), 0u);
}

TEST_F(MyTextVariant, ValuesThatDoNotReadAreRefusedAndNothingIsStored) {
  Exec(RowTable(table));
  query->SetSQL("insert into " + table + " values (:i, :b, :f, :d, :s)");
  query->Prepare();
  // The rows are read through another session, so the check sees what was really stored and does
  // not depend on the query under test.
  ExpectRefusals(*query, table, [&](const std::string& sql) { return RowsFromOtherSession(sql); });
  // Rows read as text up to a first zero byte: a value holding one is refused.
  query->SetParamType(4, "VARCHAR(20)");
  try {
    query->SetParamNoAsString(4, std::string("a\0b", 3));
    FAIL() << "taken";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Param[s] value holds a NUL character");
  }
}

TEST_F(MyTextVariant, DateColumnsReadInTheRegionalFormatsWithTheirTime) {
  Exec("create table " + table + " (d date, dt datetime, t time)");
  Exec("insert into " + table + " values ('2024-02-29', '2024-02-29 13:45:07', '08:09:10')");
  Exec("insert into " + table + " values ('2024-03-01', '2024-03-01 00:00:00', null)");
  // A datetime at midnight is shown as a date alone, so the second row reads 01/03/2024 in both
  // columns. The NULL time reads as an empty text.
  EXPECT_EQ(Select("select d, dt, t from " + table + " order by d"),
            (RowList{{"29/02/2024", "29/02/2024 13:45:07", "08:09:10"},
                     {"01/03/2024", "01/03/2024", ""}}));
}

TEST_F(MyTextVariant, SyntaxErrorsComeAtOpenAndSecretsAreMasked) {
  query->SetSQL("select from where :userPassword");
  query->Prepare();  // nothing reaches the server yet
  query->SetParamNoAsString(0, "hunter2");
  try {
    query->Open();
    FAIL() << "opened";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("TDacMySQLQuery.Open323 - ", 0), 0u) << e.Message();
    // The parameter's name contains Password, so the value must be missing even from an error that
    // could quote the final statement.
    EXPECT_EQ(e.Message().find("hunter2"), std::string::npos) << e.Message();
  }
  // DO evaluates an expression and returns no rows, so the statement itself succeeds and Open
  // fails for want of a result.
  query->SetSQL("do :x");
  query->Prepare();
  query->SetParamNoAsString(0, "1");
  try {
    query->Open();
    FAIL() << "opened";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TDacMySQLQuery.Open323 - No result set");
  }
}

TEST_F(MyTextVariant, EachOpenListsOnlyItsOwnColumns) {
  // Leaves two columns behind in the query. The next Open must start a new list, or the count
  // below would be more than 1.
  Select("select 1 as a, 2 as b");
  EXPECT_EQ(Select("select 3 as c"), (RowList{{"3"}}));
  EXPECT_EQ(query->GetFieldCount(), 1);
  EXPECT_EQ(query->GetFieldName(0), "c");
  EXPECT_THROW(query->GetParamAsString("x"), Exception);
}

class MyPrepared : public MyFixture {
 protected:
  // These tests open the database before creating queries, so their queries take the prepared
  // variant. The regional formats are pinned so that the expected texts do not depend on the
  // machine.
  void SetUp() override {
    MyFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    PinRegionalSettings();
  }
};

TEST_F(MyPrepared, EachTypeRoundTrips) {
  Exec("create table " + table +
       " (i int, b bigint, f double, m decimal(10,2), d datetime, dd date, v varchar(40), "
       "x blob, u tinyint unsigned)");
  Ref<TDacMySQLQuery> insert =
      Query("insert into " + table + " values (:i, :b, :f, :m, :d, :dd, :v, :x, :u)");
  insert->Prepare();
  const char* types[] = {"INTEGER", "INT64",       "FLOAT", "MONEY",  "DATE",
                         "DATE",    "VARCHAR(40)", "BLOB",  "INTEGER"};
  // Nine parameters, nine types and nine values are matched by position; a new column needs an
  // entry in each list.
  for (int i = 0; i < 9; ++i) insert->SetParamType(i, types[i]);
  // The explicit length of 4 keeps both zero bytes. A blob that was cut at the first one would
  // come back as "a".
  const std::string blob("a\0b\0", 4);
  // 9007199254740993 is 2 to the power 53 plus 1, the first whole number a double cannot hold, so
  // it shows that INT64 never passes through one. 200 does not fit a signed byte and would read as
  // -56 if the column's unsigned mark were ignored.
  const std::vector<std::string> values{"-42",
                                        "9007199254740993",
                                        "2,5",
                                        "12.50",
                                        "29/02/2024 13:45:07",
                                        "01/03/2024",
                                        "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
                                        blob,
                                        "200"};
  for (int i = 0; i < 9; ++i) insert->SetParamNoAsString(i, values[i]);
  insert->ExecSQL();

  Ref<TDacMySQLQuery> select = Query("select * from " + table);
  select->Prepare();
  select->Open();
  // The double comes back with the regional comma, but the decimal keeps the server's point,
  // "12.50".
  EXPECT_EQ(Rows(*select),
            (RowList{{"-42", "9007199254740993", "2,5", "12.50", "29/02/2024 13:45:07",
                      "01/03/2024", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", blob, "200"}}));
  EXPECT_EQ(select->GetFieldType("v"), "VARCHAR(40)");
  EXPECT_EQ(select->GetFieldType("x"), "BLOB");
  EXPECT_EQ(select->GetFieldType("d"), "DATE");
}

TEST_F(MyPrepared, NullsEmptyNumbersAndTheEndOfRows) {
  Exec("create table " + table + " (i int, v varchar(10), r float)");
  Ref<TDacMySQLQuery> insert = Query("insert into " + table + " values (:i, null, :r)");
  insert->Prepare();
  insert->SetParamType(0, "INTEGER");
  insert->SetParamType(1, "FLOAT");
  insert->SetParamNoAsString(0, "");  // bound as 0
  insert->SetParamNoAsString(1, "1,1");
  insert->ExecSQL();
  Exec("insert into " + table + " values (null, null, null)");

  Ref<TDacMySQLQuery> select = Query("select i, v, r from " + table + " order by i desc");
  select->Prepare();
  select->Open();
  // NULL reads as "0" in number columns and as an empty text in a varchar. The server sorts NULL
  // lowest, so descending order puts that row last. 1,1 was stored in a four-byte float; widened
  // to a double and shown with 15 digits it reads 1,10000002384186.
  EXPECT_EQ(Rows(*select), (RowList{{"0", "", "1,10000002384186"}, {"0", "", "0"}}));
  EXPECT_TRUE(select->GetEOF());
  EXPECT_EQ(select->GetFieldNoAsString(0), "0");  // after the last row every column is null

  // A query that never had a row answers like one that has passed its last: NULL in each column,
  // with the columns still known.
  Ref<TDacMySQLQuery> none = Query("select i, v from " + table + " where 1 = 0");
  none->Prepare();
  none->Open();
  EXPECT_TRUE(none->GetEOF());
  EXPECT_EQ(none->GetFieldNoAsString(0), "0");
  EXPECT_EQ(none->GetFieldNoAsString(1), "");
}

TEST_F(MyPrepared, ValuesThatDoNotReadAreRefusedAndNothingIsStored) {
  Exec(RowTable(table));
  Ref<TDacMySQLQuery> insert = Query("insert into " + table + " values (:i, :b, :f, :d, :s)");
  insert->Prepare();
  // The same checks as for the text variant, so both variants must refuse the same values with the
  // same words.
  ExpectRefusals(*insert, table, [&](const std::string& sql) { return RowsFromOtherSession(sql); });
}

// Amounts are sent as the very number given, in the regional format too; one that is no number
// is refused before anything runs, and one the column cannot hold is the server's error.
TEST_F(MyPrepared, AmountsAreStoredAsGivenOrRefused) {
  Exec("create table " + table + " (n int, m decimal(10,2))");
  Ref<TDacMySQLQuery> insert = Query("insert into " + table + " values (:n, :m)");
  insert->Prepare();
  insert->SetParamType(0, "INTEGER");
  insert->SetParamType(1, "MONEY");
  // Sets the row number before the amount, so a refused amount leaves a row number bound that
  // never gets executed.
  const auto store = [&](int n, const std::string& amount) {
    insert->SetParamNoAsString(0, std::to_string(n));
    insert->SetParamNoAsString(1, amount);
    insert->ExecSQL();
  };
  const struct {
    const char* Given;
    const char* Stored;
  } amounts[] = {{"12,50", "12.50"}, {"1 234,5", "1234.50"}, {"-0,75", "-0.75"}, {"12.5", "12.50"}};
  for (int i = 0; i < 4; ++i) store(i, amounts[i].Given);
  // A currency sign, a group of four digits, trailing letters and a second decimal mark. Row
  // number 9 is used for each, so a stored one would show up as an extra row in the final
  // comparison.
  for (const char* bad : {"12,50 €", "1 2345,5", "12abc", "1,2,3"}) {
    SCOPED_TRACE(bad);
    try {
      store(9, bad);
      ADD_FAILURE() << "stored";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), std::string("Param[m] value [") + bad + "] is not a valid currency");
    }
  }
  // decimal(10,2) leaves 8 digits before the point and this amount has 12. It is a valid number,
  // so the refusal has to come from the server.
  EXPECT_THROW(store(9, "123456789012"), Exception);  // out of the column's range
  RowList expected;
  for (int i = 0; i < 4; ++i) expected.push_back({std::to_string(i), amounts[i].Stored});
  EXPECT_EQ(RowsFromOtherSession("select n, m from " + table + " order by n"), expected);
}

// The server's warning that it cut a value is its refusal, in tables without transactions too.
TEST_F(MyPrepared, AValueTheServerWouldCutIsRefused) {
  Exec("create table " + table + " (v varchar(3)) engine = MyISAM");
  // Two rows in one statement: MyISAM cannot undo, so 'ok' may stay in the table when the second
  // row is refused.
  Ref<TDacMySQLQuery> insert = Query("insert into " + table + " values ('ok'), (:v)");
  insert->Prepare();
  insert->SetParamNoAsString(0, "trop long");
  EXPECT_THROW(insert->ExecSQL(), Exception);
  // Both an empty table and a lone 'ok' pass; what must never appear is the cut value "tro".
  for (const std::vector<std::string>& row : RowsFromOtherSession("select v from " + table))
    EXPECT_EQ(row[0], "ok");
}

TEST_F(MyPrepared, TimeColumnsReadInTheShortTimeFormat) {
  Exec("create table " + table + " (t time)");
  Exec("insert into " + table + " values ('13:45:07'), ('00:05:00'), ('36:00:10')");
  Ref<TDacMySQLQuery> select = Query("select t from " + table + " order by t");
  select->Prepare();
  select->Open();
  // The seconds of a time of day are dropped, so 13:45:07 reads 13:45. 36 hours is no time of day,
  // and that value keeps its full text.
  EXPECT_EQ(Rows(*select), (RowList{{"00:05"}, {"13:45"}, {"36:00:10"}}));
}

// Statements that change rows and answer some read them as a select does.
TEST_F(MyPrepared, StatementsAnsweringRowsAfterChangesReadThem) {
  Exec("create table " + table + " (id int, label varchar(40))");
  // The procedure's name comes from the test table, and one left by an interrupted run would make
  // the create fail.
  Exec("drop procedure if exists " + table + "_p");
  Exec("create procedure " + table + "_p() select id, label from " + table + " order by id");
  // Each statement gets a query of its own and closes it, so the next one finds the connection
  // free.
  const auto rowsOf = [&](const std::string& sql) {
    Ref<TDacMySQLQuery> query = Query(sql);
    query->Prepare();
    query->Open();
    RowList rows = Rows(*query);
    query->Close();
    return rows;
  };
  EXPECT_EQ(
      rowsOf("insert into " + table + " values (1, 'Prix été €'), (2, 'deux') returning id, label"),
      (RowList{{"1", "Prix été €"}, {"2", "deux"}}));
  EXPECT_EQ(rowsOf("delete from " + table + " where id = 2 returning label"), (RowList{{"deux"}}));
  // A CALL sends a closing status after its rows. It has to be read off too, or the select that
  // follows would be refused as out of sequence.
  EXPECT_EQ(rowsOf("call " + table + "_p()"), (RowList{{"1", "Prix été €"}}));
  EXPECT_EQ(rowsOf("select count(*) from " + table), (RowList{{"1"}}));
  Exec("drop procedure " + table + "_p");
}

TEST_F(MyPrepared, ExplainAnswersItsTenColumns) {
  Ref<TDacMySQLQuery> query = Query("EXPLAIN select 1");
  query->Prepare();
  query->SetOption("COMMANDTIMEOUT", "1");  // no effect on this driver
  query->Open();
  // An assertion that stops the test, since the name at index 9 can be asked for only when ten
  // columns exist.
  ASSERT_EQ(query->GetFieldCount(), 10);
  EXPECT_EQ(query->GetFieldName(0), "id");
  EXPECT_EQ(query->GetFieldName(9), "Extra");
  EXPECT_FALSE(query->GetEOF());
}

TEST_F(MyPrepared, LongValuesAreReadWhole) {
  Exec("create table " + table + " (t longtext)");
  // Longer than 65535 bytes, so a length or buffer limited to 16 bits would show.
  const std::string text(200000, 'x');
  Ref<TDacMySQLQuery> insert = Query("insert into " + table + " values (:t)");
  insert->Prepare();
  insert->SetParamNoAsString(0, text);
  insert->ExecSQL();
  Ref<TDacMySQLQuery> select = Query("select t, 'after' from " + table);
  select->Prepare();
  select->Open();
  EXPECT_EQ(select->GetFieldNoAsString(0), text);
  // The column after the long one must be intact as well: reading 200000 bytes may not spill into
  // its neighbour or shift it.
  EXPECT_EQ(select->GetFieldNoAsString(1), "after");
}

TEST_F(MyPrepared, ErrorsNameTheVariantAndHideSecrets) {
  Ref<TDacMySQLQuery> query = Query("select no_such_column");
  try {
    // This variant sends the statement to the server at Prepare, so the unknown column is reported
    // here. The text variant reports such an error at Open.
    query->Prepare();
    FAIL() << "prepared";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("TDacMySQLQuery.Prepare41 - ", 0), 0u) << e.Message();
  }
  Exec("create table " + table + " (i int not null)");
  // The parameter is named password so that the masking applies, and it is left untyped so that
  // its text reaches the server and is refused there.
  Ref<TDacMySQLQuery> insert = Query("insert into " + table + " values (:password)");
  insert->Prepare();
  insert->SetParamNoAsString(0, "s3cret-value");
  try {
    insert->ExecSQL();
    FAIL() << "inserted text into an integer column";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("TDacMySQLQuery.ExecSQL41 - ", 0), 0u) << e.Message();
    EXPECT_EQ(e.Message().find("s3cret-value"), std::string::npos) << e.Message();
  }
  // The prepared variant does not give bound values back either.
  EXPECT_THROW(insert->GetParamNoAsString(0), Exception);
}

TEST_F(MyPrepared, ARepreparedStatementFollowsItsDatabaseThroughAReconnect) {
  Ref<TDacMySQLQuery> query = Query("select 7");
  query->Prepare();
  // Closing ends the session and with it the server's prepared statement. The query keeps its SQL
  // and its link to the database, which is all it needs to prepare again.
  db->Close();
  db->Open();
  query->Open();  // prepared again on the new session
  EXPECT_EQ(Rows(*query), (RowList{{"7"}}));
}

TEST_F(MyPrepared, ClosingTheDatabaseLetsGoOfOpenResultsOfBothVariants) {
  // Runs once with the default cursor and once with USESERVER, where rows may still be waiting on
  // the server when the database closes.
  for (const char* cursor : {"", "USESERVER"}) {
    Ref<TDacMySQLDatabase> textDb = MakeRef<TDacMySQLDatabase>();
    textDb->SetParams(testsupport::MyParams());
    Ref<TDacMySQLQuery> text = MakeRef<TDacMySQLQuery>();
    text->SetDatabase(textDb);  // before Open: the text variant
    textDb->Open();
    // Connect gives a database that is already open, so the query bound to it takes the prepared
    // variant, the counterpart of the one above.
    Ref<TDacMySQLDatabase> preparedDb = Connect();
    Ref<TDacMySQLQuery> prepared = Query("select 1 union select 2", preparedDb);
    for (const Ref<TDacMySQLQuery>& query : {text, prepared}) {
      query->SetSQL("select 1 union select 2");
      query->SetOption("CURSORLOCATION", cursor);
      query->Prepare();
      query->Open();
    }
    // Both databases close while their queries still hold an open result with unread rows.
    textDb->Close();
    preparedDb->Close();
    for (const Ref<TDacMySQLQuery>& query : {text, prepared}) {
      // Next and Close must do nothing harmful on a result that is gone; only Open, which needs a
      // connection, is an error.
      query->Next();  // nothing left to read
      EXPECT_FALSE(query->GetActive()) << cursor;
      query->Close();
      EXPECT_THROW(query->Open(), Exception);
    }
  }
}

class MyCatalogue : public MyFixture {};

TEST_F(MyCatalogue, TablesFieldsAndOneIndexLinePerKey) {
  Exec("create table " + table +
       " (id int primary key, a int, b varchar(40), c text, d decimal(8,2), e datetime, "
       "f bigint, key k (a, b), unique key u (f))");
  TWideStrings tables;
  tables.SetCommaText(db->GetTableNames());
  // The server is shared, so the list may hold other tables and just the presence of this one is
  // tested.
  EXPECT_GE(tables.IndexOf(table), 0);

  TWideStrings fields;
  fields.SetCommaText(db->GetFieldDefs(table));
  EXPECT_EQ(fields.Values("id"), "INTEGER");
  EXPECT_EQ(fields.Values("b"), "VARCHAR(40)");
  // The server reports text columns with its blob type, so c is listed as BLOB.
  EXPECT_EQ(fields.Values("c"), "BLOB");
  EXPECT_EQ(fields.Values("e"), "DATE");
  EXPECT_EQ(fields.Values("f"), "INT64");
  // Position 4 is the fifth column, counted from 0: a column without a type word keeps its place
  // in the list.
  EXPECT_EQ(fields.IndexOfName("d"), 4);  // NEWDECIMAL has no type word

  TWideStrings indexes;
  indexes.SetCommaText(db->GetIndexDefs(table));
  // Four columns are indexed but there are three keys: the two columns of k are joined in one
  // line, in key order.
  ASSERT_EQ(indexes.Count(), 3);
  EXPECT_EQ(indexes.Values("PRIMARY"), "CREATE UNIQUE INDEX PRIMARY ON " + table + "(id)");
  EXPECT_EQ(indexes.Values("k"), "CREATE INDEX k ON " + table + "(a, b)");
  EXPECT_EQ(indexes.Values("u"), "CREATE UNIQUE INDEX u ON " + table + "(f)");
}

TEST_F(MyCatalogue, FailuresRaise) {
  try {
    db->GetIndexDefs("no_such_table");
    FAIL() << "listed";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("TDacMySQLDatabase.GetIndexDefs - ", 0), 0u) << e.Message();
  }
  EXPECT_THROW(db->GetFieldDefs("no_such_table"), Exception);
  try {
    db->GetProcedureNames();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "TDacMySQLDatabase.GetProcedureNames not implemented. Stored procedure are "
              "implemtend only in MySQL 5.0");
  }
}

class MyTransactions : public MyFixture {
 protected:
  void SetUp() override {
    MyFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // The engine is named because rollback needs InnoDB, whatever default the server has.
    Exec("create table " + table + " (id int) engine=InnoDB");
  }
  void Insert(int id) { Exec("insert into " + table + " values (" + std::to_string(id) + ")"); }
  // Another session sees committed rows only, so this count tells a commit from a row that is
  // merely visible to its own connection.
  std::string CountFromOtherSession() {
    return RowsFromOtherSession("select count(*) from " + table)[0][0];
  }
};

// Two starts make a depth of 2. The first Commit lowers it to 1 and the row stays hidden from
// others; the second reaches 0 and makes it visible.
TEST_F(MyTransactions, OnlyTheLastCommitCommitsAndAutocommitComesBack) {
  db->StartTransaction();
  db->StartTransaction();
  Insert(1);
  db->Commit();
  EXPECT_EQ(db->TransactionCount(), 1);
  EXPECT_EQ(CountFromOtherSession(), "0");
  db->Commit();
  EXPECT_EQ(db->TransactionCount(), 0);
  EXPECT_EQ(CountFromOtherSession(), "1");
  Insert(2);  // outside a transaction: committed at once
  EXPECT_EQ(CountFromOtherSession(), "2");
}

TEST_F(MyTransactions, RollbackUndoesAtOnceWhateverTheDepth) {
  db->StartTransaction();
  db->StartTransaction();
  Insert(1);
  db->Rollback();
  EXPECT_EQ(db->TransactionCount(), 0);
  db->Commit();  // nothing open: nothing happens
  EXPECT_EQ(CountFromOtherSession(), "0");
  // The count is 1 and not 0, so autocommit is back after the rollback, and 1 and not 2, so the
  // first row is really gone.
  Insert(2);
  EXPECT_EQ(CountFromOtherSession(), "1");
}

TEST_F(MyTransactions, ForceCommitAndTransactionsSwitchedOff) {
  db->StartTransaction();
  db->StartTransaction();
  Insert(1);
  // One call ends both levels and commits, where Commit would have lowered the depth to 1.
  db->ForceCommit();
  EXPECT_EQ(db->TransactionCount(), 0);
  EXPECT_EQ(CountFromOtherSession(), "1");

  // With the support switched off a start is not even counted. The insert is stored at once and
  // the rollback has nothing to undo, so both rows remain.
  Ref<TDacMySQLDatabase> off = Connect("TransactionSupport=false");
  off->StartTransaction();
  EXPECT_EQ(off->TransactionCount(), 0);
  Exec("insert into " + table + " values (2)", off);
  off->Rollback();
  EXPECT_EQ(CountFromOtherSession(), "2");
}

// The database and query components reach the driver by the middleware word.
class MyComponents : public MyFixture {};

// Repeats the path an application takes: the component picks the driver from the middleware word,
// opens it, and passes named parameters on to it.
TEST_F(MyComponents, MiddlewareMySQLRunsNamedParameters) {
  Exec("create table " + table + " (id int, name varchar(20))");
  TDacDatabase database;
  database.SetName("MyTest");
  database.SetMiddleware("MySQL");
  TWideStrings params;
  params.SetCommaText(testsupport::MyParams());
  database.SetParams(params);
  database.Open();
  TDacQuery insert;
  insert.SetName("Insert");
  insert.SetDatabase(&database);
  insert.SQL().SetText("insert into " + table + " values (:id, :name)");
  // Types are given by parameter name before Prepare; name has none and is sent as text.
  insert.ParamTypes().SetValues("id", "INTEGER");
  insert.Prepare();
  insert.SetParamAsString("id", "3");
  insert.SetParamAsString("name", "Zo\xC3\xA9");
  insert.ExecSQL();
  TDacQuery select;
  select.SetName("Select");
  select.SetDatabase(&database);
  select.SQL().SetText("select name from " + table + " where id = :id");
  select.Prepare();
  select.SetParamAsString("id", "3");
  select.Open();
  ASSERT_FALSE(select.GetEOF());
  // The column is called name in the table, so finding it as NAME shows that the lookup ignores
  // case.
  EXPECT_EQ(select.GetFieldAsString("NAME"), "Zo\xC3\xA9");
  select.Close();
  database.Close();
}

}  // namespace
}  // namespace zolt
