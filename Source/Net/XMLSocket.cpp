/*
 * Wraps a socket for connecting, sending, line-wise reading and accepting, with optional TLS and
 * an optional reader thread that calls the event handlers. Reads pass through readAhead_, which
 * ReceiveLn fills in large pieces and RawReceive empties before it asks the socket. A reader
 * thread frees itself, so other threads wait on its shared TThreadEnd and not on the thread
 * object. threadLock_ guards the thread pointer and the ends to wait for, clientsLock_ the
 * accepted clients; waits are made with neither held by the waiting code here.
 */
#include "Source/Net/XMLSocket.h"

#include <arpa/inet.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>

#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"
#include "platform/os/NumberFormat.h"

namespace zolt {

namespace ws = platform::sockets;

namespace {

// Bytes asked of the socket at once while a line is read.
constexpr int kReadChunk = 65536;
// A read at least this large looks like a stream: the next one is tried without a wait first.
constexpr int kStreamRead = 1024;
// A peer that never ends its line or its reply would otherwise have it held in memory whole.
constexpr size_t kMaxLineBytes = 1024 * 1024;
constexpr size_t kMaxReplyBytes = 1024 * 1024;

void Trace(int level, std::string_view category, std::string_view text) {
  if (TTraceLog* log = TraceLog.load()) log->WriteLine(nullptr, level, category, text);
}

// Sleeps up to ms, waking early when stop() says so.
template <class Stop>
void SleepUnless(int ms, Stop stop) {
  // Sleeps in steps of at most 50 ms and asks stop before each: 120 ms become 50, 50 and 20.
  for (int slept = 0; slept < ms && !stop(); slept += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, ms - slept)));
}

// The unit's start and end: Winsock and its error table.
struct TWinsockUnit {
  TWinsockUnit() {
    XMLSocket::StartWinsock();
    // Building the table here makes it complete before this object is, so at exit it is destroyed
    // after it.
    XMLSocket::WSAErrorNames();
  }
  // An exception leaving a destructor would end the program, so a failing stop is dropped.
  ~TWinsockUnit() {
    try {
      XMLSocket::StopWinsock();
    } catch (...) {
    }
  }
};
const TWinsockUnit winsockUnit;

// True for "250" and "-1"; false for "000", "25x", a lone sign and an empty text.
bool IsNonZeroInteger(std::string_view text) {
  size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
  if (i == text.size()) return false;
  bool nonZero = false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    nonZero = nonZero || text[i] != '0';
  }
  return nonZero;
}

}  // namespace

// ---- unit routines ----------------------------------------------------------------------------

namespace XMLSocket {

// The static is set up once, on the first call, even when several threads arrive together, and it
// keeps the returned map alive.
IXMLContext2& WSAErrorNames() {
  static const platform::automation::Ref<TXMLHashMap> names = [] {
    platform::automation::Ref<TXMLHashMap> map = platform::automation::MakeRef<TXMLHashMap>();
    for (int i = 0; i < ws::kWinsockErrorCount; ++i)
      map->SetValue(std::to_string(ws::kWinsockErrors[i].Number), ws::kWinsockErrors[i].Name);
    return map;
  }();
  return *names;
}

void StartWinsock() {
  if (ws::WSAStartup() != 0) throw ESocketError("WSAStartup");
}

void StopWinsock() {
  if (ws::WSACleanup() != 0) throw ESocketError("WSACleanup");
}

// INADDR_NONE has the same value as the broadcast address, which therefore counts as no address
// here.
bool IsIPAddress(std::string_view text) {
  return ws::InetAddr(platform::os::Utf8ToAnsi(text)) != INADDR_NONE;
}

std::string SocketErrorText(int error) {
  std::string name = WSAErrorNames().GetValue(std::to_string(error));
  return name.empty() ? "Socket error #" + std::to_string(error) : name;
}

// Must come directly after the failing call, because the error text is made from the last socket
// error, which another call could replace.
int CheckSocketResult(int result) {
  if (result != ws::SOCKET_ERROR) return result;
  throw ESocketError(SocketErrorText(ws::WSAGetLastError()));
}

// An empty host means any local address. A text that starts with a digit is read as an address and
// is not looked up as a name; an empty result means that the host is unknown.
std::string ResolveHost(std::string_view host) {
  if (host.empty()) return "0.0.0.0";
  const std::string text = platform::os::Utf8ToAnsi(host);
  if (text[0] < '0' || text[0] > '9') {
    uint32_t address = 0;
    return ws::GetHostByName(text, address) ? ws::InetNtoa(address) : "";
  }
  return ws::InetAddr(text) != INADDR_NONE ? text : "";
}

// Service names are tried first, so "smtp" can give 25. The digits are then checked by hand
// because stol would accept "25x" as 25.
uint16_t ServicePort(std::string_view port) {
  if (port.empty()) return 0;
  const std::string text(port);
  uint16_t found = 0;
  if (ws::GetServByName(text, found)) return found;
  size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  bool digits = i < text.size();
  for (; i < text.size(); ++i) digits = digits && text[i] >= '0' && text[i] <= '9';
  if (!digits || text.size() > 11)
    throw platform::os::EConvertError("'" + text + "' is not a valid integer value");
  return static_cast<uint16_t>(std::stol(text));
}

// An empty host leaves the address zero, which for Listen means every local interface.
sockaddr_in FillSockAddr(std::string_view host, std::string_view port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (!host.empty()) {
    const std::string resolved = ResolveHost(host);
    // An unresolved host would otherwise become inet_addr("") - the broadcast address.
    if (resolved.empty()) throw ESocketError(SocketErrorText(ws::WSAHOST_NOT_FOUND));
    address.sin_addr.s_addr = ws::InetAddr(resolved);
  }
  address.sin_port = htons(ServicePort(port));
  return address;
}

std::string AnsiBytes(std::string_view text) {
  // The loop variable is unsigned because a signed char would never reach 0x80.
  for (unsigned char c : text)
    if (c >= 0x80) return platform::os::Utf8ToAnsi(text);
  return std::string(text);  // ASCII is the same in both
}

std::string LocalHostName() {
  std::string name;
  CheckSocketResult(ws::GetHostName(name));
  return name;
}

}  // namespace XMLSocket

// ---- thread end signal ------------------------------------------------------------------------

void TThreadEnd::Signal() {
  // Set under the lock so that a waiter cannot miss it between testing done_ and going to sleep.
  const std::lock_guard<std::mutex> hold(lock_);
  done_ = true;
  ended_.notify_all();
}

// Returns at once when the end has already been signalled. A thread waiting for its own end would
// never wake, so WaitForEnds tests IsCurrentThread first.
void TThreadEnd::Wait() {
  std::unique_lock<std::mutex> hold(lock_);
  ended_.wait(hold, [this] { return done_; });
}

// Until Execute has stored the id this is false, since a default id matches no running thread.
bool TThreadEnd::IsCurrentThread() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return id_ == std::this_thread::get_id();
}

void TThreadEnd::SetThreadId(std::thread::id id) {
  const std::lock_guard<std::mutex> hold(lock_);
  id_ = id;
}

bool TThreadEnd::Done() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return done_;
}

// ---- TXMLSocket -------------------------------------------------------------------------------

TXMLSocket::TXMLSocket() : Category("TXMLSocket") {}

TXMLSocket::~TXMLSocket() {
  try {
    if (active_) Disconnect();
    EndReaderThread();
    // The ends are taken out under the lock but waited for without it, because a client that is
    // ending needs clientsLock_ in ClientDisconnected.
    std::vector<std::shared_ptr<TThreadEnd>> clientEnds;
    {
      const std::lock_guard<std::mutex> hold(clientsLock_);
      clientEnds.swap(clientEnds_);
    }
    WaitForEnds(std::move(clientEnds));
    if (OwnsData) delete Data;
    Data = nullptr;
  } catch (const std::exception& e) {
    if (TraceWarningOn)
      Trace(2, Category,
            std::string("Destroy - Exception while releasing socket field members: ") + e.what());
  }
}

// Returns a copy, so the caller can loop while clients come and go; the copy does not keep the
// clients themselves alive.
std::vector<TXMLSocket*> TXMLSocket::Clients() const {
  const std::lock_guard<std::mutex> hold(clientsLock_);
  return clients_;
}

void TXMLSocket::Open() {
  if (active_) return;
  static const int kTypes[] = {SOCK_STREAM, SOCK_DGRAM, SOCK_RAW, SOCK_RDM, SOCK_SEQPACKET};
  // SocketType is an index into this table: 0 is a stream, 1 a datagram socket. A value beyond it
  // becomes -1.
  const int type = SocketType < 5 ? kTypes[SocketType] : -1;
  const int handle = XMLSocket::CheckSocketResult(ws::Socket(AF_INET, type, Protocol));
  handle_ = handle;
  active_ = handle != ws::INVALID_SOCKET;
  if (active_) {
    // SocketMode 1 makes the handle non-blocking, 2 adds a reader thread, which waits suspended
    // until Connect or Listen has finished.
    if (SocketMode == 1) XMLSocket::CheckSocketResult(ws::SetNonBlocking(handle, true));
    bytesSent_ = 0;
  }
  if (SocketMode == 2) {
    const std::lock_guard<std::mutex> hold(threadLock_);
    if (readerThread_ == nullptr) {
      auto* thread = new TXMLSocketThread(this);
      thread->SetInfos(Category + " " + RemoteHost + ":" + RemotePort);
      readerThread_ = thread;
    }
  }
}

bool TXMLSocket::Connect() {
  Open();
  if (active_ && !connected_) {
    const sockaddr_in address = XMLSocket::FillSockAddr(RemoteHost, RemotePort);
    XMLSocket::CheckSocketResult(ws::Connect(handle_, address, Timeout));
    connected_ = true;
    sockaddr_in local{};
    // A failure here is tolerated: the connection stands, and the local address keeps its former
    // value.
    if (ws::GetSockName(handle_, local) == 0) {
      localAddress_ = ws::InetNtoa(local.sin_addr.s_addr);
      localPort_ = std::to_string(ntohs(local.sin_port));
    }
  }
  // Read before the reader thread runs: its handler may disconnect at once.
  const bool connected = connected_;
  {
    // The lock keeps TellReaderThreadToEnd from taking the thread away between the test and
    // Resume.
    const std::lock_guard<std::mutex> hold(threadLock_);
    if (TXMLSocketThread* thread = readerThread_; thread != nullptr && thread->Suspended())
      thread->Resume();
  }
  return connected;
}

// Asks the thread to end without waiting for it. The exchange lets one caller win; a later one
// finds null and has nothing to do.
std::shared_ptr<TThreadEnd> TXMLSocket::TellReaderThreadToEnd() {
  const std::lock_guard<std::mutex> hold(threadLock_);
  TXMLSocketThread* thread = readerThread_.exchange(nullptr);
  if (thread == nullptr) return nullptr;
  // While the lock is held the thread cannot pass ThreadFinished, so it is still alive here.
  std::shared_ptr<TThreadEnd> end = thread->Ended;
  // Terminate comes first, so that a thread that never ran starts, sees the request and ends; left
  // suspended it would never signal its end.
  thread->Terminate();
  if (thread->Suspended()) thread->Resume();
  ends_.push_back(end);
  return end;
}

void TXMLSocket::EndReaderThread() {
  // The returned end is not needed here, as it is also listed in ends_ together with those of
  // earlier calls.
  TellReaderThreadToEnd();
  std::vector<std::shared_ptr<TThreadEnd>> ends;
  {
    const std::lock_guard<std::mutex> hold(threadLock_);
    // The reader thread's own end stays listed for whoever frees the socket: taken out even for
    // a moment, a destructor on another thread could find the list empty and free the socket
    // while this thread still runs in it.
    const auto others = std::stable_partition(
        ends_.begin(), ends_.end(), [](const auto& end) { return end->IsCurrentThread(); });
    // The others are moved out so that the wait happens without threadLock_. A reader thread needs
    // that lock in ThreadFinished, and waiting while holding it would block both for good.
    ends.assign(std::make_move_iterator(others), std::make_move_iterator(ends_.end()));
    ends_.erase(others, ends_.end());
  }
  WaitForEnds(std::move(ends));
}

// A handler may close its own socket from the reader thread. That thread cannot wait for itself,
// so its end goes back on the list.
void TXMLSocket::WaitForEnds(std::vector<std::shared_ptr<TThreadEnd>> ends) {
  for (const std::shared_ptr<TThreadEnd>& end : ends) {
    if (end->IsCurrentThread()) {
      // This thread ends after its handler returns; whoever frees the socket waits for it.
      const std::lock_guard<std::mutex> hold(threadLock_);
      ends_.push_back(end);
      continue;
    }
    end->Wait();
  }
}

// Called by a reader thread when its loop is over. If the pointer is still this thread, nobody
// asked it to end and its end is listed now; otherwise TellReaderThreadToEnd has already listed
// it.
void TXMLSocket::ThreadFinished(TXMLSocketThread* thread) {
  const std::lock_guard<std::mutex> hold(threadLock_);
  TXMLSocketThread* expected = thread;
  if (readerThread_.compare_exchange_strong(expected, nullptr)) ends_.push_back(thread->Ended);
}

void TXMLSocket::Disconnect() {
  try {
    // The exchange makes the shutdown steps below run for one caller, even when the reader thread
    // and another thread disconnect together.
    const bool wasConnected = connected_.exchange(false);
    if (OnDisconnecting) OnDisconnecting(this, this);
    std::shared_ptr<TThreadEnd> end = TellReaderThreadToEnd();
    const int handle = handle_;
    // Shutting the reading side wakes the reader thread at once instead of after its wait.
    if (end && wasConnected && handle != ws::INVALID_SOCKET) ws::Shutdown(handle, SHUT_RD);
    EndReaderThread();
    if (wasConnected && handle != ws::INVALID_SOCKET) {
      // The TLS end is sent after the reader thread has stopped using the session and before the
      // connection below it is shut, since it still has to be written.
      if (tls_) tls_->Shutdown();
      ws::Shutdown(handle, SHUT_RDWR);  // a connection the peer reset cannot be shut: no matter
    }
    Close();
    if (OnDisconnected) OnDisconnected(this, this);
  } catch (const std::exception& e) {
    active_ = false;
    if (TraceWarningOn)
      Trace(2, Category, std::string("Disconnect - unhandled exception: ") + e.what());
  }
}

void TXMLSocket::Close() {
  try {
    const bool wasListening = listening_.exchange(false);
    // Cleared before the reader thread is woken: its loop tests Active after each wait and then
    // leaves without reporting an error.
    active_ = false;
    if (TraceDetailOn)
      Trace(4, Category, wasListening ? "Closing server socket" : "Closing socket");
    // For an accepted client this is the listener's ClientDisconnected, which takes the client off
    // the listener's list.
    if (OnClose) OnClose(this, this);
    std::shared_ptr<TThreadEnd> end = TellReaderThreadToEnd();
    // Wakes the reader thread at once instead of after its wait.
    if (end && handle_ != ws::INVALID_SOCKET)
      ws::Shutdown(handle_, wasListening ? SHUT_RDWR : SHUT_RD);
    EndReaderThread();

    // Clients whose thread owns them are ended by their thread; the others are freed here.
    std::vector<TXMLSocket*> clients, freed;
    std::vector<std::shared_ptr<TThreadEnd>> ends;
    {
      // While clientsLock_ is held, a client that is closing cannot get through
      // ClientDisconnected, so the pointers stay valid in this loop. The order is clientsLock_
      // first, then the client's threadLock_.
      const std::lock_guard<std::mutex> hold(clientsLock_);
      clients.swap(clients_);
      ends.swap(clientEnds_);
      for (TXMLSocket* client : clients) {
        bool owned = false;
        {
          const std::lock_guard<std::mutex> holdClient(client->threadLock_);
          TXMLSocketThread* thread = client->readerThread_;
          // Such a thread deletes its client when it ends, so deleting the client here as well
          // would free it twice.
          owned = thread != nullptr && thread->OwnsSocket;
        }
        if (owned)
          client->TellReaderThreadToEnd();
        else
          freed.push_back(client);
      }
    }
    // Done after the lock is released: the client's destructor calls Disconnect, whose OnClose
    // takes clientsLock_ again.
    for (TXMLSocket* client : freed) delete client;
    // The handlers of the clients refer to this listener, so their threads must be over before it
    // can go away.
    WaitForEnds(std::move(ends));

    tls_.reset();
    // Bytes of the old connection must not be read as the start of the next one.
    readPos_ = readEnd_ = 0;
    // The exchange hands the handle to one caller. A second close could hit a new socket that was
    // given the same number.
    const int handle = handle_.exchange(ws::INVALID_SOCKET);
    if (handle != ws::INVALID_SOCKET) XMLSocket::CheckSocketResult(ws::CloseSocket(handle));
  } catch (const std::exception& e) {
    connected_ = false;
    if (TraceWarningOn) Trace(2, Category, std::string("Close - unhandled exception: ") + e.what());
  }
}

// Bytes left over from reading lines are handed out first, or they would be lost or come out of
// order. With 10 waiting and a count of 4 the caller gets 4 and 6 remain; with 3 waiting it gets
// 3, and the socket is not asked. A peek leaves the position where it is.
int TXMLSocket::RawReceive(void* data, int count, int flags) {
  const size_t waiting = readEnd_ - readPos_;
  if (waiting > 0) {
    const int n = static_cast<int>(std::min<size_t>(waiting, static_cast<size_t>(count)));
    std::memcpy(data, readAhead_.data() + readPos_, static_cast<size_t>(n));
    if (!(flags & MSG_PEEK)) {
      readPos_ += static_cast<size_t>(n);
      if (readPos_ == readEnd_) readPos_ = readEnd_ = 0;
    }
    return n;
  }
  if (tls_) return tls_->Read(data, count, (flags & MSG_PEEK) != 0, Timeout);
  return ws::Recv(handle_, data, count, flags);
}

int TXMLSocket::Receive(IBuffer& buffer, int count, int flags) {
  buffer.SetSize(count);  // refuses a count beyond the buffer's capacity
  if (count == 0) return 0;
  const int read = XMLSocket::CheckSocketResult(RawReceive(buffer.GetData(), count, flags));
  // The size was set to count to make room; now it is cut to the bytes that really came, 0 when
  // the peer closed.
  buffer.SetSize(read);
  return read;
}

int TXMLSocket::Peek(IBuffer& buffer, int count) { return Receive(buffer, count, MSG_PEEK); }

int TXMLSocket::SendBuffer(IBuffer& buffer, int count, int flags) {
  if (count > buffer.GetSize()) count = buffer.GetSize();
  return SendBytes(buffer.GetData(), count, flags);
}

int TXMLSocket::SendBytes(const void* data, int count, int flags) {
  if (count <= 0) return 0;
  const int timeout = Timeout;
  int sent = 0;
  if (tls_) {
    sent = XMLSocket::CheckSocketResult(tls_->Write(data, count, timeout));
  } else {
    // One deadline covers the whole call. With a Timeout of 5000, a first wait of 3000 ms leaves
    // 2000 for the rest.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    const char* bytes = static_cast<const char*>(data);
    while (sent < count) {
      // MSG_DONTWAIT keeps a full send buffer from blocking past the deadline; the waiting is done
      // by Select below.
      const int result = ws::Send(handle_, bytes + sent, count - sent, flags | MSG_DONTWAIT);
      if (result >= 0) {
        sent += result;
        if (SocketType != 0) break;  // a datagram goes whole or not at all
        continue;
      }
      if (ws::WSAGetLastError() != ws::WSAEWOULDBLOCK) XMLSocket::CheckSocketResult(result);
      // The peer's window is full: wait until it takes more, within Timeout.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      bool read = false, write = true, error = false;
      if (left <= 0 || XMLSocket::CheckSocketResult(
                           ws::Select(handle_, read, write, error, static_cast<int>(left))) == 0) {
        // The error is set by hand so that the check on the next line raises it with its usual
        // text.
        ws::WSASetLastError(ws::WSAETIMEDOUT);
        XMLSocket::CheckSocketResult(ws::SOCKET_ERROR);
      }
    }
  }
  bytesSent_ += sent;
  return sent;
}

bool TXMLSocket::Select(bool& read, bool& write, int timeoutMs, bool& error) {
  if (!active_) return false;
  // Bytes in readAhead_ or inside the TLS session have already left the socket. Polling the handle
  // could then wait although there is something to read.
  if (read && (readPos_ < readEnd_ || (tls_ && tls_->Pending() > 0))) {
    write = false;
    error = false;
    return true;
  }
  return PollHandle(read, write, timeoutMs, error);
}

// Unlike Select this does not count readAhead_: ReceiveLn calls it when the bytes there hold no
// whole line, and it needs to know whether new ones can come.
bool TXMLSocket::WaitReadable(bool& read, bool& error, int timeoutMs) {
  if (!active_) return false;
  if (tls_ && tls_->Pending() > 0) {
    error = false;
    return true;
  }
  bool write = false;
  return PollHandle(read, write, timeoutMs, error);
}

bool TXMLSocket::PollHandle(bool& read, bool& write, int timeoutMs, bool& error) {
  try {
    const int handle = handle_;
    if (handle == ws::INVALID_SOCKET) return false;
    // Works on copies so that the caller's flags stay unchanged when the poll raises or the socket
    // was closed meanwhile.
    bool r = read, w = write, e = error;
    const int result = ws::Select(handle, r, w, e, timeoutMs);
    if (!active_) return false;
    read = r;
    write = w;
    error = e;
    // A wait that ran out also gives true; the returned flags then tell that nothing is ready.
    return result != ws::SOCKET_ERROR;
  } catch (...) {
    return false;
  }
}

int TXMLSocket::FillReadAhead(int flags) {
  if (readPos_ > 0) {  // drop what was handed out before more comes in
    // With readPos_ 100 and readEnd_ 150 the 50 unread bytes move to the front. memmove is needed
    // because the two ranges may overlap.
    std::memmove(readAhead_.data(), readAhead_.data() + readPos_, readEnd_ - readPos_);
    readEnd_ -= readPos_;
    readPos_ = 0;
  }
  // The size of readAhead_ is room and readEnd_ marks how much of it is filled. The room grows
  // here and does not shrink.
  if (readAhead_.size() < readEnd_ + kReadChunk) readAhead_.resize(readEnd_ + kReadChunk);
  const int result = tls_ ? tls_->Read(&readAhead_[readEnd_], kReadChunk, false, Timeout)
                          : ws::Recv(handle_, &readAhead_[readEnd_], kReadChunk, flags);
  if (result > 0) readEnd_ += static_cast<size_t>(result);
  lastFillFull_ = result >= kStreamRead;
  return result;
}

// The log gets the text as passed in; the terminator is added and the text converted for the wire
// alone. The result counts those wire bytes.
int TXMLSocket::SendLine(std::string_view text, bool logFlag, int level) {
  Log(1, logFlag, text, level);
  const std::string bytes = XMLSocket::AnsiBytes(std::string(text) + LineTerminator);
  return SendBytes(bytes.data(), static_cast<int>(bytes.size()), 0);
}

int TXMLSocket::SendLn(std::string_view text) { return SendLine(text, TraceDetailOn, 4); }

// Gives one line including its terminator and leaves what follows it in readAhead_ for the next
// call. With an empty LineTerminator it collects until the peer closes.
void TXMLSocket::ReceiveLn(bool logFlag, int level, std::string& line) {
  line.clear();
  int notReady = 0, count = 0;
  size_t found = std::string::npos;
  const std::string& terminator = LineTerminator;
  size_t scanned = 0;  // bytes after readPos_ already searched for the terminator
  try {
    for (;;) {
      if (!terminator.empty())
        found = std::string_view(readAhead_.data(), readEnd_).find(terminator, readPos_ + scanned);
      if (found != std::string::npos) {
        const size_t end = found + terminator.size();
        line.assign(readAhead_.data() + readPos_, end - readPos_);
        readPos_ = end;
        if (readPos_ == readEnd_) readPos_ = readEnd_ = 0;
        break;
      }
      // A terminator may straddle what has arrived and what comes next.
      const size_t overlap = terminator.empty() ? 0 : terminator.size() - 1;
      // With CR LF the overlap is 1: of 10 waiting bytes 9 count as searched, and the last is
      // looked at again in case it is the CR of a pair still to be completed.
      const size_t waiting = readEnd_ - readPos_;
      if (waiting > kMaxLineBytes) throw ESocketError("ERR_LINE_TOO_LONG");
      scanned = waiting > overlap ? waiting - overlap : 0;
      // What has already arrived is taken without a wait.
      // After a large read more is probably waiting: take it without a
      // wait. A reply to a command just sent is waited for at once.
      int got = tls_ || !lastFillFull_ ? -1 : FillReadAhead(MSG_DONTWAIT);
      if (got < 0) {
        if (lastFillFull_ && !tls_ && ws::WSAGetLastError() != ws::WSAEWOULDBLOCK)
          XMLSocket::CheckSocketResult(got);
        bool read = true, error = true;
        if (!WaitReadable(read, error, Timeout)) throw ESocketError("ERR_TIMEOUT");
        if (error) throw ESocketError("Error occured while waiting for response");
        if (!read) {
          ++notReady;
          if (TraceDetailOn)
            Trace(4, Category,
                  "ReceiveLn Not ready to read Retries[" + std::to_string(notReady) + "]");
          // The third wait in a row without data gives up, after at most three times Timeout and
          // two pauses of 500 ms. One successful wait sets the count back.
          if (notReady >= 3) throw ESocketError("ERR_NOT_READY_TO_READ");
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          continue;
        }
        notReady = 0;
        got = XMLSocket::CheckSocketResult(FillReadAhead(0));
      }
      count = got;
      // No error is raised here: the line then lacks its terminator and may be empty.
      if (count == 0) {  // the peer closed: what came so far is the line
        line.assign(readAhead_.data() + readPos_, readEnd_ - readPos_);
        readPos_ = readEnd_ = 0;
        break;
      }
    }
  } catch (const Exception& e) {
    if (TraceDetailOn)
      Trace(4, Category,
            "ReceiveLn Exception Len: " + std::to_string(count) + " Index: " +
                (found == std::string::npos ? std::string("0") : std::to_string(found + 1)) +
                " Size: " + std::to_string(readEnd_ - readPos_) +
                " S: " + readAhead_.substr(readPos_, readEnd_ - readPos_) + " - " + e.Message());
    XMLUtils::Reraise(e, "TXMLSocket.ReceiveLn2 - ");
  }
  Log(0, logFlag, line, level);
}

// A reply of several lines has "-" as its fourth character until the last one: "250-A", "250-B",
// "250 C". The lines are collected into one response, and code gets the first three characters
// when they form a number other than zero.
void TXMLSocket::ReceiveResponse(std::string_view expectedCodes, bool check, std::string& response,
                                 std::string& code) {
  ReceiveLn(TraceInfoOn, 3, response);
  if (response.size() > 3 && response[3] == '-') {
    const std::string prefix = response.substr(0, 3) + " ";
    std::string next;
    // The loop ends at the line that starts with the code and a space, or at one shorter than four
    // characters, such as the empty line of a closed connection.
    do {
      // Tested before the next line is read, so the reply can pass the limit by that one line.
      if (response.size() > kMaxReplyBytes)
        throw ESocketError("TXMLSocket.ReceiveResponse - ERR_REPLY_TOO_LONG");
      ReceiveLn(TraceInfoOn, 3, next);
      response += "\r\n";
      response += next;
    } while (next.size() >= 4 && next.compare(0, 4, prefix) != 0);
  }
  code = response.substr(0, 3);
  if (!IsNonZeroInteger(code)) code.clear();
  // Without check the response goes back untrimmed, and judging the code is up to the caller, as
  // in SendCommand.
  if (!check) return;
  ExpectedCodes.SetCommaText(expectedCodes);
  response = std::string(platform::os::TrimmedAscii(response));
  for (int i = 0; i < ExpectedCodes.Count(); ++i)
    if (response.find(ExpectedCodes.Strings(i)) != std::string::npos) return;
  // The text of the exception is the peer's own reply.
  throw ESocketError(response);
}

// The next reply in the stream is taken as the answer, so earlier replies must have been read
// completely before a command is sent.
void TXMLSocket::SendCommand(std::string_view text, std::string& code, std::string& response) {
  SendLine(text, TraceInfoOn, 3);
  ReceiveResponse("", false, response, code);
}

void TXMLSocket::StartTLS(const std::string& caFile) {
  if (!connected_) throw ESocketError("TXMLSocket.StartTLS - Not connected");
  if (tls_) return;
  // Plain bytes already waiting would be taken for protected ones: a man in the middle's trick.
  if (readPos_ < readEnd_)
    throw ESocketError("TXMLSocket.StartTLS - The peer sent data before the TLS handshake");
  // From here on RawReceive, FillReadAhead and SendBytes go through the session instead of the
  // plain handle.
  tls_ = ws::TlsSession::Connect(handle_, RemoteHost, caFile, Timeout);
}

// Direction 0 is a read, any other value a write. ThreadIDText takes threadLock_, so this must not
// be called while that lock is held.
void TXMLSocket::Log(int direction, bool logFlag, std::string_view text, int level) {
  if (!logFlag) return;
  std::string line;
  if (readerThread_ != nullptr) line = "#" + ThreadIDText() + " ";
  line += direction == 0 ? "Read from: " : "Write to: ";
  line += RemoteHost + " ";
  if (!LogTag.empty()) line += LogTag + " ";
  if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
  line += text;
  Trace(level, Category, line);
}

std::string TXMLSocket::ThreadIDText() const {
  const std::lock_guard<std::mutex> hold(threadLock_);
  const TXMLSocketThread* thread = readerThread_;
  return thread == nullptr ? "" : std::to_string(thread->ThreadId());
}

// ---- accepting role ---------------------------------------------------------------------------

void TXMLSocket::Listen(std::string_view host, std::string_view port, int backlog) {
  Open();
  XMLSocket::CheckSocketResult(ws::Bind(handle_, XMLSocket::FillSockAddr(host, port)));
  XMLSocket::CheckSocketResult(ws::Listen(handle_, backlog));
  sockaddr_in local{};
  // Asked after binding, because with port 0 the system chooses the port and localPort_ should
  // name the chosen one.
  if (ws::GetSockName(handle_, local) == 0) {
    localAddress_ = ws::InetNtoa(local.sin_addr.s_addr);
    localPort_ = std::to_string(ntohs(local.sin_port));
  }
  // Must be set before the thread runs: its loop uses Listening to decide between accepting a
  // client and peeking at data.
  listening_ = true;
  const std::lock_guard<std::mutex> hold(threadLock_);
  if (TXMLSocketThread* thread = readerThread_; thread != nullptr && thread->Suspended())
    thread->Resume();
}

// Errors are traced and not passed on, so one failed client does not end the listener's loop.
void TXMLSocket::Accept(TObject* /*sender*/) {
  try {
    if (TraceDetailOn) Trace(4, Category, "Accept - starting");
    sockaddr_in peer{};
    const int handle = ws::Accept(handle_, peer);
    if (handle == ws::INVALID_SOCKET) return;
    const std::string address = ws::InetNtoa(peer.sin_addr.s_addr);
    if (TraceDetailOn) Trace(4, Category, "Accept - creating ClientSocket for: " + address);
    InternalAccept(handle, address, std::to_string(ntohs(peer.sin_port)));
  } catch (const std::exception& e) {
    if (TraceWarningOn) Trace(2, Category, std::string("Accept - ") + e.what());
  }
}

void TXMLSocket::InternalAccept(int handle, const std::string& address, const std::string& port) {
  auto* client = new TXMLSocket();
  {
    const std::lock_guard<std::mutex> hold(clientsLock_);
    // Listed first, so that Close can find the client from the start.
    clients_.push_back(client);
  }
  try {
    // The handle is already connected, so the state is set directly and neither Open nor Connect
    // runs for this client.
    client->handle_ = handle;
    client->active_ = true;
    client->connected_ = true;
    client->SocketMode = ClientSocketMode;
    client->SocketType = SocketType;
    client->Protocol = Protocol;
    client->localAddress_ = localAddress_;
    client->localPort_ = localPort_;
    client->Timeout = Timeout.load();
    client->Category = Category;
    client->RemoteHost = address;
    client->RemotePort = port;
    client->OnClose = [this](TObject* sender, TXMLSocket* c) { ClientDisconnected(sender, c); };
    client->OnDisconnecting = [this](TObject* sender, TXMLSocket* c) {
      ClientDisconnecting(sender, c);
    };
    client->OnError = OnError;
    // Runs before the reader thread exists, so OnClientConnect is finished before the first
    // OnRead. SocketMode is read afterwards, and a handler can still change it.
    ClientConnected(this, client);
    if (client->SocketMode == 2) {
      client->OnRead = OnRead;
      auto* thread = new TXMLSocketThread(client);
      thread->OwnsSocket = true;
      thread->SetInfos(Category + " Client socket " + address + ":" + port + "->" +
                       (localAddress_.empty() ? "*" : localAddress_) + ":" + localPort_);
      {
        const std::lock_guard<std::mutex> hold(clientsLock_);
        // Dropping finished ends here keeps the list from growing with every connection ever
        // accepted.
        std::erase_if(clientEnds_, [](const auto& end) { return end->Done(); });
        clientEnds_.push_back(thread->Ended);
      }
      {
        const std::lock_guard<std::mutex> hold(client->threadLock_);
        client->readerThread_ = thread;
      }
      // The thread owns the client and may free it at any moment from now on, so nothing may touch
      // the client after this.
      thread->Resume();
    }
  } catch (const std::exception& e) {
    if (TraceWarningOn)
      Trace(2, Category,
            std::string("Accept.InternalAccept - Disconnecting ClientSocket\r\n") + e.what());
    client->Disconnect();
    throw;
  }
}

void TXMLSocket::ClientConnected(TObject* sender, TXMLSocket* client) {
  if (OnClientConnect) OnClientConnect(sender, client);
}

void TXMLSocket::ClientDisconnected(TObject* sender, TXMLSocket* client) {
  {
    const std::lock_guard<std::mutex> hold(clientsLock_);
    std::erase(clients_, client);
  }
  // Called after the lock is released, so that the handler can use Clients, which takes the same
  // lock.
  if (OnClientDisconnect) OnClientDisconnect(sender, client);
}

void TXMLSocket::ClientDisconnecting(TObject* sender, TXMLSocket* client) {
  if (OnClientDisconnecting) OnClientDisconnecting(sender, client);
}

// ---- TXMLUDPSocket ----------------------------------------------------------------------------

TXMLUDPSocket::TXMLUDPSocket() {
  // Type 1 selects SOCK_DGRAM in the table of Open, and 17 is the protocol number of UDP.
  SocketType = 1;
  Protocol = 17;
  Category = "TXMLUDPSocket";
}

// Connecting a UDP socket fixes the peer address and sends nothing, so true does not mean that a
// server answers there.
bool TXMLUDPSocket::Connect(std::string_view host, bool raiseOnError) {
  try {
    RemoteHost = std::string(host);
    if (!TXMLSocket::Connect()) throw ESocketError("Cannot connect to DNS " + RemoteHost);
    return true;
  } catch (const std::exception&) {
    if (Connected()) Disconnect();
    if (raiseOnError) throw;
    return false;
  }
}

// ---- TXMLSocketThread -------------------------------------------------------------------------

TXMLSocketThread::TXMLSocketThread(TXMLSocket* socket)
    : TXMLThread("TXMLSocketThread"), Socket(socket) {
  SetFreeOnTerminate(true);
}

TXMLSocketThread::~TXMLSocketThread() {
  if (OwnsSocket) {
    try {
      // The client's destructor runs on this very thread. It finds this thread's own end in the
      // list and leaves it there instead of waiting.
      delete Socket;
    } catch (const std::exception& e) {
      if (TraceWarningOn)
        Trace(2, "TXMLSocketThread",
              std::string("Destroy - Exception while releasing socket: ") + e.what());
    }
  }
  // Comes last, because whoever waits takes it to mean that the owned socket is gone too.
  Ended->Signal();
}

void TXMLSocketThread::Execute() {
  threadId_ = static_cast<int>(::syscall(SYS_gettid));
  // Stored before any handler runs: a handler that disconnects relies on it to be recognised as
  // running on the reader thread.
  Ended->SetThreadId(std::this_thread::get_id());
  try {
    TBuffer buffer;
    // One byte is enough, as the loop merely peeks to learn whether data is there; OnRead does the
    // reading.
    buffer.SetCapacity(1);
    Loop(buffer);
  } catch (const std::exception& e) {
    if (TraceWarningOn)
      Trace(2, "TXMLSocketThread", std::string("Execute - Unhandled exception: ") + e.what());
  }
  // The last use of the socket by a thread that does not own it.
  Socket->ThreadFinished(this);
}

// Waits for the socket and passes what happens to the handlers, until the thread is told to end or
// the socket closes. An exception from OnRead goes to OnError and the loop goes on, while one from
// OnError itself leaves the loop and is traced in Execute.
void TXMLSocketThread::Loop(IBuffer& buffer) {
  TXMLSocket& socket = *Socket;
  auto leaving = [&] { return Terminated() || !socket.Active(); };
  while (!Terminated()) {
    bool read = true, write = false, error = true, ok = false;
    try {
      ok = socket.Select(read, write, socket.Timeout, error);
      // Tested right after the wait, because closing the socket is what wakes it; this is then no
      // error.
      if (leaving()) return;
      if (read && ok) {
        if (socket.Listening()) {
          socket.Accept(this);
          continue;
        }
        // A socket that is readable but has no byte to give was closed by the peer, so this leads
        // to the disconnect below.
        if (socket.Peek(buffer, 1) != 1) throw ESocketError("ERR_READREADY_BUT_NO_DATA_TO_PEEK");
      }
    } catch (const std::exception& e) {
      if (leaving()) return;
      if (socket.OnError) socket.OnError(this, &socket, e);
      if (TraceWarningOn)
        Trace(2, socket.Category,
              std::string("TXMLSocketThread.Execute - Unhandled exception, will disconnect - ") +
                  e.what());
      socket.Disconnect();
      // Disconnect has told this thread to end and closed the socket, so there is nothing left to
      // wait for.
      return;
    }
    try {
      if (error) {
        if (socket.OnError) socket.OnError(this, &socket, ESocketError("ExceptFlag"));
      } else if (!ok) {
        // A failed poll returns at once, so the pause keeps the loop from spinning; it is cut
        // short when the thread should leave.
        SleepUnless(1000, leaving);
      } else if (read) {
        // The handler has to take the bytes, or the next Select reports the same ones again
        // without waiting.
        if (socket.OnRead) socket.OnRead(this, &socket);
      }
    } catch (const std::exception& e) {
      if (leaving()) return;
      if (socket.OnError) socket.OnError(this, &socket, e);
    }
  }
}

}  // namespace zolt
