// The network backend: a stick on a gateway, reached over TCP through a serial server
// (ser2net) that serves the stick's tty.
//
//   rfc2217://HOST:PORT   Telnet with the COM-PORT-OPTION (RFC 2217): the line settings are
//                         sent to the gateway, which applies them to its tty; purge_input asks
//                         it to drop what it holds; 0xFF in the data travels doubled (IAC IAC).
//   socket://HOST:PORT    the bytes as they are; the gateway's own configuration sets the line.
//
// It keeps the PortBackend contract of the tty backends: read never waits, write is bounded by
// kWriteBoundMs, wait_input blocks on the socket, and purge_input is bounded too (a gateway
// that sends without pause fails the port instead of holding the purge for ever). A connection
// that drops (closed, reset) is EIO, the serial layer's "device went away", so its reopen
// connects again. The connect is bounded and says why it failed: refused, no answer, unknown
// host; configure says when the far end of an rfc2217:// name does not speak RFC 2217.
//
// Round trip: with RFC 2217 the gateway answers each setting, so configure measures how long
// an answer takes and round_trip_ms() reports it; the link widens its reply windows by it
// (link/receive.h). A raw connection has nothing to measure and reports 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// A gateway that sends without pause. A stick's 230400 baud line carries 23 kB a second at
// most; more than kFloodBytes within kFloodWindowMs (2 MB/s, some ninety times that) is no
// serial line but a broken or hostile gateway, whose stream no answer could be told from, and
// the port counts as failed. A backlog that comes at once, what the gateway held for us, is
// what its buffers and the socket's hold: far less. The purge, which reads until it finds
// nothing, also gives up after kPurgeLimitMs, for a line that never goes quiet on a machine too
// slow to meet the byte bound; wide, so that a purge merely held up is not taken for a flood.
inline constexpr size_t kFloodBytes = size_t{1} << 20;
inline constexpr uint32_t kFloodWindowMs = 500;
inline constexpr uint32_t kPurgeLimitMs = 500;

// How a network port fails beyond what the system's errno values say; the backend returns
// them as errors, network_open_failure_text words them. None is a device loss.
// - configure: the gateway answered the Telnet offer and the settings with nothing at all, or
//   with bytes that no Telnet server sends (a raw port named as rfc2217://);
inline constexpr int kGatewayNotRfc2217Error = 0x7F10;
// - configure: the gateway speaks Telnet but refused the COM-PORT-OPTION or never answered the
//   line settings within kNegotiationLimitMs;
inline constexpr int kGatewaySettingsUnansweredError = 0x7F11;
// - configure: the gateway sent a subnegotiation longer than any RFC 2217 answer;
inline constexpr int kGatewayProtocolError = 0x7F12;
// - purge_input and configure: the line never went quiet (the bounds above). Reads and writes
//   then fail as a lost device (EIO), and so does the read that met the flood, until the port
//   is opened again.
inline constexpr int kGatewaySendsWithoutPauseError = 0x7F13;

// The Telnet side of an RFC 2217 connection as it comes in: takes the commands out of the
// stream, keeps the refusals owed for options we do not use, and notes what configure needs to
// know (the baud rate answered, whether the far end speaks Telnet at all). Its state carries
// across calls, since a command may be split across two reads. Whatever it is fed, it holds at
// most kMaxSubnegotiation bytes of a subnegotiation and kMaxAnswerBytes of answers: a longer
// subnegotiation is dropped whole, up to its end, and counted as a protocol fault.
class TelnetDecoder {
 public:
  // SET-BAUDRATE's answer, the longest that RFC 2217 has bar the signature text, is six bytes
  // (option, code, four of value); a server's signature is a name and a version.
  static constexpr size_t kMaxSubnegotiation = 256;
  // Every option refused at most once each way: three bytes for each of 256 options, twice.
  static constexpr size_t kMaxAnswerBytes = 2 * 256 * 3;

  // Takes the Telnet commands out of buf[0..n) and leaves the data bytes at the front; returns
  // their count.
  size_t decode(uint8_t* buf, size_t n);
  // The refusals owed to the gateway since the last call, to send as they are.
  std::vector<uint8_t> take_answers();

  // The gateway has answered SET-BAUDRATE since forget_baud_answer().
  bool baud_answered() const { return baud_answered_; }
  void forget_baud_answer() { baud_answered_ = false; }
  // A negotiation (WILL, WONT, DO, DONT) or a whole subnegotiation came: the far end speaks
  // Telnet.
  bool negotiated() const { return negotiated_; }
  // Before any negotiation, IAC came with a byte after it that no Telnet command has: binary
  // data from a raw port, not a Telnet server.
  bool not_telnet() const { return not_telnet_; }
  // The gateway said DONT or WONT to the COM-PORT-OPTION.
  bool com_port_refused() const { return com_port_refused_; }
  // Subnegotiations dropped for running past kMaxSubnegotiation.
  uint32_t overlong_subnegotiations() const { return overlong_; }
  // What it holds now: the subnegotiation under way and the answers not yet taken.
  size_t held_bytes() const { return sub_length_ + answers_.size(); }

 private:
  enum class State : uint8_t { kData, kIac, kOption, kSub, kSubIac, kSkip, kSkipIac };

  void keep_sub(uint8_t b);
  void answer_option(uint8_t verb, uint8_t opt);
  void take_subnegotiation();

  State state_ = State::kData;
  uint8_t verb_ = 0;
  uint8_t sub_[kMaxSubnegotiation] = {};
  size_t sub_length_ = 0;
  std::vector<uint8_t> answers_;
  bool refused_will_[256] = {};
  bool refused_do_[256] = {};
  bool baud_answered_ = false;
  bool negotiated_ = false;
  bool not_telnet_ = false;
  bool com_port_refused_ = false;
  uint32_t overlong_ = 0;
};

// True when the name asks for the network (rfc2217:// or socket://), well formed or not.
bool is_network_port_name(const std::string& name);
// The parts of a well formed network name; nullopt otherwise (no host, no port, port 0).
std::optional<NetworkPortName> parse_network_port_name(const std::string& name);

// The backend for a network name; open() takes the name.
std::unique_ptr<PortBackend> make_network_port_backend();

// Why a network port could not be opened or configured, naming HOST:PORT: refused, no answer,
// unknown host, a name that is not HOST:PORT, and the gateway errors above (an rfc2217:// name
// for a raw port says that socket:// may be meant). Empty when the name is not a network name
// or the error is not one of these.
std::string network_open_failure_text(int os_error, const std::string& name);

}  // namespace qv
