// File names of the file instructions: macros, the gram's folder, hashed folders, containment.

#include "Source/Instructions/FilePaths.h"

#include <filesystem>
#include <system_error>

#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/App/XMLApp.h"

namespace zolt::FilePaths {

namespace {

// The path with its existing part's links resolved and "." and ".." taken out.
std::string Canonical(const std::string& path) {
  // With an error code the call does not throw but gives an empty path, and the purely textual
  // clean-up then takes its place.
  std::error_code ignored;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ignored);
  return canonical.empty() ? std::filesystem::path(path).lexically_normal().string()
                           : canonical.string();
}

}  // namespace

bool IsPlainName(std::string_view value) {
  if (value == "." || value == "..") return false;
  // An empty value passes. The unsigned cast lets bytes from 0x80 up through, which would
  // otherwise compare as negative control characters.
  for (const char c : value)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return false;
  return true;
}

std::string Hashed(const std::string& name, int hashMod) {
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  const std::string last = name.substr(folder.size());
  const int number = XMLUtils::StrToIntDef(XMLUtils::ChangeFileExt(last, ""), -1);
  // Tested before the modulus, so a name without a number is returned even when hashMod is 0.
  if (number == -1) return name;
  if (hashMod == 0) throw EDivByZero("Division by zero");
  // For "a/250.xml" and 100 this gives "a/50/250.xml".
  return folder + std::to_string(number % hashMod) + "/" + last;
}

std::string Resolve(std::string_view fileName, IXMLContext* context, std::string_view gramFolder,
                    const THashing& hashing, const std::string& outsideMessage) {
  std::string expanded;
  size_t contextStart = std::string::npos;  // where the first context value went
  size_t pos = 0;
  for (size_t start = fileName.find("{$"); start != std::string_view::npos;
       start = fileName.find("{$", pos)) {
    const size_t end = fileName.find('}', start + 2);
    // An unclosed "{$" and all that follows stays in the name as written.
    if (end == std::string_view::npos) break;
    expanded.append(fileName.substr(pos, start - pos));
    const XMLApp::TMacroValue value =
        XMLApp::ResolveMacro(fileName.substr(start + 2, end - start - 2), context);
    if (!value.Configuration) {
      if (!IsPlainName(value.Text)) throw Exception(outsideMessage);
      if (contextStart == std::string::npos) contextStart = expanded.size();
    }
    expanded += value.Text;
    pos = end + 1;
  }
  expanded.append(fileName.substr(pos));
  if (expanded.empty()) return expanded;

  std::string name = XMLUtils::ExpandPath(expanded, gramFolder);
  // Hashing comes before the containment check, so the check sees the final path.
  if (hashing.Level > 0) name = Hashed(name, hashing.Mod);
  if (contextStart == std::string::npos) return name;

  const std::string written = XMLUtils::BackslashesToSlashes(expanded.substr(0, contextStart));
  // The folder ends at the last slash before the first context value: "docs/a{$Id}.xml" gives
  // "docs/". Without a slash rfind returns npos, adding 1 wraps to 0, and the empty text leaves
  // the gram's folder itself as the limit.
  const std::string folder =
      XMLUtils::ExpandPath(written.substr(0, written.rfind('/') + 1), gramFolder);
  if (!XMLUtils::IsPathInside(Canonical(name), Canonical(folder))) throw Exception(outsideMessage);
  return name;
}

}  // namespace zolt::FilePaths
