// The MySQL driver's results read as the server sends them: moves, long values, an error in
// the middle of the rows, and other statements on the connection while a result is partly read.
#include <gtest/gtest.h>

#include <functional>

#include "Source/Data/DacQuery.h"
#include "tests/Data/MySQL/MyServer.h"

namespace zolt {
namespace {

using testsupport::MyFixture;

constexpr int kRows = 300;
// Row 150 holds a value longer than a column's buffer.
constexpr int kLongRow = 150;

std::string Label(int id) { return "Véhicule n°" + std::to_string(id) + " à 9 990 €"; }
std::string LongText() { return std::string(100000, 'e') + "€"; }

class MyRows : public MyFixture {
 public:
  using MyFixture::Exec;
  using MyFixture::Query;

 protected:
  void SetUp() override {
    MyFixture::SetUp();
    if (IsSkipped()) return;
    Exec("create table " + table + " (id int primary key, label varchar(60), notes longtext)");
    std::string values;
    for (int id = 1; id <= kRows; ++id)
      values += std::string(values.empty() ? "" : ",") + "(" + std::to_string(id) + ",'" +
                Label(id) + "'," + (id == kLongRow ? "concat(repeat('e', 100000), '€')" : "null") +
                ")";
    Exec("insert into " + table + " values " + values);
  }

  Ref<TDacMySQLQuery> OpenRows() {
    Ref<TDacMySQLQuery> query = Query("select id, label, notes from " + table + " order by id");
    query->Prepare();
    query->Open();
    return query;
  }
};

struct TMove {
  const char* name;
  int first;  // moves before the one looked at
  int count;
  int moved;
  int id;  // the row reached, 0 at the end
};

const TMove kMoves[] = {
    {"None", 0, 0, 0, 1},
    {"OntoTheLongRow", 0, kLongRow - 1, kLongRow - 1, kLongRow},
    {"PastTheLongRow", 0, kLongRow + 1, kLongRow + 1, kLongRow + 2},
    {"OntoTheLastRow", 10, kRows - 11, kRows - 11, kRows},
    {"OntoTheEnd", 0, kRows, kRows, 0},
    {"PastTheEnd", 5, 1000, kRows - 5, 0},
    {"AtTheEnd", kRows, 3, 0, 0},
};

TEST_F(MyRows, MovesReachTheirRowWithItsWholeValues) {
  for (const TMove& move : kMoves) {
    SCOPED_TRACE(move.name);
    Ref<TDacMySQLQuery> query = OpenRows();
    query->MoveBy(move.first);
    EXPECT_EQ(query->MoveBy(move.count), move.moved);
    EXPECT_EQ(query->GetEOF(), move.id == 0);
    if (move.id == 0) continue;
    EXPECT_EQ(query->GetFieldNoAsString(0), std::to_string(move.id));
    EXPECT_EQ(query->GetFieldNoAsString(1), Label(move.id));
    EXPECT_EQ(query->GetFieldNoAsString(2), move.id == kLongRow ? LongText() : "");
    query->Close();
  }
}

// What another statement does on the connection while the rows are partly read.
struct TInterleaved {
  const char* name;
  std::function<void(MyRows&, TDacMySQLDatabase&, const std::string& table)> run;
};

const TInterleaved kInterleaved[] = {
    {"Select",
     [](MyRows& test, TDacMySQLDatabase&, const std::string& table) {
       Ref<TDacMySQLQuery> count = test.Query("select count(*) from " + table);
       count->Prepare();
       count->Open();
       EXPECT_EQ(count->GetFieldNoAsString(0), std::to_string(kRows));
     }},
    {"PreparedUpdate",
     [](MyRows& test, TDacMySQLDatabase&, const std::string& table) {
       test.Exec("update " + table + " set label = 'Révisée €' where id = 1");
     }},
    {"Transaction",
     [](MyRows&, TDacMySQLDatabase& db, const std::string&) {
       db.StartTransaction();
       db.Commit();
     }},
    {"Catalogue",
     [](MyRows&, TDacMySQLDatabase& db, const std::string& table) {
       EXPECT_NE(db.GetTableNames().find(table), std::string::npos);
     }},
    {"SecondResultPartlyRead",
     [](MyRows& test, TDacMySQLDatabase&, const std::string& table) {
       Ref<TDacMySQLQuery> other = test.Query("select label from " + table + " order by id desc");
       other->Prepare();
       other->Open();
       EXPECT_EQ(other->GetFieldNoAsString(0), Label(kRows));
     }},
};

TEST_F(MyRows, AnotherStatementLeavesAPartlyReadResultWhole) {
  for (const TInterleaved& step : kInterleaved) {
    SCOPED_TRACE(step.name);
    Ref<TDacMySQLQuery> query = OpenRows();
    query->MoveBy(kLongRow - 1);
    step.run(*this, *db, table);
    // The current row is kept, the rest follows it.
    EXPECT_EQ(query->GetFieldNoAsString(2), LongText());
    int id = kLongRow;
    for (; !query->GetEOF(); query->Next(), ++id)
      ASSERT_EQ(query->GetFieldNoAsString(1), Label(id));
    EXPECT_EQ(id, kRows + 1);
    query->Close();
  }
}

TEST_F(MyRows, TheServerSendsNoRowBeyondThoseWanted) {
  // The text variant is the one of a query bound before its database opened.
  Ref<TDacMySQLDatabase> late = platform::automation::MakeRef<TDacMySQLDatabase>();
  late->SetParams(testsupport::MyParams());
  Ref<TDacMySQLQuery> text = platform::automation::MakeRef<TDacMySQLQuery>();
  text->SetDatabase(late);
  late->Open();
  const struct {
    const char* name;
    Ref<TDacMySQLDatabase> on;
    Ref<TDacMySQLQuery> query;
  } variants[] = {{"Prepared", db, Query("select id, label from " + table + " order by id")},
                  {"Text", late, text}};
  text->SetSQL("select id, label from " + table + " order by id");
  for (const auto& [name, on, query] : variants) {
    SCOPED_TRACE(name);
    ASSERT_STREQ(query->Variant(), name[0] == 'P' ? "41" : "323");
    const auto wanted = [&](int rows) {
      query->SetRowsWanted(rows);
      query->Open();
      return Rows(*query).size();
    };
    EXPECT_EQ(wanted(10), 10u);
    EXPECT_EQ(wanted(-1), size_t{kRows});
    // The limit is for that one result: a statement run while it is read, the same query
    // opened again and a new session have every row.
    query->SetRowsWanted(10);
    query->Open();
    query->MoveBy(3);
    Ref<TDacMySQLQuery> other = Query("select id from " + table, on);
    other->Prepare();
    other->Open();
    EXPECT_EQ(Rows(*other).size(), size_t{kRows});
    EXPECT_EQ(Rows(*query).size(), 7u);
    query->Open();
    EXPECT_EQ(Rows(*query).size(), size_t{kRows});
    EXPECT_EQ(wanted(10), 10u);
    // A new session is told the limit again, and has none after.
    on->Close();
    on->Open();
    EXPECT_EQ(wanted(10), 10u);
    EXPECT_EQ(wanted(-1), size_t{kRows});
  }
}

struct TServerPage {
  const char* name;
  const char* rest;  // of the statement, after its table
  int skipped, wanted;
  int sentFirst;    // the first row the server sends, 0 for none
  int moved;        // by MoveBy(skipped)
  int first, last;  // the rows read after the move, none when first > last
  int all;          // the rows of the next run, without a page
};

const TServerPage kServerPages[] = {
    {"First", " order by id", 0, 11, 1, 0, 1, 11, kRows},
    {"Middle", " order by id", 100, 111, 101, 100, 101, 111, kRows},
    {"OntoTheLongRow", " order by id", kLongRow - 1, kLongRow + 10, kLongRow, kLongRow - 1,
     kLongRow, kLongRow + 10, kRows},
    {"LastPartial", " order by id", 295, 306, 296, 295, 296, kRows, kRows},
    {"ToTheEnd", " where label like 'V%' order by id", 290, -1, 291, 290, 291, kRows, kRows},
    {"PastTheEnd", " order by id", 400, 411, 1, kRows, 1, 0, kRows},
    {"OwnLimit", " order by id limit 120", 100, 111, 1, 100, 101, 120, 120},
    {"Locking", " order by id for update", 100, 111, 1, 100, 101, 111, kRows},
};

TEST_F(MyRows, TheServerLeavesOutTheRowsBeforeAPageOfAPlainSelect) {
  for (const TServerPage& page : kServerPages) {
    SCOPED_TRACE(page.name);
    Ref<TDacMySQLQuery> query = Query("select id, label, notes from " + table + page.rest);
    query->SetRowsWanted(page.wanted);
    query->SetRowsSkipped(page.skipped);
    query->Open();
    EXPECT_EQ(query->GetFieldNoAsString(0), page.sentFirst ? std::to_string(page.sentFirst) : "");
    EXPECT_EQ(query->MoveBy(page.skipped), page.moved);
    std::vector<std::vector<std::string>> expected;
    for (int id = page.first; id <= page.last; ++id)
      expected.push_back({std::to_string(id), Label(id), id == kLongRow ? LongText() : ""});
    EXPECT_EQ(Rows(*query), expected);
    // The next run without a page has every row.
    query->Open();
    EXPECT_EQ(Rows(*query).size(), static_cast<size_t>(page.all));
  }
}

TEST_F(MyRows, TheServerWaitsAnHourForAReaderOfTheRows) {
  Ref<TDacMySQLQuery> query = Query("select @@net_write_timeout");
  query->Prepare();
  query->Open();
  EXPECT_EQ(query->GetFieldNoAsString(0), "3600");
}

TEST_F(MyRows, APartlyReadResultClosedLeavesTheConnectionFree) {
  Ref<TDacMySQLQuery> query = OpenRows();
  query->MoveBy(10);
  query->Close();
  Exec("delete from " + table + " where id > 2");
  query->Open();
  EXPECT_EQ(Rows(*query).size(), 2u);
  // Closing the database with rows still coming lets them go.
  query->Open();
  db->Close();
  EXPECT_FALSE(query->GetActive());
  db->Open();
  EXPECT_EQ(RowsFromOtherSession("select count(*) from " + table),
            (std::vector<std::vector<std::string>>{{"2"}}));
}

TEST_F(MyRows, AnErrorAmongTheRowsRaisesWhereItComesAndFreesTheConnection) {
  // Row 200's value is a subquery of two rows: the server fails after sending the rows before.
  Ref<TDacMySQLQuery> query = Query(
      "select id, if(id = 200, (select 1 union select 2), label) from " + table + " order by id");
  query->Prepare();
  query->Open();
  int read = 0;
  try {
    for (; !query->GetEOF(); query->Next()) ++read;
    FAIL() << "read every row";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("TDacMySQLQuery.Next41 - ", 0), 0u) << e.Message();
    EXPECT_NE(e.Message().find("more than 1 row"), std::string::npos) << "[" << e.Message() << "]";
  }
  EXPECT_EQ(read, 199);
  query->Close();
  Ref<TDacMySQLQuery> after = Query("select label from " + table + " where id = 3");
  after->Prepare();
  after->Open();
  EXPECT_EQ(after->GetFieldNoAsString(0), Label(3));
}

}  // namespace
}  // namespace zolt
