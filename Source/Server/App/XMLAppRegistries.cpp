// The application's registries: module classes (process-wide), uploads, pools, and what
// initialising collections register (action pools, application event components and handlers,
// watched modules).

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLModule.h"

namespace zolt {

namespace {

// The registry entry of name; compared upper-cased, as class names are.
const TModuleClassItem* FindRegisteredClass(std::string_view name) {
  // Call this with XMLModuleClassRegistryLock held, and use the result only while holding it: the
  // pointer leads into the registry's vector, which may move its items when AddModuleClass appends
  // one.
  const std::string key = WideUpperCase(name);
  for (const TModuleClassItem& item : XMLModuleClassRegistry)
    if (WideUpperCase(item.Name) == key) return &item;
  return nullptr;
}

// The page that attached itself last to the upload at index, the first of those watching it.
TXMLUploadProgress* Watching(const TWideStrings& uploads, int index) {
  // An upload that no page has joined has a null object here, and dynamic_cast turns null into
  // null, so callers' loops over the pages simply do not run.
  return dynamic_cast<TXMLUploadProgress*>(uploads.Objects(index));
}

}  // namespace

// The request's ID becomes part of the event's name, so request "42" gets "TXMLUploadProgress.42".
TXMLUploadProgress::TXMLUploadProgress(std::string_view requestID)
    : FinishEvent("TXMLUploadProgress." + std::string(requestID)) {}

TXMLUploadProgress::~TXMLUploadProgress() = default;

// The first registration of a class name wins, and a later one with the same name in any case is
// silently ignored. The registry keeps the address of moduleClass, so the object must outlive its
// entry.
void TXMLApplication::AddModuleClass(const TXMLModuleClass& moduleClass) {
  try {
    // One exclusive lock covers both the search and the append. With two separate locks, two
    // threads could both miss the name and both add it.
    const std::unique_lock<std::shared_mutex> hold(XMLModuleClassRegistryLock);
    if (FindRegisteredClass(moduleClass.ClassName())) return;
    XMLModuleClassRegistry.push_back(
        TModuleClassItem{moduleClass.ClassName(), TModuleClassKind::Native, &moduleClass});
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLApplication.AddModuleClass");
  }
}

// Returns a copy of the entry, because a pointer into the vector could dangle once the shared lock
// is released.
std::optional<TModuleClassItem> TXMLApplication::FindModuleClass(std::string_view name) {
  const std::shared_lock<std::shared_mutex> hold(XMLModuleClassRegistryLock);
  const TModuleClassItem* item = FindRegisteredClass(name);
  if (item == nullptr) return std::nullopt;
  return *item;
}

std::vector<TModuleClassItem> TXMLApplication::ModuleClasses() {
  const std::shared_lock<std::shared_mutex> hold(XMLModuleClassRegistryLock);
  return XMLModuleClassRegistry;
}

// Serves both sides of an upload. The upload passes null and adds its ID; a page passes itself and
// is linked in front of the pages already watching. The result tells whether the ID was registered
// before the call: for an upload true means the ID is taken, for a page false means it is not
// attached.
bool TXMLApplication::UploadRegister(std::string_view requestID, TXMLUploadProgress* progress) {
  try {
    const std::lock_guard<std::mutex> hold(UploadsLock);
    const int index = Uploads.IndexOf(requestID);
    if (index >= 0) {
      // A page joins the pages watching already: each one is woken at the upload's end.
      TXMLUploadProgress* watching = Watching(Uploads, index);
      bool attached = false;
      // A page already in the list must not be linked again. With B -> A, putting A in front once
      // more would set A.Next to B and make a ring that the loops over the pages never leave.
      for (const TXMLUploadProgress* page = watching; page != nullptr; page = page->Next)
        attached = attached || page == progress;
      if (progress != nullptr && !attached) {
        // The old first page is linked behind the new one before the new one is stored as first;
        // otherwise the rest of the list would be lost.
        progress->Next = watching;
        Uploads.SetObjects(index, progress);
      }
      return true;
    }
    // The progress page came first: it retries until the upload has registered its id.
    if (progress == nullptr) Uploads.Add(requestID);
    return false;
  } catch (const Exception& e) {
    XMLUtils::Reraise(e,
                      "TXMLApplication.UploadRegister - RequestID[" + std::string(requestID) + "]");
  }
}

// Runs visit under UploadsLock, newest page first. The mutex is not recursive, so visit must not
// call back into the upload methods. An unknown ID is ignored.
void TXMLApplication::UploadVisit(std::string_view requestID, const TUploadVisit& visit) {
  const std::lock_guard<std::mutex> hold(UploadsLock);
  const int index = Uploads.IndexOf(requestID);
  if (index < 0) return;
  for (TXMLUploadProgress* page = Watching(Uploads, index); page != nullptr; page = page->Next)
    visit(*page);
}

// Ends the upload for its pages: each one gets the last visit, if there is one, and only then its
// FinishEvent, so a woken page finds what the visit wrote. Like visit, last runs under
// UploadsLock.
void TXMLApplication::UploadUnregister(std::string_view requestID, const TUploadVisit& last) {
  const std::lock_guard<std::mutex> hold(UploadsLock);
  const int index = Uploads.IndexOf(requestID);
  if (index < 0) return;
  // A progress page still watching would otherwise wait for an upload that is over.
  for (TXMLUploadProgress* page = Watching(Uploads, index); page != nullptr;) {
    // The link is read and cleared before the event is set, so the loop does not need the page
    // again after its waiter has been woken.
    TXMLUploadProgress* next = std::exchange(page->Next, nullptr);
    if (last) last(*page);
    page->FinishEvent.Set();
    page = next;
  }
  // With the entry gone, a later UploadDetach for this ID finds nothing and returns.
  Uploads.Delete(index);
}

// Takes one page out of the list while the upload goes on. The list holds bare pointers, so a page
// has to leave it before it is destroyed.
void TXMLApplication::UploadDetach(std::string_view requestID, const TXMLUploadProgress* progress) {
  const std::lock_guard<std::mutex> hold(UploadsLock);
  const int index = Uploads.IndexOf(requestID);
  if (index < 0) return;
  TXMLUploadProgress* first = Watching(Uploads, index);
  if (first == progress) {
    // The second page, or null if there is none, becomes the first. The upload itself stays
    // registered.
    Uploads.SetObjects(index, std::exchange(first->Next, nullptr));
    return;
  }
  for (TXMLUploadProgress* page = first; page != nullptr; page = page->Next)
    if (page->Next == progress) {
      // Bridges the gap and clears the leaving page's own link: with C -> B -> A, detaching B
      // leaves C -> A and B.Next null.
      page->Next = std::exchange(page->Next->Next, nullptr);
      return;
    }
}

// Each pool is allocated on its own, so the returned reference stays good when Pools grows.
TXMLCollectionPool& TXMLApplication::AddPool(std::string name) {
  Pools.push_back(std::make_unique<TXMLCollectionPool>(std::move(name)));
  return *Pools.back();
}

// An action keeps the first pool it is given; a second call for it changes nothing and returns
// false.
bool TXMLApplication::AddActionPool(std::string_view actionName, std::string_view poolName) {
  const std::lock_guard<std::mutex> hold(registrationLock_);
  if (actionPools_->IndexOf(actionName) >= 0) return false;
  actionPools_->SetValue(actionName, poolName);
  return true;
}

std::string TXMLApplication::FindActionPool(std::string_view actionName) const {
  const std::lock_guard<std::mutex> hold(registrationLock_);
  return actionPools_->GetValue(actionName);
}

int TXMLApplication::ActionPoolCount() const {
  const std::lock_guard<std::mutex> hold(registrationLock_);
  return actionPools_->Count();
}

// makeCopy is called only for a new key, so a repeated registration creates no component. It runs
// under registrationLock_ and must not call the registration methods. If it raises, nothing has
// been added.
bool TXMLApplication::AddApplicationEvents(
    std::string_view key,
    const std::function<std::unique_ptr<TCustomXMLApplicationEvents>()>& makeCopy) {
  const std::lock_guard<std::mutex> hold(registrationLock_);
  const std::string wanted = WideUpperCase(key);
  for (const auto& [name, component] : applicationEvents_)
    if (WideUpperCase(name) == wanted) return false;
  applicationEvents_.emplace_back(std::string(key), makeCopy());
  return true;
}

// Each event has its own list, indexed by the event's numeric value, and a module has at most one
// handler in it. The same module may still register for other events.
bool TXMLApplication::AddApplicationEventHandler(TXMLApplicationEvent event,
                                                 std::string_view moduleName,
                                                 const TMethod& handler) {
  const std::lock_guard<std::mutex> hold(registrationLock_);
  auto& handlers = handlers_[static_cast<size_t>(event)];
  const std::string wanted = WideUpperCase(moduleName);
  for (const auto& [module, method] : handlers)
    if (WideUpperCase(module) == wanted) return false;
  handlers.emplace_back(std::string(moduleName), handler);
  return true;
}

bool TXMLApplication::AddXMLServicesModule(std::string_view moduleName) {
  const std::lock_guard<std::mutex> hold(registrationLock_);
  if (xmlServicesModules_.IndexOf(moduleName) >= 0) return false;
  xmlServicesModules_.Add(moduleName);
  return true;
}

std::vector<std::string> TXMLApplication::XMLServicesModuleNames() const {
  const std::lock_guard<std::mutex> hold(registrationLock_);
  std::vector<std::string> names;
  for (const TWideStringItem& item : xmlServicesModules_.Items()) names.push_back(item.FString);
  return names;
}

// Returns a copy, so the caller can run the handlers after the lock is released, and a handler may
// then register something itself.
std::vector<std::pair<std::string, TMethod>> TXMLApplication::ApplicationEventHandlers(
    TXMLApplicationEvent event) const {
  const std::lock_guard<std::mutex> hold(registrationLock_);
  return handlers_[static_cast<size_t>(event)];
}

// The components still belong to applicationEvents_; the caller gets bare pointers and must not
// delete them.
std::vector<TCustomXMLApplicationEvents*> TXMLApplication::ApplicationEventComponents() const {
  const std::lock_guard<std::mutex> hold(registrationLock_);
  std::vector<TCustomXMLApplicationEvents*> components;
  for (const auto& [key, component] : applicationEvents_) components.push_back(component.get());
  return components;
}

}  // namespace zolt
