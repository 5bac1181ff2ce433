#pragma once
// The export tool's FTP client: one control connection to one server, kept open between calls,
// over libcurl. Transfers are binary and use active data connections (the server connects back
// to the address of the control connection).
//
// The client reports what it does through status texts (its own French texts, as the form's
// memo shows them) and the progress of a store through work events. Settings are taken when
// Connect runs; changing them later affects the next Connect only.
//
// A client is not thread-safe: use it from one thread. Events run on the calling thread, inside
// the call that raises them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ftp/FtpErrors.h"
#include "platform/ftp/FtpSession.h"

namespace platform::ftp {

class FtpClient {
 public:
  // A read time-out of 0 asks for no limit; the client then waits this long, so that a stalled
  // server cannot hang a run forever.
  static constexpr int kLongestReadTimeoutMs = 300000;
  static constexpr int kDefaultPort = 21;

  using StatusEvent = std::function<void(const std::string& text)>;
  using WorkBeginEvent = std::function<void(std::int64_t expectedBytes)>;
  using WorkEvent = std::function<void(std::int64_t bytesDone)>;

  FtpClient();
  ~FtpClient();
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  // Connection settings, read by Connect.
  void SetHost(std::string host) { host_ = std::move(host); }
  const std::string& Host() const { return host_; }
  void SetPort(int port) { port_ = port; }
  int Port() const { return port_; }
  void SetUsername(std::string username) { username_ = std::move(username); }
  const std::string& Username() const { return username_; }
  // The password is kept for logging in and never appears in status texts or errors.
  void SetPassword(std::string password) { password_ = std::move(password); }

  // The longest wait, in milliseconds, for the server to accept the connection, answer a
  // command, open a data connection or move a byte. 0 means kLongestReadTimeoutMs.
  void SetReadTimeout(int milliseconds);
  int ReadTimeout() const { return readTimeoutMs_; }

  void SetOnStatus(StatusEvent handler) { onStatus_ = std::move(handler); }
  void SetOnWorkBegin(WorkBeginEvent handler) { onWorkBegin_ = std::move(handler); }
  void SetOnWork(WorkEvent handler) { onWork_ = std::move(handler); }

  // True while the client holds a logged-in control connection. A call that loses the
  // connection leaves the client unconnected, so the caller's next Connect starts afresh.
  // ChangeDir, NameList and Put on an unconnected client raise EFtpConnectionError.
  bool Connected() const { return connected_; }

  // Connects to Host:Port and logs in with the username and password; the remote folder is the
  // account's home folder. An existing connection is closed first. Status texts:
  // "Connexion à <host>." before and "Connexion établie" after.
  // Raises EFtpConnectionError (unreachable, refused, timed out: EFtpTimeout) or EFtpLoginError.
  void Connect();

  // Closes the connection ("Déconnecté." when one was open). Never raises.
  void Disconnect();

  // Changes the remote folder: a relative folder is taken from the current one, a folder that
  // starts with '/' from the server's root. Raises EFtpReplyError when the server refuses it;
  // the current folder then stays as it was.
  void ChangeDir(const std::string& folder);

  // The names that the server lists for `name` in the current folder (NLST name). A name that
  // the server reports as absent (reply 450 or 550) gives an empty list; any other failure
  // raises (EFtpConnectionError when the connection is lost, EFtpReplyError for other replies).
  // Status texts: "Démarrage du transfert FTP", then "Transfert terminé" when it succeeded.
  std::vector<std::string> NameList(const std::string& name);

  // Stores the local file `localPath` under `remoteName` in the current folder, replacing a
  // file of that name. Raises zolt::EInOutError when the local file cannot be read, and an
  // EFtpError class when the transfer fails. Events: "Démarrage du transfert FTP", a work
  // begin with the file's size, work events with the bytes sent so far (each value once,
  // the last one the file's size), "Transfert terminé".
  void Put(const std::string& localPath, const std::string& remoteName);

  // Renames the file `from` in the current folder to `to` (RNFR, RNTO), replacing a file of
  // that name where the server allows it. Raises EFtpReplyError when the server refuses either
  // command (the connection stays), EFtpConnectionError when the connection is lost.
  void Rename(const std::string& from, const std::string& to);

  // Deletes the file `name` in the current folder (DELE). Raises EFtpReplyError when the server
  // refuses (an absent name among others), EFtpConnectionError when the connection is lost.
  void Delete(const std::string& name);

 private:
  void Status(const std::string& text) const;
  // The session of a connected client; raises EFtpConnectionError when there is none.
  FtpSession& Session(const char* method);
  // After a call on the session: a connection that libcurl no longer holds leaves the client
  // unconnected and is reported as "Déconnecté.".
  void CheckConnection();
  // Sends `commands` in the current folder of a connected client (FtpSession::Commands).
  void Commands(const char* method, const std::string& detail,
                const std::vector<std::string>& commands);

  std::string host_;
  int port_ = kDefaultPort;
  std::string username_;
  std::string password_;
  int readTimeoutMs_ = kLongestReadTimeoutMs;
  StatusEvent onStatus_;
  WorkBeginEvent onWorkBegin_;
  WorkEvent onWork_;

  std::unique_ptr<FtpSession> session_;
  bool connected_ = false;
};

}  // namespace platform::ftp
