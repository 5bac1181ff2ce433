// What another thread reads of a running request: copies of its context and call stack taken
// under the locks that the request's own changes take, and the events' serial handles.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Source/Core/SyncEvent.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLRequest.h"
#include "tests/Core/RequestFixture.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;

using ReaderCopyTest = RequestTest;

TEST_F(ReaderCopyTest, TheCopyHoldsTheValuesAndLinesOfTheMomentAndKeepsTheFallBacks) {
  auto request = MakeBareRequest();
  auto globals = MakeRef<TXMLHashMap>();
  globals->SetValue("Site", "dealer");
  dynamic_cast<IXMLContext3&>(*request->Context()).SetGlobalParams(globals.get());
  request->Context()->SetValue("Action", "/orders");
  request->Stack("first");
  request->Stack("second");

  const TRequestReaderCopy copy = request->CopyForReader();
  request->Context()->SetValue("Action", "/later");
  request->Unstack();

  EXPECT_EQ(copy.Context->GetValue("Action"), "/orders");
  EXPECT_EQ(copy.Context->GetValue("Site"), "dealer");
  EXPECT_EQ(copy.CallStack, "first\r\nsecond\r\n");
  EXPECT_EQ(request->CallStack(), "first\r\n");
  EXPECT_EQ(request->Context()->GetValue("Action"), "/later");
}

// The running thread rewrites a value and pushes and pops lines while another copies them:
// every copy sees whole values and whole lines.
TEST_F(ReaderCopyTest, CopiesTakenWhileTheRequestRunsAreWhole) {
  auto request = MakeBareRequest();
  constexpr int kRounds = 2000;
  std::thread runner([&] {
    for (int i = 1; i <= kRounds; ++i) {
      request->Context()->SetValue("Progress", std::string(static_cast<size_t>(i % 97 + 1), 'x'));
      request->Stack(std::string(static_cast<size_t>(i % 89 + 1), 'y'));
      if (i % 3 == 0) request->Unstack();
    }
  });
  int torn = 0;
  for (int i = 0; i < kRounds; ++i) {
    const TRequestReaderCopy copy = request->CopyForReader();
    const std::string value = copy.Context->GetValue("Progress");
    if (value.find_first_not_of('x') != std::string::npos) ++torn;
    TWideStrings lines;
    lines.SetText(copy.CallStack);
    for (int line = 0; line < lines.Count(); ++line)
      if (lines.Strings(line).empty() ||
          lines.Strings(line).find_first_not_of('y') != std::string::npos)
        ++torn;
  }
  runner.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(request->GetCallStackList().Count(), kRounds - kRounds / 3);
}

TEST(SyncEventHandleTest, EachEventGetsTheNextSerialNumberOfTheProcess) {
  const TAutoResetEvent first("first");
  const TAutoResetEvent second("second");
  EXPECT_GT(first.Handle(), 0u);
  EXPECT_EQ(second.Handle(), first.Handle() + 1);
}

}  // namespace
}  // namespace zolt::testsupport
