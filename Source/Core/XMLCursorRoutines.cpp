// The unit-level routines of XMLCursor: the document factory, the parse-error message and the
// folder creation that Save uses.
#include <filesystem>
#include <system_error>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLUtilsPaths.h"

namespace zolt::XMLCursor {

namespace xmldom = platform::xmldom;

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
