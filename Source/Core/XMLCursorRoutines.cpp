// The unit-level routines of XMLCursor: the document factory, the parse-error message and the
// folder creation that Save uses.
#include <filesystem>
#include <system_error>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLUtilsPaths.h"

namespace zolt::XMLCursor {

namespace xmldom = platform::xmldom;

namespace {

constexpr std::string_view kLineBreak = "\r\n";

// Moves at past `expected` when the text there is it.
bool Skip(std::string_view text, size_t& at, std::string_view expected) {
  if (text.compare(at, expected.size(), expected) != 0) return false;
  at += expected.size();
  return true;
}

// Moves at past a decimal number, with its sign when negative.
bool SkipNumber(std::string_view text, size_t& at) {
  if (at < text.size() && text[at] == '-') ++at;
  const size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at > digits;
}

// Where the quoted source line of the parse error whose "Error " starts at `at` begins: after
// its position line. npos when the text there is not such an error.
size_t SourceLineStart(std::string_view text, size_t at) {
  if (!Skip(text, at, "Error ") || !SkipNumber(text, at) || !Skip(text, at, " on line ") ||
      !SkipNumber(text, at) || !Skip(text, at, ", char ") || !SkipNumber(text, at) ||
      !Skip(text, at, " in \""))
    return std::string_view::npos;
  const size_t end = text.find("\"\r\n", at);
  return end == std::string_view::npos ? end : end + 1 + kLineBreak.size();
}

}  // namespace

platform::automation::Ref<xmldom::Document> CreateDOMDocument() {
  return xmldom::Document::Create();
}

std::string ParseErrorMessage(const xmldom::ParseError& error) {
  std::string message = "Error ";
  message.append(std::to_string(error.code))
      .append(" on line ")
      .append(std::to_string(error.line))
      .append(", char ")
      .append(std::to_string(error.linePos))
      .append(" in \"")
      .append(error.url)
      .append("\"\r\n")
      .append(error.srcText)
      .append("\r\n")
      .append(error.reason);
  return message;
}

void RaiseParseError(const xmldom::ParseError& error) {
  if (error.code != 0) throw Exception(ParseErrorMessage(error));
}

std::string WithoutParseErrorSource(std::string_view text) {
  std::string result;
  size_t copied = 0;
  for (size_t at = text.find("Error "); at != std::string_view::npos;
       at = text.find("Error ", at + 1)) {
    const size_t source = SourceLineStart(text, at);
    if (source == std::string_view::npos) continue;
    // The quoted line holds no line break of its own.
    const size_t end = text.find(kLineBreak, source);
    if (end == std::string_view::npos) continue;
    result.append(text.substr(copied, source - copied));
    copied = end + kLineBreak.size();
    at = end;
  }
  return result.append(text.substr(copied));
}

void ForceDirectories(std::string_view folder) {
  if (folder.empty()) throw Exception("Cannot Create Blank Directory");
  std::string dir = XMLUtils::BackslashesToSlashes(folder);
  if (dir.back() == '/') dir.pop_back();
  if (dir.empty()) return;  // the root folder
  std::error_code error;
  if (std::filesystem::is_directory(dir, error)) return;
  const std::size_t separator = dir.find_last_of("/:");
  const std::string parent = separator == std::string::npos ? "" : dir.substr(0, separator + 1);
  if (parent == dir) return;  // a folder part that ends with ':' names itself
  if (!parent.empty()) ForceDirectories(parent);
  std::filesystem::create_directory(dir, error);  // a failure shows in the write that follows
}

}  // namespace zolt::XMLCursor
