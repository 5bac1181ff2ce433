// The profiler through the server program: each profiled request's files reach the profiler's
// folder when the request ends, and the server's memory stays flat however many requests it
// profiles.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/host/HttpClient.h"
#include "tests/support/ScopedEnv.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {
namespace {

// A service of the example run under the profiler, its files below Profiler in the copy.
void ProfiledService(ExampleServer& s) {
  ReplaceInFile(s.Config(), "<InitParams>",
                "<InitParams><Param><Name>ZOLT_Debug</Name><Value>1</Value></Param>"
                "<Param><Name>ZOLT_Profiler</Name><Value>1</Value></Param>"
                "<Param><Name>ZOLT_ProfilerDir</Name><Value>" +
                    (s.Root() / "Profiler").string() + "</Value></Param>");
  ReplaceInFile(s.Root() / "dealer/Dealer.XMLServices.xml", "</XMLServices>",
                "<XMLService><Name>Profiled</Name><XMLGram>Profiled.xmlgram</XMLGram>"
                "<Profiler>1</Profiler></XMLService></XMLServices>");
  WriteFile(s.Root() / "dealer/Profiled.xmlgram", "<Gram name=\"Profiled\"/>");
}

// The resident memory of the process, in kilobytes.
long ResidentKB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

size_t CountFiles(const std::filesystem::path& folder, const std::string& ending) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().string().ends_with(ending)) ++count;
  return count;
}

TEST(XMLServerDebugStore, ProfiledRequestsWriteTheirFilesAndKeepTheServerMemoryFlat) {
  // Under the address sanitizer freed blocks wait in a quarantine before they are used again,
  // which would read as growth; a small one leaves only what stays held.
  const char* asan = getenv("ASAN_OPTIONS");
  testsupport::ScopedEnv quarantine(
      "ASAN_OPTIONS",
      std::string(asan ? asan : "") + ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64");
  ExampleServer server(ProfiledService);
  // A note of 100 KB that every request's context holds.
  std::string note;
  while (note.size() < 100 * 1024) note += "Voiture d%C3%A9j%C3%A0 vendue %C3%A0 500 %E2%82%AC. ";
  const std::string form = "Remarque=" + note;
  auto easy = hosttest::NewEasy();
  const auto profile = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const hosttest::TReply reply = hosttest::Perform(
          easy.get(), server.Url() + "Profiled",
          [&](CURL* e) { curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, form.c_str()); });
      ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 500);
    }
  };
  constexpr int kWarming = 200, kMeasured = 1000;
  profile(kWarming);
  const long before = ResidentKB(server.Pid());
  profile(kMeasured);
  const long after = ResidentKB(server.Pid());
  // A context kept after its request would hold its note: 100 MB over the requests measured.
  // Which thread serves the connection's next request depends on the machine's load, and each
  // thread's allocator keeps pages of its own for reuse: under a loaded test run that alone
  // grew the server by up to 33 MB.
  EXPECT_LT(after - before, 50 * 1024) << before << " kB before, " << after << " kB after";

  // Every request's context and document are on disk, the note in the context.
  const std::filesystem::path folder = server.Root() / "Profiler";
  EXPECT_EQ(CountFiles(folder, ".Context.xml"), size_t{kWarming + kMeasured});
  EXPECT_EQ(CountFiles(folder, ".xml"), size_t{2 * (kWarming + kMeasured)});
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.path().string().ends_with(".Context.xml")) continue;
    const std::string text = ReadFile(entry.path());
    // UTF-16LE: "500 €" as its code units.
    EXPECT_NE(text.find(std::string("5\0"
                                    "0\0"
                                    "0\0"
                                    " \0"
                                    "\xAC\x20",
                                    10)),
              std::string::npos)
        << entry.path();
    break;
  }
}

}  // namespace
}  // namespace zolt::xmlservertest
