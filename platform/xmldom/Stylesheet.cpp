#include "platform/xmldom/Stylesheet.h"

#include <libexslt/exslt.h>
#include <libxslt/extensions.h>
#include <libxslt/extra.h>
#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstddef>
#include <mutex>
#include <string_view>

#include "platform/xmldom/ErrorCapture.h"
#include "platform/xmldom/Errors.h"
#include "platform/xmldom/LibXml.h"
#include "platform/xmldom/Tree.h"

namespace platform::xmldom {
namespace {

using automation::HandlePtr;
using TransformContextPtr = HandlePtr<xsltTransformContext, xsltFreeTransformContext>;
using OutputPtr = HandlePtr<xmlOutputBuffer, xmlOutputBufferClose>;

constexpr const char* kMsxslNamespace = "urn:schemas-microsoft-com:xslt";

void EnsureXslt() {
  static std::once_flag once;
  std::call_once(once, [] {
    detail::EnsureLibrary();
    xsltInit();
    exsltRegisterAll();
    // Style sheets written for the original engine build node-sets with msxsl:node-set.
    xsltRegisterExtModuleFunction(BAD_CAST "node-set", BAD_CAST kMsxslNamespace,
                                  xsltFunctionNodeSet);
    xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    xsltSetDefaultSecurityPrefs(prefs);
    detail::InstallXsltErrorSink();
  });
}

std::string Explain(const detail::ErrorCapture& capture, const char* fallback) {
  const std::string messages = capture.Messages();
  return messages.empty() ? fallback : messages;
}

// The document libxslt transforms: a copy of the whole document, or a new document holding a
// copy of the node's subtree.
detail::DocPtr SourceCopy(xmlNode* input) {
  if (input->type == XML_DOCUMENT_NODE)
    return detail::DocPtr(xmlCopyDoc(reinterpret_cast<xmlDoc*>(input), 1));
  switch (input->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      break;
    default:
      throw EDOMError("A node of this type cannot be transformed");
  }
  detail::DocPtr doc(xmlNewDoc(BAD_CAST "1.0"));
  if (!doc) throw EDOMError("Out of memory");
  if (input->doc && input->doc->URL) doc->URL = xmlStrdup(input->doc->URL);
  xmlNode* copy = xmlDocCopyNode(input, doc.get(), 1);
  if (!copy) throw EDOMError("The node cannot be copied");
  xmlAddChild(reinterpret_cast<xmlNode*>(doc.get()), copy);
  return doc;
}

// True when an attribute of the style sheet document names `word` (in an expression or a value
// template).
bool MentionsIn(xmlDoc* doc, std::string_view word) {
  if (!doc) return false;
  return !detail::AllInSubtree(reinterpret_cast<xmlNode*>(doc), [word](xmlNode* node) {
    if (node->type != XML_ELEMENT_NODE) return true;
    for (xmlAttr* attr = node->properties; attr; attr = attr->next)
      for (const xmlNode* text = attr->children; text; text = text->next)
        if (text->content &&
            std::string_view(reinterpret_cast<const char*>(text->content)).find(word) !=
                std::string_view::npos)
          return false;
    return true;
  });
}

// True when running the style sheet leaves its source document as it was, so that a document
// may be transformed where it stands: no white-space stripping (it unlinks and frees text
// nodes), no keys and no generate-id() (both leave flags on the source nodes), and no dynamic
// evaluation that could call either. Every imported and included sheet counts.
bool LeavesSourceAlone(xsltStylesheet* sheet) {
  for (xsltStylesheet* style = sheet; style; style = xsltNextImport(style)) {
    if (style->stripSpaces || style->stripAll || style->keys) return false;
    if (MentionsIn(style->doc, "generate-id") || MentionsIn(style->doc, "evaluate")) return false;
    for (xsltDocument* included = style->docList; included; included = included->next)
      if (MentionsIn(included->doc, "generate-id") || MentionsIn(included->doc, "evaluate"))
        return false;
  }
  return true;
}

// True when the document order XPath reads from the elements' numbers (given when a document is
// parsed) is the order of the tree: the numbers grow along it, unnumbered elements aside. A tree
// edited so that they do not sorts apart from its copy, which carries no numbers.
bool OrderNumbersHold(xmlDoc* doc) {
  std::ptrdiff_t last = 0;
  return detail::AllInSubtree(reinterpret_cast<xmlNode*>(doc), [&last](xmlNode* node) {
    if (node->type != XML_ELEMENT_NODE) return true;
    const auto number = -reinterpret_cast<std::ptrdiff_t>(node->content);
    if (number <= 0) return true;
    if (number <= last) return false;
    last = number;
    return true;
  });
}

}  // namespace

Stylesheet::~Stylesheet() { xsltFreeStylesheet(sheet_); }

automation::Ref<Stylesheet> Stylesheet::Compile(const Document& document) {
  EnsureXslt();
  detail::ErrorCapture capture;
  detail::DocPtr copy(xmlCopyDoc(document.Raw(), 1));
  if (!copy) throw EDOMError("Out of memory");
  xsltStylesheet* sheet = xsltParseStylesheetDoc(copy.get());
  if (!sheet)
    throw EDOMError("The style sheet cannot be compiled: " +
                    Explain(capture, "it is not a valid XSLT style sheet"));
  copy.release();  // the compiled style sheet owns it now
  return automation::Ref<Stylesheet>(new Stylesheet(sheet, LeavesSourceAlone(sheet)));
}

automation::Ref<Stylesheet> Stylesheet::FromParsed(const Document& document,
                                                   const ParseError& error) {
  if (error.Failed())
    throw EDOMError("The style sheet cannot be parsed: " + error.reason + " (line " +
                    std::to_string(error.line) + ")");
  return Compile(document);
}

automation::Ref<Stylesheet> Stylesheet::FromText(std::string_view xsl) {
  const automation::Ref<Document> document = Document::Create();
  return FromParsed(*document, document->LoadXML(xsl));
}

automation::Ref<Stylesheet> Stylesheet::FromFile(const std::string& path) {
  const automation::Ref<Document> document = Document::Create();
  return FromParsed(*document, document->Load(path));
}

std::string Stylesheet::Transform(const Node& input) const {
  if (!input) throw EDOMError("No node to transform");
  EnsureXslt();
  detail::ErrorCapture capture;
  // A whole document that the style sheet leaves as it was is read where it stands; anything
  // else goes through a private copy.
  xmlNode* raw = input.Raw();
  detail::DocPtr copy;
  xmlDoc* source = nullptr;
  if (raw->type == XML_DOCUMENT_NODE && leavesSourceAlone_ &&
      OrderNumbersHold(reinterpret_cast<xmlDoc*>(raw))) {
    source = reinterpret_cast<xmlDoc*>(raw);
  } else {
    copy = SourceCopy(raw);
    if (!copy) throw EDOMError("Out of memory");
    source = copy.get();
  }
  TransformContextPtr context(xsltNewTransformContext(sheet_, source));
  if (!context) throw EDOMError("Out of memory");
  detail::DocPtr result(
      xsltApplyStylesheetUser(sheet_, source, nullptr, nullptr, nullptr, context.get()));
  if (!result || context->state != XSLT_STATE_OK)
    throw EDOMError("The transformation failed: " + Explain(capture, "unknown error"));
  // No encoder: the output stays UTF-8 whatever encoding the style sheet's output names.
  OutputPtr output(xmlAllocOutputBuffer(nullptr));
  if (!output || xsltSaveResultTo(output.get(), result.get(), sheet_) < 0)
    throw EDOMError("The transformation's output cannot be written");
  xmlOutputBufferFlush(output.get());
  return std::string(reinterpret_cast<const char*>(xmlOutputBufferGetContent(output.get())),
                     xmlOutputBufferGetSize(output.get()));
}

std::string Stylesheet::OutputEncoding() const {
  const xmlChar* encoding = nullptr;
  XSLT_GET_IMPORT_PTR(encoding, sheet_, encoding)
  return encoding ? std::string(reinterpret_cast<const char*>(encoding)) : std::string();
}

}  // namespace platform::xmldom
