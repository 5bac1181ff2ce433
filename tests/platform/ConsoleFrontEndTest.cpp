/*
 * Runs a console front-end over a form and checks what it prints, its exit status and when it
 * returns. In the fixture a pipe plays standard input: a test types lines into the write end,
 * closes it to signal end of input, and Run reads from the other end until the form closes. The
 * last tests pass -1 instead of a pipe, and one of them watches when memo lines are flushed rather
 * than merely written. Tests that expect a waiting form to close must end the input first, or Run
 * would block.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "platform/forms/ConsoleFrontEnd.h"
#include "tests/platform/FormTestSupport.h"

namespace platform::forms {
namespace {

using zolt::testsupport::ChooserForm;

// A console front-end over a pipe standing for standard input.
class ConsoleFrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
  void TearDown() override {
    CloseInput();
    close(fds_[0]);
  }
  void Type(const std::string& text) {
    ASSERT_EQ(write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Closing twice is harmless: the descriptor becomes -1 after the first call, so TearDown can
  // call this even when the test has already ended the input.
  void CloseInput() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  // The console lives just for this call, so what its destructor still writes is in out_ before
  // the caller compares.
  int Run(ChooserForm& form) {
    ConsoleFrontEnd console(form, fds_[0], out_, err_);
    return console.Run();
  }

  int fds_[2] = {-1, -1};
  std::ostringstream out_, err_;
};

// Blanks and the carriage return around "two" are dropped, and "last" runs although no newline
// ends it.
TEST_F(ConsoleFrontEndTest, TypedLinesUseTheChooserAndEndOfInputClosesAWaitingForm) {
  ChooserForm form;
  Type("go\n  two \r\nlast");
  CloseInput();
  EXPECT_EQ(Run(form), 0);
  EXPECT_EQ(out_.str(), "ran go\nran two\nran last\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ConsoleFrontEndTest, FailedRunShowsTheErrorAndExitsWithItsStatusAtEndOfInput) {
  ChooserForm form;
  Type("fail\n");
  CloseInput();
  EXPECT_EQ(Run(form), 1);
  EXPECT_EQ(err_.str(), "run failed\n");
  // No tick has come, so it was the end of input that closed the form, not its timer.
  EXPECT_EQ(form.ticks, 0);
}

// With the input left open, Run can return only through the timer; with it closed, the 30 ticks
// show that end of input does not cut the countdown short.
TEST_F(ConsoleFrontEndTest, FinishedRunClosesOnItsTimerWhateverTheInputDoes) {
  for (const bool closeInput : {false, true}) {
    ChooserForm form(30);
    Type("finish\ngo\n");  // the chooser is hidden once finished: "go" is ignored
    if (closeInput) CloseInput();
    EXPECT_EQ(Run(form), 0);
    EXPECT_EQ(form.ticks, 30);
    EXPECT_EQ(form.Memo.Lines(), std::vector<std::string>{"ran finish"});
  }
}

TEST_F(ConsoleFrontEndTest, WaitingFormStaysOpenWhileInputIsOpen) {
  ChooserForm form;
  // Run blocks while the form waits, so it gets its own thread; the timeout below proves that it
  // is still waiting, and closing the write end from here lets it finish.
  auto result = std::async(std::launch::async, [&] { return Run(form); });
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  CloseInput();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  EXPECT_GT(form.Ticker.Interval(), 0u);
}

TEST_F(ConsoleFrontEndTest, FormClosedByAnEarlierEventNeverRuns) {
  ChooserForm form;
  // The pipe stays open and empty, so only this request, posted before Run, can make it return.
  form.PostCloseRequest();
  EXPECT_EQ(Run(form), 0);
}

TEST(ConsoleFrontEnd, WithoutInputAWaitingFormClosesAtOnce) {
  ChooserForm form;
  std::ostringstream out, err;
  ConsoleFrontEnd console(form, -1, out, err);
  form.Memo.AddLine("shown");
  form.ShowError("boxed");
  EXPECT_EQ(console.Run(), 0);
  EXPECT_EQ(out.str(), "shown\n");
  EXPECT_EQ(err.str(), "boxed\n");
}

// A string buffer that keeps what had been written at its last flush.
class FlushRecorder : public std::stringbuf {
 public:
  std::string flushed;

 protected:
  // Flushing the stream lands here. The copy is the whole text since the start, so the expected
  // values below grow from step to step.
  int sync() override {
    flushed = str();
    return 0;
  }
};

TEST(ConsoleFrontEnd, MemoLinesReachTheOutputAtAPumpAfterATwentiethErrorWaitOrEnd) {
  ChooserForm form;
  FlushRecorder out;
  std::ostream outStream(&out);
  std::ostringstream err;
  {
    ConsoleFrontEnd console(form, -1, outStream, err);
    form.Memo.AddLine("one");
    form.Memo.AddLine("two");
    // The lines may already be in the buffer, but nothing has flushed them; the first pump does so
    // without any delay.
    EXPECT_EQ(out.flushed, "");
    form.ProcessMessages();
    EXPECT_EQ(out.flushed, "one\ntwo\n");

    // A pump a twentieth of a second after the last lines went out writes all that came since.
    form.Memo.AddLine("two and a half");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    form.ProcessMessages();
    EXPECT_EQ(out.flushed, "one\ntwo\ntwo and a half\n");

    form.Memo.AddLine("three");
    // This pump follows the last flush closely, so nothing is expected of it; the error has to
    // bring "three" out either way.
    form.ProcessMessages();
    form.ShowError("boxed");  // the lines before an error are out before it
    EXPECT_EQ(out.flushed, "one\ntwo\ntwo and a half\nthree\n");

    form.Memo.AddLine("four");
    EXPECT_EQ(console.Run(), 0);  // out before the console waits or ends
    EXPECT_EQ(out.flushed, "one\ntwo\ntwo and a half\nthree\nfour\n");

    // Nothing pumps or runs after this line, so only the console's destructor at the closing brace
    // can bring it out.
    form.Memo.AddLine("five");
  }
  EXPECT_EQ(out.flushed, "one\ntwo\ntwo and a half\nthree\nfour\nfive\n");
  EXPECT_EQ(err.str(), "boxed\n");
}

}  // namespace
}  // namespace platform::forms
