#include "platform/xmldom/LibXml.h"

#include <cstdint>
#include <mutex>
#include <random>

#include "platform/xmldom/Latin9.h"

namespace platform::xmldom::detail {

void EnsureLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    RegisterLatin9();
  });
}

std::mutex& DictionaryReferences() {
  static std::mutex lock;
  return lock;
}

void FreeDocument(xmlDoc* doc) {
  if (!doc) return;
  // The nodes name no dictionary reference of their own; a DTD goes with the document, which
  // frees it apart from the other nodes.
  if (!doc->intSubset && !doc->extSubset) {
    xmlFreeNodeList(doc->children);
    doc->children = doc->last = nullptr;
  }
  const std::lock_guard hold(DictionaryReferences());
  xmlFreeDoc(doc);
}

}  // namespace platform::xmldom::detail

// libxml2 (2.9) seeds every new dictionary and hash table with __xmlRandom, which draws from one
// generator under the library's global dictionary lock. A page makes about fourteen of them (its
// documents, the transformation's context, XPath contexts, the ids of the output), so threads
// answering pages at once queue on that lock. The library calls the function through its symbol
// table, so this definition takes its place: the same kind of seed, from a generator per thread.
int __xmlRandom(void) {
  thread_local uint64_t state = [] {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device() ^ 0x9e3779b97f4a7c15u;
  }();
  // splitmix64
  uint64_t z = (state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  z ^= z >> 31;
  return static_cast<int>(z >> 33);  // 0 .. 2^31-1, as rand_r gives
}
