#pragma once
// The user interface that shows a form and runs its message loop: a real window when a display
// is available, the console otherwise. A front-end attaches itself to its form as the form's
// view when made and detaches when destroyed.

#include <memory>

#include "platform/forms/Form.h"

namespace platform::forms {

class FrontEnd : public FormView {
 public:
  // Shows the form and handles its events until it closes; returns the form's ExitStatus().
  virtual int Run() = 0;
};

// Whether a display can be used: DISPLAY is set and the X server it names accepts a connection.
bool DisplayAvailable();

// The window front-end when a display is available, else the console front-end over the
// process's standard input, output and error.
std::unique_ptr<FrontEnd> MakeFrontEnd(TForm& form);

}  // namespace platform::forms
