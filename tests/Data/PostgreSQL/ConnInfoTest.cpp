#include "Source/Data/PostgreSQL/ConnInfo.h"

#include <gtest/gtest.h>

#include "Source/Core/WideStrings.h"

namespace zolt::PostgreSQL {
namespace {

std::string ConnInfoOf(std::initializer_list<const char*> lines) {
  TWideStrings params;
  for (const char* line : lines) params.Add(line);
  return BuildConnInfo(params);
}

TEST(ConnInfo, PassesTheKnownKeysInTheirOrder) {
  EXPECT_EQ(
      ConnInfoOf({"Foo=1", "password=pw", "user=app", "dbname=shop", "port=5433", "host=db1"}),
      "host=db1 port=5433 dbname=shop user=app password=pw ");
}

TEST(ConnInfo, KeepsTheNameAsWrittenAndLeavesEmptyValuesOut) {
  EXPECT_EQ(ConnInfoOf({"Host=db1", "port=", "sslmode=require"}), "Host=db1 sslmode=require ");
}

TEST(ConnInfo, QuotesValuesThatCouldEndEarlyOrAddKeywords) {
  EXPECT_EQ(ConnInfoOf({"password=a b'c\\d"}), "password='a b\\'c\\\\d' ");
  EXPECT_EQ(ConnInfoOf({"user=x dbname=other"}), "user='x dbname=other' ");
  EXPECT_EQ(ConnInfoOf({"options=-c search_path=a"}), "options='-c search_path=a' ");
}

}  // namespace
}  // namespace zolt::PostgreSQL
