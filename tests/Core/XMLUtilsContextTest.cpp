#include "Source/Core/XMLUtilsContext.h"

#include <gtest/gtest.h>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLContext.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;

TEST(XMLUtilsContext, StringsToContext) {
  TWideStrings list;
  list.Add("a=1");
  list.Add("b");
  list.Add("c=x=y");
  auto context = MakeRef<TXMLHashMap>();
  XMLUtils::StringsToContext(*context, list);
  EXPECT_EQ(context->Text(), "a=1\r\nb=\r\nc=x=y\r\n");
}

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

TEST(XMLUtilsContext, PasswordValuesAreNeverShown) {
  struct Case {
    const char* name;
    bool hidden;
  } cases[] = {{"Password", true},        {"ZOLT_SupervisorPassword", true},
               {"db.PASSWORD.old", true}, {"passwd", false},
               {"PassWord", true},        {"User", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(XMLUtils::IsPasswordName(c.name), c.hidden) << c.name;
    EXPECT_EQ(XMLUtils::LoggedValue(c.name, "secret"), c.hidden ? "..." : "secret") << c.name;
  }
}

}  // namespace
}  // namespace zolt
