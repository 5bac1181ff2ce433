/*
 * Holds the state of a form's controls and reports changes to the owning form. Setters compare
 * first and call Changed only for a real difference, so repeating a value causes no notification.
 * Clicks and timer ticks go the other way: they hand the stored handler to the form's HandleEvent
 * rather than calling it directly. The memo has its own path, packing lines into shared text
 * blocks and announcing each added line by itself.
 */
#include "platform/forms/Controls.h"

#include "platform/forms/Form.h"

namespace platform::forms {

TComponent::TComponent(TForm& owner, std::string name) : owner_(owner), name_(std::move(name)) {
  // The derived part does not exist yet at this point, so the form may keep the address but must
  // not call Accept from Register.
  owner_.Register(*this);
}

void TComponent::Changed() { owner_.NotifyChanged(*this); }

TControl::TControl(TForm& owner, TControl* parent, std::string name, TBounds bounds)
    : TComponent(owner, std::move(name)), parent_(parent), bounds_(bounds) {}

// Changes this control's flag alone. Controls inside a hidden box keep theirs, so whoever needs
// the effective visibility must walk up the parents.
void TControl::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  Changed();
}

TCaptionedControl::TCaptionedControl(TForm& owner, TControl* parent, std::string name,
                                     TBounds bounds, std::string caption)
    : TControl(owner, parent, std::move(name), bounds), caption_(std::move(caption)) {}

void TCaptionedControl::SetCaption(std::string caption) {
  if (caption == caption_) return;
  caption_ = std::move(caption);
  Changed();
}

// The same body is repeated in each class because the type of *this picks the Visit overload at
// compile time. One shared body in TCaptionedControl would have no overload to call.
void TGroupBox::Accept(ComponentVisitor& visitor) { visitor.Visit(*this); }
void TLabel::Accept(ComponentVisitor& visitor) { visitor.Visit(*this); }
void TButton::Accept(ComponentVisitor& visitor) { visitor.Visit(*this); }

void TButton::Click() {
  // Calling an empty std::function would throw, so a button without a handler does nothing.
  if (OnClick) Owner().HandleEvent(OnClick);
}

TEdit::TEdit(TForm& owner, TControl* parent, std::string name, TBounds bounds, char passwordChar)
    : TControl(owner, parent, std::move(name), bounds), passwordChar_(passwordChar) {}

void TEdit::Accept(ComponentVisitor& visitor) { visitor.Visit(*this); }

void TEdit::SetText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  Changed();
}

TComboBox::TComboBox(TForm& owner, TControl* parent, std::string name, TBounds bounds,
                     std::vector<std::string> items)
    : TControl(owner, parent, std::move(name), bounds), items_(std::move(items)) {}

void TComboBox::Accept(ComponentVisitor& visitor) { visitor.Visit(*this); }

void TComboBox::SetText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  Changed();
}

void TMemo::Accept(ComponentVisitor& visitor) { visitor.Visit(*this); }

namespace {

// Short lines go into blocks of this size; a line of half of it or more keeps its own string.
constexpr size_t kMemoBlock = 64 * 1024;

}  // namespace

// Lines refer to their block by index because blocks_ may move its strings as it grows. A returned
// view is therefore good only until the memo next changes.
std::string_view TMemo::LineText(const TLine& line) const {
  return std::string_view(blocks_[line.block]).substr(line.start, line.size);
}

std::vector<std::string> TMemo::Lines() const {
  std::vector<std::string> lines;
  lines.reserve(lines_.size());
  for (const TLine& line : lines_) lines.emplace_back(LineText(line));
  return lines;
}

std::string TMemo::Text() const {
  std::string text;
  // The lines "ab" and "c" give "ab\nc\n", and an empty memo gives an empty text.
  for (const TLine& line : lines_) text.append(LineText(line)).push_back('\n');
  return text;
}

void TMemo::AddLine(std::string line) {
  const size_t size = line.size();
  // A line of 32768 bytes or more moves into a block of its own without being copied, and one of
  // 32767 is appended to a shared block.
  if (size >= kMemoBlock / 2) {
    blocks_.push_back(std::move(line));
    lines_.push_back({static_cast<uint32_t>(blocks_.size() - 1), 0, size});
  } else {
    // The last block takes short lines while it has room, unless a long line has it alone.
    const bool lastTakesShortLines = !lines_.empty() && lines_.back().size < kMemoBlock / 2;
    // With 65530 bytes used, a line of 10 would reach 65540, over 65536, so it starts a new block
    // at offset 0. The full reserve means that appending never reallocates a block.
    if (!lastTakesShortLines || blocks_.back().size() + size > kMemoBlock)
      blocks_.emplace_back().reserve(kMemoBlock);
    // The start is the block's size before the append, so this must come before the text is added.
    lines_.push_back({static_cast<uint32_t>(blocks_.size() - 1),
                      static_cast<uint32_t>(blocks_.back().size()), size});
    blocks_.back().append(line);
  }
  Owner().NotifyMemoLine(*this, LineText(lines_.back()));
}

void TMemo::Clear() {
  if (lines_.empty()) return;
  // Both lists are emptied together, since the lines hold indexes into the blocks.
  blocks_ = {};
  lines_ = {};
  Changed();
}

TTimer::TTimer(TForm& owner, std::string name, unsigned intervalMs)
    : TComponent(owner, std::move(name)), interval_(intervalMs) {}

void TTimer::Accept(ComponentVisitor& visitor) { visitor.Visit(*this); }

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Changed();
}

void TTimer::SetInterval(unsigned intervalMs) {
  if (intervalMs == interval_) return;
  interval_ = intervalMs;
  Changed();
}

void TTimer::Tick() {
  // Tested here as well because a front-end may have scheduled this tick before an earlier handler
  // disabled the timer.
  if (enabled_ && OnTimer) Owner().HandleEvent(OnTimer);
}

}  // namespace platform::forms
