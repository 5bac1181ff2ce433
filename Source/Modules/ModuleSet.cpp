/*
 * One constant table drives both functions: a row ties a module's name to its source folder and
 * its registration function. RegisterModuleClasses registers the instruction classes and then runs
 * the rows in order, while FolderOf searches the same rows by name. A module added as one row is
 * thus both registered and found.
 */
#include "Source/Modules/ModuleSet.h"

#include "Source/Instructions/InstructionSet.h"
#include "Source/Modules/XMLAdm/XMLAdm.h"
#include "Source/Modules/XMLDesign/XMLDesignWM.h"
#include "Source/Modules/XMLMailWM.h"
#include "Source/Modules/XMLMessengerWM.h"
#include "Source/Modules/XMLProfileWM.h"
#include "Source/Modules/XMLSecurityWM.h"
#include "Source/Modules/XMLUtilsWM.h"

namespace zolt::ModuleSet {

namespace {

struct TBuiltInModule {
  std::string_view Name;    // the module's name: its class name without the leading T
  std::string_view Folder;  // below the modules' source folder
  void (*Register)();
};

constexpr TBuiltInModule kBuiltInModules[] = {
    {"dmdXMLAdm", "XMLAdm", &RegisterXMLAdm},
    {"XMLDesignWM", "XMLDesign", &RegisterXMLDesignWM},
    {"XMLMailWM", "XMLMailWM", &RegisterXMLMailWM},
    {"XMLMessengerWM", "XMLMessengerWM", &RegisterXMLMessengerWM},
    {"XMLProfileWM", "XMLProfileWM", &RegisterXMLProfileWM},
    {"XMLSecurityWM", "XMLSecurityWM", &RegisterXMLSecurityWM},
    {"XMLUtilsWM", "XMLUtilsWM", &RegisterXMLUtilsWM},
};

}  // namespace

void RegisterModuleClasses() {
  InstructionSet::RegisterInstructionClasses();
  for (const TBuiltInModule& module : kBuiltInModules) module.Register();
}

// The result views a string literal of the table, so it stays valid for the whole run and needs no
// copy.
std::string_view FolderOf(std::string_view moduleName) {
  for (const TBuiltInModule& module : kBuiltInModules)
    if (module.Name == moduleName) return module.Folder;
  return {};
}

}  // namespace zolt::ModuleSet
