// Block, Case and Switch.

#include "Source/Server/Gram/XMLGramFlow.h"

#include "Source/Core/WideStrings.h"
#include "Source/Core/WideText.h"
#include "Source/Server/Gram/XMLGramSupport.h"

namespace zolt {

namespace {

// Picks the first matching Case of a Switch, with one context value as the channel between the
// two. The Switch runs each Case through the gram, then reads that value to learn whether to go
// on. Nested flow instructions share the same value, so the order in which it is written matters.
constexpr const char* kCaseMatched = "CaseMatched";

}  // namespace

bool XMLGram::CaseTestHolds(std::string_view test, std::string_view expected,
                            std::string_view actual) {
  if (test.empty()) return false;
  // The sign is that of the template's text against the context value. Text "10" against value "9"
  // gives a negative order, since "1" sorts before "9": LESS holds and GREATER does not.
  const int order = WideCompareUnits(expected, actual);
  if (test == "EQUAL") return order == 0;
  if (test == "NOTEQUAL") return order != 0;
  if (test == "GREATER") return order > 0;
  if (test == "GREATEROREQUAL") return order >= 0;
  if (test == "LESS") return order < 0;
  if (test == "LESSOREQUAL") return order <= 0;
  return false;
}

// ---------------------------------------------------------------------------------------------
// TCase

void TCase::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TCase.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    Templates = node->Select("Template/*");
  });
}

void TCase::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                      const IXMLCursor::Ref& output) {
  XMLGram::LogFailure(*this, "TCase.Process - Name=", [&] {
    // Written first, so that the early return on a failed test leaves "no match" behind.
    context->SetValue(kCaseMatched, "0");
    if (Templates) {
      // The cursor is kept between runs, so it is rewound each time. With no template children
      // nothing can fail, and the Case always matches, which makes it usable as a last default.
      for (Templates->First(); !Templates->Eof(); Templates->Next()) {
        Stats.CountFetches(1);
        const std::string test = WideUpperCase(Templates->GetValue("@Test"));
        if (!XMLGram::CaseTestHolds(test, Templates->GetValue("."),
                                    context->GetValue(Templates->NodeName())))
          return;
      }
    }
    TXMLInstruction::DoProcess(context, input, output);
    // Must follow the children: a Case or Switch among them writes the same value.
    context->SetValue(kCaseMatched, "1");
  });
}

// ---------------------------------------------------------------------------------------------
// TSwitch

void TSwitch::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TSwitch.PrepareFromDOMElement - Name",
                      [&] { TXMLInstruction::PrepareFromDOMElement(node); });
}

void TSwitch::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                        const IXMLCursor::Ref& output) {
  if (!Children || !Gram) return;
  const int count = Children->Count();
  for (int i = 0; i < count; ++i) {
    Stats.CountFetches(1);
    TXMLInstruction* child = Children->GetInstruction(i);
    if (child == nullptr || WideUpperCase(child->GetOperation()) != "CASE") continue;
    // The gram may skip the child, and then TCase::DoProcess never runs to reset the value; an old
    // "1" would end the Switch wrongly.
    context->SetValue(kCaseMatched, "0");
    Gram->ExecuteXMLInstruction(child, input, output);
    if (context->GetValue(kCaseMatched) == "1") {
      context->SetValue(kCaseMatched, "0");
      return;
    }
  }
}

}  // namespace zolt
