// CheckConstraints.

#include "Source/Server/Gram/XMLGramConstraints.h"

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Server/Gram/XMLGramSupport.h"

namespace zolt {

void TCheckConstraints::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TCheckConstraints.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    Constraints = node->Select("Constraints/Constraint");
    Checks.clear();
    for (Constraints->First(); !Constraints->Eof(); Constraints->Next()) {
      TCheck& check = *Checks.emplace_back(std::make_unique<TCheck>());
      check.Name = Constraints->GetValue("Name");
      check.Pattern = WideUpperCase(Constraints->GetValue("Kind")) == "PATTERN";
      check.Expression = Constraints->GetValue("Expression");
      check.SourceField = Constraints->GetValue("SourceField");
      check.Message = Constraints->GetValue("Exception");
      if (check.Pattern)
        check.RegExpr = std::make_unique<platform::regex::TRegExpr>(check.Expression);
      else
        check.Parsed = ParseProperty(check.Expression, &check.Macros);
    }
  });
}

bool TCheckConstraints::Holds(TCheck& check, int index, IXMLContext* context,
                              const IXMLCursor::Ref& input, const IXMLCursor::Ref& output) {
  if (check.Pattern) return check.RegExpr->Exec(context->GetValue(check.SourceField));
  const auto request = GetXMLRequest();
  if (check.Parsed) return EvalExpression(request.get(), check.Parsed, check.Name, input, output);
  if (check.Macros.Count() > 0)
    return ParseAndEvalExp(request.get(), check.Expression, &check.Macros, check.Name, input,
                           output);
  if (TraceWarningOn)
    TraceWarning(TraceLog.load(), request ? request->GetInstance() : nullptr, "TCheckConstraints",
                 "Constraint[" + check.Name + "] #" + std::to_string(index) +
                     " Expression is nil and no params");
  return true;
}

void TCheckConstraints::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                                  const IXMLCursor::Ref& output) {
  XMLGram::LogFailure(*this, "TCheckConstraints.DoProcess - ", [&] {
    for (size_t i = 0; i < Checks.size(); ++i) {
      TCheck& check = *Checks[i];
      if (Holds(check, static_cast<int>(i), context, input, output)) continue;
      const std::string message =
          check.Message.empty() ? "Constraint \"" + check.Name + "\" failed" : check.Message;
      throw Exception(Gram->GetXMLCollection()->ExpandParams(message));
    }
    TXMLInstruction::DoProcess(context, input, output);
  });
}

}  // namespace zolt
