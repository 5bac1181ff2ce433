/*
 * Chooses between the window front-end, whose entry points come from a library loaded at run time,
 * and the console one. A failed load is reported and then treated as having no display.
 */
#include "platform/forms/FrontEnd.h"

#include <iostream>

#include "platform/forms/ConsoleFrontEnd.h"
#include "platform/forms/WindowModule.h"
#include "platform/os/Environment.h"
#include "platform/os/LoadedLibrary.h"

namespace platform::forms {
namespace {

struct WindowEntries {
  window_module::DisplayAvailableFn displayAvailable = nullptr;
  window_module::MakeFn make = nullptr;
};

WindowEntries LoadWindowModule() {
  void* library = os::LoadedLibrary::Open(ZOLT_WINDOW_MODULE);
  WindowEntries entries;
  os::LoadedLibrary::Bind(library, ZOLT_WINDOW_MODULE, entries.displayAvailable,
                          window_module::kDisplayAvailable);
  os::LoadedLibrary::Bind(library, ZOLT_WINDOW_MODULE, entries.make, window_module::kMake);
  return entries;
}

// The module's entry points; null, and the reason on the error stream, when it cannot be loaded
// (the console serves then).
const WindowEntries* Window() {
  try {
    return &os::LoadedLibrary::LoadOnce(LoadWindowModule);
  } catch (const zolt::Exception& e) {
    std::cerr << "No window: " << e.Message() << std::endl;
    return nullptr;
  }
}

}  // namespace

bool DisplayAvailable() {
  // Tested first, so that without DISPLAY the module is not loaded.
  if (os::GetEnvironmentVariable("DISPLAY").empty()) return false;
  const WindowEntries* window = Window();
  return window && window->displayAvailable();
}

std::unique_ptr<FrontEnd> MakeFrontEnd(TForm& form) {
  // Window() needs no null test here, because DisplayAvailable() is true only when it gave
  // entries. The unique_ptr takes over the object the module made.
  if (DisplayAvailable()) return std::unique_ptr<FrontEnd>(Window()->make(form));
  return std::make_unique<ConsoleFrontEnd>(form);
}

}  // namespace platform::forms
