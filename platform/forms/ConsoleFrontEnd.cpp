/*
 * Drives a form from a file descriptor and text streams in place of a window. Run is a
 * single-threaded loop that flushes memo lines, waits in poll for input or the next timer, hands
 * typed lines to the form and then ticks the timers that are due. Input collects in pending_ until
 * a line is complete, and OperatorTyped turns it into a combo box text and a button click. Event
 * handlers run inside this loop, so the form's close request is tested again after each of them.
 */
#include "platform/forms/ConsoleFrontEnd.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <map>

namespace platform::forms {
namespace {

using Clock = std::chrono::steady_clock;

// The form's timers, found by kind.
class TimerCollector : public ComponentVisitor {
 public:
  std::vector<TTimer*> timers;
  void Visit(TGroupBox&) override {}
  void Visit(TLabel&) override {}
  void Visit(TButton&) override {}
  void Visit(TEdit&) override {}
  void Visit(TComboBox&) override {}
  void Visit(TMemo&) override {}
  void Visit(TTimer& timer) override { timers.push_back(&timer); }
};

// The first visible combo box and the first visible button of the form: the console's stand-in
// for the operator's chooser and start button.
class ChooserFinder : public ComponentVisitor {
 public:
  // The first match in the order of Components() is kept. Combo box and button are looked for
  // independently and need not share a group box.
  TComboBox* combo = nullptr;
  TButton* button = nullptr;
  void Visit(TGroupBox&) override {}
  void Visit(TLabel&) override {}
  void Visit(TButton& b) override {
    if (!button && ShownOnForm(b)) button = &b;
  }
  void Visit(TEdit&) override {}
  void Visit(TComboBox& c) override {
    if (!combo && ShownOnForm(c)) combo = &c;
  }
  void Visit(TMemo&) override {}
  void Visit(TTimer&) override {}

 private:
  static bool ShownOnForm(const TControl& control) {
    // A control's own flag says nothing about its parents, so a visible button in a hidden group
    // box does not count as shown.
    for (const TControl* c = &control; c; c = c->Parent())
      if (!c->Visible()) return false;
    return true;
  }
};

std::string TrimLine(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

ConsoleFrontEnd::ConsoleFrontEnd(TForm& form, int input)
    : ConsoleFrontEnd(form, input, std::cout, std::cerr) {}

ConsoleFrontEnd::ConsoleFrontEnd(TForm& form, int input, std::ostream& out, std::ostream& err)
    : form_(form), input_(input), out_(out), err_(err) {
  form_.SetView(this);
}

ConsoleFrontEnd::~ConsoleFrontEnd() {
  FlushLines();
  // Another front-end may have taken the form over since, and its registration must stay.
  if (form_.View() == this) form_.SetView(nullptr);
}

void ConsoleFrontEnd::MemoLineAdded(TMemo&, std::string_view line) {
  // The view is written at once and not kept, because the memo may release the text behind it
  // later.
  out_ << line << '\n';
  linesPending_ = true;
}

void ConsoleFrontEnd::FlushLines() {
  if (!linesPending_) return;
  out_.flush();
  linesPending_ = false;
  lastFlush_ = Clock::now();
}

void ConsoleFrontEnd::ProcessMessages() {
  // A run pumps once per vehicle or photo: lines are written out at most twenty times a second.
  constexpr auto kFlushInterval = std::chrono::milliseconds(50);
  // With a flush at 0 ms, a pump at 30 ms leaves the lines pending and one at 50 ms writes them
  // out.
  if (linesPending_ && Clock::now() - lastFlush_ >= kFlushInterval) FlushLines();
}

void ConsoleFrontEnd::ShowError(const std::string& message) {
  // Keeps the order right where both streams end in the same terminal: the lines logged before the
  // error appear before it.
  FlushLines();
  err_ << message << std::endl;
}

void ConsoleFrontEnd::OperatorTyped(const std::string& line) {
  // Searched afresh for each line, since the click for the previous one may have shown or hidden
  // controls.
  ChooserFinder finder;
  for (TComponent* component : form_.Components()) component->Accept(finder);
  if (!finder.combo || !finder.button) return;
  // The text must be set before the click, whose handler may read it. An empty line still clicks,
  // with an empty text.
  finder.combo->SetText(TrimLine(line));
  finder.button->Click();
}

void ConsoleFrontEnd::TakeLines(bool endOfInput) {
  size_t newline;
  while (!form_.CloseRequested() && (newline = pending_.find('\n')) != std::string::npos) {
    const std::string line = pending_.substr(0, newline);
    // Removed before the line is handled, so that it cannot be handed over twice. A close request
    // leaves the remaining lines unhandled.
    pending_.erase(0, newline + 1);
    OperatorTyped(line);
  }
  // A last line without a line feed still counts: "a\nb" at the end of input gives "a" and then
  // "b".
  if (endOfInput && !pending_.empty() && !form_.CloseRequested()) {
    const std::string line = std::move(pending_);
    pending_.clear();
    OperatorTyped(line);
  }
}

int ConsoleFrontEnd::Run() {
  TimerCollector collector;
  for (TComponent* component : form_.Components()) component->Accept(collector);
  std::map<TTimer*, Clock::time_point> due;  // next tick of each enabled timer
  bool inputOpen = input_ >= 0;

  for (;;) {
    FlushLines();
    if (form_.CloseRequested()) break;
    if (!inputOpen && form_.WaitsForOperator()) break;

    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (TTimer* timer : collector.timers) {
      if (!timer->Enabled()) {
        // A timer found disabled loses its slot and starts with a full interval once enabled
        // again. For one that stays enabled, try_emplace keeps the existing due time, so a changed
        // interval counts only from the next tick.
        due.erase(timer);
        continue;
      }
      auto [slot, added] =
          due.try_emplace(timer, now + std::chrono::milliseconds(timer->Interval()));
      next = std::min(next, slot->second);
    }
    if (!inputOpen && next == Clock::time_point::max()) break;  // nothing can happen any more

    // Waits without limit when no timer is enabled. The check above ensures that input is still
    // open in that case.
    int timeout = -1;
    if (next != Clock::time_point::max())
      timeout = static_cast<int>(
          std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
    pollfd descriptor{input_, POLLIN, 0};
    // With input closed, no descriptor is passed and poll serves as a plain sleep until the next
    // tick.
    const int ready = poll(&descriptor, inputOpen ? 1 : 0, timeout);
    if (ready < 0 && errno != EINTR) inputOpen = false;
    if (ready > 0) {
      char buffer[4096];
      // Also reached when poll reports a hang-up or an error: read then returns 0 or fails, which
      // ends the input below.
      const ssize_t n = read(input_, buffer, sizeof buffer);
      if (n > 0) {
        pending_.append(buffer, static_cast<size_t>(n));
        TakeLines(false);
      } else if (n == 0 || errno != EINTR) {
        inputOpen = false;
        TakeLines(true);
      }
    }

    const Clock::time_point after = Clock::now();
    for (TTimer* timer : collector.timers) {
      auto slot = due.find(timer);
      if (slot == due.end() || slot->second > after || form_.CloseRequested()) continue;
      // Ticks that fell far behind (a long event) are not caught up, as with a real timer.
      const auto interval = std::chrono::milliseconds(timer->Interval());
      // With an interval of 1000 and a tick due at 5000, running at 5300 sets 6000, which keeps
      // the rhythm. Running at 8500 sets 8500, so one tick follows at once and the other missed
      // ones are dropped.
      slot->second = std::max(slot->second + interval, after);
      timer->Tick();
    }
  }
  FlushLines();
  return form_.ExitStatus();
}

}  // namespace platform::forms
