// TMSNMessenger: the notification-server connection, its login and its commands; the reader
// and the transaction list shared with the sessions; the process's one messenger.

#include "Source/Net/XMLMessenger.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLClassesBuffer.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsText.h"
#include "platform/os/AsciiCase.h"

namespace zolt {

namespace {

constexpr const char* kCategory = "TMSNMessenger";
// Where the notification server is looked for when no host is given.
constexpr const char* kDefaultHost = "messenger.hotmail.com";
constexpr const char* kDefaultPort = "1863";
// Bytes asked of the socket at each read.
constexpr int kReadSize = 4096;

// Loads the shared log pointer once, so the null test and the call use the same object; while no
// log is set, the text is dropped.
void Trace(int level, std::string_view category, std::string_view text) {
  if (TTraceLog* log = TraceLog.load()) log->WriteLine(nullptr, level, category, text);
}

// "host:port" as host and port; no colon or an empty port gives port 1863.
void SplitAddress(const std::string& address, std::string& host, std::string& port) {
  // "gate:80" gives "gate" and "80". Without a colon, find returns npos, substr(0, npos) takes the
  // whole address as the host, and the port falls back to the default.
  const size_t colon = address.find(':');
  host = address.substr(0, colon);
  port = colon == std::string::npos ? "" : address.substr(colon + 1);
  if (port.empty()) port = kDefaultPort;
}

std::mutex messengerLock;  // guards messenger
// Owned here: CheckMessenger creates it and ReleaseMessenger deletes it.
TMSNMessenger* messenger = nullptr;

}  // namespace

using XMLMessenger::Trimmed;

// ---- reader and transactions ------------------------------------------------------------------

namespace detail {

// Joins the chunk to what earlier reads left over and returns the items that are complete by now,
// in order of arrival. With "VER 1 MSNP8\r\nMSG Hotmail Hotmail 5\r\nhel" the VER line comes out,
// but the MSG line stays because 3 of its 5 payload bytes are there; a later chunk "lo" releases
// line and payload together.
std::vector<TMSNReader::TItem> TMSNReader::Feed(std::string_view chunk) {
  pending_.append(chunk);
  std::vector<TItem> items;
  size_t start = 0;
  for (;;) {
    const size_t end = pending_.find("\r\n", start);
    if (end == std::string::npos) break;
    TItem item;
    item.line = pending_.substr(start, end - start);
    size_t next = end + 2;
    if (XMLMessenger::FirstWord(item.line) == "MSG") {
      const auto length = static_cast<size_t>(XMLMessenger::MessageLength(item.line));
      // The payload may still be on its way: the line waits with it.
      if (pending_.size() - next < length) break;
      item.isMessage = true;
      item.payload = pending_.substr(next, length);
      next += length;
      // The length does not count this line break, so it is skipped apart from the payload. When
      // the buffer ends exactly at next, compare sees an empty rest and nothing is skipped.
      if (pending_.compare(next, 2, "\r\n") == 0) next += 2;
    }
    items.push_back(std::move(item));
    start = next;
  }
  // start lies behind the last complete item, so an unfinished line, or a MSG line waiting for its
  // payload, is kept for the next call.
  pending_.erase(0, start);
  return items;
}

// Counts up before use, so the first number after Reset is "1".
std::string TMSNTransactions::NextID() {
  const std::lock_guard<std::mutex> hold(lock_);
  return std::to_string(++counter_);
}

// Files the text under the newest number, for example "1=VER 1 MSNP8 CVRO". No other NextID may
// come between drawing the number and this call; TMSNMessenger::Command ensures that for its own
// commands by holding its Lock over both.
void TMSNTransactions::Record(std::string_view text) {
  const std::lock_guard<std::mutex> hold(lock_);
  sent_.Add(std::to_string(counter_) + "=" + std::string(text));
}

// Finds the command by its number and removes it, so a number answers once and a second reply
// carrying it gives false.
bool TMSNTransactions::Take(std::string_view id) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (id.empty()) return false;
  const int index = sent_.IndexOfName(id);
  if (index < 0) return false;
  sent_.Delete(index);
  return true;
}

// The same search as Take, but the entry stays in the list.
bool TMSNTransactions::Has(std::string_view id) const {
  const std::lock_guard<std::mutex> hold(lock_);
  return !id.empty() && sent_.IndexOfName(id) >= 0;
}

// Numbers start again at 1, so the old entries must go too, or a reply could be matched with a
// command of the previous connection.
void TMSNTransactions::Reset() {
  const std::lock_guard<std::mutex> hold(lock_);
  counter_ = 0;
  sent_.Clear();
}

std::string TMSNTransactions::Text() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return sent_.Text();
}

}  // namespace detail

// ---- users ------------------------------------------------------------------------------------

int TMSNUsers::Add(TMSNUser* user) {
  // The list owns the user from here on: Clear and Delete free it.
  items_.push_back(user);
  return Count() - 1;
}

void TMSNUsers::Clear() {
  for (TMSNUser* user : items_) delete user;
  items_.clear();
}

void TMSNUsers::Delete(int index) {
  // Items checks the range before anything is changed, so a bad index does not reach erase.
  TMSNUser* user = Items(index);
  items_.erase(items_.begin() + index);
  delete user;
}

// Compares pointers, not addresses of users: an equal user in another object is not found and
// gives -1.
int TMSNUsers::IndexOf(const TMSNUser* user) const {
  const auto found = std::find(items_.begin(), items_.end(), user);
  return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

// Ignores the case of ASCII letters and returns the first match when an address is listed twice.
int TMSNUsers::IndexOfAddress(std::string_view address) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (platform::os::SameAsciiText(items_[i]->Address, address)) return static_cast<int>(i);
  return -1;
}

TMSNUser* TMSNUsers::Items(int index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return items_[static_cast<size_t>(index)];
}

// Frees the user as well, so the caller's pointer is dead afterwards unless the result is -1.
int TMSNUsers::Remove(TMSNUser* user) {
  const int index = IndexOf(user);
  if (index >= 0) Delete(index);
  return index;
}

// ---- the messenger ----------------------------------------------------------------------------

TMSNMessenger::TMSNMessenger() {
  Socket.SocketMode = 2;
  Socket.RemoteHost = kDefaultHost;
  Socket.RemotePort = kDefaultPort;
  // Both handlers capture this, which is why the destructor clears them before the object goes
  // away.
  Socket.OnRead = [this](TObject* thread, TXMLSocket* socket) { Read(thread, socket); };
  Socket.OnError = [this](TObject* thread, TXMLSocket* socket, const std::exception& error) {
    SocketError(thread, socket, error);
  };
}

// Stops the reader first, then empties Sessions one by one. The loop ends when the list is empty,
// so it also waits for sessions that other threads are still taking out.
TMSNMessenger::~TMSNMessenger() {
  // The reader thread has ended when Disconnect returns; only then are the handlers taken away.
  Socket.Disconnect();
  Socket.OnRead = nullptr;
  Socket.OnError = nullptr;
  // A session that is freeing itself on its reader thread (State 6) is left to that thread;
  // every other one is claimed (State 6) and freed here.
  for (;;) {
    TMSNSession* claimed = nullptr;
    {
      const std::lock_guard<std::recursive_mutex> hold(Lock);
      if (Sessions.empty()) break;
      for (TMSNSession* session : Sessions) {
        // The exchange succeeds for one thread only. If the session sets State to 6 between the
        // load and the exchange, the claim fails and the session is left to its own thread.
        uint8_t state = session->State;
        if (state != 6 && session->State.compare_exchange_strong(state, 6)) {
          claimed = session;
          break;
        }
      }
      // Taken out of both lists while Lock is still held, so FindSession and DoSwitchboard cannot
      // hand out a session that is about to be deleted.
      if (claimed != nullptr) {
        std::erase(Sessions, claimed);
        std::erase(WaitingSessions, claimed);
      }
    }
    // The delete runs without Lock, so threads that need the lock are not held up by it. With
    // nothing to claim, the remaining sessions are freeing themselves and the list is looked at
    // again after 10 ms.
    if (claimed != nullptr)
      delete claimed;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Stops at the first empty setting and treats it as a rejected login, so callers learn of it
// through the same flags and events as a refusal by the server.
bool TMSNMessenger::CheckSettings() {
  const std::pair<const char*, const std::string*> settings[] = {{"IM_NexusURL", &NexusURL},
                                                                 {"IM_SiteURL", &SiteURL},
                                                                 {"IM_ClientKey", &ClientKey},
                                                                 {"IM_ProductID", &ProductID}};
  for (const auto& [name, value] : settings) {
    if (!value->empty()) continue;
    ReportError(std::string("Login - The setting ") + name + " is missing");
    LoginFailed();
    return false;
  }
  return true;
}

// The settings are checked before the socket is opened; Login checks them again because it can
// also be called by itself.
void TMSNMessenger::Connect(bool wait) {
  if (!CheckSettings()) return;
  Socket.LogTag = UserName;
  Socket.Connect();
  Login(wait);
}

void TMSNMessenger::Login(bool wait) {
  if (!CheckSettings()) return;
  // The flags are set before VER is sent, since the reader thread may process the replies and
  // change them before Command returns.
  LoggingIn = true;
  LoginRejected = false;
  const auto sent = std::chrono::steady_clock::now();
  Command("VER", "MSNP8 CVRO");
  if (!wait) return;
  // The reader thread sets these flags while this thread polls every 100 ms. Waiting on the reader
  // thread itself would just use up LoginTimeout, as no reply could be read meanwhile. The caller
  // reads LoggedIn and LoginRejected to learn how the wait ended.
  while (!LoggedIn && !LoginRejected &&
         std::chrono::steady_clock::now() - sent < std::chrono::milliseconds(LoginTimeout))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void TMSNMessenger::Disconnect() {
  // Counted first, so that a Read loop further up the stack sees the change and drops the lines it
  // still holds from the old connection.
  ++connection_;
  Socket.Disconnect();
  // Numbers and half-read input belong to the closed connection. Sessions and WaitingSessions are
  // left as they are, so waiting sessions are served after the next login.
  transactions_.Reset();
  reader_.Clear();
  LoggedIn = false;
  LoggingIn = false;
  if (OnDisconnect) OnDisconnect(this);
}

// Queues the session for a switchboard. The server's reply later reaches DoSwitchboard, which
// takes the session from the queue and connects it.
void TMSNMessenger::OpenSession(TMSNSession* session) {
  if (TraceDetailOn) Trace(4, kCategory, "OpenSession " + session->UserAddress);
  // A session belongs to one messenger at a time, so the former one has to forget it before this
  // one lists it.
  if (session->Messenger != nullptr && session->Messenger != this)
    session->Messenger->DetachSession(session);
  {
    const std::lock_guard<std::recursive_mutex> hold(Lock);
    session->Messenger = this;
    // Opening a session again must not list it twice: the destructor erases and deletes by
    // pointer, and a double entry in the queue would use up a second switchboard.
    if (std::find(Sessions.begin(), Sessions.end(), session) == Sessions.end())
      Sessions.push_back(session);
    session->State = 1;
    if (std::find(WaitingSessions.begin(), WaitingSessions.end(), session) == WaitingSessions.end())
      WaitingSessions.push_back(session);
  }
  // Without a login nothing is sent; LoginAccepted asks for the switchboard once it finds the
  // queue filled.
  if (LoggedIn)
    RequestSwitchboard();
  else if (TraceDetailOn)
    Trace(4, kCategory, "OpenSession - Not logged in");
}

// Removes the session from both lists without freeing it; a session that is in neither is no
// error.
void TMSNMessenger::DetachSession(TMSNSession* session) {
  const std::lock_guard<std::recursive_mutex> hold(Lock);
  std::erase(Sessions, session);
  std::erase(WaitingSessions, session);
}

TMSNSession* TMSNMessenger::FindSession(std::string_view address) {
  // The comparison below is exact, so it relies on UserAddress being kept in lower case.
  const std::string lower = WideLowerCase(address);
  const std::lock_guard<std::recursive_mutex> hold(Lock);
  for (TMSNSession* session : Sessions) {
    // The messenger's Lock is taken before the session's. Code that needs both must keep this
    // order, or two threads can block each other.
    const std::lock_guard<std::recursive_mutex> holdSession(session->Lock);
    // Sessions with several recipients are passed over, so a message for one user does not end up
    // in a group conversation.
    if (session->UserAddress == lower && session->Recipients.Count() == 1) return session;
  }
  return nullptr;
}

// Sends for example "XFR 7 SB". The answer arrives as an XFR command and carries the address and
// ticket for one session.
void TMSNMessenger::RequestSwitchboard() { Command("XFR", "SB"); }

void TMSNMessenger::SetStatus(int index) {
  // Status itself stays unchanged here; ProcessCommand sets it when the server confirms with CHG.
  if (Socket.Connected()) Command("CHG", XMLMessenger::StatusWord(index));
}

// Gives the switchboard to the session that has waited longest and asks for another if more are
// waiting. Three waiting sessions thus lead to three requests one after the other, each sent after
// the previous answer.
void TMSNMessenger::DoSwitchboard(const std::string& host, const std::string& port,
                                  const std::string& ticket, const std::string& authKind) {
  if (OnSwitchboard) OnSwitchboard(this, host, ticket, authKind, port);
  TMSNSession* session = nullptr;
  uint32_t number = 0;
  bool more = false;
  {
    const std::lock_guard<std::recursive_mutex> hold(Lock);
    if (!WaitingSessions.empty()) {
      session = WaitingSessions.front();
      WaitingSessions.erase(WaitingSessions.begin());
      number = ++switchboardCounter_;
      more = !WaitingSessions.empty();
    }
  }
  // Connects after Lock is released, so other threads can use the messenger while the connection
  // is made.
  if (session != nullptr) session->Connect(host, port, static_cast<int32_t>(number), true, ticket);
  if (more) RequestSwitchboard();
}

// Builds "word number rest", for example "CHG 4 NLN". Lock covers drawing the number, recording
// and sending, so commands go out in the order of their numbers and are recorded under the right
// one.
void TMSNMessenger::Command(std::string_view word, std::string_view rest, bool asLine) {
  const std::lock_guard<std::recursive_mutex> hold(Lock);
  std::string text = std::string(word) + " " + NextTransactionID();
  if (!rest.empty()) text += " " + std::string(rest);
  SendCommand(text, asLine);
}

void TMSNMessenger::SendCommand(std::string_view text, bool asLine) {
  // Recorded before sending, because the reply can reach the reader thread before SendBytes
  // returns and CheckTransaction would then find nothing.
  transactions_.Record(text);
  const std::string bytes = asLine ? std::string(text) + "\r\n" : std::string(text);
  Socket.SendBytes(bytes.data(), static_cast<int>(bytes.size()), 0);
  Log(1, Trimmed(text));
}

// Uses up the number, so it may be called once per reply; a missing or unknown number is reported
// and the caller should stop there.
bool TMSNMessenger::CheckTransaction(std::string_view command, std::string_view transactionID) {
  if (transactions_.Take(transactionID)) return true;
  ReportError("Could not process " + std::string(command) + " command.");
  return false;
}

std::string TMSNMessenger::SentCommandsText() const { return transactions_.Text(); }

// Passes the message to the trace and the event handler; the connection and the login flags are
// not touched.
void TMSNMessenger::ReportError(std::string_view text) {
  const std::string message = "MSN error for " + UserName + " - " + std::string(text);
  if (TraceErrorOn) Trace(1, kCategory, message);
  if (OnError) OnError(this, message);
}

void TMSNMessenger::Log(int direction, std::string_view text) {
  // Masked once before the text branches, so the trace and OnLog both get the masked form.
  // Direction 0 means read, other values written.
  const std::string masked = XMLMessenger::MaskSecrets(text);
  if (TraceDetailOn) Trace(4, kCategory, (direction == 0 ? "Read - " : "Write - ") + masked);
  if (OnLog) OnLog(this, direction, masked);
}

// The last step of the login. LoggedIn is set before OnLogin runs, so a handler that opens a
// session gets its switchboard requested at once.
void TMSNMessenger::LoginAccepted() {
  if (TraceInfoOn) Trace(3, kCategory, "Login accepted: " + UserName);
  LoggedIn = true;
  LoggingIn = false;
  SetStatus(0);
  if (SyncLists) Command("SYN", "0");
  if (OnLogin) OnLogin(this);
  bool waiting;
  {
    // Sessions opened before the login are still queued. One request is enough, as DoSwitchboard
    // asks again while others wait.
    const std::lock_guard<std::recursive_mutex> hold(Lock);
    waiting = !WaitingSessions.empty();
  }
  if (waiting) RequestSwitchboard();
}

void TMSNMessenger::LoginFailed() {
  if (TraceInfoOn) Trace(3, kCategory, "Login rejected: " + UserName);
  LoggingIn = false;
  // This ends the wait in Login. The socket stays open; a caller that wants it closed calls
  // Disconnect itself, as ProcessUSR does.
  LoginRejected = true;
  if (OnLoginRejected) OnLoginRejected(this);
}

// ---- reading ----------------------------------------------------------------------------------

void TMSNMessenger::Read(TObject* /*thread*/, TXMLSocket* socket) {
  TBuffer buffer;
  buffer.SetCapacity(kReadSize);
  // Zero or a negative count means that there is nothing to process, so the handlers are not
  // called.
  if (socket->Receive(buffer, kReadSize, 0) <= 0) return;
  const std::string chunk = buffer.AsAnsiString();
  // The handler gets the chunk as it came, neither split into lines nor masked.
  if (OnData) OnData(this, chunk);
  // Feed returns its items by value, so the loop survives a Disconnect that clears the reader; the
  // saved number shows that the remaining items are out of date.
  const uint32_t connection = connection_;
  for (const detail::TMSNReader::TItem& item : reader_.Feed(chunk)) {
    if (connection_ != connection) return;  // moved to another server meanwhile
    if (item.isMessage) {
      Log(0, Trimmed(item.line));
      ProcessMessage(XMLMessenger::Split(Trimmed(item.line), " "), item.payload);
    } else {
      Log(0, Trimmed(item.line));
      ProcessCommand(item.line);
    }
  }
}

void TMSNMessenger::SocketError(TObject* thread, TXMLSocket* socket,
                                const std::exception& /*error*/) {
  // The handler runs before Disconnect, so it still sees the state in which the error occurred.
  if (TraceErrorOn) Trace(1, kCategory, "Socket error for " + UserName);
  if (OnSocketError) OnSocketError(thread, socket);
  Disconnect();
}

void TMSNMessenger::ProcessMessage(const std::vector<std::string>& fields,
                                   const std::string& payload) {
  // Expects "MSG Hotmail Hotmail <length>". Messages from other senders are dropped without an
  // error, as are those whose MIME headers do not announce an initial mail notification.
  if (fields.size() < 4) {
    ReportError("Could not process MSG command.");
    return;
  }
  if (fields[1] != "Hotmail" || fields[2] != "Hotmail") return;
  Log(0, "MIME: " + payload);
  if (XMLMessenger::MIMEVersion(payload) != "1.0" || XMLMessenger::Charset(payload) != "UTF-8" ||
      XMLMessenger::ContentType(payload) != "text/x-msmsgsinitialemailnotification")
    return;
  const std::string body = XMLMessenger::BodyPart(payload);
  // The counts are header lines inside the body; one that is not a number counts as 0.
  const int inbox = XMLUtils::StrToIntDef(XMLMessenger::HeaderValue(body, "Inbox-Unread"), 0);
  const int folders = XMLUtils::StrToIntDef(XMLMessenger::HeaderValue(body, "Folders-Unread"), 0);
  if (OnMailNotification) OnMailNotification(this, inbox, folders);
}

// Each login reply triggers the next command: VER leads to CVR, CVR to "USR TWN I", the USR
// challenge to "USR TWN S" with a ticket, and "USR OK" to LoginAccepted. A reply that fails its
// checks breaks this chain. Field counts are tested before any field is read.
void TMSNMessenger::ProcessCommand(std::string_view rawLine) {
  const std::string line = Trimmed(rawLine);
  const std::vector<std::string> f = XMLMessenger::Split(line, " ");
  if (f.empty()) {
    ReportError("Could not process ERR command.");
    return;
  }
  const std::string& word = f[0];
  const size_t n = f.size();
  // Left empty when the line has one field; Take refuses an empty number, so such a reply counts
  // as unmatched.
  const std::string id = n > 1 ? f[1] : "";
  auto report = [this](const char* text) { ReportError(text); };
  if (!XMLMessenger::IsCommand(word)) {
    // A numeric first word is an error reply of the server, not a command.
    if (XMLMessenger::IsNumber(word))
      ProcessErrorReply(f);
    else
      ReportError("Could not process command - " + XMLMessenger::MaskSecrets(line));
    return;
  }
  if (word == "VER") {
    if (n <= 2) return report("Could not process VER command.");
    if (!CheckTransaction(word, id)) return;
    if (f[2] != "MSNP8") return report("Could not process VER command.");
    Command("CVR", "0x0409 win 4.10 i386 MSNMSGR 5.0.0544 MSMSGS " + UserName);
  } else if (word == "CVR") {
    if (CheckTransaction(word, id)) SendUSRInitial(id);
  } else if (word == "INF") {
    if (n <= 2) return report("Could not process INF command.");
    if (!CheckTransaction(word, id)) return;
    if (f[2] != "TWN") return report("Could not process INF command.");
    SendUSRInitial(id);
  } else if (word == "USR") {
    // ProcessUSR reads up to f[4] and relies on this test.
    if (n <= 4) return report("Could not process USR command, Count");
    if (CheckTransaction(word, id)) ProcessUSR(f);
  } else if (word == "XFR") {
    // NS needs four fields, SB six: in "XFR 5 SB host:1863 CKI abc" the kind "CKI" is f[4] and the
    // ticket "abc" is f[5].
    if (n <= 3 || (f[2] != "NS" && f[2] != "SB") || (f[2] == "SB" && n <= 5))
      return report("Could not process XFR command.");
    transactions_.Take(id);  // the answer to our XFR: nothing waits for it any more
    std::string host, port;
    SplitAddress(f[3], host, port);
    if (f[2] == "NS") {
      // Disconnect comes before the new address is set and starts a fresh numbering for the new
      // server. Connect must not wait here, because this code runs in the reader's call and has to
      // return before replies can be read.
      Disconnect();
      Socket.RemoteHost = host;
      Socket.RemotePort = port;
      // A failed move counts as a rejected login, so a thread waiting in Login does not sit out
      // its whole timeout.
      try {
        Connect(false);
      } catch (const std::exception& e) {
        ReportError(e.what());
        LoginFailed();
      }
    } else {
      DoSwitchboard(host, port, f[5], f[4]);
    }
  } else if (word == "CHL") {
    if (n <= 2) return report("Could not process CHL command, Invalid parameter count");
    // The 32 announces the length of the answer that follows the line break. The answer is sent
    // without a closing line break, which would be a byte beyond that length.
    Command("QRY", ProductID + " 32\r\n" + XMLMessenger::ChallengeAnswer(f[2], ClientKey), false);
  } else if (word == "QRY") {
    CheckTransaction(word, id);
  } else if (word == "SYN") {
    if (n <= 2) return report("Could not process SYN command.");
    CheckTransaction(word, id);
  } else if (word == "CHG") {
    if (n <= 2) return report("Could not process CHG command.");
    if (!CheckTransaction(word, id)) return;
    // OnStatusChange runs before Status is assigned, so a handler that reads the field still finds
    // the old value.
    const int old = Status, now = XMLMessenger::StatusIndex(f[2]);
    if (OnStatusChange) OnStatusChange(this, old, now);
    Status = static_cast<uint8_t>(now);
  } else if (word == "BLP") {
    if (n <= 3) return report("Could not process BLP command.");
    const bool old = AllowByDefault;
    // Any word other than "BL" counts as allowing.
    AllowByDefault = f[3] != "BL";
    if (OnPrivacyChange) OnPrivacyChange(this, old, AllowByDefault);
  } else if (word == "LST") {
    ProcessList(f);
  } else if (word == "ADD" || word == "REM") {
    ProcessListChange(word, f);
  } else if (word == "FLN" || word == "ILN" || word == "NLN") {
    ProcessPresence(word, f);
  } else if (word == "RNG") {
    // The fields are session number, address, authentication kind, ticket, caller's address and
    // caller's name. A number that cannot be read is passed as -1.
    if (n <= 6) return report("Could not process RNG command.");
    std::string host, port;
    SplitAddress(f[2], host, port);
    if (OnRing)
      OnRing(this, XMLUtils::StrToIntDef(f[1], -1), XMLMessenger::URLDecode(f[6]), f[5], f[4], f[3],
             port, host);
  } else if (word == "ACK" || word == "ANS" || word == "BPR" || word == "BYE" || word == "CAL" ||
             word == "IRO" || word == "JOI" || word == "LSG" || word == "NAK" || word == "OUT" ||
             word == "PRP") {
    // Nothing to do on the notification connection.
  } else {
    // Reached by words that IsCommand accepts but no branch above handles.
    ReportError("Could not process command - " + XMLMessenger::MaskSecrets(line));
  }
}

void TMSNMessenger::SendUSRInitial(const std::string& /*id*/) {
  // The number of the reply is not reused; Command draws a new one.
  Command("USR", "TWN I " + UserName);
}

void TMSNMessenger::ProcessUSR(const std::vector<std::string>& f) {
  if (f[2] != "TWN" && f[2] != "OK") return ReportError("Could not process USR command, Sec");
  if (f[2] == "OK") {
    FriendlyName = XMLMessenger::URLDecode(f[4]);
    LoginAccepted();
    return;
  }
  if (f[3] != "S") return ReportError("Could not process USR command, Sec");
  // The challenge is a comma-separated list of name=value pairs. It is parsed here just to make
  // sure that tpf is present; Authenticate gets the text unchanged.
  const std::string& challenge = f[4];
  TWideStrings items;
  items.SetCommaText(challenge);
  if (items.Values("tpf").empty())
    return ReportError("Could not process USR command, tpf field is blank");
  std::string ticket;
  if (Authenticate(challenge, ticket)) {
    Command("USR", "TWN S " + ticket);
  } else {
    // Reported as rejected first, then closed, so OnLoginRejected runs before OnDisconnect.
    LoginFailed();
    Disconnect();
  }
}

void TMSNMessenger::ProcessErrorReply(const std::vector<std::string>& f) {
  // A reply of two fields supplies the number in f[1]; other lengths show 0. A reply of three
  // fields brings its own text, otherwise ErrorText supplies one for the code.
  const int number = f.size() == 2 ? XMLUtils::StrToIntDef(f[1], -1) : 0;
  std::string text = f.size() == 3 ? f[2] : "";
  if (text.empty()) text = XMLMessenger::ErrorText(f[0]);
  // These two codes end the login and do not go through ReportError.
  if (f[0] == "911" || f[0] == "928")
    LoginFailed();
  else
    ReportError(std::to_string(number) + " " + text);
}

void TMSNMessenger::ProcessList(const std::vector<std::string>& f) {
  if (f.size() <= 5) return ReportError("Could not process LST command, Count");
  // Two zeros mark an empty list. Such a line has no user fields, so it must be left before the
  // stricter count below.
  if (XMLUtils::StrToIntDef(f[3], -1) < 0 || (f[4] == "0" && f[5] == "0")) return;
  if (f.size() <= 7) return ReportError("Could not process LST command, Count");
  struct {
    const char* name;
    TMSNUsers* list;
    // The number OnUserChange gets for the list: 0 forward, 1 reverse, 2 allow, 3 block.
    int kind;
  } const lists[] = {{"FL", &ForwardList, 0},
                     {"AL", &AllowList, 2},
                     {"BL", &BlockList, 3},
                     {"RL", &ReverseList, 1}};
  for (const auto& list : lists) {
    if (f[2] != list.name) continue;
    auto* user = new TMSNUser;
    user->Address = f[6];
    user->FriendlyName = XMLMessenger::URLDecode(f[7]);
    {
      const std::lock_guard<std::recursive_mutex> hold(Lock);
      list.list->Add(user);
    }
    // Called after Lock is released, so a slow handler does not hold up other threads.
    if (OnUserChange) OnUserChange(this, list.kind, user);
  }
}

void TMSNMessenger::ProcessListChange(const std::string& word, const std::vector<std::string>& f) {
  if (word == "ADD") {
    if (f.size() <= 5) return ReportError("Could not process ADD command.");
    const std::string& list = f[2];
    if (list != "FL" && list != "RL" && list != "BL") return;
    auto* user = new TMSNUser;
    user->Address = f[4];
    user->FriendlyName = XMLMessenger::URLDecode(f[5]);
    {
      const std::lock_guard<std::recursive_mutex> hold(Lock);
      (list == "BL" ? BlockList : ForwardList).Add(user);
    }
    if (OnUserChange) OnUserChange(this, list == "BL" ? 3 : 0, user);
    // The name is encoded so that blanks in it do not split it into several fields.
    if (list != "BL")
      Command("ADD", "AL " + user->Address + " " + XMLMessenger::URLEncode(user->FriendlyName));
    return;
  }
  if (f.size() <= 4) return ReportError("Could not process REM command.");
  TMSNUsers* list = f[2] == "FL" ? &ForwardList : f[2] == "BL" ? &BlockList : nullptr;
  const std::lock_guard<std::recursive_mutex> hold(Lock);
  // A list name other than FL or BL gives a null list and ends in the same error as an unknown
  // address.
  const int index = list ? list->IndexOfAddress(f[4]) : -1;
  if (index < 0) return ReportError("Could not process REM command.");
  TMSNUser* user = list->Items(index);
  // The handler runs before the user is freed and must not keep the pointer. Lock is held
  // meanwhile; being recursive, it lets the handler call back into the messenger on this thread.
  if (OnUserChange) OnUserChange(this, list == &ForwardList ? 0 : 3, user);
  list->Delete(index);
}

void TMSNMessenger::ProcessPresence(const std::string& word, const std::vector<std::string>& f) {
  // FLN <address>; ILN <id> <status> <address> <name>; NLN <status> <address> <name>
  const size_t needed = word == "FLN" ? 2 : word == "ILN" ? 5 : 4;
  if (f.size() < needed) {
    ReportError(word == "ILN" ? "Could not process ILN command."
                              : "Could not process " + word + " command, Count");
    return;
  }
  // Only ILN carries a transaction number, which moves its address one field further than in NLN.
  const std::string& address = word == "FLN" ? f[1] : word == "ILN" ? f[3] : f[2];
  TMSNUser* user = nullptr;
  {
    const std::lock_guard<std::recursive_mutex> hold(Lock);
    const int index = ForwardList.IndexOfAddress(address);
    // Presence of someone who is not on the forward list is ignored without an error.
    if (index < 0) return;
    user = ForwardList.Items(index);
    if (word == "FLN") {
      // FLN brings no status word, so the index is set directly.
      user->Status = 1;
    } else if (word == "ILN") {
      user->Status = XMLMessenger::StatusIndex(f[2]);
    } else {
      user->FriendlyName = XMLMessenger::URLDecode(f[3]);
      user->Status = XMLMessenger::StatusIndex(f[1]);
    }
  }
  if (OnUserChange) OnUserChange(this, 0, user);
}

// ---- the process's messenger ------------------------------------------------------------------

namespace XMLMessenger {

// Null until CheckMessenger has created the messenger. The pointer is borrowed and stays valid
// until ReleaseMessenger.
TMSNMessenger* Messenger() {
  const std::lock_guard<std::mutex> hold(messengerLock);
  return messenger;
}

void ReleaseMessenger() {
  TMSNMessenger* released = nullptr;
  {
    const std::lock_guard<std::mutex> hold(messengerLock);
    // Taken out under the lock but deleted after it. The destructor waits for the reader thread,
    // and a handler there that calls Messenger would otherwise block on messengerLock for good.
    std::swap(released, messenger);
  }
  delete released;
}

// Creates the messenger on the first call and reuses it later. Host, user, password and initialize
// matter for that first call alone; later calls just connect again when no login exists or is
// under way.
bool CheckMessenger(const std::string& host, const std::string& port, const std::string& daLogin,
                    bool wait, const std::string& password, const std::string& userName,
                    const std::function<void(TMSNMessenger&)>& initialize) {
  // Missing credentials are no error: the result is false and no messenger is created.
  if (userName.empty() || password.empty()) return false;
  try {
    // Held through the connect, so that two requests never log in twice.
    const std::lock_guard<std::mutex> hold(messengerLock);
    if (messenger == nullptr) {
      auto created = std::make_unique<TMSNMessenger>();
      created->UserName = userName;
      created->Password = password;
      // Empty arguments leave the defaults set by the constructor.
      if (!host.empty()) created->Socket.RemoteHost = host;
      if (!port.empty()) created->Socket.RemotePort = port;
      if (!daLogin.empty()) created->DALogin = daLogin;
      // Runs with messengerLock held, which is not recursive, so initialize must use the reference
      // it gets and not call Messenger.
      if (initialize) initialize(*created);
      // Stored before connecting, so a failed connect keeps the configured messenger and the next
      // call tries again with it.
      messenger = created.release();
    }
    if (!messenger->LoggedIn && !messenger->LoggingIn) messenger->Connect(wait);
    return true;
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "XMLMessenger.CheckMessenger");
  } catch (const std::exception& e) {
    // Wrapped in Exception so that other standard errors leave by the same route.
    XMLUtils::Reraise(Exception(e.what()), "XMLMessenger.CheckMessenger");
  }
}

}  // namespace XMLMessenger

}  // namespace zolt
