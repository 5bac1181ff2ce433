/*
 * Gives every thread object its own pair of events and unhooks it from its collection at the end.
 * The names contain the object's address, so two objects alive at once never share a name.
 */
#include "Source/Server/Collection/CustomXMLCollectionThread.h"

#include <cstdint>

#include "Source/Server/Collection/XMLCollection.h"

namespace zolt {

namespace {

std::string AddressText(const void* address) {
  return std::to_string(reinterpret_cast<std::uintptr_t>(address));
}

}  // namespace

std::string TCustomXMLCollectionThread::StartEventNameFor(const void* address) {
  return "SE" + AddressText(address);
}

std::string TCustomXMLCollectionThread::FinishEventNameFor(const void* address) {
  return "FE" + AddressText(address);
}

// Each name is declared before its event in the class, so it is already built when the event's
// initializer reads it.
TCustomXMLCollectionThread::TCustomXMLCollectionThread(std::string className)
    : TXMLThread(std::move(className)),
      StartEventName(StartEventNameFor(this)),
      StartEvent(StartEventName),
      FinishEventName(FinishEventNameFor(this)),
      FinishEvent(FinishEventName) {
  SetFreeOnTerminate(true);
}

TCustomXMLCollectionThread::~TCustomXMLCollectionThread() {
  if (Collection != nullptr) Collection->Thread = nullptr;
}

}  // namespace zolt
