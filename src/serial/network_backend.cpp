// The network backend: a TCP connection to a serial server, raw or with the Telnet
// COM-PORT-OPTION.
//
// Things the gateway does that shape this file:
// - A Telnet server offers and asks for options as soon as we connect (ser2net: WILL ECHO,
//   DO SGA, ...). We offer BINARY both ways, so that a CR in the data is not followed by a NUL,
//   SGA both ways, and COM-PORT-OPTION; anything else it offers or asks for is refused once.
// - Every COM-PORT-OPTION setting is answered with the same setting and code + 100. The
//   answer to SET-BAUDRATE, the first one sent, is how configure learns that the settings are
//   in place and how long a round trip takes.
// - Commands and data share the stream: a read may bring only commands (0 data bytes), and a
//   command may be split across two reads; the decoder keeps its state between reads.
// - A gateway may be broken or hostile: nothing it sends grows a buffer here past a fixed bound
//   (TelnetDecoder), and no loop reads it for longer than a fixed bound (purge_input).
// - An rfc2217:// name for a raw port: the stick's tty gets our Telnet offer as data and the
//   gateway answers with silence or the stick's bytes. Configure tells that from a Telnet
//   server that will not take the settings, so that the message can say socket:// may be meant.
// - A server that lets the connection go (ser2net killed, the tunnel down) shows as the
//   peer's close or a reset: both are the lost device, EIO, after the bytes that came before.
#include "serial/network_backend.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "platform/deadline.h"
#include "platform/socket.h"
#include "platform/trace.h"

namespace qv {

namespace {

constexpr std::string_view kRfc2217Scheme = "rfc2217://";
constexpr std::string_view kRawScheme = "socket://";

// Telnet (RFC 854/855) and its COM-PORT-OPTION (RFC 2217).
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
constexpr uint8_t kOptBinary = 0;
constexpr uint8_t kOptSga = 3;
constexpr uint8_t kOptComPort = 44;
constexpr uint8_t kSetBaudrate = 1;
constexpr uint8_t kSetDatasize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopsize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kPurgeData = 12;
constexpr uint8_t kServerReplyOffset = 100;
constexpr uint8_t kControlNoFlow = 1;
constexpr uint8_t kControlXonXoff = 2;
constexpr uint8_t kControlHardware = 3;
constexpr uint8_t kControlDtrOn = 8;
constexpr uint8_t kControlDtrOff = 9;
constexpr uint8_t kControlRtsOn = 11;
constexpr uint8_t kPurgeServerReceive = 1;

bool our_option(uint8_t opt) { return opt == kOptBinary || opt == kOptSga || opt == kOptComPort; }

uint8_t parity_code(Parity p) {
  switch (p) {
    case Parity::None:
      return 1;
    case Parity::Odd:
      return 2;
    case Parity::Even:
      return 3;
    case Parity::Mark:
      return 4;
    case Parity::Space:
      return 5;
  }
  return 1;
}

uint32_t ms_since(SteadyClock::time_point t) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count());
}

class NetworkPortBackend final : public PortBackend {
 public:
  NetworkPortBackend() = default;
  ~NetworkPortBackend() override { close(); }
  NetworkPortBackend(const NetworkPortBackend&) = delete;
  NetworkPortBackend& operator=(const NetworkPortBackend&) = delete;

  int open(const std::string& name) override {
    close();
    const std::optional<NetworkPortName> target = parse_network_port_name(name);
    if (!target) return EINVAL;
    protocol_ = target->protocol;
    name_ = name;
    const uint32_t bound = ever_opened_ ? kReconnectTimeoutMs : kConnectTimeoutMs;
    if (const int err = tcp_connect(target->host, target->port, bound, &sock_)) return err;
    ever_opened_ = true;
    if (protocol_ == NetworkProtocol::kRfc2217) {
      const std::vector<uint8_t> offer = {kIac,       kWill,   kOptBinary, kIac,    kDo,
                                          kOptBinary, kIac,    kWill,      kOptSga, kIac,
                                          kDo,        kOptSga, kIac,       kWill,   kOptComPort};
      if (const int err = send_all(offer.data(), offer.size(), nullptr)) {
        close();
        return err;
      }
    }
    return 0;
  }

  // RFC 2217: the settings go to the gateway, which answers each; we wait for the answer to the
  // baud rate (bounded) and take its delay as the round trip. Raw: the gateway's own settings
  // hold. Either way what arrived before is dropped, as the tty backend drops it.
  int configure(const LineConfig& cfg) override {
    if (sock_ == kNoSocket) return EBADF;
    if (protocol_ == NetworkProtocol::kRfc2217) {
      std::vector<uint8_t> out;
      const uint8_t baud[4] = {static_cast<uint8_t>(cfg.baud >> 24),
                               static_cast<uint8_t>(cfg.baud >> 16),
                               static_cast<uint8_t>(cfg.baud >> 8), static_cast<uint8_t>(cfg.baud)};
      append_com_port(out, kSetBaudrate, baud, 4);
      append_com_port(out, kSetDatasize, &cfg.data_bits, 1);
      const uint8_t parity = parity_code(cfg.parity);
      append_com_port(out, kSetParity, &parity, 1);
      const uint8_t stop = cfg.stop_bits == 2 ? 2 : 1;
      append_com_port(out, kSetStopsize, &stop, 1);
      const uint8_t flow = (cfg.cts_flow || cfg.rts_handshake) ? kControlHardware
                           : cfg.xon_xoff_out                  ? kControlXonXoff
                                                               : kControlNoFlow;
      append_com_port(out, kSetControl, &flow, 1);
      const uint8_t dtr = cfg.dtr_on ? kControlDtrOn : kControlDtrOff;
      append_com_port(out, kSetControl, &dtr, 1);
      if (flow != kControlHardware) append_com_port(out, kSetControl, &kControlRtsOn, 1);
      decoder_.forget_baud_answer();
      const auto sent_at = SteadyClock::now();
      if (const int err = send_all(out.data(), out.size(), nullptr)) return err;
      if (const int err = await_baud_answer(sent_at)) return err;
    }
    return purge_input();
  }

  int read(uint8_t* buf, size_t cap, size_t* got) override {
    *got = 0;
    if (sock_ == kNoSocket) return EBADF;
    if (cap == 0) return 0;
    if (peer_closed_ || line_failed_) return EIO;
    size_t n = 0;
    bool closed = false;
    if (const int err = socket_recv(sock_, buf, cap, &n, &closed)) return loss_or(err);
    if (closed) {
      peer_closed_ = true;
      return EIO;
    }
    if (flooded(n)) return EIO;
    *got = protocol_ == NetworkProtocol::kRfc2217 ? decode(buf, n) : n;
    return 0;
  }

  int write(const uint8_t* data, size_t n, size_t* written) override {
    *written = 0;
    if (sock_ == kNoSocket) return EBADF;
    if (line_failed_) return EIO;
    if (protocol_ == NetworkProtocol::kRawTcp) {
      if (const int err = send_all(data, n, written)) return err;
      return *written == 0 && n > 0 ? ETIMEDOUT : 0;
    }
    // Escaped, 0xFF travels as two bytes; a bound that runs out leaves *written at the data
    // bytes that went whole.
    std::vector<uint8_t> wire;
    std::vector<size_t> data_end;  // wire length after each data byte
    wire.reserve(n + 8);
    for (size_t i = 0; i < n; ++i) {
      if (data[i] == kIac) wire.push_back(kIac);
      wire.push_back(data[i]);
      data_end.push_back(wire.size());
    }
    size_t sent = 0;
    const int err = send_all(wire.data(), wire.size(), &sent);
    size_t whole = 0;
    while (whole < n && data_end[whole] <= sent) ++whole;
    // Half an IAC pair on the wire would swallow the next byte at the gateway: its second half
    // goes out at once, bound or not.
    if (whole < n && sent > (whole ? data_end[whole - 1] : 0)) {
      size_t extra = 0;
      send_all(&kIac, 1, &extra);
      if (extra == 1) ++whole;
    }
    *written = whole;
    if (err != 0) return err;
    return whole == 0 && n > 0 ? ETIMEDOUT : 0;
  }

  // Drops what has arrived here, up to the first read that finds nothing; with RFC 2217 the
  // gateway is asked to drop what it holds too. A line that does not go quiet within the bounds
  // fails the port (flooded).
  int purge_input() override {
    if (sock_ == kNoSocket) return EBADF;
    if (line_failed_) return kGatewaySendsWithoutPauseError;
    const auto start = SteadyClock::now();
    uint8_t scratch[8192];
    for (;;) {
      size_t n = 0;
      bool closed = false;
      if (const int err = socket_recv(sock_, scratch, sizeof scratch, &n, &closed)) {
        return loss_or(err);
      }
      if (closed) peer_closed_ = true;
      if (n == 0) break;
      if (flooded(n)) return kGatewaySendsWithoutPauseError;
      if (protocol_ == NetworkProtocol::kRfc2217) decode(scratch, n);
      if (ms_since(start) >= kPurgeLimitMs) {
        fail_line("no gap in " + std::to_string(kPurgeLimitMs) + " ms of purging");
        return kGatewaySendsWithoutPauseError;
      }
    }
    if (protocol_ == NetworkProtocol::kRfc2217) {
      std::vector<uint8_t> out;
      append_com_port(out, kPurgeData, &kPurgeServerReceive, 1);
      return send_all(out.data(), out.size(), nullptr);
    }
    return 0;
  }

  void close() override {
    socket_close(sock_);
    sock_ = kNoSocket;
    peer_closed_ = false;
    line_failed_ = false;
    window_bytes_ = 0;
    decoder_ = TelnetDecoder{};
    overlong_seen_ = 0;
  }

  int handle() const override { return sock_ == kNoSocket ? -1 : static_cast<int>(sock_); }

  bool wait_input(uint32_t ms) override {
    if (peer_closed_ || line_failed_) return true;  // the next read says the port has gone
    if (sock_ == kNoSocket) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return false;
    }
    return socket_wait(sock_, false, ms) > 0;
  }

  uint32_t round_trip_ms() const override { return round_trip_ms_; }

 private:
  // Anything that says the connection is gone is the lost device.
  static int loss_or(int err) {
    switch (err) {
      case ECONNRESET:
      case ECONNABORTED:
      case EPIPE:
      case ENOTCONN:
      case ETIMEDOUT:
      case ENETDOWN:
      case ENETUNREACH:
      case EHOSTUNREACH:
        return EIO;
      default:
        return err;
    }
  }

  static void append_com_port(std::vector<uint8_t>& out, uint8_t code, const uint8_t* value,
                              size_t n) {
    out.insert(out.end(), {kIac, kSb, kOptComPort, code});
    for (size_t i = 0; i < n; ++i) {
      if (value[i] == kIac) out.push_back(kIac);
      out.push_back(value[i]);
    }
    out.insert(out.end(), {kIac, kSe});
  }

  // Sends all n bytes within kWriteBoundMs. 0 with *sent (short when the bound ran out), or the
  // error (EIO for a connection that went away).
  int send_all(const uint8_t* data, size_t n, size_t* sent_out) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kWriteBoundMs);
    size_t done = 0;
    while (done < n) {
      size_t sent = 0;
      if (const int err = socket_send(sock_, data + done, n - done, &sent)) {
        if (sent_out) *sent_out = done;
        return loss_or(err);
      }
      done += sent;
      if (done == n) break;
      // The socket's buffer is full (the gateway reads slowly): wait for room, within the bound.
      const uint32_t left = ms_until(deadline);
      if (left == 0 || socket_wait(sock_, true, left) <= 0) break;
    }
    if (sent_out) *sent_out = done;
    if (!sent_out && done < n) return ETIMEDOUT;
    return 0;
  }

  // Counts the n bytes that just came off the wire (commands and all: an endless stream of
  // them with no data in it floods as much as data does). True when the line has failed: more
  // than kFloodBytes came within one window of kFloodWindowMs.
  bool flooded(size_t n) {
    const auto now = SteadyClock::now();
    if (window_bytes_ == 0 || now - window_start_ >= std::chrono::milliseconds(kFloodWindowMs)) {
      window_start_ = now;
      window_bytes_ = 0;
    }
    window_bytes_ += n;
    if (window_bytes_ <= kFloodBytes) return false;
    fail_line(std::to_string(window_bytes_) + " bytes in " +
              std::to_string(ms_since(window_start_)) + " ms");
    return true;
  }

  // Whatever the link sent now, its answer could not be told from the stream: the port has
  // failed, as one whose device went away, until it is opened again.
  void fail_line(const std::string& why) {
    line_failed_ = true;
    trace("Network port %s sends without pause (%s): the port has failed\n", name_.c_str(),
          why.c_str());
  }

  // Decodes the Telnet stream in place and sends the refusals it owes. A refusal that does not
  // go is not an error of its own: the next write meets the same socket.
  size_t decode(uint8_t* buf, size_t n) {
    const size_t data = decoder_.decode(buf, n);
    const std::vector<uint8_t> answers = decoder_.take_answers();
    if (!answers.empty()) send_all(answers.data(), answers.size(), nullptr);
    if (decoder_.overlong_subnegotiations() != overlong_seen_) {
      overlong_seen_ = decoder_.overlong_subnegotiations();
      trace("Network port %s: a subnegotiation longer than %u bytes, dropped\n", name_.c_str(),
            static_cast<unsigned>(TelnetDecoder::kMaxSubnegotiation));
    }
    return data;
  }

  // Reads until the gateway has answered the baud rate. The data that comes meanwhile is
  // dropped: the purge after it would drop it anyway. A far end that is no RFC 2217 server
  // shows it in one of four ways, each its own error: nothing Telnet comes back within the
  // bound, or bytes that no Telnet server sends; it refuses the COM-PORT-OPTION or never
  // answers it; it breaks the protocol.
  int await_baud_answer(SteadyClock::time_point sent_at) {
    const uint32_t overlong_before = decoder_.overlong_subnegotiations();
    // Large reads: a gateway that floods must be told within the flood window however slow the
    // machine's system calls (under Wine, under load), not after thousands of small reads.
    std::vector<uint8_t> scratch(size_t{64} << 10);
    while (!decoder_.baud_answered()) {
      if (decoder_.not_telnet()) return kGatewayNotRfc2217Error;
      if (decoder_.overlong_subnegotiations() != overlong_before) return kGatewayProtocolError;
      if (decoder_.com_port_refused()) return kGatewaySettingsUnansweredError;
      const uint32_t spent = ms_since(sent_at);
      if (spent >= kNegotiationLimitMs) {
        return decoder_.negotiated() ? kGatewaySettingsUnansweredError : kGatewayNotRfc2217Error;
      }
      if (socket_wait(sock_, false, kNegotiationLimitMs - spent) <= 0) continue;
      size_t n = 0;
      bool closed = false;
      if (const int err = socket_recv(sock_, scratch.data(), scratch.size(), &n, &closed)) {
        return loss_or(err);
      }
      if (closed) return EIO;
      if (flooded(n)) return kGatewaySendsWithoutPauseError;
      decode(scratch.data(), n);
      if (decoder_.baud_answered()) round_trip_ms_ = ms_since(sent_at);
    }
    return 0;
  }

  SocketHandle sock_ = kNoSocket;
  NetworkProtocol protocol_ = NetworkProtocol::kRawTcp;
  std::string name_;  // for the trace
  bool ever_opened_ = false;
  bool peer_closed_ = false;
  bool line_failed_ = false;  // the gateway sends without pause
  SteadyClock::time_point window_start_;
  size_t window_bytes_ = 0;  // came off the wire since window_start_
  uint32_t round_trip_ms_ = 0;
  TelnetDecoder decoder_;
  uint32_t overlong_seen_ = 0;
};

}  // namespace

size_t TelnetDecoder::decode(uint8_t* buf, size_t n) {
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = buf[i];
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
        } else {
          buf[out++] = b;
        }
        break;
      case State::kIac:
        if (b == kIac) {
          buf[out++] = b;
          state_ = State::kData;
        } else if (b >= kWill && b <= kDont) {
          verb_ = b;
          state_ = State::kOption;
        } else if (b == kSb) {
          sub_length_ = 0;
          state_ = State::kSub;
        } else {
          // NOP, GA and the like are Telnet's; a byte below SE is no command at all, which in a
          // stream that has not negotiated yet means a raw port's binary data.
          if (b < kSe && !negotiated_) not_telnet_ = true;
          state_ = State::kData;
        }
        break;
      case State::kOption:
        negotiated_ = true;
        answer_option(verb_, b);
        state_ = State::kData;
        break;
      case State::kSub:
        if (b == kIac) {
          state_ = State::kSubIac;
        } else {
          keep_sub(b);
        }
        break;
      case State::kSubIac:
        if (b == kSe) {
          take_subnegotiation();
          state_ = State::kData;
        } else {
          keep_sub(b);  // IAC IAC inside: one 0xFF
          if (state_ == State::kSubIac) state_ = State::kSub;
        }
        break;
      case State::kSkip:
        if (b == kIac) state_ = State::kSkipIac;
        break;
      case State::kSkipIac:
        state_ = b == kSe ? State::kData : State::kSkip;
        break;
    }
  }
  return out;
}

std::vector<uint8_t> TelnetDecoder::take_answers() { return std::exchange(answers_, {}); }

// A subnegotiation that outgrows the buffer is no RFC 2217 answer: the rest of it, up to its
// IAC SE, is skipped without being kept.
void TelnetDecoder::keep_sub(uint8_t b) {
  if (sub_length_ == kMaxSubnegotiation) {
    ++overlong_;
    sub_length_ = 0;
    state_ = State::kSkip;
    return;
  }
  sub_[sub_length_++] = b;
}

// What we offered is simply taken as agreed; anything else is refused, once per option, so
// that the two sides never answer each other in a loop.
void TelnetDecoder::answer_option(uint8_t verb, uint8_t opt) {
  if (opt == kOptComPort && verb == kDont) com_port_refused_ = true;
  if (our_option(opt)) return;
  if (verb != kWill && verb != kDo) return;
  bool& refused = verb == kWill ? refused_will_[opt] : refused_do_[opt];
  if (refused) return;
  refused = true;
  answers_.insert(answers_.end(), {kIac, verb == kWill ? kDont : kWont, opt});
}

void TelnetDecoder::take_subnegotiation() {
  negotiated_ = true;
  if (sub_length_ >= 2 && sub_[0] == kOptComPort && sub_[1] == kSetBaudrate + kServerReplyOffset) {
    baud_answered_ = true;
  }
  sub_length_ = 0;
}

bool is_network_port_name(const std::string& name) {
  return name.rfind(kRfc2217Scheme, 0) == 0 || name.rfind(kRawScheme, 0) == 0;
}

std::optional<NetworkPortName> parse_network_port_name(const std::string& name) {
  NetworkPortName parsed;
  std::string rest;
  if (name.rfind(kRfc2217Scheme, 0) == 0) {
    parsed.protocol = NetworkProtocol::kRfc2217;
    rest = name.substr(kRfc2217Scheme.size());
  } else if (name.rfind(kRawScheme, 0) == 0) {
    parsed.protocol = NetworkProtocol::kRawTcp;
    rest = name.substr(kRawScheme.size());
  } else {
    return std::nullopt;
  }
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return std::nullopt;
  std::string host = rest.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return std::nullopt;  // an IPv6 literal needs its brackets
  }
  const std::string digits = rest.substr(colon + 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const long port = std::strtol(digits.c_str(), nullptr, 10);
  if (port < 1 || port > 65535) return std::nullopt;
  parsed.host = host;
  parsed.port = static_cast<uint16_t>(port);
  return parsed;
}

std::unique_ptr<PortBackend> make_network_port_backend() {
  return std::make_unique<NetworkPortBackend>();
}

std::string network_open_failure_text(int os_error, const std::string& name) {
  if (!is_network_port_name(name)) return {};
  const std::optional<NetworkPortName> target = parse_network_port_name(name);
  if (!target) {
    return "\n\n" + name +
           " is not a network port: write rfc2217://HOST:PORT or socket://HOST:PORT.";
  }
  const std::string where = name.substr(name.find("://") + 3);
  switch (os_error) {
    case ECONNREFUSED:
      return "\n\nThe gateway " + where +
             " refused the connection: nothing listens there. Is ser2net running on the gateway, "
             "and the SSH tunnel up?";
    case ETIMEDOUT:
      return "\n\nNo answer from " + where + " within " + std::to_string(kConnectTimeoutMs / 1000) +
             " s. Is the gateway on and reachable, and the port right?";
    case kUnknownHostError:
      return "\n\nUnknown host: " + target->host + " (in " + where + ") has no address.";
    case EHOSTUNREACH:
    case ENETUNREACH:
      return "\n\nThe gateway " + where + " cannot be reached from this computer (no route).";
    case kGatewayNotRfc2217Error:
      return "\n\nThe gateway " + where +
             " does not speak RFC 2217: it did not answer the Telnet negotiation. If it is a "
             "raw TCP port, " +
             std::string(kRawScheme) + where + " may be meant.";
    case kGatewaySettingsUnansweredError:
      return "\n\nThe gateway " + where + " speaks Telnet but did not take the line settings " +
             "(RFC 2217) within " + std::to_string(kNegotiationLimitMs / 1000) +
             " s. Is its port set up for RFC 2217 (ser2net: telnet(rfc2217))?";
    case kGatewayProtocolError:
      return "\n\nThe gateway " + where +
             " broke the Telnet protocol: it sent a subnegotiation longer than " +
             std::to_string(TelnetDecoder::kMaxSubnegotiation) +
             " bytes. Is it a serial server at all?";
    case kGatewaySendsWithoutPauseError:
      return "\n\nThe gateway " + where +
             " sends without pause: far more than a stick's line carries (over " +
             std::to_string(kFloodBytes >> 20) + " MiB within " + std::to_string(kFloodWindowMs) +
             " ms), with no gap, so no answer could be told from it. Check the gateway and "
             "whatever else writes to its port.";
    default:
      return {};
  }
}

}  // namespace qv
