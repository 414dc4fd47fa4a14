// The simulated USB radio stick: a pure, time-driven model. Nothing in here reads a clock or
// sleeps; every call says what time it is (microseconds since the stick was plugged in) and
// the model answers with bytes that become due at given times. The in-process port runs it
// in virtual time, the pty server in real time.
//
// What the stick does:
//   command mode    every message is a frame (sim/frame.h). Stick commands are answered with
//                   a frame of type command + 0x40 whose body byte 0 is the status:
//                     0x00 reset          0x40, then the stick restarts and, restart_ms later,
//                                         announces command mode with 0x73 status 0
//                     0x01 hello          0x41
//                     0x09 switch channel 0x49; body: channel index 0..38, not stored
//                     0x10 read param     0x50; status then the value, least significant first
//                     0x11 write param    0x51; body: parameter, value bytes
//                     0x1B transparent    0x5B, then the line is a raw radio relay
//                   Radio requests 0x06 (broadcast, confirmed with 0xC4 status 0) and 0x07
//                   (addressed, not confirmed) go to the RadioMedium; sensor frames come
//                   back as 0x84. Frames with a bad check byte are dropped without answer.
//   transparent     host bytes go out over the radio as they are. "+++" (the first byte of
//                   parameter 0x1C, three times) with guard_ms of host silence before and
//                   after returns to command mode, announced with 0x73 status 0. The stick
//                   needs 150 ms by default, the pause the host keeps on either side, so a
//                   shorter pause on the host's side shows. Silence counts on the wire: from
//                   the last byte before to the first '+', and from the third '+' on. Any
//                   byte within the guard after the "+++" makes it plain data, relayed with
//                   the "+++".
//   restarting      after a reset and after being plugged in: deaf until the 0x73 is sent.
//   noisy line      with corrupt.byte_probability, any byte on the line, either way, may
//                   arrive with bits flipped (XOR with a random non-zero mask). A damaged host
//                   frame fails its check byte and goes unanswered like any other bad frame;
//                   the host's parser has to do the same with damaged stick bytes.
//
// Status codes of the replies:
//   0 done, 1 unknown command, 2 unknown parameter, 3 parameter is read-only,
//   4 wrong body length (for a write: wrong value width), 5 value out of range (channel).
// An unknown command type t is answered with type t + 0x40 (mod 256) and status 1.
//
// Parameters survive resets and unplugging; a restart re-tunes the stick to the stored
// channel (parameter 0x07) and leaves transparent mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sim/frame.h"
#include "sim/radio.h"
#include "sim/scenario.h"

namespace qv::sim {

inline constexpr uint8_t kStatusOk = 0;
inline constexpr uint8_t kStatusUnknownCommand = 1;
inline constexpr uint8_t kStatusUnknownParameter = 2;
inline constexpr uint8_t kStatusReadOnly = 3;
inline constexpr uint8_t kStatusBadLength = 4;
inline constexpr uint8_t kStatusOutOfRange = 5;

// The values the configurator requires, which a "ready" stick already holds (channel aside).
std::map<uint8_t, std::vector<uint8_t>> ready_parameters(uint32_t serial, uint8_t channel);
// A factory-fresh stick: differs from the ready one in 0x0B, 0x13, 0x1A and 0x10.
std::map<uint8_t, std::vector<uint8_t>> fresh_parameters(uint8_t channel);

// One entry of the wire log: a host write (as the host handed it over) or a stick emission
// (a frame, a noise burst or relayed radio bytes, timed at its first byte's start). Both are
// logged as their sender put them on the line: a noisy line damages bytes after that.
struct WireRecord {
  enum class Dir : uint8_t { ToStick, FromStick };
  uint64_t t_us = 0;
  Dir dir = Dir::ToStick;
  std::vector<uint8_t> bytes;
};

class StickModel {
 public:
  explicit StickModel(const StickConfig& cfg, RadioMedium* radio = nullptr);
  explicit StickModel(const Scenario& scenario, RadioMedium* radio = nullptr)
      : StickModel(scenario.stick, radio) {}
  StickModel(const StickModel&) = delete;
  StickModel& operator=(const StickModel&) = delete;

  // --- the host side of the line -------------------------------------------------------
  // The host hands n bytes to the line at t_us; they arrive one wire time apart, after any
  // host bytes still on the wire.
  void host_write(const uint8_t* data, size_t n, uint64_t t_us);
  // Bytes that have already arrived at t_us (the pty server, which sees them late anyway).
  void host_bytes_arrived(const uint8_t* data, size_t n, uint64_t t_us);

  // Runs the stick up to t_us. Times never go backwards; an earlier t is taken as now.
  void advance_to(uint64_t t_us);
  // The earliest future moment at which something happens: an event, a sensor timer or an
  // output byte becoming due. Empty when the stick would stay idle forever.
  std::optional<uint64_t> next_wake_us() const;
  // Copies up to cap output bytes that are due by t_us (advancing to t_us first).
  size_t take_output(uint64_t t_us, uint8_t* buf, size_t cap);
  // True when output is due by t_us (advancing to t_us first).
  bool output_ready(uint64_t t_us);
  // Drops the output due by t_us (what a purge of the host's input queue throws away).
  void drop_output_due(uint64_t t_us);

  // --- plugging ---------------------------------------------------------------------------
  bool plugged() const { return plugged_; }
  // Counts unplug events; a port opened in an earlier generation is dead.
  uint32_t plug_generation() const { return generation_; }
  // One host port at a time holds the line, as with an exclusive tty open.
  bool claim_line(const void* who) {
    if (line_holder_ && line_holder_ != who) return false;
    line_holder_ = who;
    return true;
  }
  void release_line(const void* who) {
    if (line_holder_ == who) line_holder_ = nullptr;
  }

  // --- what tests and the pty server look at ----------------------------------------------
  uint64_t now_us() const { return now_us_; }
  const StickConfig& config() const { return cfg_; }
  // The stored value of a parameter (0x01 and 0x02 included), or null.
  const std::vector<uint8_t>* parameter(uint8_t id) const;
  bool transparent() const { return transparent_; }
  bool restarting() const { return restarting_; }
  uint8_t channel() const { return channel_; }
  // Wire time of n bytes at the stick's baud rate (10 bits per byte).
  uint64_t wire_time_us(size_t n) const;
  unsigned frames_dropped() const { return parser_.dropped(); }

  // The wire log keeps every host write and stick emission; on by default (tests), the
  // pty server turns it off and watches the traffic instead.
  void set_wire_log_enabled(bool on) { log_enabled_ = on; }
  const std::vector<WireRecord>& wire_log() const { return wire_log_; }
  void clear_wire_log() { wire_log_.clear(); }
  void set_traffic_observer(std::function<void(const WireRecord&)> f) { traffic_ = std::move(f); }
  // Notable events in words ("unplugged", "restarted", "escape to command mode" ...).
  void set_event_observer(std::function<void(uint64_t, std::string_view)> f) {
    events_note_ = std::move(f);
  }

 private:
  enum class Kind : uint8_t {
    HostByte, Emit, RadioFrame, RadioRaw, RestartDone, EscapeDone, HeldFlush, Noise, Unplug, Replug
  };
  struct Event {
    uint64_t t = 0;
    uint64_t seq = 0;
    Kind kind = Kind::Emit;
    uint32_t generation = 0;
    uint32_t token = 0;
    std::vector<uint8_t> bytes;
  };
  struct Later {
    bool operator()(const Event& a, const Event& b) const {
      return a.t != b.t ? a.t > b.t : a.seq > b.seq;
    }
  };
  class Sink final : public RadioSink {
   public:
    explicit Sink(StickModel& m) : m_(m) {}
    void deliver_frame(uint64_t t_us, uint32_t sender, uint8_t rssi,
                       const std::vector<uint8_t>& reply) override;
    void deliver_raw(uint64_t t_us, uint32_t sender, const std::vector<uint8_t>& bytes) override;
    uint8_t channel() const override { return m_.channel_; }

   private:
    StickModel& m_;
  };

  void schedule(uint64_t t, Kind kind, std::vector<uint8_t> bytes = {}, uint32_t token = 0);
  void fire(const Event& ev);
  void host_byte(uint8_t b, uint64_t t);
  void transparent_byte(uint8_t b, uint64_t t);
  bool relays_from(uint32_t sender) const;
  void relay(std::vector<uint8_t> bytes, uint64_t t);
  void handle_frame(const Frame& f, uint64_t t);
  // Schedules a reply frame after the stick's latency; returns when it starts to go out.
  uint64_t reply(uint8_t command, uint8_t type, std::vector<uint8_t> body, uint64_t t);
  void read_parameter(const Frame& f, uint64_t t);
  void write_parameter(const Frame& f, uint64_t t);
  void switch_channel(const Frame& f, uint64_t t);
  void radio_request(const Frame& f, uint64_t t);
  void send_frame(std::vector<uint8_t> frame, uint64_t t);
  void send_bytes(const std::vector<uint8_t>& bytes, uint64_t t);
  void restart_done(uint64_t t);
  void unplug(uint64_t t);
  void replug(uint64_t t);
  void note(std::string_view what);
  void record(WireRecord::Dir dir, uint64_t t, const std::vector<uint8_t>& bytes);
  uint8_t escape_char() const;
  double random_unit();
  // A byte after its way over the line: on a noisy line, sometimes with bits flipped.
  uint8_t through_line(uint8_t b, const char* towards);

  StickConfig cfg_;
  RadioMedium* radio_;
  Sink sink_{*this};
  std::map<uint8_t, std::vector<uint8_t>> params_;

  uint64_t now_us_ = 0;
  uint64_t seq_ = 0;
  std::priority_queue<Event, std::vector<Event>, Later> events_;
  std::deque<std::pair<uint64_t, uint8_t>> out_;  // (due time, byte), due times ascending
  uint64_t line_free_us_ = 0;       // stick -> host line busy until
  uint64_t host_line_free_us_ = 0;  // host -> stick line busy until

  FrameParser parser_;
  bool plugged_ = true;
  uint32_t generation_ = 0;
  const void* line_holder_ = nullptr;
  bool restarting_ = false;
  bool transparent_ = false;
  uint8_t channel_ = 21;

  // Escape detection in transparent mode.
  uint64_t last_host_byte_us_ = 0;
  std::vector<uint8_t> held_;   // '+' bytes held back while they may be an escape
  bool escape_pending_ = false; // "+++" complete, waiting for the silence after it
  uint32_t escape_token_ = 0;   // timers of an abandoned escape carry an old token

  uint32_t frames_received_ = 0;
  uint32_t frames_sent_ = 0;
  uint32_t late_replies_ = 0;
  std::mt19937_64 rng_;
  // The noisy line draws from its own stream, so the noise and frame damage of a scenario
  // stay the same whether its line is noisy or not.
  std::mt19937_64 line_rng_;

  bool log_enabled_ = true;
  std::vector<WireRecord> wire_log_;
  std::function<void(const WireRecord&)> traffic_;
  std::function<void(uint64_t, std::string_view)> events_note_;
};

}  // namespace qv::sim
