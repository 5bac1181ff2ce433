#pragma once
// The Winsock calls that the framework's socket layer makes, over POSIX sockets (IPv4 only).
//
// Every call that fails returns SOCKET_ERROR (or INVALID_SOCKET) and leaves the failure, mapped
// to its Winsock number, for WSAGetLastError on the calling thread, so that the layer above
// names failures as Winsock does ("WSAECONNREFUSED"). Errors of the operating system without a
// Winsock counterpart keep their errno value. Host look-ups go through getaddrinfo, service
// names through getservbyname_r; both are thread-safe.
//
// Unlike their Winsock models, Connect takes a time-out and Send never raises SIGPIPE; a failure
// of either is reported like any other. Bind and Listen exist for the accepting role, which only
// tests use.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace platform::sockets {

using TSocket = int;
inline constexpr TSocket INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// The Winsock 1.1 error numbers.
enum : int {
  WSAEINTR = 10004,
  WSAEBADF = 10009,
  WSAEACCES = 10013,
  WSAEFAULT = 10014,
  WSAEINVAL = 10022,
  WSAEMFILE = 10024,
  WSAEWOULDBLOCK = 10035,
  WSAEINPROGRESS = 10036,
  WSAEALREADY = 10037,
  WSAENOTSOCK = 10038,
  WSAEDESTADDRREQ = 10039,
  WSAEMSGSIZE = 10040,
  WSAEPROTOTYPE = 10041,
  WSAENOPROTOOPT = 10042,
  WSAEPROTONOSUPPORT = 10043,
  WSAESOCKTNOSUPPORT = 10044,
  WSAEOPNOTSUPP = 10045,
  WSAEPFNOSUPPORT = 10046,
  WSAEAFNOSUPPORT = 10047,
  WSAEADDRINUSE = 10048,
  WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050,
  WSAENETUNREACH = 10051,
  WSAENETRESET = 10052,
  WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054,
  WSAENOBUFS = 10055,
  WSAEISCONN = 10056,
  WSAENOTCONN = 10057,
  WSAESHUTDOWN = 10058,
  WSAETOOMANYREFS = 10059,
  WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061,
  WSAELOOP = 10062,
  WSAENAMETOOLONG = 10063,
  WSAEHOSTDOWN = 10064,
  WSAEHOSTUNREACH = 10065,
  WSAENOTEMPTY = 10066,
  WSAEPROCLIM = 10067,
  WSAEUSERS = 10068,
  WSAEDQUOT = 10069,
  WSAESTALE = 10070,
  WSAEREMOTE = 10071,
  WSASYSNOTREADY = 10091,
  WSAVERNOTSUPPORTED = 10092,
  WSANOTINITIALISED = 10093,
  WSAEDISCON = 10101,
  WSAHOST_NOT_FOUND = 11001,
  WSATRY_AGAIN = 11002,
  WSANO_RECOVERY = 11003,
  WSANO_DATA = 11004,
};

// One entry of the Winsock 1.1 error table.
struct WinsockError {
  int Number;
  const char* Name;
};
// The 51 errors of the Winsock 1.1 specification with their names, in the specification's order.
extern const WinsockError kWinsockErrors[];
extern const int kWinsockErrorCount;

// The last failure of a call on this thread, as a Winsock number.
int WSAGetLastError() noexcept;
void WSASetLastError(int error) noexcept;
// The Winsock number of an errno value (the value itself when Winsock has none).
int WinsockErrorOf(int errnoValue) noexcept;

// Nothing to start or stop on this platform; both succeed (0).
int WSAStartup() noexcept;
int WSACleanup() noexcept;

// socket(2), closed on exec. Stream sockets send without delay (no Nagle), as line protocols
// want every command on the wire at once.
TSocket Socket(int family, int type, int protocol) noexcept;
int CloseSocket(TSocket s) noexcept;
int Shutdown(TSocket s, int how) noexcept;
// FIONBIO: switches non-blocking mode on or off.
int SetNonBlocking(TSocket s, bool on) noexcept;

// Connects within timeoutMs (a negative value waits as long as the system does); a time-out
// fails with WSAETIMEDOUT. A non-blocking socket fails at once with WSAEWOULDBLOCK, as Winsock
// reports a connect in progress.
int Connect(TSocket s, const sockaddr_in& address, int timeoutMs) noexcept;
int GetSockName(TSocket s, sockaddr_in& address) noexcept;

// send(2) without SIGPIPE. The result is the count sent, which may be short.
int Send(TSocket s, const void* data, int count, int flags) noexcept;
// recv(2); MSG_PEEK peeks. 0 means the peer closed the connection.
int Recv(TSocket s, void* data, int count, int flags) noexcept;

// Waits up to timeoutMs (negative: without limit) until the socket is readable, writable or in
// error, for each flag that is set on entry; on return each flag says whether its condition
// holds. The result is the number of conditions that hold (0 on time-out) or SOCKET_ERROR.
int Select(TSocket s, bool& read, bool& write, bool& error, int timeoutMs) noexcept;

// inet_addr: the address in network order, INADDR_NONE when text is none.
uint32_t InetAddr(const std::string& text) noexcept;
// inet_ntoa: dotted text of an address in network order.
std::string InetNtoa(uint32_t address);

// The first IPv4 address of host (network order); false with WSAHOST_NOT_FOUND and the others.
bool GetHostByName(const std::string& host, uint32_t& address) noexcept;
// The port (host order) of a service name of the services table; false when unknown.
bool GetServByName(const std::string& name, uint16_t& port) noexcept;
// gethostname(2); SOCKET_ERROR on failure.
int GetHostName(std::string& name) noexcept;

// The accepting role.
int Bind(TSocket s, const sockaddr_in& address) noexcept;
int Listen(TSocket s, int backlog) noexcept;
// accept(2); the peer's address in peer.
TSocket Accept(TSocket s, sockaddr_in& peer) noexcept;

}  // namespace platform::sockets
