// The messenger's tables, text routines and reader.

#include <gtest/gtest.h>

#include "Source/Net/XMLMessenger.h"
#include "tests/support/CaseName.h"

namespace zolt {
namespace {

using namespace XMLMessenger;

// StatusIndex and StatusWord undo each other for 0 to 8, so the order of this array is the order
// of the table.
TEST(MsnTables, PresenceWordsCommandWordsAndErrorCodes) {
  const char* words[] = {"NLN", "FLN", "HDN", "BSY", "IDL", "BRB", "AWY", "PHN", "LUN"};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(StatusIndex(words[i]), i) << words[i];
    EXPECT_EQ(StatusWord(i), words[i]);
  }
  // Index 1 is the place of FLN and also the answer for a word the table lacks, so a caller cannot
  // tell the two apart. The lower-case "nln" lands there too, hence case counts.
  EXPECT_EQ(StatusIndex("nln"), 1);
  EXPECT_EQ(StatusIndex("XYZ"), 1);

  // Unlike StatusIndex, IsCommand ignores case and the blanks around the word. A numeric reply
  // such as 911 is no command; its text comes from ErrorText.
  EXPECT_TRUE(IsCommand(" usr "));
  EXPECT_TRUE(IsCommand("XFR"));
  EXPECT_FALSE(IsCommand("XFRS"));
  EXPECT_FALSE(IsCommand("911"));
  // Each accepted word adds 1, so 30 means that the whole list is known.
  int commands = 0;
  for (const char* word : {"ACK", "ADD", "ANS", "BLP", "BPR", "BYE", "CAL", "CHG", "CHL", "CVR",
                           "FLN", "GTC", "INF", "ILN", "IRO", "JOI", "LSG", "LST", "MSG", "NAK",
                           "NLN", "OUT", "PRP", "QRY", "REM", "RNG", "SYN", "USR", "VER", "XFR"})
    commands += IsCommand(word);
  EXPECT_EQ(commands, 30);

  EXPECT_EQ(ErrorText("540"), "Challenge error.");
  EXPECT_EQ(ErrorText("911"), "Authentication Failed.");
  EXPECT_EQ(ErrorText("921"), "Already logged in.");
  EXPECT_EQ(ErrorText("200"), "Syntax error.");
  EXPECT_EQ(ErrorText("717"), "Bad Friend File.");
  EXPECT_EQ(ErrorText("928"), "Unknown error code");
  // Counts the codes from 0 to 999 that have a text of their own, which pins the size of the
  // table: one entry more or less changes the 38.
  int known = 0;
  for (int code = 0; code < 1000; ++code)
    known += ErrorText(std::to_string(code)) != "Unknown error code";
  EXPECT_EQ(known, 38);
}

struct DecodeCase {
  const char* name;
  const char* encoded;
  const char* decoded;
};

class MsnUrlDecode : public ::testing::TestWithParam<DecodeCase> {};

// An escape outside the fifteen is dropped with its two characters: "a%41b%c3%a9c" loses %41, %c3
// and %a9 and leaves "abc". A percent sign with fewer than two characters after it stays as it is.
TEST_P(MsnUrlDecode, DecodesExactlyTheFifteenEscapes) {
  EXPECT_EQ(URLDecode(GetParam().encoded), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MsnUrlDecode,
    ::testing::Values(DecodeCase{"Blank", "Zolt%20Robot", "Zolt Robot"},
                      DecodeCase{"OtherEscapeVanishes", "a%41b%c3%a9c", "abc"},
                      DecodeCase{"ShortPercentStays", "100%", "100%"},
                      DecodeCase{"OneCharacterAfterPercentStays", "x%2", "x%2"},
                      DecodeCase{"AllFifteen", "%20%22%23%25%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7E",
                                 " \"#%<>[\\]^`{|}~"},
                      DecodeCase{"Accented", "Andr\xC3\xA9", "Andr\xC3\xA9"}),
    testsupport::CaseName());

// The dot and the bytes outside ASCII pass through unescaped. The round trip needs the percent
// sign to be escaped itself: left bare, the "%bo" of "R%bot" would be dropped as an unknown escape
// on the way back.
TEST(MsnText, UrlEncodeEscapesTheFifteenAndRoundTrips) {
  EXPECT_EQ(URLEncode("A b\"#%<>[\\]^`{|}~.\xC3\xA9"),
            "A%20b%22%23%25%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7E.\xC3\xA9");
  const std::string name = "Zo\"lt {R%bot} ~ \xC3\xA9";
  EXPECT_EQ(URLDecode(URLEncode(name)), name);
}

TEST(MsnText, SplitWordsAndLengths) {
  // Two separators in a row, or one at the end, give an empty entry, but an empty text gives no
  // entry at all.
  EXPECT_EQ(Split("a b  c", " "), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(Split("a b ", " "), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_TRUE(Split("", " ").empty());
  // This overload replaces what the list held: "old" is gone afterwards.
  TWideStrings list;
  list.Add("old");
  Split("x,y", ",", list);
  EXPECT_EQ(list.Text(), "x\r\ny\r\n");
  EXPECT_EQ(FirstWord("MSG a b 12"), "MSG");
  EXPECT_EQ(FirstWord("MSG"), "MSG");
  // The length is the last word of the trimmed line. A last word that is no number, or a negative
  // one, counts as 0.
  EXPECT_EQ(MessageLength(" MSG a b 12 "), 12);
  EXPECT_EQ(MessageLength("MSG a b"), 0);
  EXPECT_EQ(MessageLength("MSG a b -4"), 0);
  EXPECT_TRUE(IsNumber("0123"));
  // The empty text passes as a number, so a true result does not promise a digit.
  EXPECT_TRUE(IsNumber(""));
  EXPECT_FALSE(IsNumber("12a"));
}

TEST(MsnText, MessageHeadersAndBody) {
  const std::string message =
      "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nX-A: b:c\r\n\r\n"
      "Hello\r\nthere";
  // The header part keeps the CR LF of its last header but not the empty line, and the body part
  // ends with a CR LF that the message itself did not have.
  EXPECT_EQ(HeaderPart(message),
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nX-A: b:c\r\n");
  EXPECT_EQ(BodyPart(message), "Hello\r\nthere\r\n");
  EXPECT_EQ(MIMEVersion(message), "1.0");
  EXPECT_EQ(ContentType(message), "text/plain");
  EXPECT_EQ(Charset(message), "UTF-8");
  // The value begins after the first colon, so later colons stay in it.
  EXPECT_EQ(HeaderValue(message, "X-A"), "b:c");
  EXPECT_EQ(HeaderValue(message, "Missing"), "");  // the empty line ends the walk
  EXPECT_EQ(HeaderValue("Line without colon\r\nX-A: 1\r\n", "X-A"), "Line without colon");
  EXPECT_EQ(Charset("Content-Type: text/plain\r\n"), "");
}

// Only the secret gives way to "..."; the words around it stay readable. What counts as secret
// hangs on the form of the line: the word after "TWN S" is masked, the address after "TWN I" is
// not.
TEST(MsnText, MaskSecretsHidesTicketsAndPasswords) {
  EXPECT_EQ(MaskSecrets("USR 4 TWN S t=abc&p=def"), "USR 4 TWN S ...");
  EXPECT_EQ(MaskSecrets("USR 4 TWN I a@b"), "USR 4 TWN I a@b");
  EXPECT_EQ(MaskSecrets("USR 1 a@b 1726.1050"), "USR 1 a@b ...");
  EXPECT_EQ(MaskSecrets("USR 1 OK a@b Name"), "USR 1 OK a@b Name");
  EXPECT_EQ(MaskSecrets("ANS 1 a@b 1726.1050 11752013"), "ANS 1 a@b ... 11752013");
  EXPECT_EQ(MaskSecrets("XFR 10 SB 1.2.3.4:1863 CKI 1726.1050"), "XFR 10 SB 1.2.3.4:1863 CKI ...");
  EXPECT_EQ(MaskSecrets("RNG 11 1.2.3.4:1863 CKI 8491.5204 a@b A"),
            "RNG 11 1.2.3.4:1863 CKI ... a@b A");
  EXPECT_EQ(MaskSecrets("Authentication-Info: Passport1.4 da-status=success,from-PP='t=1&p=2',"
                        "ru=x"),
            "Authentication-Info: Passport1.4 da-status=success,from-PP=...,ru=x");
}

TEST(MsnReader, KeepsPartialLinesAndCompletesASplitPayload) {
  detail::TMSNReader reader;
  // Without its CR LF the line yields nothing yet; the reader keeps the piece for the next Feed.
  EXPECT_TRUE(reader.Feed("CHG 1 N").empty());
  // The MSG line announces 10 bytes and only 4 have come, so just the CHG line is handed out.
  auto items = reader.Feed("LN\r\nMSG a A 10\r\n0123");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].line, "CHG 1 NLN");
  EXPECT_FALSE(items[0].isMessage);
  // The six missing bytes complete the payload. The CR LF right after it gives no item of its own.
  items = reader.Feed("456789\r\nBYE a\r\n");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].isMessage);
  EXPECT_EQ(items[0].line, "MSG a A 10");
  EXPECT_EQ(items[0].payload, "0123456789");
  EXPECT_EQ(items[1].line, "BYE a");
  // A payload followed by the next command at once.
  items = reader.Feed("MSG a A 2\r\n\xC3\xA9JOI b B\r\n");
  ASSERT_EQ(items.size(), 2u);
  // The length counts bytes, not characters: this one letter takes both announced bytes.
  EXPECT_EQ(items[0].payload, "\xC3\xA9");
  EXPECT_EQ(items[1].line, "JOI b B");
}

TEST(MsnUsers, TheListOwnsItsUsers) {
  TMSNUsers users;
  auto* ann = new TMSNUser;
  ann->Address = "Ann@zolt.test";
  auto* bob = new TMSNUser;
  bob->Address = "bob@zolt.test";
  users.Add(ann);
  users.Add(bob);
  // Addresses compare without regard to case.
  EXPECT_EQ(users.IndexOfAddress("ann@ZOLT.test"), 0);
  EXPECT_EQ(users.IndexOf(bob), 1);
  // Remove returns the index the user had. Bob then moves from 1 to 0, which leaves index 1 past
  // the end.
  EXPECT_EQ(users.Remove(ann), 0);
  EXPECT_EQ(users.Count(), 1);
  EXPECT_EQ(users.Items(0), bob);
  EXPECT_THROW(users.Items(1), EStringListError);
  users.Add(new TMSNUser);  // freed with the list (the leak checker sees it otherwise)
}

}  // namespace
}  // namespace zolt
