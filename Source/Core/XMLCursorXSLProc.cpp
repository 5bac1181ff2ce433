/*
 * Compiles an XSL style sheet and runs it over the node a cursor stands on. Load parses the main
 * file, has ProcessImports walk the files it refers to and fill files_, and compiles last; LoadXML
 * compiles a string and leaves files_ empty. Process uses the compiled template_, and IsUpToDate
 * compares the ages kept in files_ with those on disk.
 */
#include "Source/Core/XMLCursorXSLProc.h"

#include <algorithm>
#include <vector>

#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "platform/xmldom/Document.h"

namespace zolt {

namespace {

using platform::automation::Ref;
using platform::xmldom::Document;
using platform::xmldom::Node;
using platform::xmldom::NodeType;

// The character-set META tag that the HTML output method writes into a text result; the text
// is re-encoded by whoever sends it, so the tag would name the wrong character set.
constexpr std::string_view kCharsetMeta =
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">";

std::string EmptyMessage(const std::string& fileName) {
  return "XSL document '" + fileName + "' is empty.";
}

// The folder of a file name: up to and including its last '/' or ':'.
std::string FolderOf(const std::string& fileName) {
  // "xsl/main.xsl" gives "xsl/"; a bare "main.xsl" gives an empty folder, so references from it
  // stay as written.
  const size_t end = fileName.find_last_of("/:");
  return end == std::string::npos ? std::string() : fileName.substr(0, end + 1);
}

Ref<Document> LoadStyleSheetDocument(const std::string& fileName, bool raiseParseError) {
  Ref<Document> document = Document::Create();
  const platform::xmldom::ParseError error = document->Load(fileName);
  // Must come before the root element test, or a parse error that leaves no root would be reported
  // as an empty document.
  if (raiseParseError) XMLCursor::RaiseParseError(error);
  if (!document->DocumentElement()) throw Exception(EmptyMessage(fileName));
  return document;
}

}  // namespace

void TXSLProc::Load(std::string_view fileName) {
  fileName_ = std::string(fileName);
  try {
    files_.Clear();
    const Ref<Document> document = LoadStyleSheetDocument(fileName_, true);
    files_.AddData(fileName_, XMLUtils::FileAge64(fileName_));
    std::vector<std::string> chain{fileName_};
    ProcessImports(*document, chain);
    // Only the main document is compiled; those read by ProcessImports serve to record ages and
    // find cycles. An exception before this assignment leaves the former template_ in use.
    template_ = platform::xmldom::Stylesheet::Compile(*document);
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXSLProc.Load - " + fileName_);
  }
}

void TXSLProc::ProcessImports(const Document& document, std::vector<std::string>& chain) {
  // A copy, because the push_back further down may reallocate chain and would leave a reference
  // dangling.
  const std::string includingFile = chain.back();
  for (Node child = document.DocumentElement().FirstChild(); child; child = child.NextSibling()) {
    if (child.Type() != NodeType::Element) continue;
    const std::string name = child.Name();
    if (name != "xsl:import" && name != "xsl:include") continue;
    // Declared outside the try so that the handler can name the file; still empty there when href
    // is missing or empty.
    std::string reference;
    try {
      const std::optional<std::string> href = child.GetAttribute("href");
      if (!href) throw Exception("href attribute missing on xsl:import/xsl:include");
      if (href->empty()) throw Exception("href attribute empty on xsl:import / xsl:include");
      reference = *href;
      // With "xsl/main.xsl" including "parts\a.xsl", this gives "xsl/parts\a.xsl" and the next
      // line "xsl/parts/a.xsl", the spelling that chain and files_ are searched for.
      if (reference.front() != '/') reference = FolderOf(includingFile) + reference;
      std::replace(reference.begin(), reference.end(), '\\', '/');
      // A file that imports itself through others cannot be compiled (the engine would recurse
      // without end): the load fails, with the files recorded so far.
      if (std::find(chain.begin(), chain.end(), reference) != chain.end())
        throw Exception("XSL document '" + reference + "' imports or includes itself.");
      // Each file is recorded once.
      if (files_.IndexOf(reference) >= 0) continue;
      // Parse errors are not raised for an imported file; it fails here only when it has no root
      // element.
      const Ref<Document> imported = LoadStyleSheetDocument(reference, false);
      files_.AddData(reference, XMLUtils::FileAge64(reference));
      chain.push_back(reference);
      ProcessImports(*imported, chain);
      // Once its subtree is done the file leaves chain but stays in files_, so a second branch
      // that names it skips it instead of reporting a cycle.
      chain.pop_back();
    } catch (const Exception& e) {
      XMLUtils::Reraise(e, "TXSLProc.Load.ProcessImports - XSL processing - " + reference);
    }
  }
}

void TXSLProc::LoadXML(std::string_view xsl) {
  try {
    fileName_.clear();
    files_.Clear();
    const Ref<Document> document = Document::Create();
    XMLCursor::RaiseParseError(document->LoadXML(xsl));
    if (!document->DocumentElement()) throw Exception("XSL document is empty.");
    template_ = platform::xmldom::Stylesheet::Compile(*document);
  } catch (const Exception& e) {
    e.RaiseWithMessage("TXSLProc.LoadXML - " + e.Message());
  }
}

std::string TXSLProc::Process(const IXMLCursor::Ref& cursor) {
  std::string text;
  const auto internal = platform::automation::QueryInterface<IXMLCursorInternal>(cursor);
  if (!internal) return text;
  try {
    // Load stores fileName_ before anything can fail, so after a failed first load this tries the
    // same file again.
    if (!template_) Load(fileName_);
    const Node node = internal->GetNode();
    if (!node) throw Exception("The cursor has no current node");
    // The root element's parent is the document node, which has no parent, so the whole document
    // is transformed; a child of the root has a grandparent and is transformed alone.
    const bool nested = node.Parent() && node.Parent().Parent();
    text = template_->Transform(nested ? node : cursor->Document()->DocumentNode());
    if (const size_t meta = text.find(kCharsetMeta); meta != std::string::npos)
      text.erase(meta, kCharsetMeta.size());
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXSLProc.Process - XSL processing - " + fileName_);
  }
  return text;
}

std::string TXSLProc::OutputEncoding() {
  return template_ ? template_->OutputEncoding() : std::string();
}

bool TXSLProc::IsUpToDate() {
  if (!XMLCursor::CheckFileAgeOn) return true;
  try {
    // Compares for inequality, so a file replaced by an older one counts as changed too.
    for (const TWideStringItem& file : files_.Items())
      if (XMLUtils::FileAgeChecked(file.FString) != file.FData) return false;
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXSLProc.IsUpToDate - FileName=" + fileName_);
  }
  return true;
}

}  // namespace zolt
