/*
 * Checks how name=value lines become the connection string that libpq reads, and which names are
 * refused. ConnInfoOf feeds literal lines through a TWideStrings to BuildConnInfo, and the result
 * is compared whole, trailing blank included. CheckParamNames is tested separately, by the message
 * of the exception it throws.
 */
#include "Source/Data/PostgreSQL/ConnInfo.h"

#include <gtest/gtest.h>

#include <memory>

#include "Source/Core/WideStrings.h"

namespace zolt::PostgreSQL {
namespace {

std::string ConnInfoOf(std::initializer_list<const char*> lines) {
  TWideStrings params;
  for (const char* line : lines) params.Add(line);
  return BuildConnInfo(params);
}

TEST(ConnInfo, PassesTheKnownKeysInTheirOrder) {
  // The lines run in the reverse of the expected order, so the output order cannot come from the
  // list. Foo is dropped here without an error.
  EXPECT_EQ(
      ConnInfoOf({"Foo=1", "password=pw", "user=app", "dbname=shop", "port=5433", "host=db1"}),
      "host=db1 port=5433 dbname=shop user=app password=pw ");
}

// libpq refuses "Host" and "DBName": the keys go out in its own case, whatever the file wrote.
TEST(ConnInfo, WritesTheKeysInLibpqsCaseAndLeavesEmptyValuesOut) {
  EXPECT_EQ(ConnInfoOf({"Host=db1", "PORT=", "DBName=shop", "SSLMode=require"}),
            "host=db1 dbname=shop sslmode=require ");
}

TEST(ConnInfo, RefusesANameTheDriverWouldDropAndListsTheKeysItTakes) {
  const auto paramsWith = [](const char* extra) {
    auto params = std::make_unique<TWideStrings>();
    for (const char* line : {"host=db1", "USESYSTEMTABLES=PG", "CheckDuplicatedParams=0", extra})
      params->Add(line);
    return params;
  };
  EXPECT_NO_THROW(CheckParamNames(*paramsWith("DbName=shop")));
  for (const char* foreign : {"Server=db1", "Database=shop", "Port =5432"}) {
    const auto wrong = paramsWith(foreign);
    try {
      CheckParamNames(*wrong);
      ADD_FAILURE() << foreign << " was taken";
    } catch (const Exception& e) {
      // The name is cut at the '=' and nothing is trimmed: "Port =5432" gives "Port " with its
      // blank, which is not the key port.
      const std::string name(foreign, std::string_view(foreign).find('='));
      EXPECT_NE(e.Message().find("unknown parameter \"" + name + "\""), std::string::npos)
          << e.Message();
      EXPECT_NE(e.Message().find("host, hostaddr, port, dbname"), std::string::npos) << e.Message();
    }
  }
}

TEST(ConnInfo, QuotesValuesThatCouldEndEarlyOrAddKeywords) {
  EXPECT_EQ(ConnInfoOf({"password=a b'c\\d"}), "password='a b\\'c\\\\d' ");
  // Unquoted, libpq would read dbname=other as a second keyword and connect elsewhere.
  EXPECT_EQ(ConnInfoOf({"user=x dbname=other"}), "user='x dbname=other' ");
  EXPECT_EQ(ConnInfoOf({"options=-c search_path=a"}), "options='-c search_path=a' ");
}

}  // namespace
}  // namespace zolt::PostgreSQL
