// The socket seam with BSD sockets: poll() for every wait, MSG_NOSIGNAL so that a peer that
// went away is an EPIPE answer and not a signal that ends the program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/deadline.h"
#include "platform/socket.h"

namespace qv {

namespace {

// Adds O_NONBLOCK to the flags the descriptor already has. Returns the errno itself, so the caller
// can close the descriptor without losing the reason.
int set_non_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

// One address: 0 connected, or why not. A connect still under way when the deadline passes
// is ETIMEDOUT.
int connect_one(const addrinfo* ai, SteadyClock::time_point deadline, int* out) {
  const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return errno;
  if (const int err = set_non_blocking(fd)) {
    ::close(fd);
    return err;
  }
  int err = 0;
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) err = errno;
  // A non-blocking connect usually answers EINPROGRESS. The socket turns writable once the attempt
  // has succeeded or failed, so waiting for POLLOUT covers both outcomes.
  if (err == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int pr;
    // The remaining time is worked out anew on each pass, so a signal does not lengthen the wait.
    do {
      pr = poll(&p, 1, ms_until(deadline));
    } while (pr < 0 && errno == EINTR);
    if (pr == 0) {
      err = ETIMEDOUT;
    } else {
      // Writable does not mean connected. SO_ERROR holds the outcome and goes straight into err: 0
      // for success, or for instance ECONNREFUSED.
      socklen_t len = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
  }
  if (err != 0) {
    ::close(fd);
    return err;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *out = fd;
  return 0;
}

}  // namespace

// One deadline covers the name lookup and all addresses: with 3000 ms, if the lookup and a failed
// first address took 1000 ms, the second address has 2000 ms left.
int tcp_connect(const std::string& host, uint16_t port, uint32_t timeout_ms, SocketHandle* out) {
  *out = kNoSocket;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // For EAI_SYSTEM the reason is in errno; the other lookup failures are folded into one code.
  if (gai == EAI_SYSTEM) return errno;
  if (gai != 0) return kUnknownHostError;
  int err = kUnknownHostError;
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    int fd = -1;
    err = connect_one(ai, deadline, &fd);
    if (err == 0) {
      *out = fd;
      break;
    }
    // Once the time is used up the answer is ETIMEDOUT, whatever this address reported. With time
    // left the loop goes on, and if no address connects, the last one's error is returned.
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
  for (;;) {
    const ssize_t w = ::send(static_cast<int>(s), data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w >= 0) {
      *sent = static_cast<size_t>(w);
      return 0;
    }
    if (errno == EINTR) continue;
    // A full send buffer is no error: the caller gets 0 with *sent still 0 and can wait with
    // socket_wait for writing.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return errno;
  }
}

int socket_recv(SocketHandle s, uint8_t* buf, size_t cap, size_t* got, bool* closed) {
  *got = 0;
  *closed = false;
  for (;;) {
    const ssize_t r = ::recv(static_cast<int>(s), buf, cap, MSG_DONTWAIT);
    if (r > 0) {
      *got = static_cast<size_t>(r);
      return 0;
    }
    // recv also returns 0 when asked for no bytes, so 0 means the peer's close only if cap is
    // above 0.
    if (r == 0) {
      *closed = cap > 0;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return errno;
  }
}

// The deadline is fixed before the loop, so a wait interrupted by a signal resumes with only the
// time that is left.
int socket_wait(SocketHandle s, bool for_write, uint32_t ms) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  pollfd p{static_cast<int>(s), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  for (;;) {
    const int pr = poll(&p, 1, ms_until(deadline));
    // poll reports POLLERR and POLLHUP unasked, so a broken connection counts as ready and the
    // next send or recv tells the error.
    if (pr > 0) return 1;
    if (pr == 0) return 0;
    if (errno != EINTR) return -errno;
    if (ms_until(deadline) == 0) return 0;
  }
}

void socket_close(SocketHandle s) {
  if (s != kNoSocket) ::close(static_cast<int>(s));
}

int tcp_listen_loopback(uint16_t port, SocketHandle* out, uint16_t* bound_port, int backlog) {
  *out = kNoSocket;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname overwrites the address with the one really bound; for port 0 this is how the port
  // the system picked becomes known.
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // Saved first, because close may change errno.
    const int err = errno;
    ::close(fd);
    return err;
  }
  *bound_port = ntohs(a.sin_port);
  *out = fd;
  return 0;
}

int tcp_accept(SocketHandle listener, uint32_t timeout_ms, SocketHandle* out) {
  *out = kNoSocket;
  const int ready = socket_wait(listener, false, timeout_ms);
  if (ready < 0) return -ready;
  if (ready == 0) return ETIMEDOUT;
  // The flags are given here because on Linux an accepted socket does not inherit O_NONBLOCK from
  // its listener.
  const int fd =
      accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return errno;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *out = fd;
  return 0;
}

void socket_abort_on_close(SocketHandle s) {
  // Linger switched on with a time of 0: close drops unsent data and sends a reset.
  const linger l{1, 0};
  setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace qv
