#include "platform/xmldom/Document.h"

#include <gtest/gtest.h>
#include <libxml/xmlsave.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/xmldom/Errors.h"
#include "platform/xmldom/NodeList.h"
#include "tests/support/TempFolder.h"

namespace platform::xmldom {
namespace {

automation::Ref<Document> Parsed(std::string_view xml) {
  automation::Ref<Document> document = Document::Create();
  const ParseError error = document->LoadXML(xml);
  EXPECT_FALSE(error.Failed()) << error.reason;
  return document;
}

std::vector<std::string> Names(const NodeList& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list.Length(); ++i) names.push_back(list.Item(i).Name());
  return names;
}

TEST(DocumentTest, RemovedReplacedAndReloadedNodesStayAlive) {
  automation::Ref<Document> document = Parsed("<r><a>1<i/></a><b>2</b></r>");
  const Node root = document->DocumentElement();
  const Node a = root.FirstChild();
  const Node i = a.LastChild();
  const Node b = root.LastChild();
  root.RemoveChild(a);
  a.SetText("replaced");  // frees nothing: i stays alive, without a parent
  EXPECT_FALSE(a.Parent());
  EXPECT_FALSE(i.Parent());
  EXPECT_EQ(i.Name(), "i");
  ASSERT_FALSE(document->LoadXML("<z/>").Failed());
  EXPECT_EQ(b.Text(), "2");
  EXPECT_EQ(root.XML(), "<r><b>2</b></r>");
  EXPECT_FALSE(root.Parent());
  EXPECT_EQ(document->XML(), "<z></z>");
  // The handles keep the document alive after every other reference is gone.
  const Node survivor = b;
  document = nullptr;
  EXPECT_EQ(survivor.XML(), "<b>2</b>");
}

TEST(DocumentTest, AdjacentTextNodesAreNeverMerged) {
  automation::Ref<Document> document = Parsed("<r/>");
  const Node root = document->DocumentElement();
  const Node one = root.AppendChild(document->CreateTextNode("one"));
  const Node two = root.AppendChild(document->CreateTextNode("two"));
  EXPECT_EQ(root.ChildNodes()->Length(), 2);
  EXPECT_EQ(one.Text(), "one");
  EXPECT_EQ(two.Text(), "two");
  EXPECT_EQ(root.Text(), "onetwo");
}

TEST(DocumentTest, TextOfAnElementIsAllTheTextBeneathIt) {
  struct Case {
    const char* xml;
    const char* text;
  } cases[] = {
      {"<r/>", ""},
      {"<r>plain &amp; é</r>", "plain & é"},
      {"<r><![CDATA[<kept>]]></r>", "<kept>"},
      {"<r>a<![CDATA[b]]>c</r>", "abc"},
      {"<r><!-- note --></r>", ""},
      {"<r>a<!-- note -->b</r>", "ab"},
      {"<r><i>deep</i></r>", "deep"},
      {"<r><i/>after</r>", "after"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.xml)->DocumentElement().Text(), c.text) << c.xml;
}

TEST(DocumentTest, EditsTheTreeDoesNotAllowAreRefused) {
  automation::Ref<Document> document = Parsed("<r><a/></r>");
  const Node top = document->DocumentNode();
  const Node root = document->DocumentElement();
  const Node a = root.FirstChild();
  EXPECT_THROW(top.AppendChild(document->CreateElement("second")), EDOMError);
  EXPECT_THROW(top.AppendChild(document->CreateTextNode("t")), EDOMError);
  EXPECT_THROW(a.AppendChild(root), EDOMError);
  EXPECT_THROW(root.AppendChild(Parsed("<x/>")->DocumentElement()), EDOMError);
  EXPECT_THROW(root.InsertBefore(document->CreateElement("x"), Parsed("<y/>")->DocumentElement()),
               EDOMError);
  EXPECT_THROW(a.RemoveChild(root), EDOMError);
  EXPECT_THROW(document->CreateElement("a b"), EDOMError);
  EXPECT_THROW(document->CreateElement(""), EDOMError);
  EXPECT_THROW(document->CreateTextNode("t").AppendChild(document->CreateElement("x")), EDOMError);
  EXPECT_THROW(top.SetText("t"), EDOMError);
  EXPECT_EQ(document->XML(), "<r><a></a></r>");
}

// A name holding an ill-formed byte would write markup of its own ("ab\xFF><x" closes the
// tag): it is refused like any other invalid name, for elements and attributes.
TEST(DocumentTest, NamesWithIllFormedBytesAreRefused) {
  automation::Ref<Document> document = Parsed("<r/>");
  const Node root = document->DocumentElement();
  for (const char* name : {"ab\xFF<x>", "a\xC3(b", "O\x80\x80", "\xED\xA0\x80x", "p:\xFFq"}) {
    EXPECT_THROW(document->CreateElement(name), EDOMError) << name;
    EXPECT_THROW(root.SetAttribute(name, "v"), EDOMError) << name;
  }
  root.AppendChild(document->CreateElement("\xC3\xA9t\xC3\xA9"));
  root.SetAttribute("\xC3\xA9", "v");
  EXPECT_EQ(document->XML(), "<r \xC3\xA9=\"v\"><\xC3\xA9t\xC3\xA9></\xC3\xA9t\xC3\xA9></r>");
}

// Names are checked once per thread, not once per document: every new document still gets
// exactly the names asked for (also from a view into a longer text) and still refuses the
// invalid ones.
// AppendElement is CreateElement, AppendChild and SetText in one: the same tree, the same
// white-space bookkeeping, the same refusals, and the live child lists follow.
TEST(DocumentTest, AppendElementBuildsWhatTheThreeStepsBuild) {
  const struct {
    const char* name;
    const char* text;
  } kCases[] = {{"a", "x"}, {"b", ""}, {"c", " "}, {"d", "1 < 2 & 3"}};
  automation::Ref<Document> stepped = Parsed("<r><k/></r>");
  automation::Ref<Document> direct = Parsed("<r><k/></r>");
  const automation::Ref<NodeList> live = direct->DocumentElement().ChildNodes();
  ASSERT_EQ(live->Length(), 1);
  for (const auto& test : kCases) {
    const Node element = stepped->DocumentElement().AppendChild(stepped->CreateElement(test.name));
    element.SetText(test.text);
    const Node appended = direct->DocumentElement().AppendElement(test.name, test.text);
    EXPECT_EQ(appended.Name(), test.name);
    EXPECT_TRUE(live->Item(live->Length() - 1) == appended) << test.name;
  }
  EXPECT_EQ(direct->XML(), stepped->XML());
  stepped->DropWhiteSpaceText();
  direct->DropWhiteSpaceText();
  EXPECT_EQ(direct->XML(), stepped->XML());

  EXPECT_THROW(direct->DocumentElement().AppendElement("a b", "x"), EDOMError);
  EXPECT_THROW(direct->DocumentNode().AppendElement("second", ""), EDOMError);
  EXPECT_THROW(direct->DocumentElement().LastChild().FirstChild().AppendElement("t", ""),
               EDOMError);  // under a text
  EXPECT_EQ(direct->XML(), stepped->XML());
  automation::Ref<Document> empty = Document::Create();
  empty->DocumentNode().AppendElement("top", "t");
  EXPECT_EQ(empty->XML(), "<top>t</top>");
}

TEST(DocumentTest, LaterDocumentsGetTheSameNamesAndRefusals) {
  const std::string text = "rowid";
  for (int round = 0; round < 3; ++round) {
    automation::Ref<Document> document = Parsed("<r/>");
    const Node root = document->DocumentElement();
    root.AppendChild(document->CreateElement(std::string_view(text).substr(0, 3)));
    root.AppendChild(document->CreateElement(text));
    root.AppendChild(document->CreateElement("row"));
    EXPECT_THROW(document->CreateElement("a b"), EDOMError) << round;
    EXPECT_THROW(document->CreateElement(std::string_view("ab\0c", 4)), EDOMError) << round;
    EXPECT_EQ(document->XML(), "<r><row></row><rowid></rowid><row></row></r>") << round;
  }
}

TEST(DocumentTest, MovingANodeKeepsXPathOrderRight) {
  automation::Ref<Document> document = Parsed("<r><a/><b/><c/></r>");
  const Node root = document->DocumentElement();
  root.AppendChild(root.FirstChild());  // a moves to the end
  EXPECT_EQ(Names(*root.SelectNodes("a|b|c")), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(Names(*root.ChildNodes()), (std::vector<std::string>{"b", "c", "a"}));
}

// The live child list keeps its length and its walking position across edits; a model of the
// list checks it after every random edit and read.
TEST(DocumentTest, LiveChildListFollowsRandomEdits) {
  automation::Ref<Document> document = Parsed("<r/>");
  const Node root = document->DocumentElement();
  const automation::Ref<NodeList> live = root.ChildNodes();
  std::vector<std::string> model;
  std::mt19937 random(7);
  int created = 0;
  for (int step = 0; step < 2000; ++step) {
    const int length = static_cast<int>(model.size());
    const int at = length == 0 ? 0 : static_cast<int>(random() % static_cast<unsigned>(length));
    switch (random() % 4) {
      case 0: {  // insert before a child, or append
        const std::string name = "n" + std::to_string(created++);
        const Node reference = at < length && random() % 2 ? live->Item(at) : Node();
        root.InsertBefore(document->CreateElement(name), reference);
        model.insert(reference ? model.begin() + at : model.end(), name);
        break;
      }
      case 1:
        if (length > 0) {
          root.RemoveChild(live->Item(at));
          model.erase(model.begin() + at);
        }
        break;
      default:  // read around the last position
        for (int i = std::max(0, at - 2); i < std::min(length, at + 3); ++i)
          ASSERT_EQ(live->Item(i).Name(), model[static_cast<std::size_t>(i)]);
    }
    ASSERT_EQ(live->Length(), static_cast<int>(model.size()));
  }
  EXPECT_FALSE(live->Item(-1));
  EXPECT_FALSE(live->Item(live->Length()));
}

TEST(DocumentTest, SelectionNamespacesAndXPathErrors) {
  automation::Ref<Document> document = Parsed("<r xmlns:p=\"urn:p\"><p:a>1</p:a></r>");
  const Node root = document->DocumentElement();
  EXPECT_THROW(root.SelectNodes("q:a"), EDOMError);
  document->SetSelectionNamespaces({{"q", "urn:p"}});
  EXPECT_EQ(root.SelectSingleNode("q:a").Text(), "1");
  EXPECT_THROW(root.SelectNodes("a["), EDOMError);
  EXPECT_THROW(root.SelectNodes("count(*)"), EDOMError);
  EXPECT_FALSE(root.SelectSingleNode("none"));
}

// A lone element name (and "*") is answered without the evaluator; it must pick what the
// evaluator picks for the same path written "./name": the children of that name and of no
// namespace (every child element for "*"), from an element or the document, and nothing from
// other nodes. "/*" gives the document's element from any node.
TEST(DocumentTest, SingleNodeByNameMatchesTheEvaluator) {
  automation::Ref<Document> document = Parsed(
      "<r k=\"v\" xmlns:p=\"urn:p\"><t>x</t><p:a>1</p:a><a>2</a><a>3</a><d "
      "xmlns=\"urn:d\"><a>4</a></d>"
      "<e><Post-Code>5</Post-Code><a_1>6</a_1><A>7</A></e><!--a--></r>");
  const Node root = document->DocumentElement();
  const Node defaulted = root.SelectSingleNode("*[5]");
  const Node text = root.FirstChild().FirstChild();
  const Node e = root.SelectSingleNode("e");
  const Node attribute = root.SelectSingleNode("@k");
  const struct {
    Node context;
    const char* xpath;
  } kCases[] = {
      {root, "a"},
      {root, "t"},
      {root, "none"},
      {root, "comment"},
      {defaulted, "a"},
      {e, "Post-Code"},
      {e, "a_1"},
      {e, "A"},
      {e, "a"},
      {attribute, "k"},
      {document->DocumentNode(), "r"},
      {document->DocumentNode(), "a"},
      {text, "a"},
  };
  const auto same = [](const NodeList& a, const NodeList& b) {
    if (a.Length() != b.Length()) return false;
    for (int i = 0; i < a.Length(); ++i)
      if (!(a.Item(i) == b.Item(i))) return false;
    return true;
  };
  for (const auto& test : kCases) {
    const automation::Ref<NodeList> evaluated =
        test.context.SelectNodes("./" + std::string(test.xpath));
    EXPECT_TRUE(test.context.SelectSingleNode(test.xpath) == evaluated->Item(0))
        << test.xpath << " from " << test.context.Name();
    EXPECT_TRUE(same(*test.context.SelectNodes(test.xpath), *evaluated))
        << test.xpath << " from " << test.context.Name();
    EXPECT_TRUE(same(*test.context.SelectNodes("*"), *test.context.SelectNodes("./*")))
        << "* from " << test.context.Name();
    EXPECT_TRUE(same(*test.context.SelectNodes("/*"), *test.context.SelectNodes("/child::*")))
        << "/* from " << test.context.Name();
  }
  EXPECT_EQ(root.SelectNodes("a")->Length(), 2);
  EXPECT_EQ(root.SelectNodes("*")->Length(), 6);
  EXPECT_TRUE(text.SelectNodes("/*")->Item(0) == root);
  EXPECT_EQ(root.SelectSingleNode("a").Text(), "2");
  EXPECT_FALSE(defaulted.SelectSingleNode("a"));
}

TEST(DocumentTest, TextConcatenatesEverythingBeneath) {
  const struct {
    const char* xml;
    const char* text;
  } kCases[] = {
      {"<a>x &amp; y</a>", "x & y"}, {"<a/>", ""},
      {"<a>x<b>y</b>z</a>", "xyz"},  {"<a><![CDATA[<c>]]></a>", "<c>"},
      {"<a><b>y</b></a>", "y"},      {"<a>x<!--n-->y</a>", "xy"},
  };
  for (const auto& test : kCases)
    EXPECT_EQ(Parsed(test.xml)->DocumentElement().Text(), test.text) << test.xml;
  const automation::Ref<Document> document = Parsed("<a>old</a>");
  const Node root = document->DocumentElement();
  root.SetText("new");
  EXPECT_EQ(root.Text(), "new");
  root.AppendChild(document->CreateTextNode(" more"));
  EXPECT_EQ(root.Text(), "new more");
}

TEST(DocumentTest, AttributesAreReadAndWrittenLiterally) {
  automation::Ref<Document> document = Parsed("<r xmlns:p=\"urn:p\" p:x=\"1\" y=\"2\"/>");
  const Node root = document->DocumentElement();
  EXPECT_EQ(root.GetAttribute("p:x"), "1");
  EXPECT_EQ(root.GetAttribute("y"), "2");
  EXPECT_FALSE(root.GetAttribute("x"));
  root.SetAttribute("y", "&amp;<");
  root.SetAttribute("p:z", "3");
  EXPECT_EQ(root.GetAttribute("y"), "&amp;<");
  EXPECT_EQ(root.GetAttribute("p:z"), "3");
  EXPECT_EQ(root.XML(), "<r xmlns:p=\"urn:p\" p:x=\"1\" y=\"&amp;amp;&lt;\" p:z=\"3\"></r>");
  const auto declarations = root.NamespaceDeclarations();
  ASSERT_EQ(declarations.size(), 1u);
  EXPECT_EQ(declarations[0].prefix, "p");
  EXPECT_EQ(declarations[0].uri, "urn:p");
}

TEST(DocumentTest, ParseErrorsDescribeTheFailure) {
  automation::Ref<Document> document = Document::Create();
  ParseError error = document->LoadXML("<a>\n  <b>\n</a>");
  EXPECT_EQ(error.code, 76);
  EXPECT_EQ(error.line, 3);
  EXPECT_EQ(error.srcText, "</a>");
  EXPECT_EQ(error.url, "");
  EXPECT_NE(error.reason.find("mismatch"), std::string::npos);

  const std::string longLine = "<a>" + std::string(100000, 'x') + "</b>";
  error = document->LoadXML(longLine);
  EXPECT_TRUE(error.Failed());
  EXPECT_LT(error.srcText.size(), 1000u);  // cut around the failure
  EXPECT_NE(error.srcText.find("</b>"), std::string::npos);

  EXPECT_TRUE(document->LoadXML("<a><p:b/></a>").Failed());  // undeclared prefix
  EXPECT_TRUE(document->LoadXML("<!-- only a comment -->").Failed());
  EXPECT_FALSE(document->DocumentElement());
}

TEST(DocumentTest, DeclarationIsKeptFromTheText) {
  automation::Ref<Document> document = Parsed("<?xml version=\"1.0\" standalone=\"yes\"?><a/>");
  EXPECT_TRUE(document->HasXMLDeclaration());
  EXPECT_EQ(document->XML(), "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<a></a>");
  EXPECT_FALSE(Parsed("<a/>")->HasXMLDeclaration());
  // A text is UTF-8 whatever its declaration names.
  EXPECT_EQ(Parsed("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\u00E9</a>")
                ->DocumentElement()
                .Text(),
            "\u00E9");
}

// A copy is the same document, apart from the source from then on: edits on either side stay
// there, handles taken on the source before keep reading it, and the copy saves as the source.
TEST(DocumentTest, ACopyIsTheWholeDocumentAndStandsApart) {
  const char* sources[] = {
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?><!--head--><d a=\"1\">"
      "<r x=\"\u00E9\">t &amp; <![CDATA[<c>]]></r><?pi data?><e/></d><!--tail-->",
      "<!DOCTYPE d [<!ATTLIST r id ID #IMPLIED><!ENTITY w \"word\">]><d><r id=\"k\">&w;</r></d>",
      "<d xmlns=\"urn:a\" xmlns:p=\"urn:p\"><p:r p:x=\"1\"/></d>",
      "<d xml:space=\"preserve\"> <r> </r></d>",
  };
  zolt::testsupport::TempFolder folder;
  for (const char* text : sources) {
    const automation::Ref<Document> source = Parsed(text);
    const Node held = source->DocumentElement().FirstChild();
    const std::string before = source->XML();
    automation::Ref<Document> copy = Parsed("<old><kept/></old>");
    const Node old = copy->DocumentElement().FirstChild();
    copy->LoadCopy(*source);
    EXPECT_EQ(copy->XML(), before) << text;
    EXPECT_EQ(copy->HasXMLDeclaration(), source->HasXMLDeclaration()) << text;
    EXPECT_EQ(old.Name(), "kept");  // the previous content stays alive for its handle
    source->Save(folder / "source.xml");
    copy->Save(folder / "copy.xml");
    EXPECT_EQ(zolt::testsupport::ReadFile(folder / "copy.xml"),
              zolt::testsupport::ReadFile(folder / "source.xml"))
        << text;
    copy->DocumentElement().AppendChild(copy->CreateElement("added"));
    copy->DocumentElement().FirstChild().SetText("changed");
    EXPECT_EQ(source->XML(), before) << text;
    EXPECT_EQ(held.Parent(), source->DocumentElement()) << text;
    source->DocumentElement().RemoveChild(held);
    EXPECT_NE(copy->XML().find("changed"), std::string::npos) << text;
    EXPECT_NE(copy->DocumentElement().SelectSingleNode("*[last()]"), Node()) << text;
  }
  // The copy's ids are its own; a source gone leaves the copy whole.
  automation::Ref<Document> source =
      Parsed("<!DOCTYPE d [<!ATTLIST r id ID #IMPLIED>]><d><r id=\"k\">v</r></d>");
  const automation::Ref<Document> copy = Document::Create();
  copy->LoadCopy(*source);
  source = nullptr;
  EXPECT_EQ(copy->DocumentElement().SelectSingleNode("id('k')").Text(), "v");
  EXPECT_EQ(copy->DocumentElement().SelectSingleNode("//r").Text(), "v");
  // An empty source gives an empty document.
  copy->LoadCopy(*Document::Create());
  EXPECT_FALSE(copy->DocumentElement());
  EXPECT_EQ(copy->XML(), "");
}

// --- Edits that spare writing and parsing a document's text again ---

// The first element named `name` below the root (or the root).
Node Element(const Document& document, std::string_view name) {
  const Node root = document.DocumentElement();
  return root.Name() == name ? root : root.SelectSingleNode(std::string("//") + std::string(name));
}

struct WriteBackCase {
  const char* name;
  const char* xml;
  std::function<void(Document&)> edit;  // made after parsing, when set
  bool writesBack;
};

TEST(DocumentTest, TellsWhetherTheTreeComesBackFromItsText) {
  const WriteBackCase cases[] = {
      {"PlainListing",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><d><r a=\"\u00E9 &amp; &#10;\">x &amp; "
       "y</r><e/></d>",
       nullptr, true},
      {"TabsAndLineBreaks", "<d><r/></d>",
       [](Document& d) { Element(d, "r").SetText("a\tb\r\nc"); }, true},
      {"BlankText", "<d><r/></d>", [](Document& d) { Element(d, "r").SetText("  "); }, true},
      {"Comment", "<d><!-- c --></d>", nullptr, false},
      {"ProcessingInstruction", "<d><?p x?></d>", nullptr, false},
      {"CDATASection", "<d><![CDATA[x]]></d>", nullptr, false},
      {"DefaultNamespace", "<d xmlns=\"urn:x\"/>", nullptr, false},
      {"PrefixedAttribute", "<d xmlns:p=\"urn:x\" p:a=\"1\"/>", nullptr, false},
      {"DocumentType", "<!DOCTYPE d><d/>", nullptr, false},
      {"TopLevelComment", "<d/><!-- c -->", nullptr, false},
      {"ControlCharacterInText", "<d><r/></d>",
       [](Document& d) { Element(d, "r").SetText("a\x01z"); }, false},
      {"ControlCharacterInAttribute", "<d/>",
       [](Document& d) { d.DocumentElement().SetAttribute("a", "\x1F"); }, false},
      {"NonCharacter", "<d><r/></d>", [](Document& d) { Element(d, "r").SetText("\xEF\xBF\xBE"); },
       false},
      {"IllFormedUtf8", "<d><r/></d>", [](Document& d) { Element(d, "r").SetText("\xC3"); }, false},
      {"AdjacentTexts", "<d><r/></d>",
       [](Document& d) {
         Element(d, "r").AppendChild(d.CreateTextNode("a"));
         Element(d, "r").AppendChild(d.CreateTextNode(" "));
       },
       false},
      {"Markup", "<d><r/></d>",
       [](Document& d) { Element(d, "r").AppendChild(d.CreateMarkup("<m>1</m>")); }, false},
  };
  for (const WriteBackCase& c : cases) {
    SCOPED_TRACE(c.name);
    const automation::Ref<Document> document = Parsed(c.xml);
    if (c.edit) c.edit(*document);
    EXPECT_EQ(document->WritesBackAsParsed(), c.writesBack);
    if (!c.writesBack) continue;
    // What the claim promises: the parsed text and the tree, white space dropped, write alike
    // (the text names no encoding, and the declared one tells how attributes are written).
    const std::string text = document->XML();
    document->DropWhiteSpaceText();
    document->SetDeclaredEncoding("");
    EXPECT_EQ(Parsed(text)->XML(), document->XML());
  }
}

TEST(DocumentTest, XmlAttributesOutliveTheParseThatMadeThem) {
  // The xml: namespace of xml:space and xml:lang belongs to the document that was parsed.
  const automation::Ref<Document> document =
      Parsed("<d xml:lang=\"fr\"><e xml:space=\"preserve\"/></d>");
  ASSERT_FALSE(document->LoadXML("<d xml:lang=\"de\"/>").Failed());
  EXPECT_EQ(document->XML(), "<d xml:lang=\"de\"></d>");
  EXPECT_EQ(document->DocumentElement().GetAttribute("xml:lang"), "de");
}

TEST(DocumentTest, WhiteSpaceIsDroppedAsAParseDropsItAndTheNodesStayAlive) {
  const automation::Ref<Document> document =
      Parsed("<d><a/><b xml:space=\"preserve\"><c/></b><e>x</e></d>");
  Element(*document, "a").SetText(" \r\n");
  Element(*document, "c").SetText("\t");
  const Node blank = Element(*document, "a").FirstChild();
  const auto children = Element(*document, "a").ChildNodes();
  EXPECT_EQ(children->Length(), 1);

  document->DropWhiteSpaceText();
  EXPECT_EQ(document->XML(), "<d><a></a><b xml:space=\"preserve\"><c>\t</c></b><e>x</e></d>");
  EXPECT_EQ(children->Length(), 0);  // the live list follows
  EXPECT_FALSE(blank.Parent());
  EXPECT_EQ(blank.Text(), " \r\n");
}

// A style sheet's xsl:text writes its white space out: the parse and the drop keep it there,
// and only there.
TEST(DocumentTest, TheWhiteSpaceOfAnXslTextStays) {
  const std::string sheet =
      "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\">"
      "<xsl:template match=\"/\"> <p><xsl:text> </xsl:text> <text> </text></p>\n"
      "<y:text xmlns:y=\"urn:other\"> </y:text></xsl:template></xsl:stylesheet>";
  const std::string kept =
      "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\">"
      "<xsl:template match=\"/\"><p><xsl:text> </xsl:text><text></text></p>"
      "<y:text xmlns:y=\"urn:other\"></y:text></xsl:template></xsl:stylesheet>";
  const automation::Ref<Document> document = Parsed(sheet);
  EXPECT_EQ(document->XML(), kept);
  Element(*document, "text").SetText("\t");
  document->DropWhiteSpaceText();
  EXPECT_EQ(document->XML(), kept);
}

TEST(DocumentTest, ElementsAreRenamedAndTheirAttributesListed) {
  const automation::Ref<Document> document =
      Parsed("<r x=\"1\" xmlns:p=\"urn:p\" p:y=\"2\"><a/><p:b/><a>2</a>t</r>");
  const Node root = document->DocumentElement();
  EXPECT_EQ(root.AttributeNames(), (std::vector<std::string>{"x", "p:y"}));
  EXPECT_TRUE(root.HasAttributes());
  EXPECT_FALSE(root.FirstChild().HasAttributes());
  EXPECT_TRUE(root.LastChild().AttributeNames().empty());

  const std::string_view names[] = {"a", "p:b", "b", "c"};
  const std::vector<Node> found = root.FirstChildElements(names);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_TRUE(found[0] == root.FirstChild());
  EXPECT_EQ(found[1].Name(), "p:b");
  EXPECT_FALSE(found[2]);  // "b" is not "p:b"
  EXPECT_FALSE(found[3]);

  root.FirstChild().SetName("Photo");
  found[1].SetName("c");  // keeps its namespace
  EXPECT_EQ(root.XML(),
            "<r xmlns:p=\"urn:p\" x=\"1\" p:y=\"2\"><Photo></Photo><p:c></p:c><a>2</a>t</r>");
  EXPECT_THROW(root.LastChild().SetName("x"), EDOMError);  // a text
  EXPECT_THROW(root.SetName("1x"), EDOMError);
  EXPECT_THROW(root.SetName(""), EDOMError);
}

// Many names, several of one length, one asked twice, one absent, one prefixed: each finds the
// first child of its name, wherever it stands in the list.
TEST(DocumentTest, FirstChildElementsFindsTheFirstOfEachOfManyNames) {
  const automation::Ref<Document> document = Parsed(
      "<r xmlns:p=\"urn:p\"><p:ab>0</p:ab><ab>1</ab><cd>2</cd><x>3</x><ab>4</ab>"
      "<efg>5</efg><cd>6</cd><hij>7</hij><klmn>8</klmn><xy>9</xy><e>10</e></r>");
  const std::string_view names[] = {"klmn", "cd", "ab", "hij", "zz",  "x",
                                    "efg",  "ab", "xy", "e",   "abc", "p:ab"};
  const char* const texts[] = {"8", "2", "1", "7", "", "3", "5", "1", "9", "10", "", "0"};
  const std::vector<Node> found = document->DocumentElement().FirstChildElements(names);
  ASSERT_EQ(found.size(), std::size(names));
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(static_cast<bool>(found[i]), *texts[i] != '\0') << names[i];
    if (found[i]) {
      EXPECT_EQ(found[i].Text(), texts[i]) << names[i];
    }
  }
}

// Names in either case and a prefixed one, the node itself, matches inside matches, in document
// order; an entity reference's content belongs to its declaration and is not walked.
TEST(DocumentTest, SubtreeElementsNamedGivesEveryElementOfTheNamesInDocumentOrder) {
  const automation::Ref<Document> document = Parsed(
      "<!DOCTYPE r [<!ENTITY e \"<photo>in the entity</photo>\">]>"
      "<r xmlns:p=\"urn:p\"><Photo>1<PHOTO>2</PHOTO></Photo>t<x><p:id>3</p:id><id>4</id>&e;</x>"
      "<photos>5</photos></r>");
  const std::string_view names[] = {"photo", "P:ID", "r"};
  const auto named = [&](const Node& top) {
    std::vector<std::string> seen;
    for (const auto& [node, name] : top.SubtreeElementsNamed(names))
      seen.push_back(node.Name() + " " + std::to_string(name) + " " + node.Text());
    return seen;
  };
  const Node root = document->DocumentElement();
  EXPECT_EQ(named(root), (std::vector<std::string>{"r 2 12t34in the entity5", "Photo 0 12",
                                                   "PHOTO 0 2", "p:id 1 3"}));
  EXPECT_EQ(named(root.FirstChild()), (std::vector<std::string>{"Photo 0 12", "PHOTO 0 2"}));
  EXPECT_TRUE(named(root.LastChild()).empty());
}

TEST(DocumentTest, SaveWritesInTheDeclaredEncodingStraightIntoTheFile) {
  zolt::testsupport::TempFolder folder;
  const automation::Ref<Document> document =
      Parsed("<?xml version=\"1.0\"?><a b=\"\u00E9\">\u00E9\u20AC\u0101</a>");
  document->SetDeclaredEncoding("ISO-8859-15");
  document->Save(folder / "latin9.xml");
  EXPECT_EQ(zolt::testsupport::ReadFile(folder / "latin9.xml"),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n<a b=\"\xE9\">\xE9\xA4&#257;</a>\n");
  document->SetDeclaredEncoding("");
  document->Save(folder / "utf8.xml");
  EXPECT_EQ(zolt::testsupport::ReadFile(folder / "utf8.xml"),
            "<?xml version=\"1.0\"?>\n<a b=\"\u00E9\">\u00E9\u20AC\u0101</a>\n");

  // A large text goes through whole.
  const std::string large(8 << 20, 'x');
  document->DocumentElement().SetText(large);
  document->Save(folder / "large.xml");
  EXPECT_EQ(zolt::testsupport::ReadFile(folder / "large.xml"),
            "<?xml version=\"1.0\"?>\n<a b=\"\u00E9\">" + large + "</a>\n");

  // An unknown encoding fails before the file is made; a missing folder names the file.
  document->SetDeclaredEncoding("no-such-encoding");
  EXPECT_THROW(document->Save(folder / "unknown.xml"), EDOMError);
  EXPECT_FALSE(std::filesystem::exists(folder / "unknown.xml"));
  document->SetDeclaredEncoding("");
  try {
    document->Save(folder / "missing/a.xml");
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const EDOMError& e) {
    EXPECT_EQ(e.Message().rfind("Cannot create the file \"" + folder / "missing/a.xml" + "\"", 0),
              0u)
        << e.Message();
  }
  // An empty document still makes its (empty) file.
  Document::Create()->Save(folder / "empty.xml");
  EXPECT_TRUE(std::filesystem::exists(folder / "empty.xml"));
}

struct SaveFromXMLCase {
  const char* name;
  std::string xml;
  const char* encoding;                 // declared after parsing
  std::function<void(Document&)> edit;  // made after parsing, when set
};

// Saved from its XML text, a document's file has the bytes Save writes, whether the text is
// converted (a root element under ISO-8859-15: characters the code page lacks as references,
// anywhere, in pieces that end inside characters), taken as it stands (under no encoding) or the
// tree written again.
TEST(DocumentTest, SaveFromXMLWritesWhatSaveWrites) {
  std::string lacking;  // characters the code page lacks among some it has, far past a piece
  while (lacking.size() < 200000) lacking += "xé€ā中😀󠁁";
  const std::string latin9 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  const auto lineBreaksAndMarkup = [](Document& d) {
    d.DocumentElement().FirstChild().SetText("a\r\nb\tc");
    d.DocumentElement().AppendChild(d.CreateMarkup("<m>é</m>"));
  };
  const SaveFromXMLCase cases[] = {
      {"Listing", latin9 + "<d a=\"éā &amp; &#10;&#9;\"><r>x &amp; &lt;y&gt; é</r><e/></d>",
       "ISO-8859-15", nullptr},
      {"LackedCharacters", latin9 + "<d a=\"ā\"><!-- ā -->" + lacking + "</d>", "ISO-8859-15",
       nullptr},
      {"LineBreaksAndMarkup", latin9 + "<d><r/></d>", "ISO-8859-15", lineBreaksAndMarkup},
      {"Standalone", "<?xml version=\"1.0\" standalone=\"yes\"?><d>é</d>", "ISO-8859-15", nullptr},
      {"IllFormedUtf8", latin9 + "<d><r/></d>", "ISO-8859-15",
       [](Document& d) { d.DocumentElement().FirstChild().SetText("ā\xC3"); }},
      {"Utf8", latin9 + "<d>éā</d>", "UTF-8", nullptr},
      {"OtherEncoding", latin9 + "<d>éā</d>", "ISO-8859-1", nullptr},
      {"NoEncoding", latin9 + "<d>éā</d>", "", nullptr},
      // Under no encoding the text is the file's UTF-8, attribute values but ASCII aside.
      {"NoEncodingListing",
       latin9 + "<d a=\"x &amp; &#10;&#9;&quot;\"><r>9 000 € &amp; &lt;y&gt; é &#x26;#x20AC;</r>" +
           "<e/>" + lacking + "</d>",
       "", nullptr},
      {"NoEncodingAccentedAttribute", latin9 + "<d a=\"éā €\"><r>é</r></d>", "", nullptr},
      {"NoEncodingLineBreaksAndMarkup", latin9 + "<d><r/></d>", "", lineBreaksAndMarkup},
      {"NoEncodingStandalone", "<?xml version=\"1.0\" standalone=\"no\"?><d>é</d>", "", nullptr},
      {"NoEncodingIllFormedUtf8", latin9 + "<d><r/></d>", "",
       [](Document& d) { d.DocumentElement().FirstChild().SetText("ā\xC3"); }},
      {"NoEncodingTopLevelComment", latin9 + "<!-- c --><d>é</d>", "", nullptr},
      {"NoEncodingNoDeclaration", "<d>éā</d>", "", nullptr},
      {"NoDeclaration", "<d>éā</d>", "ISO-8859-15", nullptr},
      {"TopLevelComment", latin9 + "<!-- c --><d>é</d>", "ISO-8859-15", nullptr},
      {"DocumentType", latin9 + "<!DOCTYPE d><d>é</d>", "ISO-8859-15", nullptr},
  };
  const zolt::testsupport::TempFolder folder;
  for (const SaveFromXMLCase& c : cases) {
    SCOPED_TRACE(c.name);
    const automation::Ref<Document> document = Parsed(c.xml);
    if (c.edit) c.edit(*document);
    document->SetDeclaredEncoding(c.encoding);
    document->Save(folder / "saved.xml");
    document->SaveFromXML(folder / "converted.xml", document->XML());
    EXPECT_EQ(zolt::testsupport::ReadFile(folder / "converted.xml"),
              zolt::testsupport::ReadFile(folder / "saved.xml"));
  }
  // A file that cannot be made fails as Save fails.
  const automation::Ref<Document> document = Parsed(latin9 + "<d/>");
  document->SetDeclaredEncoding("ISO-8859-15");
  try {
    document->SaveFromXML(folder / "missing/a.xml", document->XML());
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const EDOMError& e) {
    EXPECT_EQ(e.Message().rfind("Cannot create the file \"" + folder / "missing/a.xml" + "\"", 0),
              0u)
        << e.Message();
  }
}

// The XML of a node as libxml2's serialiser writes it, with the options XML() uses.
std::string SerialisersXML(const Node& node) {
  xmlBuffer* buffer = xmlBufferCreate();
  xmlSaveCtxt* save =
      xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_EMPTY | XML_SAVE_AS_XML | XML_SAVE_NO_DECL);
  xmlSaveTree(save, node.Raw());
  xmlSaveClose(save);
  std::string xml(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                  static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return xml;
}

// Random trees of elements, attributes, texts and markup, with every character the writing
// escapes, some with a namespace or a comment: their XML is the serialiser's, under a declared
// encoding or none (which changes how attribute values are written).
TEST(DocumentTest, XMLOfRandomTreesIsTheSerialisersText) {
  const std::string pieces[] = {"a",  "\u00E9", "<", ">",          "&", "\"", "\r",
                                "\n", "\t",     " ", "\U0001F600", "'", "]]>"};
  std::mt19937 random(12);
  const auto text = [&] {
    std::string t;
    for (int n = static_cast<int>(random() % 5); n > 0; --n)
      t += pieces[random() % std::size(pieces)];
    return t;
  };
  for (int tree = 0; tree < 300; ++tree) {
    SCOPED_TRACE(tree);
    const automation::Ref<Document> document = Document::Create();
    std::vector<Node> elements = {document->CreateElement("r")};
    document->DocumentNode().AppendChild(elements.front());
    for (int n = static_cast<int>(random() % 40); n > 0; --n) {
      const Node& parent = elements[random() % elements.size()];
      switch (random() % 8) {
        case 0:
        case 1:
        case 2:
          elements.push_back(
              parent.AppendChild(document->CreateElement("e" + std::to_string(n % 3))));
          break;
        case 3:
        case 4:
          parent.AppendChild(document->CreateTextNode(text()));
          break;
        case 5:
          parent.SetAttribute("a" + std::to_string(random() % 3), text());
          break;
        case 6:
          parent.AppendChild(document->CreateMarkup("<m>" + std::to_string(n) + "</m>"));
          break;
        default:
          if (random() % 4 == 0)
            parent.AppendChild(document->ImportNode(
                Parsed(random() % 2 ? "<p:x xmlns:p=\"urn:p\"/>" : "<x><!-- c --></x>")
                    ->DocumentElement(),
                true));
          break;
      }
    }
    for (const char* encoding : {"", "ISO-8859-1"}) {
      document->SetDeclaredEncoding(encoding);
      EXPECT_EQ(document->XML(), SerialisersXML(elements.front()));
      EXPECT_EQ(elements.back().XML(), SerialisersXML(elements.back()));
    }
  }
}

// Trees whose text runs to megabytes, with texts far longer than the room the writing makes
// ahead, written straight or through the serialiser (a namespace): the whole text, as the
// serialiser writes it.
TEST(DocumentTest, XMLOfLargeTreesIsTheSerialisersText) {
  std::string longText;
  while (longText.size() < 300000) longText += "Prix 9 000 € & <remise> é\r\n";
  for (const char* top : {"<d/>", "<p:d xmlns:p=\"urn:p\"/>"}) {
    SCOPED_TRACE(top);
    const automation::Ref<Document> document = Parsed(top);
    const Node root = document->DocumentElement();
    for (int i = 0; i < 20000; ++i) {
      const Node record = root.AppendChild(document->CreateElement("VO"));
      record.SetAttribute("n", std::to_string(i));
      record.AppendElement("Modele", i % 5000 == 0 ? longText : "Mégane & Scénic");
    }
    EXPECT_EQ(document->XML(), SerialisersXML(root));
  }
}

TEST(DocumentTest, FilesLoadInPiecesAsTheirWholeText) {
  zolt::testsupport::TempFolder folder;
  // Far more than one read of the parser, with characters of two bytes across every boundary.
  std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<d>";
  std::string utf8 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<d>";
  for (int i = 0; i < 20000; ++i) {
    latin +=
        "<r n=\"" + std::to_string(i) + "\">\xE9t\xE9 &amp; " + std::string(i % 7, '\xE0') + "</r>";
    std::string accents;
    for (int j = 0; j < i % 7; ++j) accents += "\u00E0";
    utf8 += "<r n=\"" + std::to_string(i) + "\">\u00E9t\u00E9 &amp; " + accents + "</r>";
  }
  latin += "</d>";
  utf8 += "</d>";
  zolt::testsupport::WriteFile(folder / "latin.xml", latin);
  const automation::Ref<Document> loaded = Document::Create();
  const ParseError error = loaded->Load(folder / "latin.xml");
  ASSERT_FALSE(error.Failed()) << error.reason;
  EXPECT_EQ(loaded->XML(), Parsed(utf8)->XML());

  // A file that cannot be read names itself, and the content stays.
  for (const std::string& path : {folder / "missing.xml", folder.Path()}) {
    const ParseError failed = loaded->Load(path);
    EXPECT_TRUE(failed.Failed()) << path;
    EXPECT_EQ(failed.url, path);
    EXPECT_EQ(failed.reason.rfind("Cannot read the file: ", 0), 0u) << failed.reason;
  }
  EXPECT_EQ(loaded->DocumentElement().ChildNodes()->Length(), 20000);
}

TEST(DocumentTest, MarkupIsWrittenAsTheElementsItStandsFor) {
  zolt::testsupport::TempFolder folder;
  // Short markup is held inside its node, long markup in an allocation of its own.
  for (const std::string& fields :
       {std::string("<a></a>"), std::string("<a>1</a><b></b><c>Radio CD</c>"),
        std::string("<a>") + std::string(100, 'x') + "</a><b>O</b>"}) {
    SCOPED_TRACE(fields);
    const automation::Ref<Document> made =
        Parsed("<?xml version=\"1.0\"?><d><r>\u00E9</r><e/></d>");
    const automation::Ref<Document> parsed =
        Parsed("<?xml version=\"1.0\"?><d><r>\u00E9" + fields + "</r><e/></d>");
    const Node markup = made->CreateMarkup(fields);
    Element(*made, "r").AppendChild(markup);
    EXPECT_EQ(markup.Type(), NodeType::Text);
    EXPECT_EQ(markup.Text(), fields);
    EXPECT_EQ(made->XML(), parsed->XML());
    for (Document* document : {made.get(), parsed.get()}) {
      document->SetDeclaredEncoding("ISO-8859-15");
      document->DropWhiteSpaceText();  // keeps the markup, which is no white space
    }
    made->Save(folder / "made.xml");
    parsed->Save(folder / "parsed.xml");
    EXPECT_EQ(zolt::testsupport::ReadFile(folder / "made.xml"),
              zolt::testsupport::ReadFile(folder / "parsed.xml"));
    // Removed, it is freed like any text node.
    Element(*made, "r").RemoveChild(markup);
    EXPECT_EQ(made->DocumentElement().XML(), "<d><r>\u00E9</r><e></e></d>");
  }
}

// Texts of every length replace one another in text nodes, elements and attribute values (a
// short one is held inside its node), and read, copy, write and free alike.
TEST(DocumentTest, TextsOfEveryLengthReplaceOneAnother) {
  const automation::Ref<Document> document = Parsed("<r><e>parsed text</e></r>");
  const Node e = Element(*document, "e");
  const Node text = e.FirstChild();
  const std::vector<std::string> texts = {"O", "a text of exactly 16", "",  "fifteen bytes..",
                                          "é", std::string(300, 'x'),  "N", "sixteen bytes..."};
  for (const std::string& value : texts) {
    text.SetText(value);
    EXPECT_EQ(text.Text(), value);
    e.SetText(value + "!");
    EXPECT_EQ(e.Text(), value + "!");
    e.SetAttribute("a", value);
    EXPECT_EQ(e.GetAttribute("a"), value);
    const Node made = document->CreateTextNode(value);
    EXPECT_EQ(made.Text(), value);
    EXPECT_EQ(e.CloneNode(true).XML(), e.XML());
    EXPECT_NE(e.XML().find(value + "!</e>"), std::string::npos);
  }
  e.AppendChild(document->CreateTextNode("short"));
  EXPECT_EQ(document->XML(), "<r><e a=\"sixteen bytes...\">sixteen bytes...!short</e></r>");
  document->DocumentElement().RemoveChild(e);  // freed with its short texts
  EXPECT_EQ(document->XML(), "<r></r>");
}

// However a text made only of white space came to be, the drop finds it, as it would after a
// parse; and it does not take one that xml:space="preserve" keeps.
TEST(DocumentTest, WhiteSpaceTextIsDroppedHoweverItCame) {
  struct Case {
    const char* what;
    const char* xml;
    std::function<void(Document&)> edit;
    const char* after;
  };
  const std::vector<Case> cases = {
      {"nothing to drop", "<r><a>x</a></r>", nullptr, "<r><a>x</a></r>"},
      {"an element's text", "<r><a>x</a></r>", [](Document& d) { Element(d, "a").SetText(" "); },
       "<r><a></a></r>"},
      {"a text node's text", "<r><a>x</a></r>",
       [](Document& d) { Element(d, "a").FirstChild().SetText(""); }, "<r><a></a></r>"},
      {"a new text node", "<r><a>x</a></r>",
       [](Document& d) { Element(d, "a").AppendChild(d.CreateTextNode("\t")); }, "<r><a>x</a></r>"},
      {"a copy", "<r><a>x</a></r>",
       [](Document& d) {
         const Node a = Element(d, "a");
         const Node blank = a.AppendChild(d.CreateTextNode(" "));
         d.DropWhiteSpaceText();
         a.AppendChild(blank);  // back in, after a drop
         d.DocumentElement().AppendChild(a.CloneNode(true));
       },
       "<r><a>x</a><a>x</a></r>"},
      {"a removed subtree put back", "<r><a>x</a></r>",
       [](Document& d) {
         const Node a = Element(d, "a");
         a.AppendChild(d.CreateTextNode(" "));
         d.DocumentElement().RemoveChild(a);
         d.DropWhiteSpaceText();
         d.DocumentElement().AppendChild(a);
       },
       "<r><a>x</a></r>"},
      {"kept by xml:space, then no longer", "<r xml:space=\"preserve\"><a> </a></r>",
       [](Document& d) { d.DocumentElement().SetAttribute("xml:space", "default"); },
       "<r xml:space=\"default\"><a></a></r>"},
      {"kept by xml:space", "<r><a xml:space=\"preserve\">x</a></r>",
       [](Document& d) { Element(d, "a").SetText(" "); }, "<r><a xml:space=\"preserve\"> </a></r>"},
  };
  for (const Case& c : cases) {
    const automation::Ref<Document> document = Parsed(c.xml);
    if (c.edit) c.edit(*document);
    const bool preserved = std::string_view(c.what) == "kept by xml:space";
    EXPECT_EQ(document->HoldsWhiteSpaceText(), c.edit != nullptr) << c.what;
    document->DropWhiteSpaceText();
    EXPECT_EQ(document->XML(), c.after) << c.what;
    EXPECT_EQ(document->HoldsWhiteSpaceText(), preserved) << c.what;
  }
}

TEST(DocumentTest, NameIsToldWithoutBuildingTheName) {
  const automation::Ref<Document> document =
      Parsed("<r xmlns:p=\"urn:p\"><p:a p:b=\"1\" c=\"2\">t</p:a><!--n--></r>");
  document->SetSelectionNamespaces({{"p", "urn:p"}});
  const Node a = document->DocumentElement().FirstChild();
  EXPECT_TRUE(a.NameIs("p:a"));
  EXPECT_FALSE(a.NameIs("a"));
  EXPECT_FALSE(a.NameIs("p:"));
  EXPECT_FALSE(a.NameIs(std::string_view("p:a\0", 4)));
  EXPECT_TRUE(a.SelectSingleNode("@p:b").NameIs("p:b"));
  EXPECT_TRUE(a.SelectSingleNode("@c").NameIs("c"));
  EXPECT_TRUE(a.FirstChild().NameIs("#text"));
  EXPECT_TRUE(a.NextSibling().NameIs("#comment"));
  EXPECT_TRUE(document->DocumentNode().NameIs("#document"));
  // A name refused once is refused again, one accepted once is accepted again.
  for (int i = 0; i < 2; ++i) {
    EXPECT_THROW(document->CreateElement("1a"), EDOMError);
    EXPECT_TRUE(document->CreateElement("p:a").NameIs("p:a"));
  }
}

}  // namespace
}  // namespace platform::xmldom
