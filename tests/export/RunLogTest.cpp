// The run log's file: kept open for a run, every line in the file as soon as it is written.

#include "export/RunLog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/automation/Exceptions.h"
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

  // Another file takes over; a missing one is created.
  const std::string other = folder / "other.log";
  runLog.Append(other, "three\r\n");
  EXPECT_EQ(ReadFile(other), "three\r\n");
  runLog.Append(log, "four\r\n");
  EXPECT_EQ(ReadFile(log), "one\r\ntwo\r\nfour\r\n");
  runLog.Close();
  runLog.Append(log, "five\r\n");  // reopened after a close
  EXPECT_EQ(ReadFile(log), "one\r\ntwo\r\nfour\r\nfive\r\n");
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

}  // namespace
}  // namespace fennix
