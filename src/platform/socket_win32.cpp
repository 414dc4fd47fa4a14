// The socket seam with Winsock: select() for every wait (it reports a failed connect in its
// exception set, which WSAPoll of older Windows does not), WSA codes turned into the errno
// values the layers above know.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <chrono>

#include "platform/deadline.h"
#include "platform/socket.h"

namespace qv {

namespace {

// Winsock is started once, the first time a socket is needed, and stays up.
bool winsock_ready() {
  // The static is initialized on the first call only, also when threads race for it. A failed
  // start is remembered too, so later calls answer false without trying again.
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// Every result is nonzero, so an error never reads as success, and wait_on can return it negated.
// WSAEWOULDBLOCK has no case here: connect_one, socket_send and socket_recv check for it before
// they translate, since to them it is no failure.
int errno_of(int wsa) {
  switch (wsa) {
    case WSAECONNREFUSED:
      return ECONNREFUSED;
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAESHUTDOWN:
      return EPIPE;
    case WSAENOTCONN:
      return ENOTCONN;
    case WSAEHOSTUNREACH:
      return EHOSTUNREACH;
    case WSAENETUNREACH:
      return ENETUNREACH;
    case WSAENETDOWN:
      return ENETDOWN;
    case WSAEADDRINUSE:
      return EADDRINUSE;
    case WSAENOTSOCK:
      return EBADF;
    case WSAEACCES:
      return EACCES;
    default:
      return EIO;
  }
}

// select() on one socket: 1 ready, 0 timed out, -errno. A failed connect shows in the
// exception set and counts as ready.
int wait_on(SOCKET s, bool for_write, long ms) {
  // select overwrites the sets it is given, so they are filled afresh for each call.
  fd_set main_set;
  fd_set except_set;
  FD_ZERO(&main_set);
  FD_ZERO(&except_set);
  FD_SET(s, &main_set);
  FD_SET(s, &except_set);
  // Splits the time into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores the first argument. The socket goes into either the read or the write set, and
  // into the exception set in both cases.
  const int r =
      select(0, for_write ? nullptr : &main_set, for_write ? &main_set : nullptr, &except_set, &tv);
  if (r == SOCKET_ERROR) return -errno_of(WSAGetLastError());
  return r > 0 ? 1 : 0;
}

// Winsock has no per-call flag like MSG_DONTWAIT, so socket_send and socket_recv rely on this mode
// to return at once.
void set_non_blocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}

void set_no_delay(SOCKET s) {
  const BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

int connect_one(const addrinfo* ai, SteadyClock::time_point deadline, SOCKET* out) {
  const SOCKET s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
  if (s == INVALID_SOCKET) return errno_of(WSAGetLastError());
  set_non_blocking(s);
  int err = 0;
  if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == SOCKET_ERROR) {
    const int wsa = WSAGetLastError();
    // Winsock reports a connect under way as WSAEWOULDBLOCK. Renamed to EINPROGRESS, it is told
    // apart from real failures, which are translated.
    err = wsa == WSAEWOULDBLOCK ? EINPROGRESS : errno_of(wsa);
  }
  if (err == EINPROGRESS) {
    const int ready = wait_on(s, true, ms_until(deadline));
    if (ready == 0) {
      err = ETIMEDOUT;
    } else {
      int so_error = 0;
      int len = sizeof so_error;
      // SO_ERROR yields a WSA code here, so it has to be translated. Zero is handled apart because
      // errno_of(0) would give EIO and turn a good connection into a failure.
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
      err = so_error == 0 ? 0 : errno_of(so_error);
    }
  }
  if (err != 0) {
    closesocket(s);
    return err;
  }
  set_no_delay(s);
  *out = s;
  return 0;
}

}  // namespace

int tcp_connect(const std::string& host, uint16_t port, uint32_t timeout_ms, SocketHandle* out) {
  *out = kNoSocket;
  // Must come before getaddrinfo, which fails until WSAStartup has run. The functions that take a
  // handle need no such check: a handle comes from here, or from a listener that made the same
  // check.
  if (!winsock_ready()) return ENETDOWN;
  // Set once for the lookup and all addresses, so each further address gets only the time the
  // earlier ones left.
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return kUnknownHostError;
  int err = kUnknownHostError;
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    SOCKET s = INVALID_SOCKET;
    err = connect_one(ai, deadline, &s);
    if (err == 0) {
      *out = static_cast<SocketHandle>(s);
      break;
    }
    // A spent deadline overrides this address's own error. Otherwise the next address is tried,
    // and the last error stands if none connects.
    if (ms_until(deadline) == 0) {
      err = ETIMEDOUT;
      break;
    }
  }
  freeaddrinfo(found);
  return err;
}

int socket_send(SocketHandle s, const uint8_t* data, size_t n, size_t* sent) {
  *sent = 0;
  const int w =
      send(static_cast<SOCKET>(s), reinterpret_cast<const char*>(data), static_cast<int>(n), 0);
  if (w != SOCKET_ERROR) {
    *sent = static_cast<size_t>(w);
    return 0;
  }
  const int wsa = WSAGetLastError();
  // A full send buffer answers 0 with *sent left at 0, so the caller waits and tries again.
  return wsa == WSAEWOULDBLOCK ? 0 : errno_of(wsa);
}

int socket_recv(SocketHandle s, uint8_t* buf, size_t cap, size_t* got, bool* closed) {
  *got = 0;
  *closed = false;
  const int r =
      recv(static_cast<SOCKET>(s), reinterpret_cast<char*>(buf), static_cast<int>(cap), 0);
  if (r > 0) {
    *got = static_cast<size_t>(r);
    return 0;
  }
  // Zero bytes mean the peer's close only if there was room to receive; with cap 0 the result says
  // nothing about the peer.
  if (r == 0) {
    *closed = cap > 0;
    return 0;
  }
  const int wsa = WSAGetLastError();
  return wsa == WSAEWOULDBLOCK ? 0 : errno_of(wsa);
}

int socket_wait(SocketHandle s, bool for_write, uint32_t ms) {
  return wait_on(static_cast<SOCKET>(s), for_write, static_cast<long>(ms));
}

void socket_close(SocketHandle s) {
  if (s != kNoSocket) closesocket(static_cast<SOCKET>(s));
}

int tcp_listen_loopback(uint16_t port, SocketHandle* out, uint16_t* bound_port, int backlog) {
  *out = kNoSocket;
  // A listener may be the first socket the process opens, so Winsock is started here as well.
  if (!winsock_ready()) return ENETDOWN;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return errno_of(WSAGetLastError());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // In and out: getsockname fills the address with the bound one, which gives the real port when
  // port was 0.
  int len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == SOCKET_ERROR ||
      listen(s, backlog) == SOCKET_ERROR ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == SOCKET_ERROR) {
    // Read before closesocket, which may replace the last error.
    const int err = errno_of(WSAGetLastError());
    closesocket(s);
    return err;
  }
  *bound_port = ntohs(a.sin_port);
  *out = static_cast<SocketHandle>(s);
  return 0;
}

int tcp_accept(SocketHandle listener, uint32_t timeout_ms, SocketHandle* out) {
  *out = kNoSocket;
  // The listener itself stays in blocking mode, so accept is called only after the wait has
  // reported it ready; this wait is what keeps the time bound.
  const int ready = socket_wait(listener, false, timeout_ms);
  if (ready < 0) return -ready;
  if (ready == 0) return ETIMEDOUT;
  const SOCKET s = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return errno_of(WSAGetLastError());
  set_non_blocking(s);
  set_no_delay(s);
  *out = static_cast<SocketHandle>(s);
  return 0;
}

void socket_abort_on_close(SocketHandle s) {
  // On with a time of 0, so closesocket discards unsent data and resets the connection.
  const linger l{1, 0};
  setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l),
             sizeof l);
}

}  // namespace qv
