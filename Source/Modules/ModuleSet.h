#pragma once
// The framework's built-in modules, registered with the application's module-class registry by
// one start-up call, never by static initialisers.

#include <string_view>

namespace zolt::ModuleSet {

// Registers the instruction set (InstructionSet::RegisterInstructionClasses), then every built-in
// module class. Called once by the program's start-up and by the module tests' main.
void RegisterModuleClasses();

// The folder, below the folder of the built-in modules' sources, that holds the XML folder of the
// built-in module moduleName (dmdXMLAdm: XMLAdm, XMLDesignWM: XMLDesign, every other: its own
// name); empty when moduleName is no built-in module. Names compare exactly.
std::string_view FolderOf(std::string_view moduleName);

}  // namespace zolt::ModuleSet
