// Asynchronous execution: requests prepared for a later run, their action resolved, offered to
// the application's events and queued for the asynchronous thread.

#include <cstdio>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Server/App/XMLApp.h"
#include "platform/automation/Ref.h"
#include "platform/os/Unicode.h"

namespace zolt {

namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

// What a system-made request says about its client.
void SetLocalClient(IXMLContext& context) {
  context.SetValue("Request.RemoteAddr", "127.0.0.1");
  context.SetValue("Request.RemoteHost", "localhost");
}

// The application's values as the request's last fall-back, unless it has its own.
void GiveApplicationParams(const TXMLApplication& application, IXMLRequest2& request) {
  if (!request.GetInitParams()) request.SetInitParams(application.GetInitParams());
  if (auto* context = dynamic_cast<IXMLContext3*>(request.Context().get());
      context != nullptr && !context->GetGlobalParams())
    context->SetGlobalParams(application.GetGlobalParams());
}

[[noreturn]] void RaiseNotFound(const std::string& name) {
  throw EZOLTExit("Component \"" + name + "\" not found.");
}

}  // namespace

void TXMLApplication::ExecuteAsync(IXMLRequest2* request, std::string_view xmlServiceName) {
  const std::string contextLine =
      "TXMLApplication.ExecuteAsync - XMLService: " + std::string(xmlServiceName);
  try {
    if (!AsyncThread) throw Exception("No Async thread");
    Ref<IXMLRequest2> r(request);
    if (r) {
      GiveApplicationParams(*this, *r);
      if (!xmlServiceName.empty()) {
        r->Context()->SetValue("Action", xmlServiceName);
        ResolveAction(*r);
        SetLocalClient(*r->Context());
      }
    } else {
      r = MakeRef<TXMLRequest>(nullptr, nullptr);
      r->Context()->SetValue("Action", xmlServiceName);
      ResolveAction(*r);
      GiveApplicationParams(*this, *r);
      SetLocalClient(*r->Context());
    }
    IXMLContext& context = *r->Context();
    context.SetValue("NextAction", "");
    context.SetValue("ExceptionAction", "");
    context.SetValue("ZOLT_Async", "1");
    if (!xmlServiceName.empty()) {
      // The name given is what runs; the resolution above only made sure someone serves it.
      const std::string action = platform::os::UpperCase(xmlServiceName);
      context.SetValue("Action", action);
      r->SetAction(action);
    }
    r->SetAsync(true);
    if (request != nullptr && request->GetDebug())
      request->DebugEvent("TXMLService", "ExecuteAsync", std::string(xmlServiceName) + " Async",
                          false, nullptr, "", nullptr, nullptr);
    if (RaiseEnqueueAsyncRequest()) return;
    r->SetStartTime(static_cast<double>(XMLUtils::ClockTicks()) /
                    static_cast<double>(XMLUtils::ClockFrequency.load()) / 3600 / 24);
    LogRequest(r.get(), "Enqueue");
    AsyncThread->Queue().Enqueue(r);
    WakeAsyncThread();
  } catch (const Exception& e) {
    if (request == nullptr) XMLUtils::Reraise(e, contextLine);
    request->LogError(contextLine);
    throw;
  }
}

void TXMLApplication::WakeAsyncThread() {
  // The flag only holds back a thread that never ran: one that ran is the one that clears the
  // flag, and left asleep it would never wake again.
  if (AsyncThread->Suspended() && (AsyncThread->Started() || !GetNeedToInitialize()))
    AsyncThread->Resume();
}

void TXMLApplication::ResolveAction(IXMLRequest2& request) {
  std::string name = request.Context()->GetValue("Action");
  while (FindActionPool(name).empty()) {
    std::string newAction;
    if (!RaiseActionNotFound(request, name, newAction)) RaiseNotFound(name);
    if (newAction == name) RaiseNotFound(name);
    name = std::move(newAction);
  }
  request.Context()->SetValue("Action", name);
}

bool TXMLApplication::RaiseActionNotFound(IXMLRequest2& request, const std::string& name,
                                          std::string& newAction) {
  const bool debug = request.GetDebug();
  if (debug) request.DebugStep("ActionNotFound", nullptr, nullptr);
  newAction.clear();
  bool handled = false;
  TActionNotFoundEventArgs args;
  // Each call starts from an unhandled answer; the event stops at the first real new name.
  auto call = [&](const std::function<void()>& invoke) {
    args.Handled = false;
    args.Action = name;
    invoke();
    newAction = args.NewAction;
    handled = args.Handled;
    return handled && newAction != name;
  };
  RaiseApplicationEvent(
      TXMLApplicationEvent::OnActionNotFound,
      [&](TCustomXMLApplicationEvents& component) {
        return call([&] { component.DoActionNotFound(GetInterface(), &args); });
      },
      [&](const std::string& moduleName, const TMethod& handler) {
        if (debug) request.DebugStack("Event", "", moduleName, false, true);
        const bool stop = call([&] { handler.As<TActionNotFoundEvent>()(GetInterface(), &args); });
        if (debug) {
          request.DebugStep("OnActionNotFound", nullptr, nullptr);
          request.DebugUnstack();
        }
        return stop;
      });
  return handled;
}

bool TXMLApplication::RaiseEnqueueAsyncRequest() {
  TEnqueueAsyncRequestEventArgs args;
  bool handled = false;
  return RaiseApplicationEvent(
      TXMLApplicationEvent::OnEnqueueAsyncRequest,
      [&](TCustomXMLApplicationEvents& component) {
        args.Handled = handled;
        component.DoEnqueueAsyncRequest(GetInterface(), &args);
        handled = args.Handled;
        return handled;
      },
      [&](const std::string&, const TMethod& handler) {
        args.Handled = handled;
        handler.As<TEnqueueAsyncRequestEvent>()(GetInterface(), &args);
        handled = args.Handled;
        return handled;
      });
}

}  // namespace zolt
