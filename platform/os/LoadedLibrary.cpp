/*
 * Wraps the dynamic loader so that a missing library or entry point raises an exception naming it,
 * while OptionalSymbol passes the null on.
 */
#include "platform/os/LoadedLibrary.h"

#include <dlfcn.h>

namespace platform::os::LoadedLibrary {

void* Open(const char* name) {
  // RTLD_NOW resolves the library's functions here, so an unresolved one fails the load instead of
  // a later call.
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* message = dlerror();
    throw zolt::Exception(std::string("Error loading library ") + name + " " +
                          (message ? message : ""));
  }
  return library;
}

void* Symbol(void* library, const char* name, const char* symbol) {
  void* address = dlsym(library, symbol);
  if (!address)
    throw zolt::Exception(std::string("Error loading library ") + name + " " + symbol +
                          " not found");
  return address;
}

void* OptionalSymbol(void* library, const char* symbol) noexcept { return dlsym(library, symbol); }

}  // namespace platform::os::LoadedLibrary
