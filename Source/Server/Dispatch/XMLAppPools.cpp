// The pools: finding them, creating, adding, releasing and removing collections, and the
// administration of collections while requests run.

#include <string>

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLModule.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "Source/Server/Dispatch/XMLCollectionThread.h"
#include "platform/os/SystemError.h"
#include "platform/os/ThreadAffinity.h"

namespace zolt {

namespace {

using platform::automation::Ref;

constexpr std::string_view kCategory = "TXMLApplication";

ITracedRequest* Traced(IXMLRequest2* request) { return dynamic_cast<ITracedRequest*>(request); }

// Declared noreturn, so a caller may use the index as valid right after the check. An index of 3
// gives "List index out of bounds (3)".
[[noreturn]] void RaiseIndexError(int index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// The collection at index of pool; the caller holds pool.Lock.
TXMLCollection& CollectionAt(TXMLCollectionPool& pool, int index) {
  if (index < 0 || index >= static_cast<int>(pool.Collections.size())) RaiseIndexError(index);
  // From can yield null for an entry; raising here means callers always get a reference they can
  // use without a check.
  TXMLCollection* collection = TXMLCollection::From(pool.Collections[size_t(index)].get());
  if (collection == nullptr) throw Exception("XMLCollection is nil");
  return *collection;
}

bool HasDocument(const IXMLCursor::Ref& cursor) { return cursor && cursor->Document(); }

// Whether a module with element moduleNode (none: no element) belongs in poolName.
bool ModuleBelongsTo(const IXMLCursor::Ref& moduleNode, std::string_view poolName,
                     bool poolsDeclared) {
  // A module without an element belongs in any pool. One whose element lists no pools goes to
  // User, and to Async as well while no pools are declared. One that lists pools goes only where a
  // Pool has exactly this name.
  if (!moduleNode) return true;
  const IXMLCursor::Ref pools = moduleNode->Select("Pools");
  if (!pools || pools->Count() == 0)
    return poolName == "User" || (!poolsDeclared && poolName == "Async");
  return XMLApp::FindByName(*moduleNode, "Pools/Pool", poolName) != nullptr;
}

// The mask of text: its integer, 0 when it is not one.
uint32_t MaskOf(const std::string& text) {
  try {
    // The cast keeps the low 32 bits: an integer of 4294967297 becomes the mask 1, and -1 becomes
    // all 32 bits set.
    return static_cast<uint32_t>(XMLUtils::StrToInt64(text));
  } catch (const Exception&) {
    return 0;
  }
}

}  // namespace

// Returns the cursor standing on the first match, so of two elements with the same Name the later
// one is never reached. Null means either an empty selection or no match, and the comparison is
// exact.
IXMLCursor::Ref XMLApp::FindByName(const IXMLCursor& cursor, std::string_view xpath,
                                   std::string_view name) {
  IXMLCursor::Ref found = cursor.Select(xpath);
  if (!found) return nullptr;
  for (found->First(); !found->Eof(); found->Next())
    if (found->GetValue("Name") == name) return found;
  return nullptr;
}

// Cuts through the first dot, then drops a leading T for native classes only: a native
// "Shop.TCart" becomes "Cart", while another kind keeps "TCart". The result is the key under which
// a module is looked up and registered in XMLModules.
std::string XMLApp::ModuleNameOf(const TModuleClassItem& item) {
  std::string name = item.Name;
  if (const size_t dot = name.find('.'); dot != std::string::npos) name.erase(0, dot + 1);
  if (item.Kind == TModuleClassKind::Native && !name.empty() && name.front() == 'T')
    name.erase(0, 1);
  return name;
}

// --- The pool record

TXMLCollectionPool::TXMLCollectionPool(std::string name) : Name(std::move(name)) {}

// Each collection is detached from its modules and freed while the list still holds its reference;
// the references themselves go when the member list is destroyed after this body, the same order
// RemoveXMLCollection keeps.
TXMLCollectionPool::~TXMLCollectionPool() {
  for (const auto& each : Collections) {
    if (TXMLCollection* collection = TXMLCollection::From(each.get())) {
      collection->DetachModules();
      TXMLCollection::Free(collection);
    }
  }
}

// The pointer is borrowed: the pool's list keeps the reference, and the lock covers only the
// lookup, not the caller's use of the result.
IXMLCollection2* TXMLCollectionPool::GetItem(int index) {
  const std::lock_guard<std::mutex> hold(Lock);
  if (index < 0 || index >= static_cast<int>(Collections.size())) RaiseIndexError(index);
  return Collections[static_cast<size_t>(index)].get();
}

// Takes Lock itself, and std::mutex is not recursive, so code that already holds the pool's lock
// must read Collections.size() directly.
int TXMLCollectionPool::Count() {
  const std::lock_guard<std::mutex> hold(Lock);
  return static_cast<int>(Collections.size());
}

// --- Finding pools

TXMLCollectionPool* TXMLApplication::FindPool(std::string_view poolName) const {
  // An empty name means the first pool, or null when there are none. The search takes no lock, so
  // Pools must not change while other threads may be searching it.
  if (poolName.empty()) return Pools.empty() ? nullptr : Pools.front().get();
  for (const auto& pool : Pools)
    if (WideCompareText(pool->Name, poolName) == 0) return pool.get();
  return nullptr;
}

TXMLCollectionPool& TXMLApplication::GetPool(int index) const {
  if (index < 0 || index >= static_cast<int>(Pools.size())) RaiseIndexError(index);
  return *Pools[static_cast<size_t>(index)];
}

// --- Creation

namespace {

// An instance of a native module class, owned by nobody; none for another kind.
TXMLModule* CreateModule(const std::string& className, const TModuleClassItem& item) {
  try {
    if (item.Kind != TModuleClassKind::Native || item.ModuleClass == nullptr) return nullptr;
    return item.ModuleClass->CreateModule(nullptr);
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLApplication.CreateNewXMLCollection - Create " + className);
  }
}

// Gives module an XMLModule element (Name, XMLPath) in modules, in memory, when it has none.
void CheckIfNotRegistered(const IXMLCursor::Ref& modules, const TXMLModule& module) {
  try {
    if (!modules) throw Exception("XMLModules is nil");
    // A null selection is an error here, unlike an empty one, which simply means that nothing is
    // registered yet.
    if (!modules->Select(".//XMLModule"))
      throw Exception("TXMLApplication.CheckIfNotRegistered - XMLModuleCursor is nil");
    // An existing element is left as it is, so configured values are never overwritten and
    // creating further collections adds no duplicates.
    if (XMLApp::FindByName(*modules, ".//XMLModule", module.Name())) return;
    IXMLCursor::Ref root = modules;
    // An empty registry gets its top element first, as a loaded one has.
    if (!HasDocument(modules)) root = modules->AppendChild("XMLModules", "");
    const IXMLCursor::Ref element = root->AppendChild("XMLModule", "");
    element->SetValue("Name", module.Name());
    element->SetValue("XMLPath", module.XMLPath());
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLApplication.CheckIfNotRegistered " + module.Name());
  }
}

}  // namespace

// Builds a collection that is in no pool yet; the caller hands it to AddXMLCollection. Must be
// called without pool.Lock and without configLock_, since both are taken on the way.
TXMLCollection* TXMLApplication::CreateNewXMLCollection(IXMLRequest2* request,
                                                        std::string_view poolName,
                                                        TXMLCollectionPool& pool) {
  const std::string name(poolName);
  auto* collection = new TXMLCollection();
  try {
    collection->PoolQueryStats = &pool.DBStats;
    collection->PoolName = name;

    // Two creations at once (AddNewModule while requests run) must neither read the documents
    // together nor both add an element.
    std::unique_lock<std::mutex> hold(configLock_);
    const bool poolsDeclared = HasDocument(PoolsDocument) && [&] {
      const IXMLCursor::Ref pools = PoolsDocument->Select("Pool");
      return pools && pools->Count() > 0;
    }();
    const IXMLCursor::Ref poolNode =
        poolsDeclared ? XMLApp::FindByName(*PoolsDocument, "Pool", name) : nullptr;
    const auto setting = [&](std::string_view child) {
      return poolNode ? poolNode->GetValue(child) : std::string();
    };

    // Either place can switch affinity on; a pool setting of "0" does not override a "1" in
    // InitParams. A pool without an element reads as empty settings and so depends on InitParams
    // alone.
    collection->ThreadsAffinity =
        setting("ThreadsAffinity") == "1" || InitParams->GetValue("ZOLT_ThreadsAffinity") == "1";
    if (collection->ThreadsAffinity) {
      const std::string maskText = setting("ThreadsAffinityMask");
      if (!maskText.empty()) {
        collection->ThreadsAffinityMask = MaskOf(maskText);
      } else {
        const int processors = XMLUtils::ProcessorCount();
        if (processors <= 0)
          throw Exception("TXMLApplication.CreateNewXMLCollection - no processor count");
        // Spreads collections over the processors by the pool's current size: with 4 processors
        // and 5 collections present, 5 % 4 = 1 gives mask 2. The % 32 keeps the shift inside the
        // 32-bit mask: with 40 processors and 35 collections the shift is 3 and the mask 8. Count
        // takes pool.Lock under configLock_, so the two must never be taken in the opposite order.
        collection->ThreadsAffinityMask = uint32_t{1} << ((pool.Count() % processors) % 32);
      }
      if (TraceDetailOn)
        TraceDetail(TraceLog, Traced(request), kCategory,
                    "CreateNewXMLCollection - PoolName[" + name + "] ThreadsAffinityMask[" +
                        maskText + "] XMLCollection.ThreadsAffinityMask[" +
                        std::to_string(collection->ThreadsAffinityMask) + "]");
    }

    if (setting("DispatchThread") == "1" || InitParams->GetValue("ZOLT_UseActiveScript") == "1")
      collection->Thread = TXMLCollectionThread::Create(*collection, "Pool[" + name + "]");

    for (const TModuleClassItem& item : ModuleClasses()) {
      const std::string moduleName = XMLApp::ModuleNameOf(item);
      const IXMLCursor::Ref moduleNode =
          HasDocument(XMLModules) ? XMLApp::FindByName(*XMLModules, ".//XMLModule", moduleName)
                                  : nullptr;
      if (!ModuleBelongsTo(moduleNode, name, poolsDeclared)) continue;
      if (TraceDetailOn)
        TraceDetail(TraceLog, Traced(request), kCategory,
                    "TXMLApplication.CreateNewXMLCollection - Pool[" + name +
                        "] Before CreateModule ClassName[" + item.Name + "]");
      // The smart pointer owns the module until Add takes it over, so a failure in naming or
      // registering still destroys it.
      TComponentPtr<TXMLModule> module(CreateModule(item.Name, item));
      if (!module) continue;
      // The name must be set before registration, which searches and writes the element by
      // module.Name().
      module->SetName(moduleName);
      CheckIfNotRegistered(XMLModules, *module);
      collection->Add(module.release());
    }
    // InitializeCollection takes configLock_ itself; entering it with the lock still held would
    // deadlock.
    hold.unlock();

    InitializeCollection(*collection, request);
    return collection;
  } catch (const Exception&) {
    // The lock object belongs to the try block, so configLock_ is already free here. The
    // half-built collection was never in a pool, which makes this the only place that can free it.
    collection->DetachModules();
    TXMLCollection::Free(collection);
    if (request != nullptr) request->LogError("TXMLApplication.CreateNewXMLCollection");
    throw;
  }
}

// The flag is read before locking, so a collection that needs nothing does not queue behind a
// creation. Initialize itself runs under configLock_ because it is given the same XMLModules that
// creation may be extending.
void TXMLApplication::InitializeCollection(TXMLCollection& collection, IXMLRequest2* request) {
  if (!collection.GetNeedToInitialize()) return;
  const std::lock_guard<std::mutex> hold(configLock_);
  collection.Initialize(request, ConfigDocument, XMLModules);
}

// List entry, FreeCount and semaphore rise together, so a waiter admitted by the new count finds
// the collection already listed. Takes pool.Lock, which the caller must not hold.
void TXMLApplication::AddXMLCollection(TXMLCollectionPool& pool, TXMLCollection* collection) {
  try {
    const std::lock_guard<std::mutex> hold(pool.Lock);
    pool.Collections.emplace_back(collection);
    ++pool.FreeCount;
    pool.Semaphore.release();
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLApplication.AddXMLCollection");
  }
}

// An unknown pool is ignored. An empty name selects the first pool, but the collection is then
// created with the settings and modules of User.
void TXMLApplication::AddNewModule(IXMLRequest2* request, std::string_view poolName) {
  TXMLCollectionPool* pool = FindPool(poolName);
  if (pool == nullptr) return;
  AddXMLCollection(*pool,
                   CreateNewXMLCollection(request, poolName.empty() ? "User" : poolName, *pool));
}

// --- Release and removal

void TXMLApplication::UnacquireXMLCollection(TXMLCollectionPool& pool, TXMLCollection* collection,
                                             IXMLRequest2* request) {
  if (collection == nullptr) return;
  try {
    {
      const std::lock_guard<std::mutex> hold(pool.Lock);
      collection->SetXMLRequest(nullptr);
      // Acquired is still true at this point, so the removal leaves FreeCount alone, and the early
      // return skips the semaphore: a collection that is gone must not be offered to a waiter.
      if (collection->RemoveOnRelease) {
        RemoveXMLCollection(pool, collection);
        return;
      }
      collection->Acquired = false;
      ++pool.FreeCount;
    }
    // The count goes out once the pool's lock is free: the waiter it wakes takes that lock to
    // find the collection, and would otherwise sleep again on it at once.
    pool.Semaphore.release();
  } catch (const Exception& e) {
    if (TraceErrorOn)
      TraceError(TraceLog, Traced(request), kCategory, "UnacquireXMLCollection - " + e.Message());
    XMLUtils::Reraise(e, "TXMLApplication.UnacquireXMLCollection");
  }
}

// Takes no lock of its own: the caller holds pool.Lock, as UnacquireXMLCollection and KillModule
// do. A collection that is not in the list is left untouched.
void TXMLApplication::RemoveXMLCollection(TXMLCollectionPool& pool, TXMLCollection* collection) {
  try {
    auto& list = pool.Collections;
    for (auto each = list.begin(); each != list.end(); ++each) {
      if (TXMLCollection::From(each->get()) != collection) continue;
      // The list's reference goes last, after the collection's own teardown.
      const Ref<IXMLCollection2> keep = *each;
      list.erase(each);
      // A collection in use was already taken out of FreeCount, so only an idle one is subtracted.
      if (!collection->Acquired) --pool.FreeCount;
      collection->DetachModules();
      TXMLCollection::Free(collection);
      break;
    }
    // Wakes threads in WaitWhileSuspended, whose condition also ends when the collection has left
    // the pool.
    pool.SuspendChanged.notify_all();
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLApplication.RemoveXMLCollection");
  }
}

// --- Administration

void TXMLApplication::KillModule(std::string_view poolName, int index) {
  TXMLCollectionPool* pool = FindPool(poolName);
  if (pool == nullptr) return;
  try {
    const std::lock_guard<std::mutex> hold(pool->Lock);
    TXMLCollection& collection = CollectionAt(*pool, index);
    // A collection in use is only marked; UnacquireXMLCollection removes it when its request is
    // done. Marking it twice changes nothing.
    if (collection.Acquired)
      collection.RemoveOnRelease = true;
    else
      RemoveXMLCollection(*pool, &collection);
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLApplication.KillModule - PoolName[" + std::string(poolName) +
                             "] ModuleIndex[" + std::to_string(index) + "]");
  }
}

void TXMLApplication::KillRequest(std::string_view poolName, std::string_view index) {
  TXMLCollectionPool* pool = FindPool(poolName);
  if (pool == nullptr) return;
  try {
    // Parsed inside the try, so text that is no number is reported under this method's name like a
    // bad index, and before the lock, so the pool is not held for it.
    const int number = XMLUtils::StrToInt(index);
    const std::lock_guard<std::mutex> hold(pool->Lock);
    TXMLCollection& collection = CollectionAt(*pool, number);
    if (collection.Acquired && collection.CurrentRequest) {
      collection.CurrentRequest->Kill();
      // A request held at a suspended collection's safe point ends there.
      pool->SuspendChanged.notify_all();
    }
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLApplication.KillRequest");
  }
}

void TXMLApplication::SuspendModule(std::string_view poolName, int index) {
  TXMLCollectionPool* pool = FindPool(poolName);
  if (pool == nullptr) return;
  try {
    const std::lock_guard<std::mutex> hold(pool->Lock);
    // Only sets the flag and interrupts nothing: a running request stops when it next reaches
    // WaitWhileSuspended.
    CollectionAt(*pool, index).Suspended = true;
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLApplication.SuspendModule");
  }
}

void TXMLApplication::ResumeModule(std::string_view poolName, int index) {
  TXMLCollectionPool* pool = FindPool(poolName);
  if (pool == nullptr) return;
  try {
    const std::lock_guard<std::mutex> hold(pool->Lock);
    // Changed under the lock that the waiter holds while testing its condition, so the change
    // cannot fall between that test and its sleep and be missed.
    CollectionAt(*pool, index).Suspended = false;
    pool->SuspendChanged.notify_all();
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLApplication.ResumeModule");
  }
}

void TXMLApplication::SetModuleStatus(std::string_view poolName, int index, bool enabled) {
  TXMLCollectionPool* pool = FindPool(poolName);
  if (pool == nullptr) return;
  try {
    const std::lock_guard<std::mutex> hold(pool->Lock);
    // No notification is needed, as WaitWhileSuspended does not look at Enabled.
    CollectionAt(*pool, index).Enabled = enabled;
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLApplication.SetModuleStatus");
  }
}

// Finds the pool that holds the collection and blocks the calling thread on that pool's condition.
// It locks one pool at a time, so the caller must hold none of these locks. A collection found in
// no pool returns at once.
void TXMLApplication::WaitWhileSuspended(TXMLCollection& collection) {
  const auto holds = [&](const TXMLCollectionPool& pool) {
    for (const auto& each : pool.Collections)
      if (TXMLCollection::From(each.get()) == &collection) return true;
    return false;
  };
  const auto killed = [&] {
    return collection.CurrentRequest && collection.CurrentRequest->GetKilled();
  };
  for (const auto& pool : Pools) {
    std::unique_lock<std::mutex> hold(pool->Lock);
    if (!holds(*pool)) continue;
    // Four events end the wait, each with its own notifier: ResumeModule, RemoveXMLCollection,
    // BeginStop and KillRequest. The condition is tested before the first sleep, so a collection
    // that is not suspended passes straight through.
    pool->SuspendChanged.wait(
        hold, [&] { return !collection.Suspended || !holds(*pool) || Stopping || killed(); });
    // Only a kill during suspension raises here. After a resume or a stop without a kill the
    // method returns normally and the request goes on.
    if (collection.Suspended && killed()) throw EZOLTExit("RequestKilled");
    return;
  }
}

void TXMLApplication::BeginStop() {
  // Set before the locks are taken. A waiter that still saw false has gone to sleep by the time
  // its pool's lock is obtained, so the notification reaches it; a later one sees true and does
  // not sleep.
  Stopping = true;
  for (const auto& pool : Pools) {
    const std::lock_guard<std::mutex> hold(pool->Lock);
    pool->SuspendChanged.notify_all();
  }
}

// Affects the calling thread, so it has to run on the thread that will do the collection's work. A
// failure is at most traced as a warning, and the thread carries on with the affinity it had.
void TXMLApplication::ApplyThreadsAffinity(const TXMLCollection& collection) {
  if (!collection.ThreadsAffinity) return;
  if (const int error = platform::os::SetCurrentThreadAffinity(collection.ThreadsAffinityMask);
      error != 0 && TraceWarningOn)
    TraceWarning(TraceLog, nullptr, kCategory,
                 "ApplyThreadsAffinity - ThreadsAffinityMask[" +
                     std::to_string(collection.ThreadsAffinityMask) + "] " +
                     platform::os::SystemErrorMessage(error));
}

}  // namespace zolt
