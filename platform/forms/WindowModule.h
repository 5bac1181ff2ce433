#pragma once
// The window front-end's module, loaded at run time where a display is named: a program run
// without one never maps the GUI toolkit and the X11 libraries. The module resolves the forms'
// own functions from the program that loads it, which must export its symbols.

namespace platform::forms {

class FrontEnd;
class TForm;

namespace window_module {

// Whether the X server that DISPLAY names accepts a connection.
using DisplayAvailableFn = bool (*)();
inline constexpr const char* kDisplayAvailable = "zolt_window_display_available";

// A new window front-end attached to the form, owned by the caller.
using MakeFn = FrontEnd* (*)(TForm& form);
inline constexpr const char* kMake = "zolt_make_window_front_end";

}  // namespace window_module
}  // namespace platform::forms
