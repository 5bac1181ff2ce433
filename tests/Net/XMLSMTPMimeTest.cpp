/*
 * Checks how mail texts become MIME and whether they survive the trip. The first tests call the
 * encoders directly and compare bytes: texts go in as UTF-8, while QuotedPrintable takes bytes
 * already in their final charset. SentData then runs a whole Send against a scripted peer, to see
 * which headers the message gets and what a failure leaves in the client. The SmtpReadBack tests
 * send to a real sink, find the stored mail by its marker and let a mail reader decode it, so the
 * encoders are not judged by their own logic. Line lengths run through all of it: 76 for
 * quoted-printable, 75 for an encoded word, 998 for a message line.
 */
#include "Source/Net/XMLSMTPMime.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Source/Net/XMLSMTP.h"
#include "tests/Net/SmtpTestSupport.h"
#include "tests/support/MailReader.h"

namespace zolt {
namespace {

using XMLSMTP::HeaderText;
using XMLSMTP::Mailbox;
using XMLSMTP::QuotedPrintable;

// The encoder works on bytes and knows no charset: \xE9 becomes =E9 whatever letter it stands for.
// The equals sign is escaped because it opens an escape. A blank or tab is escaped only before a
// line end, where it could get lost on the way. CR, LF and CR LF all come out as CR LF, and an
// empty line stays.
TEST(SmtpMime, QuotedPrintableKeepsLinesAndEscapesWhatAReaderCouldLose) {
  const struct {
    const char* Bytes;
    const char* Encoded;
  } cases[] = {
      {"plain text", "plain text"},
      {"caf\xE9 = 25 \x80", "caf=E9 =3D 25 =80"},
      {"blank at the end \nand a tab\t\r\nnext", "blank at the end=20\r\nand a tab=09\r\nnext"},
      {"one\rtwo\n\nthree", "one\r\ntwo\r\n\r\nthree"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuotedPrintable(c.Bytes), c.Encoded) << c.Bytes;
}

TEST(SmtpMime, QuotedPrintableLinesStayWithin76CharactersAndNeverSplitAnEscape) {
  // The 70 letters bring the first escapes up to the limit: two of them make 76 characters, which
  // leaves no room for the "=" of a soft break.
  const std::string line = std::string(70, 'a') + std::string(20, '\xE9') + std::string(90, 'b');
  const std::string encoded = QuotedPrintable(line);
  std::string decoded;
  for (size_t at = 0; at < encoded.size();) {
    size_t end = encoded.find("\r\n", at);
    if (end == std::string::npos) end = encoded.size();
    const std::string piece = encoded.substr(at, end - at);
    EXPECT_LE(piece.size(), 76u) << piece;
    // The input has no line break, so each CR LF found here is a soft one and must follow an "=".
    // The last piece has none.
    const bool soft = end < encoded.size();
    if (soft) {
      EXPECT_EQ(piece.back(), '=') << piece;
    }
    decoded += soft ? piece.substr(0, piece.size() - 1) : piece;
    at = end + 2;
  }
  // The pieces joined without their soft breaks must give the unbroken encoding: 70 letters, 20
  // escapes of 3 characters and 90 letters, 220 in all. Nothing may be lost or doubled at a break.
  std::string expected = std::string(70, 'a');
  for (int i = 0; i < 20; ++i) expected += "=E9";
  EXPECT_EQ(decoded, expected + std::string(90, 'b'));
}

// An ASCII text stays as it is. Any other is converted from UTF-8 to the charset and then put in
// base64, so the same word looks different in each charset: the euro sign is three bytes in UTF-8
// and one in ISO-8859-15.
TEST(SmtpMime, HeaderTextsOutsideAsciiBecomeEncodedWordsOfWholeCharacters) {
  EXPECT_EQ(HeaderText("Hello", "utf-8"), "Hello");
  EXPECT_EQ(HeaderText("\xC3\x89"
                       "cluses",
                       "utf-8"),
            "=?utf-8?B?w4ljbHVzZXM=?=");
  EXPECT_EQ(HeaderText("\xC3\x89"
                       "cluses \xE2\x82\xAC",
                       "ISO-8859-15"),
            "=?ISO-8859-15?B?yWNsdXNlcyCk?=");
  // What the message's charset lacks ("€" in ISO-8859-1) goes in UTF-8 words instead of as "?".
  EXPECT_EQ(HeaderText("\xC3\x89"
                       "cluses \xE2\x82\xAC",
                       "iso-8859-1"),
            "=?UTF-8?B?w4ljbHVzZXMg4oKs?=");
  // It is the "\xC5\x93" that iso-8859-1 lacks. The comma in the name needs no quotes, as the
  // base64 hides it from a reader splitting the list.
  EXPECT_EQ(Mailbox("a@x.test", "Ga\xC3\xABtan, l'\xC5\x93nologue", "iso-8859-1"),
            "=?UTF-8?B?R2HDq3RhbiwgbCfFk25vbG9ndWU=?= <a@x.test>");
  // A long text: several words, each at most 75 characters, folded onto lines of their own.
  std::string text;
  // Each round adds a 3-byte and a 2-byte character, 200 bytes in all. A word has 12 characters
  // around its base64, so 75 leave room for 60 characters or 45 bytes, and the text needs at least
  // five words.
  for (int i = 0; i < 40; ++i) text += "\xE2\x82\xAC\xC3\xA9";
  const std::string words = HeaderText(text, "utf-8");
  size_t count = 0;
  for (size_t at = 0; at < words.size(); ++count) {
    size_t end = words.find("\r\n ", at);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(at, end - at);
    EXPECT_LE(word.size(), 75u);
    EXPECT_EQ(word.substr(0, 10), "=?utf-8?B?");
    // Whole characters: each word's bytes are 5-byte pairs here.
    const size_t bytes = (word.size() - 12) / 4 * 3 - (word[word.size() - 3] == '=') -
                         (word[word.size() - 4] == '=');
    EXPECT_EQ(bytes % 5, 0u) << word;
    // Steps over CR, LF and the blank that marks a folded line.
    at = end == words.size() ? end : end + 3;
  }
  EXPECT_GT(count, 3u);
}

// Without a name the address stands bare. A quote or backslash in an ASCII name gets a backslash
// before it. An encoded name must not stand in quotes, since readers do not decode encoded words
// there.
TEST(SmtpMime, MailboxesQuoteAsciiNamesAndEncodeOthers) {
  EXPECT_EQ(Mailbox("a@x.test", "", "utf-8"), "a@x.test");
  EXPECT_EQ(Mailbox("a@x.test", "Jean \"Jo\" \\ Martin", "utf-8"),
            "\"Jean \\\"Jo\\\" \\\\ Martin\" <a@x.test>");
  EXPECT_EQ(Mailbox("a@x.test", "Zo\xC3\xA9", "utf-8"), "=?utf-8?B?Wm/DqQ==?= <a@x.test>");
}

// Reply-To counts as an address header in whatever case it is written, and its name goes out as
// given. The list splits at commas and semicolons, but not at the comma inside quotes, and is
// joined with commas. The first line of the second example has 61 characters with its comma; the
// next mailbox would bring it to 91, so it folds.
TEST(SmtpMime, AnAddressHeaderEncodesEachNameAndLeavesTheAddressesReadable) {
  EXPECT_EQ(XMLSMTP::HeaderLine("Reply-To", "Jean <jd@zolt.test>", "windows-1252"),
            "Reply-To: Jean <jd@zolt.test>");
  EXPECT_EQ(
      XMLSMTP::HeaderLine("reply-to",
                          "H\xC3\xA9l\xC3\xA8ne Dupr\xC3\xA9 <ha@zolt.test>, \"Dupont, Jean\" "
                          "<jd@zolt.test>; compta@zolt.test",
                          "windows-1252"),
      "reply-to: =?windows-1252?B?SOls6G5lIER1cHLp?= <ha@zolt.test>,\r\n \"Dupont, Jean\" "
      "<jd@zolt.test>, compta@zolt.test");
  // A long list folds between its mailboxes, whatever their names.
  for (const char* name : {"Client", "Cl\xC3\xA9ment"}) {
    std::string list;
    for (int i = 0; i < 40; ++i)
      list += std::string(i ? ", " : "") + name + " " + std::to_string(i) + " <client" +
              std::to_string(i) + "@zolt.test>";
    const std::string line = XMLSMTP::HeaderLine("Reply-To", list, "windows-1252");
    // The loop measures the lines that end in CR LF. The last line has none, so its length is
    // added to the comparison below as line.size() - start.
    size_t start = 0, longest = 0, folds = 0;
    for (size_t end; (end = line.find("\r\n", start)) != std::string::npos; start = end + 2) {
      longest = std::max(longest, end - start);
      ++folds;
    }
    EXPECT_LE(std::max(longest, line.size() - start), 78u) << line;
    EXPECT_GE(folds, 10u) << line;
    EXPECT_NE(line.find(",\r\n "), std::string::npos) << line;
    // The last mailbox must be there: a list cut short would pass the length checks too.
    EXPECT_NE(line.find("<client39@zolt.test>"), std::string::npos) << line;
  }
  // An unstructured header keeps its whole text in encoded words.
  EXPECT_EQ(XMLSMTP::HeaderLine("X-Contact", "\xE2\x82\xAC <ha@zolt.test>", "windows-1252"),
            "X-Contact: =?windows-1252?B?gCA8aGFAem9sdC50ZXN0Pg==?=");
}

// An ASCII body leaves the content type alone, even an empty one, and Mime stays false. Otherwise
// Mime is true and the type gets a charset unless it names one; an empty type becomes text/plain
// first.
TEST(SmtpMime, AnAsciiBodyKeepsItsContentTypeAndABodyOutsideAsciiDeclaresItself) {
  const struct {
    const char* ContentType;
    const char* Body;
    const char* Sent;
    bool Mime;
  } cases[] = {
      {"", "plain", "", false},
      {"text/html", "plain", "text/html", false},
      {"", "caf\xC3\xA9", "text/plain; charset=windows-1252", true},
      {"text/html", "caf\xC3\xA9", "text/html; charset=windows-1252", true},
      {"text/html; charset=utf-8", "caf\xC3\xA9", "text/html; charset=utf-8", true},
      // What the system code page lacks ("\xC5\x81" and "\xCE\xA9") takes UTF-8 when no charset
      // was named, and keeps the named one otherwise.
      {"",
       "\xCE\xA9 \xC5\x81\xC3\xB3"
       "d\xC5\xBA \xE2\x82\xAC",
       "text/plain; charset=UTF-8", true},
      {"text/html",
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "text/html; charset=UTF-8", true},
      {"text/plain; charset=ISO-8859-15",
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA \xE2\x82\xAC",
       "text/plain; charset=ISO-8859-15", true},
  };
  for (const auto& c : cases) {
    const XMLSMTP::TMimeBody body = XMLSMTP::PrepareBody(c.Body, c.ContentType);
    EXPECT_EQ(body.ContentType, c.Sent) << c.ContentType << " " << c.Body;
    EXPECT_EQ(body.Mime, c.Mime) << c.ContentType << " " << c.Body;
  }
}

// The length of the longest line of text, whose lines end with CR LF.
size_t LongestLine(const std::string& text) {
  size_t longest = 0;
  // The "<=" also counts the empty line after a final CR LF, and an empty text gives 0. When no CR
  // LF is left, end + 2 lies past the size and ends the loop.
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    longest = std::max(longest, end - at);
    at = end + 2;
  }
  return longest;
}

// An ASCII text of about length characters on one line, as a generated report line is.
std::string LongAsciiLine(size_t length) {
  // Whole entries are added until the length is reached, so the result is never shorter than asked
  // and overshoots by less than one entry. The equals signs in it make quoted-printable escape
  // something.
  std::string line = "Releve des factures :";
  for (int n = 1; line.size() < length; ++n)
    line += " F-2024-" + std::to_string(n) + " = 149,90 EUR;";
  return line;
}

// Here the length of a line, not its characters, calls for an encoding. The line of 1500 passes
// the 998 a message line may hold, so the body is declared with a charset although it is plain
// ASCII. The body of exactly 998 is still sent as it is.
TEST(SmtpMime, AnAsciiBodyWithALineLongerThanAMessageLineGoesQuotedPrintable) {
  const std::string text = "Bonjour,\r\n" + LongAsciiLine(1500) + "\r\nCordialement";
  const XMLSMTP::TMimeBody body = XMLSMTP::PrepareBody(text, "");
  EXPECT_TRUE(body.Mime);
  EXPECT_EQ(body.ContentType, "text/plain; charset=windows-1252");
  EXPECT_LE(LongestLine(body.Bytes), 76u);
  // A line a message can carry keeps the body as it stands.
  const XMLSMTP::TMimeBody fits = XMLSMTP::PrepareBody(std::string(998, 'a'), "text/html");
  EXPECT_FALSE(fits.Mime);
  EXPECT_EQ(fits.ContentType, "text/html");
}

TEST(SmtpMime, AHeaderLineNeverPassesTheLongestLineAMessageMayHold) {
  EXPECT_EQ(XMLSMTP::HeaderLine("Subject", "Hello", "windows-1252"), "Subject: Hello");
  // "Subject: " takes 9 of the 998 characters, so this text fills the line to the last one and
  // must still go out plain.
  const std::string fits(998 - 9, 'a');
  EXPECT_EQ(XMLSMTP::HeaderLine("Subject", fits, "windows-1252"), "Subject: " + fits);
  // The first text has blanks where a line could be folded, the second a run of 1200 digits
  // without any. Both must go out as encoded words, starting right after the header's name.
  for (const std::string& text : {LongAsciiLine(1200), "Facture " + std::string(1200, '7')}) {
    const std::string line = XMLSMTP::HeaderLine("X-Facture-Detail", text, "windows-1252");
    EXPECT_LE(LongestLine(line), 998u) << line;
    EXPECT_EQ(line.rfind("X-Facture-Detail: =?windows-1252?B?", 0), 0u) << line;
  }
}

// A message to a scripted peer with the given subject, content type and body; its data.
std::string SentData(const std::string& subject, const std::string& contentType,
                     const std::string& body, TXMLSMTP& smtp) {
  // The peer lives only inside this call, so its data is returned, while the client belongs to the
  // caller, who can read its Headers afterwards.
  testsupport::ScriptedSmtp server;
  smtp.RemoteHost = "127.0.0.1";
  smtp.RemotePort = server.Port();
  smtp.Timeout = 2000;
  smtp.HeloName = "client.zolt.test";
  smtp.FromAddress = "sender@zolt.test";
  smtp.AddTo("to@zolt.test", "");
  smtp.Subject = subject;
  smtp.ContentType = contentType;
  smtp.Body = body;
  // A failed Send is no failure here: the charset test provokes one and then reads the error
  // headers that Send left in smtp.
  try {
    smtp.Send();
  } catch (const std::exception&) {
  }
  return server.Data();
}

// A subject in encoded words needs MIME-Version, but the ASCII body beside it gets no transfer
// encoding. With both in ASCII the message is not MIME at all.
TEST(SmtpMime, EncodedWordsAloneMakeTheMessageMime) {
  TXMLSMTP smtp;
  const std::string data = SentData("Caf\xC3\xA9", "", "plain body", smtp);
  EXPECT_NE(data.find("Subject: =?windows-1252?B?Q2Fm6Q==?=\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("MIME-Version: 1.0\r\n"), std::string::npos) << data;
  EXPECT_EQ(data.find("Content-Transfer-Encoding"), std::string::npos) << data;
  TXMLSMTP ascii;
  EXPECT_EQ(SentData("Hello", "", "plain body", ascii).find("MIME-Version"), std::string::npos);
}

// The charset is needed only for a text outside ASCII. In each case just one of the two texts is,
// so the context tells which of them failed: with the subject "Hello" the headers pass and the
// body fails.
TEST(SmtpMime, ACharsetTheTextsCannotBeWrittenInIsAPermanentFailure) {
  const struct {
    const char* Subject;
    const char* Body;
    const char* Context;
  } cases[] = {{"Caf\xC3\xA9", "plain", "HEADER_FAILED"}, {"Hello", "caf\xC3\xA9", "BODY_FAILED"}};
  for (const auto& c : cases) {
    TXMLSMTP smtp;
    SentData(c.Subject, "text/plain; charset=x-no-such-charset", c.Body, smtp);
    EXPECT_EQ(smtp.Headers.Values("X-ErrorContext"), c.Context) << c.Body;
    EXPECT_EQ(smtp.Headers.Values("X-ErrorLevel"), "5") << c.Body;
  }
}

// ---- read back by a mail reader
// ------------------------------------------------------------------

struct ReaderCase {
  // Becomes part of the test's name, so it must be unique in its suite and made of letters, digits
  // or underscores.
  const char* Name;
  const char* ContentType;
};

class SmtpReadBack : public ::testing::TestWithParam<ReaderCase> {
 protected:
  void SetUp() override { ZOLT_REQUIRE_SMTP(); }
  // A client of the test sink, sending from the workshop in the case's content type.
  static void UseTheSink(TXMLSMTP& smtp) {
    smtp.RemoteHost = "127.0.0.1";
    smtp.RemotePort = testsupport::Env("ZOLT_SMTP_PORT");
    smtp.Timeout = 5000;
    smtp.FromAddress = "atelier@zolt.test";
    // GetParam is static in GoogleTest and works only while a parameterised test runs, so this
    // helper cannot be used from a plain test.
    smtp.ContentType = GetParam().ContentType;
  }
  // A body sent with CR LF line ends as a reader gives it back: LF line ends, one at its end.
  static std::string AsRead(std::string body) {
    // Each round removes one CR LF, so searching again from the start comes to an end.
    for (size_t at; (at = body.find("\r\n")) != std::string::npos;) body.replace(at, 2, "\n");
    return body + "\n";
  }
  testsupport::NeedsServer needs_{testsupport::Server::Smtp};
};

TEST_P(SmtpReadBack, SubjectNamesAndBodyReadBackAsTyped) {
  // The subject is long enough for several encoded words. Its characters, and those of the body
  // and names, exist in each charset of the suite, as do the euro sign and "\xC5\x93" in
  // windows-1252 and ISO-8859-15.
  const std::string subject =
      "Votre rendez-vous au Garage des \xC3\x89"
      "cluses : r\xC3\xA9vision \xC3\xA0 149,90 "
      "\xE2\x82\xAC, c\xC5\x93ur de m\xC3\xA9tier, une ligne assez longue pour plusieurs mots";
  // Each line tries something that may break on the way: a dot at the start, which SMTP doubles
  // and the receiver takes off again, a blank at the end, an equals sign, a line beyond 76
  // characters, and a last line without a line end.
  const std::string body =
      "Bonjour H\xC3\xA9l\xC3\xA8ne,\r\n.Votre rendez-vous est confirm\xC3\xA9 : 149,90 "
      "\xE2\x82\xAC "
      "\r\nprix = devis\r\n" +
      std::string(60, '-') + " une tr\xC3\xA8s longue ligne " + std::string(40, '*') +
      "\r\n\xC3\x80 bient\xC3\xB4t";
  const std::string marker = testsupport::UniqueMarker();
  TXMLSMTP smtp;
  UseTheSink(smtp);
  smtp.FromName =
      "Garage des \xC3\x89"
      "cluses";
  smtp.AddTo("helene@zolt.test", "H\xC3\xA9l\xC3\xA8ne Dupr\xC3\xA9");
  smtp.AddTo("jo@zolt.test", "Jean \"Jo\" Martin");
  smtp.AddCc("chef@zolt.test", "Fran\xC3\xA7ois");
  smtp.Subject = subject;
  smtp.Body = body;
  // The marker has a header of its own because the subject must read back exactly.
  smtp.Headers.SetValues("X-Test-Marker", marker);
  smtp.Send();

  const testsupport::StoredMail stored =
      testsupport::FindMail(testsupport::Env("ZOLT_SMTP_DIR"), marker);
  ASSERT_FALSE(stored.File.empty());
  const testsupport::ReadMail mail = testsupport::ReadMailAsAReader(stored.File);
  ASSERT_EQ(mail.Failure, "");
  EXPECT_EQ(mail.Subject, subject);
  EXPECT_EQ(mail.FromName,
            "Garage des \xC3\x89"
            "cluses");
  EXPECT_EQ(mail.FromAddress, "atelier@zolt.test");
  EXPECT_EQ(mail.To,
            "H\xC3\xA9l\xC3\xA8ne Dupr\xC3\xA9 <helene@zolt.test> | Jean \"Jo\" Martin "
            "<jo@zolt.test>");
  EXPECT_EQ(mail.Cc, "Fran\xC3\xA7ois <chef@zolt.test>");
  EXPECT_EQ(mail.Body, AsRead(body));
}

TEST_P(SmtpReadBack, AsciiLinesLongerThanAMessageLineAreDeliveredAndReadBackAsTyped) {
  const std::string marker = testsupport::UniqueMarker();
  // Subject, body line and extra header each pass 998 characters, so all three have to be encoded.
  // The marker also ends the body, as the subject goes out in base64, where it cannot be read as
  // plain text.
  const std::string subject = marker + " " + LongAsciiLine(1100);
  const std::string body = "Bonjour,\r\n" + LongAsciiLine(2500) + "\r\n.Merci\r\n" + marker;
  TXMLSMTP smtp;
  UseTheSink(smtp);
  smtp.AddTo("helene@zolt.test", "Helene");
  smtp.Subject = subject;
  smtp.Body = body;
  smtp.Headers.SetValues("X-Releve", LongAsciiLine(1200));
  smtp.Send();

  const testsupport::StoredMail stored =
      testsupport::FindMail(testsupport::Env("ZOLT_SMTP_DIR"), marker);
  ASSERT_FALSE(stored.File.empty());
  // Measured on the mail as the sink stored it, so the limit holds for what was really sent.
  EXPECT_LE(LongestLine(stored.Data), 998u);
  const testsupport::ReadMail mail = testsupport::ReadMailAsAReader(stored.File);
  ASSERT_EQ(mail.Failure, "");
  EXPECT_EQ(mail.Subject, subject);
  EXPECT_EQ(mail.Body, AsRead(body));
}

// A content type that names no charset leaves the charset to the client.
class SmtpReadBackUnnamedCharset : public SmtpReadBack {};

// Several of these characters are missing from windows-1252, so the client must move to UTF-8 by
// itself, for the subject as well as for the body. One takes four bytes, the longest form UTF-8
// has.
TEST_P(SmtpReadBackUnnamedCharset, CharactersTheSystemCodePageLacksReadBackAsTyped) {
  const std::string marker = testsupport::UniqueMarker();
  const std::string body =
      "Symboles : \xCE\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 \xC5\x81\xC3\xB3"
      "d\xC5\xBA "
      "\xE2\x82\xAC\r\nd\xC3\xA9j\xC3\xA0 pay\xC3\xA9 " +
      marker;
  TXMLSMTP smtp;
  UseTheSink(smtp);
  smtp.AddTo("helene@zolt.test", "");
  smtp.Subject = "Re\xC3\xA7u \xE2\x9C\x93";
  smtp.Body = body;
  smtp.Send();

  const testsupport::StoredMail stored =
      testsupport::FindMail(testsupport::Env("ZOLT_SMTP_DIR"), marker);
  ASSERT_FALSE(stored.File.empty());
  const testsupport::ReadMail mail = testsupport::ReadMailAsAReader(stored.File);
  ASSERT_EQ(mail.Failure, "");
  EXPECT_EQ(mail.Subject, "Re\xC3\xA7u \xE2\x9C\x93");
  EXPECT_EQ(mail.Body, AsRead(body));
}

// The first two cases leave the charset to the client, which takes windows-1252 for these texts.
// The last one writes the charset in quotes, which are not part of its name.
INSTANTIATE_TEST_SUITE_P(
    Charsets, SmtpReadBack,
    ::testing::Values(ReaderCase{"SystemCodePage", ""},
                      ReaderCase{"HtmlWithoutCharset", "text/html"},
                      ReaderCase{"Utf8", "text/plain; charset=utf-8"},
                      ReaderCase{"Latin9", "text/plain; charset=\"ISO-8859-15\""}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.Name; });

// Only types without a charset belong here. The client keeps a charset that was named, and one
// like ISO-8859-15 could not bring these characters back as typed.
INSTANTIATE_TEST_SUITE_P(Charsets, SmtpReadBackUnnamedCharset,
                         ::testing::Values(ReaderCase{"SystemCodePage", ""},
                                           ReaderCase{"HtmlWithoutCharset", "text/html"}),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) {
                           return info.param.Name;
                         });

}  // namespace
}  // namespace zolt
