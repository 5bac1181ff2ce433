/*
 * Tests the helpers that move values between a context, string lists and XML documents, and those
 * that keep passwords out of messages. Pivot and PivotFields spread the fields of a document held
 * in one context entry over entries of their own, and Unpivot writes entries back into such a
 * document. Failures are compared by message text, because each message must name the function and
 * the data at fault yet show "..." in place of a password. Most tests build a fresh context, call
 * one helper and read the entries back.
 */
#include "Source/Core/XMLUtilsContext.h"

#include <gtest/gtest.h>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "tests/support/FailureOf.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

using testsupport::FailureOf;

// An item splits at its first "=", so c gets x=y; an item without one becomes a name with an empty
// value.
TEST(XMLUtilsContext, StringsToContext) {
  TWideStrings list;
  list.Add("a=1");
  list.Add("b");
  list.Add("c=x=y");
  auto context = MakeRef<TXMLHashMap>();
  XMLUtils::StringsToContext(*context, list);
  EXPECT_EQ(context->Text(), "a=1\r\nb=\r\nc=x=y\r\n");
}

// The list is emptied first, so "old" goes. A value found only through the global parameters is
// left out, while an own value that is empty is kept as "Blank=".
TEST(XMLUtilsContext, ContextToStringsTakesTheOwnValuesOnly) {
  auto globals = MakeRef<TXMLHashMap>();
  globals->SetValue("Inherited", "g");
  auto context = MakeRef<TXMLContext>();
  context->SetGlobalParams(globals.get());
  context->SetValue("Url", "a=b&c=d");
  context->SetValue("Blank", "");
  TWideStrings list;
  list.Add("old");
  XMLUtils::ContextToStrings(list, *context);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(0), "Url=a=b&c=d");
  EXPECT_EQ(list.Values("Url"), "a=b&c=d");  // kept whole after the first "="
  EXPECT_EQ(list.Strings(1), "Blank=");
}

// The sources are added from the weakest to the strongest, each overriding the one before: "0"
// when nothing is known, then the remote address, USER_PSN and ZOLT_UserID.
TEST(XMLUtilsContext, TraceUser) {
  auto globals = MakeRef<TXMLHashMap>();
  auto context = MakeRef<TXMLContext>();
  EXPECT_EQ(XMLUtils::TraceUser(*context), "0");
  context->SetGlobalParams(globals.get());
  globals->SetValue("Request.RemoteAddr", "10.1.2.3");  // found through the fall-back
  EXPECT_EQ(XMLUtils::TraceUser(*context), "10.1.2.3");
  context->SetValue("USER_PSN", "psn");
  EXPECT_EQ(XMLUtils::TraceUser(*context), "psn");
  context->SetValue("ZOLT_UserID", "jdoe");
  EXPECT_EQ(XMLUtils::TraceUser(*context), "jdoe");
}

// Only Param elements are read, so the pair under Other does not reach the list.
TEST(XMLUtilsContext, ParamsToStrings) {
  Ref<IXMLCursor> node = MakeRef<TXMLCursor>();
  node->LoadXML(
      "<Params><Param><Name>host</Name><Value>db1</Value></Param>"
      "<Param><Name>port</Name><Value>5433</Value></Param>"
      "<Param><Name>user</Name><Value></Value></Param>"
      "<Other><Name>x</Name><Value>y</Value></Other></Params>");
  TWideStrings list;
  list.Add("user=old");
  XMLUtils::ParamsToStrings(list, *node);
  EXPECT_EQ(list.Text(), "host=db1\r\nport=5433\r\n");  // an empty Value removes the name
}

TEST(XMLUtilsContext, PivotTurnsTheFieldsOfADocumentIntoValues) {
  auto context = MakeRef<TXMLContext>();
  context->SetValue("Row", "<row><A>1</A><B>2</B></row>");
  // Written in lower case on purpose of the lookup: entry names match without regard to case.
  XMLUtils::Pivot(*context, "row");
  EXPECT_EQ(context->GetValue("A"), "1");
  EXPECT_EQ(context->GetValue("B"), "2");

  context->SetValue("Mixed", "<row>text<C>3</C></row>");
  XMLUtils::Pivot(*context, "Mixed");
  EXPECT_EQ(context->GetValue("#text"), "text");  // "*" takes text nodes too

  context->SetValue("Deep", "<row><D><E>4</E></D><F>5</F></row>");
  // With a path only the nodes it selects are taken, so F stays empty. The new entry is named
  // after the node, E, and not after the path.
  XMLUtils::Pivot(*context, "Deep", "D/E");
  EXPECT_EQ(context->GetValue("E"), "4");
  EXPECT_EQ(context->GetValue("F"), "");
}

TEST(XMLUtilsContext, PivotOfNothingOrOfNoXML) {
  auto context = MakeRef<TXMLContext>();
  // A missing entry is no error, and nothing is added to the context.
  XMLUtils::Pivot(*context, "Missing");
  EXPECT_EQ(context->Count(), 0);

  context->SetValue("Broken", "not <xml");
  const std::string message = FailureOf([&] { XMLUtils::Pivot(*context, "Broken"); });
  // Looks for the expected text at position 0 only, a test of the beginning, since the XML
  // parser's own description follows the line break.
  EXPECT_EQ(message.rfind("XMLUtils.Pivot - Invalid XML document not <xml\r\n", 0), 0u) << message;

  context->SetValue("DbPassword", "secret <");
  const std::string hidden = FailureOf([&] { XMLUtils::Pivot(*context, "DbPassword"); });
  // Compared as a whole, to show that for a password entry the parser's description is left out as
  // well, because it might quote the document.
  EXPECT_EQ(hidden, "XMLUtils.Pivot - Invalid XML document ...");
  const std::string hiddenToo =
      FailureOf([&] { XMLUtils::PivotFields(*context, "DbPassword", "A"); });
  EXPECT_EQ(hiddenToo, "XMLUtils.PivotFields - Invalid XML document in DbPassword - ...");
}

TEST(XMLUtilsContext, PivotFieldsTakesTheListedFieldsUnderTheirAliases) {
  auto context = MakeRef<TXMLContext>();
  context->SetValue("Row", "<row><Id>7</Id><Title>Car</Title><Sub><X>9</X></Sub></row>");
  // Has an old value, so the test can tell an entry that is blanked from one that is merely left
  // alone.
  context->SetValue("Missing", "stale");
  TWideStrings list;
  list.Add("stale item");
  // Id keeps its name and Title is stored as Label only. The optional list receives the field
  // specification itself and loses what it held before.
  XMLUtils::PivotFields(*context, "Row", "Id,Title=Label,Sub/X=,Missing", &list);
  EXPECT_EQ(context->GetValue("Id"), "7");
  EXPECT_EQ(context->GetValue("Label"), "Car");
  EXPECT_EQ(context->GetValue("Title"), "");
  EXPECT_EQ(context->GetValue("Sub/X"), "9");   // an empty alias is the path
  EXPECT_EQ(context->GetValue("Missing"), "");  // a missing child gives an empty value
  EXPECT_EQ(list.CommaText(), "Id,Title=Label,Sub/X=,Missing");

  // The document stays attached to its entry, next to its unchanged text.
  const Ref<IXMLCursor> held = context->GetCursor("Row");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->GetValue("Title"), "Car");
  EXPECT_EQ(context->GetValue("Row"), "<row><Id>7</Id><Title>Car</Title><Sub><X>9</X></Sub></row>");

  // An empty value blanks every alias and detaches the document.
  context->SetValue("Row", "");
  XMLUtils::PivotFields(*context, "Row", "Id,Title=Label");
  EXPECT_EQ(context->GetValue("Id"), "");
  EXPECT_EQ(context->GetValue("Label"), "");
  EXPECT_FALSE(context->GetCursor("Row"));
}

// The two messages differ by stage: a document that cannot be parsed is reported with its entry
// and text, a bad path with the entry and the whole field list.
TEST(XMLUtilsContext, PivotFieldsFailures) {
  auto context = MakeRef<TXMLContext>();
  context->SetValue("Row", "<row>");
  std::string message = FailureOf([&] { XMLUtils::PivotFields(*context, "Row", "Id"); });
  EXPECT_EQ(message.rfind("XMLUtils.PivotFields - Invalid XML document in Row - <row>\r\n", 0), 0u)
      << message;

  context->SetValue("Row", "<row><Id>1</Id></row>");
  message = FailureOf([&] { XMLUtils::PivotFields(*context, "Row", "Id,Bad[=X"); });
  EXPECT_EQ(message.rfind("XMLUtils.PivotFields - Row into Id,Bad[=X\r\n", 0), 0u) << message;
}

TEST(XMLUtilsContext, UnpivotWritesValuesIntoTheHeldDocument) {
  auto context = MakeRef<TXMLHashMap>();
  context->SetValue("Color", "red");
  context->SetValue("Doors", "5");
  // Names are trimmed and empty ones between commas skipped. A name with no value in the context
  // still gets an element, an empty one. The entry Car does not exist yet, so the document is
  // created with a root of that name.
  XMLUtils::Unpivot(*context, " Color ,, Doors,Missing", "Car");
  EXPECT_EQ(context->GetValue("Car"),
            "<Car><Color>red</Color><Doors>5</Doors><Missing></Missing></Car>");
  context->SetValue("Car", "<Car><Color>blue</Color><Make>Fiat</Make></Car>");
  // The element already there is overwritten in its place, and Make, which is not listed, stays as
  // it was.
  XMLUtils::Unpivot(*context, "Color", "Car");
  EXPECT_EQ(context->GetValue("Car"), "<Car><Color>red</Color><Make>Fiat</Make></Car>");
}

TEST(XMLUtilsContext, UnpivotFailures) {
  auto context = MakeRef<TXMLHashMap>();
  context->SetValue("Car", "<Car>");
  std::string message = FailureOf([&] { XMLUtils::Unpivot(*context, "Color", "Car"); });
  EXPECT_EQ(message.rfind("XMLUtils.Unpivot - Invalid XML document in Car - <Car>\r\n", 0), 0u)
      << message;
  // An empty entry is accepted as a new document, so this failure comes from the bad path and not
  // from parsing.
  context->SetValue("Car", "");
  message = FailureOf([&] { XMLUtils::Unpivot(*context, "Bad[", "Car"); });
  EXPECT_EQ(message.rfind("XMLUtils.Unpivot - Bad[ into Car\r\n", 0), 0u) << message;
  // The failed call has not left a half-built document in the entry.
  EXPECT_EQ(context->GetValue("Car"), "");
}

TEST(XMLUtilsContext, CursorsHeldInAContext) {
  auto context = MakeRef<TXMLHashMap>();
  Ref<IXMLCursor> cursor = MakeRef<TXMLCursor>();
  EXPECT_FALSE(context->GetCursor("Doc"));
  context->SetCursor("Doc", cursor.get());
  // The very object that was stored comes back, not a copy, and the name is matched without regard
  // to case.
  EXPECT_EQ(context->GetCursor("doc").get(), cursor.get());
  context->SetValue("Empty", "");
  EXPECT_FALSE(context->GetCursor("Empty"));

  auto notACursor = MakeRef<TXMLHashMap>();
  // The cast picks the interface under which the map is stored. Asking for it as a cursor raises
  // an error, unlike a missing or empty entry, which gives a null reference.
  context->SetObject("Map", static_cast<IXMLContext2*>(notACursor.get()));
  EXPECT_THROW(context->GetCursor("Map"), EIntfCastError);
}

// A name counts as soon as it contains "password" anywhere, in any case. "passwd" does not contain
// it, so its value is shown.
TEST(XMLUtilsContext, PasswordValuesAreNeverShown) {
  struct Case {
    const char* name;
    bool hidden;
  } cases[] = {{"Password", true},
               {"ZOLT_SupervisorPassword", true},
               {"db.PASSWORD.old", true},
               {"passwd", false},
               {"PassWord", true},
               {"UserPassWord", true},
               {"User", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(XMLUtils::IsPasswordName(c.name), c.hidden) << c.name;
    EXPECT_EQ(XMLUtils::LoggedValue(c.name, "secret"), c.hidden ? "..." : "secret") << c.name;
  }
}

// Each occurrence gets its own mask, so s3s3 becomes six dots. An empty secret changes nothing.
// With "." as the secret the mask contains the secret itself, so the search has to go on behind
// the inserted dots or it would never end.
TEST(XMLUtilsContext, MaskSecretHidesEveryOccurrence) {
  struct Case {
    const char* text;
    const char* secret;
    const char* masked;
  } cases[] = {{"pw=s3 again s3s3", "s3", "pw=... again ......"},
               {"nothing here", "s3", "nothing here"},
               {"left alone", "", "left alone"},
               {"a.b", ".", "a...b"}};
  for (const auto& c : cases) {
    std::string text = c.text;
    XMLUtils::MaskSecret(text, c.secret);
    EXPECT_EQ(text, c.masked) << c.text;
  }
}

TEST(XMLUtilsContext, MaskPasswordParamsHidesEachFormOfAPasswordValueOnly) {
  const std::vector<std::string> names{"User", "DbPassword", "PASSWORD2"};
  // One list per name, with the value as set before the form that is sent. The empty first form of
  // PASSWORD2 masks nothing, but its NULL is masked.
  const std::vector<std::vector<std::string>> forms{{"bob"}, {"ab", "'ab'"}, {"", "NULL"}};
  const std::string masked = XMLUtils::MaskPasswordParams(
      "bob 'ab' NULL", names.size(), [&](size_t i) { return names[i]; },
      [&](size_t i) { return forms[i]; });
  // The value as set goes first, so a sent form holding it is masked through it.
  EXPECT_EQ(masked, "bob '...' ...");
}

}  // namespace
}  // namespace zolt
