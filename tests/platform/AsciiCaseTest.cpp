/*
 * Checks that comparing, prefix matching, searching and case change treat A to Z and a to z alike
 * and leave other bytes alone, with accented letters spelled as UTF-8 bytes so that a fold going
 * beyond ASCII fails a row.
 */
#include "platform/os/AsciiCase.h"

#include <gtest/gtest.h>

namespace platform::os {
namespace {

TEST(AsciiCase, OnlyAsciiLettersFold) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Content-Type", "content-type", true},
      {"HTTP", "http", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"a-b", "a_b", false},
      {"@[`{", "`{@[", false},                // the neighbours of the letters do not fold
      {"Caf\xC3\xA9", "CAF\xC3\x89", false},  // é and É are no ASCII letters
      {"Caf\xC3\xA9", "cAF\xC3\xA9", true},
  };
  for (const Case& c : cases) EXPECT_EQ(SameAsciiText(c.a, c.b), c.same) << c.a << " / " << c.b;
  EXPECT_TRUE(StartsWithAsciiText("PassWord=x", "password"));
  EXPECT_FALSE(StartsWithAsciiText("pass", "password"));
  constexpr size_t npos = std::string_view::npos;
  EXPECT_EQ(FindAsciiText("<HEAD><Meta charset=x>", "<meta"), 6u);
  // The result counts from the start of the whole text, not from the given start: searching from 1
  // misses the tag at 0 and gives 8, the length of "<meta a>".
  EXPECT_EQ(FindAsciiText("<meta a><META b>", "<meta", 1), 8u);
  EXPECT_EQ(FindAsciiText("<meta", "<meta", 1), npos);
  EXPECT_EQ(FindAsciiText("abc", "abc", 4), npos);  // a start past the end finds nothing
  EXPECT_EQ(FindAsciiText("abc", "", 3), 3u);
  EXPECT_EQ(FindAsciiText("CAF\xC3\x89", "caf\xC3\xA9"), npos);
  EXPECT_EQ(AsciiUpperCase("gzip, x-Gzip \xC3\xA9"), "GZIP, X-GZIP \xC3\xA9");
  EXPECT_EQ(AsciiLowerCase("DIRECT Proxy \xC3\x89"), "direct proxy \xC3\x89");
}

}  // namespace
}  // namespace platform::os
