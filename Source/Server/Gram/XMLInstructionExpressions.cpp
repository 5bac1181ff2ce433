// Condition properties of instructions: parsing (once, at preparation, for a text without
// macros; per run after macro expansion otherwise), evaluation, and the readers of the eight
// standard globals. Readers look the request up when the value is read.

#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

using platform::automation::Ref;

namespace {

// The context line of a failed parse: "<operation> - Scanner error in Instruction: <name>
// Expression: <text> Col: <col>", likewise "Parser error", and "Error" without a column.
[[noreturn]] void RaiseParseError(const char* operation, const std::string& name,
                                  std::string_view text) {
  const std::string expression = " Expression: " + std::string(text);
  try {
    // Rethrows the exception being handled so that the handlers below can sort it by type. The
    // function therefore has to be called from inside a catch block; with no exception in flight a
    // bare throw ends the program.
    throw;
  } catch (const EScanner& e) {
    XMLUtils::Reraise(e, std::string(operation) + " - Scanner error in Instruction: " + name +
                             expression + " Col: " + std::to_string(e.Column));
  } catch (const EParser& e) {
    XMLUtils::Reraise(e, std::string(operation) + " - Parser error in Instruction: " + name +
                             expression + " Col: " + std::to_string(e.Column));
  } catch (const Exception& e) {
    // The general handler comes last: handlers are tried in order, and it would also take the two
    // kinds above and lose their column. Each handler has to leave by an exception, because the
    // function is declared noreturn.
    XMLUtils::Reraise(e, std::string(operation) + " - Error in Instruction: " + name + expression);
  }
}

void Configure(TExpressionParser& parser, std::string_view globals, std::string_view defaultGlobal,
               const TXMLInstruction::TResolveVariable& resolver) {
  parser.Globals.SetCommaText(globals);
  parser.DefaultGlobal = defaultGlobal;
  parser.OnGlobalParse = resolver;
}

}  // namespace

TBoolExpressionRef TXMLInstruction::ParseProperty(std::string_view text, TWideStrings* macroNames) {
  return ParsePropertyEx(
      text, XMLInstruction::kStandardGlobals, XMLInstruction::kDefaultGlobal,
      [this](TGlobalExpression& reference, const std::string& name) {
        ResolveVariable(reference, name);
      },
      macroNames);
}

// A null result is no failure: the text is empty or it holds macros, and a macroNames list that
// was empty on entry tells the two apart. A text with macros is left for ParseAndEvalExpEx, a
// parsed one for EvalExpression. With a null macroNames the text is parsed as it stands, macros
// included.
TBoolExpressionRef TXMLInstruction::ParsePropertyEx(std::string_view text, std::string_view globals,
                                                    std::string_view defaultGlobal,
                                                    const TResolveVariable& resolver,
                                                    TWideStrings* macroNames) {
  if (text.empty()) return nullptr;
  try {
    if (macroNames != nullptr) {
      XMLUtils::ExtractPlaceholderNames(text, *macroNames);
      if (macroNames->Count() > 0) return nullptr;
    }
    TExpressionParser parser;
    Configure(parser, globals, defaultGlobal, resolver);
    return parser.Parse(text);
  } catch (const Exception&) {
    RaiseParseError("TXMLInstruction.ParsePropertyEx", Name, text);
  }
}

bool TXMLInstruction::ParseAndEvalExp(IXMLRequest2* request, std::string_view text,
                                      const TWideStrings* macroNames, std::string_view caption,
                                      const IXMLCursor::Ref& input, const IXMLCursor::Ref& output) {
  return ParseAndEvalExpEx(
      request, text, XMLInstruction::kStandardGlobals, XMLInstruction::kDefaultGlobal,
      [this](TGlobalExpression& reference, const std::string& name) {
        ResolveVariable(reference, name);
      },
      macroNames, caption, input, output);
}

bool TXMLInstruction::ParseAndEvalExpEx(IXMLRequest2* request, std::string_view text,
                                        std::string_view globals, std::string_view defaultGlobal,
                                        const TResolveVariable& resolver,
                                        const TWideStrings* macroNames, std::string_view,
                                        const IXMLCursor::Ref&, const IXMLCursor::Ref&) {
  // Without macro names there is nothing to do here, as ParsePropertyEx parses such a text itself.
  // False then means "not evaluated", so a caller has to choose between this method and
  // EvalExpression by the list, not by the answer.
  if (macroNames == nullptr || macroNames->Count() == 0) return false;
  try {
    TExpressionParser parser;
    Configure(parser, globals, defaultGlobal, resolver);
    // Expansion comes before parsing, so macro values become part of the expression's text, and
    // the text is parsed anew at each call. A null request expands with a null context.
    const std::string expanded =
        XMLApp::ExpandParams(text, request ? request->Context().get() : nullptr);
    const TBoolExpressionRef expression = parser.Parse(expanded);
    expression->Evaluate();
    return expression->Value;
  } catch (const Exception&) {
    // The message quotes the text with its macros still in place, while a column counts in the
    // expanded text that was parsed.
    RaiseParseError("TXMLInstruction.ParseAndEvalExpEx", Name, text);
  }
}

// The expression must not be null, so a caller has to sort out the null that ParsePropertyEx gives
// for an empty text or one with macros.
bool TXMLInstruction::EvalExpression(IXMLRequest2* request, const TBoolExpressionRef& expression,
                                     std::string_view caption, const IXMLCursor::Ref&,
                                     const IXMLCursor::Ref& output) {
  const bool debug = request != nullptr && request->GetDebug();
  if (debug) {
    request->DebugStack("Rule", Operation, caption, false, true);
    request->DebugDump(this, "", Gram ? Gram->GetOutputDoc().get() : nullptr, output.get());
  }
  // Declared before Evaluate so that it lives through the evaluation and is destroyed on an
  // exception as well as on return. Outside debugging it gets a null request.
  XMLInstruction::TDebugItem item(debug ? request : nullptr);
  expression->Evaluate();
  return expression->Value;
}

void TXMLInstruction::ResolveVariable(TGlobalExpression& reference, const std::string& name) {
  using TReader = std::string (*)(TXMLInstruction & self, const std::string& member);
  // Every reader answers empty between requests.
  static const struct {
    const char* Global;
    // A plain function pointer is enough because the lambdas capture nothing. The table is static
    // and shared by all instructions, so the instruction is passed in as self at each call.
    TReader Read;
  } readers[] = {
      {"Context",
       [](TXMLInstruction& self, const std::string& member) {
         const auto request = self.GetXMLRequest();
         return request ? request->Context()->GetValue(member) : std::string();
       }},
      {"Cookies",
       [](TXMLInstruction& self, const std::string& member) {
         const auto request = self.GetXMLRequest();
         return request ? request->GetCookie(member) : std::string();
       }},
      {"InitParams",
       [](TXMLInstruction&, const std::string& member) {
         return XMLApplication ? XMLApplication->GetInitParams()->GetValue(member) : std::string();
       }},
      {"GlobalParams",
       [](TXMLInstruction&, const std::string& member) {
         return XMLApplication ? XMLApplication->GetGlobalParams()->GetValue(member)
                               : std::string();
       }},
      {"HTTPFields",
       [](TXMLInstruction& self, const std::string& member) {
         const auto request = self.GetXMLRequest();
         return request ? request->GetHTTPFields().Values(member) : std::string();
       }},
      {"OutputDoc",
       [](TXMLInstruction& self, const std::string& member) {
         const IXMLCursor::Ref output = self.Gram ? self.Gram->GetOutputDoc() : nullptr;
         return output ? output->GetValue(member) : std::string();
       }},
      // Without a session document a member reads empty.
      {"Session",
       [](TXMLInstruction& self, const std::string& member) {
         const auto request = self.GetXMLRequest();
         const IXMLCursor::Ref session = request ? request->Session() : nullptr;
         return session ? session->GetValue(member) : std::string();
       }},
  };
  // HTTPParams reads the same source as HTTPFields.
  std::string key = WideUpperCase(name);
  // Names are compared in upper case, so their case does not matter: "httpParams" becomes
  // "HTTPPARAMS", then "HTTPFIELDS", and matches the row "HTTPFields".
  if (key == "HTTPPARAMS") key = "HTTPFIELDS";
  for (const auto& reader : readers) {
    if (WideUpperCase(reader.Global) != key) continue;
    const TReader read = reader.Read;
    // The closure keeps a bare pointer to this instruction, so an expression bound here must not
    // be evaluated after the instruction is gone. The member name comes from sender at each
    // evaluation.
    reference.EvalGlobal = [this, read](TGlobalExpression& sender, std::string& value) {
      value = read(*this, sender.Argument);
    };
    return;
  }
  // Thrown while the name is being bound, so an unknown global is reported before its value is
  // ever asked for.
  throw Exception("Unknown global: " + name);
}

}  // namespace zolt
