#pragma once
// Internal to platform/xmldom: XPath 1.0 evaluation for one document, with its selection
// namespaces and a cache of compiled expressions (the same few expressions are evaluated
// thousands of times on a large listing).

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/xmldom/LibXml.h"
#include "platform/xmldom/Node.h"

namespace platform::xmldom::detail {

class XPathEvaluator {
 public:
  explicit XPathEvaluator(xmlDoc* doc);

  void SetNamespaces(std::vector<NamespaceDeclaration> declarations);

  // The nodes `xpath` selects from `context`, in document order. Throws EDOMError for a syntax
  // error or a result that is not a node-set.
  std::vector<xmlNode*> Select(xmlNode* context, std::string_view xpath);

 private:
  xmlXPathCompExpr* Compiled(const std::string& xpath);

  XPathContextPtr context_;
  std::unordered_map<std::string, XPathCompiledPtr> cache_;
};

}  // namespace platform::xmldom::detail
