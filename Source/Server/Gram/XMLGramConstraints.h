#pragma once
// The request check of the XMLGram language.
//
// CheckConstraints holds a list Constraints/Constraint, each read from its child elements:
// Name, Kind ("PATTERN", any case: a regular expression, anything else: a condition),
// Expression (the condition, default global Context, or the pattern), SourceField (the context
// value a pattern tests) and Exception (the failure message, {$Name} macros expanded from the
// context; empty: Constraint "<Name>" failed). A run tests them in document order and stops at
// the first that does not hold, raising its message as a plain Exception; when all hold, the
// children run. A condition with macros is expanded, parsed and evaluated per run; an empty one
// holds, with a warning. Patterns compile at preparation (a bad one fails it) and are matched
// anywhere in the UTF-8 value unless anchored; a match that cannot finish raises.
//
// Errors: preparation failures are logged on the request as "TCheckConstraints.
// PrepareFromDOMElement - Name=<name>", run failures (a failed constraint included) as
// "TCheckConstraints.DoProcess - <name>", and raised again. The instruction belongs to one gram
// and runs on the thread of its request.

#include <memory>
#include <string>
#include <vector>

#include "Source/Core/WideStrings.h"
#include "Source/Server/Gram/XMLInstruction.h"
#include "platform/regex/RegExpr.h"

namespace zolt {

class TCheckConstraints : public TXMLInstruction {
 public:
  TCheckConstraints() : TXMLInstruction("TCheckConstraints") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  // One prepared constraint, in document order.
  struct TCheck {
    std::string Name;
    bool Pattern = false;
    std::string Expression;     // as written
    std::string SourceField;    // a pattern's context value
    std::string Message;        // the Exception text as written
    TBoolExpressionRef Parsed;  // none when empty or holding macros
    TWideStrings Macros;        // the macro names of Expression
    std::unique_ptr<platform::regex::TRegExpr> RegExpr;
  };

  IXMLCursor::Ref Constraints;
  std::vector<std::unique_ptr<TCheck>> Checks;

 protected:
  ~TCheckConstraints() override = default;

 private:
  // Whether check number index holds for this run.
  bool Holds(TCheck& check, int index, IXMLContext* context, const IXMLCursor::Ref& input,
             const IXMLCursor::Ref& output);
};

}  // namespace zolt
