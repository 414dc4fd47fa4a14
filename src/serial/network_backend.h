// The network backend: a stick on a gateway, reached over TCP through a serial server
// (ser2net) that serves the stick's tty.
//
//   rfc2217://HOST:PORT   Telnet with the COM-PORT-OPTION (RFC 2217): the line settings are
//                         sent to the gateway, which applies them to its tty; purge_input asks
//                         it to drop what it holds; 0xFF in the data travels doubled (IAC IAC).
//   socket://HOST:PORT    the bytes as they are; the gateway's own configuration sets the line.
//
// It keeps the PortBackend contract of the tty backends: read never waits, write is bounded by
// kWriteBoundMs, wait_input blocks on the socket. A connection that drops (closed, reset) is
// EIO, the serial layer's "device went away", so its reopen connects again. The connect is
// bounded and says why it failed: refused, no answer, unknown host.
//
// Round trip: with RFC 2217 the gateway answers each setting, so configure measures how long
// an answer takes and round_trip_ms() reports it; the link widens its reply windows by it
// (link/receive.h). A raw connection has nothing to measure and reports 0.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "serial/port_backend.h"

namespace qv {

enum class NetworkProtocol : uint8_t { kRfc2217, kRawTcp };

struct NetworkPortName {
  NetworkProtocol protocol = NetworkProtocol::kRawTcp;
  std::string host;  // without the brackets of an IPv6 literal
  uint16_t port = 0;
};

// How long the first connect may take, and a reconnect after a drop (tried at the start of
// each read or write while the device is away, so it must not hold the link's waits long).
inline constexpr uint32_t kConnectTimeoutMs = 3000;
inline constexpr uint32_t kReconnectTimeoutMs = 300;
// How long configure waits for the gateway to answer the line settings.
inline constexpr uint32_t kNegotiationLimitMs = 3000;

// True when the name asks for the network (rfc2217:// or socket://), well formed or not.
bool is_network_port_name(const std::string& name);
// The parts of a well formed network name; nullopt otherwise (no host, no port, port 0).
std::optional<NetworkPortName> parse_network_port_name(const std::string& name);

// The backend for a network name; open() takes the name.
std::unique_ptr<PortBackend> make_network_port_backend();

// Why a network port could not be opened, naming HOST:PORT: refused, no answer, unknown host,
// a name that is not HOST:PORT. Empty when the name is not a network name or the error is
// not one of these.
std::string network_open_failure_text(int os_error, const std::string& name);

}  // namespace qv
