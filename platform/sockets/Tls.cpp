/*
 * Runs a TLS client over a socket that the caller has already connected, with OpenSSL doing the
 * protocol and poll doing the waiting. Connect prepares the context and the checks on the peer,
 * switches the socket to non-blocking and drives the handshake; the session it returns then serves
 * Read and Write. These three share one pattern: try the OpenSSL call, and when it wants the
 * socket to become readable or writable, wait in WaitFor against a deadline fixed at the start,
 * then try again. Handshake failures are thrown, while later ones are left in the Winsock error of
 * the thread. Destroying the session makes the socket blocking again but does not close it.
 */
#include "platform/sockets/Tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <chrono>

namespace platform::sockets {
namespace {

using Clock = std::chrono::steady_clock;

struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// OpenSSL's queued reasons, the last one first, or fallback when there is none.
std::string ErrorText(const char* fallback) {
  std::string text;
  // ERR_get_error takes the oldest entry off the queue, so the loop empties the queue and text
  // ends up holding the newest reason.
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;
  }
  return text.empty() ? fallback : text;
}

// Waits for what OpenSSL asked for (SSL_ERROR_WANT_READ or _WRITE) until deadline. False on
// time-out or failure, with WSAGetLastError set.
bool WaitFor(TSocket s, int sslError, Clock::time_point deadline) {
  pollfd p{s, static_cast<short>(sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
  // An interrupted or expired poll goes round again with the time left worked out anew, so signals
  // cannot stretch the wait; the test on left is what reports the time-out.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      WSASetLastError(WSAETIMEDOUT);
      return false;
    }
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) {
      WSASetLastError(WinsockErrorOf(errno));
      return false;
    }
  }
}

Clock::time_point DeadlineAfter(int timeoutMs) {
  return timeoutMs < 0 ? Clock::time_point::max()
                       : Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// inet_pton accepts only the full dotted form of an IPv4 address; a shortened one such as "10.1"
// is treated as a host name.
bool IsAddress(const std::string& host) {
  in_addr ignored{};
  return ::inet_pton(AF_INET, host.c_str(), &ignored) == 1;
}

}  // namespace

// Keeps the OpenSSL types out of the header. Socket stays INVALID_SOCKET until Connect has changed
// the socket's mode, which tells the destructor whether there is anything to undo.
struct TlsSession::State {
  TSocket Socket = INVALID_SOCKET;
  std::unique_ptr<SSL_CTX, CtxFree> Ctx;
  std::unique_ptr<SSL, SslFree> Ssl;
};

TlsSession::TlsSession(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Touches the socket, so the session must be destroyed while the socket is still open; otherwise
// the call could reach another file that was given the same descriptor.
TlsSession::~TlsSession() {
  if (state_->Socket != INVALID_SOCKET) SetNonBlocking(state_->Socket, false);
}

std::unique_ptr<TlsSession> TlsSession::Connect(TSocket s, const std::string& host,
                                                const std::string& caFile, int timeoutMs) {
  const std::string failed = "TLS handshake with " + host + " failed: ";
  ERR_clear_error();
  auto state = std::make_unique<State>();
  state->Ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (!state->Ctx) throw ETlsError(failed + ErrorText("no TLS context"));
  SSL_CTX_set_min_proto_version(state->Ctx.get(), TLS1_2_VERSION);
  // With SSL_VERIFY_PEER a client breaks off the handshake when the certificate check fails, so
  // the checks set below take effect inside SSL_connect.
  SSL_CTX_set_verify(state->Ctx.get(), SSL_VERIFY_PEER, nullptr);
  const int loaded = caFile.empty()
                         ? SSL_CTX_set_default_verify_paths(state->Ctx.get())
                         : SSL_CTX_load_verify_locations(state->Ctx.get(), caFile.c_str(), nullptr);
  if (loaded != 1) throw ETlsError(failed + "cannot load the CA file " + caFile);
  state->Ssl.reset(SSL_new(state->Ctx.get()));
  if (!state->Ssl) throw ETlsError(failed + ErrorText("no TLS session"));
  SSL* ssl = state->Ssl.get();
  X509_VERIFY_PARAM* check = SSL_get0_param(ssl);
  // An address is compared with the certificate's IP entries and is not sent as a server name,
  // because that TLS extension carries host names only.
  if (IsAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    // A wildcard has to be a whole label: "*.a.b" may match, "x*.a.b" may not.
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(check, host.c_str(), 0);
  }
  if (SSL_set_fd(ssl, s) != 1) throw ETlsError(failed + ErrorText("bad socket"));
  // Partial writes let SSL_write report each record sent, which Write adds up; the other mode lets
  // a repeated write come from a different buffer address.
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SetNonBlocking(s, true) != 0) throw ETlsError(failed + "cannot switch the socket");
  state->Socket = s;
  // From here on a throw destroys session, which restores the socket's mode. ssl stays valid,
  // since moving state does not move the SSL object.
  std::unique_ptr<TlsSession> session(new TlsSession(std::move(state)));
  const auto deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    const int result = SSL_connect(ssl);
    if (result == 1) return session;
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (!WaitFor(s, error, deadline)) throw ETlsError(failed + "time-out");
      continue;
    }
    // A refused certificate gets its own message, and the queue is cleared so that its entries do
    // not turn up in a later call on this thread.
    const long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK) {
      ERR_clear_error();
      throw ETlsError(failed + X509_verify_cert_error_string(verified));
    }
    throw ETlsError(failed + ErrorText("the connection was closed"));
  }
}

int TlsSession::Read(void* data, int count, bool peek, int timeoutMs) noexcept {
  SSL* ssl = state_->Ssl.get();
  const auto deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so an old entry would make a mere
    // "want read" look like a failure.
    ERR_clear_error();
    const int result = peek ? SSL_peek(ssl, data, count) : SSL_read(ssl, data, count);
    if (result > 0) return result;
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    // Reading can also want the socket writable, as TLS may have to send messages of its own. The
    // first try comes before any wait, so a time-out of 0 still returns data that is ready.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (!WaitFor(state_->Socket, error, deadline)) return SOCKET_ERROR;
      continue;
    }
    // A peer that closes without the notification ends the stream like a plain close.
    if (error == SSL_ERROR_SYSCALL && errno == 0) return 0;
    WSASetLastError(error == SSL_ERROR_SYSCALL ? WinsockErrorOf(errno) : WSAECONNABORTED);
    return SOCKET_ERROR;
  }
}

int TlsSession::Write(const void* data, int count, int timeoutMs) noexcept {
  SSL* ssl = state_->Ssl.get();
  const auto deadline = DeadlineAfter(timeoutMs);
  int written = 0;
  // A record holds at most 16384 bytes of data, so 40000 bytes go out as 16384, 16384 and 7232.
  // One deadline covers them all, and a failure midway gives SOCKET_ERROR, not the part already
  // written.
  while (written < count) {
    ERR_clear_error();
    const int result = SSL_write(ssl, static_cast<const char*>(data) + written, count - written);
    if (result > 0) {
      written += result;
      continue;
    }
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (!WaitFor(state_->Socket, error, deadline)) return SOCKET_ERROR;
      continue;
    }
    WSASetLastError(error == SSL_ERROR_SYSCALL && errno != 0 ? WinsockErrorOf(errno)
                                                             : WSAECONNABORTED);
    return SOCKET_ERROR;
  }
  return written;
}

// Bytes counted here have already left the socket, so polling the socket alone would not reveal
// them.
int TlsSession::Pending() const noexcept { return SSL_pending(state_->Ssl.get()); }

void TlsSession::Shutdown() noexcept {
  // Cleared before and after: the result is ignored, and a failed notification must not leave
  // entries behind for the next OpenSSL call.
  ERR_clear_error();
  SSL_shutdown(state_->Ssl.get());
  ERR_clear_error();
}

}  // namespace platform::sockets
