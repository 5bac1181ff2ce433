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

TEST(Unicode, SameUnicodeTextComparesTheUpperCaseForms) {
  struct Case {
    std::string a, b;
    bool same;
  };
  for (const Case& c : std::vector<Case>{
           {"Field_1", "FIELD_1", true},
           {"Field_1", "Field_2", false},
           {"Name", "Names", false},
           {"@[", "`{", false},                   // the neighbours of the ASCII letters do not fold
           {"Caf\xC3\xA9", "CAF\xC3\x89", true},  // é and É
           {"\xC4\xB1"
            "d",
            "ID", true},  // dotless i upper-cases to I
           {"Stra\xC3\x9F"
            "e",
            "STRASSE", false},        // one-to-one: ß stays ß
           {"a\x01", "a", false},     // no character is ignorable
           {"a\xFF", "A\xFF", true},  // ill-formed bytes compare as themselves
           {"", "", true},
       }) {
    EXPECT_EQ(SameUnicodeText(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(SameUnicodeText(c.b, c.a), c.same) << c.b << " / " << c.a;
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
