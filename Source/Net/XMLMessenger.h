#pragma once
// The MSN Messenger client (protocol MSNP8): TMSNMessenger keeps one connection to the service's
// notification server, logs in with a Passport 1.4 ticket fetched over HTTPS, answers the
// server's challenges, keeps the contact lists and presence the server reports, and obtains a
// switchboard for each conversation (TMSNSession) that wants one. A TMSNSession is one
// conversation on a switchboard: it logs in with the ticket, calls its recipients, sends its
// queued messages once every called recipient has joined and reports what the switchboard says.
// The unit also holds the protocol's command words, its error codes and the text routines shared
// by both.
//
// Settings. The Passport nexus (NexusURL), the messenger site named in the Passport request
// (SiteURL), the client key and the product id of the challenge answer (ClientKey, ProductID)
// are fields that the owner fills from the settings IM_NexusURL, IM_SiteURL, IM_ClientKey and
// IM_ProductID before the first login; CAFile (IM_CAFile, optional) names the certificates that
// the Passport servers' certificates are checked against (the system's when empty). A login
// without one of the four fails through ReportError.
//
// Errors. Protocol problems never raise: they are reported (the trace at error level and
// OnError) with the texts "MSN error for <user> - ..." and "MSN error in session with <address>
// - ...", and the line is dropped. A socket failure disconnects the messenger and ends a
// session. Only the first connect of CheckMessenger raises, with the context
// "XMLMessenger.CheckMessenger".
//
// Text. Everything on the wire is UTF-8, lines and payloads alike; payload lengths count bytes.
// Bytes after the last CR LF of a read, and a MSG payload split across reads, wait for the next
// read. Secrets never reach the trace or OnLog: the Passport password and ticket, and the
// switchboard tickets, appear as "...".
//
// Threads. Lines are handled on each socket's reader thread; CheckMessenger, OpenSession and
// FindSession run on request threads. The messenger's Lock guards Sessions, WaitingSessions,
// SentCommands, the counters and FindSession; a session's Lock guards its lists and is held
// while its lines are handled. Neither lock is held while a socket is connected or waited for.
// A session frees itself on its reader thread (last participant gone, error reply, socket
// error, QuitSession once its work is done); its socket is then freed by that thread when it
// ends. Every wait is bounded by the socket's Timeout (LoginTimeout for a waiting login).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/Objects.h"
#include "Source/Core/WideStrings.h"
#include "Source/Net/XMLSocket.h"

namespace zolt {

class TMSNMessenger;
class TMSNSession;

// One contact.
class TMSNUser : public TObject {
 public:
  std::string Address;
  std::string FriendlyName;  // decoded
  int32_t Status = 1;        // a presence index (XMLMessenger::StatusIndex)
};

// A list that owns its users: Clear, Delete and Remove free them, and so does the destructor.
class TMSNUsers {
 public:
  TMSNUsers() = default;
  TMSNUsers(const TMSNUsers&) = delete;
  TMSNUsers& operator=(const TMSNUsers&) = delete;
  ~TMSNUsers() { Clear(); }

  int Add(TMSNUser* user);
  void Clear();
  void Delete(int index);
  int IndexOf(const TMSNUser* user) const;
  // The index of the first user with that address (compared without regard to ASCII case); -1.
  int IndexOfAddress(std::string_view address) const;
  TMSNUser* Items(int index) const;
  // Frees the user and takes it out of the list; its former index, -1 when absent.
  int Remove(TMSNUser* user);
  int Count() const noexcept { return static_cast<int>(items_.size()); }

 private:
  std::vector<TMSNUser*> items_;
};

namespace XMLMessenger {

// The presence index of a word ("NLN" 0, "FLN" 1, "HDN" 2, "BSY" 3, "IDL" 4, "BRB" 5, "AWY" 6,
// "PHN" 7, "LUN" 8); any other word gives 1.
int StatusIndex(std::string_view word);
// The word of an index; "FLN" for an index outside 0..8.
std::string StatusWord(int index);
// The trimmed, upper-cased text is one of the 30 command words.
bool IsCommand(std::string_view text);
// The text of the first equal code of the 38; "Unknown error code" otherwise.
std::string ErrorText(std::string_view code);

// Empties list, then adds every piece between separators, empty pieces included, the text being
// read as if it ended with a separator; an empty text gives no piece.
void Split(std::string_view text, std::string_view separator, TWideStrings& list);
std::vector<std::string> Split(std::string_view text, std::string_view separator);
// The text without the control characters and blanks at either end.
std::string Trimmed(std::string_view text);
// The text before the first space (the whole text without a space).
std::string FirstWord(std::string_view text);
// Field 3 (from 0) of the trimmed line split at spaces, as an integer: the payload length of a
// MSG line; 0 when it is missing, not a number or negative.
int MessageLength(std::string_view line);
// Every character is a digit; the empty text counts as a number.
bool IsNumber(std::string_view text);
// The lines (split at CR LF) before / after the first empty line, each followed by CR LF.
std::string HeaderPart(std::string_view message);
std::string BodyPart(std::string_view message);
// The trimmed text after the colon of the first header line whose name is name; the first line
// without a colon ends the walk and is the result itself; empty when nothing matches.
std::string HeaderValue(std::string_view message, std::string_view name);
std::string MIMEVersion(std::string_view message);
// Content-Type up to its first ";".
std::string ContentType(std::string_view message);
// What follows the first ";" of Content-Type, trimmed, without a leading "charset=".
std::string Charset(std::string_view message);
// The 15 characters " \"#%<>[\\]^`{|}~" as "%XX" (upper-case hex); the rest unchanged.
std::string URLEncode(std::string_view text);
// The reverse for exactly those 15 escapes; a '%' and two characters forming none of them are
// dropped; a '%' with fewer than two characters after it stays.
std::string URLDecode(std::string_view text);
// The MD5 answer to a challenge: lower-case hex digest of challenge followed by clientKey.
std::string ChallengeAnswer(std::string_view challenge, std::string_view clientKey);
// A protocol line as it may be logged: the tickets of "USR n TWN S", of a switchboard USR or
// ANS, of XFR SB and RNG, and the password and from-PP item of Passport exchanges, as "...".
std::string MaskSecrets(std::string_view text);

// The process's one messenger, created on first use by CheckMessenger.
TMSNMessenger* Messenger();
// Frees the messenger (process end; tests). Not while another thread uses it.
void ReleaseMessenger();

// False when userName or password is empty. Otherwise creates the messenger when there is none
// yet (userName, password, and each only when not empty: the notification server's host and
// port, DALogin; then initialize, which sets the remaining fields); later calls change none of
// these. Then, when the messenger is neither logged in nor logging in, Connect (wait). Failures
// are raised again with the context "XMLMessenger.CheckMessenger".
bool CheckMessenger(const std::string& host, const std::string& port, const std::string& daLogin,
                    bool wait, const std::string& password, const std::string& userName,
                    const std::function<void(TMSNMessenger&)>& initialize = {});

}  // namespace XMLMessenger

namespace detail {

// What a notification or switchboard connection receives: the chunks read, cut into lines and
// MSG payloads. A partial line or payload waits for the next chunk.
class TMSNReader {
 public:
  struct TItem {
    std::string line;  // without CR LF
    bool isMessage = false;
    std::string payload;  // of a MSG line
  };
  // Appends chunk and returns the complete items, in order.
  std::vector<TItem> Feed(std::string_view chunk);
  void Clear() { pending_.clear(); }

 private:
  std::string pending_;
};

// The transaction counter and the commands that wait for their answer ("id=command" entries).
// Thread-safe.
class TMSNTransactions {
 public:
  // The counter incremented, as decimal text.
  std::string NextID();
  // Records text under the counter's current value.
  void Record(std::string_view text);
  // An answer to a recorded command: true, and the entry is taken out.
  bool Take(std::string_view id);
  // Whether a command waits under id (the entry stays).
  bool Has(std::string_view id) const;
  // Counter 0, no entry.
  void Reset();
  std::string Text() const;

 private:
  mutable std::mutex lock_;
  uint32_t counter_ = 0;
  TWideStrings sent_;
};

}  // namespace detail

class TMSNMessenger : public TObject {
 public:
  using TNotifyEvent = std::function<void(TObject* sender)>;
  using TMailEvent = std::function<void(TObject* sender, int inboxUnread, int foldersUnread)>;
  using TUserEvent = std::function<void(TObject* sender, int listKind, TMSNUser* user)>;
  using TTextEvent = std::function<void(TObject* sender, const std::string& text)>;
  using TSocketEvent = std::function<void(TObject* thread, TXMLSocket* socket)>;
  using TPrivacyEvent = std::function<void(TObject* sender, bool oldValue, bool newValue)>;
  using TLogEvent = std::function<void(TObject* sender, int direction, const std::string& text)>;
  using TRingEvent = std::function<void(TObject* sender, int sessionID,
                                        const std::string& friendlyName, const std::string& address,
                                        const std::string& ticket, const std::string& authKind,
                                        const std::string& port, const std::string& host)>;
  using TStatusEvent = std::function<void(TObject* sender, int oldIndex, int newIndex)>;
  using TSwitchboardEvent =
      std::function<void(TObject* sender, const std::string& host, const std::string& ticket,
                         const std::string& authKind, const std::string& port)>;

  TMSNMessenger();
  // Unhooks and disconnects the socket, then frees every session still attached.
  ~TMSNMessenger() override;
  TMSNMessenger(const TMSNMessenger&) = delete;
  TMSNMessenger& operator=(const TMSNMessenger&) = delete;

  TMSNUsers AllowList, BlockList, ForwardList, ReverseList;
  TXMLSocket Socket;    // the notification server: RemoteHost a default, RemotePort "1863"
  std::string DALogin;  // replaces the Passport login server named by the nexus when set
  std::string FriendlyName;
  std::atomic<bool> LoggedIn{false}, LoggingIn{false}, LoginRejected{false};
  int32_t LoginTimeout = 10000;  // ms
  std::string Password;
  std::atomic<bool> AllowByDefault{true};
  std::vector<TMSNSession*> WaitingSessions;  // oldest first; under Lock
  std::vector<TMSNSession*> Sessions;         // every session attached; under Lock
  std::atomic<uint8_t> Status{1};
  bool SyncLists = false;
  std::string UserName;
  // The settings of the Passport login and the challenge answer (see the header).
  std::string NexusURL, SiteURL, ClientKey, ProductID, CAFile;
  mutable std::recursive_mutex Lock;

  TNotifyEvent OnDisconnect, OnLogin, OnLoginRejected;
  TMailEvent OnMailNotification;
  TUserEvent OnUserChange;
  TTextEvent OnError, OnData;
  TSocketEvent OnSocketError;
  TPrivacyEvent OnPrivacyChange;
  TLogEvent OnLog;
  TRingEvent OnRing;
  TStatusEvent OnStatusChange;
  TSwitchboardEvent OnSwitchboard;

  // LogTag := UserName; socket Connect (raises); Login (wait).
  void Connect(bool wait);
  // Sends the VER line; with wait, waits in steps of 100 ms until logged in or rejected, or
  // LoginTimeout has passed.
  void Login(bool wait);
  void Disconnect();
  // Attaches the session (from another messenger too), makes it wait for a switchboard and asks
  // for one when logged in.
  void OpenSession(TMSNSession* session);
  // The first attached session named by address (lower-cased) that has exactly one recipient.
  TMSNSession* FindSession(std::string_view address);
  void RequestSwitchboard();
  // Only while connected: CHG with the presence word of index.
  void SetStatus(int index);
  // OnSwitchboard; the oldest waiting session gets the switchboard; another is asked for while
  // sessions still wait.
  virtual void DoSwitchboard(const std::string& host, const std::string& port,
                             const std::string& ticket, const std::string& authKind);

  // The transaction id taken, then text sent: with asLine followed by CR LF, else as raw bytes;
  // the entry id "=" text waits in SentCommands for the answer. Logged (masked) as written.
  void SendCommand(std::string_view text, bool asLine);
  // The transaction counter incremented, as decimal text.
  std::string NextTransactionID() { return transactions_.NextID(); }
  // An answered command: false (and "Could not process <command> command.") for an empty id or
  // one that waits for no answer.
  bool CheckTransaction(std::string_view command, std::string_view transactionID);
  // The entries "id=command" waiting for their answer, one per line.
  std::string SentCommandsText() const;
  void ProcessCommand(std::string_view line);
  void ReportError(std::string_view text);
  void Log(int direction, std::string_view text);

  // Removes a session from Sessions and WaitingSessions (a session's destructor calls it).
  void DetachSession(TMSNSession* session);

 protected:
  // Called with the fields of a reply; see the command table.
  void LoginAccepted();
  void LoginFailed();
  // The Passport 1.4 exchange for challenge: true with the ticket.
  bool Authenticate(const std::string& challenge, std::string& ticket);

 private:
  // Protocol messages from the service itself (mail notices).
  void ProcessMessage(const std::vector<std::string>& fields, const std::string& payload);
  void ProcessErrorReply(const std::vector<std::string>& fields);
  void ProcessUSR(const std::vector<std::string>& fields);
  void ProcessList(const std::vector<std::string>& fields);
  void ProcessListChange(const std::string& word, const std::vector<std::string>& fields);
  void ProcessPresence(const std::string& word, const std::vector<std::string>& fields);
  void SendUSRInitial(const std::string& id);
  // The settings of the login are all there; else reports the first one missing.
  bool CheckSettings();
  void Read(TObject* thread, TXMLSocket* socket);
  void SocketError(TObject* thread, TXMLSocket* socket, const std::exception& error);
  // Under Lock: word, a space, the next transaction id and (when not empty) a space and rest,
  // sent as SendCommand does.
  void Command(std::string_view word, std::string_view rest, bool asLine = true);

  detail::TMSNTransactions transactions_;
  detail::TMSNReader reader_;
  uint32_t switchboardCounter_ = 0;  // under Lock
  // Changes at every Disconnect: lines of a connection left behind are not handled.
  std::atomic<uint32_t> connection_{0};
};

class TMSNSession : public TObject {
 public:
  using TNotifyEvent = std::function<void(TObject* sender)>;
  using TTextEvent = std::function<void(TObject* sender, const std::string& text)>;
  using TStateEvent =
      std::function<void(TObject* sender, const std::string& userAddress, int32_t tag)>;
  using TJoinEvent = std::function<void(TObject* sender, const std::string& address,
                                        const std::string& friendlyName)>;
  using TLeftEvent = std::function<void(TObject* sender, const std::string& address)>;
  using TSocketEvent = std::function<void(TObject* thread, TXMLSocket* socket)>;
  using TMessageEvent = std::function<void(TObject* sender, const std::string& address,
                                           const std::string& text, const std::string& name)>;
  using TNakEvent = std::function<void(TObject* sender, const std::vector<std::string>& fields)>;
  using TLogEvent = std::function<void(TObject* sender, int direction, const std::string& text)>;
  using TTypingEvent = std::function<void(TObject* sender, const std::string& address,
                                          const std::string& friendlyName)>;

  TMSNSession();
  // State 6; the socket's handlers unhooked; Close; the session leaves its messenger.
  ~TMSNSession() override;
  TMSNSession(const TMSNSession&) = delete;
  TMSNSession& operator=(const TMSNSession&) = delete;

  bool QuitSession = false;
  std::string Ticket;
  TWideStrings Recipients, WaitingRecipients, PendingMessages, PendingRecipients;
  int32_t SessionID = 0;
  bool Invite = true;
  TMSNMessenger* Messenger = nullptr;
  // 0 new, 1 waiting for a switchboard, 2 connecting, 3 ready, 4 disconnected, 5 connection
  // failed, 6 being destroyed.
  std::atomic<uint8_t> State{0};
  std::string UserAddress;
  int32_t Tag = 0;
  TMSNUsers Participants;
  // Guards the lists above; held while the session handles its lines. A thread that adds
  // messages or recipients to a session that may already be connecting holds it.
  mutable std::recursive_mutex Lock;

  TNotifyEvent OnClosed;
  TTextEvent OnError;
  TStateEvent OnConnected, OnDisconnected;
  TJoinEvent OnUserJoined;
  TLeftEvent OnUserLeft;
  TSocketEvent OnSocketError;
  TMessageEvent OnMessage, OnMessageRaw;
  TNakEvent OnNak;
  TLogEvent OnLog;
  TTypingEvent OnTyping;

  // The first address given (lower-cased) names the session; an address joins Recipients once.
  void AddRecipient(std::string_view address);
  // Joins PendingRecipients unless empty, a recipient or already pending.
  void AddPendingRecipient(std::string_view address);
  // State 2; connects to the switchboard and logs in (USR with invite, else ANS), under Lock. A
  // failure sets State 5 and is reported, not raised.
  void Connect(const std::string& host, const std::string& port, int32_t number, bool invite,
               const std::string& ticket);
  void StartInvite();
  void StartAnswer();
  void Login();
  // Only with a messenger and an open socket: one plain-text message (UTF-8).
  void SendMessage(std::string_view text);
  void Close();
  void SendCommand(std::string_view text, bool asLine);
  bool CheckTransaction(std::string_view command, std::string_view transactionID);
  void ReportError(std::string_view text);
  void Log(int direction, std::string_view text);
  bool SocketConnected() const { return socket_ != nullptr && socket_->Connected(); }
  // The socket, for its settings (Timeout) before Connect.
  TXMLSocket& Socket() { return *socket_; }

  virtual void DoClosed();
  virtual void DoUserJoined(const std::string& address, const std::string& name);
  virtual void DoConnected();
  virtual void DoDisconnected();

 private:
  void Read(TObject* thread, TXMLSocket* socket);
  void SocketError(TObject* thread, TXMLSocket* socket, const std::exception& error);
  void ProcessLine(const std::string& line);
  void ProcessMessage(const std::vector<std::string>& fields, const std::string& payload);
  void ProcessUSR(const std::vector<std::string>& fields);
  void ProcessJOI(const std::vector<std::string>& fields);
  void ProcessBYE(const std::vector<std::string>& fields);
  void ProcessIRO(const std::vector<std::string>& fields);
  // Being destroyed: Close; else the handler that runs frees the session (and so closes it)
  // once it is done with it.
  void CloseAndFree();
  // The end of a handler: frees the session when asked to, handing the socket to thread.
  void FreeIfAsked(TObject* thread);
  void Command(std::string_view word, std::string_view rest, bool asLine = true);

  std::unique_ptr<TXMLSocket> socket_;
  detail::TMSNTransactions transactions_;
  detail::TMSNReader reader_;
  bool freeRequested_ = false;             // on the reader thread
  TXMLSocketThread* handingTo_ = nullptr;  // the thread that frees the socket
};

}  // namespace zolt
