#pragma once
// Headless Chromium for the browser tests: where the program is, one run of it on a URL that
// gives back what it wrote (the rendered document with --dump-dom), and one that downloads.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestServers.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {

// Where the chromium program is on PATH; empty when it is not installed.
inline std::string ChromiumProgram() {
  std::istringstream path(testsupport::Env("PATH"));
  for (std::string folder; std::getline(path, folder, ':');) {
    const std::string program = folder + "/chromium";
    if (!folder.empty() && ::access(program.c_str(), X_OK) == 0) return program;
  }
  return "";
}

// One run of headless Chromium on `url` with `options`, in the profile `profile` inside
// `folder` (the run's own when empty; runs that share one keep its cookies, as one browser
// does). The browser writes the rendered document to its standard output, which the small
// shell step puts into a file; every variable part reaches it as an argument, never as script
// text. Returns what it wrote; fails the test when it does not end in time or ends badly.
inline std::string RunChromium(const std::filesystem::path& folder, const std::string& name,
                               const std::vector<std::string>& options, const std::string& url,
                               const std::string& profile = "") {
  const std::filesystem::path output = folder / (name + ".out");
  const std::filesystem::path errors = folder / (name + ".err");
  std::vector<std::string> arguments = {
      "/bin/sh",
      "-c",
      "out=$1; err=$2; home=$3; shift 3; "
      "HOME=$home exec \"$@\" >\"$out\" 2>\"$err\"",
      "sh",
      output.string(),
      errors.string(),
      folder.string(),
      ChromiumProgram(),
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--user-data-dir=" + (folder / ((profile.empty() ? name : profile) + ".profile")).string()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(url);
  platform::os::Process chromium(arguments, folder.string());
  const bool ended = chromium.Wait(std::chrono::seconds(90));
  const std::string said = std::filesystem::exists(errors) ? ReadFile(errors) : "";
  EXPECT_TRUE(ended) << "chromium did not end within 90 s on " << url << "\n" << said;
  EXPECT_EQ(chromium.ExitCode(), 0) << url << "\n" << said;
  return std::filesystem::exists(output) ? ReadFile(output) : "";
}

// The files that headless Chromium saved from `url`, an answer that the browser downloads: the
// browser runs with its home in `folder`/`name`.home, so that it saves into the Downloads
// folder there, and it is ended once a download is complete (a download keeps a headless
// browser open) or 90 s have passed. While the browser writes a download's .crdownload file, it
// already holds the final name with an empty file, so a download is complete only once no
// .crdownload file is left. Names as they are on disk, sorted.
inline std::vector<std::string> DownloadWithChromium(const std::filesystem::path& folder,
                                                     const std::string& name,
                                                     const std::string& url) {
  const std::filesystem::path home = folder / (name + ".home");
  const std::filesystem::path downloads = home / "Downloads";
  std::filesystem::create_directories(home);
  platform::os::Process chromium(
      {"/bin/sh", "-c", "home=$1; shift; HOME=$home exec \"$@\" >/dev/null 2>&1", "sh",
       home.string(), ChromiumProgram(), "--headless", "--no-sandbox", "--disable-gpu",
       "--user-data-dir=" + (folder / (name + ".profile")).string(), url},
      folder.string());
  std::vector<std::string> saved;
  bool writing = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while ((saved.empty() || writing) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    saved.clear();
    writing = false;
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(downloads, missing)) {
      const std::string file = entry.path().filename().string();
      if (file.ends_with(".crdownload"))
        writing = true;
      else if (!file.starts_with("."))
        saved.push_back(file);
    }
  }
  std::sort(saved.begin(), saved.end());
  return saved;  // the browser's group ends with `chromium`
}

// Whether file holds a PNG picture of some size; the failure says why not.
inline ::testing::AssertionResult IsPicture(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return ::testing::AssertionFailure() << "no " << file;
  const std::string png = ReadFile(file);
  if (png.size() <= 1000) return ::testing::AssertionFailure() << png.size() << " bytes only";
  if (png.substr(0, 8) != std::string("\x89PNG\r\n\x1a\n", 8) || png.substr(12, 4) != "IHDR")
    return ::testing::AssertionFailure() << "not a PNG picture";
  return ::testing::AssertionSuccess();
}

// A test that needs the browser: skipped (or failed under scripts/test) without it, with a
// temporary folder for the browser's profiles, documents and pictures.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOLT_REQUIRE_SERVER(!ChromiumProgram().empty(),
                        "chromium missing (scripts/packages/webapp.txt)",
                        "no chromium: run scripts/install-deps first");
  }
  std::filesystem::path Folder() const { return folder_.Path(); }

  testsupport::NeedsServer needs_{testsupport::Server::Browser};
  testsupport::TempFolder folder_;
};

}  // namespace zolt::xmlservertest
