#pragma once
// The framework's built-in modules, registered with the application's module-class registry by
// one start-up call, never by static initialisers.

namespace zolt::ModuleSet {

// Registers the instruction set (InstructionSet::RegisterInstructionClasses), then every built-in
// module class. Called once by the program's start-up and by the module tests' main.
void RegisterModuleClasses();

}  // namespace zolt::ModuleSet
