#include <gtest/gtest.h>

#include <string>

#include "platform/automation/Exceptions.h"
#include "platform/os/CodePage.h"

namespace platform::os {
namespace {

TEST(CodePage, SystemCodePageRoundTripsWesternText) {
  const std::string text = "Peugeot 206 équipée, 1 500 € — prix";
  const std::string ansi = Utf8ToAnsi(text);
  EXPECT_EQ(ansi.find("\xE9quip\xE9"
                      "e"),
            12u);                                   // é is one byte, E9
  EXPECT_NE(ansi.find('\x80'), std::string::npos);  // € is 80 in Windows-1252
  EXPECT_EQ(AnsiToUtf8(ansi), text);
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToAnsi("a\xE2\x86\x92z"), "a?z");            // → has no Windows-1252 byte
  EXPECT_EQ(FromUtf8("\xE2\x82\xAC", kIso8859_15), "\xA4");  // € is A4 in ISO-8859-15
  EXPECT_EQ(FromUtf8("\xC2\xA4", kIso8859_15), "?");         // ¤ is not in ISO-8859-15
}

TEST(CodePage, LongTextsConvertAsShortOnes) {
  // Long texts go in pieces: characters of two, three and four bytes and ill-formed bytes fall
  // on every side of the cuts, and convert as they do alone.
  struct Piece {
    const char *utf8, *ansi, *latin9;
  } pieces[] = {{"a", "a", "a"},      {"\u00E9", "\xE9", "\xE9"}, {"\u20AC", "\x80", "\xA4"},
                {"\u0101", "?", "?"}, {"\U0001F600", "?", "?"},   {"\xFF", "?", "?"},
                {"\xC3", "?", "?"}};
  std::string text, ansi, latin9;
  for (size_t i = 0; text.size() < 300000; ++i) {
    const Piece& piece = pieces[(i * 7 + i / 5) % std::size(pieces)];
    text += piece.utf8;
    ansi += piece.ansi;
    latin9 += piece.latin9;
  }
  EXPECT_EQ(Utf8ToAnsi(text), ansi);
  EXPECT_EQ(FromUtf8(text, kIso8859_15), latin9);
  EXPECT_EQ(Utf8ToAnsi("plain ASCII\r\n"), "plain ASCII\r\n");
}

TEST(CodePage, Utf16CountsCodeUnits) {
  EXPECT_EQ(Utf8ToUtf16("\xC3\xA9").size(), 1u);
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);  // outside the BMP: a surrogate pair
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("x\xF0\x9F\x98\x80y")), "x\xF0\x9F\x98\x80y");
}

TEST(CodePage, NamesAPeerSendsKeepABoundedNumberOfConverters) {
  // A peer names the charset of its body: every spelling ICU reads as ISO-8859-15, and names it
  // does not know, sent one request after another to the same thread.
  for (int i = 0; i < 2000; ++i) {
    std::string spelling = "iso";
    for (int bit = 0; bit < 12; ++bit) spelling += (i >> bit) & 1 ? "-" : "_";
    spelling += "8859-15";
    EXPECT_EQ(ToUtf8("Caf\xE9 \xA4", spelling.c_str()), "Caf\u00E9 \u20AC") << spelling;
    EXPECT_EQ(FromUtf8("\u20AC", spelling.c_str()), "\xA4") << spelling;
    EXPECT_TRUE(CodePageHas(spelling.c_str(), 0x20AC)) << spelling;
    const std::string unknown = "x-inconnu-" + std::to_string(i);
    EXPECT_THROW(ToUtf8("\xE9t\xE9", unknown.c_str()), zolt::Exception) << unknown;
  }
  EXPECT_LE(KeptCodePages(), 128u);
  // What the thread uses most still converts.
  EXPECT_EQ(AnsiToUtf8("\x80"), "\u20AC");
}

}  // namespace
}  // namespace platform::os
