// The socket seam: TCP connections without blocking, on the system's own terms.
//
// A stick may sit on a gateway and be reached over TCP (serial/network_backend.h). These few
// operations are all the program needs of the network: connect within a time bound, send and
// receive what the socket takes or holds right now, and block in the system's wait (poll on
// POSIX, select under Winsock) until it is readable or writable. socket_posix.cpp implements
// them with BSD sockets, socket_win32.cpp with Winsock; both answer errno values, so the
// layers above never see a WSA code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

// A socket; kNoSocket when none. Wide enough for a Winsock SOCKET.
using SocketHandle = intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// The error for a host name that does not resolve: no errno value says it, and this one
// (address not available) is never the answer of a connect to a resolved loopback or LAN name.
inline constexpr int kUnknownHostError = 0x7F01;

// Resolves host and connects to port within timeout_ms, trying each address in turn. 0 with
// *out a connected, non-blocking socket with Nagle's delay off (the frames are small and
// every one waits for its answer); or ECONNREFUSED (nothing listens), ETIMEDOUT (no answer
// within the bound), kUnknownHostError, or another errno value.
int tcp_connect(const std::string& host, uint16_t port, uint32_t timeout_ms, SocketHandle* out);

// Sends what the socket takes now. 0 with *sent (0 when its buffer is full), or an errno value
// (EPIPE or ECONNRESET when the peer has gone). Never raises SIGPIPE.
int socket_send(SocketHandle s, const uint8_t* data, size_t n, size_t* sent);

// Takes what has arrived, never waiting. 0 with *got (0 when nothing waits); *closed true once
// the peer has closed its side and everything before that was taken. Or an errno value.
int socket_recv(SocketHandle s, uint8_t* buf, size_t cap, size_t* got, bool* closed);

// Blocks until the socket is readable (or writable, for_write) or ms have passed: 1 ready
// (an error or the peer's close count as readable), 0 when the time ran out, or -errno.
int socket_wait(SocketHandle s, bool for_write, uint32_t ms);

// Closes the socket; harmless for kNoSocket.
void socket_close(SocketHandle s);

// For tests and the relay: a listening socket on 127.0.0.1, on port (0: any free port), that
// queues up to backlog connections not yet accepted (past that, connects get no answer).
// 0 with *out and *bound_port, or an errno value.
int tcp_listen_loopback(uint16_t port, SocketHandle* out, uint16_t* bound_port, int backlog = 8);
// Accepts one connection within timeout_ms: 0 with *out non-blocking, ETIMEDOUT, or errno.
int tcp_accept(SocketHandle listener, uint32_t timeout_ms, SocketHandle* out);
// Makes the socket send a reset instead of a graceful close when it is closed: how a test
// drops a connection the hard way.
void socket_abort_on_close(SocketHandle s);

}  // namespace qv
