#pragma once
// A fennix::TForm1 over a test folder standing for %WINDIR%, a program folder for Fennix.ini, a
// pinned clock and pinned regional settings.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "export/UnitFennix.h"
#include "platform/os/Clock.h"
#include "platform/os/RegionalSettings.h"
#include "tests/platform/FormTestSupport.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {

class Form1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::os::SetSystemRegionalSettings({});  // dd/mm/yyyy hh:nn:ss , and ' '
    std::filesystem::create_directories(windir_ / "TEMP/Fennix");
  }

  // A form started with `arguments`, its view recorded.
  fennix::TForm1& MakeForm(std::vector<std::string> arguments = {}) {
    fennix::TProgramEnvironment environment;
    environment.Arguments = std::move(arguments);
    environment.ProgramFolder = program_.Path() + "/";
    environment.Windir = windir_.Path();
    environment.Clock = &clock_;
    form_ = std::make_unique<fennix::TForm1>(std::move(environment));
    form_->SetView(&view_);
    return *form_;
  }

  void WriteIni(const std::string& text) { program_.Write("Fennix.ini", text); }
  std::string RunLog(const std::string& exportName) const {
    return testsupport::ReadFile(windir_ / ("TEMP/ZozavuZurudu" + exportName + ".log"));
  }
  // The names in %WINDIR%/TEMP.
  std::vector<std::string> TempEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(windir_ / "TEMP"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The error boxes shown so far.
  std::vector<std::string> Errors() const {
    std::vector<std::string> errors;
    for (const std::string& e : view_.events)
      if (e.rfind("error ", 0) == 0) errors.push_back(e.substr(6));
    return errors;
  }

  TempDirSetting tempDir_;  // the zip component's backups
  TempFolder program_, windir_;
  platform::os::ManualClock clock_{platform::os::EncodeDateTime({2024, 3, 5, 9, 7, 2, 0})};
  testsupport::RecordingView view_;
  std::unique_ptr<fennix::TForm1> form_;
};

}  // namespace zolt::testsupport
