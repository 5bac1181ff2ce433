#pragma once
// The controls of a form, without any user interface: each holds the state that the operator
// sees (captions, texts, visibility, list items, memo lines) and tells its form when that state
// changes, so that a front-end can mirror it. A timer is a component without a face; its ticks
// come from the front-end, or from a test calling Tick().
//
// Components belong to one form and are made, changed and read on the form's thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::forms {

class TForm;
class TControl;
class ComponentVisitor;

// A rectangle in pixels, relative to the parent control (or to the form's client area).
struct TBounds {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

// A named part of a form. Registers itself with its form on construction, so it must not
// outlive the form (forms hold their components as members).
class TComponent {
 public:
  TComponent(TForm& owner, std::string name);
  virtual ~TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return name_; }
  TForm& Owner() const { return owner_; }

  // Calls the visitor's overload for this component's kind.
  virtual void Accept(ComponentVisitor& visitor) = 0;

 protected:
  // Tells the form's front-end that this component's state changed.
  void Changed();

 private:
  TForm& owner_;
  std::string name_;
};

// A component with a place on the form and a visibility.
class TControl : public TComponent {
 public:
  // `parent` is the group box holding the control, or nullptr for the form itself.
  TControl(TForm& owner, TControl* parent, std::string name, TBounds bounds);

  TControl* Parent() const { return parent_; }
  const TBounds& Bounds() const { return bounds_; }

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);

 private:
  TControl* parent_;
  TBounds bounds_;
  bool visible_ = true;
};

// A control that shows a caption: the base of group boxes, labels and buttons.
class TCaptionedControl : public TControl {
 public:
  TCaptionedControl(TForm& owner, TControl* parent, std::string name, TBounds bounds,
                    std::string caption);

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);

 private:
  std::string caption_;
};

// A framed box with a caption that holds other controls.
class TGroupBox : public TCaptionedControl {
 public:
  using TCaptionedControl::TCaptionedControl;
  void Accept(ComponentVisitor& visitor) override;
};

// A line of text.
class TLabel : public TCaptionedControl {
 public:
  using TCaptionedControl::TCaptionedControl;
  void Accept(ComponentVisitor& visitor) override;
};

// A button; Click() runs OnClick as an event of the form (errors go to the error box).
class TButton : public TCaptionedControl {
 public:
  using TCaptionedControl::TCaptionedControl;
  void Accept(ComponentVisitor& visitor) override;

  std::function<void()> OnClick;
  void Click();
};

// A one-line text field. With a password character the front-end shows that character in place
// of every character of the text.
class TEdit : public TControl {
 public:
  TEdit(TForm& owner, TControl* parent, std::string name, TBounds bounds, char passwordChar = 0);
  void Accept(ComponentVisitor& visitor) override;

  const std::string& Text() const { return text_; }
  void SetText(std::string text);
  char PasswordChar() const { return passwordChar_; }

 private:
  std::string text_;
  char passwordChar_;
};

// A text field with a drop-down list of choices; the operator may pick one or type any text.
class TComboBox : public TControl {
 public:
  TComboBox(TForm& owner, TControl* parent, std::string name, TBounds bounds,
            std::vector<std::string> items);
  void Accept(ComponentVisitor& visitor) override;

  const std::vector<std::string>& Items() const { return items_; }
  const std::string& Text() const { return text_; }
  void SetText(std::string text);

 private:
  std::vector<std::string> items_;
  std::string text_;
};

// A read-only list of text lines, added at the end. A run may log a hundred thousand short
// lines and a few holding a whole document: short lines are kept one after the other in blocks
// of text rather than each in a string of its own, and a long one is kept in the string it came
// in, never copied.
class TMemo : public TControl {
 public:
  using TControl::TControl;
  void Accept(ComponentVisitor& visitor) override;

  // The lines, in order (made at each call).
  std::vector<std::string> Lines() const;
  // The lines, each followed by a line feed (made at each call).
  std::string Text() const;
  void AddLine(std::string line);
  void Clear();

 private:
  struct TLine {
    uint32_t block;
    uint32_t start;  // within a block of short lines, which is no longer than 64 KiB
    size_t size;
  };
  std::string_view LineText(const TLine& line) const;

  std::vector<std::string> blocks_;
  std::vector<TLine> lines_;
};

// A repeating timer. While enabled, the front-end calls Tick() every Interval milliseconds;
// Tick() runs OnTimer as an event of the form.
class TTimer : public TComponent {
 public:
  TTimer(TForm& owner, std::string name, unsigned intervalMs);
  void Accept(ComponentVisitor& visitor) override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned intervalMs);

  std::function<void()> OnTimer;
  // One tick: runs OnTimer when the timer is enabled.
  void Tick();

 private:
  bool enabled_ = true;
  unsigned interval_;
};

// Double dispatch over the component kinds, for front-ends.
class ComponentVisitor {
 public:
  virtual ~ComponentVisitor() = default;
  virtual void Visit(TGroupBox& box) = 0;
  virtual void Visit(TLabel& label) = 0;
  virtual void Visit(TButton& button) = 0;
  virtual void Visit(TEdit& edit) = 0;
  virtual void Visit(TComboBox& combo) = 0;
  virtual void Visit(TMemo& memo) = 0;
  virtual void Visit(TTimer& timer) = 0;
};

}  // namespace platform::forms
