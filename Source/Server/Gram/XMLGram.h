#pragma once
// The XMLGram unit: the interpreter of one gram (TXMLGram), the instruction registry and the
// event helpers.
//
// TXMLGram interprets one XMLGram. Its owner (a service, or the Import instruction) creates it,
// sets the folder, the service name, the file name, the owning component's handlers, the
// method resolver and the gram's script bindings, and prepares it once from the document's root
// (Prepare): every element with a registered instruction name that is a child of the root or of
// another instruction element becomes an instruction, nested as the elements are. Per request
// the owner calls Process with the input and output documents: the gram starts a transaction
// on each of its data sources, fires BeforeXMLGram, runs the top-level instructions in document
// order, fires AfterXMLGram and commits; on failure it rolls back the levels it started, fires
// OnCompensate and OnAbort, commits nothing and raises the run's exception again. A commit that
// fails after a successful run is reported (every data source is still committed first).
//
// Ownership: the gram holds a reference on itself from its construction and is destroyed
// explicitly by its owner (Destroy, which unprepares it); every instruction holds a counted
// reference to it, which UnPrepare gives back by destroying the instructions. A reference kept
// beyond Destroy keeps a detached gram alive: it has no instructions and no collection, and
// Process fails with "TXMLGram.Process - Name=<name> - XMLGram is not prepared".
//
// Every catching level adds its context line to the request's error trace (LogError) and
// raises the same exception again, so the trace reads from the innermost operation outwards.
// A gram belongs to one collection and is run by one request at a time: no locks.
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

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLClassesStats.h"
#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLInstructionIntf.h"
#include "Source/Server/App/XMLComponentEvents.h"
#include "Source/Server/App/XMLModule.h"
#include "Source/Server/Collection/XMLCollectionIntf.h"
#include "platform/automation/Ref.h"

namespace zolt {

class TDacDatabase;
class TXMLInstruction;
class TXMLInstructions;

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

// The gram as scripts and services see it. Scripts call its operations by name
// (XMLGram.cpp's dispatch table).
class IXMLGram : public platform::automation::IDispatch {
 public:
  ZOLT_DISPATCH_FROM_TABLE

  // The instruction at a dotted path of names, each looked up (any case, first match) in the
  // children of the one before, from the top-level list; none when a name is not found. A
  // path ending with "." ends at its last name; an empty name finds the first unnamed one.
  virtual platform::automation::Ref<IXMLInstruction> FindInstruction(std::string_view path) = 0;
  // One run inside transactions, with the gram events (see above).
  virtual void Process(const IXMLCursor::Ref& inputDoc, const IXMLCursor::Ref& outputDoc) = 0;
  // Keeps the documents and runs one instruction, without transactions or gram events.
  virtual void ProcessXMLInstruction(IXMLInstruction* instruction, const IXMLCursor::Ref& inputDoc,
                                     const IXMLCursor::Ref& outputDoc) = 0;
  // The documents of the current (or last) run.
  virtual IXMLCursor::Ref GetInputDoc() = 0;
  virtual IXMLCursor::Ref GetOutputDoc() = 0;
  virtual bool GetShareQueries() = 0;
  virtual std::string GetName() = 0;
  // The skip flag of BeforeXMLGram.
  virtual bool GetSkip() = 0;
  virtual void SetSkip(bool value) = 0;
};

// What the owner and the instructions use of a gram.
class IXMLGram2 : public IXMLGram {
 public:
  // Adds a data source whose transactions the gram brackets; empty and known names (any case)
  // are ignored.
  virtual void AddDataSource(std::string_view name) = 0;
  // Runs one instruction with its call-stack line, saving and restoring the request's context
  // around it when the instruction asks to; nothing for none. Raises REQUEST_KILLED first when
  // the request was killed.
  virtual void ExecuteXMLInstruction(IXMLInstruction* instruction, const IXMLCursor::Ref& input,
                                     const IXMLCursor::Ref& output) = 0;
  // Builds the instruction tree from root (none: no instructions) for collection. Does not
  // empty an earlier tree: the owner unprepares first.
  virtual void Prepare(IXMLCollection2* collection, const IXMLCursor::Ref& root) = 0;
  // Runs list's instructions in order (nothing for none), each with the request's own context;
  // a killed request stops before the next one with REQUEST_KILLED.
  virtual void ProcessXMLInstructions(TXMLInstructions* list, IXMLContext* context,
                                      const IXMLCursor::Ref& input,
                                      const IXMLCursor::Ref& output) = 0;
  // The collection the gram runs in; none before Prepare and after UnPrepare.
  virtual platform::automation::Ref<IXMLCollection2> GetXMLCollection() = 0;
  // The owning component's instruction handlers and method resolver.
  virtual TBeforeInstructionEvent GetBeforeInstruction() = 0;
  virtual TBeforeInternalInstructionEvent GetBeforeInternalInstruction() = 0;
  virtual TAfterInternalInstructionEvent GetAfterInternalInstruction() = 0;
  virtual TAfterInstructionEvent GetAfterInstruction() = 0;
  virtual TFindEventHandlerEvent GetFindEventHandler() = 0;
  // The folder file names are resolved against, and the owning service's name (the first
  // part of every event signature).
  virtual std::string GetXMLPath() = 0;
  virtual std::string GetXMLServiceName() = 0;
  virtual void SetXMLPath(std::string_view text) = 0;
  virtual void SetXMLServiceName(std::string_view text) = 0;
};

class TXMLGram : public platform::automation::TInterfacedObject<IXMLGram2> {
 public:
  // Takes the self reference.
  TXMLGram();
  TXMLGram(const TXMLGram&) = delete;
  TXMLGram& operator=(const TXMLGram&) = delete;

  // UnPrepare, then drops the self reference; called once, by the owner. A failure is raised
  // again under "TXMLGram.Destroy - Name=<name>"; the self reference goes in any case.
  void Destroy();
  // Destroys every instruction, drops the collection and empties DataSources; the gram may be
  // prepared again. A failure is logged under "TXMLGram.UnPrepare - Name=... - FileName=...".
  virtual void UnPrepare();

  // IXMLGram
  platform::automation::Ref<IXMLInstruction> FindInstruction(std::string_view path) override;
  void Process(const IXMLCursor::Ref& inputDoc, const IXMLCursor::Ref& outputDoc) override;
  void ProcessXMLInstruction(IXMLInstruction* instruction, const IXMLCursor::Ref& inputDoc,
                             const IXMLCursor::Ref& outputDoc) override;
  IXMLCursor::Ref GetInputDoc() override { return InputDoc; }
  IXMLCursor::Ref GetOutputDoc() override { return OutputDoc; }
  bool GetShareQueries() override { return ShareQueries; }
  std::string GetName() override { return Name; }
  bool GetSkip() override { return Skip; }
  void SetSkip(bool value) override { Skip = value; }

  // IXMLGram2
  void AddDataSource(std::string_view name) override;
  void ExecuteXMLInstruction(IXMLInstruction* instruction, const IXMLCursor::Ref& input,
                             const IXMLCursor::Ref& output) override;
  void Prepare(IXMLCollection2* collection, const IXMLCursor::Ref& root) override;
  void ProcessXMLInstructions(TXMLInstructions* list, IXMLContext* context,
                              const IXMLCursor::Ref& input, const IXMLCursor::Ref& output) override;
  platform::automation::Ref<IXMLCollection2> GetXMLCollection() override { return Collection; }
  TBeforeInstructionEvent GetBeforeInstruction() override { return BeforeInstruction; }
  TBeforeInternalInstructionEvent GetBeforeInternalInstruction() override {
    return BeforeInternalInstruction;
  }
  TAfterInternalInstructionEvent GetAfterInternalInstruction() override {
    return AfterInternalInstruction;
  }
  TAfterInstructionEvent GetAfterInstruction() override { return AfterInstruction; }
  TFindEventHandlerEvent GetFindEventHandler() override { return FindEventHandler; }
  std::string GetXMLPath() override { return XMLPath; }
  std::string GetXMLServiceName() override { return XMLServiceName; }
  void SetXMLPath(std::string_view text) override { XMLPath = text; }
  void SetXMLServiceName(std::string_view text) override { XMLServiceName = text; }

  // --- Fields, as the gram's Parts name them.

  TStats AfterXMLGramStats;
  TStats BeforeXMLGramStats;
  TStats OnAbortStats;
  TStats OnCompensateStats;
  TStats Stats;  // every Process run
  // The data sources whose transactions the gram brackets; the empty name stands for the
  // collection's first data source.
  TWideStrings DataSources;
  std::string FileName;
  TBeforeXMLGramEvent BeforeXMLGram;
  TBeforeInstructionEvent BeforeInstruction;
  TBeforeInternalInstructionEvent BeforeInternalInstruction;
  TAfterInternalInstructionEvent AfterInternalInstruction;
  TAfterInstructionEvent AfterInstruction;
  TAfterXMLGramEvent AfterXMLGram;
  TXMLAbortEvent OnAbort;
  TXMLCompensateEvent OnCompensate;
  TFindEventHandlerEvent FindEventHandler;
  bool BeforeXMLGramHooks = false;
  bool AfterXMLGramHooks = false;
  bool OnAbortHooks = false;
  bool OnCompensateHooks = false;
  IXMLCursor::Ref InputDoc;
  std::string Name;
  IXMLCursor::Ref OutputDoc;
  bool ShareQueries = false;
  TScriptEvent AfterXMLGramScript;
  TScriptEvent BeforeXMLGramScript;
  TScriptEvent OnAbortScript;
  TScriptEvent OnCompensateScript;
  bool Skip = false;
  platform::automation::Ref<IXMLCollection2> Collection;
  std::unique_ptr<TXMLInstructions> Instructions;
  std::string XMLPath;
  std::string XMLServiceName;

 protected:
  ~TXMLGram() override;

  // Prepares node's instruction children into list (made and stored as parent's Children when
  // none), then their children.
  void PrepareFromDOMElement(const IXMLCursor::Ref& node, TXMLInstructions* list,
                             TXMLInstruction* parent);
  // The gram events.
  void DoBeforeXMLGram(bool& skip);
  void DoAfterXMLGram();
  void HandleCompensate();
  void HandleAbort();
  // The transactions of a run: started in DataSources order and recorded, so that a failed
  // run gives back exactly the levels it took.
  void StartTransactions();
  void CommitTransactions();
  void RollbackTransactions();
  // Ends every level the run started with end, in order; a failure is logged under
  // "TXMLGram.Process.<operation> - DataSource=<name>" and traced, and the first is returned.
  std::exception_ptr EndTransactions(const char* operation, void (TDacDatabase::*end)());

 private:
  // The request the collection serves; none without collection or between requests.
  platform::automation::Ref<IXMLRequest2> CurrentRequest() const;
  // "<operation> - Name=<name> - FileName=<file>".
  std::string Context(std::string_view operation) const;
  // Raises one gram event (XMLGramEvents.cpp).
  void RaiseGramEvent(int event, bool* skip);

  // The databases whose transaction this run started, in order, with their names.
  std::vector<std::pair<std::string, TDacDatabase*>> started_;
};

namespace XMLGram {

// Registers the instruction classes of the XMLGram language in their fixed order. Called once
// by the program's start-up and by the test mains, before any gram is prepared; a second call
// fails with the registry's error.
void RegisterInstructionClasses();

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
