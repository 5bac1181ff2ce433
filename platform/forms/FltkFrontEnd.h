#pragma once
// The window front-end over FLTK: one window mirroring the form, with a widget per control
// (group boxes as framed groups, labels, inputs, password inputs showing their password
// character (FltkMaskedInput.h), an editable
// drop-down for combo boxes, buttons, a read-only text display for memos) and an FLTK timeout
// per timer. Needs a display (DisplayAvailable()); used on the form's thread only, and only one
// at a time per process (FLTK keeps global state).

#include <map>
#include <memory>
#include <vector>

#include "platform/forms/FrontEnd.h"

class Fl_Double_Window;
class Fl_Text_Buffer;
class Fl_Widget;

namespace platform::forms {

class FltkFrontEnd : public FrontEnd {
 public:
  // Builds the window (hidden) and attaches to `form`.
  explicit FltkFrontEnd(TForm& form);
  ~FltkFrontEnd() override;

  // Shows the window and runs FLTK's loop until the window is closed, by the operator or by a
  // close request.
  int Run() override;

  void FormChanged() override;
  void ComponentChanged(TComponent& component) override;
  void MemoLineAdded(TMemo& memo, std::string_view line) override;
  void ShowError(const std::string& message) override;
  void CloseRequested() override;
  void ProcessMessages() override;

  // The widget that shows `component`; nullptr for a timer.
  Fl_Widget* WidgetOf(const TComponent& component) const;

 private:
  class Builder;
  class Updater;

  TForm& form_;
  std::vector<std::unique_ptr<Fl_Text_Buffer>> buffers_;  // memo texts, outlive their displays
  std::unique_ptr<Fl_Double_Window> window_;
  std::map<const TComponent*, Fl_Widget*> widgets_;  // owned by window_
  std::map<const TMemo*, Fl_Text_Buffer*> memoBuffers_;
  std::vector<TTimer*> timers_;
};

}  // namespace platform::forms
