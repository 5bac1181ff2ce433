#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <ctime>
#include <filesystem>
#include <sstream>

#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLRequest.h"
#include "platform/os/CodePage.h"
#include "tests/Core/RequestFixture.h"
#include "tests/Core/ZlibReference.h"
#include "tests/support/FailureOf.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

namespace zolt::testsupport {
namespace {

using platform::automation::Ref;

// A text that deflate compresses differently at levels 3 and 9.
std::string Listing() {
  std::string text;
  for (int i = 0; i < 400; ++i)
    text += "<Vehicule><Prix>" + std::to_string(i * 7919 % 1000) + " €</Prix><Marque>" +
            (i % 3 ? "Renault" : "Peugeot") + "</Marque></Vehicule>\r\n";
  return text;
}

uint32_t LittleEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// body is one gzip member of plain, deflated at level: the header, the raw deflate data that
// zlib makes at that level, and the trailer's CRC-32 and length.
void ExpectGzipOf(const std::string& body, const std::string& plain, int level) {
  ASSERT_GE(body.size(), 18u);
  EXPECT_EQ(body.substr(0, 4), std::string("\x1F\x8B\x08\x00", 4));
  EXPECT_EQ(body.substr(10, body.size() - 18), RawDeflate(plain, level)) << "level " << level;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(plain.data()), plain.size());
  EXPECT_EQ(LittleEndian32(body, body.size() - 8), crc);
  EXPECT_EQ(LittleEndian32(body, body.size() - 4), plain.size());
  EXPECT_EQ(Gunzip(body), plain);
}

class ResponseTest : public RequestTest {
 protected:
  // A request with the application's settings (a comma text) and context values.
  Ref<TXMLRequest> Request(std::string_view initParams, const Fields& context = {},
                           std::string method = "GET") {
    auto request = MakeRequest(std::move(method));
    params_ = Params(initParams);
    request->SetInitParams(params_.get());
    for (const auto& [name, value] : context) request->Context()->SetValue(name, value);
    return request;
  }

  // A file whose last write was at the local time 2023-06-01 12:34:56.
  std::string FileOf(const std::string& name, const std::string& bytes) {
    const std::string file = folder.Write(name, bytes);
    std::tm local{};
    local.tm_year = 123, local.tm_mon = 5, local.tm_mday = 1;
    local.tm_hour = 12, local.tm_min = 34, local.tm_sec = 56, local.tm_isdst = -1;
    const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
    return file;
  }
  static constexpr TDateTime kFileDate = 45078.0 + (12 * 3600 + 34 * 60 + 56) / 86400.0;

  TempFolder folder;
  Ref<IXMLContext2> params_;
};

TEST_F(ResponseTest, ContentIsGzipEncodedOnlyWhenApplicationRequestAndClientAllowIt) {
  const std::string plain = platform::os::Utf8ToAnsi(Listing());
  ASSERT_NE(RawDeflate(plain, 3), RawDeflate(plain, 9));
  struct Case {
    const char* initParams;
    Fields context;
    int level;  // 0: sent as it is
  } cases[] = {
      {"ZOLT_GZIP=1", {{"Request.AcceptEncoding", "gzip, deflate"}}, 3},
      {"ZOLT_GZIP=1,ZOLT_GZIPCompression=9", {{"Request.AcceptEncoding", "x-GZip"}}, 9},
      {"ZOLT_GZIP=1,ZOLT_GZIPCompression=", {{"Request.AcceptEncoding", "gzip"}}, 3},
      {"ZOLT_GZIP=1", {{"Request.AcceptEncoding", "gzip"}, {"ZOLT_GZIP", "0"}}, 0},
      {"ZOLT_GZIP=0", {{"Request.AcceptEncoding", "gzip"}}, 0},
      {"", {{"Request.AcceptEncoding", "gzip"}}, 0},
      {"ZOLT_GZIP=1", {{"Request.AcceptEncoding", "deflate"}}, 0},
      // A weight of 0 refuses the coding; any other takes it.
      {"ZOLT_GZIP=1", {{"Request.AcceptEncoding", "gzip;q=0, identity"}}, 0},
      {"ZOLT_GZIP=1", {{"Request.AcceptEncoding", "deflate, GZIP ; Q=0.000"}}, 0},
      {"ZOLT_GZIP=1", {{"Request.AcceptEncoding", "gzip;q=0.5"}}, 3},
      {"ZOLT_GZIP=1", {{"Request.AcceptEncoding", "x-gzip;q=0, gzip;q=1"}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.initParams) + " / " + c.context.front().second);
    const int booked = GZipStats.Snapshot().Count;
    auto request = Request(c.initParams, c.context);
    request->SetContent(Listing());
    request->SendResponse();
    ASSERT_TRUE(webResponse->Sent());
    if (c.level == 0) {
      EXPECT_EQ(webResponse->ContentEncoding(), "");
      EXPECT_EQ(webResponse->SentBody(), plain);
      EXPECT_EQ(GZipStats.Snapshot().Count, booked);
    } else {
      EXPECT_EQ(webResponse->ContentEncoding(), "gzip");
      ExpectGzipOf(webResponse->SentBody(), plain, c.level);
      EXPECT_EQ(GZipStats.Snapshot().Count, booked + 1);
    }
  }
}

TEST_F(ResponseTest, TheAnswerGoesOutInTheEncodingItsTextDeclaresAndItsTypeNames) {
  struct Case {
    const char* name;
    const char* type;  // set before the content
    const char* text;
    const char* bytes;
    const char* sentType;
  } const cases[] = {
      {"XmlDeclaringLatin9", "text/xml",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><a>€ Œ Ŵ</a>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><a>\xA4 \xBC &#372;</a>",
       "text/xml; charset=ISO-8859-15"},
      {"XmlDeclaringNoEncoding", "text/xml", "<?xml version=\"1.0\"?><a>é €</a>",
       "<?xml version=\"1.0\"?><a>\xC3\xA9 \xE2\x82\xAC</a>", "text/xml; charset=UTF-8"},
      {"XmlWithoutDeclaration", "application/soap+xml", "<a>é</a>", "<a>\xC3\xA9</a>",
       "application/soap+xml; charset=UTF-8"},
      {"HtmlMetaCharset", "text/html", "<html><head><meta charset=\"utf-8\"/></head>é</html>",
       "<html><head><meta charset=\"utf-8\"/></head>\xC3\xA9</html>", "text/html; charset=utf-8"},
      {"HtmlMetaHttpEquiv", "text/html; charset=utf-8",
       "<html><head><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
       "charset=windows-1252\"></head>é €</html>",
       "<html><head><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
       "charset=windows-1252\"></head>\xE9 \x80</html>",
       "text/html; charset=windows-1252"},
      {"TextOfAnUtf8Type", "text/plain; format=flowed; charset=\"utf-8\"", "é", "\xC3\xA9",
       "text/plain; format=flowed; charset=utf-8"},
      {"PlainText", "text/plain", "Prix: 10 € Ŵ", "Prix: 10 \x80 ?",
       "text/plain; charset=windows-1252"},
      // Without a type the answer is given the text's own, which then names its charset.
      {"NoType", "", "é", "\xE9", "text/plain; charset=windows-1252"},
      {"HtmlWithoutType", "", "<html><body>é</body></html>", "<html><body>\xE9</body></html>",
       "text/html; charset=windows-1252"},
      {"NotText", "image/jpeg", "é", "\xE9", "image/jpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = Request("");
    request->SetContentType(c.type);
    request->SetContent(c.text);
    request->SendResponse();
    EXPECT_EQ(webResponse->SentBody(), c.bytes);
    EXPECT_EQ(webResponse->ContentType(), c.sentType);
  }
}

TEST_F(ResponseTest, ATypeSetAfterTheContentNamesTheContentsEncoding) {
  auto request = Request("");
  request->SetContent("<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><a>€</a>");
  request->SetContentType("text/xml");
  EXPECT_EQ(webResponse->ContentType(), "text/xml; charset=ISO-8859-15");
  // A charset of its own that the text does not declare re-encodes it.
  request->SetContent("Prix: 10 €");
  request->SetContentType("text/plain; charset=UTF-8");
  EXPECT_EQ(webResponse->Content(), "Prix: 10 \xE2\x82\xAC");
  EXPECT_EQ(webResponse->ContentType(), "text/plain; charset=UTF-8");
}

TEST_F(ResponseTest, TextWrittenStraightToTheClientKeepsTheEncodingOfItsFirstPiece) {
  auto request = Request("");
  request->SetContentType("text/html");
  request->WriteString("<html><head><meta charset=\"ISO-8859-15\"></head><body>€");
  // The headers have gone: later pieces and the content follow the first one's encoding.
  request->WriteString("<p>Œuvre</p>");
  request->SetContent("<?xml version=\"1.0\"?><p>é</p>");
  EXPECT_EQ(webRequest->Written(),
            "<html><head><meta charset=\"ISO-8859-15\"></head><body>\xA4<p>\xBCuvre</p>");
  EXPECT_EQ(webResponse->Content(), "<?xml version=\"1.0\"?><p>\xE9</p>");
  EXPECT_EQ(webResponse->ContentType(), "text/html; charset=ISO-8859-15");
}

TEST_F(ResponseTest, AnAnswerSentAndThenWrittenEndsWithWhatWasWritten) {
  auto request = Request("");
  request->SendResponse();
  request->WriteString("<html><body>Étape 3 sur 3</body></html>");
  request->SetContent("<?xml version=\"1.0\"?>\n<document></document>");
  request->SendResponse();
  EXPECT_EQ(webRequest->Written(), "<html><body>\xC9tape 3 sur 3</body></html>");
  EXPECT_EQ(webResponse->Content(), "");
}

TEST_F(ResponseTest, TextWrittenWithoutATypeNamesTheTypeAndCharsetItsFirstPieceShows) {
  const struct {
    const char* text;
    const char* type;
    const char* written;
  } cases[] = {
      {"<html><head><meta charset=\"utf-8\"></head><body>12 000 €", "text/html; charset=utf-8",
       "<html><head><meta charset=\"utf-8\"></head><body>12 000 \xE2\x82\xAC"},
      {"<p>Œuvre à 9 990 €</p>", "text/html; charset=windows-1252",
       "<p>\x8Cuvre \xE0 9 990 \x80</p>"},
      {"<?xml version=\"1.0\"?><Prix>12 000 €</Prix>", "text/xml; charset=UTF-8",
       "<?xml version=\"1.0\"?><Prix>12 000 \xE2\x82\xAC</Prix>"},
      {"Étape 1 sur 3", "text/plain; charset=windows-1252", "\xC9tape 1 sur 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto request = Request("");
    request->WriteString(c.text);
    EXPECT_EQ(webResponse->ContentType(), c.type);
    EXPECT_EQ(webRequest->Written(), c.written);
  }
}

TEST_F(ResponseTest, AContentStreamGoesOutWholeWithOrWithoutGzip) {
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    TraceCapture trace;
    auto request = Request(gzip ? "ZOLT_GZIP=1" : "", {{"Request.AcceptEncoding", "gzip"}});
    auto stream = std::make_shared<std::istringstream>("0123456789");
    stream->seekg(4);
    request->SetContentStream(stream);
    request->SetContent("ignored while a stream is set");
    request->SendResponse();
    EXPECT_EQ(request->GetContentStream(), nullptr);
    if (gzip) {
      ExpectGzipOf(webResponse->SentBody(), "0123456789", 3);
      EXPECT_TRUE(
          trace.Has("TXMLRequest.SendResponse.ProcessContentEncoding - GZIP - Original "
                    "Size: 10 Compressed Size: " +
                    std::to_string(webResponse->SentBody().size()) + " Rate: -"));
    } else {
      EXPECT_EQ(webResponse->SentBody(), "0123456789");
      EXPECT_EQ(webResponse->ContentStream(), stream);
    }
  }
}

TEST_F(ResponseTest, AHeadRequestKeepsItsHeadersLosesItsBodyAndOpensNoFile) {
  auto request = Request("ZOLT_GZIP=1", {{"Request.AcceptEncoding", "gzip"}}, "HEAD");
  const std::string file = FileOf("report.pdf", "%PDF");
  request->SetContent("body");
  request->SetCustomHeader("X-Total", "3");
  request->SetCookieValue("Seen", "1");
  request->StreamFile(file, false);
  std::filesystem::remove(file);  // opening it now would fail the send

  request->SendResponse();
  EXPECT_EQ(webResponse->SendCount(), 1);
  EXPECT_EQ(webResponse->SentBody(), "");
  EXPECT_EQ(webResponse->ContentEncoding(), "");
  EXPECT_EQ(webResponse->CustomHeader("X-Total"), "3");
  EXPECT_EQ(webResponse->CustomHeader("Content-Disposition"), "");
  EXPECT_EQ(webResponse->Cookies().size(), 1u);
  EXPECT_EQ(request->StreamFileName(), "");

  request->SendResponse();  // gone out already: nothing more
  EXPECT_EQ(webResponse->SendCount(), 1);
}

TEST_F(ResponseTest, NothingIsSentWhenSkippedAsynchronousOrWithoutAResponse) {
  auto skipped = Request("", {{"ZOLT_SkipSendResponse", "1"}});
  skipped->SendResponse();
  EXPECT_FALSE(webResponse->Sent());

  auto async = Request("");
  async->SetAsync(true);
  async->SetCustomHeader("X-A", "1");
  async->SetDate(kNow);
  async->SetExpires(kNow);
  async->SetLastModified(kNow);
  async->WriteString("early");
  async->Redirect("/elsewhere");
  async->SendResponse();
  EXPECT_FALSE(webResponse->Sent());
  EXPECT_TRUE(webResponse->CustomHeaders().empty());
  EXPECT_FALSE(webResponse->Date() || webResponse->Expires() || webResponse->LastModified());
  EXPECT_EQ(webRequest->Written(), "");
  // Streaming still works for it: the stream is kept, and its headers go nowhere.
  async->StreamFile(FileOf("a.txt", "abc"), true);
  EXPECT_NE(async->GetContentStream(), nullptr);
  EXPECT_TRUE(webResponse->CustomHeaders().empty());

  auto bare = MakeBareRequest();
  bare->SetContent("x");
  bare->SendResponse();
  bare->Redirect("/elsewhere");
}

TEST_F(ResponseTest, HeadersDatesRedirectsAndDirectWritesReachTheHost) {
  auto request = Request("");
  request->SetCustomHeader("X-A", "1");
  request->SetCustomHeader("X-B", "2");
  request->SetCustomHeader("X-A", "");
  request->SetDate(kNow);
  request->SetExpires(kNow + 1);
  request->SetLastModified(kNow - 1);
  request->WriteString("Prix: 10 €");
  EXPECT_EQ(webResponse->CustomHeaders(),
            (std::vector<std::pair<std::string, std::string>>{{"X-B", "2"}}));
  EXPECT_DOUBLE_EQ(*webResponse->Date(), kNow);
  EXPECT_DOUBLE_EQ(*webResponse->Expires(), kNow + 1);
  EXPECT_DOUBLE_EQ(*webResponse->LastModified(), kNow - 1);
  EXPECT_EQ(webRequest->Written(), "Prix: 10 \x80");

  request->Redirect("/login?next=%2Forders");
  EXPECT_TRUE(webResponse->Sent());
  EXPECT_EQ(webResponse->StatusCode(), 302);
  EXPECT_EQ(webResponse->CustomHeader("Location"), "/login?next=%2Forders");
}

TEST_F(ResponseTest, AStreamedFileNamesItselfByTypeDispositionAndDates) {
  struct Case {
    const char* file;
    Fields context;
    const char* initParams;
    const char* type;
    const char* disposition;
  } cases[] = {
      {"report.pdf",
       {},
       "",
       "application/octet-stream",
       "inline; filename=\"report.pdf\"; size=5;"},
      {"report.eml",
       {{"ZOLT_EMLtoMHT", "1"}},
       "",
       "message/rfc822",
       "inline; filename=\"report.mht\"; size=5;"},
      {"report.EML",
       {},
       "ZOLT_EMLtoMHT=1",
       "message/rfc822",
       "inline; filename=\"report.mht\"; size=5;"},
      {"report.eml", {}, "", "message/rfc822", "inline; filename=\"report.eml\"; size=5;"},
      {"data.bin",
       {{"ZOLT_OutputContentType", "application/force-download"},
        {"ZOLT_OutputFileName", "Facture \"2024\" a\\b.pdf"}},
       "",
       "application/force-download",
       "attachment; filename=\"Facture \\\"2024\\\" a\\\\b.pdf\"; size=5;"},
      {"a.txt",
       {{"ZOLT_OutputContentType", "text/plain"}, {"ZOLT_OutputContentDisposition", "attachment"}},
       "",
       "text/plain",
       "attachment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto request = Request(c.initParams, c.context);
    request->StreamFile(FileOf(c.file, "12345"), true);
    EXPECT_EQ(webResponse->ContentType(), c.type);
    EXPECT_EQ(webResponse->CustomHeader("Content-Disposition"), c.disposition);
    EXPECT_DOUBLE_EQ(webResponse->Date().value(), kNow);
    EXPECT_DOUBLE_EQ(webResponse->Expires().value(), 0);
    EXPECT_NEAR(webResponse->LastModified().value(), kFileDate, 1e-8);
    request->SendResponse();
    EXPECT_EQ(webResponse->SentBody(), "12345");
  }
}

TEST_F(ResponseTest, EveryClientGetsANameOutsideAsciiInUtf8OnceWithAnAsciiStandIn) {
  const struct {
    const char* name;
    const char* parameters;
  } names[] = {
      {"Révision 2026 €.pdf",
       "filename=\"R_vision 2026 _.pdf\"; "
       "filename*=UTF-8''R%C3%A9vision%202026%20%E2%82%AC.pdf"},
      {"Œuvre \"n°1\"; a=b.pdf",
       "filename=\"_uvre \\\"n_1\\\"; a=b.pdf\"; "
       "filename*=UTF-8''%C5%92uvre%20%22n%C2%B01%22%3B%20a%3Db.pdf"},
      {"plain-name_1.pdf", "filename=\"plain-name_1.pdf\""},
  };
  for (const char* userAgent : {"", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
                                "Mozilla/5.0 (X11; Linux x86_64) Firefox/115.0"}) {
    for (const auto& c : names) {
      SCOPED_TRACE(std::string(userAgent) + " " + c.name);
      auto request = Request("", {{"ZOLT_UserAgent", userAgent}, {"ZOLT_OutputFileName", c.name}});
      request->StreamFile(FileOf("file.pdf", "12345"), true);
      EXPECT_EQ(webResponse->CustomHeader("Content-Disposition"),
                std::string("inline; ") + c.parameters + "; size=5;");
    }
  }
}

TEST_F(ResponseTest, HeaderValuesNeverCarryLineBreaks) {
  auto request = Request("");
  request->Context()->SetValue("ZOLT_OutputFileName", "a.pdf\r\nSet-Cookie: admin=1");
  request->Context()->SetValue("ZOLT_OutputContentType", "text/plain\r\nX-Evil: 1");
  request->StreamFile(FileOf("a.pdf", "12345"), true);
  request->SetCustomHeader("X-Note\r\n", "one\ntwo");
  EXPECT_EQ(webResponse->ContentType(), "text/plainX-Evil: 1");
  EXPECT_EQ(webResponse->CustomHeader("Content-Disposition"),
            "inline; filename=\"a.pdfSet-Cookie: admin=1\"; size=5;");
  EXPECT_EQ(webResponse->CustomHeader("X-Note"), "onetwo");

  auto disposed = Request("", {{"ZOLT_OutputContentDisposition", "inline\r\nX-Evil: 1"}});
  disposed->StreamFile(FileOf("b.pdf", "1"), true);
  disposed->Redirect("/next\r\nSet-Cookie: admin=1");
  for (const auto& [name, value] : webResponse->CustomHeaders())
    EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << name;
  EXPECT_EQ(webResponse->CustomHeader("Location"), "/nextSet-Cookie:%20admin=1");
}

TEST_F(ResponseTest, AMissingFileFailsWithoutShowingTheServersFolders) {
  auto request = Request("");
  const std::string missing = folder / "reports/report.pdf";
  EXPECT_EQ(FailureOf([&] { request->StreamFile(missing, true); }),
            "There is no file to be streamed for this attachment/URL.");
  EXPECT_EQ(FailureOf([&] { request->StreamFile(folder.Path(), false); }),
            "There is no file to be streamed for this attachment/URL.");
  EXPECT_FALSE(webResponse->Sent());

  // A pending file that disappears before the send.
  TraceCapture trace;
  request->StreamFile(FileOf("reports/report.pdf", "%PDF"), false);
  std::filesystem::remove(missing);
  const std::string failure = FailureOf([&] { request->SendResponse(); });
  EXPECT_TRUE(failure.starts_with("ERR_LOADING_FILE\r\n")) << failure;
  EXPECT_EQ(webResponse->SendCount(), 1);
  EXPECT_EQ(webResponse->SentBody(),
            "Error while streaming file report.pdf\r\nError message: ERR_LOADING_FILE");
  EXPECT_TRUE(trace.Has("InternalStreamFile - FileName=" + missing + " - ERR_LOADING_FILE"));
  EXPECT_EQ(request->GetCallStackList().Count(), 0);  // popped on the failure too
}

}  // namespace
}  // namespace zolt::testsupport
