/*
 * Checks the look-up of message texts by id and language in an XML message file. The texts come
 * from the element named after the language, then from ENGLISH, and finally the id itself is
 * returned; macros in a text are filled from the context. The file is kept in memory and read
 * again when its write time changes, so the tests stamp each rewrite with a time of their own.
 * Further tests cover the error log and call stack of the request, and readers running while the
 * file is replaced.
 */
#include <gtest/gtest.h>
#include <utime.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLGlobals.h"
#include "Source/Server/App/XMLApp.h"
#include "tests/Core/RequestFixture.h"
#include "tests/Server/AppFixture.h"
#include "tests/support/TempFolder.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;

// FRENCH has no Only element, which makes the fallback to ENGLISH visible. The root's name does
// not matter to the look-up: later tests replace it with M.
constexpr const char* kMessages =
    "<Messages><ENGLISH><Hello>Hello {$User}</Hello><Only>English only</Only></ENGLISH>"
    "<FRENCH><Hello>Bonjour {$User}</Hello></FRENCH></Messages>";

// Sets a file's last-write time, so that a rewrite is seen as a change however fast it is.
void SetAge(const std::string& file, time_t seconds) {
  // Access and write time are set alike. A failed ASSERT here returns from this helper only, not
  // from the test that called it.
  utimbuf times{seconds, seconds};
  ASSERT_EQ(utime(file.c_str(), &times), 0);
}

class Messages : public testsupport::RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    file = folder.Write("messages.xml", kMessages);
    // A fixed starting time; the rewrites below use later ones, so they differ from it however
    // fast the test runs.
    SetAge(file, 1'700'000'000);
    scope.app.MessageFileName = file;
    context = MakeRef<TXMLHashMap>();
    context->SetValue("User", "Ann");
  }

  std::string Message(std::string_view id, std::string_view language) {
    context->SetValue("ZOLT_Language", language);
    return scope.app.GetMessage(id, nullptr, context.get());
  }

  testsupport::TempFolder folder;
  testsupport::ScopedApplication scope;
  std::string file;
  platform::automation::Ref<IXMLContext2> context;
};

struct MessageCase {
  const char* name;
  const char* id;
  const char* language;
  const char* expected;
};

// Messages already brings the test base class, so only the parameter interface is added;
// TestWithParam would bring that base a second time.
class MessageLookup : public Messages, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageLookup, FindsTheTextOfTheLanguageOrEnglish) {
  EXPECT_EQ(Message(GetParam().id, GetParam().language), GetParam().expected);
}

// The language "*[2]" would select the second child, FRENCH, if it were used as a path, and give
// "Bonjour Ann". The expected "Hello Ann" shows that it is treated as an unknown language.
const MessageCase kLookups[] = {
    {"EnglishByDefault", "Hello", "", "Hello Ann"},
    {"OwnLanguage", "Hello", "FRENCH", "Bonjour Ann"},
    {"EnglishWhenTheLanguageLacksIt", "Only", "FRENCH", "English only"},
    {"EnglishWhenTheFileLacksTheLanguage", "Hello", "GERMAN", "Hello Ann"},
    {"LanguageIsANameNeverAPath", "Hello", "*[2]", "Hello Ann"},
    {"UnknownIdGivesItself", "Missing", "FRENCH", "Missing"},
    {"IdWithDashAndDigits", "No-such_1", "", "No-such_1"},
    {"IdWithABlankGivesItself", "Hello there", "", "Hello there"},
    {"PathGivesItself", "ENGLISH/Hello", "", "ENGLISH/Hello"},
    {"EmptyId", "", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, MessageLookup, ::testing::ValuesIn(kLookups),
                         [](const auto& info) { return std::string(info.param.name); });

// An id with blanks is returned before the file is touched, so the wrong file name does no harm.
// "Hello" is a well-formed id, needs the file and therefore throws.
TEST_F(Messages, NoMessageIdNeverReadsTheFile) {
  scope.app.MessageFileName = folder / "missing.xml";
  EXPECT_EQ(Message("not an id", ""), "not an id");
  EXPECT_THROW(Message("Hello", ""), Exception);
}

TEST_F(Messages, NoFileNameGivesTheId) {
  scope.app.MessageFileName.clear();
  EXPECT_EQ(Message("Hello", ""), "Hello");
}

TEST_F(Messages, AChangedFileIsReloadedWhileTheAgeCheckIsOn) {
  EXPECT_EQ(Message("Hello", ""), "Hello Ann");
  folder.Write("messages.xml", "<M><ENGLISH><Hello>Hi {$User}</Hello></ENGLISH></M>");
  SetAge(file, 1'700'000'100);
  // With the check off, the new text and its newer time go unnoticed and the loaded document still
  // answers. Turning the check on again is enough for the next look-up to reload.
  const bool saved = XMLCursor::CheckFileAgeOn.exchange(false);
  EXPECT_EQ(Message("Hello", ""), "Hello Ann");
  XMLCursor::CheckFileAgeOn = true;
  EXPECT_EQ(Message("Hello", ""), "Hi Ann");
  XMLCursor::CheckFileAgeOn = saved;
}

TEST_F(Messages, AFileThatCannotBeLoadedFailsTheRequestWithItsContext) {
  folder.Write("messages.xml", "<Broken>");
  auto request = MakeBareRequest();
  EXPECT_THROW(scope.app.GetMessage("Hello", request.get(), context.get()), Exception);
  // The log keeps the name of the method that failed, while the call stack is empty again: the
  // entry is removed also when the look-up ends by an exception.
  EXPECT_EQ(request->GetLogErrors()->Text(), "TXMLApplication.GetMessage\r\n");
  EXPECT_EQ(request->CallStack(), "");
}

// A context that notes the request's call stack whenever a value is read.
class TStackSpy : public TXMLHashMap {
 public:
  explicit TStackSpy(IXMLRequest& request) : request_(request) {}
  std::string GetValue(std::string_view name) const override {
    stacks.push_back(request_.CallStack());
    return TXMLHashMap::GetValue(name);
  }
  // Mutable because GetValue is const but has to record what it sees.
  mutable std::vector<std::string> stacks;

 private:
  IXMLRequest& request_;
};

TEST_F(Messages, TheCallStackHoldsTheLookUpWhileItRuns) {
  auto request = MakeBareRequest();
  auto spy = MakeRef<TStackSpy>(*request);
  spy->SetValue("User", "Ann");
  EXPECT_EQ(scope.app.GetMessage("Hello", request.get(), spy.get()), "Hello Ann");
  ASSERT_FALSE(spy->stacks.empty());
  EXPECT_EQ(spy->stacks.front(), "TXMLApplication.GetMessage\r\n");
  EXPECT_EQ(request->CallStack(), "");
  const bool saved = CallStackOn.exchange(false);
  // Emptied so that front() below belongs to the second look-up, the one made with the call stack
  // turned off.
  spy->stacks.clear();
  scope.app.GetMessage("Hello", request.get(), spy.get());
  EXPECT_EQ(spy->stacks.front(), "");
  CallStackOn = saved;
}

TEST_F(Messages, ConcurrentLookUpsSurviveReloads) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      // Each reader has its own context, so the application's message state is what the threads
      // share.
      auto own = MakeRef<TXMLHashMap>();
      own->SetValue("User", "Bo");
      while (!stop) {
        const std::string text = scope.app.GetMessage("Hello", nullptr, own.get());
        // Either text is right, depending on which file was loaded last. Anything else, such as an
        // empty text or the bare id, is counted here and checked after the threads have ended.
        if (text != "Hello Bo" && text != "Hi Bo") ++wrong;
      }
    });
  for (int i = 0; i < 20; ++i) {
    const std::string text =
        i % 2 ? kMessages : "<M><ENGLISH><Hello>Hi {$User}</Hello></ENGLISH></M>";
    // Written aside and renamed, so no reader sees half a file.
    folder.Write("next.xml", text);
    // Each round gets its own time, one second after the previous one. It is set before the
    // rename, so the file appears under its final name with the new time already on it.
    SetAge(folder / "next.xml", 1'700'001'000 + i);
    ASSERT_EQ(std::rename((folder / "next.xml").c_str(), file.c_str()), 0);
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace zolt
