/*
 * Loading reads the main file into the shared cursor, then walks the tree depth first and swaps
 * each import for the nodes it selects. The walk and the replacement call each other, and both
 * return how many sibling nodes now stand where one stood, so their callers can step over the
 * result in a child list that changes under them. The stack of open imports stops endless
 * recursion, and the folder for relative references changes with the file being resolved.
 */
#include "Source/Server/App/XMLDocument.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"

namespace zolt {

namespace {

// Keeps the trailing slash, so "/app/x.xml" gives "/app/"; a bare name gives an empty string.
std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

// One name per file for the cycle check: links and "..", "." resolved as far as the file exists.
std::string Identity(const std::string& fileName) {
  std::error_code ignored;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(fileName, ignored);
  // weakly_canonical returns an empty path on error; the name is then only tidied as text, without
  // following links.
  return canonical.empty() ? std::filesystem::path(fileName).lexically_normal().string()
                           : canonical.string();
}

// The position of node among its parent's children.
int ChildIndex(const platform::xmldom::Node& node) {
  // Text and comments count too, so the index fits the full child list.
  int index = 0;
  for (platform::xmldom::Node sibling = node.PreviousSibling(); sibling;
       sibling = sibling.PreviousSibling())
    ++index;
  return index;
}

bool IsImport(const IXMLCursor& node) {
  const platform::xmldom::Node current = node.Node();
  return current && current.Type() == platform::xmldom::NodeType::Element &&
         current.Name() == "Import";
}

}  // namespace

TXMLDocument::TXMLDocument() : Cursor(platform::automation::MakeRef<TXMLCursor>()) {
  Files.SetCaseSensitive(true);
}

void TXMLDocument::LoadXMLFile(const std::string& fileName) {
  try {
    // Tested before any member changes, so a missing file leaves the previous document intact.
    if (!XMLUtils::FileExists(fileName)) throw EInOutError("File not found - FileName=" + fileName);
    FileName = fileName;
    Files.Clear();
    resolving_.clear();
    Cursor->Load(fileName);
    AddFile(fileName);
    ParseToImport(*Cursor, fileName);
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLDocument.LoadXMLFile");
  }
}

void TXMLDocument::ParseToImport(IXMLCursor& node, const std::string& fileName) {
  Resolve(node, fileName);
}

void TXMLDocument::AddFile(const std::string& fileName) {
  const std::string name = std::filesystem::path(fileName).lexically_normal().string();
  if (Files.IndexOf(name) < 0) Files.AddData(name, XMLUtils::FileAge64(name));
}

bool TXMLDocument::IsKeptImport(const IXMLCursor& node) const {
  if (KeepImportsOf.empty()) return false;
  const platform::xmldom::Node parent = node.Node().Parent();
  if (!parent || parent.Type() != platform::xmldom::NodeType::Element) return false;
  const std::string parentName(parent.Name());
  return std::find(KeepImportsOf.begin(), KeepImportsOf.end(), parentName) != KeepImportsOf.end();
}

int TXMLDocument::Resolve(IXMLCursor& node, const std::string& fileName) {
  if (IsImport(node)) return IsKeptImport(node) ? 1 : ResolveImport(node, fileName);
  // Child nodes, text included; the list is live, so replaced Imports shift what follows.
  const IXMLCursor::Ref children = node.Select("*");
  for (int i = 0; i < children->Count();) {
    children->MoveTo(i);
    i += Resolve(*children, fileName);
  }
  return 1;
}

int TXMLDocument::ResolveImport(IXMLCursor& node, const std::string& fileName) {
  std::string href;
  std::string path;
  try {
    href = node.GetValue("HRef");
    path = node.GetValue("NodePath");
    if (path.empty()) path = node.GetValue("Select");
    if (href.empty())
      throw Exception("Missing HRef value in <Import> element in file \"" + fileName + "\".");
    href = XMLUtils::ExpandPath(href, FolderOf(fileName));

    // The same Import met again inside its own nodes would be resolved without end.
    const std::string key = Identity(href) + '\n' + path;
    // The path is part of the key, so a file may import another part of itself.
    for (const std::string& open : resolving_)
      if (open == key) throw Exception("Import cycle: file \"" + href + "\" imports itself");

    const auto imported = platform::automation::MakeRef<TXMLCursor>();
    imported->Load(href);
    const IXMLCursor::Ref selected = imported->Select(path);
    const int count = selected->Count();
    // The Import still stands, so it counts as one node; 0 would make the loop in Resolve meet it
    // again forever.
    if (count == 0) return 1;
    AddFile(href);

    // Taken before the replacement, while the Import still has its place among its siblings.
    const int index = ChildIndex(node.Node());
    node.ReplaceWithXMLCursor(selected);
    resolving_.push_back(key);
    // Pops on exceptions too, so a later sibling may import the same nodes without looking like a
    // cycle.
    struct Done {
      std::vector<std::string>& resolving;
      ~Done() { resolving.pop_back(); }
    } done{resolving_};
    int end = index + count;
    for (int i = index; i < end;) {
      node.MoveTo(i);
      const int now = Resolve(node, href);
      i += now;
      // With index 2 and count 3, end starts at 5; if node 3 expands to 4 nodes, i becomes 7 and
      // end 8, and the result is 6.
      end += now - 1;
    }
    return end - index;
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLDocument.ParseToImport - FileName: " + fileName + " HRef: " + href +
                             " NodePath: " + path);
  }
}

}  // namespace zolt
