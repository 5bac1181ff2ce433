/*
 * Checks that connection strings are parsed into ordered key and value items, composed back into
 * text and stripped of a key, with braces protecting the values that need them.
 */
#include <gtest/gtest.h>

#include "platform/ado/ConnectionString.h"

namespace platform::ado {
namespace {

TEST(ConnectionString, ParsesPlainAndBracedValues) {
  // Inside braces a semicolon is plain text and }} stands for one }, so {x}}y} reads as x}y. The
  // empty item between ;; is dropped, while Flag without a value is kept, which makes four items.
  const auto items =
      ParseConnectionString(" Provider = SQLite3 ;Database={/tmp/a;b.db};PWD={x}}y};;Flag");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].Key, "Provider");
  EXPECT_EQ(items[0].Value, "SQLite3");
  EXPECT_EQ(items[1].Value, "/tmp/a;b.db");
  EXPECT_EQ(items[2].Value, "x}y");
  EXPECT_EQ(items[3].Key, "Flag");
  EXPECT_EQ(ConnectionStringValue(items, "database"), "/tmp/a;b.db");
  EXPECT_EQ(ConnectionStringValue(items, "Missing"), "");
}

TEST(ConnectionString, ComposeBracesWhatNeedsItAndRoundTrips) {
  const std::vector<ConnectionStringItem> items{
      {"Driver", "PostgreSQL Unicode"}, {"Pwd", "a;b}c"}, {"Uid", " lead"}};
  const std::string text = ComposeConnectionString(items);
  // The leading space needs braces too, as parsing trims unbraced values.
  EXPECT_EQ(text, "Driver=PostgreSQL Unicode;Pwd={a;b}}c};Uid={ lead}");
  const auto back = ParseConnectionString(text);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[1].Value, "a;b}c");
  EXPECT_EQ(back[2].Value, " lead");
}

TEST(ConnectionString, RemovesEveryItemOfAKey) {
  auto items = ParseConnectionString("provider=A;X=1;PROVIDER=B");
  RemoveConnectionStringKey(items, "Provider");
  EXPECT_EQ(ComposeConnectionString(items), "X=1");
}

}  // namespace
}  // namespace platform::ado
