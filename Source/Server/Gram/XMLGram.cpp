#include "Source/Server/Gram/XMLGram.h"

#include <mutex>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/Gram/XMLInstruction.h"
#include "Source/Server/ServerGlobals.h"

namespace zolt::XMLGram {
namespace {

const TXMLInstructionClass* FindRegistered(std::string_view elementName) {
  const std::string key = WideUpperCase(elementName);
  for (const auto& [name, instructionClass] : XMLInstructionRegistry.Classes)
    if (WideUpperCase(name) == key) return instructionClass;
  return nullptr;
}

// The context line of a binding's failures.
std::string BindingText(const char* operation, const TScriptEvent& event) {
  return std::string(operation) + " - Language=" + event.Language + " Module=" + event.Module +
         " MethodName=" + event.MethodName;
}

IXMLCursor::Ref SelectDefinitions(const IXMLCursor& element, std::string_view eventName,
                                  const char* script) {
  std::string path = "Events/Event[Name = " + XMLUtils::XPathLiteral(eventName);
  if (script) path += std::string(" and Script=\"") + script + "\"";
  return element.Select(path + "]");
}

bool Selected(const IXMLCursor::Ref& cursor) { return cursor && cursor->Count() > 0; }

}  // namespace

void RegisterClass(const TXMLInstructionClass& instructionClass) {
  std::string name = instructionClass.ClassName;
  if (name.empty()) throw Exception("XMLGram.RegisterClass - ClassName is empty");
  if (name.front() == 'T' || name.front() == 't') name.erase(0, 1);
  const std::unique_lock<std::shared_mutex> hold(XMLInstructionRegistryLock);
  if (FindRegistered(name))
    throw Exception("XMLGram.RegisterClass - Class already registered " + name);
  XMLInstructionRegistry.Classes.emplace_back(name, &instructionClass);
  if (!XMLInstructionRegistry.ElementUnion.empty()) XMLInstructionRegistry.ElementUnion += " | ";
  XMLInstructionRegistry.ElementUnion += name;
}

const TXMLInstructionClass* FindClass(std::string_view elementName) {
  const std::shared_lock<std::shared_mutex> hold(XMLInstructionRegistryLock);
  return FindRegistered(elementName);
}

std::string ElementUnion() {
  const std::shared_lock<std::shared_mutex> hold(XMLInstructionRegistryLock);
  return XMLInstructionRegistry.ElementUnion;
}

void InitEvent(const IXMLCursor& element, std::string_view basePath, std::string_view eventName,
               TScriptEvent& scriptEvent, bool allowScript) {
  try {
    IXMLCursor::Ref definition;
    if (allowScript) {
      definition = SelectDefinitions(element, eventName, "1");
      if (!Selected(definition)) definition = SelectDefinitions(element, eventName, nullptr);
      if (Selected(definition) && definition->GetValue("Script") == "0") {
        scriptEvent.Clear();
        return;
      }
    } else {
      definition = SelectDefinitions(element, eventName, "0");
    }
    if (!Selected(definition)) {
      scriptEvent.Clear();
      return;
    }
    scriptEvent.Language = definition->GetValue("Language");
    scriptEvent.Module = definition->GetValue("Module");
    scriptEvent.MethodName = definition->GetValue("MethodName");
    scriptEvent.FileName = definition->GetValue("FileName");
    if (!scriptEvent.FileName.empty())
      scriptEvent.FileName = XMLUtils::ExpandPath(scriptEvent.FileName, basePath);
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, BindingText("InitEvent", scriptEvent));
  }
}

void ScriptInvoke(IXMLCollection2& collection, const TScriptEvent& scriptEvent,
                  const TScriptArguments& args) {
  using Dispatch = platform::automation::Ref<platform::automation::IInterface>;
  if (scriptEvent.MethodName.empty()) return;
  const int callId = collection.GetDispatchAdapterIndex();
  try {
    TScriptArguments params;
    params.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      const Dispatch* object = std::get_if<Dispatch>(&args[i]);
      if (object && *object)
        params.emplace_back(collection.GetDispatchAdapter(
            std::to_string(callId) + "." + std::to_string(i), *object));
      else
        params.push_back(args[i]);
    }
    collection.ExecuteMethod(scriptEvent.Language, scriptEvent.Module, scriptEvent.MethodName,
                             scriptEvent.FileName, params);
  } catch (...) {
    collection.ReleaseDispatchAdapters(callId);
    if (const auto request = collection.GetXMLRequest())
      request->LogError(BindingText("ScriptInvoke", scriptEvent));
    throw;
  }
  collection.ReleaseDispatchAdapters(callId);
}

}  // namespace zolt::XMLGram

// ---------------------------------------------------------------------------------------------
// The interpreter

namespace zolt {

using platform::automation::Ref;

namespace {

const XMLDispatch::TDispatchTable<IXMLGram>& GramTable() {
#define M(Name) XMLDispatch::Bind<&IXMLGram::Name>(#Name)
  static const XMLDispatch::TDispatchTable<IXMLGram> table(
      "IXMLGram", {M(FindInstruction), M(Process), M(ProcessXMLInstruction), M(GetInputDoc),
                   M(GetOutputDoc), M(GetShareQueries), M(GetName), M(GetSkip), M(SetSkip)});
#undef M
  return table;
}

}  // namespace

ZOLT_DISPATCH_DEFINE(IXMLGram, GramTable)

TXMLGram::TXMLGram() : Instructions(std::make_unique<TXMLInstructions>()) { AddRef(); }

TXMLGram::~TXMLGram() = default;

void TXMLGram::Destroy() {
  try {
    UnPrepare();
  } catch (const Exception& e) {
    Release();
    XMLUtils::Reraise(e, "TXMLGram.Destroy - Name=" + Name);
  }
  Release();
}

void TXMLGram::UnPrepare() {
  Instructions->DestroyInstructions();
  Collection = nullptr;
  DataSources.Clear();
}

Ref<IXMLRequest2> TXMLGram::CurrentRequest() const {
  return Collection ? Collection->GetXMLRequest() : nullptr;
}

void TXMLGram::AddDataSource(std::string_view name) {
  if (name.empty() || DataSources.IndexOf(name) >= 0) return;
  DataSources.Add(name);
}

void TXMLGram::Prepare(IXMLCollection2* collection, const IXMLCursor::Ref& root) {
  Collection = collection;
  DataSources.Clear();
  if (root) {
    Name = root->GetValue("@name");
    if (Name.empty()) Name = root->GetValue("@Name");
    PrepareFromDOMElement(root, Instructions.get(), nullptr);
  }
  if (Name.empty()) Name = XMLServiceName;
  if (DataSources.Count() == 0 && root) DataSources.Add("");
}

void TXMLGram::PrepareFromDOMElement(const IXMLCursor::Ref& node, TXMLInstructions* list,
                                     TXMLInstruction* parent) {
  if (!node) return;
  const std::string union_ = XMLGram::ElementUnion();
  if (union_.empty()) return;
  const IXMLCursor::Ref children = node->Select(union_);
  for (; !children->Eof(); children->Next()) {
    const TXMLInstructionClass* instructionClass = XMLGram::FindClass(children->NodeName());
    if (instructionClass == nullptr) continue;
    TXMLInstruction* instruction = instructionClass->Create();
    instruction->Gram = this;
    IXMLCursor::Ref element = children->Select(".");
    instruction->PrepareFromDOMElement(element);
    if (list == nullptr) {
      parent->Children = std::make_unique<TXMLInstructions>();
      list = parent->Children.get();
    }
    list->AddInstruction(instruction);
    PrepareFromDOMElement(element, nullptr, instruction);
  }
}

void TXMLGram::Process(const IXMLCursor::Ref& inputDoc, const IXMLCursor::Ref& outputDoc) {
  InputDoc = inputDoc;
  OutputDoc = outputDoc;
  const auto request = CurrentRequest();
  ProcessXMLInstructions(Instructions.get(), request ? request->Context().get() : nullptr, InputDoc,
                         OutputDoc);
}

void TXMLGram::ProcessXMLInstruction(IXMLInstruction* instruction, const IXMLCursor::Ref& inputDoc,
                                     const IXMLCursor::Ref& outputDoc) {
  InputDoc = inputDoc;
  OutputDoc = outputDoc;
  ExecuteXMLInstruction(instruction, InputDoc, OutputDoc);
}

void TXMLGram::ProcessXMLInstructions(TXMLInstructions* list, IXMLContext*,
                                      const IXMLCursor::Ref& input, const IXMLCursor::Ref& output) {
  if (list == nullptr) return;
  const int count = list->Count();
  for (int i = 0; i < count; ++i) ExecuteXMLInstruction(list->GetInstruction(i), input, output);
}

void TXMLGram::ExecuteXMLInstruction(IXMLInstruction* instruction, const IXMLCursor::Ref& input,
                                     const IXMLCursor::Ref& output) {
  if (instruction == nullptr) return;
  const auto request = CurrentRequest();
  instruction->Process(request ? request->Context().get() : nullptr, input, output);
}

Ref<IXMLInstruction> TXMLGram::FindInstruction(std::string_view path) {
  TXMLInstructions* list = Instructions.get();
  TXMLInstruction* found = nullptr;
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    const std::string_view segment =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (list == nullptr) return nullptr;
    found = list->FindInstruction(segment);
    if (found == nullptr) return nullptr;
    if (dot == std::string_view::npos || dot + 1 == path.size()) break;
    list = found->Children.get();
    start = dot + 1;
  }
  return found;
}

}  // namespace zolt
