/*
 * Resolves a provider name to the object that opens sessions and fits the connection string to it.
 * A name is looked up in a process-wide registry guarded by its mutex, then tested as the ODBC
 * provider's own name, then as an installed ODBC driver; the last two both end at OdbcProvider.
 */
#include "platform/ado/Provider.h"

#include <map>
#include <mutex>

#include "platform/ado/AdoErrors.h"
#include "platform/ado/ConnectionString.h"
#include "platform/ado/OdbcApi.h"
#include "platform/ado/OdbcProvider.h"
#include "platform/ado/SqliteProvider.h"
#include "platform/os/AsciiCase.h"

namespace platform::ado {
namespace {

// ADO's ODBC provider; its name may carry a version suffix (MSDASQL.1).
constexpr std::string_view kOdbcProvider = "MSDASQL";

// The providers of the process's own, which answer ahead of ODBC drivers of the same name.
struct Registry {
  std::mutex Mutex;
  // By upper-cased name.
  std::map<std::string, std::shared_ptr<IProvider>> Providers{{"SQLITE3", SqliteProvider()}};
};

// Built on first use, so code that registers during static initialisation finds a ready registry.
Registry& Providers() {
  static Registry registry;
  return registry;
}

std::shared_ptr<IProvider> Registered(const std::string& name) {
  Registry& registry = Providers();
  std::lock_guard lock(registry.Mutex);
  const auto found = registry.Providers.find(os::AsciiUpperCase(name));
  // The caller gets its own share of the provider, which stays alive if the name is removed after
  // the lock is released.
  return found == registry.Providers.end() ? nullptr : found->second;
}

bool IsOdbcProvider(const std::string& name) {
  const std::string upper = os::AsciiUpperCase(name);
  // The index is in range: a name that starts with the constant but differs from it is longer.
  // "MSDASQL.1" matches, "MSDASQLX" does not.
  return upper == kOdbcProvider ||
         (upper.starts_with(kOdbcProvider) && upper[kOdbcProvider.size()] == '.');
}

}  // namespace

void RegisterProvider(const std::string& name, std::shared_ptr<IProvider> provider) {
  Registry& registry = Providers();
  std::lock_guard lock(registry.Mutex);
  if (provider)
    registry.Providers[os::AsciiUpperCase(name)] = std::move(provider);
  else
    registry.Providers.erase(os::AsciiUpperCase(name));
}

ProviderChoice ChooseProvider(const std::string& providerName,
                              const std::string& connectionString) {
  std::vector<ConnectionStringItem> items = ParseConnectionString(connectionString);
  RemoveConnectionStringKey(items, "Provider");
  if (std::shared_ptr<IProvider> provider = Registered(providerName))
    return {std::move(provider), ComposeConnectionString(items)};
  if (providerName.empty() || IsOdbcProvider(providerName))
    return {OdbcProvider(), ComposeConnectionString(items)};
  if (!odbc::DriverInstalled(providerName))
    throw EOleException(
        "Provider cannot be found. It may not be properly installed: no ODBC "
        "driver or provider named \"" +
        providerName + "\" is registered.");
  // The provider name takes the place of a Driver key already in the string.
  RemoveConnectionStringKey(items, "Driver");
  items.insert(items.begin(), {"Driver", providerName});
  return {OdbcProvider(), ComposeConnectionString(items)};
}

}  // namespace platform::ado
