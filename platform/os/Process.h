#pragma once
// Processes: the running program's own file, standing in for the platform's module file name,
// and outside programs started and waited for, as the framework runs a converter.
//
// A program is started from an argument vector, never through a shell, so no word of it is
// ever read as shell syntax. It runs detached from the caller: standard input, output and
// error are /dev/null, it inherits no other descriptor, its signals start at their defaults,
// and it leads a process group of its own, so that whatever it starts in turn can be ended
// with it.
//
// The free functions are thread-safe. A Process is used by one thread at a time.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace platform::os {

// The absolute path of the running program's file, read from /proc/self/exe. Throws
// zolt::EInOutError when it cannot be read.
std::string ProgramFileName();

// The folder of the running program's file, ending with '/'.
std::string ProgramFolder();

// The words of an options text, as a program's argument vector takes them: words are split at
// blanks (space, tab, CR, LF), and a double-quoted part belongs to its word with its blanks
// ("a b"c gives one word, a bc; "" gives an empty word). Quotes are the only special
// characters; an unclosed quote runs to the end of the text.
std::vector<std::string> SplitArguments(std::string_view text);

// One started program, from its start until it has ended and been reaped.
class Process {
 public:
  // Starts arguments[0] with the arguments arguments (arguments[0] included, as the program's
  // own name) in folder (the caller's current folder when empty). A program name without '/'
  // is searched on PATH; a relative path is taken from the caller's current folder, not from
  // folder. Throws zolt::EOSError "Process.Start - Cannot start <program>: " + the system's
  // error text when the program cannot be started (missing, not executable, folder missing).
  Process(const std::vector<std::string>& arguments, const std::string& folder);
  // A program still running then has its whole group killed and is reaped.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The program's process id, which is also its group's id.
  pid_t Id() const noexcept { return pid_; }

  // Waits until the program ends or timeout has passed. True when it ended (ExitCode is then
  // known). On time-out every process of its group is killed and the program is reaped: it
  // returns false. Throws zolt::EOSError "Process.Wait - " + the system's error text when the
  // wait itself fails.
  bool Wait(std::chrono::milliseconds timeout);

  bool Ended() const noexcept { return exitCode_ >= 0; }
  // The exit status (0 to 255), 128 + the signal's number when a signal ended the program, or
  // -1 while it has not been reaped.
  int ExitCode() const noexcept { return exitCode_; }

 private:
  // Reaps the program without blocking (or blocking); true when it has ended.
  bool Reap(bool block);
  // Kills the program's group and reaps the program.
  void KillGroup();

  pid_t pid_ = -1;
  int pidFd_ = -1;  // readable once the program has ended; -1 where the kernel lacks pidfds
  int exitCode_ = -1;
};

}  // namespace platform::os
