// The pools: finding them, creating, adding, releasing and removing collections, and the
// administration of collections while requests run.

#include "Source/Server/App/XMLApp.h"

namespace zolt {

TXMLCollectionPool::TXMLCollectionPool(std::string name) : Name(std::move(name)) {}

TXMLCollectionPool::~TXMLCollectionPool() = default;

IXMLCollection2* TXMLCollectionPool::GetItem(int index) {
  const std::lock_guard<std::mutex> hold(Lock);
  if (index < 0 || index >= static_cast<int>(Collections.size()))
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return Collections[static_cast<size_t>(index)].get();
}

int TXMLCollectionPool::Count() {
  const std::lock_guard<std::mutex> hold(Lock);
  return static_cast<int>(Collections.size());
}

}  // namespace zolt
