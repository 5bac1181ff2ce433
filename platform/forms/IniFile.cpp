/*
 * Reads a whole ini file into a flat list of entries: the constructor loads the bytes, DecodeText
 * turns them into UTF-8 and Parse splits them into lines. Section and key names are upper-cased
 * both when stored and when looked up, which is what makes ReadString ignore case.
 */
#include "platform/forms/IniFile.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/automation/Exceptions.h"
#include "platform/os/CodePage.h"
#include "platform/os/SystemError.h"
#include "platform/os/Unicode.h"

namespace platform::forms {
namespace {

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // For "  a b " first is 2 and the last non-blank is 4, so 3 characters are kept.
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string_view Unquote(std::string_view value) {
  // The length test keeps a lone quote from matching itself. One pair is removed at most.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// The file's bytes as UTF-8 text, by its byte-order mark or else as the system code page.
std::string DecodeText(const std::string& bytes) {
  if (bytes.starts_with("\xFF\xFE")) {
    // Two bytes per unit, low byte first: 41 00 gives 'A'. An odd last byte is dropped by the
    // division.
    std::u16string units((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                       static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
    return os::Utf16ToUtf8(units);
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) return bytes.substr(3);
  return os::AnsiToUtf8(bytes);
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
  std::error_code error;
  const auto type = std::filesystem::status(fileName_, error).type();
  // Leaves the entries empty, so every ReadString returns its default.
  if (type == std::filesystem::file_type::not_found) return;
  if (type == std::filesystem::file_type::directory)
    throw zolt::EInOutError("Cannot read the ini file " + fileName_ + ": it is a folder");
  std::ifstream in(fileName_, std::ios::binary);
  if (!in)
    throw zolt::EInOutError("Cannot read the ini file " + fileName_ + ": " +
                            os::SystemErrorMessage(errno));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw zolt::EInOutError("Cannot read the ini file " + fileName_);
  Parse(DecodeText(bytes.str()));
}

void TIniFile::Parse(std::string_view text) {
  std::string section;
  bool inSection = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // "[Main]" has its bracket at 5 and yields 4 characters. With no closing bracket the rest of
      // the line is the name; text after a bracket is ignored.
      section = os::UpperCase(Trim(
          line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      inSection = true;
      continue;
    }
    const size_t equals = line.find('=');
    // Lines before the first header are dropped. The flag is separate from the name because "[]"
    // opens a section whose name is empty.
    if (!inSection || equals == std::string_view::npos) continue;
    // Splits at the first '=', so a value may contain more of them. Trimming comes before
    // unquoting, which keeps blanks inside quotes.
    entries_.push_back({section, os::UpperCase(Trim(line.substr(0, equals))),
                        std::string(Unquote(Trim(line.substr(equals + 1))))});
  }
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
  const std::string wantedSection = os::UpperCase(section), wantedKey = os::UpperCase(key);
  // Entries are in file order, so the first match wins.
  for (const Entry& entry : entries_)
    if (entry.section == wantedSection && entry.key == wantedKey) return entry.value;
  return std::string(defaultValue);
}

}  // namespace platform::forms
