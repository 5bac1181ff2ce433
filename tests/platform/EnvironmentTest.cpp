#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/os/Environment.h"
#include "platform/os/Process.h"

namespace platform::os {
namespace {

TEST(Environment, NamesMatchWithoutRegardToCase) {
  setenv("ZoltTestWindir", "/opt/windows", 1);
  EXPECT_EQ(GetEnvironmentVariable("ZoltTestWindir"), "/opt/windows");
  EXPECT_EQ(GetEnvironmentVariable("ZOLTTESTWINDIR"), "/opt/windows");
  EXPECT_EQ(GetEnvironmentVariable("zolttestwindir"), "/opt/windows");
  EXPECT_EQ(GetEnvironmentVariable("ZoltTestWin"), "");  // a prefix is another name
  EXPECT_EQ(GetEnvironmentVariable("zolttestwin"), "");
  EXPECT_EQ(GetEnvironmentVariable("ZoltTestWindirs"), "");      // and so is a longer name
  EXPECT_EQ(GetEnvironmentVariable("ZoltTestWindir=/opt"), "");  // the value is no name
  EXPECT_EQ(GetEnvironmentVariable("ZoltTestUnset"), "");
  unsetenv("ZoltTestWindir");
}

TEST(Environment, ExactSpellingWinsOverOtherCase) {
  setenv("ZOLT_TEST_TEMP", "upper", 1);
  setenv("zolt_test_temp", "lower", 1);
  EXPECT_EQ(GetEnvironmentVariable("zolt_test_temp"), "lower");
  EXPECT_EQ(GetEnvironmentVariable("ZOLT_TEST_TEMP"), "upper");
  unsetenv("ZOLT_TEST_TEMP");
  unsetenv("zolt_test_temp");
}

TEST(Process, ProgramFolderHoldsTheProgram) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(ProgramFileName().rfind(folder, 0), 0u);
  EXPECT_EQ(ProgramFileName().find('/', folder.size()), std::string::npos);
}

}  // namespace
}  // namespace platform::os
