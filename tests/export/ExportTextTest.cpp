#include "export/ExportText.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fennix::ExportText {
namespace {

TEST(ReplaceText, ReplacesEveryOccurrenceWithAsciiLettersInAnyCase) {
  struct Case {
    const char *text, *find, *replacement, *expected;
  } cases[] = {
      {"<NomPhoto1>a</NomPhoto1><nomphoto1>b</NOMPHOTO1>", "</NomPhoto1>", "</Photo>",
       "<NomPhoto1>a</Photo><nomphoto1>b</Photo>"},
      {"<idNVO>042</idNVO>", "<idNVO>", "<id-VO>", "<id-VO>042</idNVO>"},
      {"aaaa", "aa", "b", "bb"},                   // left to right, no overlap
      {"no tag here", "<x>", "y", "no tag here"},  // nothing found: the text as it is
      {"<A><a>", "<a>", "", ""},
      {"Ébène ébène", "ébène", "x", "Ébène x"},  // only a to z have another case
      {"<PHOTO></PHOTO><PHOTO>u</PHOTO>", "<PHOTO></PHOTO>", "", "<PHOTO>u</PHOTO>"},
      {"ends with <b", "<b>", "", "ends with <b"},
      {"<a>x<A>", "<a>", "<long>", "<long>x<long>"},  // longer: made in a new buffer
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceText(c.text, c.find, c.replacement), c.expected) << c.text << " / " << c.find;
    std::string text = c.text;
    ReplaceTextIn(text, c.find, c.replacement);
    EXPECT_EQ(text, c.expected) << "in place: " << c.text << " / " << c.find;
  }
}

TEST(ApplyPatches, AppliesThePatchesInOrder) {
  constexpr TTextPatch patches[] = {{"<a>", "<b>"}, {"<b>", "<c>"}};
  EXPECT_EQ(ApplyPatches("<a><b>", patches), "<c><c>");
}

TEST(ReplaceTags, RenamesWholeTagsInOnePassAsThePatchesWouldInOrder) {
  constexpr TTextPatch patches[] = {{"</NomPhoto1>", "</Photo>"},
                                    {"<NomPhoto1>", "<Photo Num=\"1\">"},
                                    {"<idNVO>", "<id-VO>"},
                                    {"</idNVO>", "</id-VO>"},
                                    {"<idNVO>", "<never>"}};
  const std::string text =
      "<?xml version=\"1.0\"?>\r\n<a><IDNVO>042</idnvo><NomPhoto1 x=\"1\">u</NomPhoto1>"
      "<NomPhoto1>a &lt; b</NomPhoto1><idNVO2/><!-- <idNVO> --><b>x > y</b><idNVO>";
  const std::string expected =
      "<?xml version=\"1.0\"?>\r\n<a><id-VO>042</id-VO><NomPhoto1 x=\"1\">u</Photo>"
      "<Photo Num=\"1\">a &lt; b</Photo><idNVO2/><!-- <id-VO> --><b>x > y</b><id-VO>";
  EXPECT_EQ(ReplaceTags(text, patches), expected);
  EXPECT_EQ(ApplyPatches(text, patches), expected);
  EXPECT_EQ(ReplaceTags("no tags < here", patches), "no tags < here");
}

TEST(NumberValue, ReadsNumbersAsXPathDoes) {
  struct Case {
    const char* text;
    double expected;  // NaN: not a number
  } cases[] = {
      {"42", 42},   {"042", 42},   {" 7\t", 7}, {"4.0", 4},   {"-3", -3},     {".5", 0.5},
      {"2.", 2},    {"", NAN},     {"  ", NAN}, {"abc", NAN}, {"4 2", NAN},   {"+1", NAN},
      {"1e3", NAN}, {"0x10", NAN}, {"-", NAN},  {".", NAN},   {"1.2.3", NAN},
  };
  for (const Case& c : cases) {
    const double value = NumberValue(c.text);
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(value)) << '"' << c.text << "\" gives " << value;
    else
      EXPECT_EQ(value, c.expected) << '"' << c.text << '"';
  }
}

TEST(IsPlainFileName, AcceptsOnlyNamesThatStayInTheirFolder) {
  for (const char* name : {"101_1.jpg", "photo m.JPG", "é.jpg", ".hidden", "a.b.c"})
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  for (const char* name : {"", "../x.jpg", "..", "a/b.jpg", "/etc/passwd", "a\\b.jpg", "x..jpg",
                           "a\tb.jpg", "a\nb.jpg", "a\x7f.jpg"})
    EXPECT_FALSE(IsPlainFileName(name)) << name;
}

TEST(AttributeValue, EscapesWhatADoubleQuotedAttributeCannotHold) {
  EXPECT_EQ(AttributeValue("A&B <C> \"D\" 'E'"), "A&amp;B &lt;C> &quot;D&quot; 'E'");
}

}  // namespace
}  // namespace fennix::ExportText
