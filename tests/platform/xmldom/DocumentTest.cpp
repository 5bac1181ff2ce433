#include "platform/xmldom/Document.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/xmldom/Errors.h"
#include "platform/xmldom/NodeList.h"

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

}  // namespace
}  // namespace platform::xmldom
