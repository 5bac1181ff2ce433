#pragma once
// What the golden runners share: the canonical form of an XML text (C14N, parsed as the engine
// parses, so whitespace-only text and the declaration do not count) and the non-empty lines of
// a fixture's text file, the case folders of a runner and their test names.

#include <libxml/c14n.h>
#include <libxml/parser.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Source/Core/WideStrings.h"

namespace zolt::testsupport {

inline std::string Canonical(const std::string& xml) {
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "golden.xml", nullptr,
                    XML_PARSE_NOBLANKS | XML_PARSE_NONET),
      &xmlFreeDoc);
  if (!doc) return "<unparsable>" + xml;
  xmlChar* text = nullptr;
  const int size = xmlC14NDocDumpMemory(doc.get(), nullptr, XML_C14N_1_0, nullptr, 0, &text);
  std::string canonical = size >= 0 ? std::string(reinterpret_cast<char*>(text), size) : xml;
  xmlFree(text);
  return canonical;
}

inline std::vector<std::string> Lines(const std::string& text) {
  TWideStrings lines;
  lines.SetText(text);
  std::vector<std::string> result;
  for (int i = 0; i < lines.Count(); ++i)
    if (!lines.Strings(i).empty()) result.push_back(lines.Strings(i));
  return result;
}

// The names of the case folders inside root, sorted.
inline std::vector<std::string> CaseFolders(const std::filesystem::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A fixture folder's name as a test name.
inline std::string CaseTestName(std::string name) {
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace zolt::testsupport
