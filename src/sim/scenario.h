// Scenario: what a simulated stick is like and which faults it plays. Loaded from JSON
// (format in scenarios/README.md); every field has a default, so "{}" is a valid scenario
// (a factory-fresh stick without sensors).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::sim {

// Random bytes on the line towards the host from the moment the stick starts.
struct NoiseFault {
  uint32_t every_ms = 0;  // 0: no noise
  uint32_t for_ms = 0;
  uint32_t bytes = 1;     // bytes per burst
};

// Replies that come later than the stick's normal latency.
struct LateReplyFault {
  uint32_t extra_ms = 0;          // 0: no late replies
  std::vector<uint8_t> commands;  // command types affected; empty: every command
  uint32_t count = 0;             // only the first `count` affected replies; 0: all of them
};

// Damaged frames from the stick, and a noisy line.
struct CorruptFault {
  uint32_t frame = 0;        // damage the frame-th frame the stick sends (1-based); 0: none
  int offset = -1;           // byte to damage, from the start byte; negative counts from the end
  uint8_t mask = 0xFF;       // XORed into that byte
  double probability = 0.0;  // besides: damage each frame with this probability (seeded)
  // A noisy line: every byte, host to stick and stick to host, arrives with some of its bits
  // flipped with this probability (seeded), each damaged byte on its own.
  double byte_probability = 0.0;
};

// The stick is pulled out at at_ms and comes back for_ms later.
struct UnplugFault {
  uint32_t at_ms = 0;
  uint32_t for_ms = 0;
};

struct Faults {
  NoiseFault noise;
  uint32_t silent_commands = 0;  // the first N frames the stick receives go unanswered
  LateReplyFault late;
  CorruptFault corrupt;
  std::vector<UnplugFault> unplugs;  // in time order, not overlapping
};

struct StickConfig {
  uint32_t serial = 0x00A1B2C3;
  uint32_t firmware = 0x020100;  // 24 bits: major.minor.patch
  bool fresh = true;             // factory defaults instead of the values the configurator wants
  uint8_t channel = 21;          // stored channel index (parameter 0x07), 0..38
  std::map<uint8_t, std::vector<uint8_t>> parameters;  // overrides, value bytes LSB first
  uint32_t reply_latency_us = 2000;
  uint32_t restart_ms = 100;     // from the reset reply to the 0x73 announcement
  uint32_t guard_ms = 150;       // silence the stick needs before and after "+++"
  uint32_t baud = 230400;        // wire time: 10 bits per byte at this rate
  uint64_t seed = 1;             // noise and random corruption
  Faults faults;
};

struct Scenario {
  std::string name = "default";
  StickConfig stick;
  // Kept as written for the sensor model (sim/sensor_config.h), which checks them when the
  // scenario is parsed; always an array.
  nlohmann::json sensors = nlohmann::json::array();
  // Fields every sensor takes unless it gives its own; always an object.
  nlohmann::json sensor_defaults = nlohmann::json::object();
};

// Parsing never throws. On failure the result is empty and *error says what and where
// (e.g. "faults.noise.every_ms: expected a number").
std::optional<Scenario> parse_scenario(const nlohmann::json& doc, std::string* error);
std::optional<Scenario> parse_scenario_text(std::string_view text, std::string* error);
std::optional<Scenario> load_scenario(const std::string& path, std::string* error);

// Natural width of a stick parameter in bytes; 0 for a parameter the stick does not have.
uint8_t stick_parameter_width(uint8_t id);

}  // namespace qv::sim
