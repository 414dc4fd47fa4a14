// Sensor operation benchmarks over a pty, in real time, each reported as a ratio:
//   scan_cpu_share          CPU time of the configurator's thread during a full scan of ten
//                           sensors, against the wall time (a busy loop would be 1.0)
//   channel_scan_cpu_share  the same for the scan of all RF channels
//   ack_latency             from the moment the sensor's acknowledgement is written to the pty
//                           to the moment sensor_command returns: median in ms, and the median
//                           of a configurator that sleeps blindly for 10 ms between polls,
//                           as the peer (blind_vs_ours is that median over ours)
#include <benchmark/benchmark.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "link/frame.h"
#include "link/state_machine.h"
#include "link/stick.h"
#include "platform/trace.h"
#include "sensor/channel.h"
#include "sensor/command.h"
#include "sensor/scan.h"
#include "serial/serial.h"
#include "sim_server.h"

namespace {

using Clock = std::chrono::steady_clock;

qv::sim::Scenario ten_sensors() {
  std::string text = R"({"seed": 3, "stick": {"fresh": false}, "sensors": [)";
  for (int i = 0; i < 10; ++i) {
    text += (i ? "," : "") + std::string(R"({"address": "0x5000000)") + char('0' + i) +
            R"(", "rssi": )" + std::to_string(40 + 5 * i) + "}";
  }
  text += "]}";
  std::string error;
  return *qv::sim::parse_scenario_text(text, &error);
}

// Runs fn with a stick served after bring-up and its DeviceList; the CPU share of this thread
// over fn.
template <typename Fn>
void cpu_share_of(benchmark::State& state, const qv::sim::Scenario& scenario, Fn fn) {
  const std::string link = "/tmp/qorvemo-bench-" + std::to_string(getpid());
  qv::bench::ServedStick served(scenario, link);
  int err = 0;
  const qv::SerialPortHolder port(qv::ghw_serial_open(link.c_str(), 230400, "N", 1, 1, &err));
  qv::Stick stick(port.get());
  qv::DeviceList device_list;
  if (!served.ok() || !port || qv::rfw_start(stick) != 0) {
    state.SkipWithError("no simulated stick");
    return;
  }
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double w0 = qv::bench::now_s(CLOCK_MONOTONIC),
                 c0 = qv::bench::now_s(CLOCK_THREAD_CPUTIME_ID);
    fn(state, stick, device_list);
    wall += qv::bench::now_s(CLOCK_MONOTONIC) - w0;
    cpu += qv::bench::now_s(CLOCK_THREAD_CPUTIME_ID) - c0;
  }
  state.counters["cpu_share"] = cpu / wall;
}

void scan_cpu_share(benchmark::State& state) {
  cpu_share_of(state, ten_sensors(),
               [](benchmark::State& st, qv::Stick& stick, qv::DeviceList& device_list) {
                 if (qv::sensor_scan(stick, device_list) != 0 || device_list.count != 10)
                   st.SkipWithError("scan failed");
               });
}
BENCHMARK(scan_cpu_share)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void channel_scan_cpu_share(benchmark::State& state) {
  cpu_share_of(state, ten_sensors(),
               [](benchmark::State& st, qv::Stick& stick, qv::DeviceList& device_list) {
                 qv::ChannelScanResult result;
                 if (qv::rf_channel_scan(stick, device_list, result) != 0 || result.count != 1)
                   st.SkipWithError("channel scan failed");
               });
}
BENCHMARK(channel_scan_cpu_share)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The termios backend, but idling like a program that sleeps 10 ms between its polls.
class BlindSleeper final : public qv::PortBackend {
 public:
  explicit BlindSleeper(std::unique_ptr<qv::PortBackend> inner) : inner_(std::move(inner)) {}
  int open(const std::string& n) override { return inner_->open(n); }
  int configure(const qv::LineConfig& c) override { return inner_->configure(c); }
  int read(uint8_t* b, size_t cap, size_t* got) override { return inner_->read(b, cap, got); }
  int write(const uint8_t* d, size_t n, size_t* w) override { return inner_->write(d, n, w); }
  int purge_input() override { return inner_->purge_input(); }
  void close() override { inner_->close(); }
  int handle() const override { return inner_->handle(); }
  bool wait_input(uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return false;
  }

 private:
  std::unique_ptr<qv::PortBackend> inner_;
};

// A sensor on the master side of a pty: reads one request, waits a little (so that the
// configurator is idling), notes the time and writes the acknowledgement.
double median_ack_latency_ms(qv::Stick& stick, int master, int rounds) {
  const qv::DeviceRecord sensor{.address = 0x50000001};
  std::vector<double> latencies;
  for (int i = 0; i < rounds; ++i) {
    std::atomic<Clock::time_point> written{};
    std::thread peer([&] {
      uint8_t buf[64];
      size_t got = 0;
      while (got < 26) {  // 02 07 L L addr pin payload(14) check
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) got += size_t(n);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(23 + 7 * (i % 3)));
      std::vector<uint8_t> f = {0x02, 0x84, 8, 0, 0x01, 0x00, 0x00, 0x50, 60, 0x85, 0x00, 0x03};
      uint8_t check = 0;
      for (uint8_t b : f) check ^= b;
      f.push_back(check);
      written = Clock::now();
      if (::write(master, f.data(), f.size()) != ssize_t(f.size())) return;
    });
    const int rc = qv::sensor_command(stick, &sensor, 3, 5, 0xAA, 0x55, 0, 0);
    const auto returned = Clock::now();
    peer.join();
    if (rc == 0)
      latencies.push_back(
          std::chrono::duration<double, std::milli>(returned - written.load()).count());
  }
  std::sort(latencies.begin(), latencies.end());
  return latencies.empty() ? -1 : latencies[latencies.size() / 2];
}

void ack_latency(benchmark::State& state) {
  qv::bench::PtyStick pty;
  if (!pty.ok()) {
    state.SkipWithError("cannot open a pty as the stick port");
    return;
  }
  double ours = 0, blind = 0;
  for (auto _ : state) {
    ours = median_ack_latency_ms(pty.stick(), pty.master(), 30);
    qv::SerialPort& port = *pty.stick().port;
    port.backend = std::make_unique<BlindSleeper>(std::move(port.backend));
    blind = median_ack_latency_ms(pty.stick(), pty.master(), 30);
  }
  state.counters["median_ms"] = ours;
  state.counters["blind_sleep_median_ms"] = blind;
  state.counters["blind_vs_ours"] = ours > 0 ? blind / ours : 0;
}
BENCHMARK(ack_latency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qv::bench::bench_main(argc, argv); }
