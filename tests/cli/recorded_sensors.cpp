/*
 * Stands between the stick and the simulated sensors and keeps a copy of what passes. Requests and
 * relayed data are stored before the sensor model handles them, so they can be read back in order
 * of arrival. Time moves through advance_to, which puts a counting sink in front of the stick's
 * own so that the hook runs per log line.
 */
#include "cli/recorded_sensors.h"

#include <algorithm>
#include <string>

namespace qv::cli_test {

namespace {

constexpr uint64_t kSeed = 1;

// Counts the log lines that the sensors hand to the stick.
class LineCounter final : public sim::RadioSink {
 public:
  // Keeps references only: the sink and the std::function must both outlive the counter.
  LineCounter(sim::RadioSink& sink, const std::function<void()>& on_line)
      : sink_(sink), on_line_(on_line) {}
  void deliver_frame(uint64_t t_us, uint32_t sender, uint8_t rssi,
                     const std::vector<uint8_t>& reply) override {
    sink_.deliver_frame(t_us, sender, rssi, reply);
  }
  void deliver_raw(uint64_t t_us, uint32_t sender, const std::vector<uint8_t>& bytes) override {
    sink_.deliver_raw(t_us, sender, bytes);
    // Counts newlines, not deliveries: "a\nb\n" in one call gives two calls of the hook, and a
    // line split over two deliveries counts once, when its end arrives.
    for (long n = std::count(bytes.begin(), bytes.end(), '\n'); n > 0; --n) on_line_();
  }
  uint8_t channel() const override { return sink_.channel(); }

 private:
  sim::RadioSink& sink_;
  const std::function<void()>& on_line_;
};

}  // namespace

sim::SensorConfig test_sensor(uint32_t address) {
  sim::SensorConfig c;
  c.address = address;
  c.rssi = 100;
  c.firmware = 0x040506;
  c.build = 313;
  c.rf_version = 0x010203;
  c.reply_delay_us = std::make_pair(5000u, 5000u);
  c.log_lines_per_second = 10.0;
  // The length is explicit because a plain literal would stop at the zero byte: 4 + 1 + 1 + 3 = 9.
  c.log_text = std::string("line\0 {n}", 9);
  c.settings.right_sensitivity = 8;
  c.settings.left_sensitivity = 10;
  c.defaults.right_sensitivity = 9;
  c.defaults.left_sensitivity = 11;
  c.settings.flags = 0x0A;  // switch_out, volume_control
  c.defaults.flags = 0x02;
  c.settings.peak_limit = -45;
  c.defaults.peak_limit = -50;
  c.settings.speed_level = 50;
  c.defaults.speed_level = 60;
  c.settings.sample_time_low = 1000;
  c.defaults.sample_time_low = 1000;
  c.settings.sample_time_high = 200;
  c.defaults.sample_time_high = 250;
  c.settings.mode = 0x11;  // special mode 1, approaching only
  c.defaults.mode = 0x00;
  return c;
}

RecordedSensors::RecordedSensors(const std::vector<sim::SensorConfig>& sensors)
    : sensors_(sensors, kSeed) {}

std::vector<Bytes> RecordedSensors::payloads_to(uint32_t address, uint8_t type) const {
  std::vector<Bytes> out;
  // The empty check must precede payload[0], which holds the request type.
  for (const auto& r : requests)
    if (!r.broadcast && r.destination == address && !r.payload.empty() && r.payload[0] == type)
      out.push_back(r.payload);
  return out;
}

std::vector<Bytes> RecordedSensors::broadcasts(uint8_t type) const {
  std::vector<Bytes> out;
  for (const auto& r : requests)
    if (r.broadcast && !r.payload.empty() && r.payload[0] == type) out.push_back(r.payload);
  return out;
}

Bytes RecordedSensors::relayed_bytes() const {
  Bytes all;
  for (const auto& d : relayed) all.insert(all.end(), d.bytes.begin(), d.bytes.end());
  return all;
}

void RecordedSensors::on_request(const sim::RadioRequest& req, sim::RadioSink& sink) {
  requests.push_back(req);
  sensors_.on_request(req, sink);
}

void RecordedSensors::on_transparent(const sim::TransparentData& data, sim::RadioSink& sink) {
  relayed.push_back(data);
  sensors_.on_transparent(data, sink);
}

void RecordedSensors::advance_to(uint64_t t_us, sim::RadioSink& sink) {
  // A named std::function, since LineCounter refers to it until advance_to returns. The count is a
  // member, so it runs on across calls.
  const std::function<void()> count = [this] {
    ++lines_;
    if (on_line) on_line(lines_);
  };
  LineCounter counter(sink, count);
  sensors_.advance_to(t_us, counter);
}

}  // namespace qv::cli_test
