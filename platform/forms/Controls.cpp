#include "platform/forms/Controls.h"

#include "platform/forms/Form.h"

namespace platform::forms {

TComponent::TComponent(TForm& owner, std::string name) : owner_(owner), name_(std::move(name)) {
  owner_.Register(*this);
}

void TComponent::Changed() { owner_.NotifyChanged(*this); }

TControl::TControl(TForm& owner, TControl* parent, std::string name, TBounds bounds)
    : TComponent(owner, std::move(name)), parent_(parent), bounds_(bounds) {}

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

void TGroupBox::Accept(ComponentVisitor& visitor) { visitor.Visit(*this); }
void TLabel::Accept(ComponentVisitor& visitor) { visitor.Visit(*this); }
void TButton::Accept(ComponentVisitor& visitor) { visitor.Visit(*this); }

void TButton::Click() {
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

std::vector<std::string> TMemo::Lines() const {
  std::vector<std::string> lines;
  lines.reserve(ends_.size());
  size_t start = 0;
  for (const size_t end : ends_) {
    lines.emplace_back(text_, start, end - start);
    start = end + 1;
  }
  return lines;
}

void TMemo::AddLine(std::string_view line) {
  const size_t start = text_.size();
  text_.append(line).push_back('\n');
  ends_.push_back(text_.size() - 1);
  Owner().NotifyMemoLine(*this, std::string_view(text_).substr(start, line.size()));
}

void TMemo::Clear() {
  if (ends_.empty()) return;
  text_ = std::string();
  ends_ = std::vector<size_t>();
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
  if (enabled_ && OnTimer) Owner().HandleEvent(OnTimer);
}

}  // namespace platform::forms
