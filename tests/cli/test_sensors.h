// Sensors for the command-line tests: a radio medium behind the simulated stick that answers
// the requests the commands send, records every request, and plays a sensor's log output.
// Just enough of a sensor for the front end's tests; the simulator has its own sensor model.
#pragma once

#include <iterator>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "sim/radio.h"

namespace qv::cli_test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kAdvancedAsRead[] = {0x0A, 0x02, 0,    0,    0xFF, 0xD3, 0xFF, 0xCE,
                                               0,    50,   0,    60,   0x03, 0xE8, 0x03, 0xE8,
                                               0,    200,  0,    250,  0x11, 0x00};

struct TestSensor {
  uint32_t address = 0;
  uint8_t rssi = 100;
  uint8_t channel_index = 21;  // the stick index it listens on (21 = channel 0)
  bool bootloader = false;
  bool silent = false;         // hears everything, answers nothing
  // Basic part as read: flags, right, right default, left, left default.
  uint8_t basic_flags = 0x03;
  uint16_t right = 8, right_default = 9, left = 10, left_default = 11;
  // Advanced part as read (reply bytes 8..29 of the body).
  Bytes advanced = std::vector<uint8_t>(std::begin(kAdvancedAsRead), std::end(kAdvancedAsRead));
  unsigned log_lines = 0;      // lines emitted so far
  bool logging = false;
  uint64_t next_line_us = 0;
};

class TestSensors final : public sim::RadioMedium {
 public:
  static constexpr uint64_t kReplyDelayUs = 5000;
  static constexpr uint64_t kLogLineEveryUs = 100000;

  std::vector<TestSensor> sensors;
  std::vector<sim::RadioRequest> requests;
  std::vector<sim::TransparentData> relayed;
  // Called with the number of each log line as a sensor sends it.
  std::function<void(unsigned)> on_line;

  // The payloads of requests addressed to one sensor with request type `type`.
  std::vector<Bytes> payloads_to(uint32_t address, uint8_t type) const;
  // The payloads of broadcast requests with request type `type`.
  std::vector<Bytes> broadcasts(uint8_t type) const;
  Bytes relayed_bytes() const;

  void on_request(const sim::RadioRequest& req, sim::RadioSink& sink) override;
  void on_transparent(const sim::TransparentData& data, sim::RadioSink& sink) override;
  std::optional<uint64_t> next_event_us() const override;
  void advance_to(uint64_t t_us, sim::RadioSink& sink) override;

 private:
  void answer(TestSensor& s, const sim::RadioRequest& req, sim::RadioSink& sink);
  std::set<uint32_t> excluded_;
};

}  // namespace qv::cli_test
