#pragma once
// Checks archives with an independent reader, Info-ZIP's unzip, run as a child process.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zolt::testsupport {

struct ToolResult {
  int exitCode = -1;
  std::string output;  // standard output
};

inline ToolResult RunTool(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ToolResult result;
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

// Whether unzip finds every entry intact (CRCs and sizes).
inline bool ArchiveIsIntact(const std::string& archive) {
  return RunTool({"unzip", "-tqq", archive}).exitCode == 0;
}

// The entry names, as unzip lists them.
inline std::vector<std::string> EntryNames(const std::string& archive) {
  std::istringstream lines(RunTool({"unzip", "-Z1", archive}).output);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

// The bytes of one entry, as unzip extracts them.
inline std::string EntryBytes(const std::string& archive, const std::string& name) {
  return RunTool({"unzip", "-p", archive, name}).output;
}

}  // namespace zolt::testsupport
