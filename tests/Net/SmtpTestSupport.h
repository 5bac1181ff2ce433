#pragma once
// A scripted SMTP peer on loopback for the mail client's tests, and the reading of what the
// aiosmtpd sinks of scripts/services stored.

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Source/Net/XMLSMTP.h"
#include "tests/Net/NetTestSupport.h"

namespace zolt::testsupport {

// Plays a server: greeting, then a reply per command (the command's first word, upper-cased,
// picks it from Replies; 250 otherwise, 354 for DATA), the data up to its end line, QUIT.
// Everything the client sent is kept in Received, the data block in Data. With an "IDLE" reply
// the peer sends it after taking a message and closes the connection, as a relay's idle
// time-out does.
using Replies = std::map<std::string, std::string>;

class ScriptedSmtp {
 public:
  explicit ScriptedSmtp(Replies replies = {}, int connections = 1)
      : replies_(std::move(replies)), peer_([this](PeerConnection& c) { Play(c); }, connections) {}

  std::string Port() const { return peer_.Port(); }
  // What the client sent, once every connection so far has ended (or after 5 s).
  std::string Received() {
    WaitUntil([this] { return peer_.Served() == peer_.Accepted(); });
    const std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }
  std::string Data() {
    WaitUntil([this] { return peer_.Served() == peer_.Accepted(); });
    const std::lock_guard<std::mutex> hold(lock_);
    return data_;
  }
  int Accepted() const { return peer_.Accepted(); }

 private:
  std::string Reply(const std::string& command, const std::string& fallback) {
    auto found = replies_.find(command);
    return found == replies_.end() ? fallback : found->second;
  }
  void Play(PeerConnection& c) {
    c.Send(Reply("GREETING", "220 fake.zolt.test ready") + "\r\n");
    for (;;) {
      const std::string line = c.ReadLine();
      if (line.empty() && c.ClientClosed(0)) return;
      {
        const std::lock_guard<std::mutex> hold(lock_);
        received_ += line + "\r\n";
      }
      std::string command = line.substr(0, line.find(' '));
      std::transform(command.begin(), command.end(), command.begin(), ::toupper);
      if (command == "QUIT") {
        c.Send("221 bye\r\n");
        return;
      }
      if (command == "DATA") {
        const std::string reply = Reply("DATA", "354 go ahead");
        c.Send(reply + "\r\n");
        if (reply.rfind("354", 0) != 0) continue;
        const std::string data = c.ReadThrough("\r\n.\r\n");
        {
          const std::lock_guard<std::mutex> hold(lock_);
          data_ += data;
        }
        c.Send(Reply(".", "250 queued") + "\r\n");
        if (replies_.contains("IDLE")) {
          c.Send(Reply("IDLE", "") + "\r\n");
          return;
        }
        continue;
      }
      c.Send(Reply(command, "250 ok") + "\r\n");
    }
  }

  Replies replies_;
  std::mutex lock_;
  std::string received_, data_;
  LoopbackPeer peer_;
};

// A message from a sink's folder: its envelope (sender, then recipients) and its data.
struct StoredMail {
  std::vector<std::string> Envelope;
  std::string Data;
  std::string File;  // the message's file
};

// The message of folder whose data holds marker; Data is empty when there is none yet.
inline StoredMail FindMail(const std::string& folder, const std::string& marker) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    if (entry.path().extension() != ".eml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.find(marker) == std::string::npos) continue;
    StoredMail mail;
    mail.Data = data;
    mail.File = entry.path().string();
    std::ifstream env(std::filesystem::path(entry.path()).replace_extension(".env"));
    for (std::string line; std::getline(env, line);) mail.Envelope.push_back(line);
    return mail;
  }
  return {};
}

// A marker unique to one test's message.
inline std::string UniqueMarker() {
  static std::atomic<int> counter{0};
  return "zolt-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace zolt::testsupport
