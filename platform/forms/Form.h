#pragma once
// A window of the application as a model: its caption, its components (in creation order), the
// application's standard error box, the close request and the pumping of pending messages. A
// front-end (FrontEnd.h) attaches itself as the form's view and mirrors the model; without a
// view the form still works (the error box then writes to standard error).
//
// Event handlers (the form's creation, button clicks, timer ticks) run through HandleEvent: an
// exception that escapes a handler ends that handler only and its message is shown in the error
// box, as the platform's message loop does.
//
// A form and its components are used on one thread, the one that runs the front-end.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/forms/Controls.h"

namespace platform::forms {

class TMemo;

// What a front-end is told by the form it mirrors. Every method is called on the form's thread.
class FormView {
 public:
  virtual ~FormView() = default;
  // The form's caption changed.
  virtual void FormChanged() = 0;
  // Any state of `component` changed (caption, text, visibility, items, all memo lines, ...).
  virtual void ComponentChanged(TComponent& component) = 0;
  // `line` was added at the end of `memo`.
  virtual void MemoLineAdded(TMemo& memo, std::string_view line) = 0;
  // The application's standard error box; returns when the operator has seen it.
  virtual void ShowError(const std::string& message) = 0;
  // A close request was posted to the form.
  virtual void CloseRequested() = 0;
  // Handle the window messages that are pending, then return.
  virtual void ProcessMessages() = 0;
};

class TForm {
 public:
  TForm(std::string name, TBounds bounds, std::string caption);
  virtual ~TForm() = default;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  const std::string& Name() const { return name_; }
  const TBounds& Bounds() const { return bounds_; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);

  // The form's components, in the order they were made (parents before their children).
  const std::vector<TComponent*>& Components() const { return components_; }

  // The front-end that mirrors this form, or nullptr.
  void SetView(FormView* view) { view_ = view; }
  FormView* View() const { return view_; }

  // Runs after the form and its components exist, before it is shown.
  std::function<void()> OnCreate;
  // Runs OnCreate as an event.
  void Create();

  // Runs `handler`; the message of an exception escaping it is shown in the error box.
  void HandleEvent(const std::function<void()>& handler);

  // The application's standard error box.
  void ShowError(const std::string& message);

  // Posts a request to close the form; the front-end closes it when it next handles messages.
  void PostCloseRequest();
  bool CloseRequested() const { return closeRequested_; }

  // Lets the front-end handle pending messages (repaint, input, timers) during a long event.
  void ProcessMessages();

  // Whether the form, as it stands, waits for its operator to close it. A form that will close
  // itself (by a timer, say) returns false. Used by front-ends that cannot show a window.
  virtual bool WaitsForOperator() const { return true; }

  // The program's exit status once this form has closed.
  virtual int ExitStatus() const { return 0; }

 private:
  friend class TComponent;
  void Register(TComponent& component) { components_.push_back(&component); }
  void NotifyChanged(TComponent& component);
  friend class TMemo;
  void NotifyMemoLine(TMemo& memo, std::string_view line);

  std::string name_;
  TBounds bounds_;
  std::string caption_;
  std::vector<TComponent*> components_;
  FormView* view_ = nullptr;
  bool closeRequested_ = false;
};

}  // namespace platform::forms
