/*
 * Expands each specification into regular files on disk, paired with their archive entry names.
 * ExpandFileSpecs tells a wildcard pattern, a folder and a single file apart; the first two go
 * through AddMatches, which walks folders and filters names, and all end in AddFile. A file named
 * by two specifications is listed twice, since duplicates are left to the caller.
 */
#include "platform/zipdll/FileSpecs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace platform::zipdll {
namespace fs = std::filesystem;
namespace {

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 sequence that starts with `lead`.
std::size_t SequenceLength(unsigned char lead) {
  // Tested from the highest range down: 0xE2 gives 3. A stray continuation byte such as 0x80
  // counts as 1.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

bool Match(const char* pattern, const char* name) {
  for (; *pattern; ++pattern) {
    if (*pattern == '*') {
      while (pattern[1] == '*') ++pattern;
      // Tries the rest of the pattern at each position, the empty tail included: for "*.txt" and
      // "a.txt" it fails at "a.txt" and succeeds at ".txt".
      for (const char* rest = name;; ++rest) {
        if (Match(pattern + 1, rest)) return true;
        if (!*rest) return false;
      }
    }
    if (!*name) return false;
    if (*pattern == '?') {
      // The minimum keeps a sequence cut short from stepping past the terminator.
      name += std::min(SequenceLength(static_cast<unsigned char>(*name)), std::strlen(name));
      continue;
    }
    if (FoldCase(*pattern) != FoldCase(*name)) return false;
    ++name;
  }
  return !*name;
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// The entry name of `relative` (a path below the specification's folder) under `base`, the
// folder as the specification gave it: no root, no "." or ".." parts.
std::string KeptName(const fs::path& base, const fs::path& relative) {
  std::string name;
  // "../docs" with "a/b.txt" gives "docs/a/b.txt". An empty `relative` makes the join end in a
  // separator, whose empty last part is skipped here.
  for (const fs::path& part : base / relative) {
    const std::string text = part.string();
    if (text.empty() || text == "/" || text == "." || text == "..") continue;
    if (!name.empty()) name += '/';
    name += text;
  }
  return name;
}

bool AddFile(const fs::path& path, std::string entryName, std::vector<BatchFile>& files) {
  struct stat info {};
  // stat follows symbolic links, so size and time are those of the target.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  files.push_back(
      {path, std::move(entryName), static_cast<std::int64_t>(info.st_size), info.st_mtime});
  return true;
}

// Adds the files of `folder` (and, with `recurse`, of its sub-folders) that match `pattern`.
bool AddMatches(const fs::path& folder, const fs::path& below, const std::string& pattern,
                const fs::path& base, const ExecParams& params, std::vector<BatchFile>& files) {
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  // With `error` passed, a folder that cannot be opened gives no entries instead of throwing.
  for (const auto& entry : fs::directory_iterator(folder / below, error)) entries.push_back(entry);
  std::sort(entries.begin(), entries.end());
  bool any = false;
  for (const auto& entry : entries) {
    const std::string leaf = entry.path().filename().string();
    if (entry.is_directory(error)) {
      // Sub-folder names are not held against the pattern. The |= always makes the call, even when
      // `any` is already true.
      if (params.recurse) any |= AddMatches(folder, below / leaf, pattern, base, params, files);
    } else if (MatchesPattern(pattern, leaf)) {
      any |= AddFile(entry.path(), params.dropFolderNames ? leaf : KeptName(base, below / leaf),
                     files);
    }
  }
  return any;
}

}  // namespace

bool MatchesPattern(const std::string& pattern, const std::string& name) {
  if (Match(pattern.c_str(), name.c_str())) return true;
  const bool anyExtension =
      pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0;
  // "read*.*" takes "readme" because "read*" matches it; a name with a dot gets no second try.
  return anyExtension && name.find('.') == std::string::npos &&
         Match(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
}

std::vector<BatchFile> ExpandFileSpecs(
    const ExecParams& params, const std::function<void(const std::string&)>& nothingMatched) {
  std::vector<BatchFile> files;
  for (std::string spec : params.fileSpecs) {
    std::replace(spec.begin(), spec.end(), '\\', '/');
    const fs::path given(spec);
    // addFrom only decides where files are looked for; entry names are built from `given`, so it
    // never shows up in them.
    const fs::path path =
        given.is_absolute() || params.addFrom.empty() ? given : fs::path(params.addFrom) / given;
    std::error_code error;
    bool any = false;
    // Only the last part may hold wildcards; those in a folder name are taken literally.
    if (HasWildcard(given.filename().string())) {
      any = AddMatches(path.parent_path(), {}, given.filename().string(), given.parent_path(),
                       params, files);
    } else if (fs::is_directory(path, error)) {
      any = AddMatches(path, {}, "*", given, params, files);
    } else {
      any = AddFile(path, params.dropFolderNames ? given.filename().string() : KeptName(given, {}),
                    files);
    }
    if (!any && nothingMatched) nothingMatched(spec);
  }
  return files;
}

}  // namespace platform::zipdll
