#pragma once
// One FTP session over a libcurl easy handle: the server, account and time-outs fixed when it
// is made, the current remote folder, and the control connection that libcurl keeps open in
// the handle between calls (and opens again by itself, logging in anew, when the server closed
// it while idle).
//
// Each call sends the commands it needs (the folder changes, then the command itself) and
// raises an EFtpError class with the server's last reply when it fails. Not thread-safe.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "platform/inet/Curl.h"

namespace platform::ftp {

struct FtpSettings {
  std::string host;
  int port = 21;
  std::string username;
  std::string password;
  int readTimeoutMs = 0;  // > 0
};

class FtpSession {
 public:
  // Makes the handle; no network traffic yet.
  explicit FtpSession(FtpSettings settings);
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  const FtpSettings& Settings() const { return settings_; }

  // Opens a new control connection and logs in; the folder is the account's home.
  void Login();
  // Makes `folder` the current folder after the server accepted it.
  void ChangeDir(const std::string& folder);
  // NLST name in the current folder; an absent name (450, 550) gives an empty list.
  std::vector<std::string> NameList(const std::string& name);
  // Stores `size` bytes read from `file` as `remoteName`; `onProgress` receives the bytes sent
  // so far whenever the count grows.
  void Store(std::FILE* file, std::int64_t size, const std::string& remoteName,
             const std::function<void(std::int64_t)>& onProgress);

  // Sends `commands` (each a whole FTP command, such as "DELE name") in the current folder, one
  // after another and with no transfer; the first error reply stops them and raises.
  void Commands(const char* method, const std::string& detail,
                const std::vector<std::string>& commands);

  // Whether libcurl still holds the control connection of the last call.
  bool ConnectionOpen() const;

 private:
  // The URL of the folder `segments` (escaped, '/'-joined), followed by `name` when not empty.
  std::string Url(const std::vector<std::string>& segments, const std::string& name) const;
  // Resets the handle and sets what every call needs: account, active mode, time-outs, the
  // reply capture.
  void Prepare(const std::string& url);
  // Performs the prepared call; raises on failure unless `tolerated` accepts the result.
  CURLcode Perform(const char* method, const std::string& detail,
                   const std::function<bool(CURLcode, long reply)>& tolerated = {});

  static std::size_t OnReplyLine(char* data, std::size_t size, std::size_t count, void* self);

  FtpSettings settings_;
  inet::PCurlEasy easy_;
  std::vector<std::string> folder_;  // escaped segments; "%2F" first for an absolute folder
  std::string lastReply_;
};

}  // namespace platform::ftp
