// DBExtract's pages across a result of some thousand rows in each database: the first, middle,
// straddling, last, partial and past-the-end pages, exact paging with its fish-eye list, a
// statement with its own LIMIT, rows skipped by SkipFetch or a listener on a deep page and a
// nested extract on the same data source, each with its rows, paging attributes and fetches.
#include <gtest/gtest.h>

#include "Source/Instructions/DBExtract.h"
#include "tests/Instructions/DataFixture.h"

namespace zolt::testsupport {
namespace {

constexpr int kRows = 2347;

std::string Label(int id) { return "Véhicule n°" + std::to_string(id) + " à 9 990 €"; }

std::string Records(int first, int last, int skipEvery = 0) {
  std::string xml;
  for (int id = first; id <= last; ++id)
    if (skipEvery == 0 || id % skipEvery != 0)
      xml += "<Row><ID>" + std::to_string(id) + "</ID><LABEL>" + Label(id) + "</LABEL></Row>";
  return xml;
}

struct TDeepPage {
  const char* name;
  int startingRow;
  int pageSize;     // -1: no limit
  int first, last;  // the rows written, none when first > last
  bool eof;
  int lastRow;
  int currentPage;
  int fetches;       // the extract's
  int queryFetches;  // the query's
};

const TDeepPage kPages[] = {
    {"First", 0, 10, 1, 10, false, 9, 1, 10, 11},
    {"Middle", 1200, 10, 1201, 1210, false, 1209, 121, 1210, 1211},
    {"Straddling", 995, 10, 996, 1005, false, 1004, 100, 1005, 1006},
    {"NotOnAPageStart", 333, 10, 334, 343, false, 342, 34, 343, 344},
    {"LastFull", 2337, 10, 2338, 2347, true, 2346, 234, 2347, 2347},
    {"LastPartial", 2340, 10, 2341, 2347, true, 2346, 235, 2347, 2347},
    {"PastTheEnd", 3000, 10, 1, 0, true, 2346, 301, 2347, 2347},
    {"NoLimit", 2345, -1, 2346, 2347, true, 2346, 1, 2347, 2347},
};

class DBExtractDeepPageTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Exec("CREATE TABLE " + table + " (id integer primary key, label varchar(60), kind char(1))");
    constexpr int kBatch = 400;
    for (int first = 1; first <= kRows; first += kBatch) {
      std::string values;
      for (int id = first; id < first + kBatch && id <= kRows; ++id)
        values += std::string(values.empty() ? "" : ",") + "(" + std::to_string(id) + ",'" +
                  Label(id) + "','" + (id % 3 == 0 ? "c" : "a") + "')";
      Exec("INSERT INTO " + table + " (id, label, kind) VALUES " + values);
    }
  }

  std::string Extract(int startingRow, int pageSize, const std::string& settings = "",
                      const std::string& more = "",
                      const std::string& statement = "SELECT id, label FROM TABLE ORDER BY id") {
    Context().Clear();
    Context().SetValue("Row_STARTINGROW", std::to_string(startingRow));
    Context().SetValue("Row_MAXROWS", std::to_string(pageSize));
    gram->UnPrepare();
    Prepare(Gram("<DBExtract Name=\"Row\" Kind=\"MULTIPLE\" UpperCaseElements=\"YES\" " + settings +
                 "><Statement>" + statement + "</Statement>" + more + "</DBExtract>"));
    return Bare(RunGram());
  }
  TDBExtract& Extraction() { return static_cast<TDBExtract&>(Instruction("Row")); }
};

TEST_P(DBExtractDeepPageTest, EachPageHasItsRowsAttributesAndFetches) {
  for (const TDeepPage& page : kPages) {
    SCOPED_TRACE(page.name);
    const int written = std::max(page.last - page.first + 1, 0);
    EXPECT_EQ(Extract(page.startingRow, page.pageSize),
              "<document><RowS EOF=\"" + std::string(page.eof ? "1" : "0") + "\" StartingRow=\"" +
                  std::to_string(page.startingRow) + "\" LastRow=\"" +
                  std::to_string(page.lastRow) + "\" RowCount=\"" + std::to_string(written) +
                  "\" ExactPaging=\"0\" CurrentPage=\"" + std::to_string(page.currentPage) +
                  "\" MaxRows=\"" + std::to_string(page.pageSize) + "\" RecordName=\"Row\">" +
                  Records(page.first, page.last) + "</RowS></document>");
    EXPECT_EQ(Extraction().Stats.Fetches, page.fetches);
    EXPECT_EQ(Extraction().Query->Stats().Fetches, page.queryFetches);
  }
}

TEST_P(DBExtractDeepPageTest, ExactPagingListsTheFishEyePagesOfADeepPage) {
  std::string pages;
  for (const int page : {1, 2, 3, 13, 14, 15, 16, 17, 18, 19, 21, 22, 23, 24})
    pages += "<Page>" + std::to_string(page) + "</Page>";
  EXPECT_EQ(Extract(1500, 100, "ExactPaging=\"1\" ExactPagingFishEye=\"1\""),
            "<document><RowS EOF=\"0\" StartingRow=\"1500\" LastRow=\"1599\" ExactPaging=\"1\" "
            "RowCount=\"2347\" PageCount=\"24\" PageID=\"Row_5000000000\" CurrentPage=\"16\" "
            "MaxRows=\"100\" RecordName=\"Row\">" +
                Records(1501, 1600) + "</RowS><PageItems PageID=\"Row_5000000000\">" + pages +
                "</PageItems></document>");
}

TEST_P(DBExtractDeepPageTest, ExactPagingAndAStatementsOwnLimitKeepTheirLastPages) {
  const auto pages = [](std::initializer_list<int> numbers) {
    std::string items;
    for (const int page : numbers) items += "<Page>" + std::to_string(page) + "</Page>";
    return "<PageItems PageID=\"Row_5000000000\">" + items + "</PageItems>";
  };
  const std::string exact = "ExactPaging=\"1\" ExactPagingFishEye=\"1\"";
  const struct {
    const char* name;
    int startingRow;
    std::string settings, statement, expected;
  } cases[] = {
      {"ExactLastPartial", 2340, exact, "SELECT id, label FROM TABLE ORDER BY id",
       "<document><RowS EOF=\"1\" StartingRow=\"2340\" LastRow=\"2346\" ExactPaging=\"1\" "
       "RowCount=\"2347\" PageCount=\"235\" PageID=\"Row_5000000000\" CurrentPage=\"235\" "
       "MaxRows=\"10\" RecordName=\"Row\">" +
           Records(2341, 2347) + "</RowS>" + pages({1, 2, 3, 232, 233, 234, 235}) + "</document>"},
      {"ExactPastTheEnd", 3000, exact, "SELECT id, label FROM TABLE ORDER BY id",
       "<document><RowS EOF=\"1\" StartingRow=\"3000\" LastRow=\"2346\" ExactPaging=\"1\" "
       "RowCount=\"2347\" PageCount=\"235\" PageID=\"Row_5000000000\" CurrentPage=\"301\" "
       "MaxRows=\"10\" RecordName=\"Row\"></RowS>" +
           pages({1, 2, 3}) + "</document>"},
      {"OwnLimit", 1495, "", "SELECT id, label FROM TABLE ORDER BY id LIMIT 1500",
       "<document><RowS EOF=\"1\" StartingRow=\"1495\" LastRow=\"1499\" RowCount=\"5\" "
       "ExactPaging=\"0\" CurrentPage=\"150\" MaxRows=\"10\" RecordName=\"Row\">" +
           Records(1496, 1500) + "</RowS></document>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Extract(c.startingRow, 10, c.settings, "", c.statement), c.expected);
  }
}

TEST_P(DBExtractDeepPageTest, RowsDroppedBySkipFetchOrABeforeRowListenerLengthenADeepPage) {
  // Rows 1503 and 1506 are dropped: the page of five ends past them.
  const std::string expected =
      "<document><RowS EOF=\"0\" StartingRow=\"1500\" LastRow=\"1506\" RowCount=\"5\" "
      "ExactPaging=\"0\" CurrentPage=\"301\" MaxRows=\"5\" RecordName=\"Row\">" +
      Records(1501, 1507, 3) + "</RowS></document>";
  EXPECT_EQ(Extract(1500, 5, "", "<SkipFetch>(ID = '1503') OR (ID = '1506')</SkipFetch>"),
            expected);
  EXPECT_EQ(Extraction().Stats.Fetches, 1507);
  collection->AddHook("Orders.Row.BeforeInternalInstruction", [&](const auto&, const auto&) {
    const std::string id = Context().GetValue("ID");
    if (id == "1503" || id == "1506")
      Context().SetValue("Orders.Row.BeforeInternalInstruction.Skip", "1");
  });
  EXPECT_EQ(Extract(1500, 5), expected);
  EXPECT_EQ(Extraction().Stats.Fetches, 1507);
}

TEST_P(DBExtractDeepPageTest, ANestedExtractOnTheSameDataSourceRunsForEachRowOfADeepPage) {
  const std::string xml = Extract(
      2000, 3, "",
      "<DBExtract Name=\"Kind\" UpperCaseElements=\"YES\"><Params><Param><Name>ID</Name>"
      "<Type>INTEGER</Type></Param></Params><Statement>SELECT kind FROM TABLE WHERE id = :ID"
      "</Statement></DBExtract>");
  std::string rows;
  for (const int id : {2001, 2002, 2003})
    rows += "<Row><ID>" + std::to_string(id) + "</ID><LABEL>" + Label(id) + "</LABEL><Kind><KIND>" +
            (id % 3 == 0 ? "c" : "a") + "</KIND></Kind></Row>";
  EXPECT_EQ(xml,
            "<document><RowS EOF=\"0\" StartingRow=\"2000\" LastRow=\"2002\" RowCount=\"3\" "
            "ExactPaging=\"0\" CurrentPage=\"667\" MaxRows=\"3\" RecordName=\"Row\">" +
                rows + "</RowS></document>");
}

INSTANTIATE_TEST_SUITE_P(Databases, DBExtractDeepPageTest, kBackends, BackendCaseName);

}  // namespace
}  // namespace zolt::testsupport
