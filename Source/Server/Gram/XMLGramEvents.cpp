// The four gram events: BeforeXMLGram (which can skip the gram), AfterXMLGram, and OnCompensate
// and OnAbort, raised while a failed run is handled. Listeners in order: the owner's handler,
// the script binding, the application's hooks for "<service>.<event>".

#include <functional>

#include "Source/Core/XMLUtilsClock.h"
#include "Source/Server/Gram/XMLGram.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

using platform::automation::IInterface;
using platform::automation::Ref;

namespace {

// Raises a gram's four events through one shared routine. The small methods at the end only choose
// a table row, and RaiseGramEvent takes names, statistics, script and hook flag from that row. It
// then calls the listeners in turn on the calling thread, so a slow or failing listener holds up
// or ends the raise. Only the before event carries a skip flag, and each kind of listener answers
// it by a different route. Exceptions from listeners are logged and raised again for the caller to
// handle.
enum TGramEvent { geBefore, geAfter, geCompensate, geAbort };

// One row per event. The pointers to members let the same code reach the matching fields of
// whichever gram raises the event.
struct TGramEventInfo {
  const char* Event;      // "BeforeXMLGram"
  const char* Operation;  // "TXMLGram.DoBeforeXMLGram"
  const char* Method;     // "DoBeforeXMLGram", for the trace lines
  TStats TXMLGram::*Stats;
  TScriptEvent TXMLGram::*Script;
  bool TXMLGram::*Hooks;
  // OnCompensate and OnAbort: one timing over all listeners, no trace or debugger record.
  bool Handling;
};

// Indexed directly by TGramEvent, so the rows must keep the order of the enum: geCompensate is 2
// and picks the third row.
const TGramEventInfo kGramEvents[] = {
    {"BeforeXMLGram", "TXMLGram.DoBeforeXMLGram", "DoBeforeXMLGram", &TXMLGram::BeforeXMLGramStats,
     &TXMLGram::BeforeXMLGramScript, &TXMLGram::BeforeXMLGramHooks, false},
    {"AfterXMLGram", "TXMLGram.DoAfterXMLGram", "DoAfterXMLGram", &TXMLGram::AfterXMLGramStats,
     &TXMLGram::AfterXMLGramScript, &TXMLGram::AfterXMLGramHooks, false},
    {"OnCompensate", "TXMLGram.HandleCompensate", "HandleCompensate", &TXMLGram::OnCompensateStats,
     &TXMLGram::OnCompensateScript, &TXMLGram::OnCompensateHooks, true},
    {"OnAbort", "TXMLGram.HandleAbort", "HandleAbort", &TXMLGram::OnAbortStats,
     &TXMLGram::OnAbortScript, &TXMLGram::OnAbortHooks, true},
};

}  // namespace

// A null skip marks an event that cannot be skipped; the branches below test the pointer, not the
// event number.
void TXMLGram::RaiseGramEvent(int event, bool* skip) {
  const TGramEventInfo& info = kGramEvents[event];
  const Ref<IXMLRequest2> request = CurrentRequest();
  const bool debug = request && request->GetDebug();
  if (debug) {
    request->DebugStack("Step", "", info.Event, false, false);
    request->DebugDump(nullptr, info.Event, OutputDoc.get(), nullptr);
  }
  // Declared outside the try block, so it is still alive when the catch block writes to the
  // debugger, and it also ends on the early return below.
  XMLInstruction::TDebugItem step(debug ? request.get() : nullptr);

  // Gives the differing handler signatures one shape. It stays empty when the owner set no
  // handler, and that emptiness is tested below.
  std::function<void(bool&)> handler;
  switch (event) {
    case geBefore:
      if (BeforeXMLGram)
        handler = [this](bool& flag) { BeforeXMLGram(this, InputDoc, OutputDoc, flag); };
      break;
    case geAfter:
      if (AfterXMLGram) handler = [this](bool&) { AfterXMLGram(this, InputDoc, OutputDoc); };
      break;
    case geCompensate:
      if (OnCompensate) handler = [this](bool&) { OnCompensate(this, InputDoc, OutputDoc); };
      break;
    case geAbort:
      if (OnAbort) handler = [this](bool&) { OnAbort(this, InputDoc, OutputDoc); };
      break;
  }
  const TScriptEvent& script = this->*(info.Script);
  // The hook flag counts only here: once there is a handler or a script, ExecuteHooks is called
  // whatever the flag says.
  if (!handler && script.MethodName.empty() && !(this->*(info.Hooks))) return;
  ITracedRequest* traced = XMLInstruction::Traced(request.get());

  try {
    XMLInstruction::TStackLine line(request.get(), [&] { return Context(info.Operation); });
    const bool timing = XMLCursor::TimingStatsOn;
    // OnCompensate and OnAbort book one timing over every listener.
    XMLInstruction::TBooking whole(timing && info.Handling ? &(this->*(info.Stats)) : nullptr,
                                   timing && info.Handling ? XMLUtils::PerformanceCounter() : 0);
    // The opposite condition to the booking above, so a listener's time is never booked twice.
    const bool own = timing && !info.Handling;
    const bool itemized = debug && !info.Handling;
    bool noSkip = false;
    // Gives the handler call a valid reference even when the event has no skip flag.
    bool& flag = skip ? *skip : noSkip;
    if (skip) Skip = *skip;
    if (handler) {
      XMLInstruction::TBooking booking(own ? &(this->*(info.Stats)) : nullptr,
                                       own ? XMLUtils::PerformanceCounter() : 0);
      if (itemized) request->DebugStack("Event", "", "Code", false, true);
      XMLInstruction::TDebugItem item(itemized ? request.get() : nullptr);
      handler(flag);
      if (itemized) request->DebugDump(nullptr, info.Event, OutputDoc.get(), nullptr);
    }
    // A handler can skip through its argument or through the gram's Skip. If it sets only Skip,
    // *skip is still false here and is raised to true for the caller. Either way the script and
    // the hooks are not called.
    if (skip) {
      if (*skip) return;
      if (Skip) {
        *skip = true;
        return;
      }
    }
    if (!script.MethodName.empty()) {
      if (skip) Skip = *skip;
      XMLInstruction::TBooking booking(own ? &(this->*(info.Stats)) : nullptr,
                                       own ? XMLUtils::PerformanceCounter() : 0);
      if (itemized) request->DebugStack("Event", "", "Script", false, true);
      XMLInstruction::TDebugItem item(itemized ? request.get() : nullptr);
      if (TraceDetailOn && !info.Handling)
        TraceDetail(TraceLog.load(), traced, "TXMLGram", Name + " " + info.Method + " Script");
      XMLGram::ScriptInvoke(*Collection, script,
                            {Ref<IInterface>(static_cast<IXMLGram*>(this)),
                             Ref<IInterface>(InputDoc.get()), Ref<IInterface>(OutputDoc.get())});
      // The script receives no flag argument, so its answer is read back from Skip. There is no
      // return here: the hooks still run after a script that skips.
      if (skip) *skip = Skip;
      if (itemized) request->DebugDump(nullptr, info.Event, OutputDoc.get(), nullptr);
    }
    const std::string signature = XMLServiceName + "." + info.Event;
    const Ref<IXMLContext> context = request ? request->Context() : nullptr;
    // Hooks answer through a context value, such as "Orders.BeforeXMLGram.Skip" for a service
    // named Orders. It is emptied first so that a "1" left by an earlier raise is not taken for an
    // answer.
    if (skip && context) context->SetValues(signature + ".Skip", "");
    Collection->ExecuteHooks(signature, InputDoc, OutputDoc);
    // Can only turn skipping on; a script's earlier request to skip stands.
    if (skip && context && context->GetValues(signature + ".Skip") == "1") *skip = true;
  } catch (const std::exception& e) {
    if (info.Handling) {
      if (request) request->LogError(Context(info.Operation));
      throw;
    }
    // No null test is needed, because debug is true only when there is a request.
    if (debug) request->LogException(info.Event, "", nullptr, OutputDoc.get(), nullptr, e.what());
    if (request) request->LogError(Context(info.Operation));
    if (TraceErrorOn)
      TraceError(TraceLog.load(), traced, "TXMLGram",
                 Name + " " + info.Method + " Exception: " + e.what());
    throw;
  }
}

void TXMLGram::DoBeforeXMLGram(bool& skip) { RaiseGramEvent(geBefore, &skip); }
void TXMLGram::DoAfterXMLGram() { RaiseGramEvent(geAfter, nullptr); }
void TXMLGram::HandleCompensate() { RaiseGramEvent(geCompensate, nullptr); }
void TXMLGram::HandleAbort() { RaiseGramEvent(geAbort, nullptr); }

}  // namespace zolt
