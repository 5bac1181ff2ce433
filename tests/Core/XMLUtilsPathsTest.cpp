/*
 * Checks the path helpers on plain strings: joining, containment, expansion, extensions,
 * splitting, walking up from a base, and shortening the absolute paths in a message. Most tests
 * loop over a table of cases and print the failing input. The pieces that SplitPath writes are the
 * base that ResolveRelativePath walks up from, so the tests of the second call the first. The last
 * test asks for the path of the running program and so depends on the test binary being called
 * test_core.
 */
#include <gtest/gtest.h>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsPaths.h"

namespace zolt::XMLUtils {
namespace {

// One slash joins the parts whether both, one or neither bring their own. An empty folder adds no
// slash and the name loses its leading one, so "" and "/x" give "x" and not a path from the root.
TEST(XMLUtilsPaths, CombinePathJoinsWithOneSlash) {
  struct Case {
    std::string folder, name;
    // True leaves the result ending in a slash, adding it if needed: "/data" and "sub" give
    // "/data/sub/". False drops a trailing slash, even one that came with the name. Two empty
    // parts stay empty even with true.
    bool keep;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"/data", "/x.xml", false, "/data/x.xml"},
           {"/data/", "x.xml", false, "/data/x.xml"},
           {"/data/", "", true, "/data/"},
           {"/data/", "", false, "/data"},
           {"", "/x", false, "x"},
           {"", "", true, ""},
           {"/data", "sub/", false, "/data/sub"},
           {"/data", "sub", true, "/data/sub/"},
           {"/", "etc", false, "/etc"},
       }) {
    EXPECT_EQ(CombinePath(c.folder, c.name, c.keep), c.expected) << c.folder << " + " << c.name;
  }
  EXPECT_EQ(CombinePaths({"/app", "conf/", "/a.xml"}), "/app/conf/a.xml");
  EXPECT_EQ(CombinePaths({"/app", "conf"}, true), "/app/conf/");
  EXPECT_EQ(CombinePaths({"only"}), "only");
}

// The comparison stops at whole folder names, so "/application" is not in "/app", and a folder is
// not inside itself. "/app/../etc/passwd" becomes "/etc/passwd" first and is therefore outside. A
// relative path is refused even when its folder is relative too.
TEST(XMLUtilsPaths, IsPathInsideResolvesDotsBeforeComparing) {
  struct Case {
    std::string path, folder;
    bool inside;
  };
  for (const Case& c : std::vector<Case>{
           {"/app/xsl/a.xsl", "/app", true},
           {"/app/xsl/a.xsl", "/app/", true},
           {"/app/./xsl/../a.xsl", "/app", true},
           {"\\app\\a.xsl", "/app", true},
           {"/app/../etc/passwd", "/app", false},
           {"/application/a.xsl", "/app", false},
           {"/app", "/app", false},
           {"app/a.xsl", "app", false},
       }) {
    EXPECT_EQ(IsPathInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
  }
}

TEST(XMLUtilsPaths, ExpandPathJoinsOnlyRelativePaths) {
  EXPECT_EQ(ExpandPath("sub/x.xml", "/app/"), "/app/sub/x.xml");
  EXPECT_EQ(ExpandPath("sub\\x.xml", "/app"), "/app/sub/x.xml");
  EXPECT_EQ(ExpandPath("/y.xml", "/app/"), "/y.xml");
  // A leading double backslash counts as absolute, so the server name is kept and the base folder
  // is not put in front.
  EXPECT_EQ(ExpandPath("\\\\server\\share\\f", "/app/"), "//server/share/f");
  EXPECT_TRUE(IsRelativePath("a/b"));
  EXPECT_TRUE(IsRelativePath(""));
  EXPECT_FALSE(IsRelativePath("/a"));
  EXPECT_EQ(BackslashesToSlashes("a\\b/c"), "a/b/c");
}

// A dot in a folder name starts no extension, with either kind of slash: "/app.d/page" has none,
// and changing it appends the new one. A final dot is itself the extension, so "page." becomes
// "page.Locales.xml" without a double dot.
TEST(XMLUtilsPaths, FileExtensionsStartAtTheLastDotOfTheLastName) {
  struct Case {
    std::string name, extension, changed;
  };
  for (const Case& c : std::vector<Case>{
           {"/app/a.xsl", ".xsl", "/app/a.Locales.xml"},
           {"a.print.xsl", ".xsl", "a.print.Locales.xml"},
           {"/app.d/page", "", "/app.d/page.Locales.xml"},
           {"app.d\\page", "", "app.d\\page.Locales.xml"},
           {"page.", ".", "page.Locales.xml"},
           {"", "", ".Locales.xml"},
       }) {
    EXPECT_EQ(ExtractFileExt(c.name), c.extension) << c.name;
    EXPECT_EQ(ChangeFileExt(c.name, ".Locales.xml"), c.changed) << c.name;
  }
}

TEST(XMLUtilsPaths, SplitPathKeepsEachSlash) {
  TWideStrings list;
  std::string folder;
  SplitPath("/a/b/c.xml", list, folder);
  EXPECT_EQ(list.CommaText(), "/,a/,b/,c.xml");
  EXPECT_EQ(folder, "/a/b/");
  // The list and folder are reused here, so SplitPath has to replace what the previous call left
  // in them.
  SplitPath("a/b/", list, folder);
  EXPECT_EQ(list.CommaText(), "a/,b/");
  EXPECT_EQ(folder, "a/b/");
  SplitPath("file", list, folder);
  EXPECT_EQ(list.CommaText(), "file");
  EXPECT_EQ(folder, "");
}

// "/a/b/c.xml" splits into "/", "a/", "b/" and "c.xml". Two parents drop "c.xml" and "b/", which
// leaves "/a/" before "x.xml". Five parents use up the four pieces, the root slash included, and
// the result is the bare name.
TEST(XMLUtilsPaths, ResolveRelativePathDropsOneEntryPerParent) {
  TWideStrings folders;
  std::string folder, result;
  SplitPath("/a/b/c.xml", folders, folder);
  struct Case {
    std::string path, expected;
  };
  for (const Case& c : std::vector<Case>{
           {"../../x.xml", "/a/x.xml"},  // the file piece counts as one entry
           {"..\\..\\x.xml", "/a/x.xml"},
           {"x.xml", "/a/b/c.xml/x.xml"},
           {"../../../../../x.xml", "x.xml"},
       }) {
    // Each case walks the same folders list, so the call must leave that list as it was.
    ResolveRelativePath(c.path, folders, result);
    EXPECT_EQ(result, c.expected) << c.path;
  }
  SplitPath("/a/b/", folders, folder);
  ResolveRelativePath("../x.xml", folders, result);
  EXPECT_EQ(result, "/a/x.xml");
}

// A path under the root keeps the part below it, and the root itself becomes ".". A path elsewhere
// keeps its last name: "/srv/app/../secret/key.pem" resolves to a place outside the root and shows
// as "key.pem". Addresses with a scheme, a single name such as "/List" and relative paths stay as
// they are.
TEST(XMLUtilsPaths, WithoutAbsolutePathsShowsNamesRelativeToTheRootOnly) {
  struct Case {
    std::string text, expected;
  };
  for (const Case& c : std::vector<Case>{
           {"TXMLCursor.Load FileName[/srv/app/Security.xml] does not exists",
            "TXMLCursor.Load FileName[Security.xml] does not exists"},
           {"Error in \"/srv/app/garage/List.xsl\", line 3", "Error in \"garage/List.xsl\", line 3"},
           {"/srv/app/garage/Book.xmlgram: bad", "garage/Book.xmlgram: bad"},
           {"cannot open /usr/share/zolt/Modules/XMLAdm/XML/Form.xsl", "cannot open Form.xsl"},
           {"(/srv/app/../secret/key.pem)", "(key.pem)"},
           {"Path=/srv/app/", "Path=."},
           {"Component \"/List\" not found.", "Component \"/List\" not found."},
           {"see http://127.0.0.1:8080/List/Page", "see http://127.0.0.1:8080/List/Page"},
           {"Réservé à 10 € : /srv/app/é/€.xml", "Réservé à 10 € : é/€.xml"},
           {"a/b/c stays", "a/b/c stays"},
       }) {
    EXPECT_EQ(WithoutAbsolutePaths(c.text, "/srv/app"), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace zolt::XMLUtils

namespace zolt::XMLUtils {
namespace {

TEST(XMLUtilsPaths, ModuleFileNameIsThisProgram) {
  const std::string& name = ModuleFileName();
  EXPECT_TRUE(name.ends_with("/test_core")) << name;
  // Comparing addresses shows that both calls return the same string object, not equal copies.
  EXPECT_EQ(&ModuleFileName(), &name);  // kept
  EXPECT_EQ(ModuleDir() + "test_core", name);
}

}  // namespace
}  // namespace zolt::XMLUtils
