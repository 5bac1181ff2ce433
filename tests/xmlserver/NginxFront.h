#pragma once
// Debian's nginx in front of XMLServer processes on loopback, configured with the README's own
// recipe (its section "Several processes behind nginx"): the block is read from the README and
// only its listening port and its upstream servers' ports are put in. It runs in the foreground
// in a folder of its own, on a port the system had free; the destructor stops it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/xmlserver/ExampleServer.h"

extern char** environ;

namespace zolt::xmlservertest {

inline constexpr const char* kNginxProgram = "/usr/sbin/nginx";
inline constexpr const char* kReadme = ZOLT_EXAMPLE_DIR "/../../README.md";
inline constexpr const char* kNginxSection = "### Several processes behind nginx";

// The indented block of the README's section `title` whose first line starts with `opening`,
// unindented.
inline std::string ReadmeBlock(const std::string& title, const std::string& opening) {
  const std::string text = ReadFile(kReadme);
  size_t at = text.find("\n" + title + "\n");
  if (at == std::string::npos) throw std::runtime_error("README has no section " + title);
  const size_t sectionEnd = text.find("\n#", at + 1);
  at = text.find("\n\n    " + opening, at);
  if (at == std::string::npos || at > sectionEnd)
    throw std::runtime_error("README's section " + title + " has no block " + opening);
  ++at;
  std::string block;
  while (at != std::string::npos && text.compare(at, 5, "\n    ") == 0) {
    const size_t end = text.find('\n', at + 1);
    block += text.substr(at + 5, end - at - 5) + "\n";
    at = end;
  }
  return block;
}

// A TCP port of loopback that nothing is bound to, below the system's ephemeral range: a port
// chosen before other servers start (the processes' port 0) is never handed to one of them.
inline unsigned FreeLoopbackPort() {
  static std::atomic<unsigned> next{20000 + static_cast<unsigned>(::getpid()) % 5000};
  for (int tries = 0; tries < 5000; ++tries) {
    const unsigned port = 20000 + (next++ - 20000) % 12000;
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (free) return port;
  }
  throw std::runtime_error("no free loopback port");
}

// Whether something accepts connections on the loopback port.
inline bool Listening(unsigned port) {
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(client);
  return connected;
}

class NginxFront {
 public:
  // nginx on port spreading the requests over the XMLServer processes on upstreamPorts (two, as
  // the README's block names two).
  NginxFront(unsigned port, const std::vector<unsigned>& upstreamPorts) : port_(port) {
    std::string site = ReadmeBlock(kNginxSection, "upstream zolt");
    ReplaceFirst(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(port_) + ";", kReadme);
    for (size_t i = 0; i < 2; ++i)
      ReplaceFirst(site, "server 127.0.0.1:808" + std::to_string(i + 1) + ";",
                   "server 127.0.0.1:" + std::to_string(upstreamPorts.at(i)) + ";", kReadme);
    const std::string dir = folder_.Path();
    // As root the workers would otherwise run as nobody, who cannot reach the test's folder.
    WriteFile(std::filesystem::path(folder_.Path()) / "nginx.conf",
              "daemon off;\nworker_processes 1;\n" +
                  std::string(::geteuid() == 0 ? "user root root;\n" : "") + "pid " + dir +
                  "/nginx.pid;\nerror_log " + dir + "/error.log warn;\nevents {}\nhttp {\n" +
                  "access_log off;\nclient_body_temp_path " + dir + "/body;\nproxy_temp_path " +
                  dir + "/proxy;\n" + site + "}\n");
    const std::string conf = (std::filesystem::path(folder_.Path()) / "nginx.conf").string();
    const std::string errors = dir + "/error.log";
    char* argv[] = {const_cast<char*>(kNginxProgram),  const_cast<char*>("-p"),
                    const_cast<char*>(dir.c_str()),    const_cast<char*>("-e"),
                    const_cast<char*>(errors.c_str()), const_cast<char*>("-c"),
                    const_cast<char*>(conf.c_str()),   nullptr};
    if (posix_spawn(&pid_, kNginxProgram, nullptr, nullptr, argv, environ) != 0)
      throw std::runtime_error("cannot start nginx");
    for (int tries = 0; !Listening(port_); ++tries) {
      const bool ended = ::waitpid(pid_, nullptr, WNOHANG) != 0;
      if (ended || tries == 200) {
        if (!ended) Stop();
        pid_ = -1;
        throw std::runtime_error("nginx did not start: " + ReadFile(errors));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~NginxFront() {
    if (pid_ > 0) Stop();
  }
  NginxFront(const NginxFront&) = delete;
  NginxFront& operator=(const NginxFront&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void Stop() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  testsupport::TempFolder folder_;
  unsigned port_;
  pid_t pid_ = -1;
};

}  // namespace zolt::xmlservertest
