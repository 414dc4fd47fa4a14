/*
 * Simulates the stick as an event queue over virtual time, with a parameter store, a command
 * parser and a transparent mode. Host bytes become timed events; once due they go to the frame
 * parser or, in transparent mode, through escape detection to the radio medium. Replies and sensor
 * frames come back through the same queue and end as single timed bytes in the output list, which
 * the host side drains. Time moves only in advance_to(), which the host-side calls run first.
 * Generation and token stamps make outdated events harmless, since nothing is ever removed from
 * the middle of the queue.
 */
#include "sim/stick_model.h"

#include <algorithm>
#include <cstdio>

#include "platform/byte_order.h"

namespace qv::sim {

namespace {

constexpr uint8_t kCmdReset = 0x00;
constexpr uint8_t kCmdHello = 0x01;
constexpr uint8_t kCmdSwitchChannel = 0x09;
constexpr uint8_t kCmdReadParam = 0x10;
constexpr uint8_t kCmdWriteParam = 0x11;
constexpr uint8_t kCmdTransparent = 0x1B;
constexpr uint8_t kRadioBroadcast = 0x06;
constexpr uint8_t kRadioAddressed = 0x07;
constexpr uint8_t kReplyOffset = 0x40;
constexpr uint8_t kCommandMode = 0x73;  // 's': the stick listens for frames again
constexpr uint8_t kSensorFrame = 0x84;
constexpr uint8_t kBroadcastSent = 0xC4;

constexpr uint8_t kParamSerial = 0x01;
constexpr uint8_t kParamFirmware = 0x02;
constexpr uint8_t kParamChannel = 0x07;
constexpr uint8_t kParamStickId = 0x10;
constexpr uint8_t kParamTransparentDest = 0x11;
constexpr uint8_t kParamTransparentMode = 0x13;
constexpr uint8_t kParamEscape = 0x1C;
constexpr uint8_t kHighestChannel = 38;
constexpr uint64_t kLineStream = 0x6C696E65'6E6F6973;  // sets the line's draws apart

// Bodies of the frames the host sends:
//   0x09 switch channel   0 channel index
//   0x10 read parameter   0 parameter
//   0x11 write parameter  0 parameter, 1.. value, least significant byte first
//   0x06 radio broadcast  0..2 PIN (most significant first), 3.. payload
//   0x07 radio addressed  0..3 destination SensorAddress (LE), 4..6 PIN (most significant
//                         first), 7.. payload
constexpr size_t kChannelAt = 0;
constexpr size_t kParamIdAt = 0;
constexpr size_t kParamValueAt = 1;
constexpr size_t kDestinationAt = 0;
constexpr size_t kAddressSize = 4;
constexpr size_t kPinSize = 3;

// Bodies of the frames the stick sends:
//   command + 0x40        0 status, 1.. data (a parameter's value, least significant first)
//   0x73, 0xC4            0 status
//   0x84 sensor frame     0..3 sender SensorAddress (LE), 4 signal strength, 5.. the sensor's
//                         reply, starting with its message code
constexpr size_t kStatusAt = 0;
constexpr size_t kSenderAt = 0;
constexpr size_t kRssiAt = 4;
constexpr size_t kSensorReplyAt = 5;

// Keeps the N low bytes of the value: le_bytes<3>(0x010203) gives 03 02 01.
template <size_t N>
std::vector<uint8_t> le_bytes(uint32_t v) {
  std::vector<uint8_t> out(N);
  store_le<N>(out.data(), v);
  return out;
}

// A SensorAddress parameter (0x11); its width is checked wherever it is stored.
uint32_t address_value(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= kAddressSize ? load_le32(bytes.data()) : 0;
}

}  // namespace

std::map<uint8_t, std::vector<uint8_t>> ready_parameters(uint32_t serial, uint8_t channel) {
  return {
      {0x05, {0x01}},       {0x06, {0x05}},
      {kParamChannel, {channel}},
      {0x09, {0x01}},       {0x0A, {0x01}},       {0x0B, {0x08}},
      {kParamStickId, le_bytes<4>(serial)},
      {kParamTransparentDest, {0, 0, 0, 0}},
      {kParamTransparentMode, {0x02}},
      {0x19, {0x02}},       {0x1A, {0x10, 0x03}}, {0x1B, {0x01}},
      {kParamEscape, {0x2B, 0x2B, 0x2B}},
  };
}

// Starts from the ready set and overrides what differs. Transparent mode 0 is the value that
// relay() and relays_from() take as broadcast, so a fresh stick passes log bytes from every
// sender.
std::map<uint8_t, std::vector<uint8_t>> fresh_parameters(uint8_t channel) {
  auto p = ready_parameters(0, channel);
  p[0x0B] = {0x04};
  p[kParamTransparentMode] = {0x00};
  p[0x1A] = {0x00, 0x00};
  p[kParamStickId] = {0, 0, 0, 0};
  return p;
}

StickModel::StickModel(const StickConfig& cfg, RadioMedium* radio)
    : cfg_(cfg), radio_(radio), rng_(cfg.seed), line_rng_(cfg.seed ^ kLineStream) {
  params_ = cfg_.fresh ? fresh_parameters(cfg_.channel) : ready_parameters(cfg_.serial, cfg_.channel);
  // The order decides who wins: configured values replace the defaults, while serial and firmware
  // are written last and so come from their own config fields even if the list names them. The
  // working channel is read after that, so a configured parameter 0x07 takes effect at once.
  for (const auto& [id, value] : cfg_.parameters) params_[id] = value;
  params_[kParamSerial] = le_bytes<4>(cfg_.serial);
  params_[kParamFirmware] = le_bytes<3>(cfg_.firmware);
  channel_ = params_[kParamChannel].empty() ? 21 : params_[kParamChannel][0];
  // wire_time_us() divides by the rate, so zero must be replaced before bytes are timed.
  if (cfg_.baud == 0) cfg_.baud = 230400;

  const NoiseFault& noise = cfg_.faults.noise;
  // A zero interval would keep the loop below from ending. With every_ms = 30 and for_ms = 100,
  // bursts are queued at 0, 30, 60 and 90 ms.
  if (noise.every_ms > 0 && noise.bytes > 0)
    for (uint64_t t = 0; t < noise.for_ms; t += noise.every_ms) schedule(t * 1000, Kind::Noise);
  for (const UnplugFault& u : cfg_.faults.unplugs) {
    schedule(uint64_t{u.at_ms} * 1000, Kind::Unplug);
    schedule((uint64_t{u.at_ms} + u.for_ms) * 1000, Kind::Replug);
  }
}

// Counts ten bit times per byte: start bit, eight data bits, stop bit. The result is rounded down,
// so callers time byte i from the start of the run as wire_time_us(i + 1) rather than adding up
// single bytes: at 230400 baud ten bytes take 434 us, not ten times 43.
uint64_t StickModel::wire_time_us(size_t n) const {
  return uint64_t{n} * 10 * 1'000'000 / cfg_.baud;
}

const std::vector<uint8_t>* StickModel::parameter(uint8_t id) const {
  auto it = params_.find(id);
  return it == params_.end() ? nullptr : &it->second;
}

uint8_t StickModel::escape_char() const {
  auto it = params_.find(kParamEscape);
  return it == params_.end() || it->second.empty() ? 0x2B : it->second[0];
}

// Takes the top 53 bits, as many as a double holds exactly, and scales them to the range from 0 up
// to but not including 1.
double StickModel::random_unit() { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; }

// Draws from a generator of its own, so switching line damage on does not shift the random numbers
// used for noise and frame corruption. The XOR value lies in 1..255 and is never 0, so a byte
// chosen for damage really changes.
uint8_t StickModel::through_line(uint8_t b, const char* towards) {
  const double p = cfg_.faults.corrupt.byte_probability;
  if (p <= 0.0) return b;
  if (static_cast<double>(line_rng_() >> 11) * 0x1.0p-53 >= p) return b;
  note(towards);
  return static_cast<uint8_t>(b ^ (1 + line_rng_() % 255));
}

void StickModel::note(std::string_view what) {
  if (events_note_) events_note_(now_us_, what);
}

void StickModel::record(WireRecord::Dir dir, uint64_t t, const std::vector<uint8_t>& bytes) {
  if (!log_enabled_ && !traffic_) return;
  WireRecord rec{t, dir, bytes};
  if (traffic_) traffic_(rec);
  if (log_enabled_) wire_log_.push_back(std::move(rec));
}

// A time already past is moved up to the present, which keeps events from running backwards. The
// generation stamped here is what fire() compares to discard work begun before an unplug.
void StickModel::schedule(uint64_t t, Kind kind, std::vector<uint8_t> bytes, uint32_t token) {
  Event ev;
  ev.t = std::max(t, now_us_);
  ev.seq = seq_++;
  ev.kind = kind;
  ev.generation = generation_;
  ev.token = token;
  ev.bytes = std::move(bytes);
  events_.push(std::move(ev));
}

// ---- the host side -------------------------------------------------------------------------

void StickModel::host_write(const uint8_t* data, size_t n, uint64_t t_us) {
  advance_to(t_us);
  if (n == 0) return;
  record(WireRecord::Dir::ToStick, now_us_, std::vector<uint8_t>(data, data + n));
  if (!plugged_) return;
  // Writes queue behind each other on the wire. At 230400 baud, three bytes written at 1000 us
  // arrive at 1043, 1086 and 1130; a write made at 1050 starts only at 1130.
  const uint64_t start = std::max(now_us_, host_line_free_us_);
  for (size_t i = 0; i < n; ++i) schedule(start + wire_time_us(i + 1), Kind::HostByte, {data[i]});
  host_line_free_us_ = start + wire_time_us(n);
}

// Takes bytes that have already crossed a line, so no wire time is added. The bytes of one call
// share one arrival time, which means transparent_byte() sees a gap of zero between them.
void StickModel::host_bytes_arrived(const uint8_t* data, size_t n, uint64_t t_us) {
  advance_to(t_us);
  if (n == 0) return;
  record(WireRecord::Dir::ToStick, now_us_, std::vector<uint8_t>(data, data + n));
  for (size_t i = 0; i < n; ++i) host_byte(data[i], now_us_);
}

// Merges the stick's events with the medium's timer in time order. Both are looked at afresh in
// each round, because handling one may queue another that is also due before t_us. A time in the
// past is treated as now.
void StickModel::advance_to(uint64_t t_us) {
  if (t_us < now_us_) t_us = now_us_;
  bool radio_stuck = false;
  for (;;) {
    const bool event_due = !events_.empty() && events_.top().t <= t_us;
    std::optional<uint64_t> radio_due;
    if (radio_ && !radio_stuck) {
      radio_due = radio_->next_event_us();
      if (radio_due && *radio_due > t_us) radio_due.reset();
    }
    if (!event_due && !radio_due) break;
    // On a tie the stick's own event goes first, so a request arriving at that moment reaches the
    // medium before its timer is served.
    if (event_due && (!radio_due || events_.top().t <= *radio_due)) {
      Event ev = events_.top();
      events_.pop();
      now_us_ = std::max(now_us_, ev.t);
      fire(ev);
    } else {
      now_us_ = std::max(now_us_, *radio_due);
      radio_->advance_to(now_us_, sink_);
      // A medium that does not move its timer on would hold time still; leave it for this call.
      const auto again = radio_->next_event_us();
      radio_stuck = again && *again <= now_us_;
    }
  }
  now_us_ = t_us;
}

// Gives the earliest moment at which something can change. Output bytes count only if they lie
// strictly after now; those already due are reported by output_ready(), so a waiting caller must
// ask that first. The binary search relies on the output list being in time order, which
// send_bytes() maintains. An overdue medium is reported as due now.
std::optional<uint64_t> StickModel::next_wake_us() const {
  std::optional<uint64_t> wake;
  auto take = [&wake](uint64_t t) {
    if (!wake || t < *wake) wake = t;
  };
  if (!events_.empty()) take(events_.top().t);
  if (radio_) {
    if (auto r = radio_->next_event_us()) take(std::max(*r, now_us_));
  }
  auto it = std::upper_bound(out_.begin(), out_.end(), now_us_,
                             [](uint64_t t, const std::pair<uint64_t, uint8_t>& o) { return t < o.first; });
  if (it != out_.end()) take(it->first);
  return wake;
}

size_t StickModel::take_output(uint64_t t_us, uint8_t* buf, size_t cap) {
  advance_to(t_us);
  size_t n = 0;
  while (n < cap && !out_.empty() && out_.front().first <= t_us) {
    buf[n++] = out_.front().second;
    out_.pop_front();
  }
  return n;
}

bool StickModel::output_ready(uint64_t t_us) {
  advance_to(t_us);
  return !out_.empty() && out_.front().first <= t_us;
}

void StickModel::drop_output_due(uint64_t t_us) {
  advance_to(t_us);
  while (!out_.empty() && out_.front().first <= t_us) out_.pop_front();
}

// ---- events --------------------------------------------------------------------------------

void StickModel::fire(const Event& ev) {
  // These kinds are queued in the constructor under the first generation and must outlast an
  // unplug; otherwise the first unplug would cancel its own replug and the later faults.
  const bool timeless = ev.kind == Kind::Unplug || ev.kind == Kind::Replug || ev.kind == Kind::Noise;
  // Whatever was under way when the stick lost power is gone.
  if (!timeless && ev.generation != generation_) return;
  switch (ev.kind) {
    case Kind::HostByte:
      host_byte(ev.bytes[0], ev.t);
      break;
    case Kind::Emit:
      if (plugged_) send_frame(ev.bytes, ev.t);
      break;
    case Kind::RadioFrame:
      // The mode is tested when the frame arrives, not when the medium handed it over, so a reset
      // or a switch to transparent mode in between loses the frame.
      if (plugged_ && !restarting_ && !transparent_)
        send_frame(encode_frame(kSensorFrame, ev.bytes), ev.t);
      else
        note("sensor frame dropped: stick not in command mode");
      break;
    case Kind::RadioRaw:
      if (plugged_ && !restarting_ && transparent_) send_bytes(ev.bytes, ev.t);
      break;
    case Kind::RestartDone:
      restart_done(ev.t);
      break;
    case Kind::EscapeDone:
      // Timers cannot be taken out of the queue, so a later byte or mode change raises the token
      // instead and an outdated timer finds a mismatch here.
      if (ev.token == escape_token_ && escape_pending_) {
        escape_pending_ = false;
        held_.clear();
        transparent_ = false;
        parser_.reset();
        note("escape: back in command mode");
        schedule(ev.t + cfg_.reply_latency_us, Kind::Emit, encode_frame(kCommandMode, {kStatusOk}));
      }
      break;
    case Kind::HeldFlush:
      // A lone '+' or "++" followed by silence was data after all.
      if (ev.token == escape_token_ && !escape_pending_ && !held_.empty()) {
        std::vector<uint8_t> data;
        data.swap(held_);
        relay(std::move(data), ev.t);
      }
      break;
    case Kind::Noise:
      if (plugged_) {
        std::vector<uint8_t> junk(cfg_.faults.noise.bytes);
        for (uint8_t& b : junk) b = static_cast<uint8_t>(rng_());
        send_bytes(junk, ev.t);
      }
      break;
    case Kind::Unplug:
      unplug(ev.t);
      break;
    case Kind::Replug:
      replug(ev.t);
      break;
  }
}

void StickModel::host_byte(uint8_t b, uint64_t t) {
  if (!plugged_) return;
  b = through_line(b, "line noise: a byte to the stick damaged");
  if (restarting_) return;  // a booting stick does not listen
  if (transparent_) {
    transparent_byte(b, t);
    return;
  }
  // Noted in command mode too, so after the switch to transparent mode the silence before an
  // escape is measured from the last byte of that command.
  last_host_byte_us_ = t;
  if (parser_.feed(b, t)) handle_frame(parser_.frame(), t);
}

// Escape detection: a '+' after guard_ms of silence starts a candidate; the next two must
// follow within guard_ms each; then guard_ms of silence completes it. Candidate bytes are held
// back and relayed as data as soon as the candidate fails.
void StickModel::transparent_byte(uint8_t b, uint64_t t) {
  const uint64_t gap = t - last_host_byte_us_;
  last_host_byte_us_ = t;
  const uint64_t guard = uint64_t{cfg_.guard_ms} * 1000;

  // Three escape characters were waiting for their closing silence, and this byte broke it. They
  // are data after all: "+++A" without the pause is relayed as those four bytes in order.
  if (escape_pending_) {
    escape_pending_ = false;
    ++escape_token_;
    std::vector<uint8_t> data;
    data.swap(held_);
    data.push_back(b);
    relay(std::move(data), t);
    return;
  }
  if (b == escape_char()) {
    // Bytes held for a full guard time are data, and go out first; the new character then opens a
    // candidate of its own.
    if (!held_.empty() && gap >= guard) {
      std::vector<uint8_t> data;
      data.swap(held_);
      relay(std::move(data), t);
    }
    if (!held_.empty() || gap >= guard) {
      held_.push_back(b);
      // The new token voids the timer of the previous character. With a guard of 1000 ms and
      // characters at 5000, 5100 and 5200 ms, the flushes due at 6000 and 6100 do nothing and the
      // escape completes at 6200.
      ++escape_token_;
      if (held_.size() == 3) {
        escape_pending_ = true;
        schedule(t + guard, Kind::EscapeDone, {}, escape_token_);
      } else {
        schedule(t + guard, Kind::HeldFlush, {}, escape_token_);
      }
      return;
    }
  }
  // An ordinary byte, or an escape character without silence before it, ends the candidate; held
  // bytes go ahead of it so the data keeps its order.
  ++escape_token_;
  std::vector<uint8_t> data;
  data.swap(held_);
  data.push_back(b);
  relay(std::move(data), t);
}

void StickModel::relay(std::vector<uint8_t> bytes, uint64_t t) {
  if (!radio_ || bytes.empty()) return;
  TransparentData data;
  data.t_us = t;
  data.channel = channel_;
  const std::vector<uint8_t>* mode = parameter(kParamTransparentMode);
  data.broadcast = mode && !mode->empty() && (*mode)[0] == 0;
  if (const std::vector<uint8_t>* dest = parameter(kParamTransparentDest))
    data.destination = address_value(*dest);
  data.bytes = std::move(bytes);
  radio_->on_transparent(data, sink_);
}

// ---- commands ------------------------------------------------------------------------------

void StickModel::handle_frame(const Frame& f, uint64_t t) {
  // Counted before the silence test and not set back by a restart or replug: with silent_commands
  // = 3 the first three frames in the model's life have no reply and no effect, a reset among
  // them.
  ++frames_received_;
  if (frames_received_ <= cfg_.faults.silent_commands) {
    note("silent: frame ignored");
    return;
  }
  switch (f.type) {
    case kCmdReset: {
      // The reply still goes out although the stick stops listening at once, because a queued Emit
      // asks only whether the stick is plugged in. The restart is timed from the reply's own due
      // time, so a late reply pushes it back as well.
      const uint64_t reply_at = reply(kCmdReset, kCmdReset + kReplyOffset, {kStatusOk}, t);
      restarting_ = true;
      transparent_ = false;
      note("reset: restarting");
      // The restart begins once the 6-byte reply has left the stick.
      schedule(reply_at + wire_time_us(6) + uint64_t{cfg_.restart_ms} * 1000, Kind::RestartDone);
      break;
    }
    case kCmdHello:
      reply(kCmdHello, kCmdHello + kReplyOffset, {kStatusOk}, t);
      break;
    case kCmdSwitchChannel:
      switch_channel(f, t);
      break;
    case kCmdReadParam:
      read_parameter(f, t);
      break;
    case kCmdWriteParam:
      write_parameter(f, t);
      break;
    case kCmdTransparent:
      reply(kCmdTransparent, kCmdTransparent + kReplyOffset, {kStatusOk}, t);
      transparent_ = true;
      held_.clear();
      escape_pending_ = false;
      ++escape_token_;
      note("transparent mode");
      break;
    case kRadioBroadcast:
    case kRadioAddressed:
      radio_request(f, t);
      break;
    default:
      reply(f.type, static_cast<uint8_t>(f.type + kReplyOffset), {kStatusUnknownCommand}, t);
      break;
  }
}

// Queues the reply and returns when it is due. The late fault matches the request's command code,
// not the reply type; an empty list means every command and a count of 0 means no limit. With a
// latency of 500 us and extra_ms = 20 the reply is due 20500 us after t, so the reply to a later
// command may overtake it.
uint64_t StickModel::reply(uint8_t command, uint8_t type, std::vector<uint8_t> body, uint64_t t) {
  uint64_t delay = cfg_.reply_latency_us;
  const LateReplyFault& late = cfg_.faults.late;
  if (late.extra_ms > 0) {
    const bool listed = late.commands.empty() ||
                        std::find(late.commands.begin(), late.commands.end(), command) !=
                            late.commands.end();
    if (listed && (late.count == 0 || late_replies_ < late.count)) {
      ++late_replies_;
      delay += uint64_t{late.extra_ms} * 1000;
    }
  }
  schedule(t + delay, Kind::Emit, encode_frame(type, body));
  return t + delay;
}

void StickModel::read_parameter(const Frame& f, uint64_t t) {
  constexpr uint8_t type = kCmdReadParam + kReplyOffset;
  if (f.body.size() != kParamIdAt + 1) {
    reply(kCmdReadParam, type, {kStatusBadLength}, t);
    return;
  }
  const std::vector<uint8_t>* value = parameter(f.body[kParamIdAt]);
  if (!value) {
    reply(kCmdReadParam, type, {kStatusUnknownParameter}, t);
    return;
  }
  std::vector<uint8_t> body(kStatusAt + 1);
  body[kStatusAt] = kStatusOk;
  body.insert(body.end(), value->begin(), value->end());
  reply(kCmdReadParam, type, std::move(body), t);
}

void StickModel::write_parameter(const Frame& f, uint64_t t) {
  constexpr uint8_t type = kCmdWriteParam + kReplyOffset;
  if (f.body.empty()) {
    reply(kCmdWriteParam, type, {kStatusBadLength}, t);
    return;
  }
  // The first failing check decides the status, and nothing is stored unless all pass. The length
  // check must come before the channel range check, which reads the value byte: a body holding
  // only the id 0x07 ends as a bad length.
  const uint8_t id = f.body[kParamIdAt];
  const uint8_t width = stick_parameter_width(id);
  uint8_t status = kStatusOk;
  if (width == 0) {
    status = kStatusUnknownParameter;
  } else if (id == kParamSerial || id == kParamFirmware) {
    status = kStatusReadOnly;
  } else if (f.body.size() - kParamValueAt != width) {
    status = kStatusBadLength;
  } else if (id == kParamChannel && f.body[kParamValueAt] > kHighestChannel) {
    status = kStatusOutOfRange;
  }
  if (status == kStatusOk) {
    params_[id].assign(f.body.begin() + kParamValueAt, f.body.end());
    // The stored channel is also the one the stick works on from now on.
    if (id == kParamChannel) channel_ = f.body[kParamValueAt];
  }
  reply(kCmdWriteParam, type, {status}, t);
}

void StickModel::switch_channel(const Frame& f, uint64_t t) {
  constexpr uint8_t type = kCmdSwitchChannel + kReplyOffset;
  uint8_t status = kStatusOk;
  if (f.body.size() != kChannelAt + 1) {
    status = kStatusBadLength;
  } else if (f.body[kChannelAt] > kHighestChannel) {
    status = kStatusOutOfRange;
  } else {
    channel_ = f.body[kChannelAt];  // until the next restart; parameter 0x07 stays as it is
  }
  reply(kCmdSwitchChannel, type, {status}, t);
}

// An addressed body has its PIN at 4 and payload at 7, a broadcast has them at 0 and 3. A body
// that ends right after the PIN is accepted with an empty payload. Only broadcasts are confirmed
// by the stick itself; for an addressed request the host sees a sensor's frame or nothing, even
// when the request was too short.
void StickModel::radio_request(const Frame& f, uint64_t t) {
  const bool broadcast = f.type == kRadioBroadcast;
  const size_t pin_at = broadcast ? 0 : kDestinationAt + kAddressSize;
  const size_t payload_at = pin_at + kPinSize;
  if (f.body.size() < payload_at) {
    // Too short to carry the PIN: nothing goes on the air.
    if (broadcast) reply(kRadioBroadcast, kBroadcastSent, {kStatusBadLength}, t);
    note("radio request too short: dropped");
    return;
  }
  RadioRequest req;
  req.t_us = t;
  req.channel = channel_;
  req.broadcast = broadcast;
  if (!broadcast) req.destination = load_le32(&f.body[kDestinationAt]);
  req.pin = load_be24(&f.body[pin_at]);
  req.payload.assign(f.body.begin() + static_cast<std::ptrdiff_t>(payload_at), f.body.end());
  if (broadcast) reply(kRadioBroadcast, kBroadcastSent, {kStatusOk}, t);
  if (radio_) radio_->on_request(req, sink_);
}

// ---- output --------------------------------------------------------------------------------

void StickModel::send_frame(std::vector<uint8_t> frame, uint64_t t) {
  // Numbers frames from 1, so a fault on frame 0 is off. Noise goes straight to send_bytes() and
  // is not counted, which keeps the numbering independent of it.
  ++frames_sent_;
  const CorruptFault& c = cfg_.faults.corrupt;
  if (c.frame != 0 && frames_sent_ == c.frame) {
    // A negative offset counts from the end: in a 6-byte frame -1 hits byte 5. An offset outside
    // the frame leaves it unchanged.
    const long idx = c.offset < 0 ? static_cast<long>(frame.size()) + c.offset : c.offset;
    if (idx >= 0 && idx < static_cast<long>(frame.size())) {
      frame[static_cast<size_t>(idx)] ^= c.mask;
      note("corrupted a frame");
    }
  }
  if (c.probability > 0.0 && random_unit() < c.probability) {
    const size_t idx = static_cast<size_t>(rng_() % frame.size());
    frame[idx] ^= static_cast<uint8_t>(1 + rng_() % 255);
    note("corrupted a frame (random)");
  }
  send_bytes(frame, t);
}

void StickModel::send_bytes(const std::vector<uint8_t>& bytes, uint64_t t) {
  // Starting no earlier than the end of the previous output keeps frames from interleaving and the
  // output list sorted by time, which reading and next_wake_us() depend on.
  const uint64_t start = std::max(t, line_free_us_);
  for (size_t i = 0; i < bytes.size(); ++i)
    out_.emplace_back(start + wire_time_us(i + 1),
                      through_line(bytes[i], "line noise: a byte to the host damaged"));
  line_free_us_ = start + wire_time_us(bytes.size());
  // The record holds the bytes as the stick sent them; damage done by the line shows only in what
  // the host reads.
  record(WireRecord::Dir::FromStick, start, bytes);
}

void StickModel::Sink::deliver_frame(uint64_t t_us, uint32_t sender, uint8_t rssi,
                                     const std::vector<uint8_t>& reply) {
  // Five leading bytes hold sender and signal strength, so a 3-byte reply makes an 8-byte body. It
  // is queued rather than sent, because the arrival time may lie ahead and the stick's state
  // counts at that time.
  std::vector<uint8_t> body(kSensorReplyAt);
  store_le32(&body[kSenderAt], sender);
  body[kRssiAt] = rssi;
  body.insert(body.end(), reply.begin(), reply.end());
  m_.schedule(t_us, Kind::RadioFrame, std::move(body));
}

void StickModel::Sink::deliver_raw(uint64_t t_us, uint32_t sender,
                                   const std::vector<uint8_t>& bytes) {
  // Addressing is checked when the medium hands the bytes over, whereas transparent mode itself is
  // checked once they arrive.
  if (!m_.relays_from(sender)) return;
  m_.schedule(t_us, Kind::RadioRaw, bytes);
}

// The transparent addressing: broadcast lets every sensor through, else only the destination.
bool StickModel::relays_from(uint32_t sender) const {
  const std::vector<uint8_t>* mode = parameter(kParamTransparentMode);
  if (mode && !mode->empty() && (*mode)[0] == 0) return true;
  const std::vector<uint8_t>* dest = parameter(kParamTransparentDest);
  return dest && dest->size() >= kAddressSize && address_value(*dest) == sender;
}

// ---- power ---------------------------------------------------------------------------------

void StickModel::restart_done(uint64_t t) {
  restarting_ = false;
  transparent_ = false;
  held_.clear();
  escape_pending_ = false;
  ++escape_token_;
  parser_.reset();
  // Returns to the stored channel, which ends a temporary switch made by command 0x09.
  const std::vector<uint8_t>* stored = parameter(kParamChannel);
  if (stored && !stored->empty()) channel_ = (*stored)[0];
  note("restarted: command mode");
  send_frame(encode_frame(kCommandMode, {kStatusOk}), t);
}

void StickModel::unplug(uint64_t t) {
  plugged_ = false;
  // Voids the host bytes, replies, radio frames and timers still in the queue, and tells an open
  // port that its device is gone. Stored parameters are left alone and are there again after the
  // replug.
  ++generation_;
  out_.clear();
  line_free_us_ = t;
  host_line_free_us_ = t;
  restarting_ = false;
  transparent_ = false;
  held_.clear();
  escape_pending_ = false;
  ++escape_token_;
  parser_.reset();
  note("unplugged");
}

void StickModel::replug(uint64_t t) {
  plugged_ = true;
  restarting_ = true;
  note("plugged in: starting");
  // Queued under the new generation, so another unplug before the start-up ends cancels it. Until
  // it fires, arriving host bytes are ignored.
  schedule(t + uint64_t{cfg_.restart_ms} * 1000, Kind::RestartDone);
}

}  // namespace qv::sim
