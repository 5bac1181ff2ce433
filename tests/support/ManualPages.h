#pragma once
// Reads the manual's Markdown pages (docs/ in the source tree) so that a test can check that each
// name the code registers has its entry there.
//
// An entry is a heading or a table row that names the entry in backticks:
//   ### `xmlgram:set`            a heading (any level) with `name` anywhere in its text
//   | `logout` | ... |          a table row whose first cell holds `name`
// Names compare exactly (case and all); `name` inside running text is not an entry.

#include <cstddef>
#include <sstream>
#include <string>

#include "tests/TestFiles.h"

namespace zolt::testsupport {

// The text of docs/<fileName>; empty when it cannot be read.
inline std::string ReadManual(const std::string& fileName) {
  return ReadFile(std::string(ZOLT_SOURCE_DIR) + "/docs/" + fileName);
}

// Whether a heading or a table's first cell in `text` names `name` in backticks.
inline bool ManualNames(const std::string& text, const std::string& name) {
  const std::string quoted = "`" + name + "`";
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    if (line[start] == '#') {
      if (line.find(quoted, start) != std::string::npos) return true;
    } else if (line[start] == '|') {
      const std::size_t cellEnd = line.find('|', start + 1);
      const std::string firstCell = line.substr(start + 1, cellEnd == std::string::npos
                                                                ? std::string::npos
                                                                : cellEnd - start - 1);
      if (firstCell.find(quoted) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace zolt::testsupport
