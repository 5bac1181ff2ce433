#pragma once
// A compiled XSLT 1.0 style sheet (libxslt with the EXSLT functions and msxsl:node-set) and the
// transformation of a node or a document into text.
//
// Compiled once, a style sheet may transform any number of inputs, from any number of threads
// at once. Transformations never change their input: a whole document is read where it stands
// when the style sheet leaves it as it was, anything else goes through a private copy. Style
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
  // The encoding that the style sheet's xsl:output names (or an imported sheet's, by import
  // precedence); empty when none names one. The text Transform returns is UTF-8 whatever it is:
  // the encoding is for whoever sends that text.
  std::string OutputEncoding() const;

 private:
  Stylesheet(_xsltStylesheet* sheet, bool leavesSourceAlone)
      : sheet_(sheet), leavesSourceAlone_(leavesSourceAlone) {}
  ~Stylesheet() override;
  static automation::Ref<Stylesheet> FromParsed(const Document& document, const ParseError& error);

  _xsltStylesheet* sheet_;
  bool leavesSourceAlone_;  // running it changes nothing in the source document
};

}  // namespace platform::xmldom
