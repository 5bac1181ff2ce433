// French text and "€ Œ" from a form to every output format of one service: each answer's bytes,
// its XML declaration or HTML meta element and its Content-Type charset name one encoding, so
// that xmllint, Python's XML parser and pdftotext read back the characters the dealer typed.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/os/CodePage.h"
#include "tests/host/HttpClient.h"
#include "tests/support/TempFolder.h"
#include "tests/xmlserver/ExampleServer.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Fetch;
using hosttest::Post;
using hosttest::TReply;

// Both accented letters have the same byte in Windows-1252 and ISO-8859-15, so the author alone
// would not show that one of these code pages was taken for the other.
constexpr const char* kAuthor = "Hélène";
// The last two signs tell the code pages apart: € is byte 80 in Windows-1252 and A4 in
// ISO-8859-15, Œ is 8C and BC. A mix-up of the two leaves the accents right and changes these.
constexpr const char* kBody = "Très bon état, 12 000 € Œuvre";
// The same two values as a form on a UTF-8 page sends them.
constexpr const char* kForm =
    "id=17&author=H%C3%A9l%C3%A8ne"
    "&body=Tr%C3%A8s%20bon%20%C3%A9tat%2C%2012%20000%20%E2%82%AC%20%C5%92uvre";

// XML answers declare ISO-8859-15, which holds "€" and "Œ" at other places than Windows-1252;
// the example's style sheets write UTF-8 pages, its variant "plain" ISO-8859-15 text and its
// variant "csv" UTF-8 text. The PDF converter is htmldoc.
void Configure(ExampleServer& server) {
  // AddNote is posted through LoggedInStaff, so the staff must be known to the server before the
  // suite's setup stores its note.
  AddTheStaff(server);
  // Asked for with ZOLT_Formatter=plain. It writes one line for each note, author, colon and body,
  // which is the text OfferedText looks for.
  WriteFile(server.Root() / "dealer/Vehicle.plain.xsl",
            "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
            "<xsl:output method=\"text\" encoding=\"ISO-8859-15\"/>"
            "<xsl:template match=\"/\"><xsl:for-each select=\"document/NoteS/Note\">"
            "<xsl:value-of select=\"concat(AUTHOR, ': ', BODY)\"/><xsl:text>&#10;</xsl:text>"
            "</xsl:for-each></xsl:template></xsl:stylesheet>");
  // The same template as the plain sheet with another output encoding, so that a difference
  // between the two answers' charsets can only come from the sheet.
  WriteFile(server.Root() / "dealer/Vehicle.csv.xsl",
            "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
            "<xsl:output method=\"text\" encoding=\"UTF-8\"/>"
            "<xsl:template match=\"/\"><xsl:for-each select=\"document/NoteS/Note\">"
            "<xsl:value-of select=\"concat(AUTHOR, ': ', BODY)\"/><xsl:text>&#10;</xsl:text>"
            "</xsl:for-each></xsl:template></xsl:stylesheet>");
  // A page template and a note saved by a current editor: UTF-8, the template with its mark.
  WriteFile(server.Root() / "dealer/Model.htm",
            "\xEF\xBB\xBF<html><head><meta charset=\"utf-8\"><title>Modèle d’été</title></head>"
            "<body>{$id} : 12 000 € Œuvre</body></html>");
  // The service pairs the gram of Vehicle with the page as its style sheet, so that the page's
  // {$id} has a request value to show.
  ReplaceInFile(
      server.Root() / "dealer/Dealer.XMLServices.xml", "</XMLServices>",
      "<XMLService><Name>Model</Name><DataSource>Dealer</DataSource>"
      "<XMLGram>Vehicle.xmlgram</XMLGram><XSL>Model.htm</XSL></XMLService></XMLServices>");
  // Unlike the template this file has no byte order mark: only its byte sequences show that it is
  // UTF-8.
  WriteFile(server.Root() / "dealer/note.txt", "Relevé d’été : 12 € Œuvre");
  AddService(server.Root(), "ReadNote",
             "<File Name=\"Read\" Method=\"LOAD\" FileName=\"note.txt\" FieldName=\"Note\"/>"
             "<Assign Name=\"Answer\"><SkipContainer>1</SkipContainer>"
             "<Fields><Field><Name>Note</Name></Field></Fields></Assign>");
  // Services that answer a request value back: in the document, and in the message of a fault.
  AddService(server.Root(), "Echo",
             "<Assign Name=\"Echo\"><Fields><Field><Name>Modele</Name></Field></Fields></Assign>");
  // The pattern takes digits only, so a price holding control characters is refused, and the
  // message quotes the value: that is how such characters get into a fault.
  AddService(server.Root(), "Refuse",
             "<CheckConstraints Name=\"Positive\"><Constraints><Constraint><Name>Prix</Name>"
             "<Kind>PATTERN</Kind><SourceField>Prix</SourceField><Expression>^[0-9]+$</Expression>"
             "<Exception>Le prix « {$Prix} » n'est pas un nombre d'euros (€)</Exception>"
             "</Constraint></Constraints></CheckConstraints>");
  // ZOLT_GZIP only allows compression here: an answer is compressed when the client accepts it,
  // and a request can still turn it off with ZOLT_GZIP=0.
  ReplaceInFile(server.Config(), "<InitParams>",
                "<InitParams>"
                "<Param><Name>ZOLT_Encoding</Name><Value>ISO-8859-15</Value></Param>"
                "<Param><Name>ZOLT_GZIP</Name><Value>1</Value></Param>"
                "<Param><Name>ZOLT_HTML2PDF</Name><Value>/usr/bin/htmldoc</Value></Param>");
  // With this option htmldoc takes its input as an ordinary web page and not as the chapters of a
  // book.
  ReplaceInFile(server.Config(), "<GlobalParams>",
                "<GlobalParams>"
                "<Param><Name>ZOLT_HTML2PDF_OPTIONS</Name><Value>--webpage</Value></Param>");
}

// The server is static and lives for one test suite, while googletest builds a new fixture object,
// and with it a new folder, for each test. The fixtures derived from this one are suites of their
// own: each starts its own server and stores the note again, so no suite depends on what another
// has written.
class EncodedAnswers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ExampleServer(Configure);
    // This note on vehicle 17 is the one the format tests read back, so a test that stores another
    // must choose another vehicle.
    const TReply stored = LoggedInStaff(*server_).Post(server_->Url() + "AddNote", kForm);
    ASSERT_EQ(stored.status, 200) << stored.body;
  }
  static void TearDownTestSuite() {
    delete server_;
    // The derived fixtures share this pointer, and the next suite's setup fills it again.
    server_ = nullptr;
  }
  static ExampleServer& Server() { return *server_; }

  // The body saved in the test's folder.
  std::string Saved(const std::string& name, const std::string& body) {
    const std::filesystem::path file = std::filesystem::path(folder_.Path()) / name;
    WriteFile(file, body);
    return file.string();
  }

  // The answer's text as a client reads it in the charset its Content-Type names.
  std::string ClientText(const std::string& name, const TReply& answer) {
    // The Content-Type is quoted for the shell, as the semicolon before its charset would
    // otherwise end the command. The script's error output joins the text, so a failed expectation
    // prints the reason.
    return xmlservertest::Run("python3 '" ZOLT_SOURCE_DIR "/tests/xmlserver/read_answer.py' '" +
                              Saved(name + ".body", answer.body) + "' '" +
                              answer.Header("Content-Type") + "' 2>&1");
  }

  static inline ExampleServer* server_ = nullptr;
  testsupport::TempFolder folder_;
};

// The pattern lets % stand for the accented middle of the name, so the row is found even if its
// accents were stored wrongly, and the comparison then shows what was stored.
TEST_F(EncodedAnswers, TheFormsUtf8ValuesAreStoredAsTheSameCharacters) {
  EXPECT_EQ(Server().Query("SELECT author || '|' || body FROM notes WHERE author LIKE 'H%ne'"),
            std::string(kAuthor) + "|" + kBody + "\n");
}

// The note goes to vehicle 18, which leaves the answers about vehicle 17 as they were.
TEST_F(EncodedAnswers, AFormValueInTheSystemCodePageIsReadAsSuch) {
  // "Élodie" and "Prêt" from a form on a Windows-1252 page: bytes that are not UTF-8.
  ASSERT_EQ(LoggedInStaff(Server())
                .Post(Server().Url() + "AddNote", "id=18&author=%C9lodie&body=Pr%EAt%20%80")
                .status,
            200);
  // Byte 80 is the euro sign in Windows-1252 and a control character in ISO-8859-15, so this also
  // shows which code page was used for reading.
  EXPECT_EQ(Server().Query("SELECT body FROM notes WHERE author = 'Élodie'"), "Prêt €\n");
}

TEST_F(EncodedAnswers, APageOfferedAsAFileNamesItInUtf8AndInAsciiForOlderClients) {
  const TReply answer = Fetch(Server().Url() +
                              "Vehicle?id=17&ZOLT_OutputFormat=TEXT"
                              "&ZOLT_OutputFileName=relev%C3%A9%20%C3%A9t%C3%A9%20%E2%82%AC.csv");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const std::string disposition = answer.Header("Content-Disposition");
  // Only the ASCII letters are upper-cased. In the first name each character outside ASCII becomes
  // one underscore, whether it takes two bytes in UTF-8, as é does, or three, as € does. The
  // second name keeps them all, percent-encoded.
  EXPECT_EQ(disposition,
            "inline; filename=\"RELEV_ _T_ _.CSV\"; "
            "filename*=UTF-8''RELEV%C3%A9%20%C3%A9T%C3%A9%20%E2%82%AC.CSV;");
}

// The name also becomes part of the test's name, where googletest takes only letters, digits and
// underscores and wants no duplicates.
struct TOfferedText {
  const char* name;
  const char* query;  // what the query asks besides the file name
  const char* type;   // the Content-Type sent
};

class OfferedText : public EncodedAnswers, public ::testing::WithParamInterface<TOfferedText> {};

// The header is compared first and the body is then decoded by that header, so a charset that does
// not fit the bytes fails on the text: € sent as A4 under a Windows-1252 label would read as ¤.
TEST_P(OfferedText, KeepsTheEncodingItWasRenderedIn) {
  const TOfferedText& c = GetParam();
  const TReply answer = Fetch(Server().Url() + "Vehicle?id=17&ZOLT_OutputFormat=TEXT" + c.query);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.Header("Content-Type"), c.type);
  const std::string text = ClientText(c.name, answer);
  EXPECT_NE(text.find(std::string(kAuthor) + ": " + kBody), std::string::npos) << text;
}

// When the query asks for no type, the expected one is built from the extension of the offered
// name, upper-cased: notes.csv gives application/CSV. OwnType asks for text/csv and gets it, with
// the charset still that of the sheet.
INSTANTIATE_TEST_SUITE_P(
    AsAFile, OfferedText,
    ::testing::Values(
        TOfferedText{"Csv", "&ZOLT_Formatter=csv&ZOLT_OutputFileName=notes.csv",
                     "application/CSV; charset=UTF-8"},
        TOfferedText{"Latin9", "&ZOLT_Formatter=plain&ZOLT_OutputFileName=notes.txt",
                     "application/TXT; charset=ISO-8859-15"},
        TOfferedText{
            "OwnType",
            "&ZOLT_Formatter=csv&ZOLT_OutputFileName=notes.csv&ZOLT_OutputContentType=text/csv",
            "text/csv; charset=UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EncodedAnswers, AUtf8TemplateReadsAsItsCharactersWithoutItsMark) {
  const TReply answer = Fetch(Server().Url() + "Model?id=17");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const std::string text = ClientText("model", answer);
  // A mark passed on with the page would stand before its first tag and fail this.
  EXPECT_TRUE(text.starts_with("<html><head>")) << text;
  EXPECT_NE(text.find("<title>Modèle d’été</title>"), std::string::npos) << text;
  EXPECT_NE(text.find("17 : 12 000 € Œuvre"), std::string::npos) << text;
}

TEST_F(EncodedAnswers, AUtf8FileLoadedIntoTheContextKeepsItsCharacters) {
  const TReply answer = Fetch(Server().Url() + "ReadNote");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const std::string text = ClientText("note", answer);
  // The curly apostrophe does not exist in ISO-8859-15, the encoding set for XML answers, so a
  // note squeezed through that code page on its way would come back changed.
  EXPECT_NE(text.find("Relevé d’été : 12 € Œuvre"), std::string::npos) << text;
}

struct TControlCase {
  const char* name;
  const char* query;  // with a request value holding the control characters 0x01 and 0x0B
  long status;
  const char* text;  // what the client reads of that value
};

class ControlCharacters : public EncodedAnswers,
                          public ::testing::WithParamInterface<TControlCase> {};

// XML 1.0 has no way to write 0x01 or 0x0B, not even as character references, so escaping cannot
// save them. Each one is replaced by one question mark, and the characters around it stay.
TEST_P(ControlCharacters, LeaveTheXMLAnswerWellFormedAsQuestionMarks) {
  const TControlCase& c = GetParam();
  const TReply answer = Fetch(Server().Url() + c.query);
  EXPECT_EQ(answer.status, c.status) << answer.body;
  const std::string file = Saved(std::string(c.name) + ".xml", answer.body);
  // With --noout xmllint prints nothing but its complaints; Run throws when the command fails.
  EXPECT_NO_THROW(xmlservertest::Run("xmllint --noout '" + file + "' 2>&1")) << answer.body;
  const std::string text = ClientText(c.name, answer);
  EXPECT_NE(text.find(c.text), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    FromARequest, ControlCharacters,
    ::testing::Values(
        TControlCase{"Xml",
                     "Echo?ZOLT_OutputFormat=XML&Modele=Cl%01io%0B%20%C3%A9t%C3%A9%20%E2%82%AC",
                     200, "Cl?io? été €"},
        TControlCase{"Soap",
                     "Echo?ZOLT_OutputFormat=SOAP&Modele=Cl%01io%0B%20%C3%A9t%C3%A9%20%E2%82%AC",
                     200, "Cl?io? été €"},
        TControlCase{"SoapFault", "Refuse?ZOLT_OutputFormat=SOAP&Prix=1%01%0B", 500,
                     "Le prix « 1?? » n'est pas un nombre d'euros (€)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The client offers gzip here, yet the answer would be the same without the offer; a Vary header
// would only make caches keep needless copies.
TEST_F(EncodedAnswers, AnAnswerThatIsNeverCompressedDoesNotVaryWithTheAcceptedEncoding) {
  const TReply answer = Fetch(Server().Url() + "Vehicle?id=17&ZOLT_GZIP=0", [](CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  });
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.Header("Content-Encoding"), "");
  EXPECT_EQ(answer.HeaderCount("Vary"), 0);
}

struct TFormatCase {
  const char* name;
  const char* format;  // ZOLT_OutputFormat, and what else the query asks
  bool gzip;           // asked with Accept-Encoding gzip
  const char* type;    // the Content-Type sent
};

class EveryFormat : public EncodedAnswers, public ::testing::WithParamInterface<TFormatCase> {};

// The format is pasted into the query as it stands, so a case can add parameters after it, and an
// empty one asks for the default, HTML.
TEST_P(EveryFormat, ReadsBackAsTheCharactersTyped) {
  const TFormatCase& c = GetParam();
  const TReply answer =
      Fetch(Server().Url() + "Vehicle?id=17&ZOLT_OutputFormat=" + c.format, [&](CURL* easy) {
        // With this option curl sends the Accept-Encoding header and also unpacks the answer, so
        // the body is plain text in the gzip cases too.
        if (c.gzip) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
      });
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.Header("Content-Type"), c.type);
  EXPECT_EQ(answer.Header("Content-Encoding"), c.gzip ? "gzip" : "");
  // Whether or not it is compressed, the answer would be another with another Accept-Encoding.
  EXPECT_EQ(answer.Header("Vary"), "Accept-Encoding");
  const std::string file = Saved(std::string(c.name) + ".body", answer.body);

  std::string text;
  // A prefix test, because the case PdfOfText carries a formatter after the word PDF. A PDF names
  // no charset in its Content-Type, so its text is extracted by pdftotext and not by the script.
  if (std::string(c.format).starts_with("PDF")) {
    ASSERT_TRUE(answer.body.starts_with("%PDF-")) << answer.body.substr(0, 40);
    text = xmlservertest::Run("pdftotext -enc UTF-8 '" + file + "' -");
  } else {
    if (std::string(c.type).find("xml") != std::string::npos) {
      EXPECT_NO_THROW(xmlservertest::Run("xmllint --noout '" + file + "' 2>&1")) << answer.body;
    }
    // The expected type can stand in for the header, since the two were compared above.
    text = xmlservertest::Run("python3 '" ZOLT_SOURCE_DIR "/tests/xmlserver/read_answer.py' '" +
                              file + "' '" + c.type + "' 2>&1");
  }
  EXPECT_NE(text.find(kAuthor), std::string::npos) << text;
  EXPECT_NE(text.find(kBody), std::string::npos) << text;
}

// XmlGzip writes its format in lower case, so the name is accepted in either case. PdfOfText sends
// the ISO-8859-15 sheet's text through the converter, where the bytes differ from those of the
// UTF-8 pages.
INSTANTIATE_TEST_SUITE_P(
    OneService, EveryFormat,
    ::testing::Values(TFormatCase{"Html", "", false, "text/html; charset=utf-8"},
                      TFormatCase{"HtmlGzip", "HTML", true, "text/html; charset=utf-8"},
                      TFormatCase{"Xml", "XML", false, "text/xml; charset=ISO-8859-15"},
                      TFormatCase{"XmlGzip", "xml", true, "text/xml; charset=ISO-8859-15"},
                      TFormatCase{"Soap", "SOAP", false, "text/xml; charset=ISO-8859-15"},
                      TFormatCase{"Text", "TEXT", true, "text/plain; charset=utf-8"},
                      TFormatCase{"TextSheet", "TEXT&ZOLT_Formatter=plain", false,
                                  "text/plain; charset=ISO-8859-15"},
                      TFormatCase{"Pdf", "PDF", false, "application/pdf"},
                      TFormatCase{"PdfOfText", "PDF&ZOLT_Formatter=plain", false,
                                  "application/pdf"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolt::xmlservertest
