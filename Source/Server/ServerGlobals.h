#pragma once
// The process-wide state of the application server layer, each item with the lock that guards
// it named beside it.
//
// The instruction registry maps an XMLGram element name to the instruction class that
// implements it, in registration order, together with the XPath union of every registered
// element name. Units that define instruction classes register them during start-up; grams
// read it while they are prepared. Readers take the lock shared, registration takes it alone.

#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace zolt {

struct TXMLInstructionClass;

struct TXMLInstructionRegistry {
  // Element name (the class name without its leading T) and class, in registration order.
  std::vector<std::pair<std::string, const TXMLInstructionClass*>> Classes;
  // The element names joined by " | ".
  std::string ElementUnion;
};

inline TXMLInstructionRegistry XMLInstructionRegistry;
inline std::shared_mutex XMLInstructionRegistryLock;

}  // namespace zolt
