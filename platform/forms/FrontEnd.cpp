#include "platform/forms/FrontEnd.h"

#include <X11/Xlib.h>

#include "platform/forms/ConsoleFrontEnd.h"
#include "platform/forms/FltkFrontEnd.h"
#include "platform/os/Environment.h"

namespace platform::forms {

bool DisplayAvailable() {
  if (os::GetEnvironmentVariable("DISPLAY").empty()) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

std::unique_ptr<FrontEnd> MakeFrontEnd(TForm& form) {
  if (DisplayAvailable()) return std::make_unique<FltkFrontEnd>(form);
  return std::make_unique<ConsoleFrontEnd>(form);
}

}  // namespace platform::forms
