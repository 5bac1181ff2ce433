// The collection's dispatch adapters, script hosts and hooks.

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLScript.h"
#include "Source/Server/Collection/DispatchAdapter.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "Source/Server/Collection/ZOLTGenID.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

namespace {

using platform::automation::IDispatch;
using platform::automation::MakeRef;
using platform::automation::Ref;
using XMLInstruction::Traced;
using XMLInstruction::TStackLine;

constexpr const char* kCategory = "TXMLCollection";

TDispatchAdapter* AdapterOf(const Ref<platform::automation::IInterface>& object) {
  // Gives null for an empty slot and for an object of another type. GetDispatchAdapterShared and
  // GetDispatchAdapter take null to mean that a new adapter is needed.
  return dynamic_cast<TDispatchAdapter*>(object.get());
}

// The targets of the five shared adapters, in their order.
struct TSharedTargets {
  Ref<IDispatch> Application, Generator, Collection, Request, Context;
};

}  // namespace

// --- Dispatch adapters

namespace {

// The shared adapters' targets: the application, the generator and the collection; the request
// and its context only when given.
TSharedTargets SharedTargets(IXMLCollection* collection, IXMLRequest2* request) {
  // Targets not filled in below stay null, and setting a null target detaches an adapter.
  TSharedTargets targets;
  if (XMLApplication != nullptr) targets.Application = XMLApplication->GetInterface();
  // A new script object is made at each call, or null when there is no generator.
  targets.Generator = ZOLTGenID::ScriptObject(ZOLTGenerator.load());
  targets.Collection = collection;
  if (request != nullptr) {
    targets.Request = request;
    targets.Context = request->Context();
  }
  return targets;
}

}  // namespace

Ref<IDispatch> TXMLCollection::GetDispatchAdapterShared(std::string_view name,
                                                        const Ref<IDispatch>& dispatch) {
  try {
    // An existing adapter is kept and only its target changes, so a script host that was given the
    // adapter earlier reaches the new target without being told.
    TDispatchAdapter* adapter = AdapterOf(Adapters->GetObject(name));
    if (adapter == nullptr) {
      const auto created = MakeRef<TDispatchAdapter>(name);
      Adapters->SetValueAndObject(name, "", created.get());
      // The created reference ends with this block; from here on the adapter lives by its entry in
      // Adapters, so it must be stored first.
      adapter = created.get();
    }
    adapter->SetDispatch(dispatch);
    // The caller gets a counted reference, not the raw pointer.
    return Ref<IDispatch>(adapter);
  } catch (const Exception& e) {
    if (TraceErrorOn)
      TraceError(TraceLog.load(), Traced(CurrentRequest.get()), kCategory,
                 "GetDispatchAdapterShared - " + e.Message());
    XMLUtils::Reraise(e, "TXMLCollection.GetDispatchAdapterShared");
  }
}

void TXMLCollection::InitializeDispatchShared() {
  // The shared adapters are set up once, while the list is still empty, so that they take the
  // first positions.
  if (Adapters->Count() > 0) return;
  const TSharedTargets targets = SharedTargets(this, nullptr);
  GetDispatchAdapterShared("XMLApplication", targets.Application);
  GetDispatchAdapterShared("ZOLTGenerator", targets.Generator);
  GetDispatchAdapterShared("XMLCollection", targets.Collection);
  // The request and context adapters start without a target but take their positions now;
  // ExecuteMethod attaches them when a request is there.
  GetDispatchAdapterShared("XMLRequest", nullptr);
  GetDispatchAdapterShared("Context", nullptr);
  // With five shared names this is 5: the adapters that GetDispatchAdapter hands out by position
  // start after them.
  AdapterIndex = Adapters->Count();
}

Ref<IDispatch> TXMLCollection::GetDispatchAdapter(std::string_view name,
                                                  const Ref<IDispatch>& dispatch) {
  TDispatchAdapter* adapter = nullptr;
  // AdapterIndex is the next position to hand out. With 7 entries and an index of 5, this call
  // reuses position 5 and the next one position 6; the one after that finds no entry and appends.
  if (AdapterIndex < Adapters->Count()) {
    // Reused by position: it keeps the name of its first call.
    adapter = AdapterOf(Adapters->GetObjectFromIndex(AdapterIndex));
  }
  if (adapter == nullptr) {
    const auto created = MakeRef<TDispatchAdapter>(name);
    // A name that is already the key of another position gets a key of its own: replacing that
    // entry would leave its adapter attached, out of the reach of ReleaseDispatchAdapters.
    std::string key(name);
    // With 7 entries, a second "Row" is stored as "Row#7". Only the key changes: the adapter
    // itself was made with the plain name.
    if (Adapters->IndexOf(key) >= 0) key += "#" + std::to_string(Adapters->Count());
    Adapters->SetValueAndObject(key, "", created.get());
    // Moves to the new entry, so that the increment below ends just past it, also when the old
    // position held something other than an adapter.
    AdapterIndex = Adapters->Count() - 1;
    adapter = created.get();
  }
  adapter->SetDispatch(dispatch);
  ++AdapterIndex;
  return Ref<IDispatch>(adapter);
}

void TXMLCollection::ReleaseDispatchAdapters(int fromIndex) {
  // Entries stay in the list and only lose their targets, which lets go of the objects behind
  // them. A release from 5 leaves the five shared adapters attached and makes GetDispatchAdapter
  // start again at position 5.
  for (int i = std::max(fromIndex, 0); i < Adapters->Count(); ++i)
    if (TDispatchAdapter* adapter = AdapterOf(Adapters->GetObjectFromIndex(i)))
      adapter->SetDispatch(nullptr);
  AdapterIndex = fromIndex;
}

// --- Script hosts

void TXMLCollection::AddCode(std::string_view language, std::string_view moduleName,
                             std::string_view methodName, std::string_view fileName) {
  try {
    const std::string file(fileName);
    const int index = ScriptFiles.IndexOf(file);
    if (index >= 0) {
      // With age checks off, a file that was loaded once is taken as current without looking at
      // the disk.
      if (!XMLCursor::CheckFileAgeOn) return;
      // The ages are compared for equality, so a file replaced by an older one is loaded again as
      // well.
      if (XMLUtils::FileAge64(file) == ScriptFiles.Data(index)) return;
      // A changed file starts every host afresh; the other files load again at their next use.
      ResetScripts();
    }
    const std::string code = XMLUtils::ReadStringFromFile(file);
    InternalAddCode(language, moduleName, methodName, code, file);
    // Recorded only after the code was added: a file that failed to load is not taken as known and
    // is tried again at the next call.
    ScriptFiles.AddOrSetData(file, XMLUtils::FileAge64(file));
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLCollection.AddCode - Language=" + std::string(language) +
                             " ModuleName=" + std::string(moduleName) + " MethodName=" +
                             std::string(methodName) + " FileName=" + std::string(fileName));
  }
}

void TXMLCollection::InternalAddCode(std::string_view language, std::string_view moduleName,
                                     std::string_view methodName, std::string_view code,
                                     std::string_view fileName) {
  // An empty file makes no host.
  if (code.empty()) return;
  // There is one host per language, shared by all the files in that language.
  Ref<IXMLScript> host =
      platform::automation::QueryInterface<IXMLScript>(ScriptHosts->GetObject(language));
  if (!host) {
    host = MakeRef<TXMLScript>();
    host->SetLanguage(language);
    host->Initialize();
    ScriptHosts->SetValueAndObject(language, "", host.get());
    // Without a request, the XMLRequest and Context targets are null here, so making a host
    // detaches those two adapters. ExecuteMethod attaches them again after AddCode.
    const TSharedTargets targets = SharedTargets(this, nullptr);
    // The table points into targets and must not outlive it.
    const std::pair<const char*, const Ref<IDispatch>*> shared[] = {
        {"XMLApplication", &targets.Application},
        {"ZOLTGenerator", &targets.Generator},
        {"XMLCollection", &targets.Collection},
        {"XMLRequest", &targets.Request},
        {"Context", &targets.Context}};
    for (const auto& [name, target] : shared)
      host->AddObject(name, GetDispatchAdapterShared(name, *target).get());
  }
  host->AddCode(moduleName, methodName, std::string(fileName));
}

void TXMLCollection::ResetScripts() {
  // Both lists are cleared together. If the files stayed recorded, AddCode would take them as
  // loaded and return early, with no host holding their code.
  ScriptFiles.Clear();
  ScriptHosts->Clear();
}

void TXMLCollection::ExecuteMethod(std::string_view language, std::string_view moduleName,
                                   std::string_view methodName, std::string_view fileName,
                                   std::vector<platform::automation::TVariant>& params) {
  // The request stays alive for the call, whatever the script does to the collection.
  const Ref<IXMLRequest2> request = CurrentRequest;
  try {
    if (TraceDetailOn)
      TraceDetail(TraceLog.load(), Traced(request.get()), kCategory,
                  "ExecuteMethod - begin Language[" + std::string(language) + "] ModuleName[" +
                      std::string(moduleName) + "] MethodName[" + std::string(methodName) +
                      "] FileName[" + std::string(fileName) + "]");
    // Only the exact text "0" disables scripts; another value, no parameters or no application
    // leaves them on. The test precedes AddCode, so a disabled script is not even read.
    if (XMLApplication != nullptr && XMLApplication->GetInitParams() != nullptr &&
        XMLApplication->GetInitParams()->GetValue("ZOLT_UseActiveScript") == "0")
      throw Exception("ActiveScript has been disabled in InitParams");
    AddCode(language, moduleName, methodName, fileName);
    // Holding a reference keeps the host alive during Run, even if the script leads to
    // ResetScripts.
    const Ref<IXMLScript> host =
        platform::automation::QueryInterface<IXMLScript>(ScriptHosts->GetObject(language));
    // This happens when the file was empty and no other file had made a host for the language.
    if (!host) throw Exception("Cannot find XMLScript.");
    if (request) {
      // Must follow AddCode: a host made there has just set the request and context adapters to
      // null.
      const TSharedTargets targets = SharedTargets(this, request.get());
      GetDispatchAdapterShared("XMLApplication", targets.Application);
      GetDispatchAdapterShared("ZOLTGenerator", targets.Generator);
      GetDispatchAdapterShared("XMLCollection", targets.Collection);
      GetDispatchAdapterShared("XMLRequest", targets.Request);
      GetDispatchAdapterShared("Context", targets.Context);
    }
    host->Run(moduleName, methodName, params);
    if (TraceDetailOn)
      TraceDetail(TraceLog.load(), Traced(request.get()), kCategory, "ExecuteMethod - end");
  } catch (...) {
    // A script may also run between requests; its failure is then passed on without a line in a
    // trace.
    if (request)
      request->LogError("TXMLCollection.ExecuteMethod - Language=" + std::string(language) +
                        " ModuleName=" + std::string(moduleName) +
                        " MethodName=" + std::string(methodName));
    throw;
  }
}

// --- Hooks

namespace {

// Sets a context value for a scope and puts the text it had back when the scope ends.
class TScopedValue {
 public:
  // The members are initialised in the order of their declaration, so saved_ can read through
  // name_. The parameter has been moved from by then and must not be used.
  TScopedValue(IXMLContext& context, std::string name, std::string_view value)
      : context_(context), name_(std::move(name)), saved_(context.GetValue(name_)) {
    context_.SetValue(name_, value);
  }
  ~TScopedValue() {
    // An exception leaving a destructor would end the process, so it stops here.
    try {
      context_.SetValue(name_, saved_);
    } catch (...) {
      // A context that cannot take the value back leaves the hook's; the hook's own error
      // matters more.
    }
  }
  TScopedValue(const TScopedValue&) = delete;
  TScopedValue& operator=(const TScopedValue&) = delete;

 private:
  IXMLContext& context_;
  std::string name_;
  std::string saved_;
};

}  // namespace

void TXMLCollection::ExecuteHooks(std::string_view signature, const IXMLCursor::Ref& input,
                                  const IXMLCursor::Ref& output) {
  const TXMLEventRecord* record =
      XMLApplication != nullptr ? XMLApplication->FindEvent(signature) : nullptr;
  // Returns before the request is asked for, so an event without hooks may be raised between
  // requests; one with hooks may not.
  if (record == nullptr || record->Hooks.empty()) return;
  const Ref<IXMLRequest2> request = CurrentRequest;
  if (!request) throw Exception("TXMLCollection.ExecuteHooks - no current request");
  const std::string signatureLine =
      "TXMLCollection.ExecuteHooks - EventSignature[" + std::string(signature) + "]";
  try {
    const TStackLine signatureStack(request.get(), [&] { return signatureLine; });
    for (const TXMLHook& hook : record->Hooks) {
      const TStackLine hookStack(request.get(),
                                 [&] { return signatureLine + " Hook[" + hook.Name + "]"; });
      // Read once per hook, so that the item is unstacked exactly when it was stacked, even if the
      // hook switches debugging.
      const bool debug = request->GetDebug();
      if (debug) request->DebugStack("Event", "", "Hooks " + hook.XMLService, false, true);
      try {
        // An asynchronous hook is only queued. It gets neither the documents nor the container
        // values, whatever output is.
        if (hook.Async) {
          ExecuteAsync(hook.XMLService);
        } else if (output) {
          IXMLContext& context = *request->Context();
          // Both values hold just for this hook: they are put back when the block ends, by return
          // or by exception, so the next hook does not see them.
          const TScopedValue container(context, "ZOLT_ContainerName", hook.ContainerName);
          const TScopedValue skip(context, "ZOLT_SkipContainer", hook.SkipContainer);
          Execute2(hook.XMLService, input, output);
        } else {
          // Without an output document the service runs on the request alone, and input is not
          // passed on.
          Execute(hook.XMLService);
        }
        if (debug) request->DebugDump(nullptr, hook.XMLService, nullptr, nullptr);
      } catch (...) {
        if (debug) request->DebugUnstack();
        // The first failing hook ends the loop, and the hooks after it do not run.
        throw;
      }
      if (debug) request->DebugUnstack();
    }
  } catch (...) {
    // The service's own line was logged further in, so this one adds the event that led to it.
    request->LogError(signatureLine);
    throw;
  }
}

}  // namespace zolt
