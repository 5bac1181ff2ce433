/*
 * Joins, splits, compares and shortens paths as text, without looking at the disk; only
 * ModuleFileName asks the system. Most routines that take a path from outside turn backslashes
 * into slashes first, so the later steps look for '/' alone. CombinePath is the common joint:
 * expanding, resolving and shortening rely on its rule of one slash between parts.
 */
#include "Source/Core/XMLUtilsPaths.h"

#include <algorithm>
#include <filesystem>

#include "Source/Core/WideStrings.h"
#include "platform/os/Process.h"

namespace zolt::XMLUtils {

// "a/" and "/b/" give "a/b", or "a/b/" with keepTrailingSlash. An empty folder adds no slash in
// front of name.
std::string CombinePath(std::string_view folder, std::string_view name, bool keepTrailingSlash) {
  std::string result(folder);
  if (!result.empty() && result.back() != '/') result.push_back('/');
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  result.append(name);
  if (keepTrailingSlash) {
    if (!result.empty() && result.back() != '/') result.push_back('/');
  } else if (!result.empty() && result.back() == '/') {
    result.pop_back();
  }
  return result;
}

std::string CombinePaths(std::initializer_list<std::string_view> parts, bool keepTrailingSlash) {
  std::string result;
  // The first part is taken as it stands, so a single part keeps or lacks its final slash whatever
  // keepTrailingSlash says.
  for (auto part = parts.begin(); part != parts.end(); ++part)
    result =
        part == parts.begin() ? std::string(*part) : CombinePath(result, *part, keepTrailingSlash);
  return result;
}

std::string BackslashesToSlashes(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

bool IsPlainFileName(std::string_view name) {
  // The length 3 is needed because the set holds a zero character, at which a plain literal would
  // end.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool IsRelativePath(std::string_view path) {
  return path.empty() || (path.front() != '/' && path.front() != '\\');
}

bool IsPathInside(std::string_view path, std::string_view folder) {
  // Both sides are normalised before the comparison, so "/a/b/../c" becomes "/a/c" and is not
  // inside "/a/b".
  const std::filesystem::path file =
      std::filesystem::path(BackslashesToSlashes(path)).lexically_normal();
  std::string base =
      std::filesystem::path(BackslashesToSlashes(folder)).lexically_normal().string();
  if (IsRelativePath(file.string()) || IsRelativePath(base)) return false;
  // Without the final slash "/data2/x" would pass as inside "/data". It also means that the folder
  // is not inside itself.
  if (!base.ends_with('/')) base += '/';
  return file.string().starts_with(base);
}

namespace {

// Where the extension of fileName starts; its size without one.
size_t ExtensionStart(std::string_view fileName) {
  // Slashes are searched along with the dot, so a dot in a folder's name does not count: "a.b/c"
  // has no extension, "x.tar.gz" has ".gz".
  const size_t dot = fileName.find_last_of("./\\");
  return dot == std::string_view::npos || fileName[dot] != '.' ? fileName.size() : dot;
}

}  // namespace

std::string ExtractFileExt(std::string_view fileName) {
  return std::string(fileName.substr(ExtensionStart(fileName)));
}

std::string ChangeFileExt(std::string_view fileName, std::string_view extension) {
  std::string result(fileName.substr(0, ExtensionStart(fileName)));
  result += extension;
  return result;
}

namespace {

bool StartsAPath(std::string_view text, size_t at) {
  if (text[at] != '/') return false;
  return at == 0 || std::string_view(" \t\r\n\"'[(=").find(text[at - 1]) != std::string_view::npos;
}

bool EndsAPath(char c) { return std::string_view(" \t\r\n\"'])<>,;").find(c) != std::string_view::npos; }

}  // namespace

std::string WithoutAbsolutePaths(std::string_view text, std::string_view rootFolder) {
  // Ends in one slash, or is empty for an empty rootFolder; the tests against root below then fail
  // and each path is cut to its last name.
  const std::string root = CombinePath(BackslashesToSlashes(rootFolder), "", true);
  std::string result;
  size_t at = 0;
  while (at < text.size()) {
    if (!StartsAPath(text, at)) {
      result += text[at++];
      continue;
    }
    size_t end = at;
    while (end < text.size() && !EndsAPath(text[end])) ++end;
    const std::string_view written = text.substr(at, end - at);
    at = end;
    std::string_view path = written;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // With root "/srv/app/", "/srv/app/x/y.xml" becomes "x/y.xml", "/srv/app" becomes "." and
    // "/etc/z.conf" becomes "z.conf". A path that leaves the root through ".." fails IsPathInside
    // and also keeps only its last name.
    const size_t last = path.find_last_of('/');
    if (last == 0)  // "/List", "/": names no folder
      result += written;
    else if (std::string(path) + "/" == root)
      result += '.';
    else if (!root.empty() && path.starts_with(root) && IsPathInside(path, root))
      result += path.substr(root.size());
    else
      result += path.substr(last + 1);
  }
  return result;
}

std::string ExpandPath(std::string_view path, std::string_view base) {
  const std::string normal = BackslashesToSlashes(path);
  return IsRelativePath(normal) ? CombinePath(BackslashesToSlashes(base), normal) : normal;
}

void SplitPath(std::string_view rawPath, TWideStrings& list, std::string& folder) {
  const std::string normal = BackslashesToSlashes(rawPath);
  const std::string_view path = normal;
  list.Clear();
  size_t from = 0;
  for (size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', from)) {
    // Each piece keeps its slash, so the pieces joined give the path again: "a/b/c.xml" gives
    // "a/", "b/" and "c.xml", with folder "a/b/".
    list.Add(path.substr(from, slash + 1 - from));
    from = slash + 1;
  }
  if (from < path.size()) list.Add(path.substr(from));
  folder.assign(path.substr(0, from));
}

void ResolveRelativePath(std::string_view path, const TWideStrings& folders, std::string& result) {
  int n = folders.Count();
  std::string rest = BackslashesToSlashes(path);
  std::string_view relative = rest;
  // Each leading "../" drops one entry from the end of folders: "/", "a/", "b/" with "../c.xml"
  // give "/a/c.xml". Going up further than there are entries leaves just the rest of the path.
  while (relative.starts_with("../")) {
    --n;
    relative.remove_prefix(3);
  }
  result.clear();
  for (int i = 0; i < n; ++i) result += folders.Strings(i);
  result = CombinePath(result, relative);
}

const std::string& ModuleFileName() {
  // Asked once; the initialisation of a local static is thread-safe.
  static const std::string name = platform::os::ProgramFileName();
  return name;
}

std::string ModuleDir() {
  const std::string& name = ModuleFileName();
  // Keeps the final slash. Without a slash, npos + 1 wraps to 0 and the result is empty.
  return name.substr(0, name.rfind('/') + 1);
}

}  // namespace zolt::XMLUtils
