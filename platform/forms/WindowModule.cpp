// The entry points of the window front-end's module (WindowModule.h).

#include "platform/forms/WindowModule.h"

#include <X11/Xlib.h>

#include "platform/forms/FltkFrontEnd.h"

extern "C" {

bool zolt_window_display_available() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

platform::forms::FrontEnd* zolt_make_window_front_end(platform::forms::TForm& form) {
  return new platform::forms::FltkFrontEnd(form);
}

}  // extern "C"
