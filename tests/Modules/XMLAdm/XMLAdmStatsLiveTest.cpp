// The service page's query figures after real runs of a data instruction against the live
// PostgreSQL and MariaDB servers, summed over a pool of two collections.

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "Source/Modules/XMLAdm/XMLAdmStatsPages.h"
#include "tests/Data/MySQL/MyServer.h"
#include "tests/Data/PostgreSQL/PgServer.h"
#include "tests/Server/DispatchFixture.h"
#include "tests/support/FailureOf.h"

namespace zolt::testsupport {
namespace {

enum class TLiveServer { PostgreSQL, MariaDB };

// Supplies the suffix of the test name, which googletest allows to hold only letters, digits and
// underscores.
std::string LiveServerName(const ::testing::TestParamInfo<TLiveServer>& info) {
  return info.param == TLiveServer::PostgreSQL ? "PostgreSQL" : "MariaDB";
}

// Runs the test once per server. The connection check creates, fills and drops the table, while
// the service reaches the same database through the data source Cars.
class XMLAdmStatsLiveTest : public DispatchTest, public ::testing::WithParamInterface<TLiveServer> {
 protected:
  XMLAdmStatsLiveTest() {
    // Optional because the server depends on GetParam(), so the member is filled in the
    // constructor body and then lives as long as the fixture.
    needs_.emplace(GetParam() == TLiveServer::PostgreSQL ? Server::Postgres : Server::MySQL);
  }
  void SetUp() override {
    DispatchTest::SetUp();
    TWideStrings params;
    if (GetParam() == TLiveServer::PostgreSQL) {
      ZOLT_REQUIRE_PG();
      PgParams(params);
      check.SetMiddleware("PostgreSQL");
    } else {
      ZOLT_REQUIRE_SERVER(!Env("ZOLT_MYSQL_PORT").empty(),
                          "MariaDB test server missing (ZOLT_MYSQL_PORT not set)",
                          "no MariaDB test server: run scripts/services start first");
      params.SetCommaText(MyParams());
      check.SetMiddleware("MySQL");
    }
    check.SetName("Check");
    check.SetParams(params);
    check.Open();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The modulo keeps the number to eight digits, so the name has at most 11 + 8 = 19 characters.
    // The test name includes the server suffix, so the hash differs between servers as well.
    table = "t_admstats_" + std::to_string(std::hash<std::string>{}(info->name()) % 100000000);
    // A table left by a run that was cut short would make the create fail.
    Exec(check, "drop table if exists " + table);
    Exec(check, "create table " + table + " (id integer)");
    for (int id = 1; id <= 3; ++id)
      Exec(check, "insert into " + table + " values (" + std::to_string(id) + ")");

    // The parameters of check are written out again as elements, so the service connects with the
    // same settings as the setup.
    std::string paramElements;
    for (int i = 0; i < params.Count(); ++i)
      paramElements += Param(params.Names(i), params.ValueFromIndex(i));
    SetDataSources(Element("DataSource", Element("Name", "Cars") +
                                             Element("Middleware", check.Middleware()) +
                                             Element("Params", paramElements)));
    WriteServices(
        "Shop", {Service("Listing", "<DBExtract Name=\"Cars\"><Statement>select id from " + table +
                                        "</Statement></DBExtract>")});
  }
  void TearDown() override {
    // The pools go first, so that no collection is still using the table when it is dropped.
    application.app.Pools.clear();
    // SetUp can end before the connection is open; there is then no table to drop.
    if (check.GetConnected()) {
      Exec(check, "drop table if exists " + table);
      check.Close();
    }
    DispatchTest::TearDown();
  }

  std::optional<NeedsServer> needs_;
  TDacDatabase check;
  std::string table;
};

TEST_P(XMLAdmStatsLiveTest, TheServicePageSumsTheQueryRunsOfEveryCollection) {
  TXMLCollectionPool& pool = MakePool("User", 2);
  // Two runs on each collection: each serves one request at a time, the pool picks a free one.
  for (int i = 0; i < 2; ++i)
    for (int c = 0; c < 2; ++c) {
      const auto request = NewRequest();
      TXMLCollection* collection = CollectionOf(pool, c);
      collection->SetXMLRequest(request.get());
      const std::string failure = FailureOf([&] { collection->Execute("Listing"); });
      // Detached before the ASSERT, so a failed run does not leave the collection pointing at a
      // request that is about to go.
      collection->SetXMLRequest(nullptr);
      ASSERT_EQ(failure, "") << request->LogXML();
    }
  const auto caller = NewRequest();
  caller->Context()->SetValue("XMLService", "Listing");
  const IXMLCursor::Ref output = Document("<Output/>");
  XMLAdmStatsPages::WriteStatsXMLService(caller.get(), *caller->Context(), output);
  const IXMLCursor::Ref cars = output->Select("XMLServiceStats/XMLInstruction[Name='Cars']");
  ASSERT_EQ(cars->Count(), 1) << output->PrettyXML();
  // Two rounds over two collections make four requests.
  EXPECT_EQ(output->GetValue("XMLServiceStats/RequestCount"), "4");
  EXPECT_EQ(cars->GetValue("RequestCount"), "4");
  EXPECT_EQ(cars->GetValue("Statement/LINE"), "select id from " + table);
  EXPECT_EQ(cars->GetValue("Query/RequestCount"), "4");
  // Each of the four runs reads the three rows inserted in SetUp: 4 x 3 = 12 fetches, and 12 / 4 =
  // 3 per request.
  EXPECT_EQ(cars->GetValue("Query/Fetches"), "12");
  EXPECT_EQ(cars->GetValue("Query/AverageFetchesPerRequest"), "3");
  EXPECT_EQ(cars->GetValue("Query/OpenRequestCount"), "4");
}

INSTANTIATE_TEST_SUITE_P(Servers, XMLAdmStatsLiveTest,
                         ::testing::Values(TLiveServer::PostgreSQL, TLiveServer::MariaDB),
                         LiveServerName);

}  // namespace
}  // namespace zolt::testsupport
