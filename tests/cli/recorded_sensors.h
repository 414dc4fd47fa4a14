// The simulator's sensors (sim::SensorMedium) behind the stick for the command-line tests, with
// what these tests need on top of them: every radio request and every relayed byte recorded,
// and a hook called after each log line a sensor sends.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/radio.h"
#include "sim/sensor_config.h"
#include "sim/sensor_model.h"

namespace qv::cli_test {

using Bytes = std::vector<uint8_t>;

// A sensor as these tests expect it unless they say otherwise: firmware 4.5.6 build 313, RF
// 1.2.3, every reply 5 ms after the request, ten log lines a second ("line N", with a zero byte
// inside that the recorder drops), and distinct values in every setting and its default.
sim::SensorConfig test_sensor(uint32_t address);

class RecordedSensors final : public sim::RadioMedium {
 public:
  explicit RecordedSensors(const std::vector<sim::SensorConfig>& sensors);

  std::vector<sim::RadioRequest> requests;
  std::vector<sim::TransparentData> relayed;
  // Called with the number of log lines sent so far, after each one is on its way to the stick.
  std::function<void(unsigned)> on_line;

  // The payloads of requests addressed to one sensor with request type `type`.
  std::vector<Bytes> payloads_to(uint32_t address, uint8_t type) const;
  // The payloads of broadcast requests with request type `type`.
  std::vector<Bytes> broadcasts(uint8_t type) const;
  Bytes relayed_bytes() const;
  const sim::SimSensor& sensor(uint32_t address) const { return *sensors_.find(address); }

  void on_request(const sim::RadioRequest& req, sim::RadioSink& sink) override;
  void on_transparent(const sim::TransparentData& data, sim::RadioSink& sink) override;
  std::optional<uint64_t> next_event_us() const override { return sensors_.next_event_us(); }
  void advance_to(uint64_t t_us, sim::RadioSink& sink) override;

 private:
  sim::SensorMedium sensors_;
  unsigned lines_ = 0;
};

}  // namespace qv::cli_test
