// The service's events: OnExecuteXMLService of the collection, BeforeXMLService, BeforeXSL,
// AfterXSL, AfterXMLService and OnException. Each reaches the component's handler, the script
// binding and the application's hooks, in this order; BeforeXMLService and OnException collect
// a handled answer. A hook answers through the context value "<signature>.Handled" (".Skip" for
// OnExecuteXMLService), which is emptied before the hooks run.

#include <vector>

#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/Gram/XMLInstruction.h"
#include "Source/Server/Service/XMLService.h"
#include "platform/os/Unicode.h"

namespace zolt {

using platform::automation::IInterface;
using platform::automation::Ref;
using platform::automation::TVariant;

namespace {

using XMLInstruction::TBooking;
using XMLInstruction::TDebugItem;
using XMLInstruction::TStackLine;

constexpr const char* kOnExecuteXMLService = "XMLCollection.OnExecuteXMLService";

// A booking of stats from now, or none while timing is off (or without stats).
int64_t StartTicks(const TStats* stats) {
  return stats != nullptr && XMLCursor::TimingStatsOn ? XMLUtils::PerformanceCounter() : 0;
}
TStats* Timed(TStats* stats) { return XMLCursor::TimingStatsOn ? stats : nullptr; }

// One step of the service's events: the debugger's frame, and the listener calls inside it.
class TServiceStep {
 public:
  TServiceStep(TXMLService& service, const char* event, IXMLCursor* output)
      : service_(service),
        request_(service.GetXMLRequest()),
        event_(event),
        output_(output),
        debug_(request_->GetDebug()) {
    if (debug_) {
      request_->DebugStack("Step", "", event_, false, false);
      request_->DebugDump(nullptr, event_, output_, nullptr);
    }
  }
  TServiceStep(const TServiceStep&) = delete;
  TServiceStep& operator=(const TServiceStep&) = delete;
  ~TServiceStep() {
    if (debug_) request_->DebugUnstack();
  }

  IXMLRequest2& Request() const { return *request_; }
  IXMLContext& Context() const { return *context_; }

  // Runs the step's listeners (body) under the call-stack line "<name> - <operation>"; a
  // failure is recorded for the debugger and logged as "<operation> - Name=<name>".
  template <class Body>
  void Run(const char* operation, TStats* stepStats, Body&& body) {
    context_ = request_->Context();
    try {
      TStackLine line(request_.get(), [&] { return service_.Name + " - " + operation; });
      TBooking booking(Timed(stepStats), StartTicks(stepStats));
      body();
    } catch (const std::exception& e) {
      if (debug_) request_->LogException(event_, "", nullptr, output_, nullptr, e.what());
      request_->LogError(std::string(operation) + " - Name=" + service_.Name);
      throw;
    }
  }

  // One listener call ("Code" or "Script"), booked into callStats when given.
  template <class Call>
  void Listener(const char* kind, TStats* callStats, Call&& call) {
    TBooking booking(Timed(callStats), StartTicks(callStats));
    if (debug_) request_->DebugStack("Event", "", kind, false, true);
    TDebugItem item(debug_ ? request_.get() : nullptr);
    call();
    if (debug_) request_->DebugDump(nullptr, event_, output_, nullptr);
  }

  // The script binding with the service (and more) as its arguments.
  void Script(TServiceScriptEvent event, std::vector<TVariant> args, TStats* callStats) {
    const TScriptEvent& binding = service_.ScriptEvents[static_cast<int>(event)];
    if (binding.MethodName.empty()) return;
    args.insert(args.begin(), TVariant(Ref<IInterface>(static_cast<IXMLService*>(&service_))));
    Listener("Script", callStats,
             [&] { XMLGram::ScriptInvoke(*service_.XMLCollection(), binding, args); });
  }

  // The hooks of "<name>.<event>"; with an answer, whether one set "<signature>.Handled" to "1".
  bool Hooks(const IXMLCursor::Ref& output, bool answer) {
    const std::string signature = service_.Name + "." + event_;
    if (answer) context_->SetValue(signature + ".Handled", "");
    service_.XMLCollection()->ExecuteHooks(signature, nullptr, output);
    return answer && context_->GetValue(signature + ".Handled") == "1";
  }

 private:
  TXMLService& service_;
  const Ref<IXMLRequest2> request_;
  Ref<IXMLContext> context_;
  const char* event_;
  IXMLCursor* output_;
  const bool debug_;
};

bool Bound(const TXMLService& service, TServiceScriptEvent event) {
  return !service.ScriptEvents[static_cast<int>(event)].MethodName.empty();
}

// The resolver's handler for a method binding, or none.
template <class Event>
Event Resolve(const TFindEventHandlerEvent& resolver, const TScriptEvent& binding) {
  return resolver(binding.Module, binding.MethodName).template As<Event>();
}

}  // namespace

void TXMLService::InitEvents(const IXMLCursor& element) {
  const auto global = [&](const char* event) {
    return XMLApplication != nullptr && XMLApplication->FindEvent(Name + "." + event) != nullptr;
  };
  GlobalHandlerFlags.BeforeXMLService = global("BeforeXMLService");
  GlobalHandlerFlags.AfterXMLService = global("AfterXMLService");
  GlobalHandlerFlags.BeforeXSL = global("BeforeXSL");
  GlobalHandlerFlags.AfterXSL = global("AfterXSL");
  GlobalHandlerFlags.OnException = global("OnException");

  using S = TServiceScriptEvent;
  const auto script = [&](S event, const char* name) {
    XMLGram::InitEvent(element, XMLPath, name, ScriptEvents[static_cast<int>(event)], true);
  };
  script(S::BeforeXMLService, "BeforeXMLService");
  script(S::BeforeXSL, "BeforeXSL");
  script(S::AfterXSL, "AfterXSL");
  script(S::AfterXMLService, "AfterXMLService");
  script(S::OnException, "OnException");
  script(S::BeforeXMLGram, "BeforeXMLGram");
  script(S::AfterXMLGram, "AfterXMLGram");
  script(S::OnAbort, "OnAbort");
  script(S::OnCompensate, "OnCompensate");

  using C = TServiceCodeEvent;
  // A gram or instruction event without a resolver loses its handler; a service event keeps
  // the one its component wired.
  const auto code = [&](C event, const char* name, auto& handler, bool serviceEvent) {
    TScriptEvent& binding = CodeEvents[static_cast<int>(event)];
    XMLGram::InitEvent(element, XMLPath, name, binding, false);
    if (binding.MethodName.empty()) return;
    using Event = std::decay_t<decltype(handler)>;
    if (FindEventHandler)
      handler = Resolve<Event>(FindEventHandler, binding);
    else if (!serviceEvent)
      handler = Event();
  };
  code(C::BeforeXMLGram, "BeforeXMLGram", BeforeXMLGram, false);
  code(C::AfterXMLGram, "AfterXMLGram", AfterXMLGram, false);
  code(C::OnAbort, "OnAbort", OnAbort, false);
  code(C::OnCompensate, "OnCompensate", OnCompensate, false);
  code(C::BeforeInstruction, "BeforeInstruction", BeforeInstruction, false);
  code(C::BeforeInternalInstruction, "BeforeInternalInstruction", BeforeInternalInstruction, false);
  code(C::AfterInstruction, "AfterInstruction", AfterInstruction, false);
  code(C::AfterInternalInstruction, "AfterInternalInstruction", AfterInternalInstruction, false);
  code(C::BeforeXMLService, "BeforeXMLService", BeforeXMLService, true);
  code(C::BeforeXSL, "BeforeXSL", BeforeXSL, true);
  code(C::AfterXSL, "AfterXSL", AfterXSL, true);
  code(C::AfterXMLService, "AfterXMLService", AfterXMLService, true);
  code(C::OnException, "OnException", OnException, true);
}

void TXMLService::DoExecuteXMLService(bool& skip, const IXMLCursor::Ref& inputDoc,
                                      const IXMLCursor::Ref& outputDoc) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  TExecuteXMLServiceEventArgs args;
  args.XMLService = this;
  args.XMLServiceName = Name;
  args.Skip = skip;
  const TWideStrings& collectionEvents = collection_->GetXMLCollectionEvents();
  for (int i = 0; i < collectionEvents.Count(); ++i) {
    auto* events = dynamic_cast<TCustomXMLCollectionEvents*>(collectionEvents.Objects(i));
    if (events == nullptr) continue;
    const std::string line = "TXMLService.CreateDocument.DoExecuteXMLService - " + events->Name();
    try {
      TStackLine stacked(request.get(), [&] { return line; });
      events->DoExecuteXMLService(collection_, &args);
      skip = args.Skip;
    } catch (const std::exception&) {
      request->LogError(line);
      throw;
    }
    if (skip) break;
  }
  const Ref<IXMLContext> context = request->Context();
  const std::string answer = std::string(kOnExecuteXMLService) + ".Skip";
  context->SetValue(answer, "");
  collection_->ExecuteHooks(kOnExecuteXMLService, inputDoc, outputDoc);
  if (context->GetValue(answer) == "1") skip = true;
}

void TXMLService::DoBeforeXMLService(bool& handled) {
  TServiceStep step(*this, "BeforeXMLService", nullptr);
  if (!BeforeXMLService && !Bound(*this, TServiceScriptEvent::BeforeXMLService) &&
      !GlobalHandlerFlags.BeforeXMLService)
    return;
  step.Run("TXMLService.DoBeforeXMLService", nullptr, [&] {
    Handled = handled;
    if (BeforeXMLService) {
      step.Listener("Code", &BeforeXMLServiceStats, [&] { BeforeXMLService(this, handled); });
      if (handled) return;
      if (Handled) {
        handled = true;
        return;
      }
    }
    if (Bound(*this, TServiceScriptEvent::BeforeXMLService)) {
      Handled = handled;
      step.Script(TServiceScriptEvent::BeforeXMLService, {}, &BeforeXMLServiceStats);
      handled = Handled;
    }
    if (step.Hooks(nullptr, true)) handled = true;
  });
}

void TXMLService::DoAfterXMLService() {
  TServiceStep step(*this, "AfterXMLService", nullptr);
  if (!AfterXMLService && !Bound(*this, TServiceScriptEvent::AfterXMLService) &&
      !GlobalHandlerFlags.AfterXMLService)
    return;
  step.Run("TXMLService.DoAfterXMLService", nullptr, [&] {
    if (AfterXMLService)
      step.Listener("Code", &AfterXMLServiceStats, [&] { AfterXMLService(this); });
    step.Script(TServiceScriptEvent::AfterXMLService, {}, &AfterXMLServiceStats);
    step.Hooks(nullptr, false);
  });
}

void TXMLService::DoBeforeXSL(const IXMLCursor::Ref& outputDoc) {
  TServiceStep step(*this, "BeforeXSL", outputDoc.get());
  if (!BeforeXSL && !Bound(*this, TServiceScriptEvent::BeforeXSL) && !GlobalHandlerFlags.BeforeXSL)
    return;
  step.Run("TXMLService.DoBeforeXSL", &BeforeXSLStats, [&] {
    if (BeforeXSL) step.Listener("Code", nullptr, [&] { BeforeXSL(this, outputDoc); });
    step.Script(TServiceScriptEvent::BeforeXSL, {TVariant(Ref<IInterface>(outputDoc.get()))},
                nullptr);
    step.Hooks(outputDoc, false);
  });
}

void TXMLService::DoAfterXSL(const std::string& html) {
  TServiceStep step(*this, "AfterXSL", nullptr);
  if (!AfterXSL && !Bound(*this, TServiceScriptEvent::AfterXSL) && !GlobalHandlerFlags.AfterXSL)
    return;
  step.Run("TXMLService.DoAfterXSL", &AfterXSLStats, [&] {
    if (AfterXSL) step.Listener("Code", nullptr, [&] { AfterXSL(this, html); });
    step.Script(TServiceScriptEvent::AfterXSL, {}, nullptr);
    step.Hooks(nullptr, false);
  });
}

void TXMLService::HandleException(const Exception& e, bool& handled) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = request->Context();
  const std::string exceptionAction = context->GetValue("ExceptionAction");
  // A SOAP caller gets the failure as a fault: another action's answer would read as success.
  // An exception action that already ran (its own failure, or one of a service it runs) would
  // not run again: its failure would be lost behind its page.
  if (!exceptionAction.empty() &&
      platform::os::UpperCase(context->GetValue("ZOLT_OutputFormat")) != "SOAP" &&
      request->GetDispatchedActions().IndexOf(exceptionAction) < 0) {
    // The dispatch runs the exception action next, whose page shows the message as any error
    // answer shows it.
    context->SetValue("ZOLT_Exception", XMLApplication != nullptr
                                            ? XMLApplication->ShownMessage(e.what(), *request)
                                            : std::string(e.what()));
    context->SetValue("NextAction", exceptionAction);
    handled = true;
    return;
  }
  TServiceStep step(*this, "OnException", nullptr);
  step.Run("TXMLService.HandleException", &OnExceptionStats, [&] {
    const std::string className = e.ClassName();
    const std::string message = e.what();
    Handled = handled;
    if (OnException) {
      step.Listener("Code", nullptr, [&] { OnException(this, className, message, handled); });
      if (handled) return;
      if (Handled) {
        handled = true;
        return;
      }
    }
    if (Bound(*this, TServiceScriptEvent::OnException)) {
      step.Script(TServiceScriptEvent::OnException, {TVariant(className), TVariant(message)},
                  nullptr);
      handled = Handled;
    }
    if (step.Hooks(nullptr, true)) handled = true;
  });
}

}  // namespace zolt
