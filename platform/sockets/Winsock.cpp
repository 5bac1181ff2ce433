/*
 * Gives POSIX sockets the calling conventions of Winsock, for IPv4. Most calls forward to the
 * system call of the same purpose; on failure they translate errno with WinsockErrorOf, store the
 * number per thread and return SOCKET_ERROR, and the caller fetches the number with
 * WSAGetLastError. Waits with a time limit are built on poll and a steady-clock deadline, so
 * interruptions by signals do not lengthen them. Addresses are passed around in network byte
 * order.
 */
#include "platform/sockets/Winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace platform::sockets {

// Pairs each error number with its name. It also holds numbers that WinsockErrorOf does not
// produce from errno, such as those of failed name lookups.
const WinsockError kWinsockErrors[] = {
    {WSAEINTR, "WSAEINTR"},
    {WSAEBADF, "WSAEBADF"},
    {WSAEACCES, "WSAEACCES"},
    {WSAEFAULT, "WSAEFAULT"},
    {WSAEINVAL, "WSAEINVAL"},
    {WSAEMFILE, "WSAEMFILE"},
    {WSAEWOULDBLOCK, "WSAEWOULDBLOCK"},
    {WSAEINPROGRESS, "WSAEINPROGRESS"},
    {WSAEALREADY, "WSAEALREADY"},
    {WSAENOTSOCK, "WSAENOTSOCK"},
    {WSAEDESTADDRREQ, "WSAEDESTADDRREQ"},
    {WSAEMSGSIZE, "WSAEMSGSIZE"},
    {WSAEPROTOTYPE, "WSAEPROTOTYPE"},
    {WSAENOPROTOOPT, "WSAENOPROTOOPT"},
    {WSAEPROTONOSUPPORT, "WSAEPROTONOSUPPORT"},
    {WSAESOCKTNOSUPPORT, "WSAESOCKTNOSUPPORT"},
    {WSAEOPNOTSUPP, "WSAEOPNOTSUPP"},
    {WSAEPFNOSUPPORT, "WSAEPFNOSUPPORT"},
    {WSAEAFNOSUPPORT, "WSAEAFNOSUPPORT"},
    {WSAEADDRINUSE, "WSAEADDRINUSE"},
    {WSAEADDRNOTAVAIL, "WSAEADDRNOTAVAIL"},
    {WSAENETDOWN, "WSAENETDOWN"},
    {WSAENETUNREACH, "WSAENETUNREACH"},
    {WSAENETRESET, "WSAENETRESET"},
    {WSAECONNABORTED, "WSAECONNABORTED"},
    {WSAECONNRESET, "WSAECONNRESET"},
    {WSAENOBUFS, "WSAENOBUFS"},
    {WSAEISCONN, "WSAEISCONN"},
    {WSAENOTCONN, "WSAENOTCONN"},
    {WSAESHUTDOWN, "WSAESHUTDOWN"},
    {WSAETOOMANYREFS, "WSAETOOMANYREFS"},
    {WSAETIMEDOUT, "WSAETIMEDOUT"},
    {WSAECONNREFUSED, "WSAECONNREFUSED"},
    {WSAELOOP, "WSAELOOP"},
    {WSAENAMETOOLONG, "WSAENAMETOOLONG"},
    {WSAEHOSTDOWN, "WSAEHOSTDOWN"},
    {WSAEHOSTUNREACH, "WSAEHOSTUNREACH"},
    {WSAENOTEMPTY, "WSAENOTEMPTY"},
    {WSAEPROCLIM, "WSAEPROCLIM"},
    {WSAEUSERS, "WSAEUSERS"},
    {WSAEDQUOT, "WSAEDQUOT"},
    {WSAESTALE, "WSAESTALE"},
    {WSAEREMOTE, "WSAEREMOTE"},
    {WSAEDISCON, "WSAEDISCON"},
    {WSASYSNOTREADY, "WSASYSNOTREADY"},
    {WSAVERNOTSUPPORTED, "WSAVERNOTSUPPORTED"},
    {WSANOTINITIALISED, "WSANOTINITIALISED"},
    {WSAHOST_NOT_FOUND, "WSAHOST_NOT_FOUND"},
    {WSATRY_AGAIN, "WSATRY_AGAIN"},
    {WSANO_RECOVERY, "WSANO_RECOVERY"},
    {WSANO_DATA, "WSANO_DATA"},
};
// Derived from the array, so a new row needs no change here; the table has no end marker, and
// readers must stop at this count.
const int kWinsockErrorCount = sizeof(kWinsockErrors) / sizeof(kWinsockErrors[0]);

namespace {

// One value per thread, so a failure in one thread does not disturb another. The calls here do not
// reset it on success, so it means something only right after a failure.
thread_local int lastError = 0;

// Records errno's Winsock number and gives the failure result.
int Failed() noexcept {
  lastError = WinsockErrorOf(errno);
  return SOCKET_ERROR;
}

// For errors that do not come from errno or are already translated.
int Failed(int error) noexcept {
  lastError = error;
  return SOCKET_ERROR;
}

// The milliseconds left until deadline (0 when passed); -1 stays "no limit".
int Remaining(std::chrono::steady_clock::time_point deadline, int timeoutMs) {
  // Callers compute a deadline even from a negative time-out, where it lies in the past; this test
  // keeps it from being used. -1 makes poll wait without limit, while 0 makes it look once and
  // return.
  if (timeoutMs < 0) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

int WSAGetLastError() noexcept { return lastError; }
void WSASetLastError(int error) noexcept { lastError = error; }

// Translates by name because the numbers differ between the systems. A value without a case comes
// back unchanged: ENOMEM stays 12 on Linux, and 0 stays 0.
int WinsockErrorOf(int e) noexcept {
  switch (e) {
    case EINTR:
      return WSAEINTR;
    case EBADF:
      return WSAEBADF;
    case EACCES:
      return WSAEACCES;
    case EFAULT:
      return WSAEFAULT;
    case EINVAL:
      return WSAEINVAL;
    case EMFILE:
      return WSAEMFILE;
    // On Linux EWOULDBLOCK is the same number as EAGAIN, so this case covers both, and a second
    // label would not compile.
    case EAGAIN:
      return WSAEWOULDBLOCK;
    case EINPROGRESS:
      return WSAEINPROGRESS;
    case EALREADY:
      return WSAEALREADY;
    case ENOTSOCK:
      return WSAENOTSOCK;
    case EDESTADDRREQ:
      return WSAEDESTADDRREQ;
    case EMSGSIZE:
      return WSAEMSGSIZE;
    case EPROTOTYPE:
      return WSAEPROTOTYPE;
    case ENOPROTOOPT:
      return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
      return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
      return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
      return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
      return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case ENETDOWN:
      return WSAENETDOWN;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case ENETRESET:
      return WSAENETRESET;
    case ECONNABORTED:
      return WSAECONNABORTED;
    case ECONNRESET:
      return WSAECONNRESET;
    case EPIPE:
      return WSAECONNRESET;  // the peer is gone: Winsock reports the reset
    case ENOBUFS:
      return WSAENOBUFS;
    case EISCONN:
      return WSAEISCONN;
    case ENOTCONN:
      return WSAENOTCONN;
    case ESHUTDOWN:
      return WSAESHUTDOWN;
    case ETOOMANYREFS:
      return WSAETOOMANYREFS;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case ELOOP:
      return WSAELOOP;
    case ENAMETOOLONG:
      return WSAENAMETOOLONG;
    case EHOSTDOWN:
      return WSAEHOSTDOWN;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    case ENOTEMPTY:
      return WSAENOTEMPTY;
    case EUSERS:
      return WSAEUSERS;
    case EDQUOT:
      return WSAEDQUOT;
    case ESTALE:
      return WSAESTALE;
    case EREMOTE:
      return WSAEREMOTE;
    default:
      return e;
  }
}

// The system's sockets need no start-up or clean-up, so both calls just report success.
int WSAStartup() noexcept { return 0; }
int WSACleanup() noexcept { return 0; }

TSocket Socket(int family, int type, int protocol) noexcept {
  // Setting close-on-exec in the same call leaves no moment in which a program started by another
  // thread could inherit the socket.
  const TSocket s = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (s < 0) return Failed();
  // Compares the whole type, so a stream type combined with further flags does not get the option.
  // TCP_NODELAY sends small writes at once instead of holding them back to be joined with later
  // ones; a failure to set it is ignored.
  if (type == SOCK_STREAM) {
    const int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return s;
}

// Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
// one that another thread has just opened.
int CloseSocket(TSocket s) noexcept { return ::close(s) == 0 ? 0 : Failed(); }

int Shutdown(TSocket s, int how) noexcept { return ::shutdown(s, how) == 0 ? 0 : Failed(); }

int SetNonBlocking(TSocket s, bool on) noexcept {
  const int flags = ::fcntl(s, F_GETFL);
  if (flags < 0) return Failed();
  // Changes this one flag and keeps the others as they were read.
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(s, F_SETFL, wanted) == 0 ? 0 : Failed();
}

int Connect(TSocket s, const sockaddr_in& address, int timeoutMs) noexcept {
  const int flags = ::fcntl(s, F_GETFL);
  if (flags < 0) return Failed();
  // On a socket that the caller made non-blocking, timeoutMs is not used. A connect still under
  // way is reported as WSAEWOULDBLOCK, as Winsock does, rather than as a translated EINPROGRESS,
  // and the caller waits for the outcome.
  if (flags & O_NONBLOCK) {
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    return errno == EINPROGRESS ? Failed(WSAEWOULDBLOCK) : Failed();
  }
  // A blocking connect waits as long as the system likes; connect without blocking and wait
  // for the outcome ourselves instead.
  if (::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return Failed();
  int result = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // The outcome is kept as an errno value: 0 means connected at once, EINPROGRESS leads into the
  // wait, and anything else is final.
  int error = result == 0 ? 0 : errno;
  if (result != 0 && error == EINPROGRESS) {
    // Fixed once before the loop: after a signal at 300 ms of a 1000 ms limit, the next poll gets
    // about 700 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd p{s, POLLOUT, 0};
    for (;;) {
      const int ready = ::poll(&p, 1, Remaining(deadline, timeoutMs));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        error = errno;
      } else if (ready == 0) {
        // Takes the same way out as a system error and reaches the caller as WSAETIMEDOUT. The
        // socket is not closed here.
        error = ETIMEDOUT;
      } else {
        // poll only tells that the attempt has ended; SO_ERROR tells how, with 0 for success.
        socklen_t length = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
      break;
    }
  }
  ::fcntl(s, F_SETFL, flags);
  // Works from the saved value because restoring the flags may have changed errno.
  if (error != 0) return Failed(WinsockErrorOf(error));
  return 0;
}

// After a bind to port 0 this is how to learn which port the system chose.
int GetSockName(TSocket s, sockaddr_in& address) noexcept {
  socklen_t length = sizeof address;
  return ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? 0 : Failed();
}

int Send(TSocket s, const void* data, int count, int flags) noexcept {
  for (;;) {
    // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE, which ends the
    // process by default; with it the call fails with EPIPE, reported as WSAECONNRESET. Fewer than
    // count bytes may be sent, and the caller has to send the rest.
    const ssize_t sent = ::send(s, data, static_cast<size_t>(count), flags | MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno != EINTR) return Failed();
  }
}

int Recv(TSocket s, void* data, int count, int flags) noexcept {
  for (;;) {
    const ssize_t read = ::recv(s, data, static_cast<size_t>(count), flags);
    // For a stream, 0 with a positive count means that the peer has finished sending; it is not an
    // error.
    if (read >= 0) return static_cast<int>(read);
    if (errno != EINTR) return Failed();
  }
}

// The three flags go both ways: on entry they say what to wait for, on return what has happened.
// The result is how many are set, 0 after a time-out; on failure they are left as they were.
int Select(TSocket s, bool& read, bool& write, bool& error, int timeoutMs) noexcept {
  pollfd p{s, 0, 0};
  if (read) p.events |= POLLIN;
  if (write) p.events |= POLLOUT;
  // POLLPRI stands for urgent data, which select reports in its exception set.
  if (error) p.events |= POLLPRI;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int ready;
  for (;;) {
    ready = ::poll(&p, 1, Remaining(deadline, timeoutMs));
    if (ready >= 0 || errno != EINTR) break;
  }
  if (ready < 0) return Failed();
  // poll does not fail for a descriptor that is not open but marks it in revents, so this has to
  // be tested separately.
  if (p.revents & POLLNVAL) return Failed(WSAENOTSOCK);
  // A closed or reset connection reads as readable, as select reports it: the read then
  // returns 0 or the error.
  const bool readable = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  const bool writable = (p.revents & (POLLOUT | POLLERR)) != 0;
  const bool failed = (p.revents & POLLPRI) != 0;
  // poll reports POLLERR and POLLHUP even when they were not asked for, so each flag is combined
  // with the request. With read and write requested and only POLLERR raised, both stay set and the
  // result is 2.
  read = read && readable;
  write = write && writable;
  error = error && failed;
  return int(read) + int(write) + int(error);
}

// inet_addr gives INADDR_NONE for malformed text, which is also the value of the broadcast
// address, so the two cannot be told apart.
uint32_t InetAddr(const std::string& text) noexcept { return ::inet_addr(text.c_str()); }

std::string InetNtoa(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  // INET_ADDRSTRLEN has room for the longest dotted address and its closing zero.
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

bool GetHostByName(const std::string& host, uint32_t& address) noexcept {
  addrinfo hints{};
  // Asks for IPv4 only, as address holds 32 bits; naming one socket type avoids getting the same
  // address once per type.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (result != 0) {
    // getaddrinfo returns codes of its own, so WinsockErrorOf applies only to EAI_SYSTEM, where
    // the cause is in errno. Codes without a case count as host not found.
    switch (result) {
      case EAI_AGAIN:
        lastError = WSATRY_AGAIN;
        break;
      case EAI_FAIL:
        lastError = WSANO_RECOVERY;
        break;
      case EAI_NODATA:
        lastError = WSANO_DATA;
        break;
      case EAI_SYSTEM:
        lastError = WinsockErrorOf(errno);
        break;
      default:
        lastError = WSAHOST_NOT_FOUND;
        break;
    }
    return false;
  }
  // Takes the first address found, copied out before the list is freed. On failure address is not
  // touched.
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return true;
}

bool GetServByName(const std::string& name, uint16_t& port) noexcept {
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  // The _r form works in the local buffer instead of static storage shared by threads. An unknown
  // name gives 0 with found null, hence the second test; the null protocol matches an entry of any
  // protocol.
  if (::getservbyname_r(name.c_str(), nullptr, &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr)
    return false;
  // s_port is in network order: port 80 is stored as bytes 00 50, which a little-endian machine
  // reads as 20480, and ntohs turns it back into 80.
  port = ntohs(static_cast<uint16_t>(found->s_port));
  return true;
}

int GetHostName(std::string& name) noexcept {
  char buffer[256] = {};
  // One byte is held back from a zero-filled buffer, so the name is terminated even if it was cut
  // off.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return Failed();
  name = buffer;
  return 0;
}

int Bind(TSocket s, const sockaddr_in& address) noexcept {
  // Has to be set before bind. It lets a restarted server take its port again while old
  // connections still linger in TIME_WAIT.
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : Failed();
}

int Listen(TSocket s, int backlog) noexcept { return ::listen(s, backlog) == 0 ? 0 : Failed(); }

TSocket Accept(TSocket s, sockaddr_in& peer) noexcept {
  socklen_t length = sizeof peer;
  for (;;) {
    // Close-on-exec has to be requested for each accepted socket, and on Linux the new socket does
    // not take over the listener's non-blocking mode either.
    const TSocket client = ::accept4(s, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (client >= 0) {
      const int on = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return client;
    }
    // A signal restarts the wait; a non-blocking listener with nobody waiting returns with
    // WSAEWOULDBLOCK.
    if (errno != EINTR) return Failed();
  }
}

}  // namespace platform::sockets
