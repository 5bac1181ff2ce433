/*
 * Offers FTP operations over one FtpSession and reports progress through the status and work
 * callbacks. Connect must come first: Session() throws while there is no live connection.
 * Operations on the session run under Guarded, so CheckConnection notices a dropped connection
 * whether the call succeeded or threw.
 */
#include "platform/ftp/FtpClient.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/automation/HandlePtr.h"

namespace platform::ftp {
namespace {

// Runs `call`; whatever it raises, `after` runs before the exception goes on.
template <typename Call, typename After>
auto Guarded(Call&& call, After&& after) {
  try {
    auto result = call();
    after();
    return result;
  } catch (...) {
    after();
    throw;
  }
}

}  // namespace

FtpClient::FtpClient() = default;
FtpClient::~FtpClient() = default;

void FtpClient::SetReadTimeout(int milliseconds) {
  // Zero or a negative value selects the longest timeout. Connect hands the value to the session
  // it makes, so a change counts from the next Connect.
  readTimeoutMs_ = milliseconds > 0 ? milliseconds : kLongestReadTimeoutMs;
}

void FtpClient::Status(const std::string& text) const {
  if (onStatus_) onStatus_(text);
}

FtpSession& FtpClient::Session(const char* method) {
  if (!connected_ || !session_) {
    throw EFtpConnectionError(std::string("FtpClient.") + method + " - host=" + host_ +
                              ": not connected.");
  }
  return *session_;
}

void FtpClient::CheckConnection() {
  // connected_ is true only while session_ is set, so the pointer needs no test. The session is
  // kept after a loss, but Session() refuses it until Connect runs again.
  if (connected_ && !session_->ConnectionOpen()) {
    connected_ = false;
    Status("Déconnecté.");
  }
}

void FtpClient::Connect() {
  Disconnect();
  Status("Connexion à " + host_ + ".");
  auto session =
      std::make_unique<FtpSession>(FtpSettings{host_, port_, username_, password_, readTimeoutMs_});
  // Logs in through a local pointer: if this throws, the client stays disconnected with no
  // half-open session.
  session->Login();
  session_ = std::move(session);
  connected_ = true;
  Status("Connexion établie");
}

void FtpClient::Disconnect() {
  // Dropping the session closes its connection (libcurl says QUIT first).
  session_.reset();
  // A loss that CheckConnection has already announced is not announced again.
  if (connected_) {
    connected_ = false;
    Status("Déconnecté.");
  }
}

void FtpClient::ChangeDir(const std::string& folder) {
  FtpSession& session = Session("ChangeDir");
  Guarded(
      [&] {
        session.ChangeDir(folder);
        return 0;
      },
      [this] { CheckConnection(); });
}

std::vector<std::string> FtpClient::NameList(const std::string& name) {
  FtpSession& session = Session("NameList");
  Status("Démarrage du transfert FTP");
  auto names = Guarded([&] { return session.NameList(name); }, [this] { CheckConnection(); });
  // Reached only on success; a failed transfer leaves by its exception without this status.
  Status("Transfert terminé");
  return names;
}

void FtpClient::Put(const std::string& localPath, const std::string& remoteName) {
  FtpSession& session = Session("Put");
  auto unreadable = [&](int error) {
    return zolt::EInOutError("FtpClient.Put - file=" + localPath +
                             ": cannot read the file: " + std::strerror(error));
  };
  automation::HandlePtr<std::FILE, std::fclose> file(std::fopen(localPath.c_str(), "rb"));
  if (!file) throw unreadable(errno);
  // The size and type come from the open file itself, so they describe what will be sent. The type
  // is checked because fopen can open a folder for reading.
  struct stat info {};
  if (fstat(fileno(file.get()), &info) != 0) throw unreadable(errno);
  if (!S_ISREG(info.st_mode)) throw unreadable(EISDIR);
  Status("Démarrage du transfert FTP");
  if (onWorkBegin_) onWorkBegin_(info.st_size);
  Guarded(
      [&] {
        session.Store(file.get(), info.st_size, remoteName, onWork_);
        return 0;
      },
      [this] { CheckConnection(); });
  Status("Transfert terminé");
}

void FtpClient::Commands(const char* method, const std::string& detail,
                         const std::vector<std::string>& commands) {
  FtpSession& session = Session(method);
  Guarded(
      [&] {
        session.Commands(method, detail, commands);
        return 0;
      },
      [this] { CheckConnection(); });
}

void FtpClient::Rename(const std::string& from, const std::string& to) {
  const std::string detail = "name=" + from + ", new name=" + to;
  // Refused before the session is looked up, so an empty name raises this error even when not
  // connected.
  if (from.empty() || to.empty())
    throw EFtpError("FtpClient.Rename - " + detail + ": a name is empty.");
  // The two commands travel in one call because RNTO has to follow its RNFR directly.
  Commands("Rename", detail, {"RNFR " + from, "RNTO " + to});
}

void FtpClient::Delete(const std::string& name) {
  const std::string detail = "name=" + name;
  if (name.empty()) throw EFtpError("FtpClient.Delete - " + detail + ": the name is empty.");
  Commands("Delete", detail, {"DELE " + name});
}

}  // namespace platform::ftp
