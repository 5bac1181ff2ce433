/*
 * Drives the context, hash map, cursor and request objects through their by-name dispatch
 * interface, as an automation client would. Calls go through Invoke with a member name and variant
 * arguments, and results come back as variants that may hold further dispatch objects to call in
 * turn. The tests then compare these answers with the direct C++ methods on the same objects, and
 * check the member tables and the errors raised for bad calls.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLRequest.h"
#include "tests/Core/RequestFixture.h"

namespace zolt {
namespace {

using platform::automation::IDispatch;
using platform::automation::MakeRef;
using platform::automation::Ref;
using platform::automation::TInvokeKind;
using platform::automation::TVariant;

TVariant Call(IDispatch& object, std::string_view name, std::vector<TVariant> args = {}) {
  return object.Invoke(name, TInvokeKind::Method, args);
}

// Member names and entry names both ignore case. The number 12 is read back as the text "12", and
// Count answers both as a method and as a property read.
TEST(XMLDispatch, ContextMethodsAnswerByNameInAnyCase) {
  const Ref<TXMLContext> context = MakeRef<TXMLContext>();
  Call(*context, "setvalue", {"Name", "first"});
  Call(*context, "SETVALUES", {"Other", 12});
  EXPECT_EQ(Call(*context, "GetValue", {"name"}), TVariant("first"));
  EXPECT_EQ(Call(*context, "getValues", {"OTHER"}), TVariant("12"));
  EXPECT_EQ(Call(*context, "Count"), TVariant(2));
  EXPECT_EQ(context->Invoke("count", TInvokeKind::PropertyGet, {}), TVariant(2));
  EXPECT_EQ(Call(*context, "IndexOf", {"absent"}), TVariant(-1));
  // A floating-point argument is accepted as an index. Indexes start at 0, so 1.0 picks the second
  // entry, "Other".
  EXPECT_EQ(Call(*context, "GetName", {1.0}), TVariant("Other"));
  EXPECT_EQ(Call(*context, "Text"), TVariant("Name=first\r\nOther=12\r\n"));
  // The map's address travels as a double, so the expected value goes through the same conversion.
  EXPECT_EQ(Call(*context, "HashMap"),
            TVariant(static_cast<double>(reinterpret_cast<std::uintptr_t>(context->HashMap()))));

  // Objects in and out: a cursor stored and read back, a map merged in.
  const Ref<TXMLCursor> cursor = MakeRef<TXMLCursor>();
  cursor->LoadXML("<a><b>1</b></a>");
  Call(*context, "SetCursor", {"Doc", TVariant(cursor)});
  const TVariant back = Call(*context, "GetCursor", {"doc"});
  // Compares pointers: the context must hand back the very cursor that was stored, not a copy. An
  // absent name gives a null variant and raises nothing.
  EXPECT_EQ(back.AsDispatch().get(), static_cast<IDispatch*>(cursor.get()));
  EXPECT_TRUE(Call(*context, "GetCursor", {"absent"}).IsNull());
  const Ref<TXMLHashMap> source = MakeRef<TXMLHashMap>();
  source->SetValue("Merged", "yes");
  Call(*context, "Merge", {TVariant(source)});
  EXPECT_EQ(context->GetValue("Merged"), "yes");
  const TVariant clone = Call(*source, "Clone");
  EXPECT_EQ(Call(*clone.AsDispatch(), "GetValue", {"merged"}), TVariant("yes"));
}

// The counts and the first and last names pin the tables down, so adding, removing or moving a
// member there means updating this test. FindMember ignores case but reports the table's own
// spelling, "EOF" for "eof".
TEST(XMLDispatch, MembersFollowTheInterfaceOrder) {
  const Ref<TXMLHashMap> map = MakeRef<TXMLHashMap>();
  const auto members = map->Members();
  ASSERT_EQ(members.size(), 20u);
  EXPECT_EQ(members.front().Name, "Assign");
  EXPECT_EQ(members.back().Name, "SetCursor");
  const Ref<TXMLCursor> cursor = MakeRef<TXMLCursor>();
  EXPECT_EQ(cursor->Members().size(), 30u);
  ASSERT_TRUE(cursor->FindMember("eof"));
  EXPECT_EQ(cursor->FindMember("eof")->Name, "EOF");
  EXPECT_FALSE(cursor->FindMember("Document"));
}

TEST(XMLDispatch, CursorWalksAndEditsThroughItsTable) {
  const Ref<TXMLCursor> cursor = MakeRef<TXMLCursor>();
  Call(*cursor, "LoadXML", {"<list><item>a</item><item>b</item></list>"});
  const TVariant items = Call(*cursor, "Select", {"item"});
  IDispatch& list = *items.AsDispatch();
  std::string seen;
  // Next has to be called in each round, as reading a value does not move the cursor. The two
  // items give "a" then "b", and eof turns true after the second.
  while (!Call(list, "eof").AsBoolean()) {
    seen += Call(list, "GetValue", {"."}).AsString();
    Call(list, "Next");
  }
  EXPECT_EQ(seen, "ab");
  const TVariant added = Call(*cursor, "AppendChild", {"item", "c"});
  EXPECT_EQ(Call(*added.AsDispatch(), "NodeName"), TVariant("item"));
  // The "@" prefix addresses an attribute, so this edits the list element itself. The cursor still
  // stands there, because the walk moved only the one returned by Select.
  Call(*cursor, "SetValue", {"@kind", "letters"});
  Ref<TXMLCursor> other = MakeRef<TXMLCursor>();
  other->LoadXML("<extra/>");
  Call(*cursor, "AppendXMLCursor", {TVariant(other)});
  EXPECT_EQ(cursor->XML(),
            "<list kind=\"letters\"><item>a</item><item>b</item><item>c</item>"
            "<extra></extra></list>");
}

// Unknown names, wrong argument counts and assignments raise EDispatchError. Arguments that fail
// to convert raise a plain Exception, still prefixed with interface and member. Errors from the
// called method itself arrive unchanged, so "TXMLCursor.MoveTo" names the class and the list error
// has no prefix. In "5/1", 5 is the index asked for and 1 the number of nodes.
TEST(XMLDispatch, FailuresNameTheMemberAndKeepTheMessage) {
  const Ref<TXMLCursor> cursor = MakeRef<TXMLCursor>();
  cursor->LoadXML("<a/>");
  const Ref<TXMLHashMap> map = MakeRef<TXMLHashMap>();
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string className;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown name", [&] { Call(*cursor, "Nope"); }, "EDispatchError",
       "IXMLCursor.Invoke - Unknown name \"Nope\""},
      {"too few arguments", [&] { Call(*cursor, "GetValue"); }, "EDispatchError",
       "IXMLCursor.GetValue - Invalid number of parameters: 1 expected, 0 given"},
      {"assignment", [&] { cursor->Invoke("Count", TInvokeKind::PropertyPut, {1}); },
       "EDispatchError", "IXMLCursor.Count - a method cannot be assigned"},
      {"type mismatch", [&] { Call(*cursor, "MoveTo", {"first"}); }, "Exception",
       "IXMLCursor.MoveTo - Type mismatch: the value is not an integer"},
      {"wrong interface", [&] { Call(*map, "Merge", {TVariant(cursor)}); }, "Exception",
       "IXMLContext.Merge - Interface not supported"},
      {"the method's own error", [&] { Call(*cursor, "MoveTo", {5}); }, "Exception",
       "TXMLCursor.MoveTo - Index out of range: 5/1"},
      {"a list error", [&] { Call(*map, "GetName", {3}); }, "Exception",
       "List index out of bounds (3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "nothing raised";
    } catch (const zolt::Exception& e) {
      // The expected name is a std::string, so this compares text. The request test below has a
      // literal on that side and needs EXPECT_STREQ to avoid comparing pointers.
      EXPECT_EQ(e.ClassName(), c.className);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// Gives the shared request fixture this suite's name, which TEST_F requires.
class XMLDispatchRequest : public testsupport::RequestTest {};

// The context and output document returned by dispatch are the request's own, so changes made
// through them are visible on the request. A bare request has no session and answers null.
TEST_F(XMLDispatchRequest, RequestOffersItsContextOutputAndErrors) {
  const Ref<TXMLRequest> request = MakeBareRequest();
  const TVariant context = Call(*request, "context");
  Call(*context.AsDispatch(), "SetValue", {"Answer", 42});
  EXPECT_EQ(request->Context()->GetValue("Answer"), "42");
  const TVariant output = Call(*request, "OutputDoc");
  Call(*output.AsDispatch(), "AppendChild", {"root", "text"});
  EXPECT_EQ(request->OutputDoc()->XML(), "<root>text</root>");
  Call(*request, "Stack", {"step one"});
  EXPECT_EQ(Call(*request, "CallStack"), TVariant("step one\r\n"));
  EXPECT_TRUE(Call(*request, "Session").IsNull());
  EXPECT_FALSE(request->FindMember("SetContentStream"));
  try {
    Call(*request, "RaiseError", {"CODE_1", "went wrong"});
    ADD_FAILURE() << "nothing raised";
  } catch (const zolt::Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception");
    // The exception carries the code as its message, not the description. The code also stays on
    // the request after the throw, where ErrorCode reads it.
    EXPECT_EQ(e.Message(), "CODE_1");
  }
  EXPECT_EQ(Call(*request, "ErrorCode"), TVariant("CODE_1"));
}

}  // namespace
}  // namespace zolt
