// Request heads as a connection receives them: the fields read from sound heads (decoded paths,
// queries and cookies with French text and "€", the body's framing, the connection's fate),
// the heads refused with their status, and heads arriving in pieces or beyond the size limit.

#include "platform/host/HttpRequestHead.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::host {
namespace {

using namespace std::string_literals;
using TState = THeadParse::TState;

// Checks ParseRequestHead, which reads a head from the start of the bytes received so far, within
// a size limit, and answers Complete, NeedMore or Refused. A complete head fills THttpRequestHead
// and reports its length, so the caller knows where the body starts; a refusal carries a status
// and a reason. Nothing is carried over between calls: a connection with more bytes passes the
// whole text again. Two tables hold sound and refused heads, and single tests cover order, cuts
// and limits.
constexpr size_t kMaxHead = 8192;

// The defaults describe a plain "GET / HTTP/1.1", so a case states only what differs. Designated
// initializers must follow the order of these members, so a new one has to be placed with that in
// mind.
struct TSoundCase {
  const char* name;
  std::string head;
  std::string path = "/";
  std::string rawPath = "/";
  std::string queryString = "";
  TFieldList query = {};
  TFieldList cookies = {};
  // No length and a length of 0 are different results: ExpectContinue expects 0, while a GET
  // without the header expects none.
  std::optional<uint64_t> contentLength = std::nullopt;
  // Set when the digits exceed 64 bits. The head is still complete, with contentLength left empty,
  // so the caller has to look at this flag too.
  bool lengthTooLarge = false;
  bool chunked = false;
  bool keepAlive = true;
  bool expectContinue = false;
};

const TSoundCase kSoundCases[] = {
    {.name = "PercentDecodedPathKeepsItsPlus",
     .head = "GET /annonces/caf%C3%A9%20cr%C3%A8me/%E2%82%AC+50%/%4g HTTP/1.1\r\nHost: h\r\n\r\n",
     .path = "/annonces/café crème/€+50%/%4g",
     .rawPath = "/annonces/caf%C3%A9%20cr%C3%A8me/%E2%82%AC+50%/%4g"},
    {.name = "QueryFieldsDecoded",
     .head = "GET /liste?ville=Besan%C3%A7on&prix=500+%E2%82%AC&&vide&a%3Db=c%2B%2&=x HTTP/1.1\r\n"
             "Host: h\r\n\r\n",
     .path = "/liste",
     .rawPath = "/liste",
     .queryString = "ville=Besan%C3%A7on&prix=500+%E2%82%AC&&vide&a%3Db=c%2B%2&=x",
     .query = {{"ville", "Besançon"}, {"prix", "500 €"}, {"vide", ""}, {"a=b", "c+%2"}, {"", "x"}}},
    {.name = "NulBytesStayInDecodedText",
     .head = "GET /a%00b?x=%00y HTTP/1.1\r\nHost: h\r\n\r\n",
     .path = "/a\0b"s,
     .rawPath = "/a%00b",
     .queryString = "x=%00y",
     .query = {{"x", "\0y"s}}},
    {.name = "CookiesOfEveryCookieHeader",
     .head = "GET / HTTP/1.1\r\nHost: h\r\nCookie: lang=fr; ville=\"Besançon\";flag; vide=\r\n"
             "X-Other: a=b\r\ncookie:  prix = 500 € ; code=%E2%82%AC; taux=50%\r\n\r\n",
     .cookies = {{"lang", "fr"},
                 {"ville", "Besançon"},
                 {"vide", ""},
                 {"prix", "500 €"},
                 {"code", "€"},
                 {"taux", "50%"}}},
    {.name = "RepeatedEqualLengthsAreOne",
     .head = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5, 5\r\ncontent-length: 005\r\n\r\n",
     .contentLength = 5},
    {.name = "LargestLength",
     .head = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 18446744073709551615\r\n\r\n",
     .contentLength = UINT64_MAX},
    {.name = "LengthBeyondAnyBody",
     .head = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 18446744073709551616\r\n\r\n",
     .lengthTooLarge = true},
    {.name = "ChunkedLast",
     .head = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n"
             "Transfer-Encoding: , Chunked\r\n\r\n",
     .chunked = true},
    {.name = "ConnectionClose",
     .head = "GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade, Close\r\n\r\n",
     .keepAlive = false},
    {.name = "Http10ClosesByDefault", .head = "GET / HTTP/1.0\r\n\r\n", .keepAlive = false},
    {.name = "Http10KeepAlive",
     .head = "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\nExpect: 100-continue\r\n\r\n"},
    {.name = "ExpectContinue",
     .head = "PUT / HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\nContent-Length: 0\r\n\r\n",
     .contentLength = 0,
     .expectContinue = true},
    {.name = "BareLineFeeds",
     .head = "GET /a HTTP/1.1\nHost: h\n\n",
     .path = "/a",
     .rawPath = "/a"},
    {.name = "EmptyLinesBeforeTheRequestLine", .head = "\r\n\nGET / HTTP/1.1\r\nHost: h\r\n\r\n"},
    {.name = "AbsoluteForm",
     .head = "GET HTTP://example.org:8080/a%20b?x=1 HTTP/1.1\r\nHost: example.org:8080\r\n\r\n",
     .path = "/a b",
     .rawPath = "/a%20b",
     .queryString = "x=1",
     .query = {{"x", "1"}}},
    {.name = "AbsoluteFormWithoutPath",
     .head = "GET https://example.org?x HTTP/1.1\r\nHost: example.org\r\n\r\n",
     .queryString = "x",
     .query = {{"x", ""}}},
    {.name = "Asterisk",
     .head = "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n",
     .path = "*",
     .rawPath = "*"},
};

class HttpRequestHeadSound : public ::testing::TestWithParam<TSoundCase> {};

TEST_P(HttpRequestHeadSound, ReadsTheFields) {
  const TSoundCase& c = GetParam();
  THttpRequestHead head;
  // The extra "body" shows that the parser stops at the empty line: headBytes must equal the
  // length of the head alone.
  const THeadParse parse = ParseRequestHead(c.head + "body", kMaxHead, head);
  // Stops here on another state, because a refused or unfinished head leaves the fields unfilled;
  // the message gives the status and reason.
  ASSERT_EQ(parse.state, TState::Complete) << parse.status << " " << parse.reason;
  EXPECT_EQ(parse.headBytes, c.head.size());
  EXPECT_EQ(head.path, c.path);
  EXPECT_EQ(head.rawPath, c.rawPath);
  EXPECT_EQ(head.queryString, c.queryString);
  EXPECT_EQ(head.query, c.query);
  EXPECT_EQ(head.cookies, c.cookies);
  EXPECT_EQ(head.contentLength, c.contentLength);
  EXPECT_EQ(head.lengthTooLarge, c.lengthTooLarge);
  EXPECT_EQ(head.chunked, c.chunked);
  EXPECT_EQ(head.keepAlive, c.keepAlive);
  EXPECT_EQ(head.expectContinue, c.expectContinue);
}

INSTANTIATE_TEST_SUITE_P(HttpRequestHeads, HttpRequestHeadSound, ::testing::ValuesIn(kSoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpRequestHead, KeepsTheRequestLineAndEveryHeaderInOrder) {
  THttpRequestHead head;
  const THeadParse parse = ParseRequestHead(
      "PATCH /v%C3%A9hicules?id=7 HTTP/1.1\r\nHost:  h \r\nX-Note:\tZoé — 500 € \t\r\n"
      "x-note: deux\r\nX-Empty:\r\n\r\n",
      kMaxHead, head);
  ASSERT_EQ(parse.state, TState::Complete);
  EXPECT_EQ(head.method, "PATCH");
  // The target stays as it was sent, while path is decoded and has lost the query.
  EXPECT_EQ(head.target, "/v%C3%A9hicules?id=7");
  EXPECT_EQ(head.version, "HTTP/1.1");
  EXPECT_EQ(head.path, "/véhicules");
  // Blanks and tabs around values are trimmed, names keep their spelling, and headers that differ
  // only in case stay separate entries instead of being merged.
  const TFieldList expected = {
      {"Host", "h"}, {"X-Note", "Zoé — 500 €"}, {"x-note", "deux"}, {"X-Empty", ""}};
  EXPECT_EQ(head.headers, expected);
}

struct TRefusedCase {
  const char* name;
  std::string head;
  unsigned status;
};

std::string ManyHeaderLines(int lines) {
  std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";
  // Host is the first line, so counting starts at 1: ManyHeaderLines(3) gives Host and two X-Line
  // headers.
  for (int line = 1; line < lines; ++line) head += "X-Line: " + std::to_string(line) + "\r\n";
  return head + "\r\n";
}

// A well-formed version other than 1.0 and 1.1 gets 505, a malformed one 400. Two Host headers are
// refused even when equal and even in HTTP/1.0, which does not need one. Differing lengths, or a
// length beside Transfer-Encoding, are refused because they leave the end of the body ambiguous,
// and so is a coding list where chunked is repeated or not last. The s suffix in NulInValue keeps
// the text after the NUL.
const TRefusedCase kRefusedCases[] = {
    {"NoRequestLine", "HELLO\r\n\r\n", 400},
    {"NoVersion", "GET /\r\nHost: h\r\n\r\n", 400},
    {"TwoSpaces", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
    {"MethodNotAToken", "G@T / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
    {"RelativeTarget", "GET a/b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
    {"AsteriskOutsideOptions", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", 400},
    {"OtherScheme", "GET ftp://h/a HTTP/1.1\r\nHost: h\r\n\r\n", 400},
    {"ControlByteInTarget", "GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
    {"VersionGarbage", "GET / HTTPS/1.1\r\nHost: h\r\n\r\n", 400},
    {"LowerCaseVersion", "GET / http/1.1\r\nHost: h\r\n\r\n", 400},
    {"Http2", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
    {"Http12", "GET / HTTP/1.2\r\nHost: h\r\n\r\n", 505},
    {"BareCrInRequestLine", "GET / HTTP/1.1\rHost: h\r\n\r\n", 400},
    {"BareCrInValue", "GET / HTTP/1.1\r\nHost: h\r\nX-A: a\rb\r\n\r\n", 400},
    {"BareCrBeforeLineEnd", "GET / HTTP/1.1\r\nHost: h\r\r\n\r\n", 400},
    {"FoldedLine", "GET / HTTP/1.1\r\nHost: h\r\nX-A: a\r\n b\r\n\r\n", 400},
    {"FirstFieldIndented", "GET / HTTP/1.1\r\n\tHost: h\r\n\r\n", 400},
    {"BlankBeforeColon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400},
    {"NoColon", "GET / HTTP/1.1\r\nHost: h\r\nX-A\r\n\r\n", 400},
    {"EmptyName", "GET / HTTP/1.1\r\nHost: h\r\n: a\r\n\r\n", 400},
    {"NulInValue", "GET / HTTP/1.1\r\nHost: h\r\nCookie: a=\0b\r\n\r\n"s, 400},
    {"ControlByteInValue", "GET / HTTP/1.1\r\nHost: h\r\nX-A: \x1b[31m\r\n\r\n", 400},
    {"DelInValue", "GET / HTTP/1.1\r\nHost: h\r\nX-A: a\x7f\r\n\r\n", 400},
    {"NoHostInHttp11", "GET / HTTP/1.1\r\nX-A: a\r\n\r\n", 400},
    {"TwoHosts", "GET / HTTP/1.0\r\nHost: a\r\nhost: a\r\n\r\n", 400},
    {"LengthNotDigits", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5a\r\n\r\n", 400},
    {"LengthSigned", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +5\r\n\r\n", 400},
    {"LengthEmpty", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n", 400},
    {"LengthsDiffer", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5, 6\r\n\r\n", 400},
    {"LengthsDifferAcrossHeaders",
     "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 50\r\n\r\n", 400},
    {"LengthWithTransferEncoding",
     "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
    {"ChunkedNotLast", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
     400},
    {"ChunkedTwice", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
     400},
    {"TransferEncodingEmpty", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: \r\n\r\n", 400},
    {"TransferEncodingInHttp10", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
    {"OverHundredHeaderLines", ManyHeaderLines(101), 431},
};

class HttpRequestHeadRefused : public ::testing::TestWithParam<TRefusedCase> {};

TEST_P(HttpRequestHeadRefused, AnswersTheStatus) {
  const TRefusedCase& c = GetParam();
  THttpRequestHead head;
  // A marker that must survive: a refused head must not be written to the caller's structure, not
  // even in part.
  head.method = "untouched";
  const THeadParse parse = ParseRequestHead(c.head, kMaxHead, head);
  EXPECT_EQ(parse.state, TState::Refused);
  EXPECT_EQ(parse.status, c.status);
  EXPECT_FALSE(parse.reason.empty());
  EXPECT_EQ(head.method, "untouched");
}

INSTANTIATE_TEST_SUITE_P(HttpRequestHeads, HttpRequestHeadRefused,
                         ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The accepting side of the limit: 101 lines get 431 in kRefusedCases. Host is one of the hundred.
TEST(HttpRequestHead, AcceptsAHundredHeaderLines) {
  THttpRequestHead head;
  EXPECT_EQ(ParseRequestHead(ManyHeaderLines(100), kMaxHead, head).state, TState::Complete);
  EXPECT_EQ(head.headers.size(), 100u);
}

TEST(HttpRequestHead, NeedsMoreUntilTheEmptyLineWhateverTheCut) {
  const std::string head =
      "\r\nPOST /a?b=%E2%82%AC HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n";
  // Stops short of the full length, so the last cut lacks only the final line feed. The first cuts
  // fall in the empty line before the request line, which must not count as the end of a head.
  for (size_t cut = 0; cut < head.size(); ++cut) {
    THttpRequestHead read;
    EXPECT_EQ(ParseRequestHead(head.substr(0, cut), kMaxHead, read).state, TState::NeedMore)
        << "cut at " << cut;
    // The caller's structure stays empty until the head is complete.
    EXPECT_TRUE(read.method.empty());
  }
  THttpRequestHead read;
  // "abc" is the body that Content-Length announces; it must not be counted in headBytes.
  const THeadParse parse = ParseRequestHead(head + "abc", kMaxHead, read);
  ASSERT_EQ(parse.state, TState::Complete);
  EXPECT_EQ(parse.headBytes, head.size());
  EXPECT_EQ(read.query, (TFieldList{{"b", "€"}}));
}

TEST(HttpRequestHead, RefusesAMalformedLineBeforeTheHeadEnds) {
  THttpRequestHead head;
  // Neither text has the empty line that ends a head, yet both are refused at once because a
  // finished line is already wrong. Waiting for more would hold the connection open for a request
  // that cannot become valid.
  EXPECT_EQ(ParseRequestHead("\x16\x03\x01\x02\n", kMaxHead, head).status, 400u);
  EXPECT_EQ(ParseRequestHead("GET / HTTP/1.1\r\nHost: h\r\n folded\r\n", kMaxHead, head).status,
            400u);
}

TEST(HttpRequestHead, KeepsTheHeadWithinTheLimit) {
  const std::string start = "GET / HTTP/1.1\r\nHost: h\r\nX-Pad: ";
  const size_t limit = 100;
  // The 4 is the closing "\r\n\r\n". start has 32 bytes, so 64 letters bring the head to exactly
  // 100; the next one, with 65, has 101 and is refused.
  const std::string fits = start + std::string(limit - start.size() - 4, 'a') + "\r\n\r\n";
  THttpRequestHead head;
  // Only the head counts towards the limit: the text passed here is 104 bytes long.
  EXPECT_EQ(ParseRequestHead(fits + "body", limit, head).state, TState::Complete);
  const std::string over = start + std::string(limit - start.size() - 3, 'a') + "\r\n\r\n";
  EXPECT_EQ(ParseRequestHead(over, limit, head).status, 431u);

  // Here 68 letters fill the 100 bytes without ending the line. The parser still asks for more at
  // the limit itself and refuses at byte 101, so a client that never ends its head cannot make the
  // buffer grow without bound.
  const std::string unended = start + std::string(limit - start.size(), 'a');
  EXPECT_EQ(ParseRequestHead(unended, limit, head).state, TState::NeedMore);
  const THeadParse tooLarge = ParseRequestHead(unended + "a", limit, head);
  EXPECT_EQ(tooLarge.state, TState::Refused);
  EXPECT_EQ(tooLarge.status, 431u);
  EXPECT_EQ(tooLarge.reason, "Request Header Fields Too Large");

  // A target too long is one whether its line has ended or not.
  const std::string longTarget = "GET /" + std::string(limit, 'a');
  // Both get 414 rather than 431, because it is the request line that passes the limit, not the
  // header fields.
  for (const std::string& text : {longTarget, longTarget + " HTTP/1.1\r\nHost: h\r\n\r\n"}) {
    const THeadParse refused = ParseRequestHead(text, limit, head);
    EXPECT_EQ(refused.status, 414u) << text;
    EXPECT_EQ(refused.reason, "URI Too Long");
  }
}

}  // namespace
}  // namespace platform::host
