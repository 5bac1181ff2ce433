/*
 * Evaluates XPath expressions through one libxml2 context that lasts as long as the evaluator.
 * Select fetches the compiled form from the cache, or compiles it on first use, then evaluates it
 * against the given node and copies the resulting node pointers out. The context and cache are
 * shared, changing state, so calls on one evaluator must not overlap.
 */
#include "platform/xmldom/XPath.h"

#include <libxml/xpathInternals.h>

#include "platform/xmldom/ErrorCapture.h"
#include "platform/xmldom/Errors.h"

namespace platform::xmldom::detail {
namespace {

// Compiled expressions kept per document before the cache starts afresh.
constexpr std::size_t kCacheLimit = 512;

[[noreturn]] void RaiseXPathError(const std::string& xpath, const ErrorCapture& capture,
                                  const char* fallback) {
  std::string reason = capture.First() ? capture.First()->reason : fallback;
  throw EDOMError("Invalid XPath expression \"" + xpath + "\": " + reason);
}

}  // namespace

XPathEvaluator::XPathEvaluator(xmlDoc* doc) : context_(xmlXPathNewContext(doc)) {
  if (!context_) throw EDOMError("Out of memory");
}

void XPathEvaluator::SetNamespaces(std::vector<NamespaceDeclaration> declarations) {
  // Without this, prefixes from an earlier call would stay registered beside the new ones.
  xmlXPathRegisteredNsCleanup(context_.get());
  for (const NamespaceDeclaration& ns : declarations) {
    // XPath 1.0 has no default namespace: unprefixed names always mean no namespace.
    if (ns.prefix.empty()) continue;
    xmlXPathRegisterNs(context_.get(), Xml(ns.prefix), Xml(ns.uri));
  }
  cache_.clear();
}

xmlXPathCompExpr* XPathEvaluator::Compiled(const std::string& xpath) {
  if (const auto found = cache_.find(xpath); found != cache_.end()) return found->second.get();
  ErrorCapture capture;
  XPathCompiledPtr compiled(xmlXPathCtxtCompile(context_.get(), Xml(xpath)));
  if (!compiled) RaiseXPathError(xpath, capture, "syntax error");
  // Clearing frees every compiled expression, so a returned pointer is good only until the next
  // Compiled or SetNamespaces call. With 512 held, a new expression leaves a cache of one; one
  // that fails to compile evicts nothing.
  if (cache_.size() >= kCacheLimit) cache_.clear();
  return cache_.emplace(xpath, std::move(compiled)).first->second.get();
}

std::vector<xmlNode*> XPathEvaluator::Select(xmlNode* context, std::string_view text) {
  const std::string xpath(text);
  xmlXPathCompExpr* compiled = Compiled(xpath);
  ErrorCapture capture;
  context_->doc = context->doc;
  context_->node = context;
  XPathObjectPtr result(xmlXPathCompiledEval(compiled, context_.get()));
  context_->node = nullptr;  // it may be freed before the next evaluation
  if (!result) RaiseXPathError(xpath, capture, "evaluation failed");
  // An expression such as count(//a) compiles and evaluates, but gives a number and ends here.
  if (result->type != XPATH_NODESET)
    throw EDOMError("The XPath expression \"" + xpath + "\" does not select nodes");
  std::vector<xmlNode*> nodes;
  xmlNodeSet* set = result->nodesetval;
  if (!set || set->nodeNr == 0) return nodes;
  // Evaluation alone does not promise document order.
  if (set->nodeNr > 1) xmlXPathNodeSetSort(set);
  nodes.reserve(static_cast<std::size_t>(set->nodeNr));
  for (int i = 0; i < set->nodeNr; ++i) {
    // Namespace nodes are copies that die with the result: they cannot be handed out.
    if (set->nodeTab[i]->type != XML_NAMESPACE_DECL) nodes.push_back(set->nodeTab[i]);
  }
  return nodes;
}

}  // namespace platform::xmldom::detail
