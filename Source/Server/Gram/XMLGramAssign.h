#pragma once
// The value-moving instructions of the XMLGram language.
//
// Assign moves single values between the places a gram reaches. Each Fields/Field element of
// the instruction reads one value from its Source (CONTEXT, INPUT, OUTPUT, COOKIES, INITPARAMS,
// GLOBALPARAMS, PROFILE, SESSION, TEMPLATE, XMLCURSOR; any other word reads the context) at
// SourceField (default: its Name), falls back to its Value template ({$Name} macros expanded
// from the context) when that is empty, and writes it under its Name to its Destination (INPUT,
// PARENTOUTPUT, CONTEXT, COOKIES, PROFILE, SESSION, XMLCURSOR, OUTPUTXML; empty, any other word
// or a destination whose node is missing: the container). The container is a new element named
// after the instruction under the Output node, or the Output node itself with SkipContainer "1"
// (a child element only), none without an Output node. A field whose Skip condition holds is
// passed over. The children then run with the container as their Output.
//
// The field definitions are read once, at preparation (the prepared document never changes);
// the Value templates and Skip conditions with macros are expanded on every run. Each field's
// Skip belongs to that field, also when two fields share a Name.
//
// Copy is the older form: for each declared Fields/Field Name, the Input node's value, else the
// context's, else the declared default, written into a new element named after the instruction
// under the Output node (required); it warns at preparation that it is deprecated.
//
// Errors: preparation failures are logged on the request as "TAssign.PrepareFromDOMElement -
// Name=<name>" (Copy: "TCopy.ReadFieldsFromDOMElement - Name=<name>" and
// "TCopy.PrepareFromDOMElement - Name=<name>") and raised again; a run's failures pass to the
// gram. Copy without an Output node fails with "TCopy.DoProcess - Name=<name> - Output node is
// missing". Both belong to one gram and run on the thread of its request.

#include <string>
#include <vector>

#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

class TAssign : public TXMLInstruction {
 public:
  // Where a field reads its value; any word not listed reads the context.
  enum class TSource {
    Context,
    Input,
    Output,
    Cookies,
    InitParams,
    GlobalParams,
    Profile,
    Session,
    Template,
    XMLCursor
  };
  // Where a field writes its value; any word not listed writes to the container.
  enum class TDestination {
    Container,
    Input,
    ParentOutput,
    Context,
    Cookies,
    Profile,
    Session,
    XMLCursor,
    OutputXML
  };

  // One Fields/Field element as read at preparation.
  struct TField {
    std::string Name;
    TSource Source = TSource::Context;
    std::string SourceField;  // Name when not given
    std::string Value;        // template text
    bool ValueHasMacros = false;
    TDestination Destination = TDestination::Container;
    TBoolExpressionRef SkipExpression;
    TWideStrings SkipMacroNames;  // the Skip text's macros; then SkipText is kept
    std::string SkipText;
  };

  TAssign() : TXMLInstruction("TAssign") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  // The Fields/Field elements of the prepared document.
  IXMLCursor::Ref Fields;
  bool SkipContainer = false;
  // The fields read from Fields, in document order.
  std::vector<std::unique_ptr<TField>> FieldDefinitions;

 protected:
  ~TAssign() override = default;

 private:
  bool Skipped(TField& field, IXMLRequest2* request, const IXMLCursor::Ref& input,
               const IXMLCursor::Ref& output);
};

class TCopy : public TXMLInstruction {
 public:
  TCopy() : TXMLInstruction("TCopy") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  // Clears both lists and reads the declared fields of node.
  void ReadFieldsFromDOMElement(const IXMLCursor::Ref& node);
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  // The declared names in order, and name=default items for those with a default.
  TWideStrings FieldNames;
  TWideStrings FieldValues;

 protected:
  ~TCopy() override = default;
};

}  // namespace zolt
