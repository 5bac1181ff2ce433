/*
 * Checks how TXMLContext finds a value: first among its own, then in its Profile, then in its
 * GlobalParams, with names compared without regard to case. The fixture fills two plain
 * TXMLHashMap layers and attaches both to a context that has no values yet, so each test adds the
 * local ones it needs. Listing, counting, index access and clearing work on the local values
 * alone. Further tests cover what Assign takes over from another context or a plain map, and a
 * second thread copying the context while its layers are replaced.
 */
#include "Source/Core/XMLContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

class XMLContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    globalParams->SetValue("Global", "g");
    globalParams->SetValue("Both", "from globals");
    globalParams->SetValue("BlankInProfile", "from globals");
    profile->SetValue("Both", "from profile");
    // An empty value is still a value, so this blank has to win over the text of the same name in
    // globalParams.
    profile->SetValue("BlankInProfile", "");
    profile->SetValue("ProfileOnly", "p");
    // Names beyond ASCII take the wide key in every layer.
    globalParams->SetValue("Soci\xC3\xA9t\xC3\xA9", "garage \xE2\x82\xAC");
    profile->SetValue("\xC3\x89lan", "\xC3\xA9t\xC3\xA9");
    context->SetGlobalParams(globalParams.get());
    context->SetProfile(profile.get());
  }

  Ref<TXMLHashMap> globalParams = MakeRef<TXMLHashMap>();
  Ref<TXMLHashMap> profile = MakeRef<TXMLHashMap>();
  Ref<TXMLContext> context = MakeRef<TXMLContext>();
};

TEST_F(XMLContextTest, LookupsFallBackToProfileThenGlobalParams) {
  context->SetValue("Local", "l");
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"local", "l"},
      {"GLOBAL", "g"},
      {"both", "from profile"},
      {"BlankInProfile", ""},  // an empty profile value hides the global one
      {"ProfileOnly", "p"},
      {"Nowhere", ""},
      {"SOCI\xC3\x89T\xC3\x89", "garage \xE2\x82\xAC"},
      {"\xC3\xA9LAN", "\xC3\xA9t\xC3\xA9"},
      {"D\xC3\xA9j\xC3\xA0Vu", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(context->GetValue(c.name), c.value) << c.name;
    EXPECT_EQ(context->GetValues(c.name), c.value) << c.name;
    // The leading "<" shows that AppendValue adds to the text already there. Its result is true
    // just when the value is not empty, so an unknown name and an empty value both give false.
    std::string appended = "<";
    EXPECT_EQ(context->AppendValue(c.name, appended), *c.value != 0) << c.name;
    EXPECT_EQ(appended, std::string("<") + c.value) << c.name;
  }
}

TEST_F(XMLContextTest, AReaderCopiesTheFallBacksWhileTheOwnerReplacesThem) {
  // The owner gives its context new fall-backs, each held by the context alone, while another
  // thread copies it as the console does: every copy sees one whole profile and its globals.
  constexpr int kReplacements = 20000;
  // Set before the thread starts, so that a copy taken ahead of the first replacement finds a
  // value too; "initial" therefore counts as correct in the reader.
  profile->SetValue("Garage", "initial");
  std::atomic<bool> done = false;
  // A plain int is enough: the reader alone changes it, and the test reads it after join, which
  // orders the two accesses.
  int wrong = 0;
  std::thread reader([&] {
    while (!done) {
      const Ref<TXMLContext> copy = context->CopyForReader();
      const std::string garage = copy->GetValue("Garage");
      if (garage != "Soci\xC3\xA9t\xC3\xA9 du port \xE2\x82\xAC" && garage != "initial") ++wrong;
      if (copy->GetValue("Global") != "g") ++wrong;
    }
  });
  for (int i = 0; i < kReplacements; ++i) {
    // The local references end with each pass, so the next replacement may free these maps. A
    // reader that took a bare pointer from the context, without a counted reference, could then
    // read freed memory.
    const Ref<TXMLHashMap> next = MakeRef<TXMLHashMap>();
    next->SetValue("Garage", "Soci\xC3\xA9t\xC3\xA9 du port \xE2\x82\xAC");
    const Ref<TXMLHashMap> globals = MakeRef<TXMLHashMap>();
    globals->SetValue("Global", "g");
    context->SetProfile(next.get());
    context->SetGlobalParams(globals.get());
  }
  // Has to come before join, as the reader's loop has no other end.
  done = true;
  reader.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(context->GetProfile()->GetValue("Garage"),
            "Soci\xC3\xA9t\xC3\xA9 du port \xE2\x82\xAC");
}

TEST_F(XMLContextTest, AnEmptyLocalValueHidesInheritedOnes) {
  context->SetValue("Both", "");
  context->SetValue("Global", "");
  EXPECT_EQ(context->GetValue("Both"), "");
  EXPECT_EQ(context->GetValue("Global"), "");
  std::string appended;
  EXPECT_FALSE(context->AppendValue("Both", appended));
  EXPECT_FALSE(context->AppendValue("Global", appended));
  EXPECT_EQ(appended, "");
}

TEST_F(XMLContextTest, ALayeredProfileAnswersWithItsOwnFallBacks) {
  auto deeper = MakeRef<TXMLHashMap>();
  deeper->SetValue("Deep", "d");
  auto layered = MakeRef<TXMLContext>();
  layered->SetGlobalParams(deeper.get());
  layered->SetValue("Shallow", "s");
  context->SetProfile(layered.get());
  // Deep lies in the GlobalParams of the profile, so a search of the profile's local values alone
  // would miss it. Global is in neither of those and comes from the outer context's GlobalParams.
  EXPECT_EQ(context->GetValue("Deep"), "d");
  EXPECT_EQ(context->GetValue("Shallow"), "s");
  EXPECT_EQ(context->GetValue("Global"), "g");
}

TEST_F(XMLContextTest, InheritedNamesAreNotPartOfTheContext) {
  context->SetValue("Local", "l");
  EXPECT_EQ(context->Count(), 1);
  EXPECT_EQ(context->Text(), "Local=l\r\n");
  EXPECT_EQ(context->CommaText(), "Local=l");
  EXPECT_EQ(context->AsXML("Context"), "<Context><Local><![CDATA[l]]></Local></Context>");
  EXPECT_EQ(context->HashMap()->Count(), 1);
  // The hash map handed out is the context's own, so a caller who walks it sees one entry and no
  // inherited ones.
  EXPECT_NE(context->HashMap(), globalParams->HashMap());
}

TEST_F(XMLContextTest, IndexOfGivesTheIndexInTheContextThatHoldsTheName) {
  context->SetValue("Local", "l");
  EXPECT_EQ(context->IndexOf("local"), 0);
  // SetUp stored Both, BlankInProfile and ProfileOnly in that order, hence 2. The index does not
  // tell its layer: Local and Global both give 0, so it suits the index methods only when the name
  // is known to be local.
  EXPECT_EQ(context->IndexOf("ProfileOnly"), 2);  // its place in Profile
  EXPECT_EQ(context->IndexOf("Global"), 0);       // its place in GlobalParams
  EXPECT_EQ(context->IndexOf("Nowhere"), -1);
}

TEST_F(XMLContextTest, AssignFromAnotherContextTakesOverItsFallBacks) {
  auto otherGlobals = MakeRef<TXMLHashMap>();
  otherGlobals->SetValue("Global", "other");
  auto other = MakeRef<TXMLContext>();
  other->SetValueAndFlags("Theirs", "t", 5);
  other->SetGlobalParams(otherGlobals.get());

  context->SetValue("Mine", "m");
  // The local values are replaced, not merged, and their flags come along.
  context->Assign(other.get());
  EXPECT_EQ(context->Count(), 1);
  EXPECT_EQ(context->GetValue("Theirs"), "t");
  EXPECT_EQ(context->GetFlags("Theirs"), 5);
  EXPECT_EQ(context->GetValue("Mine"), "");
  EXPECT_EQ(context->GetValue("Global"), "other");
  EXPECT_FALSE(context->GetProfile());  // taken over as none
}

TEST_F(XMLContextTest, AssignFromAPlainMapKeepsTheFallBacks) {
  auto saved = MakeRef<TXMLHashMap>();
  saved->SetValue("Restored", "r");
  context->SetValue("Mine", "m");
  context->Assign(saved.get());
  EXPECT_EQ(context->Count(), 1);
  EXPECT_EQ(context->GetValue("Restored"), "r");
  EXPECT_EQ(context->GetValue("Global"), "g");
  // The cast gives both sides the same interface type, so the comparison asks whether it is still
  // the very same object.
  EXPECT_EQ(context->GetProfile().get(), static_cast<IXMLContext2*>(profile.get()));

  // A plain map saving the context keeps its local values only.
  auto copy = MakeRef<TXMLHashMap>();
  copy->Assign(context.get());
  EXPECT_EQ(copy->Text(), "Restored=r\r\n");
}

TEST_F(XMLContextTest, CloneIsRefused) {
  try {
    context->Clone();
    FAIL() << "Clone succeeded";
  } catch (const Exception& e) {
    // Compared character for character, so the spelling of the message is part of what is checked.
    EXPECT_STREQ(e.what(), "TXMLContext.Clone no implemtened");
  }
}

TEST_F(XMLContextTest, SettersAndIndexAccessWorkOnTheLocalValues) {
  context->SetValueAndFlags("a", "1", 3);
  context->SetValueFromIndex(0, "2");
  context->SetFlagsFromIndex(0, 4);
  EXPECT_EQ(context->GetValueFromIndex(0), "2");
  EXPECT_EQ(context->GetFlagsFromIndex(0), 4);
  EXPECT_EQ(context->GetName(0), "a");
  // There is one entry, so index 1 equals Count and is the first one out of range.
  EXPECT_THROW(context->GetName(1), EListError);
  context->Clear();
  EXPECT_EQ(context->Count(), 0);
  EXPECT_EQ(context->GetValue("Global"), "g");
}

}  // namespace
}  // namespace zolt
