#pragma once
// A compiled XSLT 1.0 style sheet (libxslt with the EXSLT functions and msxsl:node-set) and the
// transformation of a node or a document into text.
//
// Compiled once, a style sheet may transform any number of inputs, from any number of threads
// at once. Transformations work on a private copy of the input, so they never change it. Style
// sheets cannot write files (the original engine offers no such extension).

#include <string>
#include <string_view>

#include "platform/automation/Ref.h"
#include "platform/xmldom/Document.h"
#include "platform/xmldom/Node.h"

struct _xsltStylesheet;

namespace platform::xmldom {

class Stylesheet final : public automation::TInterfacedObject<automation::IInterface> {
 public:
  // Compiles the style sheet held by `document`; xsl:import and xsl:include resolve against the
  // document's URL (the file it was loaded from). Throws EDOMError with libxslt's messages.
  static automation::Ref<Stylesheet> Compile(const Document& document);
  // Parses and compiles a style sheet text or file. Throws EDOMError (also for a parse error).
  static automation::Ref<Stylesheet> FromText(std::string_view xsl);
  static automation::Ref<Stylesheet> FromFile(const std::string& path);

  // Transforms `input` and returns the output as UTF-8 text, written by the style sheet's output
  // method (xml, html or text). The document node is transformed as the whole document; any
  // other node as a document of its own holding a copy of that node's subtree. Throws EDOMError
  // when the transformation fails.
  std::string Transform(const Node& input) const;

 private:
  explicit Stylesheet(_xsltStylesheet* sheet) : sheet_(sheet) {}
  ~Stylesheet() override;
  static automation::Ref<Stylesheet> FromParsed(const Document& document, const ParseError& error);

  _xsltStylesheet* sheet_;
};

}  // namespace platform::xmldom
