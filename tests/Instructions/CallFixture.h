#pragma once
// The tests of the instructions that call out (HTTP, SOAP, shared objects): a gram test whose
// application has its root in a folder of the test's own (where the asynchronous error log goes),
// and a thread registry of its own, so that a test can wait for the background calls it started;
// the test waits for all of them before it ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Source/Core/XMLThread.h"
#include "tests/Net/NetTestSupport.h"
#include "tests/Server/InstructionFixture.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {

class CallTest : public InstructionTest {
 protected:
  void SetUp() override {
    InstructionTest::SetUp();
    application.app.RootPath = root.Path() + "/";
    savedThreads_ = ThreadList.exchange(&threads);
  }
  void TearDown() override {
    EXPECT_TRUE(BackgroundCallsDone()) << "a background call is still running";
    ThreadList = savedThreads_;
    InstructionTest::TearDown();
  }

  // Waits until every framework thread started since SetUp has ended.
  bool BackgroundCallsDone() {
    return WaitUntil([this] { return threads.Count() == 0; }, 15000);
  }
  // The files of the asynchronous error log, as paths below the root.
  std::vector<std::string> LogFiles() const {
    std::vector<std::string> files;
    const std::filesystem::path log = root.Path() + "/Log";
    if (!std::filesystem::exists(log)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(log))
      if (entry.is_regular_file())
        files.push_back(std::filesystem::relative(entry.path(), root.Path()).string());
    return files;
  }
  // The text of the only LogItem of a log file, parsed.
  std::string LogItem(const std::string& file) const {
    const IXMLCursor::Ref document = platform::automation::MakeRef<TXMLCursor>();
    document->Load(root / file);
    EXPECT_EQ(document->NodeName(), "Log");
    EXPECT_EQ(document->Select("LogItem")->Count(), 1);
    return document->GetValue("LogItem");
  }

  TempFolder root;
  TThreadList threads;

 private:
  TThreadList* savedThreads_ = nullptr;
};

}  // namespace zolt::testsupport
