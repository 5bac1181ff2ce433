// The pool look-ups that the administration module's pages share.

#include "Source/Modules/XMLAdm/XMLAdmInternal.h"

#include <mutex>

#include "platform/os/AsciiCase.h"

namespace zolt {

// The pool and queue look-ups below go through here, so without an application they raise instead
// of answering that nothing was found.
TXMLApplication& XMLAdm::Application() {
  if (XMLApplication == nullptr) throw Exception("TdmdXMLAdm - No application");
  return *XMLApplication;
}

TXMLCollectionPool* XMLAdm::FindPool(std::string_view name) { return Application().FindPool(name); }

TXMLCollectionPool& XMLAdm::RequirePool(std::string_view name, std::string_view operation) {
  TXMLCollectionPool* pool = FindPool(name);
  if (pool == nullptr)
    throw Exception(std::string(operation) + " - Pool " + std::string(name) + " not found");
  return *pool;
}

platform::automation::Ref<IXMLCollection2> XMLAdm::FirstCollection(TXMLCollectionPool& pool) {
  const std::lock_guard<std::mutex> hold(pool.Lock);
  // front() on an empty list is undefined, hence the test; the returned Ref is built before the
  // lock is released.
  return pool.Collections.empty() ? platform::automation::Ref<IXMLCollection2>()
                                  : pool.Collections.front();
}

TXMLRequestQueue* XMLAdm::WaitingQueueOf(std::string_view name) {
  TXMLApplication& app = Application();
  // This test comes before the pool look-up, so a pool called Async, in any case, cannot be
  // reached through this function.
  if (platform::os::AsciiUpperCase(std::string(name)) == "ASYNC")
    return app.AsyncThread ? &app.AsyncThread->Queue() : nullptr;
  TXMLCollectionPool* pool = app.FindPool(name);
  return pool ? &pool->WaitingQueue : nullptr;
}

}  // namespace zolt
