#include "sim/sensor_model.h"

#include <algorithm>
#include <cstdio>

#include "sim/stick_model.h"

namespace qv::sim {

namespace {

constexpr uint8_t kReqScan = 0x01;
constexpr uint8_t kReqExclusion = 0x02;
constexpr uint8_t kReqCommand = 0x05;
constexpr uint8_t kReqBroadcastCommand = 0x06;
constexpr uint8_t kReqLogging = 0x07;
constexpr uint8_t kReqBlock = 0x08;
constexpr uint8_t kReqBroadcastBlock = 0x09;
constexpr uint8_t kReqSetting = 0x0A;
constexpr uint8_t kReqReadBasic = 0x0B;
constexpr uint8_t kReqWriteBasic = 0x0C;
constexpr uint8_t kReqReadAdvanced = 0x0E;
constexpr uint8_t kReqWriteAdvanced = 0x0F;
constexpr uint8_t kReqProbe = 0x21;
constexpr uint8_t kReplyBit = 0x80;

constexpr uint8_t kCmdDaliReset = 0x01;
constexpr uint8_t kCmdRestart = 0x02;
constexpr uint8_t kCmdIdentify = 0x03;
constexpr uint8_t kCmdDefaults = 0x04;
constexpr uint8_t kCmdBootloader = 0x32;
constexpr uint8_t kCmdErase = 0x33;
constexpr uint8_t kCmdEraseState = 0x34;
constexpr uint8_t kCmdFinish = 0x35;

constexpr size_t kCommandLength = 14;
constexpr size_t kSettingLength = 6;
constexpr size_t kBlockSize = 128;
constexpr size_t kBlockRequestLength = 4 + kBlockSize;
constexpr uint8_t kHighestChannel = 39;

// Default reply delays: scan and probe replies spread over most of the 500 ms window so that
// many sensors do not all answer at once; acknowledgements come quickly.
constexpr uint32_t kSpreadMinUs = 5'000;
constexpr uint32_t kSpreadMaxUs = 400'000;
constexpr uint32_t kAckMinUs = 3'000;
constexpr uint32_t kAckMaxUs = 15'000;
// An impostor's reply arrives this much before the real one.
constexpr uint64_t kImpostorLeadUs = 1'000;

uint64_t splitmix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

void put_be16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

uint16_t be16(const std::vector<uint8_t>& p, size_t at) {
  return static_cast<uint16_t>((p[at] << 8) | p[at + 1]);
}

bool is_bootloader_command(uint8_t code) { return code >= kCmdBootloader && code <= kCmdFinish; }

std::string replace_all(std::string text, const std::string& what, const std::string& with) {
  for (size_t pos = text.find(what); pos != std::string::npos;
       pos = text.find(what, pos + with.size()))
    text.replace(pos, what.size(), with);
  return text;
}

}  // namespace

// ---- one sensor ----------------------------------------------------------------------------

SimSensor::SimSensor(const SensorConfig& cfg, uint64_t seed)
    : cfg_(cfg),
      rng_(splitmix(seed ^ splitmix(cfg.address))),
      channel_(cfg.channel),
      pin_(cfg.pin),
      bootloader_(cfg.bootloader),
      settings_(cfg.settings),
      deny_fired_(cfg.faults.deny.size(), 0) {}

double SimSensor::unit() { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; }

unsigned SimSensor::commands_done(uint8_t code) const {
  auto it = commands_.find(code);
  return it == commands_.end() ? 0 : it->second;
}

bool SimSensor::fires(const FaultRule& rule, uint32_t* fired, const std::vector<uint8_t>& payload) {
  if (!rule.enabled) return false;
  if (!rule.requests.empty() &&
      std::none_of(rule.requests.begin(), rule.requests.end(),
                   [&](const RequestMatch& m) { return m.matches(payload); }))
    return false;
  if (rule.count != 0 && *fired >= rule.count) return false;
  if (rule.probability < 1.0 && !(unit() < rule.probability)) return false;
  ++*fired;
  return true;
}

uint64_t SimSensor::reply_delay_us(bool spread) {
  uint32_t lo = spread ? kSpreadMinUs : kAckMinUs;
  uint32_t hi = spread ? kSpreadMaxUs : kAckMaxUs;
  if (cfg_.reply_delay_us) std::tie(lo, hi) = *cfg_.reply_delay_us;
  if (hi <= lo) return lo;
  return lo + rng_() % (uint64_t{hi} - lo + 1);
}

uint8_t SimSensor::rssi_now() {
  if (cfg_.rssi_jitter == 0) return cfg_.rssi;
  const int j = cfg_.rssi_jitter;
  const int v = cfg_.rssi + static_cast<int>(rng_() % static_cast<uint64_t>(2 * j + 1)) - j;
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

void SimSensor::update_erase(uint64_t t) {
  if (erase_ == Erase::Running && t >= erase_done_us_) erase_ = Erase::Done;
}

void SimSensor::stop_logging() {
  logging_ = false;
  next_log_us_.reset();
}

void SimSensor::restart() {
  stop_logging();
  excluded_ = false;
  erase_ = Erase::None;
}

// In its bootloader the sensor has no application, so only the requests of finding it and of
// programming it are heard.
bool SimSensor::hears_in_state(const std::vector<uint8_t>& p) const {
  if (!bootloader_) return true;
  switch (p[0]) {
    case kReqScan:
    case kReqExclusion:
    case kReqProbe:
    case kReqBlock:
    case kReqBroadcastBlock:
      return true;
    case kReqCommand:
    case kReqBroadcastCommand:
      return p.size() > 1 && is_bootloader_command(p[1]);
    default:
      return false;
  }
}

void SimSensor::hear(const RadioRequest& req, std::vector<Transmission>* out) {
  const std::vector<uint8_t>& p = req.payload;
  if (p.empty()) return;
  now_us_ = req.t_us;
  update_erase(req.t_us);
  if (fires(cfg_.faults.lose_requests, &lose_requests_fired_, p)) {
    ++requests_lost_;
    return;
  }
  const bool pin_free = p[0] == kReqScan || p[0] == kReqExclusion || p[0] == kReqProbe;
  if (pin_ != 0 && req.pin != pin_ && !pin_free) {
    ++wrong_pin_;
    return;
  }
  if (!hears_in_state(p)) return;

  // The reply leaves on the channel the request came on, even when the request moves the
  // sensor to another one.
  const uint8_t index = channel_index();
  std::optional<Reply> reply;
  bool denied = false;
  for (size_t i = 0; i < cfg_.faults.deny.size(); ++i) {
    if (fires(cfg_.faults.deny[i], &deny_fired_[i], p)) {
      const bool settings = p[0] >= kReqReadBasic && p[0] <= kReqWriteAdvanced;
      const uint8_t echo = settings || p.size() < 2 ? 0 : p[1];
      if (p[0] != kReqBroadcastCommand && p[0] != kReqBroadcastBlock)
        reply = Reply{{static_cast<uint8_t>(p[0] | kReplyBit), cfg_.faults.deny[i].status, echo},
                      false,
                      !settings};
      denied = true;
      break;
    }
  }
  if (!denied) reply = handle(req);
  if (!reply) return;

  const uint64_t at = req.t_us + reply_delay_us(reply->spread);
  if (reply->has_echo && fires(cfg_.faults.wrong_echo, &wrong_echo_fired_, p))
    reply->bytes[2] = static_cast<uint8_t>(~reply->bytes[2]);
  if (fires(cfg_.faults.impostor, &impostor_fired_, p)) {
    const uint64_t lead = std::min<uint64_t>(kImpostorLeadUs, at - req.t_us);
    out->push_back({at - lead, cfg_.faults.impostor.address, cfg_.faults.impostor.rssi, index,
                    false, reply->bytes});
  }
  // The log output starts once the acknowledgement is out (or lost on the way).
  if (!denied && p[0] == kReqLogging && logging_) {
    next_log_us_.reset();
    if (auto period = log_period_us()) next_log_us_ = at + *period;
  }
  if (fires(cfg_.faults.lose_replies, &lose_replies_fired_, p)) {
    ++replies_lost_;
    return;
  }
  out->push_back({at, cfg_.address, rssi_now(), index, false, reply->bytes});
  if (fires(cfg_.faults.duplicate_replies, &duplicate_fired_, p))
    out->push_back({at + cfg_.faults.duplicate_replies.gap_us, cfg_.address, rssi_now(), index,
                    false, reply->bytes});
}

std::optional<uint64_t> SimSensor::log_period_us() const {
  if (!(cfg_.log_lines_per_second > 0.0)) return std::nullopt;
  return std::max<uint64_t>(1, static_cast<uint64_t>(1e6 / cfg_.log_lines_per_second));
}

std::optional<SimSensor::Reply> SimSensor::handle(const RadioRequest& req) {
  const std::vector<uint8_t>& p = req.payload;
  const uint8_t code = static_cast<uint8_t>(p[0] | kReplyBit);
  switch (p[0]) {
    case kReqScan: {
      if (excluded_) return std::nullopt;
      // Body offsets 6..23 of the 0x84 frame; this reply starts at offset 5.
      std::vector<uint8_t> r(19, 0);
      r[0] = code;
      r[10] = static_cast<uint8_t>(cfg_.rf_version);
      r[11] = static_cast<uint8_t>(cfg_.rf_version >> 8);
      r[12] = static_cast<uint8_t>(cfg_.rf_version >> 16);
      r[14] = static_cast<uint8_t>(((cfg_.firmware >> 16) & 0x1F) | (bootloader_ ? 0x80 : 0));
      r[15] = static_cast<uint8_t>(cfg_.firmware >> 8);
      r[16] = static_cast<uint8_t>(cfg_.firmware);
      r[17] = static_cast<uint8_t>(cfg_.build);
      r[18] = static_cast<uint8_t>(cfg_.build >> 8);
      return Reply{std::move(r), true, false};
    }
    case kReqExclusion: {
      if (p.size() < 2) return std::nullopt;
      if (p[1] == 0) {
        excluded_ = false;
      } else if (p[1] == 1 && p.size() >= 3) {
        // A list cut short counts only its complete addresses.
        const size_t n = std::min<size_t>(p[2], (p.size() - 3) / 4);
        for (size_t i = 0; i < n; ++i) {
          const size_t at = 3 + 4 * i;
          const uint32_t a = uint32_t{p[at]} | uint32_t{p[at + 1]} << 8 |
                             uint32_t{p[at + 2]} << 16 | uint32_t{p[at + 3]} << 24;
          if (a == cfg_.address) excluded_ = true;
        }
      }
      return std::nullopt;
    }
    case kReqProbe:
      return Reply{{code, 0, 0, 0, 0, 0}, true, false};
    case kReqCommand:
      return command(req, true);
    case kReqBroadcastCommand:
      command(req, false);
      return std::nullopt;
    case kReqSetting:
      return setting(req);
    case kReqLogging: {
      if (p.size() < 2) return Reply{{code, kSensorBadLength, 0}, false, true};
      uint8_t status = kSensorOk;
      if (p[1] == 1) {
        if (!logging_) log_lines_ = 0;
        logging_ = true;  // hear() times the first line after the acknowledgement
      } else if (p[1] == 0) {
        stop_logging();
      } else {
        status = kSensorBadValue;
      }
      return Reply{{code, status, p[1]}, false, true};
    }
    case kReqBlock:
      return block(req);
    case kReqBroadcastBlock:
      block(req);
      return std::nullopt;
    case kReqReadBasic:
      return basic_read();
    case kReqWriteBasic:
      return Reply{{code, write_basic(p), 0}, false, false};
    case kReqReadAdvanced:
      return advanced_read();
    case kReqWriteAdvanced:
      return Reply{{code, write_advanced(p), 0}, false, false};
    default:
      if (req.broadcast) return std::nullopt;
      return Reply{{code, kSensorBadValue, p.size() > 1 ? p[1] : uint8_t{0}}, false, true};
  }
}

std::optional<SimSensor::Reply> SimSensor::command(const RadioRequest& req, bool answered) {
  const std::vector<uint8_t>& p = req.payload;
  const uint8_t code = static_cast<uint8_t>(p[0] | kReplyBit);
  const uint8_t cmd = p.size() > 1 ? p[1] : 0;
  uint8_t status = kSensorOk;
  if (p.size() != kCommandLength) {
    status = kSensorBadLength;
  } else {
    switch (cmd) {
      case kCmdDaliReset:
      case kCmdIdentify:
        break;
      case kCmdRestart:
        restart();
        break;
      case kCmdDefaults:
        settings_ = cfg_.defaults;
        break;
      case kCmdBootloader:
        bootloader_ = true;
        erase_ = Erase::None;
        break;
      case kCmdErase:
        if (!bootloader_) {
          status = kSensorWrongState;
        } else {
          erase_ = Erase::Running;
          erase_done_us_ = req.t_us + uint64_t{cfg_.erase_ms} * 1000;
          flash_.clear();
          blocks_written_ = 0;
          update_erase(req.t_us);
        }
        break;
      case kCmdEraseState:
        status = !bootloader_ || erase_ == Erase::None ? kSensorWrongState
                 : erase_ == Erase::Running            ? kSensorBusy
                                                       : kSensorOk;
        break;
      case kCmdFinish:
        if (!bootloader_) {
          status = kSensorWrongState;
        } else {
          // The sensor restarts; with a programmed image it runs it, else it stays in its
          // bootloader, which is all it has left.
          restart();
          if (blocks_written_ > 0) bootloader_ = false;
        }
        break;
      default:
        status = kSensorBadValue;
        break;
    }
  }
  if (status == kSensorOk) ++commands_[cmd];
  if (!answered) return std::nullopt;
  return Reply{{code, status, cmd}, false, true};
}

std::optional<SimSensor::Reply> SimSensor::setting(const RadioRequest& req) {
  const std::vector<uint8_t>& p = req.payload;
  const uint8_t code = static_cast<uint8_t>(p[0] | kReplyBit);
  if (p.size() != kSettingLength)
    return Reply{{code, kSensorBadLength, p.size() > 1 ? p[1] : uint8_t{0}}, false, true};
  const uint8_t flags = p[1];
  const bool new_pin = flags & 0x01;
  const bool new_channel = flags & 0x02;
  if (new_channel && p[5] > kHighestChannel)
    return Reply{{code, kSensorBadValue, flags}, false, true};
  if (new_pin) pin_ = uint32_t{p[2]} << 16 | uint32_t{p[3]} << 8 | p[4];
  if (new_channel) channel_ = p[5];
  return Reply{{code, kSensorOk, flags}, false, true};
}

std::optional<SimSensor::Reply> SimSensor::block(const RadioRequest& req) {
  const std::vector<uint8_t>& p = req.payload;
  const uint8_t code = static_cast<uint8_t>(kReqBlock | kReplyBit);
  const uint8_t echo = p.size() > 1 ? p[1] : 0;
  auto answer = [&](uint8_t status) { return Reply{{code, status, echo}, false, true}; };
  if (p.size() != kBlockRequestLength) return answer(kSensorBadLength);
  if (!bootloader_ || erase_ == Erase::None) return answer(kSensorWrongState);
  if (erase_ == Erase::Running) return answer(kSensorBusy);
  const size_t n = size_t{p[2]} | size_t{p[3]} << 8;
  const size_t offset = n * kBlockSize;
  if (offset + kBlockSize > cfg_.flash_bytes) return answer(kSensorFlashError);
  if (flash_.size() < offset + kBlockSize) flash_.resize(offset + kBlockSize, 0xFF);
  // Flash bits only go from 1 to 0 without an erase; the same block again is fine.
  for (size_t i = 0; i < kBlockSize; ++i) {
    const uint8_t want = p[4 + i];
    if ((flash_[offset + i] & want) != want) return answer(kSensorFlashError);
  }
  std::copy(p.begin() + 4, p.end(), flash_.begin() + static_cast<std::ptrdiff_t>(offset));
  ++blocks_written_;
  return answer(kSensorOk);
}

SimSensor::Reply SimSensor::basic_read() const {
  const SensorValues& s = settings_;
  const SensorValues& d = cfg_.defaults;
  std::vector<uint8_t> r{static_cast<uint8_t>(kReqReadBasic | kReplyBit), kSensorOk,
                         static_cast<uint8_t>((s.right_enable ? 1 : 0) | (s.left_enable ? 2 : 0)),
                         0};
  put_be16(&r, s.right_sensitivity);
  put_be16(&r, d.right_sensitivity);
  put_be16(&r, s.left_sensitivity);
  put_be16(&r, d.left_sensitivity);
  return Reply{std::move(r), false, false};
}

SimSensor::Reply SimSensor::advanced_read() const {
  const SensorValues& s = settings_;
  const SensorValues& d = cfg_.defaults;
  std::vector<uint8_t> r{static_cast<uint8_t>(kReqReadAdvanced | kReplyBit),
                         kSensorOk,
                         0,
                         static_cast<uint8_t>(s.flags & 0x0F),
                         static_cast<uint8_t>(d.flags & 0x0F),
                         0,
                         0};
  put_be16(&r, static_cast<uint16_t>(s.peak_limit));
  put_be16(&r, static_cast<uint16_t>(d.peak_limit));
  put_be16(&r, s.speed_level);
  put_be16(&r, d.speed_level);
  put_be16(&r, s.sample_time_low);
  put_be16(&r, d.sample_time_low);
  put_be16(&r, s.sample_time_high);
  put_be16(&r, d.sample_time_high);
  r.push_back(s.mode);
  r.push_back(d.mode);
  // Older firmware knows no mode bytes; the reply then ends before them. The stick adds the
  // five bytes of sender and RSSI in front.
  r.resize(size_t{cfg_.advanced_reply_length} - 5);
  return Reply{std::move(r), false, false};
}

uint8_t SimSensor::write_basic(const std::vector<uint8_t>& p) {
  if (p.size() != 7) return kSensorBadLength;
  settings_.right_enable = p[2] & 0x01;
  settings_.left_enable = p[2] & 0x02;
  settings_.right_sensitivity = be16(p, 3);
  settings_.left_sensitivity = be16(p, 5);
  return kSensorOk;
}

uint8_t SimSensor::write_advanced(const std::vector<uint8_t>& p) {
  const bool knows_mode = cfg_.advanced_reply_length >= 30;
  // Older firmware takes the write without the mode byte as well.
  if (p.size() != 14 && !(p.size() == 13 && !knows_mode)) return kSensorBadLength;
  settings_.flags = p[3] & 0x0F;
  settings_.peak_limit = static_cast<int16_t>(be16(p, 5));
  settings_.speed_level = be16(p, 7);
  settings_.sample_time_low = be16(p, 9);
  settings_.sample_time_high = be16(p, 11);
  if (knows_mode) settings_.mode = p[13] & 0x1F;
  return kSensorOk;
}

void SimSensor::hear_transparent(const TransparentData& data) {
  // The end byte stops the log output; other bytes mean nothing to a sensor.
  if (std::find(data.bytes.begin(), data.bytes.end(), uint8_t{0}) != data.bytes.end())
    stop_logging();
}

Transmission SimSensor::log_line() {
  const uint64_t t = next_log_us_.value_or(now_us_);
  ++log_lines_;
  left_count_ += static_cast<uint32_t>(rng_() % 3);
  right_count_ += static_cast<uint32_t>(rng_() % 3);
  char addr[9];
  std::snprintf(addr, sizeof addr, "%08X", static_cast<unsigned>(cfg_.address));
  std::string line = cfg_.log_text;
  line = replace_all(line, "{t}", std::to_string(t / 1000));
  line = replace_all(line, "{n}", std::to_string(log_lines_));
  line = replace_all(line, "{left}", std::to_string(left_count_));
  line = replace_all(line, "{right}", std::to_string(right_count_));
  line = replace_all(line, "{addr}", addr);
  line += '\n';
  next_log_us_.reset();
  if (auto period = log_period_us()) next_log_us_ = t + *period;
  return {t,          cfg_.address,
          rssi_now(), channel_index(),
          true,       std::vector<uint8_t>(line.begin(), line.end())};
}

// ---- the medium ----------------------------------------------------------------------------

SensorMedium::SensorMedium(const std::vector<SensorConfig>& sensors, uint64_t seed) {
  sensors_.reserve(sensors.size());
  for (const SensorConfig& cfg : sensors) sensors_.emplace_back(cfg, seed);
}

const SimSensor* SensorMedium::find(uint32_t address) const {
  for (const SimSensor& s : sensors_)
    if (s.address() == address) return &s;
  return nullptr;
}

void SensorMedium::queue(std::vector<Transmission>& txs) {
  for (Transmission& tx : txs) pending_.push({std::move(tx), seq_++});
  txs.clear();
}

void SensorMedium::on_request(const RadioRequest& req, RadioSink& /*sink*/) {
  std::vector<Transmission> out;
  for (SimSensor& s : sensors_) {
    if (s.channel_index() != req.channel) continue;
    if (!req.broadcast && req.destination != s.address()) continue;
    s.hear(req, &out);
    queue(out);
  }
}

void SensorMedium::on_transparent(const TransparentData& data, RadioSink& /*sink*/) {
  for (SimSensor& s : sensors_) {
    if (s.channel_index() != data.channel) continue;
    if (!data.broadcast && data.destination != s.address()) continue;
    s.hear_transparent(data);
  }
}

std::optional<uint64_t> SensorMedium::next_event_us() const {
  std::optional<uint64_t> next;
  if (!pending_.empty()) next = pending_.top().tx.t_us;
  for (const SimSensor& s : sensors_)
    if (auto t = s.next_log_us(); t && (!next || *t < *next)) next = t;
  return next;
}

void SensorMedium::deliver(const Transmission& tx, RadioSink& sink) {
  if (sink.channel() != tx.channel_index) {
    ++missed_;
    return;
  }
  if (tx.raw) {
    sink.deliver_raw(tx.t_us, tx.sender, tx.bytes);
  } else {
    sink.deliver_frame(tx.t_us, tx.sender, tx.rssi, tx.bytes);
  }
}

void SensorMedium::advance_to(uint64_t t_us, RadioSink& sink) {
  for (;;) {
    // The earliest of the queued frames and the sensors' log lines, in time order.
    SimSensor* logger = nullptr;
    uint64_t log_t = 0;
    for (SimSensor& s : sensors_) {
      if (auto t = s.next_log_us(); t && *t <= t_us && (!logger || *t < log_t)) {
        logger = &s;
        log_t = *t;
      }
    }
    const bool frame_due = !pending_.empty() && pending_.top().tx.t_us <= t_us;
    if (!frame_due && !logger) return;
    if (frame_due && (!logger || pending_.top().tx.t_us <= log_t)) {
      const Transmission tx = pending_.top().tx;
      pending_.pop();
      deliver(tx, sink);
    } else {
      deliver(logger->log_line(), sink);
    }
  }
}

}  // namespace qv::sim
