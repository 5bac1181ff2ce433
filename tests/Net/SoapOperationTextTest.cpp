/*
 * Pins the exact output of four SoapOperation text routines with tables of input and expected
 * strings. Each test hands its table and one routine to a shared loop, so a new case is just
 * another row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Source/Net/SoapOperation.h"

namespace zolt {
namespace {

struct TextCase {
  std::string name, input, expected;
};

// EXPECT_EQ is non-fatal, so a failing row is reported under its name and the later rows still
// run. The plain function pointer accepts static members but no capturing lambda.
void ExpectEach(const std::vector<TextCase>& cases, std::string (*routine)(std::string_view)) {
  for (const TextCase& c : cases) EXPECT_EQ(routine(c.input), c.expected) << c.name;
}

// The replacement depends on where the break sits: a character reference in text, a space inside a
// tag or comment, nothing between top-level nodes. CDATA can't hold references, so the section is
// closed, &#10; written, and a new one opened.
TEST(SoapText, SingleLineXMLKeepsEveryValue) {
  ExpectEach(
      {
          {"text", "<a>x\r\ny\tz</a>", "<a>x&#13;&#10;y&#9;z</a>"},
          {"between top-level nodes", "<?xml version=\"1.0\"?>\r\n<a>1</a>\r\n",
           "<?xml version=\"1.0\"?><a>1</a>"},
          {"CDATA", "<a><![CDATA[x\ny]]></a>", "<a><![CDATA[x]]>&#10;<![CDATA[y]]></a>"},
          {"markup", "<a\tb=\"1\"\n/><!--x\ny-->", "<a b=\"1\" /><!--x y-->"},
          {"after an empty element", "<r><e/>\n</r>", "<r><e/>&#10;</r>"},
          {"quoted '>'", "<a b=\"1>2\">\n</a>", "<a b=\"1>2\">&#10;</a>"},
      },
      &SoapOperation::SingleLineXML);
}

// Only prefixes declared in the input are dropped, matched without regard to case, so xmlns:n also
// strips N:a. SOAP-ENV is kept even when declared.
TEST(SoapText, StrippingPrefixesTouchesOnlyNames) {
  ExpectEach(
      {
          {"element and attribute", "<n:a xmlns:n=\"u\" n:b=\"n:c\">n:d</n:a>",
           "<a xmlns:n=\"u\" b=\"n:c\">n:d</a>"},
          {"prefix case", "<N:a xmlns:n=\"u\"></N:a>", "<a xmlns:n=\"u\"></a>"},
          {"SOAP-ENV stays", "<SOAP-ENV:E xmlns:SOAP-ENV=\"s\" xmlns:q=\"u\"><q:x/></SOAP-ENV:E>",
           "<SOAP-ENV:E xmlns:SOAP-ENV=\"s\" xmlns:q=\"u\"><x/></SOAP-ENV:E>"},
          {"undeclared prefix stays", "<z:a xmlns:n=\"u\"/>", "<z:a xmlns:n=\"u\"/>"},
          {"a prefix inside a longer name", "<xn:a xmlns:n=\"u\"/>", "<xn:a xmlns:n=\"u\"/>"},
          {"comments, CDATA and instructions",
           "<?p n:x?><a xmlns:n=\"u\"><!-- <n:b> --><![CDATA[<n:c>]]></a>",
           "<?p n:x?><a xmlns:n=\"u\"><!-- <n:b> --><![CDATA[<n:c>]]></a>"},
          {"no declaration", "<n:a>n:b</n:a>", "<n:a>n:b</n:a>"},
      },
      &SoapOperation::StripNamespacePrefixes);
}

// Without a closing ?> the input comes back unchanged.
TEST(SoapText, OnlyTheFirstProcessingInstructionIsRemoved) {
  ExpectEach(
      {
          {"two", "<?xml version=\"1.0\"?><?p x?><a/>", "<?p x?><a/>"},
          {"none", "<a/>", "<a/>"},
          {"unclosed", "<?xml <a/>", "<?xml <a/>"},
      },
      &SoapOperation::RemoveFirstProcessingInstruction);
}

// Names match in any case and with a leading part, as dbPASSWORD shows.
TEST(SoapText, PasswordValuesAreMaskedForTraces) {
  ExpectEach(
      {
          {"element and attribute", "<a><Password>x</Password><b dbPASSWORD=\"y\">z</b></a>",
           "<a><Password>...</Password><b dbPASSWORD=\"...\">z</b></a>"},
          {"nothing to mask", "<a>\n<b>1</b></a>", "<a>\n<b>1</b></a>"},
          {"not XML", "Password=x", "Password=x"},
      },
      &SoapOperation::MaskPasswordsInXML);
}

}  // namespace
}  // namespace zolt
