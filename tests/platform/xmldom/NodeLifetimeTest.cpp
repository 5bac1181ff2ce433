// When a document frees the nodes that leave its tree: at once when no handle points into them,
// when the last handle on their top goes, or with the document; never while a handle, a node
// list or an XPath result can still reach them. libxml2's node-free hook tells which nodes went.
#include <libxml/globals.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/xmldom/Document.h"
#include "platform/xmldom/NodeList.h"
#include "tests/support/CaseName.h"

namespace platform::xmldom {
namespace {

using automation::Ref;

// The elements (by name) and texts (quoted) that libxml2 frees while the fixture lives.
class NodeLifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Freed().clear();
    previous_ = xmlDeregisterNodeDefault(&Record);
  }
  void TearDown() override { xmlDeregisterNodeDefault(previous_); }

  static std::vector<std::string>& Freed() {
    static std::vector<std::string> freed;
    return freed;
  }
  static bool WasFreed(const std::string& name) {
    return std::find(Freed().begin(), Freed().end(), name) != Freed().end();
  }

 private:
  static void Record(xmlNode* node) {
    if (node->type == XML_ELEMENT_NODE)
      Freed().emplace_back(reinterpret_cast<const char*>(node->name));
    if (node->type == XML_TEXT_NODE && node->content)
      Freed().push_back("'" + std::string(reinterpret_cast<const char*>(node->content)) + "'");
  }

  xmlDeregisterNodeFunc previous_ = nullptr;
};

Ref<Document> Parsed(std::string_view xml) {
  Ref<Document> document = Document::Create();
  const ParseError error = document->LoadXML(xml);
  EXPECT_FALSE(error.Failed()) << error.reason;
  return document;
}

Node Child(const Node& parent, std::string_view name) { return parent.SelectSingleNode(name); }

// --- Each way a subtree leaves the tree frees it at once when nothing points into it ---

struct DetachCase {
  std::string name;
  std::string xml;
  std::function<void(Document&)> detach;
  std::vector<std::string> freed;  // at once
  std::string after;               // the document's XML afterwards
};

class DetachedSubtree : public NodeLifetimeTest,
                        public ::testing::WithParamInterface<DetachCase> {};

TEST_P(DetachedSubtree, IsFreedAtOnceWhenNoHandlePointsIntoIt) {
  const DetachCase& c = GetParam();
  const Ref<Document> document = Parsed(c.xml);
  c.detach(*document);
  for (const std::string& name : c.freed) EXPECT_TRUE(WasFreed(name)) << name;
  EXPECT_FALSE(WasFreed("kept"));
  EXPECT_EQ(document->XML(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetachedSubtree,
    ::testing::Values(DetachCase{"RemovedChild",
                                 "<r><a x=\"1\"><b>t</b></a><kept/></r>",
                                 [](Document& d) {
                                   const Node root = d.DocumentElement();
                                   root.RemoveChild(Child(root, "a"));
                                 },
                                 {"a", "b", "'t'"},
                                 "<r><kept></kept></r>"},
                      DetachCase{
                          "ChildrenReplacedByText",
                          "<r><kept><b/>x</kept></r>",
                          [](Document& d) { Child(d.DocumentElement(), "kept").SetText("y"); },
                          {"b", "'x'"},
                          "<r><kept>y</kept></r>"},
                      DetachCase{"PreviousContentOfAReload",
                                 "<a><b>t</b></a>",
                                 [](Document& d) { ASSERT_FALSE(d.LoadXML("<kept/>").Failed()); },
                                 {"a", "b", "'t'"},
                                 "<kept></kept>"},
                      DetachCase{"WhiteSpaceDropped",
                                 "<r><kept/></r>",
                                 [](Document& d) {
                                   Child(d.DocumentElement(), "kept").SetText(" \t ");
                                   d.DropWhiteSpaceText();
                                 },
                                 {"' \t '"},
                                 "<r><kept></kept></r>"},
                      DetachCase{"CreatedAndNeverInserted",
                                 "<kept/>",
                                 [](Document& d) {
                                   const Node made = d.CreateElement("a");
                                   made.AppendChild(d.CreateElement("b"));
                                 },
                                 {"a", "b"},
                                 "<kept></kept>"},
                      DetachCase{"ClonedAndNeverInserted",
                                 "<kept><a><b/></a></kept>",
                                 [](Document& d) {
                                   const Node copy =
                                       Child(d.DocumentElement(), "a").CloneNode(true);
                                   EXPECT_EQ(copy.XML(), "<a><b></b></a>");
                                 },
                                 {"a", "b"},
                                 "<kept><a><b></b></a></kept>"}),
    zolt::testsupport::CaseName());

// --- Whatever still reaches a removed subtree keeps it valid ---

struct HolderCase {
  std::string name;
  // Takes hold of something in the subtree of `top` and returns what reading it gives.
  std::function<std::function<std::string()>(const Node& top)> hold;
  std::string reads;
  // Whether the subtree goes when the holder does; else it stays until the document dies (the
  // handle on its top went while the holder still pointed below it).
  bool freedWithHolder;
};

class RemovedSubtree : public NodeLifetimeTest, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(RemovedSubtree, StaysValidWhileAnythingReachesIt) {
  const HolderCase& c = GetParam();
  Ref<Document> document = Parsed("<r><a><b x=\"1\"/><c>t</c></a><k/></r>");
  std::function<std::string()> read;
  {
    const Node top = Child(document->DocumentElement(), "a");
    read = c.hold(top);
    document->DocumentElement().RemoveChild(top);
  }
  EXPECT_TRUE(Freed().empty());
  EXPECT_EQ(read(), c.reads);
  EXPECT_EQ(document->XML(), "<r><k></k></r>");
  read = nullptr;
  EXPECT_EQ(WasFreed("a"), c.freedWithHolder);
  EXPECT_EQ(WasFreed("c"), c.freedWithHolder);
  document = nullptr;
  for (const std::string name : {"a", "b", "c", "'t'", "r", "k"})
    EXPECT_TRUE(WasFreed(name)) << name;
}

std::string Joined(const NodeList& list) {
  std::string names;
  for (int i = 0; i < list.Length(); ++i) names += list.Item(i).Name() + ";";
  return names;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemovedSubtree,
    ::testing::Values(
        HolderCase{"NodeOnTheTop", [](const Node& top) { return [top] { return top.XML(); }; },
                   "<a><b x=\"1\"></b><c>t</c></a>", true},
        HolderCase{"TextBelow",
                   [](const Node& top) {
                     const Node text = Child(top, "c").FirstChild();
                     return [text] { return text.Text(); };
                   },
                   "t", false},
        HolderCase{"AttributeBelow",
                   [](const Node& top) {
                     const Node attribute = top.SelectSingleNode("b/@x");
                     return [attribute] { return attribute.Name() + "=" + attribute.Text(); };
                   },
                   "x=1", false},
        HolderCase{"XPathResultOfTheTop",
                   [](const Node& top) {
                     const Ref<NodeList> list = top.Parent().SelectNodes("a");
                     return [list] { return Joined(*list); };
                   },
                   "a;", true},
        HolderCase{"XPathResultOfTheTopAndBelow",
                   [](const Node& top) {
                     const Ref<NodeList> list = top.SelectNodes("descendant-or-self::*");
                     return [list] { return Joined(*list); };
                   },
                   "a;b;c;", true},
        HolderCase{"XPathResultBelow",
                   [](const Node& top) {
                     const Ref<NodeList> list = top.SelectNodes(".//text()");
                     return [list] { return list->Item(0).Text(); };
                   },
                   "t", false},
        HolderCase{"ChildListOfTheTop",
                   [](const Node& top) {
                     const Ref<NodeList> list = top.ChildNodes();
                     EXPECT_EQ(list->Item(1).Name(), "c");  // the list's walking position
                     return [list] { return Joined(*list); };
                   },
                   "b;c;", true},
        HolderCase{"ChildListBelow",
                   [](const Node& top) {
                     const Ref<NodeList> list = Child(top, "c").ChildNodes();
                     return [list] { return Joined(*list); };
                   },
                   "#text;", false}),
    zolt::testsupport::CaseName());

// A cursor deletes the node it stands on and then reads its list again: the list still holds the
// removed node, which goes with the list.
TEST_F(NodeLifetimeTest, AnXPathResultReadsTheNodeItsCursorRemoved) {
  const Ref<Document> document = Parsed("<r><l><i>1</i><i>2</i></l><k/></r>");
  Ref<NodeList> selected = document->DocumentElement().SelectNodes("/r/l");
  {
    const Node current = selected->Item(0);
    current.Parent().RemoveChild(current);
  }
  EXPECT_TRUE(Freed().empty());
  EXPECT_EQ(selected->Item(0).XML(), "<l><i>1</i><i>2</i></l>");
  EXPECT_EQ(selected->Item(0).SelectNodes("i")->Item(1).Text(), "2");
  selected = nullptr;
  EXPECT_TRUE(WasFreed("l"));
  EXPECT_TRUE(WasFreed("'2'"));
  EXPECT_EQ(document->XML(), "<r><k></k></r>");
}

TEST_F(NodeLifetimeTest, ARemovedNodeInsertedAgainBelongsToTheTree) {
  const Ref<Document> document = Parsed("<r><a><b/></a><k/></r>");
  const Node root = document->DocumentElement();
  {
    const Node a = root.RemoveChild(Child(root, "a"));
    Child(root, "k").AppendChild(a);
  }
  EXPECT_TRUE(Freed().empty());
  EXPECT_EQ(document->XML(), "<r><k><a><b></b></a></k></r>");
  // Removed with its new parent, it goes with it.
  root.RemoveChild(Child(root, "k"));
  EXPECT_TRUE(WasFreed("k"));
  EXPECT_TRUE(WasFreed("b"));
}

// Other parts of a document may point into these subtrees (a prefix declared above a node taken
// out earlier, the document's ID table): they stay until the document dies.
TEST_F(NodeLifetimeTest, SubtreesOthersMayPointIntoStayUntilTheDocumentDies) {
  Ref<Document> document =
      Parsed("<r><a xmlns:p=\"urn:p\"><p:b/></a><c xml:id=\"i1\"/><d>&amp;</d><k/></r>");
  const Node root = document->DocumentElement();
  const Node prefixed = Child(root, "a").FirstChild();
  Child(root, "a").RemoveChild(prefixed);  // its namespace stays declared on a
  root.RemoveChild(Child(root, "a"));
  root.RemoveChild(Child(root, "c"));
  root.RemoveChild(Child(root, "d"));  // plain text: goes
  EXPECT_FALSE(WasFreed("a"));
  EXPECT_FALSE(WasFreed("c"));
  EXPECT_TRUE(WasFreed("d"));
  EXPECT_EQ(prefixed.Name(), "p:b");
  EXPECT_EQ(document->XML(), "<r><k></k></r>");
  const Node survivor = prefixed;
  document = nullptr;
  EXPECT_FALSE(WasFreed("a"));  // the handle keeps the document
  EXPECT_EQ(survivor.Name(), "p:b");
}

// A node freed with its child-list entry leaves no trace for a node the allocator later places
// at the same address (glibc reuses it at once; under AddressSanitizer it never does).
TEST_F(NodeLifetimeTest, ANodeMadeWhereAFreedOneWasCountsItsOwnChildren) {
  const Ref<Document> document = Parsed("<r/>");
  const Node root = document->DocumentElement();
  for (int round = 0; round < 100; ++round) {
    {
      const Node parent = root.AppendChild(document->CreateElement("p"));
      parent.AppendChild(document->CreateElement("c1"));
      parent.AppendChild(document->CreateElement("c2"));
      ASSERT_EQ(parent.ChildNodes()->Length(), 2);
      root.RemoveChild(parent);
    }
    ASSERT_TRUE(WasFreed("p"));
    Freed().clear();
    const Node fresh = document->CreateElement("q");
    ASSERT_EQ(fresh.ChildNodes()->Length(), 0);
    fresh.AppendChild(document->CreateElement("c"));
    ASSERT_EQ(fresh.ChildNodes()->Length(), 1);
  }
}

// Random edits, handles taken and dropped and XPath results kept across a small tree: every handle
// kept reads the name it was taken with (AddressSanitizer reports any freed node read), and
// the document frees what it can along the way.
TEST_F(NodeLifetimeTest, RandomEditsNeverFreeANodeAHandleReaches) {
  const Ref<Document> document = Parsed("<r/>");
  const Node root = document->DocumentElement();
  std::vector<std::pair<Node, std::string>> handles;
  std::vector<Ref<NodeList>> results;
  std::mt19937 random(11);
  int created = 0;
  const auto any = [&](const std::vector<Node>& nodes) { return nodes[random() % nodes.size()]; };
  for (int step = 0; step < 3000; ++step) {
    std::vector<Node> inTree;
    const Ref<NodeList> all = root.SelectNodes("descendant-or-self::*");
    for (int n = 0; n < all->Length(); ++n) inTree.push_back(all->Item(n));
    switch (random() % 8) {
      case 0:
      case 1: {
        const Node made = document->CreateElement("n" + std::to_string(created++));
        if (random() % 4) made.AppendChild(document->CreateTextNode("t"));
        any(inTree).AppendChild(made);
        break;
      }
      case 2:
        if (inTree.size() > 1) {
          const Node gone = inTree[1 + random() % (inTree.size() - 1)];
          gone.Parent().RemoveChild(gone);
        }
        break;
      case 3:
        if (inTree.size() > 2) {  // a move, where it is allowed
          const Node moved = inTree[1 + random() % (inTree.size() - 1)];
          const Node target = any(inTree);
          bool below = false;
          for (Node up = target; up; up = up.Parent()) below = below || up == moved;
          if (!below) target.InsertBefore(moved, target.FirstChild());
        }
        break;
      case 4:
        if (inTree.size() > 1) any(inTree).SetText(random() % 2 ? "x" : "");
        break;
      case 5:
        if (handles.size() < 40) {
          const Node taken = any(inTree);
          handles.emplace_back(taken, taken.Name());
        } else {
          handles.erase(handles.begin() + static_cast<long>(random() % handles.size()));
        }
        break;
      case 6:
        if (results.size() < 8)
          results.push_back(any(inTree).SelectNodes(random() % 2 ? ".//*" : "*"));
        else
          results.erase(results.begin() + static_cast<long>(random() % results.size()));
        break;
      default:
        for (const auto& [node, name] : handles) ASSERT_EQ(node.Name(), name);
        for (const Ref<NodeList>& list : results)
          for (int n = 0; n < list->Length(); ++n) ASSERT_FALSE(list->Item(n).Name().empty());
    }
  }
  EXPECT_FALSE(Freed().empty());
}

}  // namespace
}  // namespace platform::xmldom
