// The network backend against a gateway played by the test on a loopback socket, in real
// time: the RFC 2217 negotiation and settings as wire bytes, IAC escaping both ways, raw bytes
// untouched, the dropped connection as a lost device and the reopen that reconnects, the
// connect that is refused or never answered, far ends that are no RFC 2217 server, and broken
// or hostile gateways (endless subnegotiations, a line that never goes quiet). The Telnet
// decoder on its own, fed in every split.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "serial/network_backend.h"
#include "serial/serial.h"

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// The gateway: a listening socket and the connection it accepted.
class Gateway {
 public:
  Gateway() { EXPECT_EQ(tcp_listen_loopback(0, &listener_, &port_), 0); }
  ~Gateway() {
    socket_close(conn_);
    socket_close(listener_);
  }
  std::string name(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  bool accept() {
    socket_close(conn_);
    return tcp_accept(listener_, 2000, &conn_) == 0;
  }
  void send(const Bytes& b) {
    size_t sent = 0;
    ASSERT_EQ(socket_send(conn_, b.data(), b.size(), &sent), 0);
    ASSERT_EQ(sent, b.size());
  }
  // Everything that arrives until `count` bytes are in or the time runs out.
  Bytes receive(size_t count, std::chrono::milliseconds limit = 2000ms) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
      if (socket_wait(conn_, false, 20) <= 0) continue;
      uint8_t buf[256];
      size_t n = 0;
      bool closed = false;
      if (socket_recv(conn_, buf, sizeof buf, &n, &closed) != 0 || closed) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }
  // Sends head, then body again and again (endless) or once, blocking on the socket while it
  // is full; an endless flood goes on until stop is set or the cap has passed, so that a backend
  // that never stops reading still lets the test end and fail. The count of bytes sent goes to
  // *total when given.
  void flood(const Bytes& head, const Bytes& body, bool endless, const std::atomic<bool>& stop,
             std::chrono::milliseconds cap, size_t* total = nullptr) {
    const auto end = std::chrono::steady_clock::now() + cap;
    size_t sent_total = 0;
    auto send_whole = [&](const Bytes& b) {
      size_t done = 0;
      while (done < b.size() && !stop && std::chrono::steady_clock::now() < end) {
        size_t sent = 0;
        if (socket_send(conn_, b.data() + done, b.size() - done, &sent) != 0) return false;
        done += sent;
        sent_total += sent;
        if (done < b.size()) socket_wait(conn_, true, 20);
      }
      return done == b.size();
    };
    bool going = send_whole(head) && send_whole(body);
    while (going && endless) going = send_whole(body);
    if (total) *total = sent_total;
  }
  void close_connection(bool reset) {
    if (reset) socket_abort_on_close(conn_);
    socket_close(conn_);
    conn_ = kNoSocket;
  }
  void stop_listening() {
    socket_close(listener_);
    listener_ = kNoSocket;
  }

 private:
  SocketHandle listener_ = kNoSocket;
  SocketHandle conn_ = kNoSocket;
  uint16_t port_ = 0;
};

// What the backend offers on connecting: BINARY and SGA both ways, and COM-PORT-OPTION.
const Bytes kOffer = {255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 44};
// The stick's line, 230400 8N1 with RTS/CTS, as COM-PORT-OPTION settings, then the purge.
const Bytes kStickSettings = {
    255, 250, 44, 1,  0x00, 0x03, 0x84, 0x00, 255, 240,  // SET-BAUDRATE 230400
    255, 250, 44, 2,  8,    255,  240,                   // SET-DATASIZE 8
    255, 250, 44, 3,  1,    255,  240,                   // SET-PARITY none
    255, 250, 44, 4,  1,    255,  240,                   // SET-STOPSIZE 1
    255, 250, 44, 5,  3,    255,  240,                   // SET-CONTROL hardware flow
    255, 250, 44, 5,  8,    255,  240,                   // SET-CONTROL DTR on
    255, 250, 44, 12, 1,    255,  240};                  // PURGE-DATA: the gateway's input
const Bytes kBaudAnswer = {255, 250, 44, 101, 0x00, 0x03, 0x84, 0x00, 255, 240};

LineConfig stick_line() { return serial_line_config(230400, "N", 1, 1); }

Bytes read_all(PortBackend& b, std::chrono::milliseconds limit = 1000ms, size_t want = 0) {
  Bytes got;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!b.wait_input(20)) continue;
    uint8_t buf[64];
    size_t n = 0;
    if (b.read(buf, sizeof buf, &n) != 0) break;
    got.insert(got.end(), buf, buf + n);
    if (want && got.size() >= want) break;
  }
  return got;
}

// Opens the port through the serial layer against a gateway that takes the offer and the
// settings and answers the baud rate, as ser2net does.
SerialPortHolder open_through(Gateway& gw, const char* scheme) {
  const bool rfc = std::string(scheme) == "rfc2217";
  std::thread answer([&] {
    if (!gw.accept() || !rfc) return;
    gw.receive(kOffer.size() + kStickSettings.size() - 7);
    gw.send(kBaudAnswer);
  });
  int err = -1;
  SerialPortHolder port(ghw_serial_open(gw.name(scheme).c_str(), 230400, "N", 1, 1, &err));
  answer.join();
  EXPECT_EQ(err, 0);
  if (rfc) {
    EXPECT_EQ(gw.receive(7), Bytes(kStickSettings.end() - 7, kStickSettings.end()));  // the purge
  }
  return port;
}

TEST(NetworkPortName, SchemesHostsAndPorts) {
  struct Row {
    const char* name;
    bool network;
    bool valid;
    NetworkProtocol protocol;
    const char* host;
    uint16_t port;
  };
  // clang-format off
  const Row rows[] = {
      {"rfc2217://gw.example:2217", true,  true,  NetworkProtocol::kRfc2217, "gw.example", 2217},
      {"socket://127.0.0.1:4001",   true,  true,  NetworkProtocol::kRawTcp,  "127.0.0.1", 4001},
      {"rfc2217://[::1]:7000",      true,  true,  NetworkProtocol::kRfc2217, "::1", 7000},
      {"rfc2217://::1:7000",        true,  false, NetworkProtocol::kRfc2217, "", 0},
      {"socket://host",             true,  false, NetworkProtocol::kRawTcp,  "", 0},
      {"socket://host:0",           true,  false, NetworkProtocol::kRawTcp,  "", 0},
      {"socket://host:65536",       true,  false, NetworkProtocol::kRawTcp,  "", 0},
      {"socket://:4001",            true,  false, NetworkProtocol::kRawTcp,  "", 0},
      {"socket://host:40x1",        true,  false, NetworkProtocol::kRawTcp,  "", 0},
      {"/dev/ttyUSB0",              false, false, NetworkProtocol::kRawTcp,  "", 0},
      {"COM12",                     false, false, NetworkProtocol::kRawTcp,  "", 0},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(is_network_port_name(r.name), r.network);
    const auto parsed = parse_network_port_name(r.name);
    ASSERT_EQ(parsed.has_value(), r.valid);
    if (!parsed) continue;
    EXPECT_EQ(parsed->protocol, r.protocol);
    EXPECT_EQ(parsed->host, r.host);
    EXPECT_EQ(parsed->port, r.port);
  }
}

TEST(NetworkBackend, Rfc2217NegotiatesTheStickLineAndMeasuresTheRoundTrip) {
  Gateway gw;
  auto b = make_network_port_backend();
  ASSERT_EQ(b->open(gw.name("rfc2217")), 0);
  ASSERT_TRUE(gw.accept());
  EXPECT_EQ(gw.receive(kOffer.size()), kOffer);
  // The gateway answers the baud rate 40 ms late, after a byte of stale data and an offer of
  // its own (ECHO), which the backend refuses.
  std::thread answer([&] {
    EXPECT_EQ(gw.receive(kStickSettings.size() - 7),
              Bytes(kStickSettings.begin(), kStickSettings.end() - 7));
    std::this_thread::sleep_for(40ms);
    gw.send({0x5A, 255, 251, 1});
    gw.send(kBaudAnswer);
  });
  EXPECT_EQ(b->configure(stick_line()), 0);
  answer.join();
  EXPECT_GE(b->round_trip_ms(), 40u);
  EXPECT_LT(b->round_trip_ms(), 1000u);
  // DONT ECHO, then the purge: the stale byte is gone.
  EXPECT_EQ(gw.receive(10), (Bytes{255, 254, 1, 255, 250, 44, 12, 1, 255, 240}));
  EXPECT_TRUE(read_all(*b, 100ms).empty());
}

TEST(NetworkBackend, Rfc2217DoublesIacBothWaysAndTakesCommandsOutOfTheData) {
  Gateway gw;
  auto b = make_network_port_backend();
  ASSERT_EQ(b->open(gw.name("rfc2217")), 0);
  ASSERT_TRUE(gw.accept());
  gw.receive(kOffer.size());
  const Bytes frame = {0x02, 0xFF, 0x10, 0x0D, 0x00, 0xFF};
  size_t written = 0;
  ASSERT_EQ(b->write(frame.data(), frame.size(), &written), 0);
  EXPECT_EQ(written, frame.size());
  EXPECT_EQ(gw.receive(8), (Bytes{0x02, 0xFF, 0xFF, 0x10, 0x0D, 0x00, 0xFF, 0xFF}));
  // Data with a doubled IAC, a modem-state notice split across two sends, a NOP.
  gw.send({0x73, 0xFF, 0xFF, 0x01, 255, 250, 44, 107});
  std::this_thread::sleep_for(30ms);
  gw.send({0x30, 255, 240, 0x02, 255, 241, 0x03});
  EXPECT_EQ(read_all(*b, 500ms, 5), (Bytes{0x73, 0xFF, 0x01, 0x02, 0x03}));
}

TEST(NetworkBackend, RawTcpPassesTheBytesAsTheyAreAndSendsNoSettings) {
  Gateway gw;
  auto b = make_network_port_backend();
  ASSERT_EQ(b->open(gw.name("socket")), 0);
  ASSERT_TRUE(gw.accept());
  EXPECT_EQ(b->configure(stick_line()), 0);
  EXPECT_EQ(b->round_trip_ms(), 0u);
  const Bytes frame = {0x02, 0xFF, 0xFF, 0x0D};
  size_t written = 0;
  ASSERT_EQ(b->write(frame.data(), frame.size(), &written), 0);
  EXPECT_EQ(gw.receive(4), frame);  // nothing before it: no negotiation, no settings
  gw.send({0xFF, 0xFA, 0x2C});
  EXPECT_EQ(read_all(*b, 300ms, 3), (Bytes{0xFF, 0xFA, 0x2C}));
}

TEST(NetworkBackend, ReadNeverWaitsAndWaitInputBlocksOnTheSocket) {
  Gateway gw;
  auto b = make_network_port_backend();
  ASSERT_EQ(b->open(gw.name("socket")), 0);
  ASSERT_TRUE(gw.accept());
  uint8_t buf[8];
  size_t n = 9;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(b->read(buf, sizeof buf, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(b->wait_input(150));
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 140ms);
  EXPECT_LT(waited, 1000ms);
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    gw.send({0x41});
  });
  EXPECT_TRUE(b->wait_input(2000));
  later.join();
}

// A connection that goes, closed or reset by the far end, is the lost device; the serial
// layer's reopen connects again and the port works on.
TEST(NetworkBackend, ADroppedConnectionIsALostDeviceAndTheReopenReconnects) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    Gateway gw;
    int err = -1;
    SerialPortHolder port(ghw_serial_open(gw.name("socket").c_str(), 230400, "N", 1, 1, &err));
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(gw.accept());
    gw.send({0x11, 0x22});
    ASSERT_TRUE(ghw_serial_wait_input(port.get(), 1000));
    std::this_thread::sleep_for(20ms);
    gw.close_connection(reset);
    std::this_thread::sleep_for(50ms);
    // The bytes before the close still come (before a reset, they may); then the loss.
    uint8_t buf[16];
    uint32_t got = 0;
    uint32_t total = 0;
    int reads = 0;
    while (ghw_serial_read(port.get(), buf, sizeof buf, &got) == 1 && ++reads < 3) total += got;
    EXPECT_LT(reads, 3);
    if (!reset) {
      EXPECT_EQ(total, 2u);
    }
    EXPECT_TRUE(port->reconnect_pending);
    EXPECT_FALSE(port->handle_valid);
    // The next call connects again.
    const uint8_t hello[] = {0x7E};
    uint32_t written = 0;
    EXPECT_EQ(ghw_serial_write(port.get(), hello, 1, &written), 1);
    EXPECT_TRUE(port->handle_valid);
    ASSERT_TRUE(gw.accept());
    EXPECT_EQ(gw.receive(1), Bytes{0x7E});
  }
}

TEST(NetworkBackend, ARefusedConnectSaysSoAndNamesTheGateway) {
  Gateway gw;
  const std::string name = gw.name("rfc2217");
  gw.stop_listening();
  int err = -1;
  int os_error = 0;
  SerialPortHolder port(ghw_serial_open(name.c_str(), 230400, "N", 1, 1, &err, &os_error));
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(err, kSerialOpenFailed);
  EXPECT_EQ(os_error, ECONNREFUSED);
  const std::string text = serial_open_failure_text(os_error, name);
  EXPECT_NE(text.find(name.substr(10) + " refused the connection"), std::string::npos) << text;
}

TEST(NetworkBackend, FailureTextsNameHostAndPort) {
  struct Row {
    int error;
    const char* name;
    const char* says;
  };
  // clang-format off
  const Row rows[] = {
      {ETIMEDOUT,         "socket://10.1.2.3:4001",   "No answer from 10.1.2.3:4001 within 3 s"},
      {kUnknownHostError, "rfc2217://gantry-7:2217",  "Unknown host: gantry-7 (in gantry-7:2217)"},
      {EINVAL,            "rfc2217://gantry-7",       "rfc2217://gantry-7 is not a network port"},
  };
  // clang-format on
  for (const Row& r : rows) {
    const std::string text = serial_open_failure_text(r.error, r.name);
    EXPECT_NE(text.find(r.says), std::string::npos) << text;
  }
}

// A gateway that takes the connection and says nothing at all, as a raw port does when its
// stick has nothing to say to our Telnet offer: no Telnet came back, so it is no RFC 2217 server.
TEST(NetworkBackend, AGatewayThatNeverAnswersTheSettingsFailsConfigureInTime) {
  Gateway gw;
  auto b = make_network_port_backend();
  ASSERT_EQ(b->open(gw.name("rfc2217")), 0);
  ASSERT_TRUE(gw.accept());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(b->configure(stick_line()), kGatewayNotRfc2217Error);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(kNegotiationLimitMs - 10));
  EXPECT_LT(took, std::chrono::milliseconds(kNegotiationLimitMs + 1000));
}

// A gateway whose queue of connections is full answers no further connect: the open gives up
// after its bound with ETIMEDOUT, and the text says so.
TEST(NetworkBackend, AGatewayThatNeverAnswersTheConnectTimesOut) {
  SocketHandle listener = kNoSocket;
  uint16_t port = 0;
  ASSERT_EQ(tcp_listen_loopback(0, &listener, &port, 0), 0);
  SocketHandle queued = kNoSocket;
  ASSERT_EQ(tcp_connect("127.0.0.1", port, 1000, &queued), 0);  // fills the queue
  const std::string name = "socket://127.0.0.1:" + std::to_string(port);
  auto b = make_network_port_backend();
  const auto t0 = std::chrono::steady_clock::now();
  const int err = b->open(name);
  const auto took = std::chrono::steady_clock::now() - t0;
  socket_close(queued);
  socket_close(listener);
  EXPECT_EQ(err, ETIMEDOUT);
  EXPECT_GE(took, std::chrono::milliseconds(kConnectTimeoutMs - 10));
  EXPECT_LT(took, std::chrono::milliseconds(kConnectTimeoutMs + 1000));
  EXPECT_NE(serial_open_failure_text(err, name).find("No answer from 127.0.0.1:"),
            std::string::npos);
}

// A far end named as rfc2217:// that is no RFC 2217 server is told apart at configure, and the
// message says what it is: a raw port (socket:// may be meant), a Telnet server without the COM
// port option, a server that breaks the protocol. Each comes as soon as it shows, except the
// Telnet server that just never answers, which has the whole bound.
TEST(NetworkBackend, AFarEndThatIsNoRfc2217ServerIsToldApartAtConfigure) {
  Bytes overlong = {255, 250, 44, 106};  // a NOTIFY-MODEMSTATE that never ends
  overlong.resize(overlong.size() + 4096, 0x30);
  struct Row {
    const char* what;
    Bytes answer;  // what the far end sends once it has our offer
    int error;
    bool whole_bound;
    const char* says;
  };
  // clang-format off
  const Row rows[] = {
      {"a raw port: the stick's frame, 0xFF and then no Telnet command",
       {0x02, 0x73, 0x05, 0x00, 0xFF, 0x12, 0x60}, kGatewayNotRfc2217Error, false,
       "does not speak RFC 2217: it did not answer the Telnet negotiation. If it is a raw TCP "
       "port, socket://127.0.0.1:"},
      {"a Telnet server that refuses the COM port option",
       {255, 251, 1, 255, 253, 0, 255, 254, 44}, kGatewaySettingsUnansweredError, false,
       "speaks Telnet but did not take the line settings (RFC 2217) within 3 s"},
      {"a Telnet server that negotiates and never answers the settings",
       {255, 251, 3, 255, 253, 0}, kGatewaySettingsUnansweredError, true,
       "ser2net: telnet(rfc2217)"},
      {"a subnegotiation longer than any RFC 2217 answer",
       overlong, kGatewayProtocolError, false,
       "broke the Telnet protocol: it sent a subnegotiation longer than 256 bytes"},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Gateway gw;
    const std::string name = gw.name("rfc2217");
    std::thread far_end([&] {
      if (!gw.accept()) return;
      gw.receive(kOffer.size());
      gw.send(r.answer);
    });
    const auto t0 = std::chrono::steady_clock::now();
    int err = -1;
    int os_error = 0;
    SerialPortHolder port(ghw_serial_open(name.c_str(), 230400, "N", 1, 1, &err, &os_error));
    const auto took = std::chrono::steady_clock::now() - t0;
    far_end.join();
    EXPECT_EQ(err, kSerialConfigFailed);
    EXPECT_EQ(os_error, r.error);
    if (r.whole_bound) {
      EXPECT_GE(took, std::chrono::milliseconds(kNegotiationLimitMs - 10));
    } else {
      EXPECT_LT(took, std::chrono::milliseconds(kNegotiationLimitMs / 2));
    }
    EXPECT_LT(took, std::chrono::milliseconds(kNegotiationLimitMs + 1000));
    const std::string text = serial_open_failure_text(os_error, name);
    EXPECT_EQ(text.rfind("\n\nThe gateway " + name.substr(10) + " ", 0), 0u) << text;
    EXPECT_NE(text.find(r.says), std::string::npos) << text;
  }
}

// The memory the process holds now, in bytes; -1 where the system does not say (under Wine).
// The process's resident memory, -1 where it cannot be told: on a system without /proc, and in
// a sanitizer build, whose allocator keeps freed memory back (the far end's own send buffers
// among it) and so grows whatever the backend keeps.
long long resident_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return -1;
#else
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    long long kib = 0;
    if (word == "VmRSS:" && status >> kib) return kib * 1024;
  }
  return -1;
#endif
}

// Subnegotiations past the bound after a good bring-up are dropped, not kept: one just past it
// is skipped to its end and the data after it comes; one that runs on for 32 MiB leaves the
// memory where it was and ends as a flood.
TEST(NetworkBackend, AnOverlongSubnegotiationIsDroppedNotKept) {
  struct Row {
    const char* what;
    size_t length;  // of the subnegotiation's body
    bool flood;     // the port fails on it
  };
  const Row rows[] = {
      {"just past the bound", TelnetDecoder::kMaxSubnegotiation + 1, false},
      {"32 MiB long", size_t{32} << 20, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Gateway gw;
    SerialPortHolder port = open_through(gw, "rfc2217");
    ASSERT_NE(port, nullptr);
    const long long before = resident_bytes();
    std::atomic<bool> stop{false};
    std::thread far_end([&] {
      gw.flood({255, 250, 44, 107}, Bytes(r.length, 0x30), false, stop, 4s);
      if (!stop) gw.send({255, 240, 0x41});
    });
    Bytes got;
    int rc = 0;
    const auto end = std::chrono::steady_clock::now() + 4s;
    std::vector<uint8_t> buf(64 << 10);
    while (got.empty() && rc == 0 && std::chrono::steady_clock::now() < end) {
      if (!port->backend->wait_input(100)) continue;
      size_t n = 0;
      rc = port->backend->read(buf.data(), buf.size(), &n);
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    stop = true;
    far_end.join();
    if (r.flood) {
      EXPECT_EQ(rc, EIO);
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(got, Bytes{0x41});
    }
    if (before >= 0) {
      EXPECT_LT(resident_bytes() - before, 8ll << 20) << "the subnegotiation was kept";
    }
  }
}

// A gateway that sends without pause after a good bring-up: the purge the link makes before
// each request ends within its bounds and fails the port, whether the stream is data, an
// endless subnegotiation or Telnet commands with no data at all; the next read is the lost
// device. A large backlog that does end is drained and is no flood.
TEST(NetworkBackend, AGatewayThatSendsWithoutPauseFailsThePortInsteadOfHoldingThePurge) {
  struct Row {
    const char* what;
    const char* scheme;
    Bytes head;
    Bytes body;
    bool endless;
  };
  Bytes nops;
  for (int i = 0; i < 8192; ++i) nops.insert(nops.end(), {255, 241});
  // clang-format off
  const Row rows[] = {
      {"raw data",                  "socket",  {},               Bytes(64 << 10, 0x55), true},
      {"RFC 2217 data",             "rfc2217", {},               Bytes(64 << 10, 0x55), true},
      {"an endless subnegotiation", "rfc2217", {255, 250, 44, 7}, Bytes(64 << 10, 0x30), true},
      {"Telnet NOPs, no data",      "rfc2217", {},               nops,                 true},
      {"a 256 KiB backlog that ends", "socket", {},              Bytes(256 << 10, 0x55), false},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Gateway gw;
    SerialPortHolder port = open_through(gw, r.scheme);
    ASSERT_NE(port, nullptr);
    std::atomic<bool> stop{false};
    std::thread far_end([&] { gw.flood(r.head, r.body, r.endless, stop, 5s); });
    // A purge may end at a moment's gap in the stream (the sending thread held up), as it
    // should: the link purges again before its next request, so this purges as the link would.
    int rc = 0;
    auto longest = std::chrono::steady_clock::duration::zero();
    const auto end = std::chrono::steady_clock::now() + 3s;
    do {
      const auto t0 = std::chrono::steady_clock::now();
      rc = port->backend->purge_input();
      longest = std::max(longest, std::chrono::steady_clock::now() - t0);
    } while (rc == 0 && r.endless && std::chrono::steady_clock::now() < end);
    // Well before the five seconds of the flood, which a purge without a bound waited out; the
    // margin is for a loaded machine, as in the start-up's test below.
    EXPECT_LT(longest, std::chrono::milliseconds(kPurgeLimitMs + 2500));
    if (!r.endless) {
      EXPECT_EQ(rc, 0);
      far_end.join();
      const uint8_t hello[] = {0x7E};
      uint32_t written = 0;
      EXPECT_EQ(ghw_serial_write(port.get(), hello, 1, &written), 1);
      EXPECT_EQ(written, 1u);
      continue;
    }
    EXPECT_EQ(rc, kGatewaySendsWithoutPauseError);
    EXPECT_TRUE(port->backend->wait_input(1000));  // at once: the read has news
    uint8_t buf[16];
    uint32_t got = 0;
    EXPECT_EQ(ghw_serial_read(port.get(), buf, sizeof buf, &got), 0);
    EXPECT_TRUE(port->reconnect_pending);
    stop = true;
    far_end.join();
    const std::string text = serial_open_failure_text(rc, gw.name(r.scheme));
    EXPECT_NE(text.find("sends without pause"), std::string::npos) << text;
  }
}

// At start-up a flood fails the configure, so that the start-up message says it: here the
// gateway buries its answer to the settings in it.
TEST(NetworkBackend, AGatewayThatSendsWithoutPauseFailsTheStartUp) {
  Gateway gw;
  const std::string name = gw.name("rfc2217");
  std::atomic<bool> stop{false};
  std::thread far_end([&] {
    if (!gw.accept()) return;
    Bytes head(2 * kFloodBytes + kBaudAnswer.size(), 0x55);
    std::copy(kBaudAnswer.begin(), kBaudAnswer.end(), head.end() - kBaudAnswer.size());
    gw.flood(head, Bytes(64 << 10, 0x55), true, stop, 5s);
  });
  int err = -1;
  int os_error = 0;
  const auto t0 = std::chrono::steady_clock::now();
  SerialPortHolder port(ghw_serial_open(name.c_str(), 230400, "N", 1, 1, &err, &os_error));
  const auto took = std::chrono::steady_clock::now() - t0;
  stop = true;
  far_end.join();
  EXPECT_EQ(err, kSerialConfigFailed);
  EXPECT_EQ(os_error, kGatewaySendsWithoutPauseError);
  // Well before the five seconds of the flood, which a configure without a bound waited out; the
  // margin is for a loaded machine (under Wine the open was seen to take 2 s).
  EXPECT_LT(took, std::chrono::milliseconds(kFloodWindowMs + 3000));
  const std::string text = serial_open_failure_text(os_error, name);
  EXPECT_NE(text.find("\n\nThe gateway " + name.substr(10) + " sends without pause"),
            std::string::npos)
      << text;
}

// A name no resolver can look up: a label longer than the 63 characters DNS allows, which the
// system's resolver refuses before it sends any query, so the test sends nothing off the machine.
TEST(NetworkBackend, AnUnknownHostIsSaidAtOnce) {
  auto b = make_network_port_backend();
  EXPECT_EQ(b->open("socket://" + std::string(64, 'x') + ":4001"), kUnknownHostError);
}

// The Telnet decoder on its own: what each input leaves as data, what it answers and what it
// notes, the same whichever two reads the input comes in; never holding more than its bounds.
TEST(TelnetDecoder, CommandsAnswersAndBoundsInEverySplit) {
  constexpr size_t kMax = TelnetDecoder::kMaxSubnegotiation;
  // IAC SB 44 101 (the baud answer's start), body bytes, the extra bytes, IAC SE, then tail.
  auto sub = [](size_t body, const Bytes& extra, const Bytes& tail) {
    Bytes b = {255, 250, 44, 101};
    b.resize(b.size() + body, 0x30);
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), {255, 240});
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  struct Row {
    const char* what;
    Bytes in;
    Bytes data;
    Bytes answers;
    bool baud, negotiated, not_telnet, com_refused;
    uint32_t overlong;
  };
  // clang-format off
  const Row rows[] = {
      {"data and a doubled IAC", {0x41, 255, 255, 0x42}, {0x41, 0xFF, 0x42}, {},
       false, false, false, false, 0},
      {"ours taken, the rest refused once",
       {255, 251, 1, 255, 251, 1, 255, 253, 24, 255, 253, 0, 255, 251, 3, 255, 252, 5}, {},
       {255, 254, 1, 255, 252, 24}, false, true, false, false, 0},
      {"the baud rate answered", kBaudAnswer, {}, {}, true, true, false, false, 0},
      {"the COM port option refused", {255, 254, 44}, {}, {}, false, true, false, true, 0},
      {"before any negotiation, IAC and a byte no command has", {0x02, 255, 0x12, 0x03},
       {0x02, 0x03}, {}, false, false, true, false, 0},
      {"after a negotiation, no sign of a raw port", {255, 251, 3, 255, 0x12, 0x03}, {0x03}, {},
       false, true, false, false, 0},
      {"NOP and GA are Telnet's", {255, 241, 0x07, 255, 249}, {0x07}, {},
       false, false, false, false, 0},
      {"a subnegotiation of the bound's length is kept", sub(kMax - 2, {}, {0x41}), {0x41}, {},
       true, true, false, false, 0},
      {"an IAC IAC in it counts once", sub(kMax - 3, {255, 255}, {0x41}), {0x41}, {},
       true, true, false, false, 0},
      {"one byte longer is dropped to its end", sub(kMax - 1, {}, {0x41}), {0x41}, {},
       false, false, false, false, 1},
      {"a dropped one ends at IAC SE, not at IAC IAC", sub(kMax + 40, {255, 255, 0x30}, {0x41}),
       {0x41}, {}, false, false, false, false, 1},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    for (size_t split = 0; split <= r.in.size(); ++split) {
      SCOPED_TRACE("split at " + std::to_string(split));
      TelnetDecoder d;
      Bytes data;
      Bytes answers;
      for (const auto& [from, to] : {std::pair{size_t{0}, split}, std::pair{split, r.in.size()}}) {
        Bytes part(r.in.begin() + static_cast<std::ptrdiff_t>(from),
                   r.in.begin() + static_cast<std::ptrdiff_t>(to));
        const size_t n = d.decode(part.data(), part.size());
        ASSERT_LE(n, part.size());
        data.insert(data.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_LE(d.held_bytes(), kMax + TelnetDecoder::kMaxAnswerBytes);
        const Bytes a = d.take_answers();
        answers.insert(answers.end(), a.begin(), a.end());
      }
      EXPECT_EQ(data, r.data);
      EXPECT_EQ(answers, r.answers);
      EXPECT_EQ(d.baud_answered(), r.baud);
      EXPECT_EQ(d.negotiated(), r.negotiated);
      EXPECT_EQ(d.not_telnet(), r.not_telnet);
      EXPECT_EQ(d.com_port_refused(), r.com_refused);
      EXPECT_EQ(d.overlong_subnegotiations(), r.overlong);
    }
  }
}

}  // namespace
}  // namespace qv
