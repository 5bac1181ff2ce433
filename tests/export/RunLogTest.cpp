// The run log's file: kept open for a run, every line in the file as soon as it is written
// unless lines are held.

#include "export/RunLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/automation/Exceptions.h"
#include "platform/os/CodePage.h"
#include "platform/os/DateTime.h"
#include "platform/os/RegionalSettings.h"
#include "tests/support/TempFolder.h"

namespace fennix {
namespace {

using zolt::testsupport::ReadFile;

TEST(RunLogTest, EachLineIsInTheFileAsSoonAsItIsWritten) {
  zolt::testsupport::TempFolder folder;
  const std::string log = folder.Write("run.log", "earlier run\r\n");
  TRunLog runLog;
  runLog.Append(log, "appended\r\n");  // an existing log is appended to
  EXPECT_EQ(ReadFile(log), "earlier run\r\nappended\r\n");
  runLog.Start(log);  // starts it anew
  EXPECT_EQ(ReadFile(log), "");
  runLog.Append(log, "one\r\n");
  EXPECT_EQ(ReadFile(log), "one\r\n");
  runLog.Append(log, "two\r\n");
  EXPECT_EQ(ReadFile(log), "one\r\ntwo\r\n");
  for (const bool appending : {true, false}) {  // the open file, with what it held, starts anew
    SCOPED_TRACE(appending ? "opened to append" : "created");
    runLog.Close();
    if (!appending) runLog.Start(log);
    runLog.Append(log, "three\r\n");
    runLog.Hold();
    runLog.Append(log, "held\r\n");
    runLog.Start(log);
    runLog.Append(log, "un\r\n");
    EXPECT_EQ(ReadFile(log), "un\r\n");
  }
  runLog.Append(log, "deux\r\n");
  EXPECT_EQ(ReadFile(log), "un\r\ndeux\r\n");
  // A log moved aside while open keeps its lines; the run starts a new file under the name.
  const std::string aside = folder / "run.log.1";
  ASSERT_EQ(std::rename(log.c_str(), aside.c_str()), 0);
  runLog.Start(log);
  runLog.Append(log, "un\r\n");
  EXPECT_EQ(ReadFile(aside), "un\r\ndeux\r\n");
  EXPECT_EQ(ReadFile(log), "un\r\n");
  runLog.Append(log, "deux\r\n");

  // Another file takes over; a missing one is created.
  const std::string other = folder / "other.log";
  runLog.Append(other, "three\r\n");
  EXPECT_EQ(ReadFile(other), "three\r\n");
  runLog.Append(log, "four\r\n");
  EXPECT_EQ(ReadFile(log), "un\r\ndeux\r\nfour\r\n");
  runLog.Close();
  runLog.Append(log, "five\r\n");  // reopened after a close
  EXPECT_EQ(ReadFile(log), "un\r\ndeux\r\nfour\r\nfive\r\n");
}

TEST(RunLogTest, AFileThatCannotBeWrittenFailsAndTheNextLineTriesAgain) {
  zolt::testsupport::TempFolder folder;
  const std::string log = folder / "missing/run.log";
  TRunLog runLog;
  for (const bool start : {true, false}) {
    SCOPED_TRACE(start ? "Start" : "Append");
    try {
      start ? runLog.Start(log) : runLog.Append(log, "x\r\n");
      ADD_FAILURE() << "wrote into a missing folder";
    } catch (const zolt::EInOutError& e) {
      EXPECT_EQ(e.Message(), "Cannot write the run log " + log + ": No such file or directory");
    }
  }
  std::filesystem::create_directory(folder / "missing");
  runLog.Append(log, "x\r\n");
  EXPECT_EQ(ReadFile(log), "x\r\n");
}

TEST(RunLogTest, HeldLinesReachTheFileInBlocksAndAllOfThemAtTheLatestWhenReleasedOrClosed) {
  zolt::testsupport::TempFolder folder;
  const std::string log = folder / "run.log", other = folder / "other.log";
  TRunLog runLog;
  runLog.Start(log);
  runLog.Hold();
  runLog.Append(log, "Pb Existence : 000001_1.jpg\r\n");
  runLog.Append(log, "Pb Existence : 000001_1m.jpg\r\n");
  EXPECT_EQ(ReadFile(log), "");
  runLog.Flush();
  EXPECT_EQ(ReadFile(log), "Pb Existence : 000001_1.jpg\r\nPb Existence : 000001_1m.jpg\r\n");

  const std::string block(TRunLog::kHeldBytes, 'e');
  runLog.Append(log, "Zéro €\r\n");
  runLog.Append(log, block);  // a full block is written at once
  EXPECT_TRUE(ReadFile(log).ends_with("Zéro €\r\n" + block));
  runLog.Append(log, "one\r\n");
  runLog.Append(other, "two\r\n");  // another file: what the first was held is written first
  EXPECT_TRUE(ReadFile(log).ends_with(block + "one\r\n"));
  EXPECT_EQ(ReadFile(other), "");
  runLog.Release();
  EXPECT_EQ(ReadFile(other), "two\r\n");
  runLog.Append(other, "three\r\n");  // line by line again
  EXPECT_EQ(ReadFile(other), "two\r\nthree\r\n");

  runLog.Hold();
  runLog.Append(other, "four\r\n");
  runLog.Close();  // as a run that failed in the loop: written, and the hold ends
  EXPECT_EQ(ReadFile(other), "two\r\nthree\r\nfour\r\n");
  runLog.Append(other, "five\r\n");
  EXPECT_EQ(ReadFile(other), "two\r\nthree\r\nfour\r\nfive\r\n");
}

TEST(RunLogTest, HeldLinesThatCannotBeWrittenFailWhenReleased) {
  TRunLog runLog;
  runLog.Hold();
  runLog.Append("/dev/full", "Pb Existence : 000001_1.jpg\r\n");
  try {
    runLog.Release();
    ADD_FAILURE() << "wrote into a full device";
  } catch (const zolt::EInOutError& e) {
    EXPECT_EQ(e.Message(), "Cannot write the run log /dev/full: No space left on device");
  }
}

TEST(LogStampTest, ShowsTheTimeOfEachLineInTheCurrentSettings) {
  using platform::os::EncodeDateTime;
  platform::os::RegionalSettings withMilliseconds;
  withMilliseconds.LongTimeFormat = "hh:nn:ss.zzz";
  struct Case {
    const char* what;
    platform::os::RegionalSettings settings;
    platform::os::DateTimeFields time;
    const char* stamp;
  } cases[] = {
      {"first line", {}, {2024, 3, 5, 9, 7, 2, 0}, "05/03/2024 09:07:02 - "},
      {"same second", {}, {2024, 3, 5, 9, 7, 2, 999}, "05/03/2024 09:07:02 - "},
      {"next second", {}, {2024, 3, 5, 9, 7, 3, 1}, "05/03/2024 09:07:03 - "},
      {"next day", {}, {2024, 3, 6, 9, 7, 3, 1}, "06/03/2024 09:07:03 - "},
      {"settings changed",
       withMilliseconds,
       {2024, 3, 6, 9, 7, 3, 1},
       "06/03/2024 09:07:03.001 - "},
      {"millisecond shown",
       withMilliseconds,
       {2024, 3, 6, 9, 7, 3, 2},
       "06/03/2024 09:07:03.002 - "},
  };
  TLogStamp stamp;
  for (const Case& c : cases) {
    platform::os::SetSystemRegionalSettings(c.settings);
    EXPECT_EQ(stamp.Of(EncodeDateTime(c.time)), c.stamp) << c.what;
  }
  platform::os::SetSystemRegionalSettings({});
}

// Character by character, remembered or not, the text comes out as the whole text's conversion.
TEST(AnsiTextTest, ConvertsAsTheSystemCodePageConversionDoes) {
  const std::string texts[] = {
      "",
      "plain ASCII <a>&amp;</a>\r\n",
      "M\u00E9gane Privil\u00E8ge \u00C9\u00E9\u20AC\u0153\u00FF",
      "not in the code page: \u03A9 \u4E2D \U0001F600 end",
      "\u00E9\u00E9\u00E9",
      "lone lead \xC3 then ASCII",
      "truncated at the end \xE2\x82",
      "overlong \xC0\x80 and \xE0\x80\x80",
      "surrogate \xED\xA0\x80 beyond \xF4\x90\x80\x80 \xF5\x80",
      "continuation alone \x80\xBF",
  };
  TAnsiText ansi;
  for (int round = 0; round < 2; ++round)
    for (const std::string& text : texts)
      EXPECT_EQ(ansi.Of(text), platform::os::Utf8ToAnsi(text)) << text;
}

}  // namespace
}  // namespace fennix
