#pragma once
// The process-wide state of the application server layer, each item with the lock that guards
// it named beside it.
//
// The instruction registry maps an XMLGram element name to the instruction class that
// implements it, in registration order, together with the XPath union of every registered
// element name. Units that define instruction classes register them during start-up; grams
// read it while they are prepared. Readers take the lock shared, registration takes it alone.
//
// The module-class registry lists the module classes that collections make one instance of,
// in registration order, each name once (not case-sensitive). The module units register their
// classes during start-up, before the first collection exists; it needs no application object.
// It has its own lock on the same terms.

#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace zolt {

struct TXMLInstructionClass;
class TXMLModuleClass;

// The kind of a registered module class: compiled into the program, or written in another
// language (nothing registers one of those; a collection makes no module of it).
enum class TModuleClassKind { Native, Foreign };

// One entry of the module-class registry.
struct TModuleClassItem {
  std::string Name;
  TModuleClassKind Kind = TModuleClassKind::Native;
  const TXMLModuleClass* ModuleClass = nullptr;
};

struct TXMLInstructionRegistry {
  // Element name (the class name without its leading T) and class, in registration order.
  std::vector<std::pair<std::string, const TXMLInstructionClass*>> Classes;
  // The element names joined by " | ".
  std::string ElementUnion;
};

inline TXMLInstructionRegistry XMLInstructionRegistry;
inline std::shared_mutex XMLInstructionRegistryLock;

inline std::vector<TModuleClassItem> XMLModuleClassRegistry;
inline std::shared_mutex XMLModuleClassRegistryLock;

}  // namespace zolt
