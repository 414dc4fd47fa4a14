// The simulated sensors behind the stick: a RadioMedium that hears the stick's radio requests
// and answers as the sensors do, in virtual or real time, deterministic for a given seed.
//
// Who hears what: a sensor listens on the stick channel index of its own channel number
// (channel 0 -> index 21, channel n -> n - 1). A broadcast (frame 0x06) reaches every sensor
// on the stick's channel, an addressed request (frame 0x07) only the sensor with that address.
// A reply goes out on the channel the request came on and reaches the host only if the stick
// is still tuned there when it arrives.
//
// Requests (payload byte 0) and what the sensor answers, message code = type | 0x80:
//   0x01 scan         unless excluded: 0x81 and 18 bytes (RF version at 15..17, bootloader bit
//                     and firmware major at 19, minor 20, patch 21, build 22..23 LE; offsets
//                     of the 0x84 body), after a spread-out delay of 5..400 ms
//   0x02 exclusion    no answer; mode 0 clears the exclusion, mode 1 excludes the sensor if
//                     its address is listed, until the next mode 0
//   0x05 command      0x85, status, echo of the command code (see below)
//   0x06 command      the same command without an answer (broadcast)
//   0x07 logging      0x87, status, echo; byte 1 = 1 switches the log output on, 0 off
//   0x08 / 0x09 block firmware block into the flash; 0x88, status, echo (0x09 unanswered)
//   0x0A setting      0x8A, status, echo of the flags; flags 0x01 new PIN (bytes 2..4, most
//                     significant first), 0x02 new channel number (byte 5, 0..39)
//   0x0B / 0x0E       basic (reply length 17) / advanced (30, or 28 on older firmware) read
//   0x0C / 0x0F       basic / advanced write, answered with status and a zero second status
//   0x21 probe        0xA1 and 5 unused bytes, whether excluded or not
//   other types       addressed: status 2; broadcast: no answer
// Commands: 1 DALI reset, 2 restart (log output off, exclusion cleared), 3 identify,
// 4 reset to defaults, 0x32 into the bootloader, 0x33 start the erase, 0x34 erase state
// (0 erased, 1 still erasing, 3 no erase started), 0x35 finish.
// Restarts: after acknowledging 0x32 the sensor is silent for switch_ms and then answers from
// its bootloader; after acknowledging 0x35 it is silent for restart_ms and then runs what its
// flash holds: an intact image (the header's "RSBS" at 6..9, its block count at 4..5 LE, and
// the CRC-32 at 0..3 LE over bytes 4 to the end of the counted blocks) that the scenario names
// in "images" runs as that image's firmware version; anything else (no image, a block missing,
// a damaged byte, an unknown CRC, a debug image) leaves it in its bootloader.
// Status codes: 0 accepted, 1 busy, 2 unknown code or value out of range, 3 not possible in
// this state, 4 wrong request length, 5 flash error (outside the flash, or over bytes that
// were not erased).
//
// PIN: a sensor with PIN 0 takes every request. A sensor with a PIN ignores requests that
// carry another PIN, except scan, exclusion and probe, so it can still be found.
// Bootloader: a sensor in its bootloader hears only scan, exclusion, probe, the commands
// 0x32..0x35 and firmware blocks; its application requests go unanswered, the channel setting
// among them, so it stays on the channel it had. A restart leaves no erase in force: blocks
// are refused until the next 0x33, which clears the whole flash.
// Listen-only (faults.listen_only): the sensor hears and acts as any other, but its replies
// and log lines never reach the air.
// Logging: while on, the sensor sends log lines at its rate as raw radio bytes; they reach the
// host only while the stick is transparent and addressed at this sensor or set to broadcast. A 0x00
// byte in transparent data that reaches the sensor switches the log output off.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "sim/radio.h"
#include "sim/sensor_config.h"

namespace qv::sim {

class StickModel;

inline constexpr uint8_t kSensorOk = 0;
inline constexpr uint8_t kSensorBusy = 1;
inline constexpr uint8_t kSensorBadValue = 2;
inline constexpr uint8_t kSensorWrongState = 3;
inline constexpr uint8_t kSensorBadLength = 4;
inline constexpr uint8_t kSensorFlashError = 5;

// Something a sensor puts on the air.
struct Transmission {
  uint64_t t_us = 0;
  uint32_t sender = 0;
  uint8_t rssi = 0;
  uint8_t channel_index = 0;
  bool raw = false;            // log output (relayed only in transparent mode) or a frame
  std::vector<uint8_t> bytes;  // a frame starts with the message code
};

// A firmware image for training and demos: `blocks` blocks of 128 bytes of made-up code with
// a right header (the CRC-32 of bytes 4.. at 0, the block count at 4, "RSBS" at 6), so that a
// sensor whose scenario knows any intact image ("crc": "*") runs it after programming. Like a
// real image it has gaps: block 2 and every 16th after it (never the last) are all 0xFF, which
// the configurator does not send.
std::vector<uint8_t> training_image(uint16_t blocks);

class SimSensor {
 public:
  SimSensor(const SensorConfig& cfg, uint64_t seed);

  // A request this sensor can hear (its channel, its address or a broadcast).
  void hear(const RadioRequest& req, std::vector<Transmission>* out);
  // Transparent bytes that reach this sensor.
  void hear_transparent(const TransparentData& data);
  // The next log line, if the log output is on.
  std::optional<uint64_t> next_log_us() const { return next_log_us_; }
  // Produces the line due at next_log_us() and moves the timer on.
  Transmission log_line();

  // ---- what tests look at ----
  const SensorConfig& config() const { return cfg_; }
  uint32_t address() const { return cfg_.address; }
  uint8_t channel() const { return channel_; }
  uint8_t channel_index() const { return qv::sim::channel_index(channel_); }
  uint32_t pin() const { return pin_; }
  bool excluded() const { return excluded_; }
  bool logging() const { return logging_; }
  bool in_bootloader() const { return bootloader_; }
  // The firmware version and build the scan reply carries; an image that runs sets them.
  uint32_t firmware() const { return firmware_; }
  uint16_t build() const { return build_; }
  // Silent: restarting, without power, or gone for good.
  bool silent_at(uint64_t t_us) const { return t_us < silent_until_us_; }
  const SensorValues& settings() const { return settings_; }
  // The flash as programmed since the last erase; empty before the first erase. Bytes beyond
  // the last block written read 0xFF.
  const std::vector<uint8_t>& flash() const { return flash_; }
  // length bytes of the flash from offset, erased bytes (and bytes never written) as 0xFF: what
  // a host compares with the firmware file it sent.
  std::vector<uint8_t> flash_read(size_t offset, size_t length) const;
  // The CRC-32 of the intact image the flash holds, if it holds one.
  std::optional<uint32_t> image_crc() const;
  unsigned blocks_written() const { return blocks_written_; }
  // Accepted commands by code (addressed and broadcast).
  unsigned commands_done(uint8_t code) const;
  // Settings writes taken (basic and advanced, each part counts once).
  unsigned settings_writes() const { return settings_writes_; }
  unsigned requests_lost() const { return requests_lost_; }
  unsigned replies_lost() const { return replies_lost_; }
  unsigned wrong_pin_ignored() const { return wrong_pin_; }

 private:
  enum class Erase : uint8_t { None, Running, Done };

  struct Reply {
    std::vector<uint8_t> bytes;
    bool spread = false;    // scan and probe replies spread over the reply window
    bool has_echo = false;  // byte 2 echoes request byte 1
  };

  std::optional<Reply> handle(const RadioRequest& req);
  std::optional<Reply> command(const RadioRequest& req, bool answered);
  std::optional<Reply> setting(const RadioRequest& req);
  std::optional<Reply> block(const RadioRequest& req);
  Reply basic_read() const;
  Reply advanced_read() const;
  uint8_t write_basic(const std::vector<uint8_t>& p);
  uint8_t write_advanced(const std::vector<uint8_t>& p);
  void restart();
  void go_silent(uint64_t from_us, uint32_t ms);
  void run_flash();
  bool power_cut(const RadioRequest& req);
  // True (and silent from now on) when this request is the one the sensor drops out at.
  bool drops_out(uint64_t t_us);
  void stop_logging();
  std::optional<uint64_t> log_period_us() const;
  void update_erase(uint64_t t);
  bool hears_in_state(const std::vector<uint8_t>& payload) const;
  bool fires(const FaultRule& rule, uint32_t* fired, const std::vector<uint8_t>& payload);
  uint64_t reply_delay_us(bool spread);
  uint8_t rssi_now();
  double unit();

  SensorConfig cfg_;
  std::mt19937_64 rng_;
  uint8_t channel_;
  uint32_t pin_;
  bool bootloader_;
  uint32_t firmware_;
  uint16_t build_;
  uint64_t silent_until_us_ = 0;
  bool power_cut_done_ = false;
  uint32_t requests_heard_ = 0;  // for the drop-out
  unsigned settings_writes_ = 0;
  bool dropped_out_ = false;
  bool excluded_ = false;
  SensorValues settings_;
  uint64_t now_us_ = 0;

  // Log output.
  bool logging_ = false;
  std::optional<uint64_t> next_log_us_;
  uint32_t log_lines_ = 0;
  uint32_t left_count_ = 0;
  uint32_t right_count_ = 0;

  // Bootloader and flash.
  Erase erase_ = Erase::None;
  uint64_t erase_done_us_ = 0;
  std::vector<uint8_t> flash_;
  unsigned blocks_written_ = 0;

  std::map<uint8_t, unsigned> commands_;
  unsigned requests_lost_ = 0;
  unsigned replies_lost_ = 0;
  unsigned wrong_pin_ = 0;
  // How often each fault has fired, for their counts.
  uint32_t lose_requests_fired_ = 0;
  uint32_t lose_replies_fired_ = 0;
  uint32_t damage_blocks_fired_ = 0;
  uint32_t duplicate_fired_ = 0;
  uint32_t wrong_echo_fired_ = 0;
  uint32_t impostor_fired_ = 0;
  std::vector<uint32_t> deny_fired_;
};

class SensorMedium final : public RadioMedium {
 public:
  SensorMedium(const std::vector<SensorConfig>& sensors, uint64_t seed);

  void on_request(const RadioRequest& req, RadioSink& sink) override;
  void on_transparent(const TransparentData& data, RadioSink& sink) override;
  std::optional<uint64_t> next_event_us() const override;
  void advance_to(uint64_t t_us, RadioSink& sink) override;

  const std::vector<SimSensor>& sensors() const { return sensors_; }
  const SimSensor* find(uint32_t address) const;
  // Frames that arrived while the stick was tuned elsewhere.
  unsigned missed_by_stick() const { return missed_; }

 private:
  struct Pending {
    Transmission tx;
    uint64_t seq = 0;
  };
  struct Later {
    bool operator()(const Pending& a, const Pending& b) const {
      return a.tx.t_us != b.tx.t_us ? a.tx.t_us > b.tx.t_us : a.seq > b.seq;
    }
  };

  void queue(std::vector<Transmission>& txs);
  void deliver(const Transmission& tx, RadioSink& sink);

  std::vector<SimSensor> sensors_;
  std::priority_queue<Pending, std::vector<Pending>, Later> pending_;
  uint64_t seq_ = 0;
  unsigned missed_ = 0;
};

}  // namespace qv::sim
