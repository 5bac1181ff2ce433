/*
 * Checks the text helpers: replacing and searching, number parsing, escaping for markup and
 * scripts, code page conversion, accents, placeholders, string lists and MD5. Strings are UTF-8,
 * but positions count UTF-16 units and some results depend on the system code page. Where the
 * exact form matters the tests compare literals; for attribute values and XPath literals they also
 * read the result back through TXMLCursor, which shows that the escaped text still means the same.
 */
#include <gtest/gtest.h>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLUtilsText.h"
#include "platform/os/CodePage.h"
#include "platform/os/NumberFormat.h"

namespace zolt::XMLUtils {
namespace {

// Matching folds case beyond ASCII, and the search goes on after each replaced part: "aaa" with
// "aa" gives "xa". The new text goes in literally, so "$0" has no special meaning. An empty search
// text changes nothing.
TEST(XMLUtilsText, StringReplaceIgnoresCase) {
  struct Case {
    std::string text, oldText, newText, expected;
  };
  for (const Case& c : std::vector<Case>{
           {"Hello world", "WORLD", "there", "Hello there"},
           {"aAaA", "aa", "b", "bb"},
           {"aaa", "aa", "x", "xa"},  // no overlap
           {"abc", "", "x", "abc"},
           {"abc", "abc", "", ""},
           {"x\xC3\xA9t\xC3\xA9x", "\xC3\x89T\xC3\x89", "summer", "xsummerx"},  // été
           {"Ab-ab-AB", "ab", "<$0>", "<$0>-<$0>-<$0>"},
           {"no match", "zz", "y", "no match"},
           // An ASCII word among other characters, matched by those whose upper case it is.
           {"Privil\xC3\xA8ge 5 portes \xC3\xA9t\xC3\xA9", "PORTES", "\xC3\xA9",
            "Privil\xC3\xA8ge 5 \xC3\xA9 \xC3\xA9t\xC3\xA9"},
           {"\xC4\xB1n In", "in", "x", "x x"},                     // the dotless i upper-cases to I
           {"ro\xC5\xBF\xC3\xA8 ros", "ros", "-", "-\xC3\xA8 -"},  // the long s to S
           {"a\xC3"
            "b\xFF"
            "ab",
            "ab", "x",
            "a\xC3"
            "b\xFF"
            "x"},  // ill-formed bytes stay as they are
       }) {
    EXPECT_EQ(StringReplace(c.text, c.oldText, c.newText), c.expected) << c.text;
  }
}

// The default of -1 comes back for empty text, a leading space, trailing letters and a value too
// large for an int, while a leading sign is accepted.
TEST(XMLUtilsText, StrToIntDefTakesOnlyWholeDecimalIntegers) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"5000", 5000}, {"+12", 12},  {"-3", -3},  {"", -1},
      {"abc", -1},    {"12ms", -1}, {" 12", -1}, {"99999999999", -1},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(StrToIntDef(text, -1), expected) << text;
}

TEST(XMLUtilsText, StrToIntAndStrToInt64RaiseForAnythingButAWholeIntegerInTheirRange) {
  EXPECT_EQ(StrToInt("+41"), 41);
  EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64("4294967296"), int64_t{1} << 32);
  const struct {
    const char* text;
    // True sends the text to StrToInt64, false to StrToInt. 2147483648 is one more than the 32-bit
    // maximum and 9223372036854775808 one more than the 64-bit maximum.
    bool wide;
  } refused[] = {{"", false},           {"abc", false}, {" 1", false},
                 {"2147483648", false}, {"1.5", true},  {"9223372036854775808", true}};
  for (const auto& c : refused) {
    try {
      if (c.wide)
        StrToInt64(c.text);
      else
        StrToInt(c.text);
      ADD_FAILURE() << c.text;
    } catch (const platform::os::EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(c.text) + "' is not a valid integer value");
    }
  }
}

// Positions start at 1, and 0 means not found. A start of 0 searches from the beginning, and one
// past the end finds nothing. In the mixed text é is unit 1 and the emoji takes units 2 and 3, so
// x is at 4.
TEST(XMLUtilsText, PosExCountsUtf16Units) {
  EXPECT_EQ(PosEx("b", "abab", 0), 2);
  EXPECT_EQ(PosEx("b", "abab", 3), 4);
  EXPECT_EQ(PosEx("b", "abab", 5), 0);
  EXPECT_EQ(PosEx("", "abab", 1), 0);
  EXPECT_EQ(PosEx("B", "abab", 1), 0);                       // case-sensitive
  EXPECT_EQ(PosEx("x", "\xC3\xA9\xF0\x9F\x98\x80x", 1), 4);  // é, a surrogate pair, x
  EXPECT_EQ(PosEx("x", "\xC3\xA9\xF0\x9F\x98\x80x", 4), 4);
}

TEST(XMLUtilsText, SplitAtTheFirstCharacter) {
  std::string left = "L", right = "R";
  // Without the separator both outputs must keep what they held, which is why they start with
  // marker values.
  EXPECT_FALSE(SplitAt("abc", u'=', left, right));
  EXPECT_EQ(left + right, "LR");
  EXPECT_TRUE(SplitAt("a=b=c", u'=', left, right));
  EXPECT_EQ(left, "a");
  EXPECT_EQ(right, "b=c");
  EXPECT_TRUE(SplitAt("cl\xC3\xA9\xC2\xA7val", u'\u00A7', left, right));
  EXPECT_EQ(left, "cl\xC3\xA9");
}

TEST(XMLUtilsText, Escaping) {
  EXPECT_EQ(EscapeAttribute("a\r\nb\"c'd\\e&<>"), "ab&quot;c&#39;d\\\\e&<>");
  // A script string: quotes and '<' as script escapes, so that neither the string nor the
  // script element can end early.
  EXPECT_EQ(EscapeScriptString("a\r\nb\"c'd\\e&<>"), "ab\\x22c\\x27d\\\\e&\\x3C\\x3E");
  EXPECT_EQ(EscapeScriptString("x</script><script>y"), "x\\x3C/script\\x3E\\x3Cscript\\x3Ey");
  // A page in any encoding reads the text as it was: "L'été" shows as typed, not "L&#39;été".
  EXPECT_EQ(EscapeScriptString("L'été à 9 € \u03A9\t\U0001F600"),
            "L\\x27\\u00E9t\\u00E9 \\u00E0 9 \\u20AC \\u03A9\\x09\\uD83D\\uDE00");
  struct Case {
    std::string text, escaped;
  };
  // The section is split after every "]]", even without a ">" behind it, so that text added later
  // cannot complete "]]>". For "]]]" the first two brackets are written, then the section closes
  // and reopens, then the third follows.
  for (const Case& c : std::vector<Case>{
           {"a]]>b", "a]]]]><![CDATA[>b"},
           {"a]]b", "a]]]]><![CDATA[b"},
           {"]]]", "]]]]><![CDATA[]"},
           {"plain", "plain"},
           // Characters that XML cannot carry, in no form, become '?'.
           {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
           {"a\x01"
            "b\x1F"
            "c\x7F",
            "a?b?c\x7F"},
           {std::string("nul\0end", 7), "nul?end"},
           {"\xEB]]", "?]]]]><![CDATA["},                  // an ill-formed byte
           {"\xED\xA0\x80", "???"},                        // an encoded surrogate half
           {"\xEF\xBF\xBE\xEF\xBF\xBD", "?\xEF\xBF\xBD"},  // U+FFFE, U+FFFD
           {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
       }) {
    EXPECT_EQ(EscapeCDATA(c.text), c.escaped);
  }
  EXPECT_EQ(ElementXML("Name", "a<b"), "<Name>a<b</Name>");
  EXPECT_EQ(EscapeMarkup("<b class=\"x\">R&D</b> 'q' \xC3\xA9"),
            "&lt;b class=&quot;x&quot;&gt;R&amp;D&lt;/b&gt; 'q' \xC3\xA9");
}

// An XML parser turns a raw tab or line break in an attribute into a space, so they are written as
// character references to survive. The apostrophe can stay because the value stands in double
// quotes.
TEST(XMLUtilsText, AnAttributeValueReadsBackAsTheText) {
  const std::string text = "a&b<c>d\"e'f\tg\nh\r\xC3\xA9";
  EXPECT_EQ(XMLAttributeValue(text), "a&amp;b&lt;c&gt;d&quot;e'f&#9;g&#10;h&#13;\xC3\xA9");
  EXPECT_EQ(XMLAttributeValue("bad\x01"), "bad?");
  const auto cursor = platform::automation::MakeRef<TXMLCursor>();
  cursor->LoadXML("<E a=\"" + XMLAttributeValue(text) + "\"/>");
  EXPECT_EQ(cursor->GetValue("@a"), text);
}

// An XPath 1.0 literal cannot escape its own quote character, so a value with both kinds, such as
// a"b'c, needs more than one literal. The test selects with the result and leaves its form open; a
// count of exactly 1 shows that no other value matches.
TEST(XMLUtilsText, XPathLiteralsSelectExactlyTheirValue) {
  const std::vector<std::string> values = {"plain", "a\"b", "it's", "a\"b'c", "\"", "\"\"x\"", ""};
  auto doc = platform::automation::MakeRef<TXMLCursor>();
  auto root = doc->AppendChild("r", "");
  for (const std::string& value : values) root->AppendChild("i", "")->SetValue("n", value);
  for (const std::string& value : values) {
    const auto found = root->Select("i[n=" + XPathLiteral(value) + "]");
    ASSERT_EQ(found->Count(), 1) << XPathLiteral(value);
    EXPECT_EQ(found->GetValue("n"), value);
  }
}

// The blank before the declaration stays, hence the two spaces in "<a  b". Prefixed declarations,
// single-quoted ones and one without a closing quote are left alone.
TEST(XMLUtilsText, StripXmlnsRemovesOnlyDefaultDeclarations) {
  EXPECT_EQ(StripXmlns("<a xmlns=\"urn:x\" b=\"1\"><c xmlns=\"urn:y\"/></a>"),
            "<a  b=\"1\"><c /></a>");
  EXPECT_EQ(StripXmlns("<a xmlns:p=\"urn:x\"/>"), "<a xmlns:p=\"urn:x\"/>");
  EXPECT_EQ(StripXmlns("<a xmlns='urn:x'/>"), "<a xmlns='urn:x'/>");
  EXPECT_EQ(StripXmlns("<a xmlns=\"urn:x\"/><b xmlns=\"open"), "<a /><b xmlns=\"open");
}

TEST(XMLUtilsText, ByteForms) {
  EXPECT_EQ(BinToHexString(std::string("\x00\x1F\xAB\xFF", 4)), "001FABFF");
  // E9 is C3 A9 in UTF-8, which the system code page shows as Ã and ©.
  EXPECT_EQ(BytesToUTF8("a\xE9"), "a\xC3\x83\xC2\xA9");
  // Every byte survives the trip back through the system code page.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string utf8;
  // Builds the expected text by hand, each byte taken as the character of the same number. Byte E9
  // gives C0 | 3 = C3 and 80 | 29 = A9 in hexadecimal.
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80) {
      utf8.push_back(static_cast<char>(b));
    } else {
      utf8.push_back(static_cast<char>(0xC0 | b >> 6));
      utf8.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  EXPECT_EQ(platform::os::Utf8ToAnsi(BytesToUTF8(all)), utf8);
}

// Each character gives exactly one, so Œ becomes "o" and not "oe". Accented capitals come out in
// lower case, except Ç, which stays as it is. The apostrophe and "@" become underscores.
TEST(XMLUtilsText, RemoveAccentsKeepsTheLength) {
  EXPECT_EQ(RemoveAccents("\xC3\x80\xC3\xA9\xC3\xA7\xC3\x87\xC3\xB1\xC3\xB8\xC3\xBC\xC3\xBF"),
            "aec\xC3\x87nouy");  // À é ç Ç ñ ø ü ÿ
  EXPECT_EQ(RemoveAccents("l'@"), "l__");
  EXPECT_EQ(RemoveAccents("\xC5\xA0\xC5\x92\xC5\xBD\xC5\xB8"), "sozy");              // Š Œ Ž Ÿ
  EXPECT_EQ(RemoveAccents("\xC3\x9F\xC3\xB0\xC3\xB7"), "\xC3\x9F\xC3\xB0\xC3\xB7");  // ß ð ÷
}

TEST(XMLUtilsText, IdentCharacters) {
  for (char16_t c : std::u16string(u"Az09_")) EXPECT_TRUE(IsIdentChar(c));
  for (char16_t c : std::u16string(u"-$ \u00E9")) EXPECT_FALSE(IsIdentChar(c));
}

TEST(XMLUtilsText, PlaceholderNamesOncePerName) {
  TWideStrings list;
  list.Add("stale");
  // The old entry is cleared first. {$a} repeats A in another case and is skipped, {$} gives an
  // empty name, which is the trailing comma below, and the unclosed {$open gives none.
  ExtractPlaceholderNames("{$A} and {$B} and {$a} {$} {$open", list);
  EXPECT_EQ(list.CommaText(), "A,B,");
  ExtractPlaceholderNames("none", list);
  EXPECT_EQ(list.Count(), 0);
}

// An entry without "=" still gives an Item, with an empty name and value. Names are escaped as
// attributes and values as CDATA, so "1]]>2" is spread over two sections.
TEST(XMLUtilsText, StringsToXMLEscapesNamesAndValues) {
  TWideStrings list;
  list.Add("a=b");
  list.Add("x\"<&y=1]]>2");
  list.Add("plain");
  list.Add("c\x01tl=v\x02");
  std::string xml;
  StringsToXML(list, "Root", "Item", xml);
  EXPECT_EQ(xml,
            "<Root>\r\n"
            "\t<Item name=\"a\"><![CDATA[b]]></Item>\r\n"
            "\t<Item name=\"x&quot;&lt;&amp;y\"><![CDATA[1]]]]><![CDATA[>2]]></Item>\r\n"
            "\t<Item name=\"\"><![CDATA[]]></Item>\r\n"
            "\t<Item name=\"c?tl\"><![CDATA[v?]]></Item>\r\n"
            "</Root>");
}

TEST(XMLUtilsText, FreeStringsObjectsDestroysAndClears) {
  // Counts destructions through a reference, so the counter must outlive the objects.
  struct Counted : TObject {
    explicit Counted(int& n) : n_(n) {}
    ~Counted() override { ++n_; }
    int& n_;
  };
  int destroyed = 0;
  TWideStrings list;
  list.AddObject("a", new Counted(destroyed));
  list.Add("none");
  list.AddObject("b", new Counted(destroyed));
  // The list does not need an object for every entry: "none" has no object and is just removed. A
  // null list, tried last, is accepted.
  FreeStringsObjects(&list);
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(list.Count(), 0);
  FreeStringsObjects(nullptr);
}

// The text is converted before hashing, so a different system code page would change the digest of
// accented text but not of ASCII.
TEST(XMLUtilsText, MD5OfTheSystemCodePageBytes) {
  EXPECT_EQ(MD5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(MD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // é is the single byte E9 in the system code page.
  EXPECT_EQ(MD5("\xC3\xA9"), "3406877694691ddd1dfb0aca54681407");
}

}  // namespace
}  // namespace zolt::XMLUtils
