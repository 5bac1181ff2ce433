/*
 * Pins how the string builders grow, cut and presize their buffer while the text stays intact.
 * Capacity is checked next to the content, because GetString also changes it.
 */
#include <gtest/gtest.h>

#include "Source/Core/StringBuilder.h"

namespace zolt {
namespace {

// A growing append sets the capacity to s + s / 4 in whole numbers, where s is the length needed:
// 225 + 56 = 281, 6 + 1 = 7, 1 + 0 = 1.
TEST(StringBuilder, GrowsToAQuarterAboveWhatIsNeeded) {
  struct Case {
    std::vector<size_t> appends;
    size_t capacity;
  };
  for (const Case& c : std::vector<Case>{
           {{300}, 375},
           {{1}, 1},
           {{4}, 5},
           {{4, 1}, 5},        // fits
           {{4, 1, 1}, 7},     // s = 5 + 1
           {{100, 100}, 281},  // 125, then s = 225
       }) {
    TStringBuilder builder;
    std::string expected;
    for (size_t n : c.appends) {
      const std::string piece(n, 'x');
      builder.Append(piece);
      expected += piece;
    }
    EXPECT_EQ(builder.Capacity(), c.capacity);
    EXPECT_EQ(builder.GetString(), expected);
  }
}

TEST(StringBuilder, AppendPartAndReuseAfterGetString) {
  TWideStringBuilder builder;
  builder.Append("");
  EXPECT_EQ(builder.Capacity(), 0u);
  // The start counts from 1, so 2 and 3 select "ell".
  builder.AppendPart("hello", 2, 3);
  builder.AppendPart("hello", 6, 1);  // start beyond the end
  builder.AppendPart("hello", 1, 0);
  EXPECT_EQ(builder.GetString(), "ell");
  EXPECT_EQ(builder.Capacity(), 3u);  // cut to the used length
  // The buffer is exactly full after the cut, so this append has to grow it again.
  builder.Append("\xC3\xA9");
  EXPECT_EQ(builder.GetString(), "ell\xC3\xA9");
}

TEST(StringBuilder, SetCapacityPresizes) {
  TWideStringBuilder builder;
  builder.SetCapacity(64);
  builder.Append(std::string(64, 'a'));
  EXPECT_EQ(builder.Capacity(), 64u);
  builder.SetCapacity(10);  // never below the used length
  EXPECT_EQ(builder.Capacity(), 64u);
  EXPECT_EQ(builder.GetString().size(), 64u);
}

}  // namespace
}  // namespace zolt
