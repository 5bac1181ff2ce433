#pragma once
// The loops of the XMLGram language.
//
// Match selects nodes by XPath (Select, {$Name} macros expanded per run, each value as an XPath
// string literal) from its Source: INPUT (the default, and any word not listed: the Input
// node), OUTPUT (the Output node), CONTEXT (the context value SourceField parsed as a new
// document) or XMLCURSOR (the cursor held in the context under SourceField); SourceField
// defaults to the instruction's Name. For each selected node in document order it counts one
// fetch, with FillContext TRUE (any case) copies the node's child nodes into the context (name
// -> text), raises BeforeInternalInstruction (which may skip the node), runs the children with
// the node as their Input and raises AfterInternalInstruction. A CONTEXT source whose value is
// empty runs nothing; a missing source (no cursor under the name, no Input node) runs the
// children once with the instruction's own Input.
//
// SelectNode, the deprecated predecessor, runs its children once with the nodes Select picks
// from the Output node as their Output; without children or Output node it does nothing. It
// warns at preparation.
//
// Errors: preparation failures are logged on the request as "TMatch.PrepareFromDOMElement -
// Name=<name>" or "TSelectNode.PrepareFromDOMElement - Name=<name>" and raised again; a run's
// failures pass to the gram. Both belong to one gram and run on the thread of its request.

#include <string>

#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

class TMatch : public TXMLInstruction {
 public:
  TMatch() : TXMLInstruction("TMatch") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  bool FillContext = false;
  std::string Source;       // upper-cased; "INPUT" when not given
  std::string SourceField;  // upper-cased; the instruction's Name when not given
  std::string Select;

 protected:
  ~TMatch() override = default;

 private:
  // Copies the child nodes of node's current node into the context.
  static void FillContextFrom(IXMLContext* context, const IXMLCursor& node);
};

class TSelectNode : public TXMLInstruction {
 public:
  TSelectNode() : TXMLInstruction("TSelectNode") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  std::string Select;

 protected:
  ~TSelectNode() override = default;
};

}  // namespace zolt
