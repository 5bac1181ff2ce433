#include "platform/ftp/FtpSession.h"

#include <string_view>

#include "platform/ftp/FtpErrors.h"

namespace platform::ftp {
namespace {

// A name or folder goes into an FTP command line: a line break or NUL would end the command
// and start another one.
void CheckCommandText(std::string_view text, const char* method, const std::string& detail) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw EFtpError(std::string("FtpClient.") + method + " - " + detail +
                    ": the name holds a line break or a NUL character.");
  }
}

std::string Escape(CURL* easy, const std::string& text) {
  inet::PCurlText escaped(
      inet::Curl().easy_escape(easy, text.data(), static_cast<int>(text.size())));
  if (!escaped) throw std::bad_alloc();
  return escaped.get();
}

// Waits are set in seconds where libcurl takes seconds; round up so that none is shorter.
long Seconds(int milliseconds) { return (milliseconds + 999) / 1000; }

// The class tells the caller what is left: a time-out or a lost connection leaves no
// connection; a refused login or an error reply leaves the server reachable.
[[noreturn]] void RaiseFailure(CURLcode code, long reply, bool connectionOpen,
                               const std::string& message) {
  if (code == CURLE_OPERATION_TIMEDOUT || code == CURLE_FTP_ACCEPT_TIMEOUT) {
    throw EFtpTimeout(message);
  }
  if (code == CURLE_LOGIN_DENIED) throw EFtpLoginError(message);
  if (!connectionOpen) throw EFtpConnectionError(message);
  if (reply >= 400) throw EFtpReplyError(message);
  throw EFtpError(message);
}

}  // namespace

FtpSession::FtpSession(FtpSettings settings) : settings_(std::move(settings)) {
  try {
    easy_.reset(inet::Curl().easy_init());
  } catch (const zolt::Exception& e) {
    throw EFtpError("FtpClient: " + e.Message());
  }
  if (!easy_) throw EFtpError("FtpClient: libcurl could not make a transfer handle.");
}

FtpSession::~FtpSession() = default;

std::string FtpSession::Url(const std::vector<std::string>& segments,
                            const std::string& name) const {
  std::string path = "/";
  for (const std::string& segment : segments) path.append(segment).append("/");
  if (!name.empty()) path.append(Escape(easy_.get(), name));

  inet::PCurlUrl url(inet::Curl().url());
  if (!url) throw std::bad_alloc();
  const std::string port = std::to_string(settings_.port);
  // An IPv6 address needs brackets in a URL.
  const bool bareIpv6 =
      settings_.host.find(':') != std::string::npos && settings_.host.front() != '[';
  const std::string host = bareIpv6 ? "[" + settings_.host + "]" : settings_.host;
  char* text = nullptr;
  if (inet::Curl().url_set(url.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK ||
      inet::Curl().url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
      inet::Curl().url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
      inet::Curl().url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
      inet::Curl().url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
    throw EFtpConnectionError("FtpClient - host=" + settings_.host + ", port=" + port +
                              ": not a valid server address.");
  }
  inet::PCurlText owned(text);
  return owned.get();
}

void FtpSession::Prepare(const std::string& url) {
  CURL* easy = easy_.get();
  // A reset keeps the open connection; it clears what the previous call set.
  inet::Curl().easy_reset(easy);
  lastReply_.clear();
  const int waitMs = settings_.readTimeoutMs;
  inet::Curl().easy_setopt(easy, CURLOPT_URL, url.c_str());
  inet::Curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
  inet::Curl().easy_setopt(easy, CURLOPT_USERNAME, settings_.username.c_str());
  inet::Curl().easy_setopt(easy, CURLOPT_PASSWORD, settings_.password.c_str());
  inet::Curl().easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  inet::Curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Active mode: the server connects back to the address of the control connection.
  inet::Curl().easy_setopt(easy, CURLOPT_FTPPORT, "-");
  inet::Curl().easy_setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
  inet::Curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(waitMs));
  inet::Curl().easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, Seconds(waitMs));
  inet::Curl().easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(waitMs));
  // A transfer that moves no byte for the read time-out is stalled.
  inet::Curl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  inet::Curl().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, Seconds(waitMs));
  inet::Curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &FtpSession::OnReplyLine);
  inet::Curl().easy_setopt(easy, CURLOPT_HEADERDATA, this);
}

std::size_t FtpSession::OnReplyLine(char* data, std::size_t size, std::size_t count, void* self) {
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The last line of a reply is its code and a blank; continuation lines are skipped.
  if (line.size() >= 4 && line[3] == ' ') static_cast<FtpSession*>(self)->lastReply_ = line;
  return size * count;
}

CURLcode FtpSession::Perform(const char* method, const std::string& detail,
                             const std::function<bool(CURLcode, long)>& tolerated) {
  const CURLcode code = inet::Curl().easy_perform(easy_.get());
  if (code == CURLE_OK) return code;
  long reply = 0;
  inet::Curl().easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &reply);
  if (tolerated && tolerated(code, reply)) return code;

  std::string message = std::string("FtpClient.") + method + " - host=" + settings_.host +
                        ", port=" + std::to_string(settings_.port);
  if (!detail.empty()) message.append(", ").append(detail);
  // libcurl's own error text is not used: in active mode it can hold a harmless earlier
  // complaint in place of the failure.
  message.append(": ").append(inet::Curl().easy_strerror(code));
  if (!lastReply_.empty()) message.append(" (server: ").append(lastReply_).append(")");
  RaiseFailure(code, reply, ConnectionOpen(), message);
}

void FtpSession::Login() {
  Prepare(Url({}, {}));
  // Only the connection and the login: no listing, no transfer.
  inet::Curl().easy_setopt(easy_.get(), CURLOPT_NOBODY, 1L);
  Perform("Connect", "user=" + settings_.username);
  folder_.clear();
}

void FtpSession::ChangeDir(const std::string& folder) {
  const std::string detail = "folder=" + folder;
  CheckCommandText(folder, "ChangeDir", detail);
  std::vector<std::string> target = folder_;
  if (!folder.empty() && folder.front() == '/') target.assign(1, "%2F");
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    const std::string segment = folder.substr(start, end - start);
    if (!segment.empty() && segment != ".") target.push_back(Escape(easy_.get(), segment));
    start = end + 1;
  }
  Prepare(Url(target, {}));
  // The folder URL makes libcurl change into each folder; nothing is listed.
  inet::Curl().easy_setopt(easy_.get(), CURLOPT_NOBODY, 1L);
  Perform("ChangeDir", detail);
  folder_ = std::move(target);
}

std::vector<std::string> FtpSession::NameList(const std::string& name) {
  const std::string detail = "name=" + name;
  CheckCommandText(name, "NameList", detail);
  std::string listing;
  Prepare(Url(folder_, {}));
  const std::string command = "NLST " + name;
  inet::Curl().easy_setopt(easy_.get(), CURLOPT_CUSTOMREQUEST, command.c_str());
  inet::Curl().easy_setopt(easy_.get(), CURLOPT_WRITEDATA, &listing);
  inet::Curl().easy_setopt(
      easy_.get(), CURLOPT_WRITEFUNCTION,
      +[](char* data, std::size_t size, std::size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  // The listing command itself answered "no such file": the name is absent. A refused folder
  // change (access denied) or a lost connection is a failure.
  const CURLcode code = Perform("NameList", detail, [](CURLcode failure, long reply) {
    return (failure == CURLE_FTP_COULDNT_RETR_FILE || failure == CURLE_REMOTE_FILE_NOT_FOUND) &&
           (reply == 450 || reply == 550);
  });
  std::vector<std::string> names;
  if (code != CURLE_OK) return names;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.push_back(std::move(line));
    start = end + 1;
  }
  return names;
}

void FtpSession::Store(std::FILE* file, std::int64_t size, const std::string& remoteName,
                       const std::function<void(std::int64_t)>& onProgress) {
  const std::string detail = "name=" + remoteName;
  CheckCommandText(remoteName, "Put", detail);
  if (remoteName.empty()) {
    throw EFtpError("FtpClient.Put - " + detail + ": the remote name is empty.");
  }
  struct Progress {
    const std::function<void(std::int64_t)>* onProgress;
    curl_off_t reported = 0;
  } progress{&onProgress};
  Prepare(Url(folder_, remoteName));
  CURL* easy = easy_.get();
  inet::Curl().easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  inet::Curl().easy_setopt(easy, CURLOPT_READDATA, file);
  inet::Curl().easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  inet::Curl().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  inet::Curl().easy_setopt(easy, CURLOPT_XFERINFODATA, &progress);
  inet::Curl().easy_setopt(
      easy, CURLOPT_XFERINFOFUNCTION,
      +[](void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) -> int {
        auto* state = static_cast<Progress*>(data);
        if (sent > state->reported) {
          state->reported = sent;
          if (*state->onProgress) (*state->onProgress)(sent);
        }
        return 0;
      });
  Perform("Put", detail);
  if (progress.reported < size && onProgress) onProgress(size);
}

void FtpSession::Commands(const char* method, const std::string& detail,
                          const std::vector<std::string>& commands) {
  inet::PSlist list;
  for (const std::string& command : commands) {
    CheckCommandText(command, method, detail);
    curl_slist* head = inet::Curl().slist_append(list.get(), command.c_str());
    if (!head) throw std::bad_alloc();
    if (!list) list.reset(head);  // the first command makes the list; the others join it
  }
  Prepare(Url(folder_, {}));
  // Sent after libcurl has entered the folder (the commands before a transfer would run in
  // whatever folder the connection was left in); no body means no listing and no transfer.
  inet::Curl().easy_setopt(easy_.get(), CURLOPT_NOBODY, 1L);
  inet::Curl().easy_setopt(easy_.get(), CURLOPT_POSTQUOTE, list.get());
  Perform(method, detail);
}

bool FtpSession::ConnectionOpen() const {
  curl_socket_t socket = CURL_SOCKET_BAD;
  return inet::Curl().easy_getinfo(easy_.get(), CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
         socket != CURL_SOCKET_BAD;
}

}  // namespace platform::ftp
