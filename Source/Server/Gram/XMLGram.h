#pragma once
// The XMLGram unit's registry and event helpers.
//
// An XMLGram is an XML document whose elements are instructions. The registry maps an element
// name to the instruction class that implements it (the class name without its leading T,
// compared without regard to case) and keeps the XPath union of every registered name, with
// which the interpreter selects the instruction elements of a gram. Classes register during
// start-up; a second registration of a name, or a class without a name, fails and stops it.
// The registry lives in ServerGlobals.h under its lock, so any thread may read it.
//
// InitEvent reads one event binding of an element into a TScriptEvent; ScriptInvoke runs a
// script binding through the collection, passing objects as per-call dispatch adapters. Both
// keep no state and run on the thread of the request that owns the collection.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/XMLCursor.h"
#include "Source/Server/Collection/XMLCollectionIntf.h"

namespace zolt {

class TXMLInstruction;

// The class reference of an instruction class: its name and a factory of new instances (the
// caller takes the new instruction over).
struct TXMLInstructionClass {
  std::string ClassName;
  std::function<TXMLInstruction*()> Create;
};

// One event binding: a script procedure (Language, Module, MethodName, FileName), or with all
// four empty, no binding.
struct TScriptEvent {
  std::string Language;
  std::string Module;
  std::string MethodName;
  std::string FileName;

  bool Empty() const noexcept {
    return Language.empty() && Module.empty() && MethodName.empty() && FileName.empty();
  }
  void Clear() noexcept { *this = TScriptEvent(); }
  friend bool operator==(const TScriptEvent&, const TScriptEvent&) = default;
};

namespace XMLGram {

// Registers instructionClass (which must outlive the registry) under its class name without a
// leading 'T' or 't'. Raises "XMLGram.RegisterClass - ClassName is empty" and
// "XMLGram.RegisterClass - Class already registered <name>".
void RegisterClass(const TXMLInstructionClass& instructionClass);

// The class registered under elementName, compared without regard to case; null when none is.
const TXMLInstructionClass* FindClass(std::string_view elementName);

// Every registered element name in registration order, joined by " | ".
std::string ElementUnion();

// Reads the binding of eventName from element's Events/Event children (child elements Name,
// Script, Language, Module, MethodName, FileName). With allowScript, the first definition of
// that Name whose Script is "1", else the first of that Name; one whose Script is "0" is a
// method binding and gives an empty event. Without allowScript, the first definition of that
// Name whose Script is "0". A FileName is expanded against basePath. No definition gives an
// empty event. Errors are raised again under "InitEvent - Language=... Module=...
// MethodName=...".
void InitEvent(const IXMLCursor& element, std::string_view basePath, std::string_view eventName,
               TScriptEvent& scriptEvent, bool allowScript);

// Runs scriptEvent's procedure through collection with args, nothing when it names no method.
// Every argument holding an object goes to the script as the collection's per-call adapter
// "<call id>.<argument index>"; the adapters are released afterwards, also on error. A failure
// is logged on the collection's current request under "ScriptInvoke - Language=... Module=...
// MethodName=..." and raised again unchanged. Changes the script makes to the argument list
// do not reach args.
void ScriptInvoke(IXMLCollection2& collection, const TScriptEvent& scriptEvent,
                  const std::vector<platform::automation::TVariant>& args);

}  // namespace XMLGram

}  // namespace zolt
