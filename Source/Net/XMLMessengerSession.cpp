// TMSNSession: one conversation on a switchboard server.

#include <algorithm>

#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLClassesBuffer.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Net/XMLMessenger.h"

namespace zolt {

namespace {

// Runs one conversation on a switchboard. Connect opens the socket on the caller's thread and logs
// in with USR (inviting) or ANS (answering); from then on the socket's thread drives the session
// through Read, which passes each complete item to ProcessLine or ProcessMessage under Lock. When
// inviting, the USR reply leads to one CAL per recipient, and each JOI reaches DoUserJoined, which
// sends the queued messages once nobody is awaited. Handlers that end the session only set
// freeRequested_; FreeIfAsked deletes it after Lock is released.
constexpr const char* kCategory = "TMSNSession";
constexpr int kReadSize = 4096;
// The headers of every plain-text message sent.
constexpr const char* kMessageHeaders =
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "X-MMS-IM-Format: FN=Microsoft%20Sans%20Serif; EF=; CO=0; CS=0; PF=22\r\n"
    "\r\n";

// The global pointer is loaded once, so the test and the call use the same log; without a log the
// text is dropped.
void Trace(int level, std::string_view text) {
  if (TTraceLog* log = TraceLog.load()) log->WriteLine(nullptr, level, kCategory, text);
}

std::string CommaText(const std::vector<std::string>& fields) {
  TWideStrings list;
  for (const std::string& field : fields) list.Add(field);
  return list.CommaText();
}

}  // namespace

using XMLMessenger::Trimmed;

// The handlers capture this, so the destructor has to unhook them or hand the socket to its thread
// before the session's memory goes.
TMSNSession::TMSNSession() : socket_(std::make_unique<TXMLSocket>()) {
  socket_->SocketMode = 2;
  socket_->OnRead = [this](TObject* thread, TXMLSocket* socket) { Read(thread, socket); };
  socket_->OnError = [this](TObject* thread, TXMLSocket* socket, const std::exception& error) {
    SocketError(thread, socket, error);
  };
  socket_->OnDisconnected = [](TObject*, TXMLSocket*) {};
}

TMSNSession::~TMSNSession() {
  // Set first: the loop in Read then stops at its next item, and a CloseAndFree reached from here
  // on closes directly instead of asking for a second free.
  State = 6;
  try {
    Close();
  } catch (const std::exception& e) {
    if (TraceWarningOn) Trace(2, std::string("Destroy - ") + e.what());
  }
  if (handingTo_ != nullptr) {
    // Freed by its own reader thread, which still runs the socket's loop: the thread frees the
    // socket once it has left it, and calls no handler any more.
    handingTo_->OwnsSocket = true;
    socket_.release();
  } else {
    // Close waited for the reader thread: nothing calls the handlers any more.
    socket_->OnRead = nullptr;
    socket_->OnError = nullptr;
  }
  // Comes after Close, which does nothing without a messenger.
  if (Messenger != nullptr) Messenger->DetachSession(this);
}

void TMSNSession::AddRecipient(std::string_view address) {
  if (address.empty()) return;
  const std::lock_guard<std::recursive_mutex> hold(Lock);
  // Only the name is lower-cased, because ProcessJOI compares it with a lower-cased address;
  // Recipients keeps the spelling given. "Ann" gives UserAddress "ann" and the recipient "Ann".
  if (UserAddress.empty()) UserAddress = WideLowerCase(address);
  if (Recipients.IndexOf(address) < 0) Recipients.Add(address);
}

void TMSNSession::AddPendingRecipient(std::string_view address) {
  if (address.empty()) return;
  // Nothing is sent here. The address is called by the next DoUserJoined that finds
  // WaitingRecipients empty.
  const std::lock_guard<std::recursive_mutex> hold(Lock);
  if (Recipients.IndexOf(address) < 0 && PendingRecipients.IndexOf(address) < 0)
    PendingRecipients.Add(address);
}

void TMSNSession::Connect(const std::string& host, const std::string& port, int32_t number,
                          bool invite, const std::string& ticket) {
  // After a successful return the state is still 2, as Lock is held until then; DoConnected sets 3
  // when the ANS reply or the JOI of the named user is handled.
  State = 2;
  // Before the lock: Close waits for the reader thread, which takes the lock for every line.
  if (socket_->Connected()) Close();
  // The replies to the login are handled only once the login is done with the session: the
  // reader thread may free it on one of them.
  const std::lock_guard<std::recursive_mutex> hold(Lock);
  try {
    // Host, port, ticket and number must be in place before StartInvite or StartAnswer, because
    // Login opens the socket and writes Ticket and SessionID into its command.
    socket_->RemoteHost = host;
    socket_->RemotePort = port;
    Ticket = ticket;
    SessionID = number;
    if (invite)
      StartInvite();
    else
      StartAnswer();
  } catch (const std::exception& e) {
    State = 5;
    ReportError(std::string("Connect - ") + e.what());
  }
}

void TMSNSession::StartInvite() {
  Invite = true;
  {
    const std::lock_guard<std::recursive_mutex> hold(Lock);
    // A working copy: DoUserJoined takes out each address that joins, while Recipients stays whole
    // for the CAL commands of ProcessUSR.
    WaitingRecipients.Assign(Recipients);
  }
  if (!socket_->Connected()) Login();
}

void TMSNSession::StartAnswer() {
  // Makes Login send ANS with SessionID. WaitingRecipients is left alone, since answering calls
  // nobody.
  Invite = false;
  if (!socket_->Connected()) Login();
}

// Does nothing without a messenger, which supplies the user name. With user "ann", ticket "T",
// number 42 and a fresh counter, the line sent is "USR 1 ann T" or "ANS 1 ann T 42".
void TMSNSession::Login() {
  if (Messenger == nullptr) return;
  socket_->LogTag = UserAddress;
  socket_->Connect();
  if (TraceInfoOn) Trace(3, "Connected - " + UserAddress);
  if (Invite)
    Command("USR", Messenger->UserName + " " + Ticket);
  else
    Command("ANS", Messenger->UserName + " " + Ticket + " " + std::to_string(SessionID));
}

void TMSNSession::SendMessage(std::string_view text) {
  if (Messenger == nullptr || !socket_->Connected()) return;
  const std::string payload = kMessageHeaders + std::string(text);
  // The length counts bytes, headers included: the headers take 132, so "Hi" gives 134. The
  // payload gets no CR LF after it, as the receiver relies on that count. The command bypasses
  // SendCommand and so leaves no entry waiting for an answer.
  const std::string command =
      "MSG " + transactions_.NextID() + " N " + std::to_string(payload.size()) + "\r\n" + payload;
  socket_->SendBytes(command.data(), static_cast<int>(command.size()), 0);
  Log(1, Trimmed(command));
}

// Disconnect waits for the reader thread, which needs Lock for its lines, so another thread must
// not hold Lock when it calls this while connected.
void TMSNSession::Close() {
  if (Messenger == nullptr) return;
  if (socket_->Connected()) {
    if (TraceInfoOn) Trace(3, "Disconnecting " + UserAddress);
    try {
      SendCommand("OUT", true);
    } catch (const std::exception&) {
      // The switchboard may have gone already: the connection ends all the same.
    }
    socket_->Disconnect();
  }
  // Done after the disconnect, so that neither an old transaction id nor half a line of the old
  // connection can mix with the next one. DoClosed follows even when the socket was closed
  // already.
  transactions_.Reset();
  reader_.Clear();
  DoClosed();
}

void TMSNSession::Command(std::string_view word, std::string_view rest, bool asLine) {
  // SendCommand records the text under the counter's current value, so no other id may be taken
  // between this line and that call, or the reply would not find its entry.
  std::string text = std::string(word) + " " + transactions_.NextID();
  if (!rest.empty()) text += " " + std::string(rest);
  SendCommand(text, asLine);
}

void TMSNSession::SendCommand(std::string_view text, bool asLine) {
  // Recorded before the bytes leave, so that even an immediate reply finds its entry.
  transactions_.Record(text);
  const std::string bytes = asLine ? std::string(text) + "\r\n" : std::string(text);
  socket_->SendBytes(bytes.data(), static_cast<int>(bytes.size()), 0);
  Log(1, Trimmed(text));
}

bool TMSNSession::CheckTransaction(std::string_view command, std::string_view transactionID) {
  // Take removes the entry, so a second reply with the same id is reported as an error.
  if (transactions_.Take(transactionID)) return true;
  ReportError("Could not process " + std::string(command) + " command.");
  return false;
}

void TMSNSession::ReportError(std::string_view text) {
  const std::string message =
      "MSN error in session with " + UserAddress + " - " + std::string(text);
  if (TraceErrorOn) Trace(1, message);
  if (OnError) OnError(this, message);
}

void TMSNSession::Log(int direction, std::string_view text) {
  // Masked once, ahead of both outputs, so the trace and OnLog get the same text without the
  // tickets of USR and ANS.
  const std::string masked = XMLMessenger::MaskSecrets(text);
  if (TraceDetailOn)
    Trace(4, (direction == 0 ? "Read - " : "Write - ") + UserAddress + " - " + masked);
  if (OnLog) OnLog(this, direction, masked);
}

void TMSNSession::DoClosed() {
  if (OnClosed) OnClosed(this);
}

void TMSNSession::DoConnected() {
  // Set before the event, so the handler already sees a ready session.
  State = 3;
  if (OnConnected) OnConnected(this, UserAddress, Tag);
}

void TMSNSession::DoDisconnected() {
  State = 4;
  if (OnDisconnected) OnDisconnected(this, UserAddress, Tag);
}

void TMSNSession::DoUserJoined(const std::string& address, const std::string& name) {
  const std::lock_guard<std::recursive_mutex> hold(Lock);
  if (OnUserJoined) OnUserJoined(this, address, name);
  // With A and B awaited, A's join returns below because B is left, and B's join goes on to the
  // queues. Later joins find the list empty and send whatever was queued since.
  const int waiting = WaitingRecipients.IndexOf(address);
  if (waiting >= 0) WaitingRecipients.Delete(waiting);
  if (WaitingRecipients.Count() > 0) return;
  // Every called recipient is here: each message goes once, each pending address is called once.
  while (PendingMessages.Count() > 0) {
    const std::string text = PendingMessages.Strings(0);
    // Taken out before sending: if the send raises, the next join continues with the following
    // message instead of repeating this one.
    PendingMessages.Delete(0);
    SendMessage(text);
  }
  if (TraceInfoOn) Trace(3, "Message sent to " + UserAddress);
  while (PendingRecipients.Count() > 0) {
    const std::string pending = PendingRecipients.Strings(0);
    PendingRecipients.Delete(0);
    // These addresses do not enter WaitingRecipients, so later messages do not wait for them.
    Command("CAL", pending);
  }
  if (QuitSession) CloseAndFree();
}

// ---- reading ----------------------------------------------------------------------------------

void TMSNSession::CloseAndFree() {
  // Deleting here would destroy Lock while the running handler holds it, along with the reader
  // state it still uses, hence only a mark.
  if (State == 6)
    Close();  // being destroyed already
  else
    freeRequested_ = true;  // the destructor closes
}

void TMSNSession::Read(TObject* thread, TXMLSocket* socket) {
  TBuffer buffer;
  buffer.SetCapacity(kReadSize);
  if (socket->Receive(buffer, kReadSize, 0) <= 0) return;
  const std::string chunk = buffer.AsAnsiString();
  {
    const std::lock_guard<std::recursive_mutex> hold(Lock);
    for (const detail::TMSNReader::TItem& item : reader_.Feed(chunk)) {
      // Items left in the same chunk are dropped once the session is ending, for example lines
      // after the BYE of the last participant.
      if (freeRequested_ || State == 6) break;
      const std::string line = Trimmed(item.line);
      if (item.isMessage) {
        Log(0, line + ", Data: " + item.payload);
        ProcessMessage(XMLMessenger::Split(line, " "), item.payload);
      } else {
        Log(0, line);
        ProcessLine(line);
      }
    }
  }
  // Must stay outside the block above, where Lock is released. The session may be gone on return,
  // so no member may be used afterwards.
  FreeIfAsked(thread);
}

void TMSNSession::SocketError(TObject* thread, TXMLSocket* socket,
                              const std::exception& /*error*/) {
  {
    const std::lock_guard<std::recursive_mutex> hold(Lock);
    if (TraceErrorOn) Trace(1, "Socket error in session with " + UserAddress);
    if (OnSocketError) OnSocketError(thread, socket);
    // Any socket error ends the session; there is no reconnect.
    CloseAndFree();
  }
  FreeIfAsked(thread);
}

void TMSNSession::FreeIfAsked(TObject* thread) {
  if (!freeRequested_) return;
  uint8_t state = State;
  // Whoever sets State 6 first frees the session.
  if (state == 6 || !State.compare_exchange_strong(state, 6)) return;
  // Only the thread that runs this very socket is remembered. The destructor then leaves the
  // socket to it; otherwise it frees the socket itself.
  if (auto* reader = dynamic_cast<TXMLSocketThread*>(thread);
      reader != nullptr && reader->Socket == socket_.get())
    handingTo_ = reader;
  // Requires a session created with new.
  delete this;
}

void TMSNSession::ProcessLine(const std::string& line) {
  const std::vector<std::string> f = XMLMessenger::Split(line, " ");
  if (f.empty()) return ReportError("Could not process Session command: ");
  const std::string& word = f[0];
  const size_t n = f.size();
  const std::string id = n > 1 ? f[1] : "";
  if (!XMLMessenger::IsCommand(word)) {
    // A numeric first word is an error reply and ends the session, while an unknown word is only
    // reported.
    if (XMLMessenger::IsNumber(word)) {
      if (TraceDetailOn) Trace(4, "CommandERR - " + CommaText(f));
      CloseAndFree();
    } else {
      ReportError("Could not process Session command: " + word);
    }
    return;
  }
  if (word == "USR") {
    // Field counts are checked before any indexing: "USR 1 OK ann Ann" gives n = 5, just enough
    // for f[4].
    if (n <= 4) return ReportError("Could not process Session USR command. Invalid ParamCount");
    if (CheckTransaction(word, id)) ProcessUSR(f);
  } else if (word == "CAL") {
    if (n <= 3) return ReportError("Could not process Session CAL command.");
    // "CAL 2 RINGING 42" sets SessionID to 42; a field that is no number sets -1.
    if (CheckTransaction(word, id)) SessionID = XMLUtils::StrToIntDef(f[3], -1);
  } else if (word == "ANS") {
    if (n <= 1) return ReportError("Could not process Session ANS command.");
    if (!CheckTransaction(word, id)) return;
    if (n > 2 && f[2] == "OK")
      DoConnected();
    else
      ReportError("Could not process Session ANS command.");
  } else if (word == "IRO") {
    if (n <= 5) return ReportError("Could not process Session IRO command.");
    // The roster lines answer the ANS command, whose entry waits for its final "ANS n OK".
    if (!transactions_.Has(id)) return ReportError("Could not process Session IRO command.");
    ProcessIRO(f);
  } else if (word == "JOI") {
    if (n <= 2) return ReportError("Could not process Session JOI command.");
    ProcessJOI(f);
  } else if (word == "BYE") {
    if (n <= 1) return ReportError("Could not process Session BYE command.");
    ProcessBYE(f);
  } else if (word == "NAK") {
    // No transaction check, because SendMessage records no entry.
    if (OnNak) OnNak(this, f);
  } else if (word == "XFR") {
    if (TraceDetailOn) Trace(4, "CommandXFR - " + CommaText(f));
  } else {
    ReportError("Could not process Session command.");
  }
}

void TMSNSession::ProcessUSR(const std::vector<std::string>& f) {
  if (f[2] != "OK") return ReportError("Could not process Session USR command. not OK.");
  if (f[3] != Messenger->UserName)
    return ReportError("Could not process Session USR command. Invalid UserName.");
  // The name arrives escaped, so "Ann%20B" is decoded to "Ann B" before comparing. Any mismatch is
  // reported and nobody is called.
  if (XMLMessenger::URLDecode(f[4]) != Messenger->FriendlyName)
    return ReportError("Could not process Session USR command. Invalid DisplayName.");
  if (!Invite) return;
  if (Recipients.Count() == 0) Recipients.Add(UserAddress);
  // Each CAL takes its own id: after "USR 1", two recipients give "CAL 2" and "CAL 3".
  for (int i = 0; i < Recipients.Count(); ++i) Command("CAL", Recipients.Strings(i));
}

void TMSNSession::ProcessIRO(const std::vector<std::string>& f) {
  const int index = XMLUtils::StrToIntDef(f[2], 0);
  const int total = XMLUtils::StrToIntDef(f[3], -1);
  if (index == 1 && total != -1) Participants.Clear();
  auto* user = new TMSNUser;
  user->Address = f[4];
  user->FriendlyName = XMLMessenger::URLDecode(f[5]);
  Participants.Add(user);
}

void TMSNSession::ProcessJOI(const std::vector<std::string>& f) {
  const std::string address = WideLowerCase(XMLMessenger::URLDecode(f[1]));
  const std::string name = XMLMessenger::URLDecode(f[2]);
  if (address == UserAddress) DoConnected();
  auto* user = new TMSNUser;
  user->Address = address;
  user->FriendlyName = name;
  // Added before DoUserJoined, so its handlers find the newcomer in Participants, which owns the
  // object.
  Participants.Add(user);
  DoUserJoined(address, name);
}

void TMSNSession::ProcessBYE(const std::vector<std::string>& f) {
  const int index = Participants.IndexOfAddress(f[1]);
  if (index >= 0) {
    // Raised before the delete, so the handler can still look the user up.
    if (OnUserLeft) OnUserLeft(this, f[1]);
    Participants.Delete(index);
  }
  if (Participants.Count() == 0) CloseAndFree();
}

void TMSNSession::ProcessMessage(const std::vector<std::string>& f, const std::string& payload) {
  if (f.size() < 4) return ReportError("Could not process Session MSG command.");
  const std::string& sender = f[1];
  const std::string name = XMLMessenger::URLDecode(f[2]);
  if (XMLMessenger::MIMEVersion(payload) != "1.0")
    return ReportError("Could not process Session MSG command, Version");
  const std::string type = XMLMessenger::ContentType(payload);
  if (type == "text/x-msmsgscontrol") {
    if (OnTyping) OnTyping(this, sender, name);
  } else if (type == "text/plain") {
    // Compared exactly: "utf-8" is reported and dropped.
    if (XMLMessenger::Charset(payload) != "UTF-8")
      return ReportError("Could not process Session MSG command, UTF");
    if (OnMessageRaw) OnMessageRaw(this, sender, payload, name);
    // The raw event gets headers and body, this one the body alone, where each line ends with CR
    // LF: "Hi" arrives as "Hi" plus CR LF.
    if (OnMessage) OnMessage(this, sender, XMLMessenger::BodyPart(payload), name);
  }
}

}  // namespace zolt
