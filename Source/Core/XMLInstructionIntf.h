#pragma once
// IXMLInstruction: the interface that every XMLGram instruction answers. The instructions
// themselves live with the XMLGram interpreter; what is declared here is what the core's
// request debugger reads of them. An instruction is used by the thread that runs its request.

#include <string>

#include "platform/automation/Ref.h"

namespace zolt {

class IXMLInstruction : public platform::automation::IInterface {
 public:
  // The Name given on the instruction's element, else the element's name.
  virtual std::string GetName() = 0;
};

}  // namespace zolt
