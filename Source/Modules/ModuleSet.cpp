#include "Source/Modules/ModuleSet.h"

#include "Source/Instructions/InstructionSet.h"
#include "Source/Modules/XMLAdm/XMLAdm.h"
#include "Source/Modules/XMLMailWM.h"
#include "Source/Modules/XMLMessengerWM.h"
#include "Source/Modules/XMLProfileWM.h"
#include "Source/Modules/XMLSecurityWM.h"
#include "Source/Modules/XMLUtilsWM.h"

namespace zolt::ModuleSet {

void RegisterModuleClasses() {
  InstructionSet::RegisterInstructionClasses();
  RegisterXMLAdm();
  RegisterXMLMailWM();
  RegisterXMLMessengerWM();
  RegisterXMLProfileWM();
  RegisterXMLSecurityWM();
  RegisterXMLUtilsWM();
}

}  // namespace zolt::ModuleSet
