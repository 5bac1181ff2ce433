#pragma once
// What the concern files of the administration module share: the row type of the action
// table, the table itself, and the look-ups of pools that every page uses.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Modules/XMLAdm/XMLAdm.h"
#include "Source/Server/App/XMLApp.h"

namespace zolt::XMLAdm {

// One handler of an action: the event and the published method that serves it.
struct THandler {
  std::string Event;
  TPublishedMethod Method;
};

// One action of the module: a TXMLComponent named Name with these settings (an empty text
// leaves a setting unset) and handlers.
struct TAction {
  std::string Name;
  // "scPrivate" or "scPublic".
  std::string Scope;
  std::string XSL;
  std::string XMLGram;
  std::string NextAction;
  std::vector<THandler> Handlers;
  // The action runs for the supervisor only (see TdmdXMLAdm::GuardSupervisor).
  bool Supervisor = true;
  // When set and answering true, the guard lets this caller through without supervisor
  // credentials (for instance the user who owns an upload stopping it).
  std::function<bool(TdmdXMLAdm& module)> MayPassWithoutSupervisor;
};

// The module's actions, in the console's order.
const std::vector<TAction>& Actions();
// The row named name (exact); none when there is none.
const TAction* FindAction(std::string_view name);

// The name of the published method that guards action name's BeforeXMLService stage.
std::string GuardMethodName(std::string_view actionName);

// The process's application; raises "TdmdXMLAdm - No application" without one.
TXMLApplication& Application();

// The pool named name (any case; blank: the first pool), or none.
TXMLCollectionPool* FindPool(std::string_view name);
// The same, raising "<operation> - Pool <name> not found" when there is none.
TXMLCollectionPool& RequirePool(std::string_view name, std::string_view operation);
// The first collection of pool, taken under the pool's lock and kept alive past it; none
// without one.
platform::automation::Ref<IXMLCollection2> FirstCollection(TXMLCollectionPool& pool);
// The queue that the pool name's waiting list stands for: the application's asynchronous
// queue for a name that is "ASYNC" in upper case (none without an asynchronous thread), else
// the waiting queue of FindPool(name) (none without such a pool).
TXMLRequestQueue* WaitingQueueOf(std::string_view name);

// The dashboard's view of an action: "Default" for an empty one, the rest in upper case for
// one that starts with "/", any other unchanged.
std::string GetPath(std::string_view action);
// The 1-based numbers of the processors whose bits are set in mask, among processorCount,
// separated by "," (mask 5 on four processors gives "1,3").
std::string GetAffinityList(uint32_t mask, int processorCount);
// The same over XMLUtils::ProcessorCount.
std::string GetAffinityList(uint32_t mask);

// The elapsed-time text of the dashboard for ticks at frequency ticks a second: "hh:nn:ss" of
// the time of day above ten days, else the whole milliseconds followed by "ms".
std::string ElapsedText(int64_t ticks, int64_t frequency);

}  // namespace zolt::XMLAdm
