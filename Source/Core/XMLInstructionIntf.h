#pragma once
// IXMLInstruction: the interface that every XMLGram instruction answers. The instructions
// themselves (TXMLInstruction and its subclasses) live with the XMLGram interpreter; the core
// declares the interface because the request's debugger records instructions. Scripts see an
// instruction through its dispatch side: GetName, GetOperation, GetPreserveContext, GetSkip and
// SetSkip (XMLDispatch.cpp). An instruction is used by the thread that runs its request.

#include <string>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "platform/automation/Ref.h"

namespace zolt {

class TXMLInstruction;

class IXMLInstruction : public platform::automation::IDispatch {
 public:
  ZOLT_DISPATCH_FROM_TABLE

  // Reads the instruction's properties from its element, once, before the first run.
  virtual void PrepareFromDOMElement(const IXMLCursor::Ref& node) = 0;
  // Runs the instruction once with the request's context and the cursors it works on.
  virtual void Process(IXMLContext* context, const IXMLCursor::Ref& input,
                       const IXMLCursor::Ref& output) = 0;
  // The Name given on the instruction's element; empty when it has none.
  virtual std::string GetName() = 0;
  // The implementing object; none for an instruction that is no TXMLInstruction.
  virtual TXMLInstruction* GetInstructionObject() = 0;
  // The element name of the instruction's class ("Assign" for TAssign).
  virtual std::string GetOperation() = 0;
  // Whether the gram saves the request's context around a run and restores it afterwards.
  virtual bool GetPreserveContext() = 0;
  // The skip flag of the event being raised; a listener sets it to skip.
  virtual bool GetSkip() = 0;
  virtual void SetSkip(bool value) = 0;
};

}  // namespace zolt
