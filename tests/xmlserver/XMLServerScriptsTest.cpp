/*
 * Runs a JavaScript event handler inside a live example server and judges it by the XML page the
 * service returns. The author in the URL becomes a context value, then the parameter of a declared
 * query; the handler writes its results back to the context, the gram turns them into elements,
 * and the tests search the page text for them. One server and one set of notes serve the whole
 * fixture, and the tests only read them, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Fetch;
using hosttest::TReply;

// A service of the example whose script, run before the service, reads the notes of the author
// the request names through a declared query, and tries the collection's other objects; its gram
// shows what the script left in the context.
void AddNotesService(ExampleServer& server) {
  // Replacing the closing tag appends the query to those already declared. ORDER BY keeps the
  // joined text of several notes predictable.
  ReplaceInFile(server.Root() / "dealer/Dealer.Queries.xml", "</Queries>",
                "<Query><Name>NotesOf</Name><DataSource>Dealer</DataSource><Statement>SELECT body "
                "FROM notes WHERE author = :author ORDER BY id</Statement></Query></Queries>");
  // The gram, file and function named here must match what is written below. The event comes
  // before the service, so the context is filled when the gram reads it.
  ReplaceInFile(server.Root() / "dealer/Dealer.XMLServices.xml", "</XMLServices>",
                "<XMLService><Name>Notes</Name><DataSource>Dealer</DataSource>"
                "<XMLGram>Notes.xmlgram</XMLGram><Events><Event><Name>BeforeXMLService</Name>"
                "<Language>JavaScript</Language><Module>Notes</Module>"
                "<MethodName>ReadNotes</MethodName><FileName>Notes.js</FileName></Event></Events>"
                "</XMLService></XMLServices>");
  // DBFetch must come before the loop, while the query still stands on its first row. Joining an
  // array of length n + 1 yields n separators: two notes give two n elements and a count of 2, and
  // no notes give an empty document element and a count of 0.
  WriteFile(server.Root() / "dealer/Notes.js", R"js(function ReadNotes(service) {
  var query = XMLCollection.GetQuery('NotesOf');
  query.SetParamAsString('author', Context.GetValue('author'));
  query.Open();
  XMLCollection.DBFetch(query);
  var bodies = [];
  while (!query.GetEOF()) {
    bodies.push(query.GetFieldAsString('body'));
    query.Next();
  }
  query.Close();
  Context.SetValue('Found', bodies.join(' | '));
  Context.SetValue('Connected', [XMLCollection.GetDatabase('Dealer').GetConnected(),
                                 XMLCollection.GetDatabaseNo(0).GetConnected()].join());
  var summary = XMLCollection.CreateXSLProc();
  summary.LoadXML('<xsl:stylesheet version="1.0" ' +
                  'xmlns:xsl="http://www.w3.org/1999/XSL/Transform"><xsl:output method="text"/>' +
                  '<xsl:template match="/">Notes : <xsl:value-of select="count(//n)"/>' +
                  '</xsl:template></xsl:stylesheet>');
  var doc = XMLCollection.CreateXMLCursor();
  doc.LoadXML('<notes>' + new Array(bodies.length + 1).join('<n/>') + '</notes>');
  Context.SetValue('Summary', summary.Process(doc));
  Context.SetValue('Soap', String(XMLCollection.GetSoapOperation('Aucune')));
}
)js");
  WriteFile(server.Root() / "dealer/Notes.xmlgram",
            "<Gram name=\"Notes\"><Assign Name=\"Seen\"><Fields>"
            "<Field><Name>Found</Name><SourceField>Found</SourceField></Field>"
            "<Field><Name>First</Name><SourceField>body</SourceField></Field>"
            "<Field><Name>Connected</Name><SourceField>Connected</SourceField></Field>"
            "<Field><Name>Summary</Name><SourceField>Summary</SourceField></Field>"
            "<Field><Name>Soap</Name><SourceField>Soap</SourceField></Field>"
            "</Fields></Assign></Gram>");
}

// The text of a page: an XML answer without a style sheet comes in UTF-8.
std::string PageText(const std::string& url) {
  const TReply page = Fetch(url);
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; after a
  // wrong status the body is still returned and searched.
  EXPECT_EQ(page.status, 200) << page.body;
  return page.body;
}

class ScriptQueries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ExampleServer(AddNotesService);
    // Another author's note lies between the two by Hélène Leroux, so a query that ignored its
    // parameter would change the joined text.
    server_->Query(
        "INSERT INTO notes (vehicle_id, author, body) VALUES "
        "(17, 'Hélène Leroux', 'Prix négocié à 19 500 €'), "
        "(17, 'Marc Dupont', 'Pneus à changer'), "
        "(42, 'Hélène Leroux', 'Révision faite, reste 80 € à régler')");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static ExampleServer& Server() { return *server_; }
  static inline ExampleServer* server_ = nullptr;
};

TEST_F(ScriptQueries, AScriptRunsADeclaredQueryWithAParameterAndReadsItsRows) {
  const std::string page = PageText(Server().Url() + "Notes?author=H%C3%A9l%C3%A8ne%20Leroux");
  EXPECT_NE(page.find("<Found>Prix négocié à 19 500 € | Révision faite, reste 80 € à "
                      "régler</Found>"),
            std::string::npos)
      << page;
  // DBFetch copied the open query's current row into the context.
  EXPECT_NE(page.find("<First>Prix négocié à 19 500 €</First>"), std::string::npos) << page;
  // One result comes from the lookup by name, the other from the lookup by index 0; join() puts
  // the comma between them.
  EXPECT_NE(page.find("<Connected>true,true</Connected>"), std::string::npos) << page;
  EXPECT_NE(page.find("<Summary>Notes : 2</Summary>"), std::string::npos) << page;
  // No SOAP operation is registered under that name.
  EXPECT_NE(page.find("<Soap>null</Soap>"), std::string::npos) << page;
}

TEST_F(ScriptQueries, TheQueryTakesTheParameterOfEachRequest) {
  EXPECT_NE(PageText(Server().Url() + "Notes?author=Marc%20Dupont")
                .find("<Found>Pneus à changer</Found>"),
            std::string::npos);
  // An author without notes skips the loop, and joining the empty array gives an empty string, so
  // the element is present but empty.
  EXPECT_NE(PageText(Server().Url() + "Notes?author=Personne").find("<Found></Found>"),
            std::string::npos);
}

}  // namespace
}  // namespace zolt::xmlservertest
