/*
 * Checks two kinds of diagnostic output: the request line that LogRequest sends to the trace, and
 * the text that WriteTrace appends to a file in the temporary folder. Captured trace lines serve
 * both halves, as the request line itself in the first and as the warning about an unfit file in
 * the second. Case tables cover how single fields are shortened, masked and cleaned, and which
 * files are refused. The file tests pin clock, regional settings and environment so that whole
 * lines can be compared.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "Source/Server/App/XMLApp.h"
#include "platform/os/RegionalSettings.h"
#include "tests/Core/ClockFixture.h"
#include "tests/Core/RequestFixture.h"
#include "tests/support/TraceCapture.h"
#include "tests/Server/AppFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace zolt {
namespace {

// --- The request log line.

class RequestLog : public testsupport::RequestTest {
 protected:
  // The one line logged for a request with these fields.
  std::string LineFor(const std::vector<std::pair<std::string, std::string>>& fields,
                      bool async = false) {
    scope.app.InitParams->SetCommaText("ZOLT_LogRequest=1,ZOLT_LogRequestParams=1");
    auto request = MakeBareRequest();
    request->SetRemoteHost("10.0.0.7");
    request->SetAsync(async);
    TWideStrings list;
    for (const auto& [name, value] : fields) list.Add(name + "=" + value);
    request->SetHTTPFields(list);
    // Drops whatever was traced while the request was set up, so the count below covers LogRequest
    // alone.
    trace.lines.clear();
    scope.app.LogRequest(request.get(), "RequestStart");
    // EXPECT and an early return, because an ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(trace.lines.size(), 1u);
    if (trace.lines.empty()) return {};
    const std::string& line = trace.lines.front();
    EXPECT_NE(line.find("RequestStart"), std::string::npos) << line;
    const size_t at = line.find("10.0.0.7");
    // Cuts off everything before the host, which the tests don't compare. If the host is missing,
    // the whole line comes back so that the failure shows it.
    return at == std::string::npos ? line : line.substr(at);
  }

  testsupport::ScopedApplication scope;
  testsupport::TraceCapture trace;
};

// "yes" does not switch the log on; the tests that expect a line use "1".
TEST_F(RequestLog, NothingUnlessSwitchedOn) {
  auto request = MakeBareRequest();
  scope.app.InitParams->SetCommaText("ZOLT_LogRequest=yes");
  scope.app.LogRequest(request.get(), "RequestStart");
  EXPECT_TRUE(trace.lines.empty());
}

TEST_F(RequestLog, HostAsyncAndNoParametersUnlessAsked) {
  scope.app.InitParams->SetCommaText("ZOLT_LogRequest=1");
  auto request = MakeBareRequest();
  request->SetRemoteHost("h1");
  request->SetAsync(true);
  TWideStrings list;
  list.Add("A=1");
  request->SetHTTPFields(list);
  scope.app.LogRequest(request.get(), "Enqueue");
  ASSERT_EQ(trace.lines.size(), 1u);
  EXPECT_NE(trace.lines.front().find("h1 Async"), std::string::npos) << trace.lines.front();
  EXPECT_EQ(trace.lines.front().find("A=1"), std::string::npos);
}

// Fields F0 to F20 are written, 21 in all, and the note follows only if more remain: 30 fields get
// it, exactly 21 do not.
TEST_F(RequestLog, TwentyOneFieldsThenANote) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::string expected = "10.0.0.7";
  for (int i = 0; i < 30; ++i) {
    fields.emplace_back("F" + std::to_string(i), std::to_string(i));
    if (i < 21) expected += " F" + std::to_string(i) + "=" + std::to_string(i);
  }
  EXPECT_EQ(LineFor(fields), expected + " Params[20+] not logged.");
  fields.resize(21);
  EXPECT_EQ(LineFor(fields), expected);
}

struct FieldCase {
  // Also the last part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::string field;
  std::string value;
  std::string logged;  // what follows "10.0.0.7 "
};

class RequestLogField : public RequestLog, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(RequestLogField, IsLoggedSafely) {
  EXPECT_EQ(LineFor({{GetParam().field, GetParam().value}}), "10.0.0.7 " + GetParam().logged);
}

const FieldCase kFields[] = {
    {"Plain", "Name", "Ann", "Name=Ann"},
    {"LongValueCut", "V", std::string(200, 'x'), "V=" + std::string(128, 'x') + "..."},
    {"ExactlyTheLimitKept", "V", std::string(128, 'x'), "V=" + std::string(128, 'x')},
    {"CutCountsCharactersNotBytes", "V",
     [] {
       // é takes two bytes in UTF-8, so these 130 characters are 260 bytes. The limit keeps 128 of
       // them, or 256 bytes; counting bytes would keep only 64.
       std::string s;
       for (int i = 0; i < 130; ++i) s += "é";
       return s;
     }(),
     [] {
       std::string s = "V=";
       for (int i = 0; i < 128; ++i) s += "é";
       return s + "...";
     }()},
    {"InputDocHidden", "InputDoc", "<x/>", "InputDoc=..."},
    {"ZoltInputDocHidden", "ZOLT_InputDoc", "<x/>", "ZOLT_InputDoc=..."},
    {"InputDocNameIsExact", "inputdoc", "<x/>", "inputdoc=<x/>"},
    {"PasswordHidden", "UserPassWord2", "secret", "UserPassWord2=..."},
    {"ControlCharactersCannotForgeLines", "a\r\nb", "x\ny\tz", "a??b=x?y?z"},
    {"EightBitText", "N", "€ł", "N=€?"},
};

INSTANTIATE_TEST_SUITE_P(Table, RequestLogField, ::testing::ValuesIn(kFields),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The trace file.

using testsupport::ScopedEnv;

class TraceFile : public testsupport::PinnedClock {
 protected:
  void SetUp() override {
    PinnedClock::SetUp();
    // The settings belong to the whole process. They are saved before being replaced and put back
    // in TearDown, or later tests would format dates differently.
    saved_ = platform::os::SystemRegionalSettings();
    platform::os::SetSystemRegionalSettings(platform::os::RegionalSettings{});
    scope.app.WallClock = &clock;
  }
  void TearDown() override {
    platform::os::SetSystemRegionalSettings(saved_);
    PinnedClock::TearDown();
  }

  // A file in the temporary folder with mode; its path.
  std::string Private(const std::string& name, mode_t mode = 0600) {
    const std::string path = folder.Write(name, "");
    // Set explicitly, since the umask can take bits away from the mode a file is created with.
    chmod(path.c_str(), mode);
    return path;
  }

  // Must stay ahead of temp, which takes its path on construction.
  testsupport::TempFolder folder;
  ScopedEnv temp{"TEMP", folder.Path()};
  // Unset because the folder is looked up in any case; a value from the surrounding environment
  // could otherwise be found.
  ScopedEnv lowerTemp{"temp", std::nullopt};
  testsupport::ScopedApplication scope;
  testsupport::TraceCapture trace;
  // 2024-03-05 09:07:02
  platform::os::ManualClock clock{45356.0 + (9 * 3600 + 7 * 60 + 2) / 86400.0};

 private:
  platform::os::RegionalSettings saved_;
};

TEST_F(TraceFile, AppendsToAnExistingPrivateFileIn8BitText) {
  const std::string path = Private("Trace.log");
  scope.app.WriteTrace("", "café €1");
  // The free function reaches the same file as the application's method and continues after its
  // line.
  XMLApp::WriteTrace("", "second");
  // In the 8-bit text é is E9 and € is 80. The literal is split before the 1 because a hexadecimal
  // escape would otherwise take it in as a further digit.
  EXPECT_EQ(testsupport::ReadFile(path),
            "05/03/2024 09:07 - caf\xE9 \x80"
            "1\r\n05/03/2024 09:07 - second\r\n");
  EXPECT_TRUE(trace.lines.empty());
}

// The file's presence is the switch for tracing: without it the text is dropped, with neither an
// exception nor a warning.
TEST_F(TraceFile, AMissingFileIsNeverCreated) {
  EXPECT_NO_THROW(scope.app.WriteTrace("", "x"));
  EXPECT_NO_THROW(scope.app.WriteTrace("Sec", "x"));
  EXPECT_FALSE(std::filesystem::exists(folder / "Trace.log"));
  EXPECT_FALSE(std::filesystem::exists(folder / "TraceSec.log"));
  EXPECT_TRUE(trace.lines.empty());
}

TEST_F(TraceFile, TheNameIsPartOfTheFileName) {
  const std::string path = Private("TraceSec.log");
  scope.app.WriteTrace("Sec", "x");
  EXPECT_EQ(testsupport::ReadFile(path), "05/03/2024 09:07 - x\r\n");
}

TEST_F(TraceFile, TempIsFoundInAnyCaseThenTmpdir) {
  testsupport::TempFolder other;
  const std::string path = other.Write("Trace.log", "");
  // Without the private mode the file would be refused.
  chmod(path.c_str(), 0600);
  {
    ScopedEnv noTemp{"TEMP", std::nullopt};
    ScopedEnv lower{"temp", other.Path()};
    scope.app.WriteTrace("", "lower");
  }
  {
    // The inner "temp" has ended with its block, so both spellings are unset again and TMPDIR is
    // the one left to find.
    ScopedEnv noTemp{"TEMP", std::nullopt};
    ScopedEnv tmpdir{"TMPDIR", other.Path()};
    scope.app.WriteTrace("", "tmpdir");
  }
  EXPECT_EQ(testsupport::ReadFile(path), "05/03/2024 09:07 - lower\r\n05/03/2024 09:07 - tmpdir\r\n");
}

// Each of these gets nothing, and one warning.
struct RefusedCase {
  const char* name;
  // Puts the unfit Trace.log into the folder. Only the symbolic link uses target; the other cases
  // ignore it.
  void (*make)(const testsupport::TempFolder& folder, const std::string& target);
};

class TraceFileRefused : public TraceFile, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TraceFileRefused, WritesNothingAndWarnsOnce) {
  const std::string target = Private("target.log");
  GetParam().make(folder, target);
  // GTEST_SKIP inside make leaves only make, so the test has to stop here by itself.
  if (::testing::Test::IsSkipped()) return;
  EXPECT_NO_THROW(scope.app.WriteTrace("", "leak"));
  EXPECT_EQ(testsupport::ReadFile(target), "");
  struct stat info {};
  // lstat looks at the entry itself instead of following a link, and only a regular file is read,
  // since reading a FIFO could block the test.
  if (lstat((folder / "Trace.log").c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    EXPECT_EQ(testsupport::ReadFile(folder / "Trace.log"), "");
  }
  ASSERT_EQ(trace.lines.size(), 1u);
  EXPECT_NE(trace.lines.front().find("not a regular file private to this user"), std::string::npos)
      << trace.lines.front();
}

const RefusedCase kRefused[] = {
    {"SymbolicLink",
     [](const testsupport::TempFolder& folder, const std::string& target) {
       // The target is a private regular file that would be accepted under its own name, so the
       // link alone is the reason for refusal.
       ASSERT_EQ(symlink(target.c_str(), (folder / "Trace.log").c_str()), 0);
     }},
    {"GroupReadable",
     [](const testsupport::TempFolder& folder, const std::string&) {
       const std::string path = folder.Write("Trace.log", "");
       // One extra bit is enough: 0640 lets the group read, and 0602 below lets others write.
       chmod(path.c_str(), 0640);
     }},
    {"WorldWritable",
     [](const testsupport::TempFolder& folder, const std::string&) {
       const std::string path = folder.Write("Trace.log", "");
       chmod(path.c_str(), 0602);
     }},
    {"Fifo",
     [](const testsupport::TempFolder& folder, const std::string&) {
       // Opening a FIFO for writing normally waits for a reader, and there is none here, so
       // WriteTrace must refuse it without hanging.
       ASSERT_EQ(mkfifo((folder / "Trace.log").c_str(), 0600), 0);
     }},
    {"Folder",
     [](const testsupport::TempFolder& folder, const std::string&) {
       ASSERT_EQ(mkdir((folder / "Trace.log").c_str(), 0700), 0);
     }},
    {"AnotherOwnersFile",
     [](const testsupport::TempFolder& folder, const std::string&) {
       if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
       const std::string path = folder.Write("Trace.log", "");
       // The mode is the accepted one, which leaves the owner as the only difference.
       chmod(path.c_str(), 0600);
       ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);  // nobody
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, TraceFileRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolt
