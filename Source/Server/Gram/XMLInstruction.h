#pragma once
// TXMLInstruction: the base class of every XMLGram instruction, and TXMLInstructions, the
// ordered list of instructions that a gram and every instruction with children hold.
//
// A gram creates one instruction per instruction element of its document from the class
// registered under the element's name, sets its Gram, prepares it once from the element
// (PrepareFromDOMElement) and runs it per request through IXMLInstruction::Process. The base
// class owns what every instruction shares: the Name and Operation, the children, the Skip
// condition, the trace texts, the four instruction events (handler, script, method binding,
// application hooks, timing), and the debugger, trace and call-stack bookkeeping around a run.
// A subclass passes its class name to the constructor, overrides PrepareFromDOMElement (calling
// the base first), DoProcess (the base runs the children) and its destructor. Instructions
// that loop call DoBeforeInternalInstruction and DoAfterInternalInstruction once per iteration.
//
// Ownership: an instruction holds a reference on itself from its construction, so references
// handed out (to scripts, loops, the debugger) are counted but never free it. Its owner, the
// list that holds it, calls Destroy: the children go, the gram reference is dropped, then the
// self reference. A reference kept beyond that keeps a detached instruction alive (no gram, no
// children): its getters still answer, a run fails with "... - XMLInstruction is not prepared".
//
// Errors: a failed preparation carries "TXMLInstruction.PrepareFromDOMElement"; a failed run
// leaves "TXMLInstruction.Process - Operation=<op> Name=<name>" as the instruction's last line in
// the request's error trace and raises the same exception again. An instruction belongs to one
// gram of one collection, which serves one request at a time: no locks.

#include <memory>
#include <string>
#include <string_view>

#include "Source/Core/TraceLog.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLClassesStats.h"
#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLInstructionIntf.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Server/App/XMLComponentEvents.h"
#include "Source/Server/Gram/XMLExpr.h"
#include "Source/Server/Gram/XMLGram.h"
#include "platform/automation/Ref.h"

namespace zolt {

class IXMLGram2;
class TXMLInstructions;

// The timings of an instruction's event listeners, read by the administration statistics.
class IXMLInstructionStats : public IXMLInstruction {
 public:
  virtual TStats* GetAfterStats() = 0;
  virtual TStats* GetAfterInternalStats() = 0;
  virtual TStats* GetBeforeStats() = 0;
  virtual TStats* GetBeforeInternalStats() = 0;
};

namespace XMLInstruction {

// The standard globals of conditions, as the parser's comma text, and the default global.
inline constexpr const char* kStandardGlobals =
    "Context,Cookies,InitParams,GlobalParams,HTTPFields,HTTPParams,OutputDoc,Session";
inline constexpr const char* kDefaultGlobal = "Context";

// How a property is read: the text of the first child element that name selects, else (when
// that is empty) the value of the attribute name. A name that is a path of elements therefore
// has no attribute form.
std::string GetElementValue(const IXMLCursor& node, std::string_view name);

// The request as the trace log sees it; none for none.
ITracedRequest* Traced(IXMLRequest2* request);

// Books the time since start into stats when the scope ends (nothing for no stats).
class TBooking {
 public:
  TBooking(TStats* stats, int64_t start) : stats_(stats), start_(start) {}
  TBooking(const TBooking&) = delete;
  TBooking& operator=(const TBooking&) = delete;
  ~TBooking();

 private:
  TStats* stats_;
  int64_t start_;
};

// Pops the request's current debugger item when the scope ends (nothing for no request).
class TDebugItem {
 public:
  explicit TDebugItem(IXMLRequest2* request) : request_(request) {}
  TDebugItem(const TDebugItem&) = delete;
  TDebugItem& operator=(const TDebugItem&) = delete;
  ~TDebugItem();

 private:
  IXMLRequest2* request_;
};

// A call-stack line for the scope: pushed while CallStackOn is set and there is a request, the
// text built only then, and popped when the scope ends.
class TStackLine {
 public:
  template <class Text>
  TStackLine(IXMLRequest* request, Text&& text)
      : request_(request != nullptr && CallStackOn ? request : nullptr) {
    if (request_) request_->Stack(text());
  }
  TStackLine(const TStackLine&) = delete;
  TStackLine& operator=(const TStackLine&) = delete;
  ~TStackLine();

 private:
  IXMLRequest* request_;
};

}  // namespace XMLInstruction

class TXMLInstruction : public TObject,
                        public platform::automation::TInterfacedObject<IXMLInstructionStats> {
 public:
  // The resolver of a condition's globals: binds the reader of the global name to reference,
  // or raises for a global it does not read.
  using TResolveVariable = TExpressionParser::TGlobalParseEvent;

  // className is the instruction's class name ("TAssign"); Operation is it without its first
  // character. Takes the self reference; Gram is not set yet.
  explicit TXMLInstruction(std::string_view className);
  TXMLInstruction(const TXMLInstruction&) = delete;
  TXMLInstruction& operator=(const TXMLInstruction&) = delete;

  // Frees the children (each with its own), drops the gram reference, then the self reference.
  // Called once, by the owner. A failure is raised again under "TXMLInstruction.Destroy -
  // Operation=<op> - Name=<name>"; the instruction is detached in any case.
  void Destroy();

  // --- The virtual operations, in the order of their slots.

  // Reads the base properties: Name (child or attribute "Name", else "name"), the event
  // bindings, the Trace/... texts and the Skip condition. Subclasses call it first.
  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  // One run: debugger item, Skip test, BeforeInstruction, DoProcess, AfterInstruction, timed
  // into Stats whatever the outcome. A skipped run fires no event and runs no children.
  void Process(IXMLContext* context, const IXMLCursor::Ref& input,
               const IXMLCursor::Ref& output) override;
  // The four events (handler, script binding, hooks, in this order). The Before events end
  // with skip true when a listener asked to skip.
  virtual void DoBeforeInstruction(const IXMLCursor::Ref& input, const IXMLCursor::Ref& output,
                                   bool& skip);
  virtual void DoBeforeInternalInstruction(const IXMLCursor::Ref& input,
                                           const IXMLCursor::Ref& output, bool& skip);
  // Whether BeforeInternalInstruction has a listener, which may ask to skip an iteration.
  bool ListensBeforeInternal() const;
  virtual void DoAfterInternalInstruction(const IXMLCursor::Ref& input,
                                          const IXMLCursor::Ref& output);
  virtual void DoAfterInstruction(const IXMLCursor::Ref& input, const IXMLCursor::Ref& output);
  // The instruction's own work; the base runs the children through the gram.
  virtual void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                         const IXMLCursor::Ref& output);

  // --- IXMLInstruction, IXMLInstructionStats

  std::string GetName() override { return Name; }
  TXMLInstruction* GetInstructionObject() override { return this; }
  std::string GetOperation() override { return Operation; }
  bool GetPreserveContext() override { return PreserveContext; }
  bool GetSkip() override { return Skip; }
  void SetSkip(bool value) override { Skip = value; }
  TStats* GetAfterStats() override { return &AfterStats; }
  TStats* GetAfterInternalStats() override { return &AfterInternalStats; }
  TStats* GetBeforeStats() override { return &BeforeStats; }
  TStats* GetBeforeInternalStats() override { return &BeforeInternalStats; }

  // --- Condition properties. A condition without {$..} macros is parsed once, at preparation;
  // one with macros is expanded against the request's context, parsed and evaluated per run.

  // ParsePropertyEx with the standard globals, "Context" and ResolveVariable.
  TBoolExpressionRef ParseProperty(std::string_view text, TWideStrings* macroNames);
  // None for an empty text, and for a text with macros (macroNames, when given, then holds
  // their names, each once). Errors are raised again under "TXMLInstruction.ParsePropertyEx -
  // Scanner error in Instruction: <name> Expression: <text> Col: <col>" (Parser error ...;
  // Error in Instruction: <name> Expression: <text> for others).
  TBoolExpressionRef ParsePropertyEx(std::string_view text, std::string_view globals,
                                     std::string_view defaultGlobal,
                                     const TResolveVariable& resolver, TWideStrings* macroNames);
  // ParseAndEvalExpEx with the standard globals, "Context" and ResolveVariable.
  bool ParseAndEvalExp(IXMLRequest2* request, std::string_view text, const TWideStrings* macroNames,
                       std::string_view caption, const IXMLCursor::Ref& input,
                       const IXMLCursor::Ref& output);
  // False when macroNames is none or empty; else text with its macros expanded against the
  // request's context, parsed and evaluated once. Errors as ParsePropertyEx's, under
  // "TXMLInstruction.ParseAndEvalExpEx - ...", showing text as written.
  bool ParseAndEvalExpEx(IXMLRequest2* request, std::string_view text, std::string_view globals,
                         std::string_view defaultGlobal, const TResolveVariable& resolver,
                         const TWideStrings* macroNames, std::string_view caption,
                         const IXMLCursor::Ref& input, const IXMLCursor::Ref& output);
  // Evaluates a parsed condition (with a "Rule" debugger item while the debugger is on).
  // Failures pass unchanged.
  bool EvalExpression(IXMLRequest2* request, const TBoolExpressionRef& expression,
                      std::string_view caption, const IXMLCursor::Ref& input,
                      const IXMLCursor::Ref& output);
  // Binds the reader of one of the eight standard globals (any letter case) to reference;
  // raises "Unknown global: <name>" for any other.
  void ResolveVariable(TGlobalExpression& reference, const std::string& name);

  // The request the gram's collection serves; none between requests or without a gram.
  platform::automation::Ref<IXMLRequest2> GetXMLRequest() const;

 protected:
  // Reads the handlers, hook flags, script and method bindings of the four events.
  void BindEvents(const IXMLCursor& node);

 public:
  // --- Fields, as the instruction's Parts name them.

  TStats Stats;  // every run, skipped and failed runs included
  TStats AfterStats;
  TStats AfterInternalStats;
  TStats BeforeStats;
  TStats BeforeInternalStats;
  // Method bindings of the four events ("Script" 0 in the element).
  TScriptEvent BeforeInstructionMethod;
  TScriptEvent BeforeInternalInstructionMethod;
  TScriptEvent AfterInternalInstructionMethod;
  TScriptEvent AfterInstructionMethod;
  // The handlers: the owning component's, replaced by a method binding's.
  TBeforeInstructionEvent BeforeInstruction;
  TBeforeInternalInstructionEvent BeforeInternalInstruction;
  TAfterInternalInstructionEvent AfterInternalInstruction;
  TAfterInstructionEvent AfterInstruction;
  // The application has hooks for the event's signature (set at preparation).
  bool BeforeInstructionHooks = false;
  bool BeforeInternalInstructionHooks = false;
  bool AfterInternalInstructionHooks = false;
  bool AfterInstructionHooks = false;
  std::string Name;
  std::string Operation;
  // Set by a subclass at preparation: the gram saves and restores the context around a run.
  bool PreserveContext = false;
  TScriptEvent BeforeInstructionScript;
  TScriptEvent BeforeInternalInstructionScript;
  TScriptEvent AfterInternalInstructionScript;
  TScriptEvent AfterInstructionScript;
  // The skip flag of the event being raised.
  bool Skip = false;
  // The Skip property parsed at preparation; none when empty or holding macros.
  TBoolExpressionRef SkipExpression;
  // The macros of the Skip property; empty when it holds none.
  TWideStrings SkipMacroNames;
  // The Skip property as written, kept only when it holds macros.
  std::string SkipText;
  std::string TraceBeforeInstruction;
  std::string TraceBeforeInternalInstruction;
  std::string TraceAfterInternalInstruction;
  std::string TraceAfterInstruction;
  // The child instructions in document order; none until the gram prepares the first child.
  std::unique_ptr<TXMLInstructions> Children;
  // The gram that created the instruction; set before PrepareFromDOMElement.
  platform::automation::Ref<IXMLGram2> Gram;

 protected:
  ~TXMLInstruction() override;
};

// The instruction class reference of T, registered under className: new instances come from
// T's default constructor.
template <class T>
TXMLInstructionClass InstructionClassOf(std::string className) {
  return TXMLInstructionClass{std::move(className), []() -> TXMLInstruction* { return new T(); }};
}

// An ordered list of instructions, each item the instruction's Name with the instruction. Items
// keep the order in which they were added; names may repeat; a look-up by name ignores case and
// finds the first. The list owns its instructions: removing one (DeleteInstruction,
// PutInstruction, the list's destruction) destroys it. Used by one thread at a time.
class TXMLInstructions : public TWideStrings {
 public:
  TXMLInstructions() = default;
  // Destroys every instruction still listed.
  ~TXMLInstructions() override;

  // The instruction of item index; EInvalidCast "Invalid class typecast" for an object of
  // another class, the list's index error outside 0..Count-1.
  virtual TXMLInstruction* GetInstruction(int index) const;
  // Replaces the instruction of item index (taking it over); the one it held is destroyed.
  virtual void PutInstruction(int index, TXMLInstruction* instruction);

  // Appends instruction under its Name and takes it over; returns its index.
  int AddInstruction(TXMLInstruction* instruction);
  // Removes item index and destroys its instruction.
  void DeleteInstruction(int index);
  // Removes and destroys every instruction; the list stays.
  void DestroyInstructions();
  // The first instruction named name (any case); none when absent.
  TXMLInstruction* FindInstruction(std::string_view name) const;
};

}  // namespace zolt
