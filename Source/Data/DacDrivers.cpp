/*
 * Creates driver objects from two sources: a fixed table of built-in drivers, searched by
 * upper-case word, and a registry of factories, searched by program id. The built-in functions
 * answer null for an unknown word, which TDacDatabase and TDacQuery take as the sign to try the
 * registry; the registry raises an error instead. Outside drivers must therefore be registered
 * before the first connection that names them.
 */
#include "Source/Data/DacDrivers.h"

#include <map>
#include <mutex>

#include "Source/Core/WideStrings.h"
#include "Source/Data/ADO/DacAdoDatabase.h"
#include "Source/Data/ADO/DacAdoQuery.h"
#include "Source/Data/MySQL/DacMySQLDatabase.h"
#include "Source/Data/MySQL/DacMySQLQuery.h"
#include "Source/Data/PostgreSQL/ConnInfo.h"
#include "Source/Data/PostgreSQL/DacPostgreSQLDatabase.h"
#include "Source/Data/PostgreSQL/DacPostgreSQLQuery.h"

namespace zolt::DacDrivers {
namespace {

using platform::automation::MakeRef;

struct TBuiltinDriver {
  const char* Middleware;
  Ref<IDacDatabase> (*CreateDatabase)();
  Ref<IDacQuery> (*CreateQuery)();
  // Refuses the parameter names the driver would drop; null where every name has a use.
  void (*CheckParamNames)(const TWideStrings& params);
};

// A new built-in driver needs one row here. The lambdas capture nothing, which is what lets them
// convert to plain function pointers.
const TBuiltinDriver kBuiltinDrivers[] = {
    {"POSTGRESQL", [] { return Ref<IDacDatabase>(MakeRef<TDacPostgreSQLDatabase>()); },
     [] { return Ref<IDacQuery>(MakeRef<TDacPostgreSQLQuery>()); }, PostgreSQL::CheckParamNames},
    {"ADO", [] { return Ref<IDacDatabase>(MakeRef<TDacAdoDatabase>()); },
     [] { return Ref<IDacQuery>(MakeRef<TDacAdoQuery>()); }, nullptr},
    {"MYSQL", [] { return Ref<IDacDatabase>(MakeRef<TDacMySQLDatabase>()); },
     [] { return Ref<IDacQuery>(MakeRef<TDacMySQLQuery>()); }, nullptr},
};

// The comparison is exact: "mysql" finds nothing, "MYSQL" does.
const TBuiltinDriver* FindBuiltin(const std::string& middleware) {
  for (const TBuiltinDriver& driver : kBuiltinDrivers)
    if (middleware == driver.Middleware) return &driver;
  return nullptr;
}

struct TRegistry {
  std::mutex Mutex;
  std::map<std::string, TObjectFactory> Factories;  // by upper-cased program id
};

// A local static exists from the first call, so registrations made during static initialisation
// elsewhere find it ready.
TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

}  // namespace

Ref<IDacDatabase> CreateBuiltinDatabase(const std::string& middleware) {
  const TBuiltinDriver* driver = FindBuiltin(middleware);
  return driver ? driver->CreateDatabase() : nullptr;
}

Ref<IDacQuery> CreateBuiltinQuery(const std::string& middleware) {
  const TBuiltinDriver* driver = FindBuiltin(middleware);
  return driver ? driver->CreateQuery() : nullptr;
}

void CheckBuiltinParamNames(const std::string& middleware, const TWideStrings& params) {
  const TBuiltinDriver* driver = FindBuiltin(middleware);
  if (driver != nullptr && driver->CheckParamNames != nullptr) driver->CheckParamNames(params);
}

// An empty factory for an unknown id changes nothing.
void RegisterObject(const std::string& progId, TObjectFactory factory) {
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Mutex);
  if (factory)
    registry.Factories[WideUpperCase(progId)] = std::move(factory);
  else
    registry.Factories.erase(WideUpperCase(progId));
}

Ref<IInterface> CreateRegisteredObject(const std::string& progId) {
  // The factory is copied under the lock and run after it, so a factory may itself register or
  // create objects without blocking on this mutex.
  TObjectFactory factory;
  {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Mutex);
    const auto found = registry.Factories.find(WideUpperCase(progId));
    if (found != registry.Factories.end()) factory = found->second;
  }
  if (!factory) throw Exception("Invalid class string");
  Ref<IInterface> object = factory();
  if (!object) throw Exception("Invalid class string");
  return object;
}

}  // namespace zolt::DacDrivers
