// What a simulated sensor is like: read from a scenario's "sensors" array (format in
// scenarios/README.md) into plain records that the sensor model runs on.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qv::sim {

// The values a sensor keeps, in their wire form (big-endian on the air).
struct SensorValues {
  bool right_enable = true;
  bool left_enable = true;
  uint16_t right_sensitivity = 8;
  uint16_t left_sensitivity = 8;
  uint8_t flags = 0x0A;  // bit 0 flag_bit0, 1 switch_out, 2 vibration_detection, 3 volume_control
  int16_t peak_limit = -45;
  uint16_t speed_level = 50;
  uint16_t sample_time_low = 1000;
  uint16_t sample_time_high = 200;
  uint8_t mode = 0;  // bits 0..3 special_mode, bit 4 approaching_only
};

// Which requests a fault applies to: a request type, optionally narrowed to one command code
// (request byte 1), written "0x05" or "0x05:0x32".
struct RequestMatch {
  uint8_t type = 0;
  std::optional<uint8_t> code;
  bool matches(const std::vector<uint8_t>& payload) const;
};

// One fault: fires on the requests it names (none named: every request), at most `count`
// times (0: no limit), each time with `probability` (seeded).
struct FaultRule {
  bool enabled = false;
  std::vector<RequestMatch> requests;
  uint32_t count = 0;
  double probability = 1.0;
  // Extras of some faults.
  uint8_t status = 0;      // deny: the status the sensor answers with
  uint32_t address = 0;    // impostor: who else answers
  uint8_t rssi = 30;       // impostor: its signal strength
  uint32_t gap_us = 3000;  // duplicate: how long after the first copy the second comes
  // Narrows the rule to firmware blocks (0x08, 0x09) with these numbers; empty: no narrowing.
  std::vector<uint16_t> blocks;
  bool narrowed_to(const std::vector<uint8_t>& payload) const;
};

// The sensor loses its power when block `block` arrives: the block never lands, the sensor is
// silent for off_ms and comes back in its bootloader, without an erase in force.
struct PowerCut {
  uint16_t block = 0;
  uint32_t off_ms = 3000;
};

// The sensor leaves the air after it has heard `after_requests` requests (any kind, its own or
// broadcast): out of power, knocked over, its antenna gone. It is silent for `for_ms`, or for
// good when that is 0, and comes back as it was.
struct DropOut {
  uint32_t after_requests = 0;
  uint32_t for_ms = 0;
};

struct SensorFaults {
  FaultRule lose_requests;      // the sensor does not hear the request at all
  FaultRule lose_replies;       // the request takes effect, its reply is lost on the air
  FaultRule duplicate_replies;  // the reply comes twice
  FaultRule wrong_echo;         // an acknowledgement echoes the wrong byte
  FaultRule impostor;           // another sensor answers with the same message code first
  // The request is refused with a status and has no effect. "block_status" rules land here
  // too, narrowed to their blocks.
  std::vector<FaultRule> deny;
  bool erase_never_ends = false;      // the erase state stays busy
  std::optional<PowerCut> power_cut;  // fires once
  bool gone_after_finish = false;     // after acknowledging 0x35 the sensor never comes back
  // A block lands with a bit of its last byte flipped and is acknowledged as if whole: what a
  // block request with two bytes damaged alike on the serial line (its XOR check passed) does.
  // The image check at the restart then keeps the sensor in its bootloader.
  FaultRule damage_blocks;
  // An update that ends in a running image puts every setting back to the sensor's defaults
  // (a firmware that does not keep its settings area).
  bool reset_settings_on_update = false;
  std::optional<DropOut> drop_out;  // fires once
  // The sensor's transmitter is dead: it hears and does what it is asked (its channel and PIN
  // rules as any sensor's), but nothing it would send reaches the air: no scan or probe reply,
  // no acknowledgement, no log line. No scan ever shows it, yet a broadcast still programs it.
  bool listen_only = false;
};

// A firmware image the sensor knows: after programming, an intact image with this CRC-32 (the
// value at offset 0 of the image) runs as this firmware. No crc: any intact image.
struct KnownImage {
  std::optional<uint32_t> crc;
  uint32_t firmware = 0;
  std::optional<uint16_t> build;  // unset: the build stays as it was
};

struct SensorConfig {
  uint32_t address = 0;
  uint8_t channel = 0;  // the user's channel number 0..39 (0: the default channel)
  uint32_t pin = 0;     // 24 bits; 0: accepts every request
  uint8_t rssi = 70;
  uint8_t rssi_jitter = 0;       // each frame's RSSI varies by up to this much (seeded)
  uint32_t firmware = 0x030201;  // major (at most 31) . minor . patch
  uint16_t build = 272;
  uint32_t rf_version = 0x010402;  // major . minor . patch
  bool bootloader = false;
  uint8_t advanced_reply_length = 30;  // 28 or 29: older firmware without the mode bytes
  // Reply delay, drawn per reply from [min, max]. Unset: scan and probe replies spread over
  // 5..400 ms, acknowledgements come after 3..15 ms.
  std::optional<std::pair<uint32_t, uint32_t>> reply_delay_us;
  double log_lines_per_second = 2.0;
  std::string log_text = "[t={t}] left: {left} right: {right}";
  uint32_t erase_ms = 3000;
  uint32_t flash_bytes = 1u << 20;
  uint32_t switch_ms = 500;    // 0x32: the silent restart into the bootloader
  uint32_t restart_ms = 1000;  // 0x35: the silent restart into what the flash holds
  std::vector<KnownImage> images;
  SensorValues settings;
  SensorValues defaults;
  SensorFaults faults;
};

// Reads the "sensors" array; every sensor first takes the fields of `sensor_defaults` (an
// object, may be empty) and then its own. Never throws; on failure *error names the place,
// e.g. "sensors[2].channel: must be at most 39".
bool parse_sensors(const nlohmann::json& sensors, const nlohmann::json& sensor_defaults,
                   std::vector<SensorConfig>* out, std::string* error);

// The stick channel index a sensor on user channel n listens on: 0 -> 21, n -> n - 1.
constexpr uint8_t channel_index(uint8_t channel) { return channel == 0 ? 21 : channel - 1; }

}  // namespace qv::sim
