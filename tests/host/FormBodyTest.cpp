// Request bodies read as forms while they arrive, split anywhere: URL-encoded fields and the
// fields and files of multipart bodies come out the same whatever the pieces; a value or a file
// goes on as its bytes come; malformed bodies are refused.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/host/FormBody.h"

namespace platform::host {
namespace {

using namespace std::string_literals;

// Runs form bodies through the parser that TFormBody::For makes from a content type and a sink:
// pieces go in by Feed, and Finish says whether the body ended properly. TCollected supplies the
// sink and joins the pieces it is handed into TField values, which are compared with the expected
// ones. Splits, or a loop over piece sizes, varies where the body is cut, and the outcome must not
// change. The parser keeps state between calls, so each run pairs a new parser with a new
// collector or counter.
struct TField {
  std::string name;
  std::optional<std::string> fileName;
  std::string contentType;
  std::string data;

  // Compares every member, so a field without a file name differs from a file whose name is empty,
  // as "notes" has in kForms.
  bool operator==(const TField&) const = default;
};

// GoogleTest prints fields through this when a comparison fails. PrintToString escapes unprintable
// bytes, so a NUL in a name or in data shows up in the message.
std::ostream& operator<<(std::ostream& out, const TField& field) {
  out << '{' << testing::PrintToString(field.name) << ", ";
  if (field.fileName) out << "file " << testing::PrintToString(*field.fileName) << ", ";
  return out << testing::PrintToString(field.contentType) << ", "
             << testing::PrintToString(field.data) << '}';
}

// The fields a body's pieces make, checked to be continuous.
struct TCollected {
  std::vector<TField> fields;
  uint64_t bytes = 0;  // data handed on, all fields together

  // The returned function holds this, so the collector must stay in place and outlive the parser
  // that calls it. The tests declare it before the parser, which is therefore destroyed first.
  TFormSink Sink() {
    return [this](const TFormPiece& piece) {
      // Offset 0 opens a field, so an empty value is recorded only if the parser hands on an empty
      // piece for it. Later pieces must start where the data so far ends: "abc" sent as "ab" and
      // "c" has offsets 0 and 2.
      if (piece.offset == 0) {
        fields.push_back({std::string(piece.name),
                          piece.fileName ? std::optional(*piece.fileName) : std::nullopt,
                          std::string(piece.contentType),
                          {}});
      } else {
        EXPECT_FALSE(fields.empty());
        // Stops here because back() on an empty vector is undefined; false also tells the parser
        // to stop.
        if (fields.empty()) return false;
        EXPECT_EQ(piece.offset, fields.back().data.size());
        EXPECT_EQ(piece.name, fields.back().name);
      }
      fields.back().data.append(piece.data);
      bytes += piece.data.size();
      return true;
    };
  }
};

// The body in pieces: split in two at every place, then one byte at a time.
std::vector<std::vector<std::string_view>> Splits(std::string_view body) {
  std::vector<std::vector<std::string_view>> splits;
  // Includes both ends, so the parser also gets empty pieces. A body of 3 bytes makes 4 splits in
  // two, plus the list of single bytes. For an empty body that last list is empty, and Finish then
  // comes without any Feed. The views point into body, whose text must outlive them.
  for (size_t at = 0; at <= body.size(); ++at)
    splits.push_back({body.substr(0, at), body.substr(at)});
  std::vector<std::string_view> bytes;
  for (size_t at = 0; at < body.size(); ++at) bytes.push_back(body.substr(at, 1));
  splits.push_back(bytes);
  return splits;
}

struct TFormCase {
  const char* name;
  std::string contentType;
  std::string body;
  std::vector<TField> fields;
};

TField Plain(std::string name, std::string data, std::string contentType = {}) {
  return {std::move(name), std::nullopt, std::move(contentType), std::move(data)};
}

TField File(std::string name, std::string fileName, std::string contentType, std::string data) {
  return {std::move(name), std::move(fileName), std::move(contentType), std::move(data)};
}

constexpr const char* kUrlEncoded = "application/x-www-form-urlencoded";
constexpr const char* kMultipart = "multipart/form-data; boundary=\"zolt\"";

// The CRLF after the content belongs to the delimiter that follows and is not data. Another part
// or "--zolt--" must therefore come next for the part to be complete.
std::string Part(const std::string& head, const std::string& content) {
  return "--zolt\r\n" + head + "\r\n\r\n" + content + "\r\n";
}

// A part's head of that many bytes.
std::string HeadOf(size_t size) {
  // size must be at least the length of this text, or the subtraction below wraps around. It
  // leaves out the empty line that Part adds, and the 16 KiB limit is tested on the same count.
  const std::string head = "Content-Disposition: form-data; name=\"a\"\r\nX-Padding: ";
  return head + std::string(size - head.size(), 'p');
}

// Holds near misses of a delimiter: one cut short after "--zol", "--zolt" with no line end before
// it, and one after a CR alone. The s suffix keeps the bytes after the NUL.
const std::string kPhoto = "\xFF\xD8\0\r\n\r\n--zol\r\n-zolt--zolt\r--zolt\r\n\xFF\xD9"s;

// In "%%41" the first percent sign has no two hex digits after it and stays, while "%41" becomes
// "A", giving "%A". Only the first "=" of a pair separates, so later ones stay in the value. In
// quoted parameters a backslash is dropped before a quote or another backslash but kept in
// "C:\photos", and the first of two names counts. A part without a file name reports no content
// type even when its head states one, as "price" shows.
const TFormCase kForms[] = {
    {"FrenchTextAndEuro",
     kUrlEncoded,
     "author=Zo%C3%A9+Dupont&price=500+%e2%82%ac",
     {Plain("author", "Zoé Dupont"), Plain("price", "500 €")}},
    {"EmptyValuesAndBareNames",
     kUrlEncoded,
     "a=&b&c=1&=d",
     {Plain("a", ""), Plain("b", ""), Plain("c", "1"), Plain("", "d")}},
    {"EmptyPiecesSkipped", kUrlEncoded, "&&a=1&&b=2&", {Plain("a", "1"), Plain("b", "2")}},
    {"EmptyBody", kUrlEncoded, "", {}},
    {"BadEscapesKeptAsTheyAre",
     kUrlEncoded,
     "a=%zz%4&b=%%41&c%=100%",
     {Plain("a", "%zz%4"), Plain("b", "%A"), Plain("c%", "100%")}},
    {"EscapedSeparatorsAndPlus",
     kUrlEncoded,
     "a%26b%3D=c%3Dd%26%2B+=e",
     {Plain("a&b=", "c=d&+ =e")}},
    {"NulKept", kUrlEncoded, "a%00b=x\0y"s, {Plain("a\0b"s, "x\0y"s)}},
    {"TextFileAndEmptyFile",
     kMultipart,
     "preamble\r\n" + Part("Content-Disposition: form-data; name=\"author\"", "Zoé — 500 €") +
         Part("Content-Disposition: form-data; name=\"photo\"; filename=\"clio.jpg\"\r\n"
              "Content-Type: image/jpeg",
              kPhoto) +
         Part("Content-Disposition: form-data; name=\"notes\"; filename=\"\"\r\n"
              "Content-Type: application/octet-stream",
              "") +
         Part("Content-Disposition: form-data; name=\"empty\"", "") + "--zolt--\r\nepilogue",
     {Plain("author", "Zoé — 500 €"), File("photo", "clio.jpg", "image/jpeg", kPhoto),
      File("notes", "", "application/octet-stream", ""), Plain("empty", "")}},
    {"UnquotedBoundaryAndPadding",
     "Multipart/Form-Data; charset=UTF-8; boundary=zolt",
     "--zolt \t\r\ncontent-disposition: FORM-DATA; name=price\r\ncontent-type: text/plain; "
     "charset=UTF-8\r\n\r\n500 €\r\n--zolt--",
     {Plain("price", "500 €")}},
    {"QuotedParameters",
     kMultipart,
     Part("Content-Disposition: form-data; filename=\"say \\\"hi\\\" \\\\ C:\\photos\\a;b.jpg\"; "
          "name=\"a\\\"b\\\\c\"; name=\"second\"",
          "x") +
         "--zolt--",
     {File("a\"b\\c", "say \"hi\" \\ C:\\photos\\a;b.jpg", "", "x")}},
    {"PartsWithoutANameSkipped",
     kMultipart,
     Part("Content-Disposition: form-data; filename=\"a.txt\"", "lost") +
         Part("Content-Disposition: attachment; name=\"b\"", "lost") +
         Part("Content-Type: text/plain", "lost") + "--zolt\r\n\r\nlost\r\n" +
         Part("Content-Disposition: form-data; name=\"kept\"", "Zoé") + "--zolt--",
     {Plain("kept", "Zoé")}},
    {"NulInNamesKept",
     kMultipart,
     Part("Content-Disposition: form-data; name=\"a\0b\"; filename=\"c\0.php\""s, "\0"s) +
         "--zolt--",
     {File("a\0b"s, "c\0.php"s, "", "\0"s)}},
};

// Names the case in GoogleTest's output instead of letting it print the whole structure.
void PrintTo(const TFormCase& c, std::ostream* out) { *out << c.name; }

class FormBodyFields : public ::testing::TestWithParam<TFormCase> {};

TEST_P(FormBodyFields, AreTheSameWhereverTheBodyIsSplit) {
  const TFormCase& c = GetParam();
  for (const auto& pieces : Splits(c.body)) {
    TCollected collected;
    const auto body = TFormBody::For(c.contentType, collected.Sink());
    // For gives an empty result for a type it does not handle, so this must stop the test before
    // body is used.
    ASSERT_TRUE(body);
    for (const std::string_view piece : pieces) ASSERT_TRUE(body->Feed(piece));
    // Fields are compared only after Finish, since the end of a URL-encoded body is also the end
    // of its last value.
    EXPECT_TRUE(body->Finish());
    ASSERT_EQ(collected.fields, c.fields)
        << "pieces: " << pieces.size() << ", first " << pieces.front().size();
  }
}

INSTANTIATE_TEST_SUITE_P(FormBody, FormBodyFields, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

struct TRefusedCase {
  const char* name;
  std::string contentType;
  std::string body;
};

// Some bodies are wrong as soon as a byte arrives, others only because they end too early, such as
// the one without a closing delimiter. In BoundaryInsideContent the line "--zoltx" starts with the
// full delimiter, so it ends the content, and the "x" after it makes the body malformed.
const TRefusedCase kRefused[] = {
    {"NameLongerThan64KiB", kUrlEncoded, "a=1&" + std::string(64 * 1024 + 1, 'n') + "=1"},
    {"NoClosingDelimiter", kMultipart, Part("Content-Disposition: form-data; name=\"a\"", "x")},
    {"EndInsideAPart", kMultipart, "--zolt\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx"},
    {"EndInsideAHead", kMultipart, "--zolt\r\nContent-Disposition: form-da"},
    {"EndAfterHalfAClosingDelimiter", kMultipart, "--zolt\r\n\r\n\r\n--zolt-"},
    {"NoDelimiterAtAll", kMultipart, "name=value"},
    {"EmptyMultipartBody", kMultipart, ""},
    {"HeadLongerThan16KiB", kMultipart, Part(HeadOf(16 * 1024 + 1), "x") + "--zolt--"},
    {"TextAfterABoundary", kMultipart, "--zolt x\r\n\r\nx\r\n--zolt--"},
    {"BoundaryInsideContent", kMultipart,
     Part("Content-Disposition: form-data; name=\"a\"", "x\r\n--zoltx") + "--zolt--"},
};

void PrintTo(const TRefusedCase& c, std::ostream* out) { *out << c.name; }

class FormBodyRefused : public ::testing::TestWithParam<TRefusedCase> {};

TEST_P(FormBodyRefused, WhateverThePieces) {
  const TRefusedCase& c = GetParam();
  // One piece holds the whole body, one a single byte; pieces of 1000 make the long names and
  // heads cross their limits in the middle of a piece.
  for (const size_t size : {c.body.size() + 1, size_t{1}, size_t{1000}}) {
    TCollected collected;
    const auto body = TFormBody::For(c.contentType, collected.Sink());
    ASSERT_TRUE(body);
    bool taken = true;
    for (size_t at = 0; taken && at < c.body.size(); at += size)
      taken = body->Feed(std::string_view(c.body).substr(at, size));
    // Once refused, a body stays refused.
    if (!taken) {
      EXPECT_FALSE(body->Feed("more")) << "pieces of " << size;
    }
    // Must be false both after a refusal by Feed and when Feed took everything but the body is
    // incomplete.
    EXPECT_FALSE(body->Finish()) << "pieces of " << size;
  }
}

INSTANTIATE_TEST_SUITE_P(FormBody, FormBodyRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// The accepting side of the limits: one byte more in either is refused in kRefused.
TEST(FormBody, TakesANameOf64KiBAndAHeadOf16KiB) {
  const std::string name(64 * 1024, 'n');
  const struct {
    const char* contentType;
    std::string body;
    TField field;
  } bodies[] = {
      {kUrlEncoded, name + "=1", Plain(name, "1")},
      {kMultipart, Part(HeadOf(16 * 1024), "1") + "--zolt--", Plain("a", "1")},
  };
  for (const auto& b : bodies) {
    for (const size_t size : {b.body.size(), size_t{1}}) {
      TCollected collected;
      const auto body = TFormBody::For(b.contentType, collected.Sink());
      for (size_t at = 0; at < b.body.size(); at += size)
        ASSERT_TRUE(body->Feed(std::string_view(b.body).substr(at, size))) << b.contentType;
      ASSERT_TRUE(body->Finish()) << b.contentType;
      EXPECT_EQ(collected.fields, std::vector{b.field}) << b.contentType;
    }
  }
}

TEST(FormBody, IsNoneForOtherTypesOrWithoutAUsableBoundary) {
  // A boundary may have 70 characters; the list below adds one more to pass that limit.
  const std::string longest(70, 'b');
  for (const std::string& type : std::vector<std::string>{
           "text/plain", "multipart/mixed; boundary=zolt", "application/x-www-form-urlencodedx",
           "multipart/form-data",
           "multipart/form-data; boundary=", "multipart/form-data; boundary=\"\"",
           "multipart/form-data; boundary=" + longest + "b", "multipart/form-data; xboundary=zolt"})
    EXPECT_FALSE(TFormBody::For(type, [](const TFormPiece&) { return true; })) << type;
  for (const std::string& type : std::vector<std::string>{
           "Application/X-WWW-Form-Urlencoded; charset=UTF-8", "application/x-www-form-urlencoded",
           "multipart/form-data; boundary=" + longest, "MULTIPART/FORM-DATA ; BOUNDARY=\"a b\""})
    EXPECT_TRUE(TFormBody::For(type, [](const TFormPiece&) { return true; })) << type;
}

// A value or a file goes on as its bytes come: only what could start a delimiter waits.
TEST(FormBody, HandsOnContentAsItArrives) {
  // Raw in a URL-encoded value too: none of its bytes is escaped.
  std::string content;
  // Each repeat begins like a delimiter and then breaks off, so a parser that holds such bytes
  // back must release them again, 200 times over.
  for (int i = 0; i < 200; ++i) content += "Zoé €\r\n--zol\r\r\n-";
  const struct {
    std::string contentType;
    std::string body;
    // start is the number of bytes before the content, 5 for "file=". held is how many content
    // bytes may still wait: none when URL-encoded, and the 8 of "\r\n--zolt" in a multipart body.
    size_t start;
    size_t held;
  } bodies[] = {
      {kUrlEncoded, "file=" + content, 5, 0},
      {kMultipart, Part("Content-Disposition: form-data; name=\"file\"; filename=\"a\"", content),
       std::string_view(
           "--zolt\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\n")
           .size(),
       std::string_view("\r\n--zolt").size()},
  };
  for (const auto& b : bodies) {
    TCollected collected;
    const auto body = TFormBody::For(b.contentType, collected.Sink());
    for (size_t at = 0; at < b.start + content.size(); ++at) {
      ASSERT_TRUE(body->Feed(std::string_view(b.body).substr(at, 1)));
      if (at >= b.start) {
        // After this byte, at + 1 - start bytes of content have arrived. With 20 arrived, a
        // multipart body must have handed on at least 12 and a URL-encoded one all 20. Adding held
        // on the left avoids an unsigned subtraction that could wrap.
        ASSERT_GE(collected.bytes + b.held, at + 1 - b.start) << b.contentType;
      }
    }
  }
}

TEST(FormBody, StopsWhenTheSinkSaysSo) {
  for (const auto& [type, body] : {std::pair{kUrlEncoded, "a=1&b=2"s},
                                   std::pair{kMultipart, Part("Content-Disposition: form-data; "
                                                              "name=\"a\"",
                                                              "1") +
                                                             "--zolt--"s}}) {
    int calls = 0;
    // Refuses the first piece but would accept a second, so a parser that went on regardless shows
    // up in the count.
    const auto parser = TFormBody::For(type, [&](const TFormPiece&) { return ++calls > 1; });
    // The sink may first be called in Feed or in Finish, so either may report the stop; Finish
    // runs only if Feed returned true.
    EXPECT_FALSE(parser->Feed(body) && parser->Finish()) << type;
    EXPECT_EQ(calls, 1) << type;
  }
}

}  // namespace
}  // namespace platform::host
