#include "platform/xmldom/Latin9.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <libxml/encoding.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/xmldom/Document.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Utf8.h"

namespace platform::xmldom {
namespace {

// What a converter made of `in` in one call: its result (0 done, -2 stopped at a character it
// cannot convert), the bytes written and the bytes read.
struct Conversion {
  int result = 0;
  std::string out;
  size_t read = 0;
  bool operator==(const Conversion&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Conversion& c) {
  os << "result " << c.result << ", read " << c.read << ", out";
  for (const unsigned char byte : c.out) os << ' ' << std::hex << int(byte) << std::dec;
  return os;
}

// Conversions through iconv, as libxml2's iconv converter reports them: a sequence cut off at
// the end stops it without error.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    EXPECT_NE(cd_, reinterpret_cast<iconv_t>(-1));
  }
  ~Iconv() { iconv_close(cd_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  Conversion operator()(const std::string& in) const;

 private:
  iconv_t cd_;
};

Conversion Iconv::operator()(const std::string& in) const {
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  std::string out(in.size() * 4 + 8, '\0');
  char* inPtr = const_cast<char*>(in.data());
  char* outPtr = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  const size_t done = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
  const int error = errno;
  Conversion c;
  c.result = done == static_cast<size_t>(-1) && error == EILSEQ ? -2 : 0;
  c.out.assign(out.data(), outPtr);
  c.read = in.size() - inLeft;
  return c;
}

Conversion Through(int (*convert)(unsigned char*, int*, const unsigned char*, int*),
                   const std::string& in) {
  std::string out(in.size() * 4 + 8, '\0');
  int outLength = static_cast<int>(out.size()), inLength = static_cast<int>(in.size());
  const int result = convert(reinterpret_cast<unsigned char*>(out.data()), &outLength,
                             reinterpret_cast<const unsigned char*>(in.data()), &inLength);
  Conversion c;
  c.result = result < 0 ? result : 0;
  c.out = out.substr(0, static_cast<size_t>(outLength));
  c.read = static_cast<size_t>(inLength);
  return c;
}

std::string Utf8(char32_t c) {
  std::string s;
  zolt::testsupport::AppendUtf8(s, c);
  return s;
}

TEST(Latin9Test, EveryCharacterConvertsAsThroughIconv) {
  const Iconv iconv("ISO-8859-15", "UTF-8");
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    // Between ASCII runs, so that the stop's position and what was written before it count.
    const std::string in = "abcdefghij" + Utf8(c) + "klmnopqrstuvwxyz";
    ASSERT_EQ(Through(detail::Utf8ToLatin9, in), iconv(in))
        << "U+" << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(Latin9Test, BytesThatAreNoCharacterStopAsThroughIconv) {
  const std::vector<std::string> cases = {
      "ab\x80z",              // a continuation byte alone
      "ab\xC0\x80z",          // overlong forms
      "ab\xC1\xBFz",          //
      "ab\xE0\x80\x80z",      //
      "ab\xF0\x80\x80\x80z",  //
      "ab\xED\xA0\x80z",      // a surrogate
      "ab\xF4\x90\x80\x80z",  // beyond U+10FFFF
      "ab\xF8\x88\x80\x80\x80z",
      "ab\xFFz",
      "ab\xC3z",  // a lead byte without its continuation
      "ab\xE2\x82z",
      "ab\xE2\x82",  // cut off at the end: kept for the next call
      "ab\xC3",
      "ab\xF0\x9F\x98",
      "ab\xE2z\x82",
  };
  const Iconv iconv("ISO-8859-15", "UTF-8");
  for (const std::string& in : cases)
    EXPECT_EQ(Through(detail::Utf8ToLatin9, in), iconv(in)) << Conversion{0, in, 0};
}

TEST(Latin9Test, EveryByteReadsAsThroughIconv) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  EXPECT_EQ(Through(detail::Latin9ToUtf8, all), Iconv("UTF-8", "ISO-8859-15")(all));
  // A full output keeps the rest, whole characters only.
  std::string out(5, '\0');
  int outLength = 5, inLength = 4;
  const std::string euros = "\xA4\xA4\xA4\xA4";
  detail::Latin9ToUtf8(reinterpret_cast<unsigned char*>(out.data()), &outLength,
                       reinterpret_cast<const unsigned char*>(euros.data()), &inLength);
  EXPECT_EQ(inLength, 1);
  EXPECT_EQ(out.substr(0, static_cast<size_t>(outLength)), "\xE2\x82\xAC");
}

std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string AfterFirstLine(const std::string& text) { return text.substr(text.find('\n') + 1); }

// A saved document's bytes are those of libxml2's iconv converter (reached under another name of
// the encoding), characters the code page lacks written as character references the same way,
// in texts long enough to be converted in several pieces, in attributes and in comments.
TEST(Latin9Test, SavedDocumentsWriteAsThroughIconv) {
  const auto characters = [](char32_t last) {
    std::string text;
    for (char32_t c = 0x20; c < last; ++c)
      text += Utf8(c == '<' || c == '&' || c == '"' || c == '-' ? '.' : c);
    return text;
  };
  std::string text = characters(0x3000);
  text += Utf8(0x1F600) + Utf8(0x10FFFD) + "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC";
  std::string body;
  while (body.size() < 300000) body += "x" + text;  // the pieces then end inside characters
  const std::string xml = "<?xml version=\"1.0\"?><r a=\"" + characters(0x800) + "\"><!--" +
                          characters(0x400) + "-->" + body + "<e>" + Utf8(0xA4) + Utf8(0x20AC) +
                          "</e></r>";
  automation::Ref<Document> document = Document::Create();
  const ParseError error = document->LoadXML(xml);
  ASSERT_FALSE(error.Failed()) << error.reason;
  // The document's parse registered the built-in converters.
  const xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler("ISO-8859-15");
  ASSERT_TRUE(handler);
  EXPECT_EQ(handler->output, detail::Utf8ToLatin9);
  const zolt::testsupport::TempFolder folder;
  const std::string built = folder.Path() + "/built.xml", iconv = folder.Path() + "/iconv.xml";
  document->SetDeclaredEncoding("ISO-8859-15");
  document->Save(built);
  document->SetDeclaredEncoding("LATIN9");
  document->Save(iconv);
  const std::string bytes = FileBytes(built);
  EXPECT_TRUE(bytes.starts_with("<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n"));
  EXPECT_NE(bytes.find("&#164;\xA4</e>"), std::string::npos);
  EXPECT_EQ(AfterFirstLine(bytes), AfterFirstLine(FileBytes(iconv)));

  // And read back, both ways, into the same tree.
  automation::Ref<Document> reread = Document::Create();
  ASSERT_FALSE(reread->Load(built).Failed());
  automation::Ref<Document> rereadIconv = Document::Create();
  ASSERT_FALSE(rereadIconv->Load(iconv).Failed());
  EXPECT_EQ(reread->DocumentElement().Text(), rereadIconv->DocumentElement().Text());
  EXPECT_EQ(reread->DocumentElement().GetAttribute("a"),
            rereadIconv->DocumentElement().GetAttribute("a"));
}

}  // namespace
}  // namespace platform::xmldom
