// The instruction set of the XMLGram language: one table in registration order, registered by
// one start-up call (never by static initialisers, whose order across units C++ leaves open).
// GenID comes first, from the id generator's unit; the element union keeps this order.

#include <vector>

#include "Source/Server/Collection/ZOLTGenID.h"
#include "Source/Server/Gram/XMLGram.h"
#include "Source/Server/Gram/XMLGramAssign.h"
#include "Source/Server/Gram/XMLGramCache.h"
#include "Source/Server/Gram/XMLGramConstraints.h"
#include "Source/Server/Gram/XMLGramDocuments.h"
#include "Source/Server/Gram/XMLGramFlow.h"
#include "Source/Server/Gram/XMLGramInvoke.h"
#include "Source/Server/Gram/XMLGramMatch.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt::XMLGram {
namespace {

const std::vector<TXMLInstructionClass>& InstructionClasses() {
  static const std::vector<TXMLInstructionClass> classes = {
      InstructionClassOf<TGenID>("TGenID"),
      InstructionClassOf<TBlock>("TBlock"),
      InstructionClassOf<TAssign>("TAssign"),
      InstructionClassOf<TCache>("TCache"),
      InstructionClassOf<TResetCache>("TResetCache"),
      InstructionClassOf<TCheckConstraints>("TCheckConstraints"),
      InstructionClassOf<TCopy>("TCopy"),
      InstructionClassOf<TInvoke>("TInvoke"),
      InstructionClassOf<TImport>("TImport"),
      InstructionClassOf<TMatch>("TMatch"),
      InstructionClassOf<TSelectNode>("TSelectNode"),
      InstructionClassOf<TTransform>("TTransform"),
      InstructionClassOf<TXMLUpdate>("TXMLUpdate"),
      InstructionClassOf<TCase>("TCase"),
      InstructionClassOf<TSwitch>("TSwitch"),
  };
  return classes;
}

}  // namespace

void RegisterInstructionClasses() {
  for (const TXMLInstructionClass& instructionClass : InstructionClasses())
    RegisterClass(instructionClass);
}

}  // namespace zolt::XMLGram
