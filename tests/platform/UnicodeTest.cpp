#include <gtest/gtest.h>

#include "platform/os/Unicode.h"

namespace platform::os {
namespace {

TEST(Unicode, SameLocaleAgreesWithTheCollator) {
  struct Case {
    std::string a, b;
    bool ignoreCase, same;
  };
  for (const Case& c : std::vector<Case>{
           {"Name", "NAME", true, true},
           {"Name", "NAME", false, false},
           {"Name", "Names", true, false},
           {"a\x01", "a", false, true},  // control characters are ignorable in the collation
           {"\xC3\x89", "\xC3\xA9", true, true},
           {"e\xCC\x81", "\xC3\xA9", false, true},  // canonically equivalent forms
           {"", "", false, true},
       }) {
    EXPECT_EQ(SameLocale(c.a, c.b, c.ignoreCase), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(CompareLocale(c.a, c.b, c.ignoreCase) == 0, c.same) << c.a << " / " << c.b;
  }
}

TEST(Unicode, CaseMappingKeepsLengthsAndIllFormedBytes) {
  EXPECT_EQ(UpperCase("\xC4\xB1"), "I");  // dotless i upper-cases to I: same UTF-16 length
  EXPECT_EQ(UpperCase("a\xFF"
                      "b"),
            "A\xFF"
            "B");
  EXPECT_EQ(LowerCase("\xC3\x9F\xC3\x80"), "\xC3\x9F\xC3\xA0");
}

}  // namespace
}  // namespace platform::os
