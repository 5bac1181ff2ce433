// The listing export tool: creates the main form, which starts the export named on the command
// line, and runs the window (or, without a display, the console) until the form closes. The
// exit status is the form's: 1 when the window closed after a failed run, else 0. A run loads
// and frees listing documents of many megabytes, so the heap is set up for large trees first.

#include <csignal>

#include "export/UnitFennix.h"
#include "platform/forms/FrontEnd.h"
#include "platform/os/Heap.h"

int main(int argc, char** argv) {
  // The memo's reader may go (the output piped into a program that has ended): its lines are
  // lost, the run goes on.
  signal(SIGPIPE, SIG_IGN);
  platform::os::UseHeapForLargeTrees();
  fennix::TForm1 form(fennix::TProgramEnvironment::OfProcess(argc, argv));
  const std::unique_ptr<platform::forms::FrontEnd> frontEnd = platform::forms::MakeFrontEnd(form);
  form.Create();
  return frontEnd->Run();
}
