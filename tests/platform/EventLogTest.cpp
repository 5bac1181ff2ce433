#include "platform/os/EventLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "tests/support/LogSocket.h"
#include "tests/support/TempFolder.h"

namespace {

using platform::os::TEventLog;
using zolt::testsupport::LogSocket;
using zolt::testsupport::TempFolder;

TEST(EventLog, AnErrorEntryCarriesItsIdentityAndOneLineOfMessage) {
  TempFolder folder;
  const LogSocket log(folder / "log");
  ASSERT_TRUE(log.Bound());
  const auto source = TEventLog::Open("Shop\nServer", folder / "log");
  EXPECT_EQ(source->Ident(), "Shop?Server");
  EXPECT_TRUE(source->ReportError("lost <db>\r\nforged entry"));
  const std::string entry = log.Receive();
  const std::regex form(
      R"(<11>[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d Shop\?Server\[(\d+)\]: lost <db>\?\?forged entry)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(entry, match, form)) << entry;
  EXPECT_EQ(match[1], std::to_string(::getpid()));
  // A second entry goes over the same source.
  EXPECT_TRUE(source->ReportError("again"));
  EXPECT_NE(log.Receive().find("Shop?Server["), std::string::npos);
}

TEST(EventLog, ALogThatIsNotThereLosesTheEntryWithoutFailing) {
  TempFolder folder;
  const auto source = TEventLog::Open("", folder / "none");
  EXPECT_EQ(source->Ident(), "zolt");
  EXPECT_FALSE(source->ReportError("nobody listens"));
  // Once the log is there, the next report reaches it.
  const LogSocket log(folder / "none");
  ASSERT_TRUE(log.Bound());
  EXPECT_TRUE(source->ReportError("now heard"));
  EXPECT_NE(log.Receive().find("]: now heard"), std::string::npos);
}

}  // namespace
