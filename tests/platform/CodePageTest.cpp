#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform::os
