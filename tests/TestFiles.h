#pragma once
// Small file helpers shared by the test executables.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zolt::testsupport {

// The bytes of `path`; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Writes `bytes` to `path`, making its folders.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A compressible text of `size` bytes that differs by `seed`.
inline std::string CompressibleText(std::size_t size, char seed) {
  std::string text;
  while (text.size() < size) text += std::string("Renault Clio ") + seed + " 1.5 dCi; ";
  return text.substr(0, size);
}

}  // namespace zolt::testsupport
