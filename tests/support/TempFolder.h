#pragma once
// A fresh folder under the system's temporary folder (or under `parent`, for a test that needs
// another file system), removed with everything in it when the object goes. For tests.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/TestFiles.h"

namespace zolt::testsupport {

class TempFolder {
 public:
  explicit TempFolder(
      const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::string pattern = (parent / "zolt-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // The path of `relative` inside the folder.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  // Writes `bytes` to `relative`, making its folders.
  std::string Write(const std::string& relative, const std::string& bytes) const {
    const std::string file = *this / relative;
    testsupport::WriteFile(file, bytes);
    return file;
  }

 private:
  std::string path_;
};

// Points TMPDIR at a fresh folder while it lives, so that what the code under test (or a program
// that the test starts) keeps in the system's temporary folder stays inside the test's own;
// the previous value comes back afterwards.
class TempDirSetting {
 public:
  TempDirSetting() {
    if (const char* value = getenv("TMPDIR")) previous_ = value;
    setenv("TMPDIR", folder_.Path().c_str(), 1);
  }
  ~TempDirSetting() {
    if (previous_)
      setenv("TMPDIR", previous_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  TempDirSetting(const TempDirSetting&) = delete;
  TempDirSetting& operator=(const TempDirSetting&) = delete;

  const std::string& Path() const { return folder_.Path(); }

 private:
  TempFolder folder_;
  std::optional<std::string> previous_;
};

}  // namespace zolt::testsupport
