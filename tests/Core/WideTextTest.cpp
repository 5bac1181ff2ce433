#include <gtest/gtest.h>

#include "Source/Core/WideText.h"

namespace zolt {
namespace {

const std::string kText = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a, é, an emoji (two units), z

TEST(WideText, CountsUtf16CodeUnits) {
  EXPECT_EQ(WideLength(kText), 5u);
  EXPECT_EQ(WideLength(""), 0u);
  EXPECT_EQ(WideLength("\xFF"), 1u);  // an ill-formed byte counts as one unit
}

TEST(WideText, OffsetsNeverSplitACharacter) {
  struct Case {
    size_t unit, offset;
  };
  for (const Case& c : std::vector<Case>{{0, 0}, {1, 1}, {2, 3}, {3, 3}, {4, 7}, {5, 8}, {9, 8}})
    EXPECT_EQ(WideOffset(kText, c.unit), c.offset) << c.unit;
  EXPECT_EQ(WideIndex(kText, 7), 4u);
  EXPECT_EQ(WideIndex(kText, 100), 5u);
}

TEST(WideText, CopyByUnits) {
  EXPECT_EQ(WideCopy(kText, 2, 1), "\xC3\xA9");
  EXPECT_EQ(WideCopy(kText, 0, 2), "a\xC3\xA9");
  EXPECT_EQ(WideCopy(kText, 2, 2), "\xC3\xA9");  // the pair does not fit whole
  EXPECT_EQ(WideCopy(kText, 3, 10), "\xF0\x9F\x98\x80z");
  EXPECT_EQ(WideCopy(kText, 9, 1), "");
  EXPECT_EQ(WideCopy(kText, 1, 0), "");
}

TEST(WideText, ComparesByUtf16CodeUnitsWithRegardToCase) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"", "", 0},
      {"abc", "abc", 0},
      {"10", "9", -1},                           // no numbers: '1' < '9'
      {"a", "Z", 1},                             // lower case after upper case
      {"ab", "abc", -1},                         // a prefix first
      {"\xC3\xA9", "e", 1},                      // é after e
      {"\xF0\x9F\x98\x80", "\xEF\xBC\xA1", -1},  // a surrogate pair before U+FF21
      {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", 1},
      {"\xFF", "\xEF\xBF\xBD", 0},  // an ill-formed byte as U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideCompareUnits(c.a, c.b), c.order) << c.a << " / " << c.b;
    EXPECT_EQ(WideCompareUnits(c.b, c.a), -c.order) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace zolt
