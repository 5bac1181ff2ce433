/*
 * Mirrors a TForm in an FLTK window. The constructor has each component accept a Builder, which
 * makes the widgets and hooks their callbacks to the model, then an Updater, which copies the
 * model's state onto them; later change notices run the Updater again. Input goes the other way: a
 * widget callback calls SetText or Click on the component it was given. Run arms the timers and
 * pumps FLTK until the window is hidden, which is how both the close button and a posted close
 * request end it. Widgets and timeouts hold plain pointers to components, so the components must
 * outlive this object.
 */
#include "platform/forms/FltkFrontEnd.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_ask.H>

#include "platform/forms/FltkMaskedInput.h"

namespace platform::forms {
namespace {

// Menu item texts are paths in FLTK: '/' and '&' would split or mark an item.
std::string MenuItemText(const std::string& item) {
  // A backslash is doubled because it is FLTK's own escape character: "A/B & C" becomes "A\/B &&
  // C".
  std::string out;
  for (const char c : item) {
    if (c == '/' || c == '\\') out += '\\';
    if (c == '&') out += '&';
    out += c;
  }
  return out;
}

// Leaves an equal text alone, because value() moves the cursor to the end: without the test, a
// model that reports back what was just typed would pull the cursor away from the middle of a
// word.
void SetInputValue(Fl_Input_* input, const std::string& text) {
  if (text != input->value()) input->value(text.c_str());
}

void ShowMemoEnd(Fl_Text_Display* display, Fl_Text_Buffer* buffer) {
  display->insert_position(buffer->length());
  display->show_insert_position();
}

// Re-arms itself before Tick, and repeat_timeout counts from when this timeout was due, so time
// spent in Tick does not add up as drift. The interval is in milliseconds and FLTK takes seconds:
// 250 gives 0.25. An interval changed inside Tick counts from the firing after the next.
void TimerCallback(void* data) {
  auto* timer = static_cast<TTimer*>(data);
  Fl::repeat_timeout(timer->Interval() / 1000.0, TimerCallback, data);
  timer->Tick();
}

void CloseCallback(void* data) { static_cast<Fl_Double_Window*>(data)->hide(); }

// The window's own close button closes it; Escape does not (it is no dialog box).
void WindowCallback(Fl_Widget* widget, void*) {
  // FLTK runs a window's callback for an unhandled Escape too. The event type is tested as well,
  // since event_key() may still hold an earlier key.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  widget->hide();
}

}  // namespace

// Makes the widget of each component and keeps the model informed of the operator's input.
class FltkFrontEnd::Builder : public ComponentVisitor {
 public:
  explicit Builder(FltkFrontEnd& owner) : owner_(owner) {}

  void Visit(TGroupBox& box) override {
    auto* group = Place(box, new Fl_Group(0, 0, 0, 0));
    group->end();  // a new group collects the widgets made after it; these are placed by hand
    group->box(FL_ENGRAVED_FRAME);
    group->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
    group->labelsize(12);
  }
  void Visit(TLabel& label) override {
    auto* widget = Place(label, new Fl_Box(0, 0, 0, 0));
    widget->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    widget->labelsize(12);
  }
  void Visit(TButton& button) override {
    auto* widget = Place(button, new Fl_Button(0, 0, 0, 0));
    widget->labelsize(12);
    widget->callback([](Fl_Widget*, void* data) { static_cast<TButton*>(data)->Click(); }, &button);
  }
  void Visit(TEdit& edit) override {
    // The kind of input is settled here, once: a zero password character gives a plain input.
    Fl_Input* input = edit.PasswordChar() ? new FltkMaskedInput(0, 0, 0, 0, edit.PasswordChar())
                                          : new Fl_Input(0, 0, 0, 0);
    Place(edit, input);
    input->textsize(12);
    input->when(FL_WHEN_CHANGED);
    input->callback(
        [](Fl_Widget* w, void* data) {
          // A masked input's value() is only the mask, so the real text has to come from Text().
          auto* masked = dynamic_cast<FltkMaskedInput*>(w);
          static_cast<TEdit*>(data)->SetText(masked ? masked->Text()
                                                    : static_cast<Fl_Input*>(w)->value());
        },
        &edit);
  }
  void Visit(TComboBox& combo) override {
    auto* choice = Place(combo, new Fl_Input_Choice(0, 0, 0, 0));
    for (const std::string& item : combo.Items()) choice->add(MenuItemText(item).c_str());
    choice->textsize(12);
    // Typing happens in the inner input, whose own when() decides how soon the choice hears of it.
    choice->input()->when(FL_WHEN_CHANGED);
    choice->when(FL_WHEN_CHANGED);
    choice->callback(
        [](Fl_Widget* w, void* data) {
          static_cast<TComboBox*>(data)->SetText(static_cast<Fl_Input_Choice*>(w)->value());
        },
        &combo);
  }
  void Visit(TMemo& memo) override {
    auto* display = Place(memo, new Fl_Text_Display(0, 0, 0, 0));
    // A text display does not own its buffer. The unique_ptr keeps the buffer's address fixed
    // while the vector grows.
    owner_.buffers_.push_back(std::make_unique<Fl_Text_Buffer>());
    Fl_Text_Buffer* buffer = owner_.buffers_.back().get();
    display->buffer(buffer);
    display->textsize(12);
    owner_.memoBuffers_[&memo] = buffer;
  }
  // Only collected here; Run starts the timeouts.
  void Visit(TTimer& timer) override { owner_.timers_.push_back(&timer); }

 private:
  // Puts `widget` into its parent's group at the control's place (FLTK places widgets in window
  // coordinates, the model relative to the parent).
  template <class W>
  W* Place(TControl& control, W* widget) {
    // Adds up the offsets of all ancestors: a control at Left 10 in a group box at Left 20 lands
    // at window x 30.
    int x = control.Bounds().Left, y = control.Bounds().Top;
    for (const TControl* p = control.Parent(); p; p = p->Parent()) {
      x += p->Bounds().Left;
      y += p->Bounds().Top;
    }
    // Done before the widget has children placed in it, so a group box does not rescale them.
    widget->resize(x, y, control.Bounds().Width, control.Bounds().Height);
    // Needs the parent's widget to exist already, which holds because Components() lists parents
    // before their children; at() throws otherwise.
    Fl_Group* parent = control.Parent()
                           ? static_cast<Fl_Group*>(owner_.widgets_.at(control.Parent()))
                           : owner_.window_.get();
    parent->add(widget);
    owner_.widgets_[&control] = widget;
    return widget;
  }

  FltkFrontEnd& owner_;
};

// Copies a component's model state onto its widget.
class FltkFrontEnd::Updater : public ComponentVisitor {
 public:
  explicit Updater(FltkFrontEnd& owner) : owner_(owner) {}

  void Visit(TGroupBox& box) override { Captioned(box); }
  void Visit(TLabel& label) override { Captioned(label); }
  void Visit(TButton& button) override { Captioned(button); }
  void Visit(TEdit& edit) override {
    Fl_Widget* widget = Shown(edit);
    // The masked input must get the text through SetText; setting its value() would display the
    // password itself.
    if (auto* masked = dynamic_cast<FltkMaskedInput*>(widget))
      masked->SetText(edit.Text());
    else
      SetInputValue(static_cast<Fl_Input*>(widget), edit.Text());
  }
  void Visit(TComboBox& combo) override {
    auto* choice = static_cast<Fl_Input_Choice*>(Shown(combo));
    SetInputValue(choice->input(), combo.Text());
  }
  void Visit(TMemo& memo) override {
    auto* display = static_cast<Fl_Text_Display*>(Shown(memo));
    Fl_Text_Buffer* buffer = owner_.memoBuffers_.at(&memo);
    buffer->text(memo.Text().c_str());
    ShowMemoEnd(display, buffer);
  }
  // Nothing to copy: TimerCallback reads the interval afresh at each firing.
  void Visit(TTimer&) override {}

 private:
  Fl_Widget* Shown(TControl& control) {
    Fl_Widget* widget = owner_.widgets_.at(&control);
    if (control.Visible())
      widget->show();
    else
      widget->hide();
    return widget;
  }
  void Captioned(TCaptionedControl& control) {
    Fl_Widget* widget = Shown(control);
    // copy_label keeps its own copy, so the label does not depend on the caption string staying
    // alive.
    widget->copy_label(control.Caption().c_str());
    widget->redraw_label();
  }

  FltkFrontEnd& owner_;
};

FltkFrontEnd::FltkFrontEnd(TForm& form) : form_(form) {
  // With no current group the window becomes a top-level one instead of a child of whatever group
  // was left open.
  Fl_Group::current(nullptr);
  window_ = std::make_unique<Fl_Double_Window>(form.Bounds().Width, form.Bounds().Height);
  window_->end();
  window_->callback(WindowCallback);
  Fl_Group::current(nullptr);
  Builder builder(*this);
  for (TComponent* component : form.Components()) component->Accept(builder);
  FormChanged();
  Updater updater(*this);
  for (TComponent* component : form.Components()) component->Accept(updater);
  // Attached last, so that no notice reaches a front-end whose widgets are not all made.
  form_.SetView(this);
}

FltkFrontEnd::~FltkFrontEnd() {
  // Another view may have been attached since; that one is left in place.
  if (form_.View() == this) form_.SetView(nullptr);
  for (TTimer* timer : timers_) Fl::remove_timeout(TimerCallback, timer);
  Fl::remove_timeout(CloseCallback, window_.get());
  window_.reset();  // the memo displays go before their buffers
}

int FltkFrontEnd::Run() {
  for (TTimer* timer : timers_) Fl::add_timeout(timer->Interval() / 1000.0, TimerCallback, timer);
  // A request posted before this view was attached only set the form's flag, so it is taken up
  // here. The close runs from the loop below, after show(), and so is not undone by it.
  if (form_.CloseRequested()) CloseRequested();
  window_->show();
  while (window_->shown()) Fl::wait();
  for (TTimer* timer : timers_) Fl::remove_timeout(TimerCallback, timer);
  return form_.ExitStatus();
}

void FltkFrontEnd::FormChanged() { window_->copy_label(form_.Caption().c_str()); }

void FltkFrontEnd::ComponentChanged(TComponent& component) {
  Updater updater(*this);
  component.Accept(updater);
}

void FltkFrontEnd::MemoLineAdded(TMemo& memo, std::string_view line) {
  Fl_Text_Buffer* buffer = memoBuffers_.at(&memo);
  // Appends just the new line rather than resetting the whole text as the Updater does. The copy
  // supplies the terminating null that a string_view lacks.
  buffer->append((std::string(line) + "\n").c_str());
  ShowMemoEnd(static_cast<Fl_Text_Display*>(widgets_.at(&memo)), buffer);
}

void FltkFrontEnd::ShowError(const std::string& message) {
  // FLTK uses this title for the next dialog only, so it is set each time. The "%s" keeps percent
  // signs in the message from being read as formats.
  fl_message_title(form_.Caption().c_str());
  fl_alert("%s", message.c_str());
}

void FltkFrontEnd::CloseRequested() {
  // Hides the window from a zero timeout, not at once, so the handler that asked can finish first.
  // Repeated requests share one pending timeout.
  if (!Fl::has_timeout(CloseCallback, window_.get()))
    Fl::add_timeout(0.0, CloseCallback, window_.get());
}

void FltkFrontEnd::ProcessMessages() { Fl::check(); }

Fl_Widget* FltkFrontEnd::WidgetOf(const TComponent& component) const {
  const auto it = widgets_.find(&component);
  return it == widgets_.end() ? nullptr : it->second;
}

}  // namespace platform::forms
