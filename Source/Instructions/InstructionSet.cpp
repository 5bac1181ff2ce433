// The data and service instructions' rows of the instruction table, in registration order.

#include "Source/Instructions/InstructionSet.h"

#include <vector>

#include "Source/Instructions/CIExtract.h"
#include "Source/Instructions/Chart.h"
#include "Source/Instructions/DBBatch.h"
#include "Source/Instructions/DBExtract.h"
#include "Source/Instructions/FileInstructions.h"
#include "Source/Instructions/HTTPInvoke.h"
#include "Source/Instructions/KInstructions.h"
#include "Source/Instructions/Messenger.h"
#include "Source/Instructions/Progress.h"
#include "Source/Instructions/RemoteInvoke.h"
#include "Source/Instructions/SMTPInstruction.h"
#include "Source/Instructions/SoapInvoke.h"
#include "Source/Server/Gram/XMLGram.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt::InstructionSet {
namespace {

// Lists the data and service instructions with the names they are registered by, and adds them to
// the XMLGram registry after the engine's own. The table is a function-local static, so it is
// built on the first call and not while the program's static initialisers run.
// RegisterInstructionClasses passes the rows on in table order, so the position of a row decides
// its place in the registration.
const std::vector<TXMLInstructionClass>& InstructionClasses() {
  static const std::vector<TXMLInstructionClass> classes = {
      InstructionClassOf<TKInsert>("TKInsert"),
      InstructionClassOf<TKUpdate>("TKUpdate"),
      InstructionClassOf<TKDelete>("TKDelete"),
      InstructionClassOf<TK2Insert>("TK2Insert"),
      InstructionClassOf<TDBBatch>("TDBBatch"),
      InstructionClassOf<TDBExtract>("TDBExtract"),
      InstructionClassOf<TFile>("TFile"),
      InstructionClassOf<TFileBatch>("TFileBatch"),
      InstructionClassOf<TFileExtract>("TFileExtract"),
      InstructionClassOf<THTTPInvoke>("THTTPInvoke"),
      InstructionClassOf<TSoapInvoke>("TSoapInvoke"),
      InstructionClassOf<TProgress>("TProgress"),
      InstructionClassOf<TSMTP>("TSMTP"),
      InstructionClassOf<TMessenger>("TMessenger"),
      InstructionClassOf<TCIExtract>("TCIExtract"),
      InstructionClassOf<TLibInvoke>("TLibInvoke"),
      InstructionClassOf<TCOMInvoke>("TCOMInvoke"),
      InstructionClassOf<TChart>("TChart"),
  };
  return classes;
}

}  // namespace

void RegisterInstructionClasses() {
  // The engine's classes go in first, so the rows of the table follow them. An exception from a
  // row ends the loop and passes to the caller, with the earlier rows already registered.
  XMLGram::RegisterInstructionClasses();
  for (const TXMLInstructionClass& instructionClass : InstructionClasses())
    XMLGram::RegisterClass(instructionClass);
}

}  // namespace zolt::InstructionSet
