#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. For tests.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/TestFiles.h"

namespace zolt::testsupport {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zolt-test-XXXXXX").string();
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

}  // namespace zolt::testsupport
