#pragma once
// The XMLServer program run on a copy of the example application in a temporary folder: the
// database is created from the example's schema, the port is chosen by the system and read from
// the line the program prints once it listens; it runs in a folder below the copy (so that what
// the configuration names relatively must count from the configuration's folder). It may be
// killed and started again on the same copy. The destructor stops it with SIGTERM.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/TestFiles.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace zolt::xmlservertest {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Replaces the first `from` in text by `to`; throws, naming `where`, when text does not hold it.
inline void ReplaceFirst(std::string& text, const std::string& from, const std::string& to,
                         const std::string& where) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("not in " + where + ": " + from);
  text.replace(at, from.size(), to);
}

// Replaces the first `from` in the file by `to`; throws when the file does not hold it.
inline void ReplaceInFile(const std::filesystem::path& file, const std::string& from,
                          const std::string& to) {
  std::string text = ReadFile(file);
  ReplaceFirst(text, from, to, file.string());
  WriteFile(file, text);
}

// The output of a command run through the shell; throws when it fails.
inline std::string Run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed: " + command);
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return output;
}

// The first group of each match of pattern in text, in order.
inline std::vector<std::string> FirstGroups(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> groups;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    groups.push_back((*it)[1]);
  return groups;
}

// Adds to the copy the service name, without a style sheet (it answers its output as XML), run
// by a gram of that name holding the instructions.
inline void AddService(const std::filesystem::path& root, const std::string& name,
                       const std::string& instructions) {
  ReplaceInFile(root / "dealer/Dealer.XMLServices.xml", "</XMLServices>",
                "<XMLService><Name>" + name + "</Name><XMLGram>" + name +
                    ".xmlgram</XMLGram></XMLService></XMLServices>");
  WriteFile(root / ("dealer/" + name + ".xmlgram"),
            "<Gram name=\"" + name + "\">" + instructions + "</Gram>");
}

// The script that writes the example's security file from ZOLT_STAFF_ACCOUNTS.
inline constexpr const char* kStaffAccountsScript =
    ZOLT_EXAMPLE_DIR "/../../scripts/staff-accounts";

// A query string with every byte but letters, digits, "-_.~" and the separators '=' and '&'
// percent-escaped.
inline std::string EscapedQuery(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const unsigned char c : text) {
    if (std::isalnum(c) ||
        std::string_view("-_.~=&").find(static_cast<char>(c)) != std::string_view::npos) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  return escaped;
}

// An example application: its folder, and the SQLite file made in the copy from its SQL
// scripts, run in their order.
struct TExampleApp {
  std::filesystem::path Folder;
  std::string Database;
  std::vector<std::string> Scripts;
};

inline TExampleApp DealerApp() {
  return {ZOLT_EXAMPLE_DIR, "dealer.db", {"schema.sql", "vehicles.sql"}};
}

class ExampleServer {
 public:
  // The application copied into the folder; `prepare` may change the copy before the start.
  template <class Prepare>
  ExampleServer(const TExampleApp& app, Prepare prepare) : database_(app.Database) {
    namespace fs = std::filesystem;
    fs::copy(app.Folder, Root(), fs::copy_options::recursive);
    std::string scripts;
    for (const std::string& script : app.Scripts) scripts += " '" + (Root() / script).string() + "'";
    Run("cat" + scripts + " | sqlite3 '" + Database().string() + "'");
    ReplaceInFile(Config(), "<Port>8080</Port>", "<Port>0</Port>");
    prepare(*this);
    // The staff accounts, as scripts/serve writes them: none unless prepare wrote some.
    if (!std::filesystem::exists(Root() / "Security.xml"))
      Run("ZOLT_STAFF_ACCOUNTS= '" + std::string(kStaffAccountsScript) + "' '" +
          (Root() / "Security.xml").string() + "'");
    Start();
  }
  template <class Prepare>
  explicit ExampleServer(Prepare prepare) : ExampleServer(DealerApp(), prepare) {}
  ExampleServer() : ExampleServer([](ExampleServer&) {}) {}
  ~ExampleServer() {
    if (pid_ > 0) Stop();
  }
  ExampleServer(const ExampleServer&) = delete;
  ExampleServer& operator=(const ExampleServer&) = delete;

  std::filesystem::path Root() const { return folder_.Path(); }
  std::filesystem::path Config() const { return Root() / "XMLServer.xml"; }
  std::filesystem::path Database() const { return Root() / database_; }
  // The base URL, ending with '/', and its port.
  const std::string& Url() const { return url_; }
  unsigned Port() const {
    return static_cast<unsigned>(std::stoul(url_.substr(url_.rfind(':') + 1)));
  }
  // The program's process id while it runs.
  pid_t Pid() const { return pid_; }
  // Whether the process still runs.
  bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Sends the signal (SIGTERM: a clean stop; SIGKILL: a crash) and waits for the end; the exit
  // status, or -signal when a signal ended it.
  int Stop(int signal = SIGTERM) {
    if (pid_ <= 0) return 0;  // kill(-1) would signal every process
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (output_ >= 0) ::close(output_);
    output_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  // Stops it when it runs (Stop also ends it with SIGKILL, as a crash would) and starts it again
  // on the same copy; Url() then names its new port.
  void Restart() {
    if (pid_ > 0) Stop();
    Start();
  }

  // One query of the SQLite file through the sqlite3 program.
  std::string Query(const std::string& sql) const {
    return Run("sqlite3 '" + Database().string() + "' \"" + sql + "\"");
  }

  // Starts the program on the copy: at construction, and again after Stop.
  void Start() {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    // Started from another folder: the example's relative database name counts from its
    // configuration's folder, not from the working folder.
    const std::string elsewhere = (Root() / "elsewhere").string();
    std::filesystem::create_directory(elsewhere);
    posix_spawn_file_actions_addchdir_np(&actions, elsewhere.c_str());
    const std::string config = Config().string();
    char* argv[] = {const_cast<char*>(ZOLT_XMLSERVER_PROGRAM), const_cast<char*>("--config"),
                    const_cast<char*>(config.c_str()), nullptr};
    const int failed = posix_spawn(&pid_, ZOLT_XMLSERVER_PROGRAM, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    output_ = pipeEnds[0];
    if (failed != 0) throw std::runtime_error("cannot start " ZOLT_XMLSERVER_PROGRAM);
    // "XMLServer: serving <root> at http://127.0.0.1:<port>/"
    std::string line;
    while (line.find('\n') == std::string::npos) {
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, 120000) <= 0) throw std::runtime_error("XMLServer did not start");
      char buffer[512];
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) throw std::runtime_error("XMLServer ended at its start: " + line);
      line.append(buffer, static_cast<size_t>(got));
    }
    const size_t at = line.find("http://");
    if (at == std::string::npos) throw std::runtime_error("unexpected start line: " + line);
    url_ = line.substr(at, line.find('\n', at) - at);
  }

 private:
  testsupport::TempFolder folder_;
  std::string database_;
  pid_t pid_ = -1;
  int output_ = -1;
  std::string url_;
};

// The supervisor's proof in a query, and the settings of the copy that it answers.
inline constexpr const char* kSupervisor =
    "ZOLT_SupervisorEmail=chef%40garage.example&ZOLT_SupervisorPassword=cl%C3%A9%20%E2%82%AC";

inline void AddTheSupervisor(ExampleServer& s) {
  ReplaceInFile(s.Config(), "<InitParams>",
                "<InitParams><Param><Name>ZOLT_SupervisorEmail</Name><Value>chef@garage.example"
                "</Value></Param><Param><Name>ZOLT_SupervisorPassword</Name><Value>clé €</Value>"
                "</Param>");
}

// A suite whose tests share one server, on a copy that Prepare changed before the start.
template <void (*Prepare)(ExampleServer&)>
class SharedServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ExampleServer(Prepare); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static ExampleServer& Server() { return *server_; }
  static inline ExampleServer* server_ = nullptr;
};

// The actions of the asynchronous queue's tests: QueueRun queues StoreRun, which stores one row
// of the table runs (client TEXT, note TEXT; the caller makes it) from the request's client and
// note.
inline void AddQueuedAction(const ExampleServer& server) {
  const std::filesystem::path dealer = server.Root() / "dealer";
  WriteFile(dealer / "QueueRun.xmlgram",
            "<Gram name=\"QueueRun\"><Invoke Name=\"Later\"><XMLService>StoreRun</XMLService>"
            "<Async>1</Async></Invoke></Gram>");
  WriteFile(dealer / "StoreRun.xmlgram",
            "<Gram name=\"StoreRun\"><DBBatch Name=\"StoreRun\" DataSource=\"Dealer\"><Params>"
            "<Param><Name>client</Name></Param><Param><Name>note</Name></Param></Params>"
            "<Statement>INSERT INTO runs (client, note) VALUES (:client, :note)</Statement>"
            "</DBBatch></Gram>");
  ReplaceInFile(dealer / "Dealer.XMLServices.xml", "</XMLServices>",
                "<XMLService><Name>QueueRun</Name><XMLGram>QueueRun.xmlgram</XMLGram></XMLService>"
                "<XMLService><Name>StoreRun</Name><DataSource>Dealer</DataSource>"
                "<XMLGram>StoreRun.xmlgram</XMLGram></XMLService></XMLServices>");
}

// Whether the queue's index lists nothing and no request file is left, within the time.
inline bool Drained(const ExampleServer& server, std::chrono::seconds limit) {
  const std::filesystem::path folder = server.Root() / "Async";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    bool empty = std::filesystem::exists(folder / "Index.txt") &&
                 ReadFile(folder / "Index.txt").find(".log") == std::string::npos;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      if (entry.path().extension() == ".log" &&
          entry.path().string().find("/Errors/") == std::string::npos)
        empty = false;
    if (empty) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace zolt::xmlservertest
