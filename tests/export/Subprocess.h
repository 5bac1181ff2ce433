#pragma once
// Runs a program as a child process for the tests: chosen arguments and environment, standard
// input fed from the test (and closed, or left open until the test closes it), standard output
// and error collected.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace zolt::testsupport {

class Subprocess {
 public:
  // Where the child's standard output goes: collected, or into a pipe whose reader has gone
  // (as when the program's output is piped into `head`, which has ended).
  enum class Stdout { Collected, ReaderGone };

  // Starts `program` with `arguments`; the child's environment is the test's with `unset`
  // names removed and `set` names given the values shown. The child starts with the signals'
  // default actions, as from a shell, whatever the test ignores.
  Subprocess(const std::string& program, const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& set = {},
             const std::vector<std::string>& unset = {}, Stdout output = Stdout::Collected);
  ~Subprocess();  // kills a child that still runs
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // Writes `text` to the child's standard input.
  void Type(const std::string& text);
  // Closes the child's standard input (the end of input).
  void CloseInput();

  // The exit status once the child has ended within `timeout`; nullopt while it still runs.
  // A child killed by a signal gives 128 + the signal number.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

  // The child's process id.
  pid_t Pid() const { return pid_; }

  // What the child wrote so far.
  std::string Output() const;
  std::string Errors() const;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  TempFolder folder_;  // holds what the child writes
  std::string outputFile_ = folder_ / "output", errorFile_ = folder_ / "errors";
  std::optional<int> status_;
};

}  // namespace zolt::testsupport
