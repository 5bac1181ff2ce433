#pragma once
// The whole instruction set of the XMLGram language: the engine's node and flow instructions,
// then the data and service instructions of this layer in their fixed order (KInsert, KUpdate,
// KDelete, K2Insert, DBBatch, DBExtract, File, ...), each appended in its place as it exists.
// Registered by one start-up call, never by static initialisers.

namespace zolt::InstructionSet {

// Registers every instruction class: XMLGram::RegisterInstructionClasses, then this layer's.
// Called once by the program's start-up and by the test mains, before any gram is prepared; a
// second call fails with the registry's error.
void RegisterInstructionClasses();

}  // namespace zolt::InstructionSet
