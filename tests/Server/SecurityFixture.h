#pragma once
// What the tests of authentication, authorization and profiles share: the process's
// application with its security, by-pass and profile files in a temporary folder, a collection
// double serving one request, the trace file Trace.log present in the test's TEMP (so that the
// security trace lines are written), an id generator that counts, and the regional settings of
// the C locale (decimal separator ',').

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Source/Core/XMLGlobals.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Collection/ZOLTGenIDIntf.h"
#include "platform/os/RegionalSettings.h"
#include "tests/Core/RequestFixture.h"
#include "tests/Server/AppFixture.h"
#include "tests/Server/CollectionDouble.h"
#include "tests/TestFiles.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

namespace zolt::testsupport {

// Hands out 1, 2, 3 ... for every name.
class TCountingGenerator : public platform::automation::TInterfacedObject<IZOLTGenerator> {
 public:
  std::string IncValue(std::string_view, std::string_view) override {
    return std::to_string(++count);
  }
  std::string NextValue(std::string_view name) override { return IncValue(name, "1"); }
  std::atomic<int> count{0};
};

class SecurityTest : public RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    savedSettings_ = platform::os::SystemRegionalSettings();
    platform::os::SetSystemRegionalSettings(platform::os::RegionalSettings{});
    savedGenerator_ = ZOLTGenerator.exchange(generator.get());
    savedWatch_ = XMLCursor::CheckFileAgeOn.exchange(true);
    traceFile = folder.Write("Trace.log", "");
    chmod(traceFile.c_str(), 0600);
    app().WallClock = &wallClock;
    app().SecurityFileName = folder / "Security.xml";
    collection->PoolName = "Main";
    NewRequest();
  }
  void TearDown() override {
    XMLCursor::CheckFileAgeOn = savedWatch_;
    ZOLTGenerator = savedGenerator_;
    platform::os::SetSystemRegionalSettings(savedSettings_);
    RequestTest::TearDown();
  }

  TXMLApplication& app() { return scope.app; }
  // A fresh request (from 10.0.0.5, host client.example) on the collection.
  void NewRequest() {
    request = MakeRequest();
    collection->Request = request;
    Set("Request.RemoteAddr", "10.0.0.5");
    Set("Request.RemoteHost", "client.example");
  }
  void Set(std::string_view name, std::string_view value) {
    request->Context()->SetValue(name, value);
  }
  std::string Get(std::string_view name) { return request->Context()->GetValue(name); }
  void Init(std::string_view name, std::string_view value) {
    app().InitParams->SetValue(name, value);
  }
  // The lines written to Trace.log since the last call, without their time stamps.
  std::vector<std::string> TraceLines() {
    std::vector<std::string> lines;
    const std::string text = ReadFile(traceFile);
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = text.substr(start, end - start);
      const size_t dash = line.find(" - ");
      lines.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
    }
    WriteFile(traceFile, "");
    return lines;
  }
  // Writes a file and moves its last-write time on, so that the change is seen within the
  // file system's time resolution.
  void Rewrite(const std::string& path, const std::string& text) {
    static int tick = 0;
    WriteFile(path, text);
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++tick));
  }

  TempFolder folder;
  ScopedEnv temp{"TEMP", folder.Path()};
  ScopedEnv lowerTemp{"temp", std::nullopt};
  ScopedApplication scope;
  TraceCapture capture;
  platform::automation::Ref<TCountingGenerator> generator =
      platform::automation::MakeRef<TCountingGenerator>();
  platform::automation::Ref<TCollectionDouble> collection =
      platform::automation::MakeRef<TCollectionDouble>();
  platform::automation::Ref<TXMLRequest> request;
  std::string traceFile;

 private:
  platform::os::RegionalSettings savedSettings_;
  IZOLTGenerator* savedGenerator_ = nullptr;
  bool savedWatch_ = false;
};

}  // namespace zolt::testsupport
