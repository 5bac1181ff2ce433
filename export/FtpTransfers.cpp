// The form's FTP transfers: connecting its two clients from the connection edits, the photo
// site's name listing and photo store, the gateway upload and its progress.
//
// A store never leaves a broken file under the name a portal or a photo address reads: the bytes
// go to that name followed by ".part" in the same folder, and only once the server has
// confirmed the whole transfer is the file renamed to its name (RNFR, RNTO), replacing the
// earlier one. A failed transfer deletes what it left and the earlier file stays as it was.

#include <charconv>
#include <string>

#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "export/ExportText.h"
#include "export/UnitFennix.h"

namespace fennix {
namespace {

using platform::forms::TEdit;
using platform::ftp::EFtpConnectionError;
using platform::ftp::EFtpError;
using platform::ftp::EFtpReplyError;
using platform::ftp::EFtpTimeout;
using platform::ftp::FtpClient;

// What a store in progress is called on the server; portals and photo addresses ignore it.
constexpr std::string_view kPartialSuffix = ".part";

// The edits that hold one client's connection settings.
struct ConnectionEdits {
  const TEdit &Server, &User, &Password, &Folder;
};

// The server edit holds a host, optionally followed by ':' and a port ("127.0.0.1:2121",
// "[::1]:2121"); the port is 21 otherwise.
void SetServer(FtpClient& client, const std::string& server) {
  std::string host = server;
  int port = FtpClient::kDefaultPort;
  const size_t colon = server.rfind(':');
  const bool bracketed = !server.empty() && server.front() == '[';
  const bool hasPort =
      colon != std::string::npos &&
      (bracketed ? colon > 0 && server[colon - 1] == ']' : server.find(':') == colon);
  if (hasPort) {
    const std::string_view digits = std::string_view(server).substr(colon + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        port <= 0 || port > 65535)
      throw EFtpConnectionError("TForm1.Connect - server=" + server + ": invalid port");
    host = server.substr(0, colon);
  }
  if (bracketed && host.size() >= 2 && host.back() == ']') host = host.substr(1, host.size() - 2);
  client.SetHost(host);
  client.SetPort(port);
}

// Connects and logs in with the edits' settings, then enters the folder when one is set. A
// folder the server refuses leaves the client unconnected, so that nothing is ever stored in
// the account's home folder by mistake and the next call tries again.
void Connect(FtpClient& client, const ConnectionEdits& edits) {
  SetServer(client, edits.Server.Text());
  client.SetUsername(edits.User.Text());
  client.SetPassword(edits.Password.Text());
  client.Connect();
  if (edits.Folder.Text().empty()) return;
  try {
    client.ChangeDir(edits.Folder.Text());
  } catch (...) {
    client.Disconnect();
    throw;
  }
}

// bytesDone * 100 / total rounded to the nearest whole number, a half to the even one; exact
// for any 64-bit sizes. `total` > 0.
int64_t Percentage(int64_t bytesDone, int64_t total) {
  const __int128 scaled = static_cast<__int128>(bytesDone) * 100;
  __int128 quotient = scaled / total;
  const __int128 twiceRest = 2 * (scaled % total);
  if (twiceRest > total || (twiceRest == total && quotient % 2 != 0)) ++quotient;
  return static_cast<int64_t>(quotient);
}

}  // namespace

void TForm1::ConnectClient(FtpClient& client) {
  const bool photoSite = &client == &IdFTP1;
  if (photoSite)
    Connect(client, {paramServeurPixtra, paramUserPixtra, paramPasswordPixtra, paramRepertPixtra});
  else
    Connect(client, {paramServeur, paramUser, paramPassword, paramRepert});
  // The new connection may lead to another server: let it show again whether it renames.
  StoresDirectly(client) = false;
}

bool TForm1::EnsureConnected(FtpClient& client) {
  if (client.Connected()) return true;
  try {
    ConnectClient(client);
    return true;
  } catch (const zolt::Exception&) {
    return false;
  }
}

bool& TForm1::StoresDirectly(const FtpClient& client) {
  return &client == &IdFTP1 ? photoSiteStoresDirectly_ : gatewayStoresDirectly_;
}

void TForm1::StoreWhole(FtpClient& client, const std::string& path, const std::string& remoteName) {
  bool& storesDirectly = StoresDirectly(client);
  if (storesDirectly) {
    client.Put(path, remoteName);
    return;
  }
  const std::string partialName = remoteName + std::string(kPartialSuffix);
  // An unreadable local file raises before anything is sent: there is nothing to clean up.
  try {
    client.Put(path, partialName);
  } catch (const EFtpError& failure) {
    RemovePartial(client, partialName, failure);
    throw;
  }
  try {
    client.Rename(partialName, remoteName);
  } catch (const EFtpReplyError& refusal) {
    // This server does not rename (or not onto an existing file): it gets its files under their
    // names directly, as it always did, for the rest of this connection.
    storesDirectly = true;
    TraceTransfer("Renommage refusé par le serveur, envoi direct sous le nom final : " +
                  refusal.Message());
    RemovePartial(client, partialName, refusal);
    client.Put(path, remoteName);
  } catch (const EFtpError& failure) {
    RemovePartial(client, partialName, failure);
    throw;
  }
}

void TForm1::RemovePartial(FtpClient& client, const std::string& partialName,
                           const EFtpError& failure) {
  std::string reason;
  if (!client.Connected() && dynamic_cast<const EFtpTimeout*>(&failure)) {
    // A server that stopped answering would keep a new connection waiting as long again.
    reason = failure.Message();
  } else {
    try {
      if (!client.Connected()) ConnectClient(client);
      client.Delete(partialName);
      return;
    } catch (const zolt::Exception& e) {
      reason = e.Message();
    }
  }
  TraceTransfer("Suppression impossible du fichier partiel " + partialName + " : " + reason);
}

void TForm1::TraceTransfer(const std::string& text) { Memo.AddLine(WithoutPasswords(text)); }

bool TForm1::RemotePhotoExists(const std::string& name) {
  if (!State.TestFTPPixtra) return true;
  runLog_.Flush();  // the lines held meanwhile are not kept waiting on the photo site
  if (!IdFTP1.Connected()) {
    Label1.SetCaption(Label1.Caption() + " - on connection " + name);
    if (!EnsureConnected(IdFTP1)) return false;
  }
  try {
    return !IdFTP1.NameList(name).empty();
  } catch (const zolt::Exception& e) {
    zolt::XMLUtils::Reraise(e, "TForm1.RemotePhotoExists - Name=" + name);
  }
}

bool TForm1::UploadPhoto(const std::string& path, const std::string& remoteName) {
  if (!IdFTP1.Connected()) {
    Label1.SetCaption(Label1.Caption() + " - on connection");
    if (!EnsureConnected(IdFTP1)) return false;
  }
  Label2.SetCaption(Label2.Caption() + " - on transfert");
  try {
    StoreWhole(IdFTP1, path, remoteName);
    return true;
  } catch (const zolt::Exception&) {
    return false;
  }
}

std::string TForm1::UploadToGateway(const std::string& fileName) {
  std::string status;
  State.TransferTotal = zolt::XMLUtils::FileSize(fileName);
  if (!IdFTP2.Connected()) {
    Label1.SetCaption("Connexion " + State.ExportName + " - on connection");
    if (!EnsureConnected(IdFTP2)) status = "Transfert FTP : Erreur Connexion au serveur. ";
  }
  if (status.empty()) {
    Label2.SetCaption(Label2.Caption() + " - on transfert");
    try {
      StoreWhole(IdFTP2, fileName, ExportText::FileNameOf(fileName));
    } catch (const zolt::Exception&) {
      status = "Transfert FTP : Erreur lors du transfert. ";
    }
  }
  // The run still finishes; the program's exit status tells a scheduler what the log line says.
  gatewayFailed_ = !status.empty();
  if (status.empty()) status = "Transfert FTP OK : ";
  return status;
}

void TForm1::IdFTP2WorkBegin(int64_t expectedBytes) { State.TransferTotal = expectedBytes; }

void TForm1::IdFTP2Work(int64_t bytesDone) {
  if (State.TransferTotal <= 0) return;
  const int64_t percentage = Percentage(bytesDone, State.TransferTotal);
  if (percentage == State.LastPercentage) return;
  State.LastPercentage = percentage;
  Label2.SetCaption("Transfert en cours : " + std::to_string(percentage) + "%");
  ProcessMessages();
}

}  // namespace fennix
