#include "platform/xmldom/Stylesheet.h"

#include <libexslt/exslt.h>
#include <libxslt/extensions.h>
#include <libxslt/extra.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <mutex>

#include "platform/xmldom/ErrorCapture.h"
#include "platform/xmldom/Errors.h"
#include "platform/xmldom/LibXml.h"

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
  return automation::Ref<Stylesheet>(new Stylesheet(sheet));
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
  detail::DocPtr source = SourceCopy(input.Raw());
  if (!source) throw EDOMError("Out of memory");
  TransformContextPtr context(xsltNewTransformContext(sheet_, source.get()));
  if (!context) throw EDOMError("Out of memory");
  detail::DocPtr result(
      xsltApplyStylesheetUser(sheet_, source.get(), nullptr, nullptr, nullptr, context.get()));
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

}  // namespace platform::xmldom
