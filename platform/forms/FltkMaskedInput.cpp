/*
 * Keeps the password in text_ and gives FLTK a string of mask characters of the same character
 * count. Typing, pasting and deleting go from handle to Replace, which edits text_, redraws the
 * mask and runs the callback; SetText changes the text without it. CharacterStarts turns character
 * positions into byte offsets.
 */
#include "platform/forms/FltkMaskedInput.h"

#include <FL/Fl.H>

#include <algorithm>
#include <vector>

#include "platform/os/Unicode.h"

namespace platform::forms {
namespace {

// The byte offsets at which the characters of `text` start, then its size.
std::vector<size_t> CharacterStarts(std::string_view text) {
  std::vector<size_t> starts;
  os::ForEachCodePoint(text, [&](size_t offset, size_t, int32_t) {
    starts.push_back(offset);
    return true;
  });
  // The closing entry makes the end a valid position: "aé" gives 0, 1, 3, so the character count
  // is the size less one.
  starts.push_back(text.size());
  return starts;
}

}  // namespace

FltkMaskedInput::FltkMaskedInput(int x, int y, int w, int h, char mask)
    : Fl_Input(x, y, w, h), mask_(mask) {}

void FltkMaskedInput::SetText(const std::string& text) {
  // An unchanged text returns early, which keeps the cursor where it is.
  if (text == text_) return;
  text_ = text;
  ShowMask(CharacterStarts(text_).size() - 1);
}

void FltkMaskedInput::ShowMask(size_t cursor) {
  const size_t characters = CharacterStarts(text_).size() - 1;
  value(std::string(characters, mask_).c_str());
  // Comes after value(), which moves the cursor to the end.
  position(static_cast<int>(std::min(cursor, characters)));
}

void FltkMaskedInput::Replace(size_t from, size_t to, std::string_view inserted) {
  const std::vector<size_t> starts = CharacterStarts(text_);
  // Delete at the end asks for one character too many; clamping makes that an empty range. In
  // "aé", the range [1, 2) removes bytes 1 and 2.
  to = std::min(to, starts.size() - 1);
  from = std::min(from, to);
  text_.replace(starts[from], starts[to] - starts[from], inserted);
  ShowMask(from + CharacterStarts(inserted).size() - 1);
  set_changed();
  do_callback();
}

int FltkMaskedInput::handle(int event) {
  // The mask has one byte per character, so FLTK's positions count characters.
  const size_t from = static_cast<size_t>(std::min(position(), mark()));
  const size_t to = static_cast<size_t>(std::max(position(), mark()));
  switch (event) {
    case FL_PASTE:
      Replace(from, to, Fl::event_text() ? Fl::event_text() : "");
      return 1;
    case FL_KEYBOARD: {
      const int key = Fl::event_key();
      if (Fl::event_state(FL_CTRL | FL_META)) {
        // Asks for the clipboard, which arrives as FL_PASTE. Other Ctrl and Meta keys are refused,
        // so FLTK's own editing shortcuts do not act on the mask.
        if (key == 'v') Fl::paste(*this, 1);
        if (key == 'a') position(0, size());
        return key == 'v' || key == 'a';
      }
      if (key == FL_BackSpace || key == FL_Delete) {
        if (from != to)
          Replace(from, to, "");
        else if (key == FL_BackSpace && from > 0)
          Replace(from - 1, from, "");
        else if (key == FL_Delete)
          Replace(from, from + 1, "");
        return 1;
      }
      const char* typed = Fl::event_text();
      // Compared as unsigned, so that the lead bytes of UTF-8 characters pass while control
      // characters do not.
      if (typed && static_cast<unsigned char>(typed[0]) >= ' ' && typed[0] != 0x7F) {
        Replace(from, to, std::string_view(typed, static_cast<size_t>(Fl::event_length())));
        return 1;
      }
      return Fl_Input::handle(event);  // moving, selecting, focus keys
    }
    default:
      return Fl_Input::handle(event);
  }
}

}  // namespace platform::forms
