// The four instruction events: their binding at preparation and their raising. Every event
// reaches its listeners in one order: the handler, the script binding, the application's hooks
// for the signature "<service>.<instruction>.<event>". An event without handler, script or
// hooks costs only the debugger test (and its trace line).

#include <functional>

#include "Source/Core/XMLUtilsClock.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

using platform::automation::IInterface;
using platform::automation::Ref;

namespace {

// What tells one instruction event from another.
struct TInstructionEventInfo {
  // Serves as the last part of the hook signature, as the name the bindings are read under, and as
  // the debugger caption.
  const char* Event;   // "BeforeInstruction"
  // Appears in the call-stack line and in the error and trace texts.
  const char* Method;  // "DoBeforeInstruction"
  // Pointers to members, so that one constant description serves all instructions; RaiseEvent
  // applies them to the instruction it is given.
  TStats TXMLInstruction::*Stats;
  TScriptEvent TXMLInstruction::*Script;
  bool TXMLInstruction::*Hooks;
  std::string TXMLInstruction::*TraceText;
};

// The four constants differ only in names and members. BindEvents loops over them and RaiseEvent
// takes one, so a new per-event member needs an entry in each.
const TInstructionEventInfo kBeforeInstruction{"BeforeInstruction",
                                               "DoBeforeInstruction",
                                               &TXMLInstruction::BeforeStats,
                                               &TXMLInstruction::BeforeInstructionScript,
                                               &TXMLInstruction::BeforeInstructionHooks,
                                               &TXMLInstruction::TraceBeforeInstruction};
const TInstructionEventInfo kBeforeInternalInstruction{
    "BeforeInternalInstruction",
    "DoBeforeInternalInstruction",
    &TXMLInstruction::BeforeInternalStats,
    &TXMLInstruction::BeforeInternalInstructionScript,
    &TXMLInstruction::BeforeInternalInstructionHooks,
    &TXMLInstruction::TraceBeforeInternalInstruction};
const TInstructionEventInfo kAfterInternalInstruction{
    "AfterInternalInstruction",
    "DoAfterInternalInstruction",
    &TXMLInstruction::AfterInternalStats,
    &TXMLInstruction::AfterInternalInstructionScript,
    &TXMLInstruction::AfterInternalInstructionHooks,
    &TXMLInstruction::TraceAfterInternalInstruction};
const TInstructionEventInfo kAfterInstruction{"AfterInstruction",
                                              "DoAfterInstruction",
                                              &TXMLInstruction::AfterStats,
                                              &TXMLInstruction::AfterInstructionScript,
                                              &TXMLInstruction::AfterInstructionHooks,
                                              &TXMLInstruction::TraceAfterInstruction};

// An event ID of 0 counts as no hooks, and so does a missing application. BindEvents stores the
// answer, so it is as old as the preparation: for an event without handler or script, hooks added
// later go unnoticed until the instruction is prepared again.
bool HasHooks(const std::string& signature) {
  return XMLApplication != nullptr && XMLApplication->GetEventID(signature) != 0;
}

// The resolver's handler for a method binding; the component's handler when the binding names
// no method or the gram has no resolver.
template <class Event>
void BindMethod(const TFindEventHandlerEvent& resolver, const TScriptEvent& binding,
                Event& handler) {
  // Leaves handler untouched, so the component's handler assigned earlier in BindEvents stays in
  // force.
  if (binding.MethodName.empty() || !resolver) return;
  handler = resolver(binding.Module, binding.MethodName).template As<Event>();
}

// Gives the arguments of ScriptInvoke one common element type, whatever interface each of them
// has.
Ref<IInterface> AsObject(IInterface* object) { return Ref<IInterface>(object); }

}  // namespace

// Called from PrepareFromDOMElement once Name is known. The component's handlers are assigned
// first, because BindMethod replaces them only where the element names a method.
void TXMLInstruction::BindEvents(const IXMLCursor& node) {
  BeforeInstruction = Gram->GetBeforeInstruction();
  BeforeInternalInstruction = Gram->GetBeforeInternalInstruction();
  AfterInternalInstruction = Gram->GetAfterInternalInstruction();
  AfterInstruction = Gram->GetAfterInstruction();

  // For service "Orders" and instruction "Load" the prefix is "Orders.Load.", and the first
  // signature looked up is "Orders.Load.BeforeInstruction". RaiseEvent builds the same text again,
  // so both places must change together.
  const std::string prefix = Gram->GetXMLServiceName() + "." + Name + ".";
  for (const TInstructionEventInfo* info : {&kBeforeInstruction, &kBeforeInternalInstruction,
                                            &kAfterInternalInstruction, &kAfterInstruction})
    this->*(info->Hooks) = HasHooks(prefix + info->Event);

  const std::string path = Gram->GetXMLPath();
  // The last argument tells the two passes over the element apart: true fills the script bindings
  // here, false the method bindings below.
  for (const TInstructionEventInfo* info : {&kBeforeInstruction, &kBeforeInternalInstruction,
                                            &kAfterInternalInstruction, &kAfterInstruction})
    XMLGram::InitEvent(node, path, info->Event, this->*(info->Script), true);

  // The method bindings are written out one by one because each event has its own handler type,
  // which BindMethod takes from its last argument.
  const TFindEventHandlerEvent resolver = Gram->GetFindEventHandler();
  XMLGram::InitEvent(node, path, kBeforeInstruction.Event, BeforeInstructionMethod, false);
  BindMethod(resolver, BeforeInstructionMethod, BeforeInstruction);
  XMLGram::InitEvent(node, path, kBeforeInternalInstruction.Event, BeforeInternalInstructionMethod,
                     false);
  BindMethod(resolver, BeforeInternalInstructionMethod, BeforeInternalInstruction);
  XMLGram::InitEvent(node, path, kAfterInternalInstruction.Event, AfterInternalInstructionMethod,
                     false);
  BindMethod(resolver, AfterInternalInstructionMethod, AfterInternalInstruction);
  XMLGram::InitEvent(node, path, kAfterInstruction.Event, AfterInstructionMethod, false);
  BindMethod(resolver, AfterInstructionMethod, AfterInstruction);
}

namespace XMLInstruction {

// Raises one instruction event. handler is empty when the event has none; it is called with
// the skip flag (Before events) or with none. skip is null for the After events.
void RaiseEvent(TXMLInstruction& self, const TInstructionEventInfo& info,
                const std::function<void(bool& skip)>& handler, const IXMLCursor::Ref& input,
                const IXMLCursor::Ref& output, bool* skip) {
  const Ref<IXMLRequest2> request = self.GetXMLRequest();
  const auto traced = [&request] { return Traced(request.get()); };  // costly: on tracing only
  const std::string& traceText = self.*(info.TraceText);
  // Stands before the early return, so a trace text is written even for an event nobody listens
  // to. Its parameters are expanded against the request's context, or against none when there is
  // no request.
  if (TraceDetailOn && !traceText.empty())
    TraceDetail(TraceLog.load(), traced(), self.Operation,
                self.Name + "." + info.Event + " - " +
                    XMLApp::ExpandParams(traceText, request ? request->Context().get() : nullptr));
  const bool debug = request && request->GetDebug();
  // The "Step" item is also shown for events without listeners.
  if (debug) {
    request->DebugStack("Step", self.Operation, info.Event, false, false);
    request->DebugDump(&self, info.Event, self.Gram->GetOutputDoc().get(), output.get());
  }
  // Lives until the function ends, so the early return below and an exception both pop the step.
  TDebugItem step(debug ? request.get() : nullptr);

  const TScriptEvent& script = self.*(info.Script);
  // The quick way out for the common event without listeners: it is taken before the documents are
  // fetched and the call-stack line is pushed. The Hooks flag counts here only; past this point
  // the hooks are executed whatever it says.
  if (!handler && script.MethodName.empty() && !(self.*(info.Hooks))) return;
  const IXMLCursor::Ref inputDoc = self.Gram->GetInputDoc();
  const IXMLCursor::Ref outputDoc = self.Gram->GetOutputDoc();

  try {
    TStackLine line(request.get(), [&] {
      return std::string("TXMLInstruction.") + info.Method + " - Name=" + self.Name;
    });
    // After events have no skip flag, so their handler is given this throwaway variable and what
    // it sets there is ignored.
    bool noSkip = false;
    bool& flag = skip ? *skip : noSkip;
    // A Before handler can ask to skip in two ways: through its flag parameter or through SetSkip
    // on the instruction. Skip therefore starts from the caller's value, so that a request left
    // over from an earlier event is not taken for a new one.
    if (skip) self.Skip = *skip;
    const bool timing = XMLCursor::TimingStatsOn;
    if (handler) {
      const int64_t start = timing ? XMLUtils::PerformanceCounter() : 0;
      // Ends with this block. The script has its own booking into the same statistics, so an event
      // with handler and script is booked twice, and the hooks are not booked at all.
      TBooking booking(timing ? &(self.*(info.Stats)) : nullptr, start);
      if (debug) request->DebugStack("Event", self.Operation, "Code", false, true);
      TDebugItem item(debug ? request.get() : nullptr);
      handler(flag);
      if (debug) request->DebugDump(&self, info.Event, outputDoc.get(), output.get());
    }
    // A skip asked for by the handler ends the event at once: neither script nor hooks run. If the
    // handler calls SetSkip(true) but leaves its flag false, *skip is false and self.Skip true,
    // and the second test passes the wish on to the caller.
    if (skip) {
      if (*skip) return;
      if (self.Skip) {
        *skip = true;
        return;
      }
    }
    if (!script.MethodName.empty()) {
      if (skip) self.Skip = *skip;
      const int64_t start = timing ? XMLUtils::PerformanceCounter() : 0;
      TBooking booking(timing ? &(self.*(info.Stats)) : nullptr, start);
      if (debug) request->DebugStack("Event", self.Operation, "Script", false, true);
      TDebugItem item(debug ? request.get() : nullptr);
      if (TraceDetailOn)
        TraceDetail(TraceLog.load(), traced(), self.Operation,
                    self.Name + " " + info.Method + " Script");
      const Ref<IXMLCollection2> collection = self.Gram->GetXMLCollection();
      // The script receives five objects in fixed order: the instruction, the input and output
      // documents, then the current input and output cursors. It has no flag parameter, so it asks
      // to skip through the instruction's Skip.
      XMLGram::ScriptInvoke(
          *collection, script,
          {AsObject(static_cast<IXMLInstruction*>(&self)), AsObject(inputDoc.get()),
           AsObject(outputDoc.get()), AsObject(input.get()), AsObject(output.get())});
      // Unlike after the handler, there is no return here: the hooks still run when the script
      // asked to skip.
      if (skip) *skip = self.Skip;
      if (debug) request->DebugDump(&self, info.Event, outputDoc.get(), output.get());
    }
    const Ref<IXMLCollection2> collection = self.Gram->GetXMLCollection();
    const std::string signature =
        self.Gram->GetXMLServiceName() + "." + self.Name + "." + info.Event;
    const Ref<IXMLContext> context = request ? request->Context() : nullptr;
    // Empties the value before the hooks run; otherwise a "1" left by an earlier raising of the
    // same signature would skip this one too.
    if (skip && context) context->SetValues(signature + ".Skip", "");
    collection->ExecuteHooks(signature, input, output);
    // Just the exact text "1" counts; "true" or "0" leaves the flag alone. The flag is only ever
    // raised here, so a skip set by the script survives. Without a request there is no context,
    // and hooks cannot ask to skip.
    if (skip && context && context->GetValues(signature + ".Skip") == "1") *skip = true;
  } catch (const std::exception& e) {
    // By now unwinding has popped the "Event" item but not the "Step" item, which was declared
    // outside the try, so the exception is logged while the step is still current.
    if (debug)
      request->LogException(info.Event, self.Operation, &self, outputDoc.get(), output.get(),
                            e.what());
    if (request)
      request->LogError(std::string("TXMLInstruction.") + info.Method + " - Name=" + self.Name);
    if (TraceErrorOn)
      TraceError(TraceLog.load(), traced(), self.Operation,
                 self.Name + " " + info.Method + " Exception: " + e.what());
    // Raises the same exception again, so a failing listener fails the run: Process adds its own
    // line for the two events it raises.
    throw;
  }
}

}  // namespace XMLInstruction

void TXMLInstruction::DoBeforeInstruction(const IXMLCursor::Ref& input,
                                          const IXMLCursor::Ref& output, bool& skip) {
  // Stays empty when no handler is bound, which RaiseEvent relies on for its early return. The
  // lambda captures by reference, which holds because RaiseEvent calls it before returning.
  std::function<void(bool&)> handler;
  if (BeforeInstruction)
    handler = [&](bool& flag) {
      BeforeInstruction(this, Gram->GetInputDoc(), Gram->GetOutputDoc(), input, output, flag);
    };
  XMLInstruction::RaiseEvent(*this, kBeforeInstruction, handler, input, output, &skip);
}

void TXMLInstruction::DoBeforeInternalInstruction(const IXMLCursor::Ref& input,
                                                  const IXMLCursor::Ref& output, bool& skip) {
  std::function<void(bool&)> handler;
  if (BeforeInternalInstruction)
    handler = [&](bool& flag) {
      BeforeInternalInstruction(this, Gram->GetInputDoc(), Gram->GetOutputDoc(), input, output,
                                flag);
    };
  // Passes the caller's flag, so a loop gets the answer for the iteration at hand; it must set
  // skip to false before each call, as a true value coming in ends the event before script and
  // hooks.
  XMLInstruction::RaiseEvent(*this, kBeforeInternalInstruction, handler, input, output, &skip);
}

// Tests the same three sources as the early return in RaiseEvent; a new kind of listener has to be
// added to both.
bool TXMLInstruction::ListensBeforeInternal() const {
  return BeforeInternalInstruction || !BeforeInternalInstructionScript.MethodName.empty() ||
         BeforeInternalInstructionHooks;
}

void TXMLInstruction::DoAfterInternalInstruction(const IXMLCursor::Ref& input,
                                                 const IXMLCursor::Ref& output) {
  std::function<void(bool&)> handler;
  if (AfterInternalInstruction)
    handler = [&](bool&) {
      AfterInternalInstruction(this, Gram->GetInputDoc(), Gram->GetOutputDoc(), input, output);
    };
  // The null skip makes RaiseEvent leave Skip alone and ignore the hooks' ".Skip" value.
  XMLInstruction::RaiseEvent(*this, kAfterInternalInstruction, handler, input, output, nullptr);
}

// Process calls this only after DoProcess has returned normally, so listeners do not see skipped
// or failed runs.
void TXMLInstruction::DoAfterInstruction(const IXMLCursor::Ref& input,
                                         const IXMLCursor::Ref& output) {
  std::function<void(bool&)> handler;
  if (AfterInstruction)
    handler = [&](bool&) {
      AfterInstruction(this, Gram->GetInputDoc(), Gram->GetOutputDoc(), input, output);
    };
  XMLInstruction::RaiseEvent(*this, kAfterInstruction, handler, input, output, nullptr);
}

}  // namespace zolt
