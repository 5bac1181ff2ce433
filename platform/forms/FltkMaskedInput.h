#pragma once
// A one-line FLTK input for passwords that shows one mask character (the edit's password
// character, '*' for the export tool) per character of its text. FLTK's own secret input
// draws bullets and cannot be told otherwise, so this input keeps the text itself and lets
// FLTK show and edit only the mask: typed and pasted text, Backspace and Delete (on the
// selection when there is one) change the hidden text; the other keys only move and select.
// Every change runs the widget's callback. Used on FLTK's thread only.

#include <FL/Fl_Input.H>

#include <string>
#include <string_view>

namespace platform::forms {

class FltkMaskedInput : public Fl_Input {
 public:
  FltkMaskedInput(int x, int y, int w, int h, char mask);

  // The hidden text, UTF-8.
  const std::string& Text() const { return text_; }
  // Replaces the hidden text without running the callback.
  void SetText(const std::string& text);

  int handle(int event) override;

 private:
  // Replaces the characters [from, to) of the hidden text by `inserted`, shows the mask with
  // the cursor after the insertion and runs the callback.
  void Replace(size_t from, size_t to, std::string_view inserted);
  void ShowMask(size_t cursor);

  std::string text_;
  char mask_;
};

}  // namespace platform::forms
