// The instruction base: construction and destruction, the property rule, preparation of the
// base properties, one run, and the instruction list.

#include "Source/Server/Gram/XMLInstruction.h"

#include "Source/Core/XMLUtilsErrors.h"

namespace zolt {

using platform::automation::Ref;

namespace XMLInstruction {

std::string GetElementValue(const IXMLCursor& node, std::string_view name) {
  std::string value = node.GetValue(name);
  if (value.empty()) value = node.GetValue("@" + std::string(name));
  return value;
}

}  // namespace XMLInstruction

TXMLInstruction::TXMLInstruction(std::string_view className)
    : Operation(className.empty() ? std::string() : std::string(className.substr(1))) {
  AddRef();
}

TXMLInstruction::~TXMLInstruction() = default;

void TXMLInstruction::Destroy() {
  const auto detach = [this] {
    auto children = std::move(Children);
    Gram = nullptr;
    Release();
    children.reset();
  };
  try {
    detach();
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLInstruction.Destroy - Operation=" + Operation + " - Name=" + Name);
  }
}

void TXMLInstruction::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  try {
    Name = XMLInstruction::GetElementValue(*node, "Name");
    if (Name.empty()) Name = XMLInstruction::GetElementValue(*node, "name");
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLInstruction.PrepareFromDOMElement");
  }
}

void TXMLInstruction::Process(IXMLContext* context, const IXMLCursor::Ref& input,
                              const IXMLCursor::Ref& output) {
  bool skip = false;
  DoBeforeInstruction(input, output, skip);
  if (skip) return;
  DoProcess(context, input, output);
  DoAfterInstruction(input, output);
}

void TXMLInstruction::DoBeforeInstruction(const IXMLCursor::Ref&, const IXMLCursor::Ref&, bool&) {}
void TXMLInstruction::DoBeforeInternalInstruction(const IXMLCursor::Ref&, const IXMLCursor::Ref&,
                                                  bool&) {}
void TXMLInstruction::DoAfterInternalInstruction(const IXMLCursor::Ref&, const IXMLCursor::Ref&) {}
void TXMLInstruction::DoAfterInstruction(const IXMLCursor::Ref&, const IXMLCursor::Ref&) {}

void TXMLInstruction::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                                const IXMLCursor::Ref& output) {
  if (Children && Gram) Gram->ProcessXMLInstructions(Children.get(), context, input, output);
}

Ref<IXMLRequest2> TXMLInstruction::GetXMLRequest() const {
  if (!Gram) return nullptr;
  const auto collection = Gram->GetXMLCollection();
  return collection ? collection->GetXMLRequest() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// TXMLInstructions

TXMLInstructions::~TXMLInstructions() { DestroyInstructions(); }

TXMLInstruction* TXMLInstructions::GetInstruction(int index) const {
  TObject* object = Objects(index);
  auto* instruction = dynamic_cast<TXMLInstruction*>(object);
  if (object != nullptr && instruction == nullptr) throw EInvalidCast("Invalid class typecast");
  return instruction;
}

void TXMLInstructions::PutInstruction(int index, TXMLInstruction* instruction) {
  TXMLInstruction* previous = GetInstruction(index);
  SetObjects(index, instruction);
  if (previous != nullptr && previous != instruction) previous->Destroy();
}

int TXMLInstructions::AddInstruction(TXMLInstruction* instruction) {
  return AddObject(instruction->Name, instruction);
}

void TXMLInstructions::DeleteInstruction(int index) {
  TXMLInstruction* instruction = GetInstruction(index);
  Delete(index);
  if (instruction != nullptr) instruction->Destroy();
}

void TXMLInstructions::DestroyInstructions() {
  while (Count() > 0) {
    TXMLInstruction* instruction = dynamic_cast<TXMLInstruction*>(Objects(Count() - 1));
    Delete(Count() - 1);
    if (instruction != nullptr) instruction->Destroy();
  }
}

TXMLInstruction* TXMLInstructions::FindInstruction(std::string_view name) const {
  const int index = IndexOf(name);
  return index < 0 ? nullptr : GetInstruction(index);
}

}  // namespace zolt
