/*
 * Keeps the process-wide registry of instruction classes, binds script events from XML
 * definitions, and builds and runs a gram's tree of instructions. Registration fills the list that
 * turns element names into classes and the XPath union that finds those elements. Prepare needs
 * the collection and the definition's root, and must come before Process, which throws without a
 * collection. Process then runs the tree between the start and the end of its transactions.
 * Registry access goes through a reader/writer lock, while a gram's own state, such as its
 * documents and started levels, has no lock here.
 */
#include "Source/Server/Gram/XMLGram.h"

#include <mutex>

#include "Source/Core/TraceLog.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Gram/XMLInstruction.h"
#include "Source/Server/ServerGlobals.h"

namespace zolt::XMLGram {
namespace {

// Takes no lock itself, so the caller must already hold XMLInstructionRegistryLock, shared or
// exclusive. Both names are upper-cased before they are compared, so case never separates two
// classes.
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

// A null script leaves the Script test out, so definitions with any Script value, or with none,
// match. With OnAbort and "1" the path is Events/Event[Name = (OnAbort as a literal) and
// Script="1"]. The script text goes in unescaped and must hold no double quote; the callers pass
// "0" or "1".
IXMLCursor::Ref SelectDefinitions(const IXMLCursor& element, std::string_view eventName,
                                  const char* script) {
  std::string path = "Events/Event[Name = " + XMLUtils::XPathLiteral(eventName);
  if (script) path += std::string(" and Script=\"") + script + "\"";
  return element.Select(path + "]");
}

bool Selected(const IXMLCursor::Ref& cursor) { return cursor && cursor->Count() > 0; }

}  // namespace

// Registers under the class name without its leading T, in either case, so TSample answers to the
// element Sample. Only the address of instructionClass is kept, so the object must outlive every
// lookup.
void RegisterClass(const TXMLInstructionClass& instructionClass) {
  std::string name = instructionClass.ClassName;
  if (name.empty()) throw Exception("XMLGram.RegisterClass - ClassName is empty");
  if (name.front() == 'T' || name.front() == 't') name.erase(0, 1);
  // One exclusive hold covers both the duplicate test and the insertion, otherwise two threads
  // could register the same name. FindClass can't be used for the test, because it would lock the
  // same mutex again on this thread.
  const std::unique_lock<std::shared_mutex> hold(XMLInstructionRegistryLock);
  if (FindRegistered(name))
    throw Exception("XMLGram.RegisterClass - Class already registered " + name);
  XMLInstructionRegistry.Classes.emplace_back(name, &instructionClass);
  // Keeps the names in the form of an XPath union: after A and B the text is "A | B", with no
  // separator at either end. PrepareFromDOMElement passes it to Select as it stands.
  if (!XMLInstructionRegistry.ElementUnion.empty()) XMLInstructionRegistry.ElementUnion += " | ";
  XMLInstructionRegistry.ElementUnion += name;
}

// Null means that no class has this name. The pointer leads to the registered class object and not
// into the list, so it stays valid after the lock is released and the list grows.
const TXMLInstructionClass* FindClass(std::string_view elementName) {
  const std::shared_lock<std::shared_mutex> hold(XMLInstructionRegistryLock);
  return FindRegistered(elementName);
}

// Returns a copy made under the lock, so a registration on another thread can't change the text
// while the caller uses it.
std::string ElementUnion() {
  const std::shared_lock<std::shared_mutex> hold(XMLInstructionRegistryLock);
  return XMLInstructionRegistry.ElementUnion;
}

// With allowScript a definition marked Script="1" wins, and failing that one of any marking is
// considered; without it only Script="0" counts. When nothing suitable is found the event is
// cleared, so an earlier binding doesn't survive. A relative FileName is resolved against
// basePath, and an empty one stays empty.
void InitEvent(const IXMLCursor& element, std::string_view basePath, std::string_view eventName,
               TScriptEvent& scriptEvent, bool allowScript) {
  try {
    IXMLCursor::Ref definition;
    if (allowScript) {
      definition = SelectDefinitions(element, eventName, "1");
      if (!Selected(definition)) definition = SelectDefinitions(element, eventName, nullptr);
      // The second, unrestricted search can land on a definition marked "0". That one belongs to
      // callers that pass allowScript as false, so here it counts as no binding.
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

// Object arguments reach the script through dispatch adapters, whose lifetime is this one call.
// Adapters are keyed by call and argument position: in call 7 the third argument gets "7.2". An
// event without a MethodName is unbound and does nothing.
void ScriptInvoke(IXMLCollection2& collection, const TScriptEvent& scriptEvent,
                  const std::vector<platform::automation::TVariant>& args) {
  using Dispatch = platform::automation::Ref<platform::automation::IDispatch>;
  if (scriptEvent.MethodName.empty()) return;
  // Taken outside the try block because the normal and the failing path both need it to release
  // the adapters of this call.
  const int callId = collection.GetDispatchAdapterIndex();
  try {
    std::vector<platform::automation::TVariant> params;
    params.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      const Dispatch* object = std::get_if<Dispatch>(&args[i].Value());
      // A null object reference gets no adapter and is passed on like a plain value.
      if (object && *object)
        params.emplace_back(collection.GetDispatchAdapter(
            std::to_string(callId) + "." + std::to_string(i), *object));
      else
        params.push_back(args[i]);
    }
    collection.ExecuteMethod(scriptEvent.Language, scriptEvent.Module, scriptEvent.MethodName,
                             scriptEvent.FileName, params);
  } catch (...) {
    // Runs for exceptions of every type, and before logging, so the adapters are given back even
    // if writing the log fails.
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

// The table is a local static, built once on the first call, with thread-safe initialization. The
// macro derives the name and the method pointer from the same word, so the two can't drift apart.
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

// Unprepares while the gram is still held, then gives back the reference that the constructor took
// with AddRef. Other holders keep the object alive beyond this point.
void TXMLGram::Destroy() {
  try {
    UnPrepare();
  } catch (const Exception& e) {
    Release();
    XMLUtils::Reraise(e, "TXMLGram.Destroy - Name=" + Name);
  }
  Release();
}

// The instructions go first, while Collection is still set, so that a failure there can still be
// logged through the request. Name and the script bindings are left as they are, and a later
// Prepare keeps any script that has a MethodName.
void TXMLGram::UnPrepare() {
  try {
    Instructions->DestroyInstructions();
    Collection = nullptr;
    DataSources.Clear();
    started_.clear();
  } catch (const std::exception&) {
    if (const auto request = CurrentRequest()) request->LogError(Context("TXMLGram.UnPrepare"));
    throw;
  }
}

std::string TXMLGram::Context(std::string_view operation) const {
  return std::string(operation) + " - Name=" + Name + " - FileName=" + FileName;
}

// Null before Prepare and after UnPrepare, which is why callers test the result before logging.
Ref<IXMLRequest2> TXMLGram::CurrentRequest() const {
  return Collection ? Collection->GetXMLRequest() : nullptr;
}

// Empty names and names already listed are ignored. The empty entry is added by Prepare directly,
// past this test.
void TXMLGram::AddDataSource(std::string_view name) {
  if (name.empty() || DataSources.IndexOf(name) >= 0) return;
  DataSources.Add(name);
}

void TXMLGram::Prepare(IXMLCollection2* collection, const IXMLCursor::Ref& root) {
  try {
    // Set before anything else, because building the instructions and logging a failure both reach
    // the request through it.
    Collection = collection;
    DataSources.Clear();
    if (root) {
      Name = root->GetValue("@name");
      if (Name.empty()) Name = root->GetValue("@Name");
      const std::pair<const char*, TScriptEvent*> scripts[] = {
          {"BeforeXMLGram", &BeforeXMLGramScript},
          {"AfterXMLGram", &AfterXMLGramScript},
          {"OnAbort", &OnAbortScript},
          {"OnCompensate", &OnCompensateScript}};
      // A script that already has a method is not overwritten by the definition.
      for (const auto& [event, script] : scripts)
        if (script->MethodName.empty()) XMLGram::InitEvent(*root, XMLPath, event, *script, true);
      // The top level supplies the list and no parent; deeper levels do the reverse.
      PrepareFromDOMElement(root, Instructions.get(), nullptr);
    }
    // An event's key is the service name, a dot and the event name, and an ID of 0 means that
    // nothing is attached. The answers are stored as flags, so a change in the application's
    // events is noticed only at the next Prepare.
    const auto hooked = [this](const char* event) {
      return XMLApplication != nullptr &&
             XMLApplication->GetEventID(XMLServiceName + "." + event) != 0;
    };
    BeforeXMLGramHooks = hooked("BeforeXMLGram");
    AfterXMLGramHooks = hooked("AfterXMLGram");
    OnAbortHooks = hooked("OnAbort");
    OnCompensateHooks = hooked("OnCompensate");
    if (Name.empty()) Name = XMLServiceName;
    // Tested after the instructions are built, so sources added meanwhile count. A gram with a
    // definition thus ends with at least one entry, while one without a root may have none.
    if (DataSources.Count() == 0 && root) DataSources.Add("");
  } catch (const std::exception&) {
    if (const auto request = CurrentRequest()) request->LogError(Context("TXMLGram.Prepare"));
    throw;
  }
}

// Walks one level of the definition and calls itself for each instruction's own children. Either
// list is given, or it is null and parent receives a list once a first child turns up. A leaf
// therefore keeps null Children, which ProcessXMLInstructions and FindInstruction both accept.
void TXMLGram::PrepareFromDOMElement(const IXMLCursor::Ref& node, TXMLInstructions* list,
                                     TXMLInstruction* parent) {
  if (!node) return;
  const Ref<IXMLRequest2> request = CurrentRequest();
  try {
    const std::string elements = XMLGram::ElementUnion();
    // With no class registered there is no expression to select by, since an empty text is not
    // valid XPath.
    if (elements.empty()) return;
    const IXMLCursor::Ref children = node->Select(elements);
    for (; !children->Eof(); children->Next()) {
      const std::string element = children->NodeName();
      if (TraceDetailOn)
        TraceDetail(TraceLog.load(), XMLInstruction::Traced(request.get()), "TXMLGram",
                    Name + " PrepareFromDOMElement - " + element);
      const TXMLInstructionClass* instructionClass = XMLGram::FindClass(element);
      if (instructionClass == nullptr) continue;
      TXMLInstruction* instruction = instructionClass->Create();
      // Records who owns the instruction: at -1 it is still ours and is destroyed directly, later
      // the list holds it and must delete it. Mixing these up would free it twice or leave a dead
      // entry in the list.
      int index = -1;
      try {
        instruction->Gram = this;
        const IXMLCursor::Ref current = children->Select(".");
        instruction->PrepareFromDOMElement(current);
        // Runs for the first child only. With three children, the first creates the list and the
        // other two find the local list already set.
        if (list == nullptr) {
          parent->Children = std::make_unique<TXMLInstructions>();
          list = parent->Children.get();
        }
        index = list->AddInstruction(instruction);
        PrepareFromDOMElement(current, nullptr, instruction);
      } catch (...) {
        if (index >= 0)
          list->DeleteInstruction(index);
        else
          instruction->Destroy();
        throw;
      }
    }
  } catch (const std::exception&) {
    if (request) request->LogError("TXMLGram.Prepare.PrepareFromDOMElement");
    throw;
  }
}

// The order is transactions, before step, instructions, after step, commit. When the before step
// sets skip, the instructions and the after step are left out, but the commit still takes place.
void TXMLGram::Process(const IXMLCursor::Ref& inputDoc, const IXMLCursor::Ref& outputDoc) {
  const Ref<IXMLRequest2> request = CurrentRequest();
  try {
    if (!Collection)
      throw Exception("TXMLGram.Process - Name=" + Name + " - XMLGram is not prepared");
    const bool timing = XMLCursor::TimingStatsOn;
    XMLInstruction::TBooking booking(timing ? &Stats : nullptr,
                                     timing ? XMLUtils::PerformanceCounter() : 0);
    XMLInstruction::TStackLine line(request.get(), [] { return "TXMLGram.Process"; });
    InputDoc = inputDoc;
    OutputDoc = outputDoc;
    try {
      StartTransactions();
      bool skip = false;
      DoBeforeXMLGram(skip);
      if (!skip) {
        // Passes the members and not the parameters, so a document replaced on the gram during the
        // before step is the one the instructions get.
        ProcessXMLInstructions(Instructions.get(), request ? request->Context().get() : nullptr,
                               InputDoc, OutputDoc);
        DoAfterXMLGram();
      }
    } catch (...) {
      // The levels this run took are given back; nothing of a failed run is committed, so an
      // enclosing gram's level stays open for its own end.
      struct TForget {
        std::vector<std::pair<std::string, TDacDatabase*>>& started;
        // A destructor does the clearing so that it also happens when the rollback or the abort
        // handling throws.
        ~TForget() { started.clear(); }
      } forget{started_};
      RollbackTransactions();
      HandleAbort();
      throw;
    }
    CommitTransactions();
  } catch (const std::exception&) {
    if (request) request->LogError(Context("TXMLGram.Process"));
    throw;
  }
}

// Runs a single instruction on the given documents, without the transactions and the before and
// after steps of Process. It replaces the gram's current InputDoc and OutputDoc.
void TXMLGram::ProcessXMLInstruction(IXMLInstruction* instruction, const IXMLCursor::Ref& inputDoc,
                                     const IXMLCursor::Ref& outputDoc) {
  const Ref<IXMLRequest2> request = CurrentRequest();
  try {
    InputDoc = inputDoc;
    OutputDoc = outputDoc;
    ExecuteXMLInstruction(instruction, InputDoc, OutputDoc);
  } catch (const std::exception&) {
    if (request)
      request->LogError(Context("TXMLGram.ProcessXMLInstruction") + " - XMLInstruction=" +
                        (instruction ? instruction->GetName() : std::string()));
    throw;
  }
}

// The context argument is unused: ExecuteXMLInstruction fetches the context from the request for
// each instruction.
void TXMLGram::ProcessXMLInstructions(TXMLInstructions* list, IXMLContext*,
                                      const IXMLCursor::Ref& input, const IXMLCursor::Ref& output) {
  if (list == nullptr) return;
  const Ref<IXMLRequest2> request = CurrentRequest();
  try {
    XMLInstruction::TStackLine line(request.get(),
                                    [] { return "TXMLGram.ProcessXMLInstructions"; });
    // The count is read once, so instructions appended during the run are not executed by this
    // pass.
    const int count = list->Count();
    for (int i = 0; i < count; ++i) {
      if (request && request->Killed())
        request->RaiseError("REQUEST_KILLED", "TXMLGram.ProcessXMLInstructions");
      ExecuteXMLInstruction(list->GetInstruction(i), input, output);
    }
  } catch (const std::exception&) {
    if (request) request->LogError(Context("TXMLGram.ProcessXMLInstructions"));
    throw;
  }
}

void TXMLGram::ExecuteXMLInstruction(IXMLInstruction* instruction, const IXMLCursor::Ref& input,
                                     const IXMLCursor::Ref& output) {
  if (instruction == nullptr) return;
  const Ref<IXMLRequest2> request = CurrentRequest();
  // Tested here as well as in the loop, because ProcessXMLInstruction comes here without passing
  // through the loop.
  if (request && request->Killed())
    request->RaiseError("REQUEST_KILLED", "TXMLGram.ExecuteXMLInstruction");
  XMLInstruction::TStackLine line(request.get(), [&] {
    return "TXMLGram.ExecuteXMLInstruction - " + instruction->GetOperation() + " " +
           instruction->GetName();
  });
  if (request && instruction->GetPreserveContext()) {
    // Saved before the guard exists, so a failed save is not followed by a restore. Once saved,
    // the guard restores the context even when the instruction throws.
    request->SaveContext();
    struct TRestore {
      IXMLRequest2* request;
      ~TRestore() { request->RestoreContext(); }
    } restore{request.get()};
    instruction->Process(request->Context().get(), input, output);
    return;
  }
  instruction->Process(request ? request->Context().get() : nullptr, input, output);
}

// Follows a dotted path through the tree. For "Load.Rows" the first segment is Load, start becomes
// 5, and Rows is then sought among Load's children. Null is returned as soon as a segment has no
// match or there are no children to search.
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
    // A single dot at the end is tolerated: "Load." yields Load, as nothing follows the dot.
    if (dot == std::string_view::npos || dot + 1 == path.size()) break;
    list = found->Children.get();
    start = dot + 1;
  }
  return found;
}

}  // namespace zolt
