#include "platform/os/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/automation/Exceptions.h"
#include "platform/os/SystemError.h"

extern char** environ;

namespace platform::os {

std::string ProgramFileName() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw zolt::EInOutError("Cannot read the program's file name: " + error.message());
  return self.string();
}

std::string ProgramFolder() {
  const std::string file = ProgramFileName();
  return file.substr(0, file.rfind('/') + 1);
}

std::vector<std::string> SplitArguments(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;  // a quote pair alone still makes a (possibly empty) word
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

namespace {

// The spawn's attribute and file-action objects, destroyed in every case.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Everything but the settings of the program itself: the detached streams, no inherited
// descriptor (a server's sockets and files stay its own), the folder, a new group, and signals
// at their defaults and unblocked whatever the caller ignores or blocks.
int Prepare(SpawnSetup& setup, const std::string& folder) {
  int error = 0;
  const auto step = [&error](int result) {
    if (error == 0) error = result;
  };
  step(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0));
  step(posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0));
  step(posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0));
  step(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3));
  if (!folder.empty()) step(posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str()));

  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigset_t none;
  sigemptyset(&none);
  step(posix_spawnattr_setsigdefault(&setup.attributes, &defaults));
  step(posix_spawnattr_setsigmask(&setup.attributes, &none));
  step(posix_spawnattr_setpgroup(&setup.attributes, 0));
  step(posix_spawnattr_setflags(
      &setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  return error;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

}  // namespace

Process::Process(const std::vector<std::string>& arguments, const std::string& folder) {
  if (arguments.empty() || arguments[0].empty())
    throw zolt::EOSError("Process.Start - No program given");
  const std::string& name = arguments[0];
  const bool searched = name.find('/') == std::string::npos;
  // The folder is entered before the program is loaded, so a relative path is made absolute
  // here, where it was meant.
  std::string program = name;
  if (!searched && name[0] != '/') {
    std::error_code ignored;
    program = std::filesystem::absolute(name, ignored).string();
  }

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  int error = Prepare(setup, folder);
  if (error == 0) {
    error = searched ? posix_spawnp(&pid_, program.c_str(), &setup.actions, &setup.attributes,
                                    argv.data(), environ)
                     : posix_spawn(&pid_, program.c_str(), &setup.actions, &setup.attributes,
                                   argv.data(), environ);
  }
  if (error != 0) {
    pid_ = -1;
    throw zolt::EOSError("Process.Start - Cannot start " + name + ": " + SystemErrorMessage(error));
  }
  // The program is not reaped before this, so its id cannot have gone to another process.
  // (Called by number: the C library's header lacks C linkage for C++.)
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

Process::~Process() {
  if (pid_ > 0 && !Ended()) {
    try {
      KillGroup();
    } catch (...) {
      // Nothing more can be done for a program that cannot be reaped.
    }
  }
  if (pidFd_ >= 0) close(pidFd_);
}

bool Process::Reap(bool block) {
  if (Ended()) return true;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done < 0) throw zolt::EOSError("Process.Wait - " + SystemErrorMessage(errno));
  if (done == 0) return false;
  exitCode_ = ExitCodeOf(status);
  if (pidFd_ >= 0) close(pidFd_);
  pidFd_ = -1;
  return true;
}

void Process::KillGroup() {
  killpg(pid_, SIGKILL);
  kill(pid_, SIGKILL);  // also when the program has left its group
  Reap(true);
}

bool Process::Wait(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!Reap(false)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      KillGroup();
      return false;
    }
    if (pidFd_ >= 0) {
      pollfd ended{pidFd_, POLLIN, 0};
      const int wait = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
      if (poll(&ended, 1, wait) < 0 && errno != EINTR)
        throw zolt::EOSError("Process.Wait - " + SystemErrorMessage(errno));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
  return true;
}

}  // namespace platform::os
