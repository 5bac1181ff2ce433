#pragma once
// Turns the zip library's file specifications into the files of one batch and the entry names
// they get in the archive. Thread-safe (no shared state).

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/zipdll/ZipDll.h"

namespace platform::zipdll {

struct BatchFile {
  std::filesystem::path path;
  std::string entryName;
  std::int64_t size = 0;
  std::time_t modified = 0;
};

// Whether `name` matches `pattern` (* any run, ? one character, letters without regard to
// case), the way the platform's file search matches: "*.*" takes names without a dot too.
bool MatchesPattern(const std::string& pattern, const std::string& name);

// The regular files that `params.fileSpecs` name, in specification order and, within one
// folder, in name order. A specification that names nothing is passed to `nothingMatched`.
std::vector<BatchFile> ExpandFileSpecs(
    const ExecParams& params, const std::function<void(const std::string&)>& nothingMatched);

}  // namespace platform::zipdll
