#pragma once
// The flow instructions of the XMLGram language: Block groups instructions, Case runs its
// children when every test of its template holds against the request's context, Switch runs
// its Case children in order until one matches.
//
// A template child of a Case is one test: its element name names a context value, its text is
// the expected value and its attribute Test (any letter case: EQUAL, NOTEQUAL, GREATER,
// GREATEROREQUAL, LESS, LESSOREQUAL) the comparison, the template's text on the left. Texts are
// compared by their UTF-16 code units, case-sensitively; there is no arithmetic. A missing or
// unknown Test never holds. The context value CaseMatched reports the outcome: "1" after a
// Case whose tests all held (set after its children ran), "0" otherwise; a Switch leaves it
// "0".
//
// Errors: a Case's failures are logged on the request as "TCase.PrepareFromDOMElement -
// Name=<name>" or "TCase.Process - Name=<name>", a Switch's preparation failures as
// "TSwitch.PrepareFromDOMElement - Name<name>", and raised again. Like every instruction, these
// belong to one gram and run on the thread of its request.

#include <string_view>

#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

// Only its children, in order.
class TBlock : public TXMLInstruction {
 public:
  TBlock() : TXMLInstruction("TBlock") {}

 protected:
  ~TBlock() override = default;
};

class TCase : public TXMLInstruction {
 public:
  TCase() : TXMLInstruction("TCase") {}

  // The base properties, then the template's children.
  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  // CaseMatched "0"; each test in document order (one fetch each) until one fails; when all
  // held, the children, then CaseMatched "1".
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  // The child elements of the element Template ("Template/*"), selected at preparation.
  IXMLCursor::Ref Templates;

 protected:
  ~TCase() override = default;
};

class TSwitch : public TXMLInstruction {
 public:
  TSwitch() : TXMLInstruction("TSwitch") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  // Each child in order counts one fetch; a Case child runs through the gram (Skip, events,
  // statistics) with CaseMatched "0" before it; the first that matches ends the Switch, with
  // CaseMatched set back to "0". Children of other kinds are never run.
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

 protected:
  ~TSwitch() override = default;
};

namespace XMLGram {

// Whether the test of a Case template holds: test is the upper-cased Test attribute, expected
// the template's text and actual the context value.
bool CaseTestHolds(std::string_view test, std::string_view expected, std::string_view actual);

}  // namespace XMLGram

}  // namespace zolt
