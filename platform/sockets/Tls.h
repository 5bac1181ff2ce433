#pragma once
// TLS on a connected socket, client side only, over OpenSSL.
//
// The peer's certificate is always verified: its chain against the given CA file (the system's
// trusted certificates when none is given) and its name against the host the caller connected
// to (an address is checked against the certificate's IP addresses). Every wait (handshake,
// read, write) is bounded by the time-out given for it; a time-out fails with WSAETIMEDOUT.
//
// A session is used by one thread at a time. It does not own the socket: the caller shuts the
// session down before it closes the socket.

#include <memory>
#include <string>

#include "platform/automation/Exceptions.h"
#include "platform/sockets/Winsock.h"

namespace platform::sockets {

// The handshake failed: the peer is not who it claims, speaks no TLS, or went silent.
ZOLT_EXCEPTION_CLASS(ETlsError, zolt::Exception);

class TlsSession {
 public:
  // Handshakes on s as a client of host within timeoutMs. Raises ETlsError "TLS handshake with
  // <host> failed: <reason>" (the reason names a refused certificate).
  static std::unique_ptr<TlsSession> Connect(TSocket s, const std::string& host,
                                             const std::string& caFile, int timeoutMs);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Up to count decrypted bytes (waiting up to timeoutMs for a record); peek leaves them in.
  // 0 when the peer closed; SOCKET_ERROR with WSAGetLastError set on failure or time-out.
  int Read(void* data, int count, bool peek, int timeoutMs) noexcept;
  // All count bytes within timeoutMs; the count written, or SOCKET_ERROR.
  int Write(const void* data, int count, int timeoutMs) noexcept;
  // Decrypted bytes waiting inside the session, readable without touching the socket.
  int Pending() const noexcept;
  // Sends the close notification (without waiting for the peer's).
  void Shutdown() noexcept;

 private:
  struct State;
  explicit TlsSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::sockets
