#pragma once
// A small form and a view that records what the form tells it, for the form and front-end
// tests.

#include <string>
#include <vector>

#include "platform/automation/Exceptions.h"
#include "platform/forms/Form.h"

namespace zolt::testsupport {

// A chooser, a start button, a memo and a timer. The button "runs" what is typed: "fail"
// raises, "finish" finishes (the form then closes itself after `closeAfter` ticks), anything
// else is written to the memo.
class ChooserForm : public platform::forms::TForm {
 public:
  explicit ChooserForm(int closeAfter = 3)
      : platform::forms::TForm("ChooserForm", {0, 0, 300, 200}, "Chooser"),
        Box(*this, nullptr, "Box", {0, 0, 300, 60}, "Choice"),
        Choice(*this, &Box, "Choice", {8, 20, 120, 24}, {"one", "two"}),
        Start(*this, &Box, "Start", {136, 20, 80, 24}, "Start"),
        Secret(*this, nullptr, "Secret", {8, 64, 120, 24}, '*'),
        Memo(*this, nullptr, "Memo", {8, 92, 284, 100}),
        Ticker(*this, "Ticker", 1),
        closeAfter_(closeAfter) {
    Start.OnClick = [this] {
      if (Choice.Text() == "fail") {
        failed = true;
        throw zolt::Exception("run failed");
      }
      if (Choice.Text() == "finish") {
        failed = false;
        finished = true;
        Box.SetVisible(false);
      }
      Memo.AddLine("ran " + Choice.Text());
    };
    Ticker.OnTimer = [this] {
      if (finished && ++ticks >= closeAfter_) PostCloseRequest();
    };
  }

  bool WaitsForOperator() const override { return !finished; }
  int ExitStatus() const override { return failed ? 1 : 0; }

  platform::forms::TGroupBox Box;
  platform::forms::TComboBox Choice;
  platform::forms::TButton Start;
  platform::forms::TEdit Secret;
  platform::forms::TMemo Memo;
  platform::forms::TTimer Ticker;
  bool failed = false, finished = false;
  int ticks = 0;

 private:
  int closeAfter_;
};

// Records the notifications of a form.
class RecordingView : public platform::forms::FormView {
 public:
  void FormChanged() override { events.push_back("form"); }
  void ComponentChanged(platform::forms::TComponent& c) override {
    events.push_back("changed " + c.Name());
  }
  void MemoLineAdded(platform::forms::TMemo& m, std::string_view line) override {
    events.push_back("line " + m.Name() + " " + std::string(line));
  }
  void ShowError(const std::string& message) override { events.push_back("error " + message); }
  void CloseRequested() override { events.push_back("close"); }
  void ProcessMessages() override { events.push_back("messages"); }
  std::vector<std::string> events;
};

}  // namespace zolt::testsupport
