#pragma once
// TXMLSocket: the line-oriented socket under every socket protocol client (SMTP, DNS, the
// messenger clients, the chat push), with its datagram variant TXMLUDPSocket and its optional
// reader thread TXMLSocketThread; and the unit routines for addresses and ports.
//
// Use. The owner sets the settings (SocketMode, RemoteHost, RemotePort, Timeout, LineTerminator,
// LogTag, Category, the events, ...) and calls Connect, which opens the socket when needed.
// In SocketMode 0 the owner then reads replies itself (ReceiveLn, ReceiveResponse, Receive); in
// SocketMode 2 a reader thread waits for data and fires OnRead on that thread, and the handler
// reads what is waiting. Lines are sent with SendLine/SendLn (the text converted to the 8-bit
// system code page, the terminator appended); raw bytes with SendBuffer/SendBytes. What is read
// is returned as the bytes that arrived, without conversion.
//
// Errors. Winsock failures raise ESocketError whose message is the Winsock error name
// ("WSAECONNREFUSED", "WSAETIMEDOUT") or "Socket error #" and the number. ReceiveLn raises
// "TXMLSocket.ReceiveLn2 - " CR LF and one of "ERR_TIMEOUT", "Error occured while waiting for
// response", "ERR_NOT_READY_TO_READ", "ERR_LINE_TOO_LONG" (more than 1 MiB without the line's
// terminator). A checking ReceiveResponse raises the trimmed reply; one of more than 1 MiB
// raises "TXMLSocket.ReceiveResponse - ERR_REPLY_TOO_LONG".
// Disconnect, Close and the destructor never raise: they trace their failures as warnings.
// The reader thread never raises either: it reports through OnError (and disconnects after a
// failed wait or peek).
//
// Time. Every connect, wait, send and TLS handshake is bounded by Timeout (ms). A reply that
// never comes ends ReceiveLn after about 3 x Timeout + 1000 ms. A short send is completed
// within Timeout or fails with WSAETIMEDOUT.
//
// Threads. A socket is driven by one thread at a time: its owner, or in SocketMode 2 its reader
// thread inside the handlers. Settings are made before Open and not changed while a reader
// thread runs (Timeout excepted). Disconnect and Close may be called from any thread, also from
// a handler on the reader thread; called elsewhere they wait until the reader thread has ended,
// so that after they return no handler runs any more. Called from the thread itself, the thread
// ends after its handler returns, and the destructor waits for that. A socket is never freed
// while its reader thread can touch it. The list of accepted clients has its own lock.
//
// TLS. StartTLS turns a connected stream socket into a TLS client session (the certificate
// verified against CAFile, or the system's when empty, and the host checked); from then on every
// read and write goes through it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Source/Core/Objects.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLClassesBuffer.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLThread.h"
#include "platform/automation/Exceptions.h"
#include "platform/sockets/Tls.h"
#include "platform/sockets/Winsock.h"

namespace zolt {

// A failure of the socket layer (a Winsock error, a time-out, a refused reply).
ZOLT_EXCEPTION_CLASS(ESocketError, Exception);

class TXMLSocket;
class TXMLSocketThread;

namespace XMLSocket {

// The process-wide table of Winsock error names: the number in decimal -> its name. Built once
// at program start (and on first use, whichever comes first); read without a lock afterwards.
IXMLContext2& WSAErrorNames();

// WSAStartup / WSACleanup; failures raise "WSAStartup" / "WSACleanup". The unit calls both
// itself at program start and end.
void StartWinsock();
void StopWinsock();

// inet_addr of text is not INADDR_NONE.
bool IsIPAddress(std::string_view text);
// Passes a result other than -1; -1 raises ESocketError with the name of WSAGetLastError (or
// "Socket error #N").
int CheckSocketResult(int result);
// The message that CheckSocketResult raises for a Winsock error number.
std::string SocketErrorText(int error);
// Empty gives "0.0.0.0"; a name (first character not a digit) gives its first IPv4 address,
// empty when the look-up fails; a text starting with a digit is returned when inet_addr takes
// it, else empty.
std::string ResolveHost(std::string_view host);
// Empty gives 0; a service name of the services table gives its port; anything else must be a
// decimal number (EConvertError "'25a' is not a valid integer value").
uint16_t ServicePort(std::string_view port);
// An IPv4 address for host and port. An empty host is the any address; a host that does not
// resolve raises ESocketError "WSAHOST_NOT_FOUND" (nothing is ever sent to a made-up address).
sockaddr_in FillSockAddr(std::string_view host, std::string_view port);
// Text in the 8-bit system code page, as lines are sent.
std::string AnsiBytes(std::string_view text);
// The machine's host name.
std::string LocalHostName();

}  // namespace XMLSocket

// Sets the end signal of a reader thread once it can no longer touch its socket; the socket
// waits on it.
class TThreadEnd {
 public:
  void Signal();
  void Wait();
  bool Done() const;
  bool IsCurrentThread() const;
  void SetThreadId(std::thread::id id);

 private:
  mutable std::mutex lock_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread::id id_;
};

class TXMLSocket : public TObject {
 public:
  // OnClientConnect, OnClientDisconnect, OnClientDisconnecting, OnClose, OnDisconnecting,
  // OnDisconnected: (sender, socket). OnRead: (reader thread, socket). OnError: (reader thread,
  // socket, error).
  using TSocketEvent = std::function<void(TObject* sender, TXMLSocket* socket)>;
  using TSocketErrorEvent =
      std::function<void(TObject* sender, TXMLSocket* socket, const std::exception& error)>;

  TXMLSocket();
  // Disconnects when Active; waits for a reader thread that is still ending; frees Data when
  // OwnsData. Never raises.
  ~TXMLSocket() override;
  TXMLSocket(const TXMLSocket&) = delete;
  TXMLSocket& operator=(const TXMLSocket&) = delete;

  // Settings, made before Open.
  uint8_t SocketMode = 0;        // 0 blocking, 1 non-blocking, 2 blocking with a reader thread
  uint8_t ClientSocketMode = 2;  // SocketMode of accepted clients
  TObject* Data = nullptr;       // freed with the socket when OwnsData
  bool OwnsData = false;
  std::string LineTerminator = "\r\n";
  std::string LogTag;  // added to every traced line
  uint16_t Protocol = 0;
  std::atomic<int> Timeout{1000};  // ms: every wait, connect, send and handshake
  std::string RemoteHost;
  std::string RemotePort;
  uint8_t SocketType = 0;  // 0 stream, 1 datagram, 2 raw, 3 reliable datagram, 4 sequenced packet
  std::string Category;    // trace category; the class name at creation
  TWideStrings ExpectedCodes;

  TSocketEvent OnClientConnect, OnClientDisconnect, OnClientDisconnecting;
  TSocketEvent OnClose, OnDisconnecting, OnDisconnected, OnRead;
  TSocketErrorEvent OnError;

  // State.
  bool Active() const noexcept { return active_; }
  bool Connected() const noexcept { return connected_; }
  bool Listening() const noexcept { return listening_; }
  int Handle() const noexcept { return handle_; }
  int BytesSent() const noexcept { return bytesSent_; }
  const std::string& LocalAddress() const noexcept { return localAddress_; }
  const std::string& LocalPort() const noexcept { return localPort_; }
  TXMLSocketThread* ReaderThread() const noexcept { return readerThread_; }
  // The accepted clients now, taken under their lock.
  std::vector<TXMLSocket*> Clients() const;
  bool TlsActive() const noexcept { return tls_ != nullptr; }

  // Creates the socket (and in SocketMode 2 its suspended reader thread). Nothing when Active.
  void Open();
  // Open, then connect to RemoteHost:RemotePort within Timeout; resumes the reader thread.
  bool Connect();
  void Disconnect();
  void Close();

  // recv into buffer (whose capacity the caller made at least count); its Size becomes the count
  // read. 0: the peer closed.
  int Receive(IBuffer& buffer, int count, int flags);
  int Peek(IBuffer& buffer, int count);
  // Sends the first count bytes of buffer, completing short sends within Timeout.
  int SendBuffer(IBuffer& buffer, int count, int flags);
  int SendBytes(const void* data, int count, int flags);
  // Waits up to timeoutMs (negative: no limit) for the conditions whose flag is set; each flag
  // then says whether its condition holds. False when not Active (or no longer), or the wait
  // failed; a time-out is true with every flag false. Bytes already read ahead count as
  // readable.
  bool Select(bool& read, bool& write, int timeoutMs, bool& error);

  // Log (write), then text + LineTerminator in the system code page in one SendBuffer.
  int SendLine(std::string_view text, bool logFlag, int level);
  // SendLine with TraceDetailOn at level 4.
  int SendLn(std::string_view text);
  // One line through its terminator (the terminator included; what came before the peer closed,
  // possibly nothing, when it closed first).
  void ReceiveLn(bool logFlag, int level, std::string& line);
  // A reply of a numbered line protocol: "250-" lines up to the line starting "250 ". code is
  // its first three characters when they are a non-zero number, else empty. With check the
  // reply (trimmed) must hold one of the comma-separated expectedCodes, else it is raised.
  void ReceiveResponse(std::string_view expectedCodes, bool check, std::string& response,
                       std::string& code);
  // SendLine with TraceInfoOn at level 3, then ReceiveResponse without check.
  void SendCommand(std::string_view text, std::string& code, std::string& response);

  // Turns the connection into a TLS client session of RemoteHost (see the header).
  void StartTLS(const std::string& caFile);

  // One trace line (direction 0 read, 1 write) when logFlag is set.
  virtual void Log(int direction, bool logFlag, std::string_view text, int level);
  // The reader thread's thread id in decimal; empty without a reader thread.
  std::string ThreadIDText() const;

  // The accepting role: the reader thread of a Listening socket calls Accept.
  virtual void Accept(TObject* sender);
  virtual void ClientConnected(TObject* sender, TXMLSocket* client);
  virtual void ClientDisconnected(TObject* sender, TXMLSocket* client);
  virtual void ClientDisconnecting(TObject* sender, TXMLSocket* client);
  // Binds the local address and port (any address when host is empty) and listens: the socket
  // becomes Listening with an empty client list. For servers in tests.
  void Listen(std::string_view host, std::string_view port, int backlog = 16);

 protected:
  // Creates and registers an accepted client (see Accept).
  virtual void InternalAccept(int handle, const std::string& address, const std::string& port);

 private:
  friend class TXMLSocketThread;

  // Tells the reader thread to end (resuming it so that it can) and forgets it; its end signal,
  // or none without a thread.
  std::shared_ptr<TThreadEnd> TellReaderThreadToEnd();
  // TellReaderThreadToEnd, then waits for every thread told to end, except the calling one.
  void EndReaderThread();
  // The thread has ended its loop: the socket forgets it.
  void ThreadFinished(TXMLSocketThread* thread);
  void WaitForEnds(std::vector<std::shared_ptr<TThreadEnd>> ends);
  // recv/peek from the socket or its TLS session, past the bytes read ahead.
  int RawReceive(void* data, int count, int flags);
  // Receives up to one chunk behind the bytes read ahead (dropping those handed out).
  int FillReadAhead(int flags);
  // Select for new bytes: those read ahead do not count.
  bool WaitReadable(bool& read, bool& error, int timeoutMs);
  bool PollHandle(bool& read, bool& write, int timeoutMs, bool& error);

  std::atomic<bool> active_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> listening_{false};
  std::atomic<int> handle_{platform::sockets::INVALID_SOCKET};
  int bytesSent_ = 0;
  std::string localAddress_, localPort_;

  mutable std::mutex threadLock_;  // guards readerThread_ and ends_
  std::atomic<TXMLSocketThread*> readerThread_{nullptr};
  std::vector<std::shared_ptr<TThreadEnd>> ends_;  // threads told to end, not yet waited for

  mutable std::mutex clientsLock_;  // guards clients_ and clientEnds_
  std::vector<TXMLSocket*> clients_;
  std::vector<std::shared_ptr<TThreadEnd>> clientEnds_;

  // Bytes received but not yet handed out: readAhead_[readPos_, readEnd_). The storage only
  // grows, so that reading never clears memory it is about to fill.
  std::string readAhead_;
  size_t readPos_ = 0, readEnd_ = 0;
  bool lastFillFull_ = false;  // the last read looked like part of a stream
  std::unique_ptr<platform::sockets::TlsSession> tls_;
};

// A datagram socket (UDP).
class TXMLUDPSocket : public TXMLSocket {
 public:
  TXMLUDPSocket();
  // RemoteHost := host, then Connect; false raises "Cannot connect to DNS " + host. On any
  // failure a connected socket is disconnected; the failure is raised again only when
  // raiseOnError, else the result is false.
  bool Connect(std::string_view host, bool raiseOnError);
  using TXMLSocket::Connect;
};

// The reader thread of a socket in SocketMode 2: created suspended, frees itself when it ends;
// frees its socket too when OwnsSocket.
class TXMLSocketThread : public TXMLThread, public TObject {
 public:
  explicit TXMLSocketThread(TXMLSocket* socket);
  ~TXMLSocketThread() override;

  TXMLSocket* const Socket;
  std::atomic<bool> OwnsSocket{false};
  // Set once the thread can no longer touch its socket.
  const std::shared_ptr<TThreadEnd> Ended = std::make_shared<TThreadEnd>();
  // The kernel's id of the running thread; 0 before it runs.
  int ThreadId() const noexcept { return threadId_; }

 protected:
  void Execute() override;

 private:
  void Loop(IBuffer& buffer);
  std::atomic<int> threadId_{0};
};

}  // namespace zolt
