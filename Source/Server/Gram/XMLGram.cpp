#include "Source/Server/Gram/XMLGram.h"

#include <mutex>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsText.h"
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
                  const std::vector<platform::automation::TVariant>& args) {
  using Dispatch = platform::automation::Ref<platform::automation::IDispatch>;
  if (scriptEvent.MethodName.empty()) return;
  const int callId = collection.GetDispatchAdapterIndex();
  try {
    std::vector<platform::automation::TVariant> params;
    params.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      const Dispatch* object = std::get_if<Dispatch>(&args[i].Value());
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
