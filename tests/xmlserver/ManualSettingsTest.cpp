// Every setting the code reads has its entry in the manual's settings page (docs/settings.md).
//
// Where the names come from:
// - the Server section: the server program's own table of the elements it reads
//   (XMLServer::ServerSettingNames), so a new element without its entry fails here;
// - InitParams and GlobalParams: these are read in many units, so the source files are scanned.
//   A name is a setting when it is a string literal starting with SMTP_, IM_, LDAP_ or WinNT_
//   (prefixes only settings carry), or a literal starting with ZOLT_ inside a statement that
//   reads InitParams or GlobalParams: one that calls an InitParam reader (InitParam,
//   InitParamIsOn, putInitParams), GetInitParams or GetGlobalParams, or reads a variable holding
//   them (initParams, params, globals). A constant of the same file defined as k<Name> =
//   "ZOLT_..." counts as its literal. Statements are split at ';' and at block braces that end
//   or start a line, so a call wrapped over several lines stays one statement.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/XMLServerSettings.h"
#include "tests/TestFiles.h"
#include "tests/support/ManualPages.h"

namespace zolt::xmlservertest {
namespace {

// The statements of a source text, by the rule of the header.
std::vector<std::string> Statements(const std::string& text) {
  std::vector<std::string> statements(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const size_t next = text.find_first_not_of(" \t", i + 1);
    const bool endsLine = next != std::string::npos && text[next] == '\n';
    const size_t before = text.find_last_not_of(" \t", i == 0 ? 0 : i - 1);
    const bool startsLine = i > 0 && before != std::string::npos && text[before] == '\n';
    if (c == ';' || (c == '{' && endsLine) || (c == '}' && startsLine))
      statements.emplace_back();
    else
      statements.back() += c;
  }
  return statements;
}

// The names of InitParams and GlobalParams settings that the sources below folders read.
std::set<std::string> ScannedSettingNames(std::initializer_list<const char*> folders) {
  static const std::regex kAlwaysSettings(R"re("((?:SMTP|IM|LDAP|WinNT)_[A-Za-z0-9_]+)")re");
  static const std::regex kZoltName(R"re("(ZOLT_[A-Za-z0-9_]+)")re");
  static const std::regex kReadsSettings(
      R"(InitParam|GetGlobalParams|\b(initParams_?|params|globals)->GetValue)");
  static const std::regex kConstant(R"re(\b(k[A-Za-z0-9]+)\s*=\s*"(ZOLT_[A-Za-z0-9_]+)")re");
  std::set<std::string> names;
  const auto collect = [&](const std::string& text, const std::regex& pattern) {
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
      names.insert((*it)[1]);
  };
  for (const char* folder : folders)
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(ZOLT_SOURCE_DIR) / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".cpp" && extension != ".h") continue;
      const std::string text = testsupport::ReadFile(entry.path());
      collect(text, kAlwaysSettings);
      std::vector<std::pair<std::regex, std::string>> constants;
      for (std::sregex_iterator it(text.begin(), text.end(), kConstant), end; it != end; ++it)
        constants.emplace_back(std::regex("\\b" + (*it)[1].str() + "\\b"), (*it)[2]);
      for (const std::string& statement : Statements(text)) {
        // A quick look first: the sanitizer builds make every regex search slow.
        if (statement.find("aram") == std::string::npos &&
            statement.find("globals") == std::string::npos)
          continue;
        if (statement.find("\"ZOLT_") == std::string::npos && constants.empty()) continue;
        if (!std::regex_search(statement, kReadsSettings)) continue;
        collect(statement, kZoltName);
        for (const auto& [use, name] : constants)
          if (std::regex_search(statement, use)) names.insert(name);
      }
    }
  return names;
}

TEST(ManualSettings, EveryServerSectionElementHasItsEntry) {
  const std::string page = testsupport::ReadManual("settings.md");
  ASSERT_FALSE(page.empty());
  for (const std::string_view name : XMLServer::ServerSettingNames())
    EXPECT_TRUE(testsupport::ManualNames(page, std::string(name))) << name;
}

TEST(ManualSettings, EveryInitParamAndGlobalParamTheCodeReadsHasItsEntry) {
  const std::string page = testsupport::ReadManual("settings.md");
  ASSERT_FALSE(page.empty());
  const std::set<std::string> names =
      ScannedSettingNames({"Source", "server", "export", "platform"});
  // The scan itself is checked on names read in the ways it knows.
  for (const char* known : {"ZOLT_Encoding", "ZOLT_HTML2PDF", "ZOLT_ForceCommit", "SMTP_Host",
                            "IM_UserName", "LDAP_FastBind", "ZOLT_PoweredByURL", "ZOLT_SearchRoots",
                            "ZOLT_DebugDir", "ZOLT_SupervisorSecret"})
    EXPECT_EQ(names.count(known), 1u) << known << " escaped the scan";
  for (const std::string& name : names)
    EXPECT_TRUE(testsupport::ManualNames(page, name)) << name;
}

}  // namespace
}  // namespace zolt::xmlservertest
