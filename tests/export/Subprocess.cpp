#include "tests/export/Subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/support/TempFolder.h"

namespace zolt::testsupport {

Subprocess::Subprocess(const std::string& program, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& set,
                       const std::vector<std::string>& unset, Stdout output) {
  signal(SIGPIPE, SIG_IGN);  // a child that has ended makes writes fail, not kill the test
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool dropped = set.count(name) > 0;
    for (const std::string& u : unset)
      dropped = dropped || strcasecmp(u.c_str(), name.c_str()) == 0;
    if (!dropped) environment.push_back(entry);
  }
  for (const auto& [name, value] : set) environment.push_back(name + "=" + value);

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2], unread[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  if (output == Stdout::ReaderGone) {
    if (pipe2(unread, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    close(unread[0]);
    posix_spawn_file_actions_adddup2(&actions, unread[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errorFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const int error =
      posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  if (output == Stdout::ReaderGone) close(unread[1]);
  input_ = fds[1];
  if (error != 0) {
    CloseInput();
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  }
}

Subprocess::~Subprocess() {
  CloseInput();
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Subprocess::Type(const std::string& text) {
  if (input_ < 0 || write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write to the child's input");
}

void Subprocess::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

std::optional<int> Subprocess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_)
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else if (std::chrono::steady_clock::now() >= deadline)
      break;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

std::string Subprocess::Output() const { return testsupport::ReadFile(outputFile_); }
std::string Subprocess::Errors() const { return testsupport::ReadFile(errorFile_); }

}  // namespace zolt::testsupport
