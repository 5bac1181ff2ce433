/*
 * Holds the form's state and passes each change on to the attached view, if there is one. Errors
 * that handlers throw end up in ShowError, which falls back to standard error.
 */
#include "platform/forms/Form.h"

#include <exception>
#include <iostream>

namespace platform::forms {

TForm::TForm(std::string name, TBounds bounds, std::string caption)
    : name_(std::move(name)), bounds_(bounds), caption_(std::move(caption)) {}

void TForm::SetCaption(std::string caption) {
  // An equal caption sends no notice.
  if (caption == caption_) return;
  caption_ = std::move(caption);
  if (view_) view_->FormChanged();
}

void TForm::Create() {
  if (OnCreate) HandleEvent(OnCreate);
}

void TForm::HandleEvent(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

void TForm::ShowError(const std::string& message) {
  if (view_)
    view_->ShowError(message);
  else
    std::cerr << message << std::endl;
}

void TForm::PostCloseRequest() {
  // Stays set, so a front-end attached after the request can still find it through
  // CloseRequested().
  closeRequested_ = true;
  if (view_) view_->CloseRequested();
}

void TForm::ProcessMessages() {
  if (view_) view_->ProcessMessages();
}

void TForm::NotifyChanged(TComponent& component) {
  if (view_) view_->ComponentChanged(component);
}

void TForm::NotifyMemoLine(TMemo& memo, std::string_view line) {
  if (view_) view_->MemoLineAdded(memo, line);
}

}  // namespace platform::forms
