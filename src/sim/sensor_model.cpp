#include "sim/sensor_model.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "platform/byte_order.h"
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

// Requests: the payload of the stick's radio frame, byte 0 the request type.
//   0x02 exclusion        1 mode (0 open, 1 exclude), 2 count n, 3.. n SensorAddresses (LE)
//   0x05 / 0x06 command   1 command code, 2..13 its arguments; 14 bytes
//   0x07 logging          1 on (1) or off (0)
//   0x08 / 0x09 block     1 0x00, 2..3 block number (LE), 4..131 the block's bytes
//   0x0A setting          1 flags (0x01 PIN, 0x02 channel), 2..4 PIN (most significant first),
//                         5 channel number; 6 bytes
//   0x0C basic write      1 0x40, 2 flags (bit 0 right, bit 1 left), 3..4 right sensitivity,
//                         5..6 left sensitivity; 7 bytes
//   0x0F advanced write   1 0x40, 2 0x00, 3 flags (bits 0..3), 4 0x00, 5..6 peak limit,
//                         7..8 speed level, 9..10 sample time low, 11..12 sample time high,
//                         13 mode byte; 14 bytes (13 on older firmware)
// Settings values are 16 bits, most significant byte first.
constexpr size_t kRequestType = 0;
constexpr size_t kEchoed = 1;  // the byte an acknowledgement echoes
constexpr size_t kExclusionMode = 1;
constexpr size_t kExclusionCount = 2;
constexpr size_t kExclusionList = 3;
constexpr size_t kCommandCode = 1;
constexpr size_t kCommandLength = 14;
constexpr size_t kLoggingOn = 1;
constexpr size_t kBlockNumber = 2;
constexpr size_t kBlockData = 4;
constexpr size_t kBlockSize = 128;
constexpr size_t kBlockRequestLength = kBlockData + kBlockSize;
// A firmware image as the flash holds it: 0..3 CRC-32 (LE) of every byte from 4 to the end of
// the image, 4..5 block count (LE), 6..9 "RSBS"; the image is block count * 128 bytes long.
constexpr size_t kImageCrc = 0;
constexpr size_t kImageBlocks = 4;
constexpr size_t kImageMarker = 6;
constexpr size_t kImageHeader = 10;
constexpr uint8_t kMarker[] = {'R', 'S', 'B', 'S'};
constexpr size_t kSettingFlags = 1;
constexpr size_t kSettingPin = 2;
constexpr size_t kSettingChannel = 5;
constexpr size_t kSettingLength = 6;
constexpr size_t kBasicWriteFlags = 2;
constexpr size_t kBasicWriteRight = 3;
constexpr size_t kBasicWriteLeft = 5;
constexpr size_t kBasicWriteLength = 7;
constexpr size_t kAdvWriteFlags = 3;
constexpr size_t kAdvWritePeak = 5;
constexpr size_t kAdvWriteSpeed = 7;
constexpr size_t kAdvWriteLow = 9;
constexpr size_t kAdvWriteHigh = 11;
constexpr size_t kAdvWriteMode = 13;
constexpr size_t kAdvWriteLength = 14;
constexpr size_t kAddressSize = 4;
constexpr uint8_t kHighestChannel = 39;

// Replies, at the offsets the host finds them in the body of the stick's 0x84 frame. The
// stick puts bytes 0..4 in front; the sensor sends from the message code on.
//   0..3   sender SensorAddress (LE)     from the stick
//   4      signal strength               from the stick
//   5      message code: request type | 0x80
//   6      status
//   7      echo of request byte 1 (acknowledgements); second status (settings replies)
// Acknowledgements end there (8 bytes). Scan reply 0x81, 24 bytes:
//   6..14 unused, 15 RF patch, 16 RF minor, 17 RF major, 18 unused, 19 bit 7 in bootloader
//   and bits 0..4 firmware major, 20 firmware minor, 21 firmware patch, 22..23 build (LE)
// Probe reply 0xA1: 6..10 unused; 11 bytes.
// Basic read reply 0x8B, 17 bytes: 7 flags (bit 0 right, bit 1 left), 8 unused, 9 right
//   sensitivity, 11 its default, 13 left sensitivity, 15 its default
// Advanced read reply 0x8E, 30 bytes (28 on older firmware, without the mode bytes):
//   7 second status, 8 flags, 9 default flags, 10..11 unused, 12 peak limit, 14 its default,
//   16 speed level, 18 its default, 20 sample time low, 22 its default, 24 sample time high,
//   26 its default, 28 mode byte, 29 default mode byte
// Settings values are 16 bits, most significant byte first.
constexpr size_t kMessage = 5;
constexpr size_t kStatus = 6;
constexpr size_t kEcho = 7;
constexpr size_t kStatus2 = 7;
constexpr size_t kAckLength = 8;
constexpr size_t kRfPatch = 15;
constexpr size_t kRfMinor = 16;
constexpr size_t kRfMajor = 17;
constexpr size_t kFirmwareMajor = 19;
constexpr size_t kFirmwareMinor = 20;
constexpr size_t kFirmwarePatch = 21;
constexpr size_t kFirmwareBuild = 22;
constexpr size_t kScanReplyLength = 24;
constexpr uint8_t kBootloaderBit = 0x80;
constexpr uint8_t kMajorMask = 0x1F;
constexpr size_t kProbeReplyLength = 11;
constexpr size_t kBasicFlags = 7;
constexpr size_t kBasicRight = 9;
constexpr size_t kBasicRightDefault = 11;
constexpr size_t kBasicLeft = 13;
constexpr size_t kBasicLeftDefault = 15;
constexpr size_t kBasicReplyLength = 17;
constexpr size_t kAdvFlags = 8;
constexpr size_t kAdvFlagsDefault = 9;
constexpr size_t kAdvPeak = 12;
constexpr size_t kAdvPeakDefault = 14;
constexpr size_t kAdvSpeed = 16;
constexpr size_t kAdvSpeedDefault = 18;
constexpr size_t kAdvLow = 20;
constexpr size_t kAdvLowDefault = 22;
constexpr size_t kAdvHigh = 24;
constexpr size_t kAdvHighDefault = 26;
constexpr size_t kAdvMode = 28;
constexpr size_t kAdvModeDefault = 29;
constexpr size_t kAdvReplyLength = 30;

constexpr uint8_t kFlagBits = 0x0F;  // settings flags the sensor knows
constexpr uint8_t kModeBits = 0x1F;  // special mode (bits 0..3) and approaching only (bit 4)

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

// A reply body_length bytes long (as the host counts them, stick bytes included), zeroed but
// for its message code. at() places a byte by its body offset.
std::vector<uint8_t> new_reply(uint8_t message, size_t body_length) {
  std::vector<uint8_t> r(body_length - kMessage, 0);
  r[0] = message;
  return r;
}

uint8_t& at(std::vector<uint8_t>& r, size_t body_offset) { return r[body_offset - kMessage]; }

// An acknowledgement: status and the echo of request byte 1.
std::vector<uint8_t> acknowledgement(uint8_t message, uint8_t status, uint8_t echo) {
  std::vector<uint8_t> r = new_reply(message, kAckLength);
  at(r, kStatus) = status;
  at(r, kEcho) = echo;
  return r;
}

// The reply to a settings write: status and a zero second status.
std::vector<uint8_t> write_reply(uint8_t message, uint8_t status) {
  std::vector<uint8_t> r = new_reply(message, kAckLength);
  at(r, kStatus) = status;
  at(r, kStatus2) = 0;
  return r;
}

uint8_t reply_code(const std::vector<uint8_t>& p) {
  return static_cast<uint8_t>(p[kRequestType] | kReplyBit);
}

uint8_t echo_of(const std::vector<uint8_t>& p) { return p.size() > kEchoed ? p[kEchoed] : 0; }

// Parts of a version packed as major << 16 | minor << 8 | patch.
uint8_t version_major(uint32_t v) { return static_cast<uint8_t>(v >> 16); }
uint8_t version_minor(uint32_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t version_patch(uint32_t v) { return static_cast<uint8_t>(v); }

// CRC-32 of ISO-HDLC / IEEE 802.3: reflected polynomial 0xEDB88320, all ones in and out.
uint32_t crc32(const std::vector<uint8_t>& bytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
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
      firmware_(cfg.firmware),
      build_(cfg.build),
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
  if (!rule.narrowed_to(payload)) return false;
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
  if (erase_ == Erase::Running && t >= erase_done_us_ && !cfg_.faults.erase_never_ends)
    erase_ = Erase::Done;
}

void SimSensor::go_silent(uint64_t from_us, uint32_t ms) {
  silent_until_us_ = std::max(silent_until_us_, from_us + uint64_t{ms} * 1000);
}

std::vector<uint8_t> SimSensor::flash_read(size_t offset, size_t length) const {
  std::vector<uint8_t> out(length, 0xFF);
  for (size_t i = 0; i < length && offset + i < flash_.size(); ++i) out[i] = flash_[offset + i];
  return out;
}

std::optional<uint32_t> SimSensor::image_crc() const {
  const std::vector<uint8_t> head = flash_read(0, kImageHeader);
  if (!std::equal(std::begin(kMarker), std::end(kMarker), head.begin() + kImageMarker))
    return std::nullopt;
  const size_t length = size_t{load_le16(&head[kImageBlocks])} * kBlockSize;
  if (length < kImageHeader || length > cfg_.flash_bytes) return std::nullopt;
  const uint32_t crc = crc32(flash_read(kImageBlocks, length - kImageBlocks));
  if (crc != load_le32(&head[kImageCrc])) return std::nullopt;
  return crc;
}

std::vector<uint8_t> training_image(uint16_t blocks) {
  std::vector<uint8_t> image(size_t{blocks} * kBlockSize);
  if (image.size() < kImageHeader) return image;
  for (size_t i = kImageHeader; i < image.size(); ++i) {
    const size_t block = i / kBlockSize;
    const bool gap = block % 16 == 2 && block + 1 < blocks;
    image[i] = gap ? 0xFF : static_cast<uint8_t>((i * 31 + block) ^ 0x5A);
  }
  store_le16(&image[kImageBlocks], blocks);
  std::copy(std::begin(kMarker), std::end(kMarker), image.begin() + kImageMarker);
  const std::vector<uint8_t> covered(image.begin() + kImageBlocks, image.end());
  store_le32(&image[kImageCrc], crc32(covered));
  return image;
}

// After the finish the bootloader starts the image in the flash if it is intact and one the
// scenario knows; otherwise the bootloader is all the sensor has.
void SimSensor::run_flash() {
  bootloader_ = true;
  const std::optional<uint32_t> crc = image_crc();
  if (!crc) return;
  for (const KnownImage& image : cfg_.images) {
    if (image.crc && *image.crc != *crc) continue;
    bootloader_ = false;
    firmware_ = image.firmware;
    if (image.build) build_ = *image.build;
    return;
  }
}

// The power goes when the chosen block arrives: it never lands, and the sensor comes back in
// its bootloader with no erase in force, its flash as far as it got.
bool SimSensor::power_cut(const RadioRequest& req) {
  const std::optional<PowerCut>& cut = cfg_.faults.power_cut;
  const std::vector<uint8_t>& p = req.payload;
  if (!cut || power_cut_done_ || !bootloader_) return false;
  if (p[kRequestType] != kReqBlock && p[kRequestType] != kReqBroadcastBlock) return false;
  if (p.size() < kBlockData || load_le16(&p[kBlockNumber]) != cut->block) return false;
  power_cut_done_ = true;
  restart();
  go_silent(req.t_us, cut->off_ms);
  return true;
}

bool SimSensor::drops_out(uint64_t t_us) {
  const std::optional<DropOut>& drop = cfg_.faults.drop_out;
  if (!drop || dropped_out_ || ++requests_heard_ <= drop->after_requests) return false;
  dropped_out_ = true;
  if (drop->for_ms == 0) {
    silent_until_us_ = std::numeric_limits<uint64_t>::max();
  } else {
    go_silent(t_us, drop->for_ms);
  }
  return true;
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
  switch (p[kRequestType]) {
    case kReqScan:
    case kReqExclusion:
    case kReqProbe:
    case kReqBlock:
    case kReqBroadcastBlock:
      return true;
    case kReqCommand:
    case kReqBroadcastCommand:
      return p.size() > kCommandCode && is_bootloader_command(p[kCommandCode]);
    default:
      return false;
  }
}

void SimSensor::hear(const RadioRequest& req, std::vector<Transmission>* out) {
  const std::vector<uint8_t>& p = req.payload;
  if (p.empty()) return;
  if (silent_at(req.t_us)) return;
  if (drops_out(req.t_us)) return;
  now_us_ = req.t_us;
  update_erase(req.t_us);
  if (fires(cfg_.faults.lose_requests, &lose_requests_fired_, p)) {
    ++requests_lost_;
    return;
  }
  const uint8_t type = p[kRequestType];
  const bool pin_free = type == kReqScan || type == kReqExclusion || type == kReqProbe;
  if (pin_ != 0 && req.pin != pin_ && !pin_free) {
    ++wrong_pin_;
    return;
  }
  if (!hears_in_state(p)) return;
  if (power_cut(req)) return;

  // The reply leaves on the channel the request came on, even when the request moves the
  // sensor to another one.
  const uint8_t index = channel_index();
  std::optional<Reply> reply;
  bool denied = false;
  for (size_t i = 0; i < cfg_.faults.deny.size(); ++i) {
    if (fires(cfg_.faults.deny[i], &deny_fired_[i], p)) {
      const bool settings = type >= kReqReadBasic && type <= kReqWriteAdvanced;
      const uint8_t echo = settings ? 0 : echo_of(p);
      if (type != kReqBroadcastCommand && type != kReqBroadcastBlock)
        reply = Reply{acknowledgement(reply_code(p), cfg_.faults.deny[i].status, echo), false,
                      !settings};
      denied = true;
      break;
    }
  }
  if (!denied) reply = handle(req);
  if (!reply) return;

  const uint64_t send_at = req.t_us + reply_delay_us(reply->spread);
  if (reply->has_echo && fires(cfg_.faults.wrong_echo, &wrong_echo_fired_, p))
    at(reply->bytes, kEcho) = static_cast<uint8_t>(~at(reply->bytes, kEcho));
  if (fires(cfg_.faults.impostor, &impostor_fired_, p)) {
    const uint64_t lead = std::min<uint64_t>(kImpostorLeadUs, send_at - req.t_us);
    out->push_back({send_at - lead, cfg_.faults.impostor.address, cfg_.faults.impostor.rssi, index,
                    false, reply->bytes});
  }
  // The log output starts once the acknowledgement is out (or lost on the way).
  if (!denied && type == kReqLogging && logging_) {
    next_log_us_.reset();
    if (auto period = log_period_us()) next_log_us_ = send_at + *period;
  }
  if (cfg_.faults.listen_only) return;  // the request took effect; no answer leaves
  if (fires(cfg_.faults.lose_replies, &lose_replies_fired_, p)) {
    ++replies_lost_;
    return;
  }
  out->push_back({send_at, cfg_.address, rssi_now(), index, false, reply->bytes});
  if (fires(cfg_.faults.duplicate_replies, &duplicate_fired_, p))
    out->push_back({send_at + cfg_.faults.duplicate_replies.gap_us, cfg_.address, rssi_now(), index,
                    false, reply->bytes});
}

std::optional<uint64_t> SimSensor::log_period_us() const {
  // A dead transmitter sends no lines, so no timer runs for them either.
  if (cfg_.faults.listen_only || !(cfg_.log_lines_per_second > 0.0)) return std::nullopt;
  return std::max<uint64_t>(1, static_cast<uint64_t>(1e6 / cfg_.log_lines_per_second));
}

std::optional<SimSensor::Reply> SimSensor::handle(const RadioRequest& req) {
  const std::vector<uint8_t>& p = req.payload;
  const uint8_t code = reply_code(p);
  switch (p[kRequestType]) {
    case kReqScan: {
      if (excluded_) return std::nullopt;
      std::vector<uint8_t> r = new_reply(code, kScanReplyLength);
      at(r, kRfPatch) = version_patch(cfg_.rf_version);
      at(r, kRfMinor) = version_minor(cfg_.rf_version);
      at(r, kRfMajor) = version_major(cfg_.rf_version);
      at(r, kFirmwareMajor) = static_cast<uint8_t>((version_major(firmware_) & kMajorMask) |
                                                   (bootloader_ ? kBootloaderBit : 0));
      at(r, kFirmwareMinor) = version_minor(firmware_);
      at(r, kFirmwarePatch) = version_patch(firmware_);
      store_le16(&at(r, kFirmwareBuild), build_);
      return Reply{std::move(r), true, false};
    }
    case kReqExclusion: {
      if (p.size() <= kExclusionMode) return std::nullopt;
      if (p[kExclusionMode] == 0) {
        excluded_ = false;
      } else if (p[kExclusionMode] == 1 && p.size() >= kExclusionList) {
        // A list cut short counts only its complete addresses.
        const size_t n =
            std::min<size_t>(p[kExclusionCount], (p.size() - kExclusionList) / kAddressSize);
        for (size_t i = 0; i < n; ++i)
          if (load_le32(&p[kExclusionList + kAddressSize * i]) == cfg_.address) excluded_ = true;
      }
      return std::nullopt;
    }
    case kReqProbe:
      return Reply{new_reply(code, kProbeReplyLength), true, false};
    case kReqCommand:
      return command(req, true);
    case kReqBroadcastCommand:
      command(req, false);
      return std::nullopt;
    case kReqSetting:
      return setting(req);
    case kReqLogging: {
      if (p.size() <= kLoggingOn)
        return Reply{acknowledgement(code, kSensorBadLength, 0), false, true};
      uint8_t status = kSensorOk;
      if (p[kLoggingOn] == 1) {
        if (!logging_) log_lines_ = 0;
        logging_ = true;  // hear() times the first line after the acknowledgement
      } else if (p[kLoggingOn] == 0) {
        stop_logging();
      } else {
        status = kSensorBadValue;
      }
      return Reply{acknowledgement(code, status, p[kEchoed]), false, true};
    }
    case kReqBlock:
      return block(req);
    case kReqBroadcastBlock:
      block(req);
      return std::nullopt;
    case kReqReadBasic:
      return basic_read();
    case kReqWriteBasic:
      return Reply{write_reply(code, write_basic(p)), false, false};
    case kReqReadAdvanced:
      return advanced_read();
    case kReqWriteAdvanced:
      return Reply{write_reply(code, write_advanced(p)), false, false};
    default:
      if (req.broadcast) return std::nullopt;
      return Reply{acknowledgement(code, kSensorBadValue, echo_of(p)), false, true};
  }
}

std::optional<SimSensor::Reply> SimSensor::command(const RadioRequest& req, bool answered) {
  const std::vector<uint8_t>& p = req.payload;
  const uint8_t cmd = p.size() > kCommandCode ? p[kCommandCode] : 0;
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
        // A short restart into the bootloader; the acknowledgement goes out first.
        restart();
        bootloader_ = true;
        go_silent(req.t_us, cfg_.switch_ms);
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
          // The acknowledgement goes out, then the sensor restarts into what its flash holds.
          restart();
          run_flash();
          if (!bootloader_ && cfg_.faults.reset_settings_on_update) settings_ = cfg_.defaults;
          if (cfg_.faults.gone_after_finish) {
            silent_until_us_ = std::numeric_limits<uint64_t>::max();
          } else {
            go_silent(req.t_us, cfg_.restart_ms);
          }
        }
        break;
      default:
        status = kSensorBadValue;
        break;
    }
  }
  if (status == kSensorOk) ++commands_[cmd];
  if (!answered) return std::nullopt;
  return Reply{acknowledgement(reply_code(p), status, cmd), false, true};
}

std::optional<SimSensor::Reply> SimSensor::setting(const RadioRequest& req) {
  const std::vector<uint8_t>& p = req.payload;
  const uint8_t code = reply_code(p);
  if (p.size() != kSettingLength)
    return Reply{acknowledgement(code, kSensorBadLength, echo_of(p)), false, true};
  const uint8_t flags = p[kSettingFlags];
  const bool new_pin = flags & 0x01;
  const bool new_channel = flags & 0x02;
  if (new_channel && p[kSettingChannel] > kHighestChannel)
    return Reply{acknowledgement(code, kSensorBadValue, flags), false, true};
  if (new_pin) pin_ = load_be24(&p[kSettingPin]);
  if (new_channel) channel_ = p[kSettingChannel];
  return Reply{acknowledgement(code, kSensorOk, flags), false, true};
}

std::optional<SimSensor::Reply> SimSensor::block(const RadioRequest& req) {
  const std::vector<uint8_t>& p = req.payload;
  const uint8_t code = static_cast<uint8_t>(kReqBlock | kReplyBit);
  const uint8_t echo = echo_of(p);
  auto answer = [&](uint8_t status) {
    return Reply{acknowledgement(code, status, echo), false, true};
  };
  if (p.size() != kBlockRequestLength) return answer(kSensorBadLength);
  if (!bootloader_ || erase_ == Erase::None) return answer(kSensorWrongState);
  if (erase_ == Erase::Running) return answer(kSensorBusy);
  const size_t n = load_le16(&p[kBlockNumber]);
  const size_t offset = n * kBlockSize;
  if (offset + kBlockSize > cfg_.flash_bytes) return answer(kSensorFlashError);
  if (flash_.size() < offset + kBlockSize) flash_.resize(offset + kBlockSize, 0xFF);
  std::vector<uint8_t> data(p.begin() + kBlockData, p.end());
  if (fires(cfg_.faults.damage_blocks, &damage_blocks_fired_, p)) data.back() ^= 0x01;
  // Flash bits only go from 1 to 0 without an erase; the same block again is fine.
  for (size_t i = 0; i < kBlockSize; ++i) {
    const uint8_t want = data[i];
    if ((flash_[offset + i] & want) != want) return answer(kSensorFlashError);
  }
  std::copy(data.begin(), data.end(), flash_.begin() + static_cast<std::ptrdiff_t>(offset));
  ++blocks_written_;
  return answer(kSensorOk);
}

SimSensor::Reply SimSensor::basic_read() const {
  const SensorValues& s = settings_;
  const SensorValues& d = cfg_.defaults;
  std::vector<uint8_t> r = new_reply(kReqReadBasic | kReplyBit, kBasicReplyLength);
  at(r, kStatus) = kSensorOk;
  at(r, kBasicFlags) = static_cast<uint8_t>((s.right_enable ? 1 : 0) | (s.left_enable ? 2 : 0));
  store_be16(&at(r, kBasicRight), s.right_sensitivity);
  store_be16(&at(r, kBasicRightDefault), d.right_sensitivity);
  store_be16(&at(r, kBasicLeft), s.left_sensitivity);
  store_be16(&at(r, kBasicLeftDefault), d.left_sensitivity);
  return Reply{std::move(r), false, false};
}

SimSensor::Reply SimSensor::advanced_read() const {
  const SensorValues& s = settings_;
  const SensorValues& d = cfg_.defaults;
  std::vector<uint8_t> r = new_reply(kReqReadAdvanced | kReplyBit, kAdvReplyLength);
  at(r, kStatus) = kSensorOk;
  at(r, kStatus2) = 0;
  at(r, kAdvFlags) = s.flags & kFlagBits;
  at(r, kAdvFlagsDefault) = d.flags & kFlagBits;
  store_be16(&at(r, kAdvPeak), static_cast<uint16_t>(s.peak_limit));
  store_be16(&at(r, kAdvPeakDefault), static_cast<uint16_t>(d.peak_limit));
  store_be16(&at(r, kAdvSpeed), s.speed_level);
  store_be16(&at(r, kAdvSpeedDefault), d.speed_level);
  store_be16(&at(r, kAdvLow), s.sample_time_low);
  store_be16(&at(r, kAdvLowDefault), d.sample_time_low);
  store_be16(&at(r, kAdvHigh), s.sample_time_high);
  store_be16(&at(r, kAdvHighDefault), d.sample_time_high);
  at(r, kAdvMode) = s.mode;
  at(r, kAdvModeDefault) = d.mode;
  // Older firmware knows no mode bytes; the reply then ends before them.
  r.resize(size_t{cfg_.advanced_reply_length} - kMessage);
  return Reply{std::move(r), false, false};
}

uint8_t SimSensor::write_basic(const std::vector<uint8_t>& p) {
  if (p.size() != kBasicWriteLength) return kSensorBadLength;
  settings_.right_enable = p[kBasicWriteFlags] & 0x01;
  settings_.left_enable = p[kBasicWriteFlags] & 0x02;
  settings_.right_sensitivity = load_be16(&p[kBasicWriteRight]);
  settings_.left_sensitivity = load_be16(&p[kBasicWriteLeft]);
  ++settings_writes_;
  return kSensorOk;
}

uint8_t SimSensor::write_advanced(const std::vector<uint8_t>& p) {
  const bool knows_mode = cfg_.advanced_reply_length >= kAdvReplyLength;
  // Older firmware takes the write without the mode byte as well.
  if (p.size() != kAdvWriteLength && !(p.size() == kAdvWriteMode && !knows_mode))
    return kSensorBadLength;
  settings_.flags = p[kAdvWriteFlags] & kFlagBits;
  settings_.peak_limit = static_cast<int16_t>(load_be16(&p[kAdvWritePeak]));
  settings_.speed_level = load_be16(&p[kAdvWriteSpeed]);
  settings_.sample_time_low = load_be16(&p[kAdvWriteLow]);
  settings_.sample_time_high = load_be16(&p[kAdvWriteHigh]);
  if (knows_mode) settings_.mode = p[kAdvWriteMode] & kModeBits;
  ++settings_writes_;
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
