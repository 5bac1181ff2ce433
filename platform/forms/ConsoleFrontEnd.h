#pragma once
// The front-end used without a display. Memo lines go to the output as they are added, the
// error box to the error stream. Memo lines are written out together at a message pump
// (ProcessMessages) once a twentieth of a second has passed since they were last written out,
// before the console waits, before an error is shown and at the end, so a run that adds many
// lines and pumps often costs one write per twentieth of a second rather than one per line or
// per pump, and a line waits no longer than the first pump of the next twentieth; the form's
// timers tick in real time. Standard input stands for the operator:
//   - a line typed is the operator typing it into the form's visible combo box and pressing its
//     visible button (ignored while the form shows none);
//   - the end of input is the operator closing the window, but only where the window would wait
//     for the operator (TForm::WaitsForOperator()); a form that closes itself runs on until its
//     close request, whatever the input does.
// Used on the form's thread only.

#include <chrono>
#include <iosfwd>
#include <string>

#include "platform/forms/FrontEnd.h"

namespace platform::forms {

class ConsoleFrontEnd : public FrontEnd {
 public:
  // Reads the operator's input from the file descriptor `input` (not owned; -1 for none) and
  // writes to `out` and `err`.
  explicit ConsoleFrontEnd(TForm& form, int input = 0);
  ConsoleFrontEnd(TForm& form, int input, std::ostream& out, std::ostream& err);
  ~ConsoleFrontEnd() override;

  int Run() override;

  void FormChanged() override {}
  void ComponentChanged(TComponent&) override {}
  void MemoLineAdded(TMemo& memo, std::string_view line) override;
  void ShowError(const std::string& message) override;
  void CloseRequested() override {}
  void ProcessMessages() override;

 private:
  // Writes out the memo lines not yet flushed.
  void FlushLines();
  // Hands complete lines of `pending_` (all of it at the end of input) to OperatorTyped.
  void TakeLines(bool endOfInput);
  void OperatorTyped(const std::string& line);

  TForm& form_;
  int input_;
  std::ostream& out_;
  std::ostream& err_;
  std::string pending_;
  bool linesPending_ = false;  // memo lines written to out_ but not flushed yet
  std::chrono::steady_clock::time_point lastFlush_;  // of memo lines; none yet: the epoch
};

}  // namespace platform::forms
