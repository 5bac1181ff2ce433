/*
 * Checks TXMLCursor through the IXMLCursor interface: a cursor holds a list of nodes and a
 * position in it, and Select evaluates an XPath from the current node and returns a new cursor on
 * the same document. The tests follow that path from loading through walking and editing to the
 * serialized text, which is how most edits are verified. Lists of child nodes are live, so an edit
 * through one cursor shows in others, and the position rules after a failed move or a deletion
 * matter to callers. Errors are compared by message text, and the file tests work in a temporary
 * folder.
 */
#include "Source/Core/XMLCursor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/TestFiles.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempFolder.h"

namespace zolt {
namespace {

namespace fs = std::filesystem;
using platform::automation::MakeRef;
using platform::automation::QueryInterface;

IXMLCursor::Ref NewCursor() { return MakeRef<TXMLCursor>(); }

IXMLCursor::Ref Loaded(std::string_view xml) {
  IXMLCursor::Ref cursor = NewCursor();
  cursor->LoadXML(xml);
  return cursor;
}

// Turns a raised Exception into its text, so that a test can compare the whole message. An
// exception of another type passes through and fails the test, and the fixed text at the end makes
// a missing exception readable in the failure output.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// The failure of action run by a user without rights on the test's files: this process when it
// is not root's, else a child process of the user nobody.
std::string MessageWithoutRights(const std::function<void()>& action) {
  // Root is not held back by a file's permission bits, so a file with mode 0 would still open for
  // it. Another user can run the action directly.
  if (geteuid() != 0) return MessageOf(action);
  // The child has its own copy of the memory, so its message has to come back through a pipe.
  int ends[2];
  if (pipe(ends) != 0) return "(no pipe)";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    // The group goes first: once setuid has given up root, the process may no longer change its
    // group.
    const std::string message =
        setgid(65534) == 0 && setuid(65534) == 0 ? MessageOf(action) : "(setuid failed)";
    const ssize_t written = write(ends[1], message.data(), message.size());
    // _exit skips destructors and exit handlers, so the child neither goes on with the test run
    // nor removes the temporary folder the parent is still using.
    _exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  // The parent's copy of the write end has to be closed, else read would wait for ever instead of
  // reporting the end once the child is gone.
  close(ends[1]);
  std::string message;
  char buffer[4096];
  ssize_t got;
  // A message can arrive in several pieces, so read on until it returns 0. Doing this before
  // waitpid also keeps the child from blocking on a full pipe.
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0)
    message.append(buffer, static_cast<size_t>(got));
  close(ends[0]);
  // Collects the finished child so that it does not stay behind as a zombie process.
  waitpid(child, nullptr, 0);
  return message;
}

using testsupport::ReadFile;
using testsupport::WriteFile;

// Each test works in a fresh folder of its own.
class XMLCursorFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_ / name; }

  testsupport::TempFolder folder_;
};

// Without a document, reads give empty text or null, edits and moves do nothing, and Save writes
// no file. Select still returns a cursor, never null, so calls can be chained without a check.
TEST(XMLCursorTest, NewCursorIsEmptyAndHarmless) {
  IXMLCursor::Ref cursor = NewCursor();
  EXPECT_TRUE(cursor->Eof());
  EXPECT_EQ(cursor->Count(), 0);
  EXPECT_EQ(cursor->RecNo(), -1);
  EXPECT_EQ(cursor->XML(), "");
  EXPECT_EQ(cursor->ParentXML(), "");
  EXPECT_EQ(cursor->GetValue("a"), "");
  EXPECT_EQ(cursor->NodeName(), "");
  EXPECT_EQ(cursor->PrettyXML(), "");
  EXPECT_FALSE(cursor->RootCursor());
  EXPECT_FALSE(cursor->Document());
  IXMLCursor::Ref selected = cursor->Select("*");
  ASSERT_TRUE(selected);
  EXPECT_TRUE(selected->Eof());
  EXPECT_EQ(selected->Count(), 0);
  EXPECT_FALSE(selected->Document());
  cursor->Save("never-written.xml");
  EXPECT_FALSE(fs::exists("never-written.xml"));
  // In a list with nodes this index would raise; with no list it is ignored.
  cursor->MoveTo(5);
  cursor->Next();
  cursor->Delete();
  cursor->SetValue("x", "1");
  cursor->SetAttribute("x", "1");
  EXPECT_TRUE(cursor->Eof());
  EXPECT_EQ(cursor->RecNo(), -1);
}

TEST(XMLCursorTest, LoadWalksTheRootElement) {
  IXMLCursor::Ref cursor = Loaded("<a><b>1</b><b>2</b></a>");
  EXPECT_EQ(cursor->Count(), 1);
  EXPECT_EQ(cursor->RecNo(), 0);
  EXPECT_FALSE(cursor->Eof());
  EXPECT_EQ(cursor->NodeName(), "a");
  EXPECT_EQ(cursor->XML(), "<a><b>1</b><b>2</b></a>");
  EXPECT_EQ(cursor->Select("b")->Count(), 2);
  // Two elements match, and GetValue takes the first in document order.
  EXPECT_EQ(cursor->GetValue("b"), "1");
  EXPECT_EQ(cursor->GetValue("b[2]"), "2");
  // The string value of an element joins all the text below it: "1" and "2" give "12".
  EXPECT_EQ(cursor->GetValue("."), "12");
  EXPECT_EQ(cursor->GetValues("b[2]"), "2");
  EXPECT_EQ(cursor->GetValue("missing"), "");
}

// One XPath with the number of nodes it selects and the NodeName expected on the first of them,
// which is empty when nothing matches.
struct SelectCase {
  const char* name;
  const char* xpath;
  int count;
  const char* firstName;
  // GoogleTest finds this friend by argument-dependent lookup and prints the XPath in its output
  // instead of the raw bytes of the struct.
  friend void PrintTo(const SelectCase& c, std::ostream* os) { *os << '"' << c.xpath << '"'; }
};

class XMLCursorSelectTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(XMLCursorSelectTest, SelectsFromTheCurrentNode) {
  const SelectCase& c = GetParam();
  // The element r has four child nodes: a, a comment, a and b. The current node is r itself, so
  // relative paths start there and ".." reaches the document.
  IXMLCursor::Ref root =
      Loaded("<?xml version=\"1.0\"?><r><a id=\"1\">x</a><!--c--><a id=\"2\">y<i/>z</a><b/></r>");
  IXMLCursor::Ref selected = root->Select(c.xpath);
  EXPECT_EQ(selected->Count(), c.count);
  EXPECT_EQ(selected->NodeName(), c.firstName);
  EXPECT_EQ(selected->Eof(), c.count == 0);
  EXPECT_EQ(selected->RecNo(), c.count == 0 ? -1 : 0);
  EXPECT_EQ(selected->Document(), root->Document());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XMLCursorSelectTest,
    ::testing::Values(SelectCase{"ChildElementsByName", "a", 2, "a"},
                      SelectCase{"StarTakesEveryChildNode", "*", 4, "a"},
                      SelectCase{"DotSlashStarTakesChildElementsOnly", "./*", 3, "a"},
                      SelectCase{"EveryChildNode", "node()", 4, "a"},
                      SelectCase{"Comments", "comment()", 1, "#comment"},
                      SelectCase{"ChildNodesOfThePositionedElement", "a[2]/node()", 3, "#text"},
                      SelectCase{"Attributes", "a/@id", 2, "id"},
                      SelectCase{"DescendantsFromTheRoot", "//i", 1, "i"},
                      SelectCase{"ParentIsTheDocument", "..", 1, "#document"},
                      SelectCase{"ElementByAttributeValue", "a[@id='2']", 1, "a"},
                      SelectCase{"UnionInDocumentOrder", "b|a", 3, "a"},
                      SelectCase{"MissingNameSelectsNothing", "missing", 0, ""}),
    testsupport::CaseName());

TEST(XMLCursorTest, StarTakesEveryChildNodeOfMixedContent) {
  IXMLCursor::Ref mixed = Loaded("<p>one<b>two</b>three</p>");
  IXMLCursor::Ref all = mixed->Select("*");
  ASSERT_EQ(all->Count(), 3);
  EXPECT_EQ(all->NodeName(), "#text");
  all->Next();
  EXPECT_EQ(all->NodeName(), "b");
  EXPECT_EQ(mixed->Select("./*")->Count(), 1);
}

TEST(XMLCursorTest, NextStopsOnTheLastNodeAndNeverClearsEof) {
  IXMLCursor::Ref list = Loaded("<r><x/><y/></r>")->Select("*");
  list->Next();
  EXPECT_FALSE(list->Eof());
  EXPECT_EQ(list->RecNo(), 1);
  // Already on the last node, so Next only sets Eof; RecNo and NodeName still answer for that
  // node. A loop therefore has to test Eof, not the position.
  list->Next();
  EXPECT_TRUE(list->Eof());
  EXPECT_EQ(list->RecNo(), 1);
  EXPECT_EQ(list->NodeName(), "y");
  list->First();
  EXPECT_FALSE(list->Eof());
  EXPECT_EQ(list->NodeName(), "x");
  list->Last();
  EXPECT_EQ(list->RecNo(), 1);

  // The failed move leaves the cursor without a position, RecNo -1, which is the starting point
  // for the next step.
  EXPECT_THROW(list->MoveTo(7), Exception);
  list->Next();  // moves from "no position" to the first node, still at EOF
  EXPECT_EQ(list->RecNo(), 0);
  EXPECT_EQ(list->NodeName(), "x");
  // First cleared Eof above, but Next does not, even though it has just reached a valid node.
  EXPECT_TRUE(list->Eof());
}

TEST(XMLCursorTest, MoveToOutOfRangeFailsAndLeavesTheCursorAtEof) {
  IXMLCursor::Ref list = Loaded("<r><x/><y/></r>")->Select("*");
  // Valid indexes run from 0 to Count - 1. The message gives the index asked for and the count, so
  // 2/2 is one past the end.
  EXPECT_EQ(MessageOf([&] { list->MoveTo(2); }), "TXMLCursor.MoveTo - Index out of range: 2/2");
  EXPECT_TRUE(list->Eof());
  EXPECT_EQ(list->RecNo(), -1);
  EXPECT_EQ(list->NodeName(), "");
  EXPECT_EQ(MessageOf([&] { list->MoveTo(-1); }), "TXMLCursor.MoveTo - Index out of range: -1/2");
  IXMLCursor::Ref empty = Loaded("<r/>")->Select("*");
  empty->MoveTo(3);  // an empty list raises nothing
  EXPECT_TRUE(empty->Eof());
}

TEST(XMLCursorTest, SetValueWritesAttributesAndCreatesOrReplacesElements) {
  IXMLCursor::Ref cursor = Loaded("<r><old>1<i/></old></r>");
  // A leading "@" creates the attribute when it is missing, while a bare name creates a child
  // element at the end.
  cursor->SetValue("@id", "7");
  cursor->SetValue("x", "v");
  EXPECT_EQ(cursor->XML(), "<r id=\"7\"><old>1<i></i></old><x>v</x></r>");
  cursor->SetValue("x", "w");
  // The new text replaces the whole content of the element, so the child i disappears along with
  // the "1".
  cursor->SetValues("old", "2");
  EXPECT_EQ(cursor->XML(), "<r id=\"7\"><old>2</old><x>w</x></r>");
  cursor->SetValue("@id", "8");
  // The attribute is made on x first, because a path such as x/@k can rewrite a node that exists
  // but cannot create one.
  cursor->Select("x")->SetAttribute("k", "0");
  cursor->SetValue("x/@k", "attr by path");
  EXPECT_EQ(cursor->GetValue("@id"), "8");
  EXPECT_EQ(cursor->GetValue("x/@k"), "attr by path");
  // Only a plain element name can create: a path that selects nothing is not a name.
  EXPECT_THROW(cursor->SetValue("y/z", "v"), Exception);
  EXPECT_THROW(cursor->SetValue("bad[", "v"), Exception);
}

TEST(XMLCursorTest, ValuesAreTextNeverMarkup) {
  // The literal already contains "&amp;", so a setter that parsed its argument would store "&" and
  // fail the comparison.
  const std::string literal = "a&amp;<b>\"'";
  IXMLCursor::Ref cursor = Loaded("<r/>");
  cursor->SetValue("x", literal);
  cursor->SetValue("@v", literal);
  cursor->SetCDATA("c", literal);
  EXPECT_EQ(cursor->GetValue("x"), literal);
  EXPECT_EQ(cursor->GetValue("@v"), literal);
  EXPECT_EQ(cursor->GetValue("c"), literal);
  // The serializer escapes the ampersand once more, giving "&amp;amp;", and both angle brackets;
  // quotes stay as they are in element text. The CDATA section needs no escapes.
  EXPECT_EQ(cursor->Select("x")->XML(), "<x>a&amp;amp;&lt;b&gt;\"'</x>");
  EXPECT_EQ(cursor->Select("c")->XML(), "<c><![CDATA[a&amp;<b>\"']]></c>");

  IXMLCursor::Ref reloaded = Loaded(cursor->XML());
  EXPECT_EQ(reloaded->GetValue("x"), literal);
  EXPECT_EQ(reloaded->GetValue("@v"), literal);
  EXPECT_EQ(reloaded->GetValue("c"), literal);
}

TEST(XMLCursorTest, SetCDATAAppendsASectionOrRewritesTheFirstChild) {
  IXMLCursor::Ref cursor = Loaded("<r><t>text</t></r>");
  cursor->SetCDATA("c", "one");
  EXPECT_EQ(cursor->Select("c")->XML(), "<c><![CDATA[one]]></c>");
  // The second call rewrites the section already there, so c does not end up with two sections,
  // "one" and "two".
  cursor->SetCDATA("c", "two");
  EXPECT_EQ(cursor->Select("c")->XML(), "<c><![CDATA[two]]></c>");
  cursor->SetCDATA("t", "still text");  // an existing text node keeps its kind
  EXPECT_EQ(cursor->Select("t")->XML(), "<t>still text</t>");
}

TEST(XMLCursorTest, SetCDATAHasNoAttributeRule) {
  IXMLCursor::Ref cursor = Loaded("<r k=\"v\"/>");
  cursor->SetCDATA("@k", "w");  // the XPath selects the attribute; its text is rewritten
  EXPECT_EQ(cursor->GetValue("@k"), "w");
  EXPECT_THROW(cursor->SetCDATA("@a", "x"), Exception);  // selects nothing, and is no name
}

TEST(XMLCursorTest, CDATAHoldingItsOwnEndMarkerSurvivesARoundTrip) {
  IXMLCursor::Ref cursor = Loaded("<r/>");
  // A CDATA section ends at the first "]]>", so writing this value as one plain section would cut
  // it off after the x and leave the rest outside.
  cursor->SetCDATA("c", "x]]>y");
  EXPECT_EQ(Loaded(cursor->XML())->GetValue("c"), "x]]>y");
}

TEST(XMLCursorTest, SetAttributeNeedsAnElement) {
  IXMLCursor::Ref text = Loaded("<r>t</r>")->Select("text()");
  ASSERT_EQ(text->NodeName(), "#text");
  // A text node cannot carry attributes, so the call raises instead of being ignored as it is on a
  // cursor without a document.
  EXPECT_THROW(text->SetAttribute("a", "1"), Exception);
  IXMLCursor::Ref root = Loaded("<r/>");
  // An XML name cannot start with a digit.
  EXPECT_THROW(root->SetAttribute("1a", "1"), Exception);
  root->SetAttribute("a", "1");
  EXPECT_EQ(root->XML(), "<r a=\"1\"></r>");
}

// With no document yet, AppendChild creates one, makes the new element its root and places the
// cursor on it. Both the cursor and the returned one then share that document.
TEST(XMLCursorTest, AppendChildOnANewCursorMakesTheRoot) {
  IXMLCursor::Ref cursor = NewCursor();
  IXMLCursor::Ref result = cursor->AppendChild("root", "");
  EXPECT_EQ(cursor->NodeName(), "root");
  EXPECT_EQ(result->NodeName(), "root");
  EXPECT_EQ(cursor->Count(), 1);
  EXPECT_EQ(result->RecNo(), 0);
  EXPECT_EQ(cursor->XML(), "<root></root>");
  EXPECT_FALSE(cursor->Document()->HasXMLDeclaration());
  EXPECT_EQ(result->Document(), cursor->Document());

  IXMLCursor::Ref withText = NewCursor();
  withText->AddChild("r", "t");
  EXPECT_EQ(withText->XML(), "<r>t</r>");

  IXMLCursor::Ref invalid = NewCursor();
  EXPECT_THROW(invalid->AppendChild("1root", ""), Exception);
  // A refused name leaves the cursor as it was, with no half-made document behind.
  EXPECT_FALSE(invalid->Document());
}

TEST(XMLCursorTest, AppendChildReturnsACursorOnTheNewLastChild) {
  IXMLCursor::Ref root = Loaded("<r><a/></r>");
  IXMLCursor::Ref b = root->AppendChild("b", "2");
  EXPECT_EQ(b->NodeName(), "b");
  // The returned cursor is on the list of all children of r, not on b alone, so b is number 1 of
  // 2.
  EXPECT_EQ(b->RecNo(), 1);
  EXPECT_EQ(b->Count(), 2);
  EXPECT_EQ(root->NodeName(), "r");  // the cursor itself does not move
  b->AddChild("c", "");
  EXPECT_EQ(root->XML(), "<r><a></a><b>2<c></c></b></r>");

  // A failed MoveTo is the way to get a loaded cursor without a position; AppendChild raises
  // there, unlike PrependChild and the insert methods, which return null.
  IXMLCursor::Ref atEof = Loaded("<r/>");
  EXPECT_THROW(atEof->MoveTo(1), Exception);
  EXPECT_EQ(MessageOf([&] { atEof->AppendChild("x", ""); }), "TXMLCursor.AppendChild - EOF");
}

TEST(XMLCursorTest, InsertAndPrependPlaceTheElementAndReturnACursorOnIt) {
  IXMLCursor::Ref root = Loaded("<r><a/><c/></r>");
  IXMLCursor::Ref c = root->Select("c");
  // The children are now a, b, c, so b has index 1; with d added after c they are a, b, c, d, and
  // d has index 3.
  IXMLCursor::Ref b = c->InsertBefore("b", "");
  EXPECT_EQ(b->NodeName(), "b");
  EXPECT_EQ(b->RecNo(), 1);
  IXMLCursor::Ref d = c->InsertAfter("d", "4");
  EXPECT_EQ(d->RecNo(), 3);
  // Inserted between a and b, not at the end, so a2 takes index 1 and the later nodes move up by
  // one.
  IXMLCursor::Ref a2 = root->Select("a")->InsertAfter("a2", "");
  EXPECT_EQ(a2->RecNo(), 1);
  IXMLCursor::Ref first = root->PrependChild("first", "0");
  EXPECT_EQ(first->RecNo(), 0);
  EXPECT_EQ(first->NodeName(), "first");
  EXPECT_EQ(root->XML(), "<r><first>0</first><a></a><a2></a2><b></b><c></c><d>4</d></r>");
  EXPECT_EQ(c->NodeName(), "c");  // the cursor itself does not move
}

TEST(XMLCursorTest, InsertAndPrependWithoutPositionOrParentReturnNull) {
  // This cursor has a document but no node, a different case from a new cursor without a document.
  IXMLCursor::Ref atEof = Loaded("<r/>")->Select("missing");
  ASSERT_TRUE(atEof->Document());
  EXPECT_FALSE(atEof->InsertBefore("x", ""));
  EXPECT_FALSE(atEof->InsertAfter("x", ""));
  EXPECT_FALSE(atEof->PrependChild("x", ""));
  // The document node has no parent, so there is no place before or after it for a sibling.
  IXMLCursor::Ref documentNode = Loaded("<r/>")->Select("/");
  ASSERT_EQ(documentNode->NodeName(), "#document");
  EXPECT_FALSE(documentNode->InsertBefore("x", ""));
  EXPECT_FALSE(documentNode->InsertAfter("x", ""));

  // The three methods share one signature, so the same checks run for each through a pointer to
  // member.
  for (auto create :
       {&IXMLCursor::InsertBefore, &IXMLCursor::InsertAfter, &IXMLCursor::PrependChild}) {
    IXMLCursor::Ref cursor = NewCursor();  // without a document they act like AppendChild
    IXMLCursor::Ref result = ((*cursor).*create)("root", "t");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->NodeName(), "root");
    EXPECT_EQ(cursor->XML(), "<root>t</root>");
  }
}

TEST(XMLCursorTest, DeleteLandsOnTheFollowingNodeOfALiveList) {
  IXMLCursor::Ref root = Loaded("<r><a/><b/><c/></r>");
  IXMLCursor::Ref children = root->Select("*");
  // A separate Select, yet its count changes with the deletions, since both cursors see the live
  // child list of r.
  IXMLCursor::Ref observer = root->Select("*");
  children->MoveTo(1);
  children->Delete();
  // With b gone the list is a, c, and index 1 now holds c. A loop that deletes must not call Next
  // after Delete, or it skips a node.
  EXPECT_EQ(children->RecNo(), 1);
  EXPECT_EQ(children->NodeName(), "c");
  EXPECT_EQ(children->Count(), 2);
  EXPECT_EQ(observer->Count(), 2);  // another cursor on the same list sees the edit
  children->Delete();
  // The last node was deleted, so no node follows; the cursor steps back to index 0.
  EXPECT_EQ(children->RecNo(), 0);
  EXPECT_EQ(children->NodeName(), "a");
  children->Delete();
  EXPECT_TRUE(children->Eof());
  EXPECT_EQ(children->RecNo(), -1);
  EXPECT_EQ(children->NodeName(), "");
  EXPECT_EQ(root->XML(), "<r></r>");
  children->Delete();  // nothing left: nothing happens
}

TEST(XMLCursorTest, DeletedNodesStayReadableThroughOtherCursors) {
  IXMLCursor::Ref root = Loaded("<r><a>1</a><b>2</b></r>");
  IXMLCursor::Ref a = root->Select("a");
  // A new selection stands on its first node, so this deletes a and leaves b.
  root->Select("*")->Delete();
  EXPECT_EQ(a->NodeName(), "a");
  // The cursor on a keeps the detached node and its text alive, although the document no longer
  // contains it.
  EXPECT_EQ(a->GetValue("."), "1");
  EXPECT_EQ(root->XML(), "<r><b>2</b></r>");
}

TEST(XMLCursorTest, AppendXMLCursorCopiesTheOtherCursorsNodes) {
  IXMLCursor::Ref source = Loaded("<s><i>1</i><i>2</i></s>");
  IXMLCursor::Ref target = Loaded("<t/>");
  // Every node of the other cursor's list is copied, not just its current one, and the target's
  // position does not change.
  target->AppendXMLCursor(source->Select("i"));
  EXPECT_EQ(target->XML(), "<t><i>1</i><i>2</i></t>");
  EXPECT_EQ(target->NodeName(), "t");
  target->Select("i")->SetValue(".", "changed");
  EXPECT_EQ(source->XML(), "<s><i>1</i><i>2</i></s>");  // deep copies

  IXMLCursor::Ref fresh = NewCursor();
  // A cursor without a document takes the copy as its root element, in a document of its own.
  fresh->AppendXMLCursor(source);
  EXPECT_EQ(fresh->XML(), "<s><i>1</i><i>2</i></s>");
  EXPECT_EQ(fresh->NodeName(), "s");
  EXPECT_NE(fresh->Document(), source->Document());

  // Two elements cannot both be the root of a new document, so a list of two is refused.
  EXPECT_EQ(MessageOf([&] { NewCursor()->AppendXMLCursor(source->Select("i")); }),
            "TXMLCursor.AppendXMLCursor - Cannot add XMLCursor to current since it has more "
            "than one element.");

  // A null pointer, a cursor without a list and an empty selection all add nothing, so the two
  // copies from before remain.
  target->AppendXMLCursor(nullptr);
  target->AppendXMLCursor(NewCursor());
  target->AppendXMLCursor(source->Select("none"));
  EXPECT_EQ(target->Select("*")->Count(), 2);
}

TEST(XMLCursorTest, AppendXMLCursorIntoItsOwnListCopiesOnce) {
  IXMLCursor::Ref root = Loaded("<r><a/><b/></r>");
  // The nodes come from the live child list that the copies are added to. Walking it up to its
  // current end would copy the copies without stopping, so the two nodes present at the start must
  // set the limit.
  root->AppendXMLCursor(root->Select("*"));
  EXPECT_EQ(root->XML(), "<r><a></a><b></b><a></a><b></b></r>");
}

TEST(XMLCursorTest, ReplaceWithXMLCursorPutsCopiesInPlaceOfTheCurrentNode) {
  IXMLCursor::Ref root = Loaded("<r><a/><b/><c/></r>");
  IXMLCursor::Ref b = root->Select("b");
  // Both x and y take the place of b, in their order.
  b->ReplaceWithXMLCursor(Loaded("<n><x/><y/></n>")->Select("*"));
  EXPECT_EQ(root->XML(), "<r><a></a><x></x><y></y><c></c></r>");
  // The cursor had selected b alone; now it stands on the first of the parent's four children, a,
  // x, y and c, and not on a replacement.
  EXPECT_EQ(b->RecNo(), 0);
  EXPECT_EQ(b->NodeName(), "a");
  EXPECT_EQ(b->Count(), 4);

  // An empty cursor (no list at all) replaces the node by nothing.
  IXMLCursor::Ref x = root->Select("x");
  x->ReplaceWithXMLCursor(NewCursor());
  EXPECT_EQ(root->XML(), "<r><a></a><y></y><c></c></r>");
  EXPECT_EQ(x->NodeName(), "a");

  // With no document there is no node to replace, and this raises, whereas AppendXMLCursor accepts
  // a new cursor.
  EXPECT_EQ(MessageOf([] { NewCursor()->ReplaceWithXMLCursor(NewCursor()); }),
            "TXMLCursor.ReplaceWithXMLCursor - FXMLDOMDocument = nil");
  root->Select("y")->ReplaceWithXMLCursor(nullptr);  // not a cursor: nothing happens
  EXPECT_EQ(root->XML(), "<r><a></a><y></y><c></c></r>");
}

TEST(XMLCursorTest, XMLOfTopLevelNodesIsTheWholeDocument) {
  IXMLCursor::Ref root =
      Loaded("<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><a><b><c/></b></a>");
  // In the text from XML the declaration carries no encoding, whatever the source declared, and is
  // followed by a carriage return and line feed.
  const std::string whole = "<?xml version=\"1.0\"?>\r\n<a><b><c></c></b></a>";
  EXPECT_EQ(root->XML(), whole);
  EXPECT_EQ(root->ParentXML(), whole);
  EXPECT_EQ(root->Select("b")->XML(), "<b><c></c></b>");
  EXPECT_EQ(root->Select("b")->ParentXML(), "<a><b><c></c></b></a>");  // the node, not the document
  EXPECT_EQ(root->Select("b/c")->ParentXML(), "<b><c></c></b>");
  EXPECT_EQ(root->Select("/")->XML(), whole);
  EXPECT_EQ(root->Select("b/c")->Select("..")->NodeName(), "b");
}

TEST(XMLCursorTest, RootCursorWalksTheTopLevelNodes) {
  IXMLCursor::Ref root = Loaded("<?xml version=\"1.0\"?><!--note--><?app x?><a/>");
  IXMLCursor::Ref top = root->RootCursor();
  ASSERT_TRUE(top);
  // The comment, the processing instruction and a count as nodes; the XML declaration does not.
  EXPECT_EQ(top->Count(), 3);
  EXPECT_EQ(top->NodeName(), "#comment");
  top->Last();
  EXPECT_EQ(top->NodeName(), "a");
}

TEST(XMLCursorTest, ParsingDropsWhiteSpaceOnlyText) {
  IXMLCursor::Ref root = Loaded("<a>\r\n  <b> x </b>\n  <c>  </c>\n</a>");
  // The line breaks and indents around b and c are dropped, but the spaces next to the x in b are
  // kept because that text is not blank.
  EXPECT_EQ(root->Select("*")->Count(), 2);
  EXPECT_EQ(root->GetValue("b"), " x ");
  EXPECT_EQ(root->Select("c")->Select("*")->Count(), 0);
  IXMLCursor::Ref kept = Loaded("<a xml:space=\"preserve\"> <b/> </a>");
  // With xml:space="preserve" the two blank texts stay, so the children are text, b and text.
  EXPECT_EQ(kept->Select("*")->Count(), 3);
}

TEST(XMLCursorTest, RootNamespacePrefixesAreUsableInXPath) {
  IXMLCursor::Ref envelope = Loaded(
      "<s:Envelope xmlns:s=\"urn:soap\" xmlns:d=\"urn:data\"><s:Body><d:item>1</d:item>"
      "<m:x xmlns:m=\"urn:m\">2</m:x></s:Body></s:Envelope>");
  EXPECT_EQ(envelope->NodeName(), "s:Envelope");
  EXPECT_EQ(envelope->Select("/s:Envelope/s:Body")->Count(), 1);
  EXPECT_EQ(envelope->GetValue("s:Body/d:item"), "1");
  // The prefix works from an inner node as well, since the known prefixes come from the root
  // element and not from the node searched.
  EXPECT_EQ(envelope->Select("s:Body")->GetValue("d:item"), "1");
  // The XML of an inner node declares the namespaces it takes from its ancestors.
  const std::string item = envelope->Select("s:Body/d:item")->XML();
  EXPECT_EQ(item, "<d:item xmlns:d=\"urn:data\">1</d:item>");
  EXPECT_EQ(Loaded(item)->GetValue("."), "1");
  EXPECT_EQ(envelope->Select("s:Body")->XML(),
            "<s:Body xmlns:s=\"urn:soap\" xmlns:d=\"urn:data\"><d:item>1</d:item>"
            "<m:x xmlns:m=\"urn:m\">2</m:x></s:Body>");
  // A prefix declared below the root is not known to XPath.
  EXPECT_THROW(envelope->GetValue("s:Body/m:x"), Exception);
}

TEST(XMLCursorTest, LoadXMLReloadsTheSharedDocumentInPlace) {
  IXMLCursor::Ref first = Loaded("<a><b>1</b></a>");
  IXMLCursor::Ref b = first->Select("b");
  IXMLCursor::Ref top = first->RootCursor();
  // The document object stays the same and gets new content, which is why cursors made earlier
  // still share it with the first one.
  first->LoadXML("<z><y>2</y></z>");
  EXPECT_EQ(first->NodeName(), "z");
  EXPECT_EQ(first->XML(), "<z><y>2</y></z>");
  EXPECT_EQ(b->Document(), first->Document());
  EXPECT_EQ(b->GetValue("."), "1");  // the old nodes stay readable
  EXPECT_EQ(top->Count(), 1);        // the document's own child list follows the reload
  // Moving to the first node again brings the cursor onto the new root.
  top->First();
  EXPECT_EQ(top->NodeName(), "z");
}

TEST(XMLCursorTest, AFailedLoadRaisesTheParseErrorAndKeepsTheContent) {
  IXMLCursor::Ref cursor = Loaded("<a/>");
  const std::string message = MessageOf([&] { cursor->LoadXML("<a><b></a>"); });
  // A search with rfind from position 0 succeeds only at the start, so this is a test for a
  // prefix. The character position after it is left open.
  EXPECT_EQ(message.rfind("Error 76 on line 1, char ", 0), 0u) << message;
  EXPECT_NE(message.find(" in \"\"\r\n<a><b></a>\r\nOpening and ending tag mismatch"),
            std::string::npos)
      << message;
  // The document was not emptied before parsing, so a failed load leaves the cursor usable with
  // its former node.
  EXPECT_EQ(cursor->XML(), "<a></a>");
  EXPECT_EQ(cursor->NodeName(), "a");
  EXPECT_THROW(NewCursor()->LoadXML(""), Exception);
}

TEST(XMLCursorTest, ParseErrorMessageIsBuiltFromTheErrorsFields) {
  // The file name and source line hold "%s", "%d" and "%n" on purpose: the fields must be joined
  // as plain text and never used as a format string.
  platform::xmldom::ParseError error{-1072896760,      3,           14,
                                     "%s %d file.xml", "<a>%n</b>", "End tag does not match"};
  EXPECT_EQ(XMLCursor::ParseErrorMessage(error),
            "Error -1072896760 on line 3, char 14 in \"%s %d file.xml\"\r\n<a>%n</b>\r\n"
            "End tag does not match");
  // An error with default fields means that parsing succeeded, so nothing is raised; callers can
  // pass on the result of a load without testing it.
  XMLCursor::RaiseParseError({});
  EXPECT_THROW(XMLCursor::RaiseParseError(error), Exception);
}

TEST(XMLCursorTest, WithoutParseErrorSourceLeavesOutOnlyTheQuotedLines) {
  // Each Expected keeps the line with the error number and the reason, and drops the source line
  // between them, which may quote private content such as a password. The cases also cover text
  // around an error, an empty source line, two errors in one text, and lines that begin like an
  // error but lack its full form, which stay unchanged.
  struct {
    const char* Name;
    std::string Text;
    std::string Expected;
  } const cases[] = {
      {"OneError",
       XMLCursor::ParseErrorMessage({76, 3, 98, "/srv/app/Security.xml",
                                     "<Password>$argon2id$v=19$clé€</Password></Grups>",
                                     "Opening and ending tag mismatch: Groups line 3 and Grups"}),
       "Error 76 on line 3, char 98 in \"/srv/app/Security.xml\"\r\n"
       "Opening and ending tag mismatch: Groups line 3 and Grups"},
      {"BehindContextLines",
       "TXMLApplication.CheckSecurityFile\r\nTXMLCursor.Load FileName: \"Sécurité.xml\"\r\n" +
           XMLCursor::ParseErrorMessage(
               {-1072896760, 1, 7, "Sécurité.xml", "<Session>1F09AA63</Sesion>", "tag mismatch"}) +
           "\r\nTXMLService.Execute - Name=Accueil",
       "TXMLApplication.CheckSecurityFile\r\nTXMLCursor.Load FileName: \"Sécurité.xml\"\r\n"
       "Error -1072896760 on line 1, char 7 in \"Sécurité.xml\"\r\ntag mismatch\r\n"
       "TXMLService.Execute - Name=Accueil"},
      {"EmptyQuote", XMLCursor::ParseErrorMessage({4, 1, 1, "vide.xml", "", "Document is empty"}),
       "Error 4 on line 1, char 1 in \"vide.xml\"\r\nDocument is empty"},
      {"TwoErrors",
       XMLCursor::ParseErrorMessage({76, 2, 5, "a.xml", "<a>mot de passe</b>", "mismatch"}) +
           "\r\n" +
           XMLCursor::ParseErrorMessage({73, 9, 1, "b.xml", "<Password>123 €", "expected '>'"}),
       "Error 76 on line 2, char 5 in \"a.xml\"\r\nmismatch\r\n"
       "Error 73 on line 9, char 1 in \"b.xml\"\r\nexpected '>'"},
      {"NoParseError", "Error 500 du serveur\r\nprix 150 €\r\nfin",
       "Error 500 du serveur\r\nprix 150 €\r\nfin"},
      {"ErrorWithoutItsLines", "Error 76 on line 3, char 2 in \"a.xml\"",
       "Error 76 on line 3, char 2 in \"a.xml\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(XMLCursor::WithoutParseErrorSource(c.Text), c.Expected);
  }
}

TEST(XMLCursorTest, SwitchesStartOn) {
  // These switches are shared by the whole process, so a test that turns one off has to restore it
  // or this one depends on the order of the run.
  EXPECT_TRUE(XMLCursor::CheckFileAgeOn.load());
  EXPECT_TRUE(XMLCursor::TimingStatsOn.load());
}

TEST(XMLCursorTest, InternalInterfaceExposesListAndNode) {
  IXMLCursor::Ref list = Loaded("<r><a/><b/></r>")->Select("*");
  list->Next();
  const auto internal = QueryInterface<IXMLCursorInternal>(list);
  // The interface is queried on the same object, so the list and node it gives match the position
  // that Next set above.
  ASSERT_TRUE(internal);
  EXPECT_EQ(internal->GetNodeList()->Length(), 2);
  EXPECT_TRUE(internal->GetNode() == list->Node());
  EXPECT_EQ(internal->GetNode().Name(), "b");
  EXPECT_FALSE(QueryInterface<IXMLCursorInternal>(NewCursor())->GetNodeList());
}

TEST(XMLCursorTest, PrettyXMLIndentsAndDropsCommentsAndInstructions) {
  IXMLCursor::Ref root = Loaded("<a x=\"1\"><!--c--><b>t</b><?pi d?><c><d/></c></a>");
  // The comment and the instruction vanish without leaving blank lines, and an empty element is
  // written as "<d/>", where XML writes a start and an end tag.
  EXPECT_EQ(root->PrettyXML(), "<a x=\"1\">\n  <b>t</b>\n  <c>\n    <d/>\n  </c>\n</a>\n");
  // An inner node is indented from the left margin, not from its depth in the document.
  EXPECT_EQ(root->Select("c")->PrettyXML(), "<c>\n  <d/>\n</c>\n");
}

TEST(XMLCursorTest, PrettyXMLReportsTransformationErrors) {
  // A prefix the built-in style sheet cannot bind fails the transformation.
  IXMLCursor::Ref root = Loaded("<a xmlns:p=\"urn:p\"><p:b><c/></p:b></a>");
  // Selecting p:b itself works, as its prefix is declared on the root; the failure comes later,
  // inside PrettyXML.
  const std::string message = MessageOf([&] { root->Select("p:b")->PrettyXML(); });
  EXPECT_EQ(message.rfind("TXMLCursor.PrettyXML - ", 0), 0u) << message;
}

TEST_F(XMLCursorFileTest, LoadOfAMissingFileNamesIt) {
  const std::string name = Path("missing.xml");
  const std::string message = MessageOf([&] { NewCursor()->Load(name); });
  EXPECT_EQ(message.rfind("TXMLCursor.Load FileName[" + name + "] does not exists\r\nError ", 0),
            0u)
      << message;
  // The text of the system or parser follows the file name, so its place in the message is not
  // fixed, only its presence.
  EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
}

TEST_F(XMLCursorFileTest, LoadOfAFileThatCannotBeReadSaysWhy) {
  const std::string secret = Path("secret.xml");
  WriteFile(secret, "<Comptes><MotDePasse>clé €</MotDePasse></Comptes>");
  // Mode 0 denies reading to the owner as well, which is why this case must run without root's
  // rights.
  ASSERT_EQ(chmod(secret.c_str(), 0), 0);
  const std::string loop = Path("boucle.xml");
  // The link points to itself, so opening it fails for every user, root included, and MessageOf is
  // enough.
  fs::create_symlink(loop, loop);
  const struct {
    // Run is the function that performs the load and returns its message, either in this process
    // or as a user without rights.
    const char* Name;
    std::string File;
    std::function<std::string(const std::function<void()>&)> Run;
    std::string Reason;
  } cases[] = {
      {"NoRights", secret, MessageWithoutRights, "Permission denied"},
      {"LinkLoop", loop, MessageOf, "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string message = c.Run([&] { NewCursor()->Load(c.File); });
    EXPECT_EQ(message.rfind("TXMLCursor.Load FileName[" + c.File + "] cannot be read: " + c.Reason +
                                "\r\nError ",
                            0),
              0u)
        << message;
    // The file is there in both cases, so the message for a missing file would send the reader the
    // wrong way.
    EXPECT_EQ(message.find("does not exists"), std::string::npos) << message;
  }
}

TEST_F(XMLCursorFileTest, LoadOfABrokenFileGivesTheLineAndItsText) {
  const std::string name = Path("broken.xml");
  // The mismatch is on the second line, and that line alone must be quoted, not the whole file.
  WriteFile(name, "<a>\n<b>1</c>\n</a>\n");
  const std::string message = MessageOf([&] { NewCursor()->Load(name); });
  const std::string expected = "TXMLCursor.Load FileName: \"" + name + "\"\r\nError 76 on line 2";
  EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
  EXPECT_NE(message.find(" in \"" + name + "\"\r\n<b>1</c>\r\n"), std::string::npos) << message;
}

TEST_F(XMLCursorFileTest, LoadOfAnEmptyFileNamesIt) {
  // None of the three contents has a root element: no bytes, blanks only, and a declaration with
  // nothing after it. Each must fail with the file's name in the message.
  for (const char* bytes : {"", "   \n", "<?xml version=\"1.0\"?>"}) {
    const std::string name = Path("empty.xml");
    WriteFile(name, bytes);
    const std::string message = MessageOf([&] { NewCursor()->Load(name); });
    EXPECT_NE(message.find(" in \"" + name + "\"\r\n"), std::string::npos)
        << "[" << bytes << "] " << message;
  }
}

TEST_F(XMLCursorFileTest, LoadReadsTheDeclaredEncodingAndBackslashPaths) {
  WriteFile(Path("latin.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><a>\xA4\xE9</a>");
  std::string name = Path("latin.xml");
  // All separators become backslashes, so the load works only if they are turned back into slashes
  // before the file is opened.
  std::replace(name.begin(), name.end(), '/', '\\');
  IXMLCursor::Ref cursor = NewCursor();
  cursor->Load(name);
  // In ISO-8859-15 the bytes A4 and E9 are the euro sign and é, so the declared encoding has to be
  // used to get this text.
  EXPECT_EQ(cursor->GetValue("."), "\u20AC\u00E9");
}

TEST_F(XMLCursorFileTest, SaveWritesTheDeclaredEncoding) {
  struct Case {
    const char* xml;
    std::string bytes;
  };
  // The expected bytes follow the encoding in the declaration, and UTF-8 where none is named. In a
  // file a single line feed follows the declaration and the root element, unlike the text from
  // XML.
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><a>\u20AC\u00E9<b/></a>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n<a>\xA4\xE9<b></b></a>\n"},
      // A character the declared encoding lacks becomes a character reference.
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><a>\u2192</a>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n<a>&#8594;</a>\n"},
      {"<?xml version=\"1.0\"?><a>\u20AC</a>", "<?xml version=\"1.0\"?>\n<a>\u20AC</a>\n"},
      {"<a>\u20AC</a>", "<a>\u20AC</a>\n"},
  };
  for (const Case& c : cases) {
    const std::string name = Path("out.xml");
    Loaded(c.xml)->Save(name);
    EXPECT_EQ(ReadFile(name), c.bytes) << c.xml;
    IXMLCursor::Ref back = NewCursor();
    back->Load(name);
    // The two are compared through XML, which leaves the encoding out, so what is checked is the
    // content after a round trip.
    EXPECT_EQ(back->XML(), Loaded(c.xml)->XML());
  }
}

TEST_F(XMLCursorFileTest, SaveCreatesMissingFolders) {
  // Both kinds of separator appear in one path and each has to open a new folder.
  const std::string name = Path("one\\two/three/out.xml");
  Loaded("<a/>")->Save(name);
  EXPECT_EQ(ReadFile(Path("one/two/three/out.xml")), "<a></a>\n");
}

TEST_F(XMLCursorFileTest, SaveFailuresCarryTheSaveContext) {
  // A bare file name has no folder part, so the attempt to create the folder raises for a blank
  // name before a file is written.
  EXPECT_EQ(MessageOf([] { Loaded("<a/>")->Save("x.xml"); }),
            "TXMLCursor.Save FileName: \"x.xml\"\r\nCannot Create Blank Directory");
  EXPECT_FALSE(fs::exists("x.xml"));
  WriteFile(Path("file"), "");
  // A plain file stands where a folder is needed, so the failure comes from the file system; the
  // rest of the message is left open.
  const std::string name = Path("file/sub/out.xml");  // a folder under a plain file
  const std::string message = MessageOf([&] { Loaded("<a/>")->Save(name); });
  EXPECT_EQ(message.rfind("TXMLCursor.Save FileName: \"" + name + "\"\r\n", 0), 0u) << message;
}

TEST_F(XMLCursorFileTest, ForceDirectoriesRules) {
  EXPECT_EQ(MessageOf([] { XMLCursor::ForceDirectories(""); }), "Cannot Create Blank Directory");
  // A separator at the end is accepted, and the missing parent a is created along with b.
  XMLCursor::ForceDirectories(Path("a/b/"));
  EXPECT_TRUE(fs::is_directory(Path("a/b")));
  XMLCursor::ForceDirectories(Path("c\\d"));
  EXPECT_TRUE(fs::is_directory(Path("c/d")));
  // The root folder exists already and must end the search for parents without an error.
  XMLCursor::ForceDirectories("/");
  XMLCursor::ForceDirectories(Path("e:"));  // a folder part ending in ':' names itself
  EXPECT_FALSE(fs::exists(Path("e:")));
}

}  // namespace
}  // namespace zolt
