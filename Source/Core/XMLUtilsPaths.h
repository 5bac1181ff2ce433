#pragma once
// Path arithmetic on '/' paths, as the configuration loaders use it. A '\' coming from
// configuration or documents counts as '/'; a path is absolute when it starts with '/'. No file
// is touched, except that the program's own file name is asked for once. Thread-safe.

#include <initializer_list>
#include <string>
#include <string_view>

namespace zolt {
class TWideStrings;
}

namespace zolt::XMLUtils {

// folder and name joined by one '/': a non-empty folder gets a trailing '/', one leading '/' of
// name goes. With keepTrailingSlash a non-empty result ends with '/', without it one trailing
// '/' is removed.
std::string CombinePath(std::string_view folder, std::string_view name,
                        bool keepTrailingSlash = false);

// The first part, then each further part joined with CombinePath from left to right.
std::string CombinePaths(std::initializer_list<std::string_view> parts,
                         bool keepTrailingSlash = false);

// Every '\' as '/'.
std::string BackslashesToSlashes(std::string_view path);

// Whether name can stand as one file or folder name inside a folder, so that a name from
// outside never reaches another folder: not empty, not "." or "..", without '/', '\' or NUL.
bool IsPlainFileName(std::string_view name);

// True unless the path (read with '\' as '/') starts with '/'.
bool IsRelativePath(std::string_view path);

// Whether path (absolute, '\' read as '/') lies inside folder (absolute) once "." and ".."
// are resolved as written, so that a name built from outside values cannot climb out of it.
// Links are not followed. False for a relative path or folder.
bool IsPathInside(std::string_view path, std::string_view folder);

// The extension of a file name: from its last '.' after the last '/' or '\' to the end, dot
// included; empty without one.
std::string ExtractFileExt(std::string_view fileName);
// fileName with its extension (ExtractFileExt) replaced by extension, which carries its dot; the
// name without an extension gets extension appended.
std::string ChangeFileExt(std::string_view fileName, std::string_view extension);
// A relative path joined to base; any other as it is; '\' read as '/'.
std::string ExpandPath(std::string_view path, std::string_view base);

// text with each absolute path in it (a '/' at the start of text or after a blank, quote,
// bracket, parenthesis or '=', followed by at least two names) written relative to rootFolder
// when it lies inside it, else as its last name alone: what a message may show to someone who
// must not learn the server's folders. A URL's path ("http://host/a/b") is no such path.
std::string WithoutAbsolutePaths(std::string_view text, std::string_view rootFolder);

// Clears list, then adds the pieces of path (read with '\' as '/') cut after every '/' (each
// keeping its '/'), and the rest after the last '/' when it is not empty. folder is the path up
// to and including its last '/' (empty without one).
void SplitPath(std::string_view path, TWideStrings& list, std::string& folder);

// path resolved against a list made by SplitPath: each leading "../" drops one entry from the
// end of folders, then what remains of the path is joined to the entries left.
void ResolveRelativePath(std::string_view path, const TWideStrings& folders, std::string& result);

// The running program's full file name, read once and kept for the life of the process. Throws
// EInOutError when the system cannot tell it.
const std::string& ModuleFileName();
// The folder of ModuleFileName, with its trailing '/'.
std::string ModuleDir();

}  // namespace zolt::XMLUtils
