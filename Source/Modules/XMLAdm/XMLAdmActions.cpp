// The administration module's one action table, the module class built from it, and the
// supervisor guard that runs first in the BeforeXMLService stage of every flagged action.

#include <mutex>

#include "Source/Core/XMLUtilsText.h"
#include "Source/Modules/XMLAdm/XMLAdmInspection.h"
#include "Source/Modules/XMLAdm/XMLAdmInternal.h"
#include "platform/os/AsciiCase.h"

namespace zolt {

using ModuleTables::Publish;
using XMLAdm::TAction;

namespace {

// Declares the module's actions as rows of data and derives two parallel lists from them:
// BuildTree makes the component declarations, whose event bindings hold method names, and
// BuildMethods makes the published methods those names refer to. Both read the same static rows
// from XMLAdm::Actions(), so a binding and its method stay in step. For a supervised row the
// BeforeXMLService binding names a guard method instead of the row's own handler, and the guard
// calls that handler after GuardSupervisor returns. TdmdXMLAdm::StaticClass joins the two lists
// into one class object, which RegisterXMLAdm hands to the application.
constexpr const char* kPrivate = "scPrivate";
constexpr const char* kPublic = "scPublic";

// One handler of a row; the published name is the method's own.
#define ZOLT_ADM_HANDLER(event, method) \
  XMLAdm::THandler { event, Publish<&TdmdXMLAdm::method>(#method) }

// One row, in the columns of the console's table: name, scope, XSL, XMLGram, NextAction,
// handlers, and whether only the supervisor may run it.
TAction Row(std::string name, const char* scope, std::string xsl, std::string xmlGram,
            std::string nextAction, std::vector<XMLAdm::THandler> handlers,
            bool supervisor = true) {
  // The supervisor parameter defaults to true, so a row that leaves it out is guarded; opening an
  // action to other users takes an explicit kAnyone.
  TAction row;
  row.Name = std::move(name);
  row.Scope = scope;
  row.XSL = std::move(xsl);
  row.XMLGram = std::move(xmlGram);
  row.NextAction = std::move(nextAction);
  row.Handlers = std::move(handlers);
  row.Supervisor = supervisor;
  return row;
}

// As the last argument of Row it makes Supervisor false: BuildTree then binds no guard to the
// action and BuildMethods publishes none.
constexpr bool kAnyone = false;

// The user who owns an upload may stop it without being the supervisor.
TAction UploadOwnerMayPass(TAction row) {
  // The row stays a supervised one, so its guard still runs. GuardSupervisor asks this predicate
  // first and goes on to CheckSupervisor when the answer is false, as it is without a request.
  row.MayPassWithoutSupervisor = [](TdmdXMLAdm& module) {
    const platform::automation::Ref<IXMLRequest2> caller = module.GetXMLRequest();
    if (!caller) return false;
    const platform::automation::Ref<IXMLContext> context = caller->Context();
    return XMLAdm::OwnsUpload(context->GetValue("ZOLT_RequestID"), context->GetValue("ZOLT_UserID"),
                              caller.get());
  };
  return row;
}

// A new row needs a name of its own, because FindAction returns the first match, and at most one
// handler for BeforeXMLService, because HandlerOf does the same. The macro takes the member's
// address and its spelling together, so a misspelt handler fails to compile instead of failing at
// run time. Rows such as ZOLT_KillRequest have no XSL and name ZOLT_Dashboard as NextAction
// instead.
std::vector<TAction> BuildActions() {
  return {
      Row("ZOLT_Stats", kPrivate, "ZOLT_Stats.xsl", "", "",
          {ZOLT_ADM_HANDLER("AfterXMLGram", ZOLT_StatsAfterXMLGram)}),
      Row("FormError", kPublic, "FormError.xsl", "FormError.xmlgram", "",
          {ZOLT_ADM_HANDLER("BeforeXMLService", FormErrorBeforeXMLService),
           ZOLT_ADM_HANDLER("AfterXMLGram", FormErrorAfterXMLGram)},
          kAnyone),
      Row("ZOLT_StatsXMLService", kPrivate, "ZOLT_StatsXMLService.xsl", "", "",
          {ZOLT_ADM_HANDLER("AfterXMLGram", ZOLT_StatsXMLServiceAfterXMLGram)}),
      Row("ZOLT_Dashboard", kPrivate, "ZOLT_Dashboard.xsl", "ZOLT_Dashboard.xmlgram", "",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_DashboardBeforeXMLGram),
           ZOLT_ADM_HANDLER("AfterXMLGram", ZOLT_DashboardAfterXMLGram)}),
      Row("ZOLT_KillWaitingRequest", kPrivate, "", "", "ZOLT_Dashboard",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_KillWaitingRequestBeforeXMLGram)}),
      Row("ZOLT_KillRequest", kPrivate, "", "", "ZOLT_Dashboard",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_KillRequestBeforeXMLGram)}),
      Row("ZOLT_SetEnabled", kPrivate, "", "", "ZOLT_Dashboard",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_SetEnabledBeforeXMLGram)}),
      Row("ZOLT_AddNewModule", kPublic, "", "", "ZOLT_Dashboard",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_AddNewModuleBeforeXMLGram)}),
      Row("ZOLT_KillModule", kPrivate, "", "", "ZOLT_Dashboard",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_KillModuleBeforeXMLGram)}),
      Row("ZOLT_SuspendModule", kPrivate, "", "", "ZOLT_Dashboard",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_SuspendModuleBeforeXMLGram)}),
      Row("ZOLT_ResumeModule", kPrivate, "", "", "ZOLT_Dashboard",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_ResumeModuleBeforeXMLGram)}),
      Row("WSDL", kPublic, "", "", "", {ZOLT_ADM_HANDLER("BeforeXMLService", WSDLBeforeXMLService)},
          kAnyone),
      Row("ZOLT_SetZOLT_Stack", kPrivate, "", "", "ZOLT_Dashboard",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_SetZOLT_StackBeforeXMLGram)}),
      Row("ZOLT_StatsXMLModule", kPrivate, "ZOLT_StatsXMLModule.xsl", "", "",
          {ZOLT_ADM_HANDLER("AfterXMLGram", ZOLT_StatsXMLModuleAfterXMLGram)}),
      Row("ZOLT_FormatSettings", kPublic, "", "", "",
          {ZOLT_ADM_HANDLER("AfterXMLGram", ZOLT_FormatSettingsAfterXMLGram)}, kAnyone),
      Row("ZOLT_ThreadsEvents", kPublic, "", "", "",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_ThreadsEventsBeforeXMLGram)}),
      Row("ZOLT_GenerateXMLServices", kPublic, "", "", "",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_GenerateXMLServicesBeforeXMLGram)}),
      Row("ZOLT_GenerateAllXMLServices", kPublic, "", "", "",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_GenerateAllXMLServicesBeforeXMLGram)}),
      Row("ZOLT_GenerateQueries", kPublic, "", "", "",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_GenerateQueriesBeforeXMLGram)}),
      Row("ZOLT_GenerateAllQueries", kPublic, "", "", "",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_GenerateAllQueriesBeforeXMLGram)}),
      Row("ZOLT_AdmPortal", kPrivate, "ZOLT_AdmPortal.xsl", "ZOLT_AdmPortal.xmlgram", "", {}),
      Row("ZOLT_AdmMenu", kPublic, "ZOLT_AdmMenu.xsl", "ZOLT_AdmMenu.xmlgram", "",
          {ZOLT_ADM_HANDLER("BeforeInstruction", ZOLT_AdmMenuBeforeInstruction),
           ZOLT_ADM_HANDLER("AfterXMLGram", ZOLT_AdmMenuAfterXMLGram)}),
      Row("ZOLT_AdmResizeBar", kPublic, "ZOLT_AdmResizeBar.xsl", "", "", {}),
      Row("ZOLT_SaveStats", kPublic, "", "", "ZOLT_Stats",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_SaveStatsBeforeXMLGram)}),
      Row("ZOLT_CompareStats", kPublic, "ZOLT_CompareStats.xsl", "", "",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_CompareStatsBeforeXMLGram)}),
      Row("ZOLT_CompareStatsXMLModule", kPublic, "ZOLT_CompareStatsXMLModule.xsl", "", "",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_CompareStatsXMLModuleBeforeXMLGram)}),
      Row("ZOLT_CompareStatsXMLService", kPublic, "ZOLT_CompareStatsXMLService.xsl", "", "",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_CompareStatsXMLServiceBeforeXMLGram)}),
      Row("ZOLT_DeleteStats", kPublic, "", "", "",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_DeleteStatsBeforeXMLGram)}),
      Row("ZOLT_ListPerformanceCounter", kPublic, "ZOLT_ListPerformanceCounter.xsl", "", "",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_ListPerformanceCounterBeforeXMLGram)}),
      Row("ZOLT_EnqueueFile", kPublic, "", "", "",
          {ZOLT_ADM_HANDLER("BeforeXMLService", ZOLT_EnqueueFileBeforeXMLService)}),
      Row("ZOLT_Ping", kPublic, "", "", "",
          {ZOLT_ADM_HANDLER("BeforeXMLService", ZOLT_PingBeforeXMLService)}, kAnyone),
      Row("ZOLT_SetZOLT_CheckfileAge", kPublic, "", "", "ZOLT_Dashboard",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_SetZOLT_CheckfileAgeBeforeXMLGram)}),
      // ZOLT_SetNeedToInitialize is the utilities module's action (handler, supervisor check,
      // NextAction ZOLT_Dashboard): a collection holds one component of a name, so this module
      // declares no second one.
      Row("ZOLT_StatsQuery", kPublic, "ZOLT_StatsQuery.xsl", "", "",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_StatsQueryBeforeXMLGram)}),
      Row("ZOLT_StatsQueries", kPublic, "ZOLT_StatsQueries.xsl", "", "",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_StatsQueriesBeforeXMLGram)}),
      Row("ZOLT_DumpRequest", kPublic, "ZOLT_DumpRequest.xsl", "ZOLT_DumpRequest.xmlgram", "",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_DumpRequestBeforeXMLGram)}),
      UploadOwnerMayPass(Row("ZOLT_KillUpload", kPublic, "", "", "",
                             {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_KillUploadBeforeXMLGram)})),
      Row("ZOLT_PoolStats", kPublic, "ZOLT_PoolStats.xsl", "", "",
          {ZOLT_ADM_HANDLER("AfterXMLGram", ZOLT_PoolStatsAfterXMLGram)}),
      Row("ZOLT_ListThreads", kPrivate, "ZOLT_ListThreads.xsl", "", "",
          {ZOLT_ADM_HANDLER("AfterXMLGram", ZOLT_ListThreadsAfterXMLGram)}),
      Row("ZOLT_ListRequests", kPrivate, "ZOLT_ListRequests.xsl", "", "",
          {ZOLT_ADM_HANDLER("AfterXMLGram", ZOLT_ListRequestsAfterXMLGram)}),
      Row("ZOLT_DumpProfileUser", kPublic, "", "", "",
          {ZOLT_ADM_HANDLER("BeforeXMLGram", ZOLT_DumpProfileUserBeforeXMLGram)}),
  };
}

#undef ZOLT_ADM_HANDLER

// The handler of row for event; none when the row has none.
const XMLAdm::THandler* HandlerOf(const TAction& row, std::string_view event) {
  // The result points into row.Handlers, so it is valid only while the row lives and its handler
  // list is unchanged. Event names are compared exactly, including case.
  for (const XMLAdm::THandler& handler : row.Handlers)
    if (handler.Event == event) return &handler;
  return nullptr;
}

// The published method that guards row: the supervisor check, then the row's own
// BeforeXMLService handler when it has one.
TPublishedMethod GuardMethod(const TAction& row) {
  const std::string name = XMLAdm::GuardMethodName(row.Name);
  const XMLAdm::THandler* own = HandlerOf(row, "BeforeXMLService");
  // The binder is copied out of the row, and so are the names, so the closure below holds no
  // pointer into the table. An empty function stands for a row without a BeforeXMLService handler.
  const std::function<TMethod(TXMLModule&)> ownBind =
      own ? own->Method.Bind : std::function<TMethod(TXMLModule&)>();
  const std::string action = row.Name;
  return TPublishedMethod{
      name, [name, action, ownBind](TXMLModule& module) {
        // The cast is unchecked. It holds because the guards are published in the class of
        // TdmdXMLAdm alone, whose factory creates TdmdXMLAdm objects.
        auto* self = static_cast<TdmdXMLAdm*>(&module);
        // The row's handler is bound here, once for each binding of the guard to a module, and not
        // again at each call. An empty event makes the test in the closure skip it.
        const TBeforeXMLServiceEvent next =
            ownBind ? ownBind(module).As<TBeforeXMLServiceEvent>() : TBeforeXMLServiceEvent();
        return TMethod(std::function<void(IXMLService*, bool&)>(
                           [self, action, next](IXMLService* service, bool& handled) {
                             // The check has to come before the handler: an exception from
                             // GuardSupervisor leaves the closure here, so the row's own code does
                             // not run and handled keeps its value.
                             self->GuardSupervisor(action);
                             if (next) next(service, handled);
                           }),
                       self, name);
      }};
}

// Turns each row into a component declaration. ZOLT_KillRequest, for example, gets Scope
// scPrivate, NextAction ZOLT_Dashboard, the binding BeforeXMLService to
// ZOLT_KillRequestSupervisorGuard and the binding BeforeXMLGram to ZOLT_KillRequestBeforeXMLGram.
TComponentTree BuildTree(const std::vector<TAction>& rows) {
  TComponentTree tree;
  for (const TAction& row : rows) {
    TPropertyValues values{{"Scope", row.Scope}};
    // Blank columns are left out of the declaration, so those properties are not set at all
    // instead of being set to an empty text.
    if (!row.XSL.empty()) values.emplace_back("XSL", row.XSL);
    if (!row.XMLGram.empty()) values.emplace_back("XMLGram", row.XMLGram);
    if (!row.NextAction.empty()) values.emplace_back("NextAction", row.NextAction);
    TEventBindings events;
    if (row.Supervisor) events.emplace_back("BeforeXMLService", XMLAdm::GuardMethodName(row.Name));
    // A supervised row's own BeforeXMLService handler is not bound here, because its guard already
    // calls it; a second binding would compete with the guard for the same event. ZOLT_EnqueueFile
    // is such a row. WSDL and ZOLT_Ping have no guard, so their handlers are bound directly.
    for (const XMLAdm::THandler& handler : row.Handlers)
      if (!(row.Supervisor && handler.Event == "BeforeXMLService"))
        events.emplace_back(handler.Event, handler.Method.Name);
    tree.Components.push_back(TComponentDeclaration{&TXMLComponent::StaticClass(), row.Name,
                                                    std::move(values), std::move(events)});
  }
  return tree;
}

// Publishes the methods that BuildTree binds by name. A handler that a guard wraps is published
// too, under its own name, although no binding in the tree refers to it.
std::vector<TPublishedMethod> BuildMethods(const std::vector<TAction>& rows) {
  std::vector<TPublishedMethod> methods;
  for (const TAction& row : rows) {
    for (const XMLAdm::THandler& handler : row.Handlers) methods.push_back(handler.Method);
    if (row.Supervisor) methods.push_back(GuardMethod(row));
  }
  return methods;
}

}  // namespace

// The rows are built at the first call, which C++ makes thread-safe, and are const afterwards.
// Pointers that FindAction returns therefore stay valid until the static objects are destroyed at
// exit.
const std::vector<TAction>& XMLAdm::Actions() {
  static const std::vector<TAction> rows = BuildActions();
  return rows;
}

// Searches the rows in order with an exact, case-sensitive comparison and returns null for an
// unknown name, which callers have to test.
const TAction* XMLAdm::FindAction(std::string_view name) {
  for (const TAction& row : Actions())
    if (row.Name == name) return &row;
  return nullptr;
}

// BuildTree and GuardMethod both take the name from here, since the binding finds its method by
// this text: ZOLT_Stats gives ZOLT_StatsSupervisorGuard.
std::string XMLAdm::GuardMethodName(std::string_view actionName) {
  return std::string(actionName) + "SupervisorGuard";
}

// The class object is created once, at the first call, from the two lists; a row added to
// BuildActions needs no further registration.
const TXMLModuleClass& TdmdXMLAdm::StaticClass() {
  static const TXMLModuleClass moduleClass(
      "TdmdXMLAdm", &TXMLModule::StaticClass(),
      [](TComponent* owner) { return new TdmdXMLAdm(owner); }, BuildTree(XMLAdm::Actions()),
      BuildMethods(XMLAdm::Actions()));
  return moduleClass;
}

// Throws when the module has no request, since there would be nobody to check; without this test
// the call at the end would go through a null reference.
void TdmdXMLAdm::GuardSupervisor(std::string_view actionName) {
  const platform::automation::Ref<IXMLRequest2> request = GetXMLRequest();
  if (!request)
    throw Exception("TdmdXMLAdm.GuardSupervisor - No request for " + std::string(actionName));
  // A name missing from the table gets no exemption: the lookup returns null, the test below fails
  // and the supervisor check is made.
  const TAction* row = XMLAdm::FindAction(actionName);
  if (row != nullptr && row->MayPassWithoutSupervisor && row->MayPassWithoutSupervisor(*this))
    return;
  request->CheckSupervisor();
}

// Callers may repeat the call or make it from several threads, and the class is added once. If
// AddModuleClass throws, call_once leaves the flag unset and the next call tries again.
void RegisterXMLAdm() {
  static std::once_flag registered;
  std::call_once(registered, [] { TXMLApplication::AddModuleClass(TdmdXMLAdm::StaticClass()); });
}

}  // namespace zolt
