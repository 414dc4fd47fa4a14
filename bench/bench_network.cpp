// The stick through ser2net on loopback against the same stick on its pty directly, in real
// time: what the network path costs.
//   ack_ratio     the median time of a stick command and its acknowledgement (hello, 300 of
//                 them) through the gateway, against the pty's median
//   flash_ratio   a 64 KiB update (512 blocks) of one sensor through the gateway against the
//                 same update on the pty
// for RFC 2217 (rfc2217_*) and raw TCP (raw_*). The gateway is the tests' own:
// tests/integration/ser2net_gateway.sh starts qorvemo-sim on a pty and ser2net serving it.
// Needs ser2net; without it the benchmark says so and skips.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "firmware/firmware.h"
#include "link/reply.h"
#include "link/state_machine.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "sensor/device_list.h"
#include "sensor/scan.h"
#include "serial/serial.h"
#include "support/firmware_image.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSensorAddress = 0x50000001;
constexpr uint16_t kBlocks = 512;  // 64 KiB
constexpr int kHellos = 300;

// The served stick and sensor of bench_firmware: fixed delays, so that the two paths differ
// only by the path.
constexpr const char* kScenario = R"({"seed": 3, "stick": {"fresh": false, "reply_latency_ms": 2},
  "sensors": [{"address": 1342177281, "rssi": 60, "firmware": "1.0.0", "reply_delay_ms": 5,
               "erase_ms": 1200, "switch_ms": 500, "restart_ms": 800,
               "images": [{"crc": "*", "firmware": "2.3.4", "build": 300}]}]})";

// The gateway of the tests, started for this program and stopped when it goes.
class Gateway {
 public:
  Gateway() : state_(fs::temp_directory_path() / ("qv-bench-gw-" + std::to_string(getpid()))) {
    fs::create_directories(state_);
    std::ofstream(state_ / "scenario.json") << kScenario;
    const std::string cmd = std::string(QV_GATEWAY_SCRIPT) + " start " + state_.string() + " " +
                            QV_SIM_EXE + " " + (state_ / "scenario.json").string() + " >&2";
    std::system(cmd.c_str());
  }
  ~Gateway() {
    std::system((std::string(QV_GATEWAY_SCRIPT) + " stop " + state_.string()).c_str());
    fs::remove_all(state_);
  }
  std::string port(const char* which) const {
    std::ifstream in(state_ / which);
    std::string p;
    in >> p;
    return p;
  }
  std::string pty_link() const { return (state_ / "stick").string(); }

 private:
  fs::path state_;
};

struct PathFigures {
  double ack_median_ms = 0;
  double flash_ms = 0;
  bool ok = false;
};

// One path: bring the stick up, time the hellos, then scan for the sensor and update it.
PathFigures measure(const std::string& port_name, const qv::FirmwareImage& image) {
  PathFigures f;
  int err = 0;
  const qv::SerialPortHolder port(qv::ghw_serial_open(port_name.c_str(), 230400, "N", 1, 1, &err));
  if (!port || err != 0) return f;
  qv::Stick stick(port.get());
  if (qv::rfw_start(stick) != 0) return f;
  std::vector<double> ms;
  const qv::StickCommand hello = qv::stick_command(qv::kCmdHello);
  for (int i = 0; i < kHellos; ++i) {
    const double t0 = qv::bench::now_s(CLOCK_MONOTONIC);
    if (qv::rfw_stick_exchange(stick, hello, 300, "RX %u: ", 69) != 0) return f;
    ms.push_back((qv::bench::now_s(CLOCK_MONOTONIC) - t0) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  f.ack_median_ms = ms[ms.size() / 2];
  qv::DeviceList list;
  if (qv::sensor_scan(stick, list) != 0 || list.count != 1) return f;
  const double t0 = qv::bench::now_s(CLOCK_MONOTONIC);
  const qv::Outcome update = qv::firmware_update(stick, &list.records[0], image);
  f.flash_ms = (qv::bench::now_s(CLOCK_MONOTONIC) - t0) * 1000;
  f.ok = update.code == 0;
  stick.port = nullptr;
  qv::sleep_ms(1000);  // the sensor restarts into the image before the next path
  return f;
}

void network_vs_pty(benchmark::State& state) {
  Gateway gw;
  if (gw.port("rfc2217_port").empty()) {
    state.SkipWithError("no ser2net gateway (install ser2net)");
    return;
  }
  const fs::path file =
      fs::temp_directory_path() / ("qorvemo-bench-net-" + std::to_string(getpid()) + ".vfw");
  const std::vector<uint8_t> bytes = qv::test::valid_image(kBlocks);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const qv::FirmwareLoad load = qv::firmware_load(file.string());
  fs::remove(file);
  for (auto _ : state) {
    const PathFigures pty = measure(gw.pty_link(), load.image);
    const PathFigures rfc = measure("rfc2217://127.0.0.1:" + gw.port("rfc2217_port"), load.image);
    const PathFigures raw = measure("socket://127.0.0.1:" + gw.port("raw_port"), load.image);
    if (!pty.ok || !rfc.ok || !raw.ok) {
      state.SkipWithError("an update failed on one of the paths");
      return;
    }
    state.counters["pty_ack_ms"] = pty.ack_median_ms;
    state.counters["pty_flash_ms"] = pty.flash_ms;
    state.counters["rfc2217_ack_ratio"] = rfc.ack_median_ms / pty.ack_median_ms;
    state.counters["rfc2217_flash_ratio"] = rfc.flash_ms / pty.flash_ms;
    state.counters["raw_ack_ratio"] = raw.ack_median_ms / pty.ack_median_ms;
    state.counters["raw_flash_ratio"] = raw.flash_ms / pty.flash_ms;
    std::printf("ack median ms: pty %.3f rfc2217 %.3f raw %.3f\n", pty.ack_median_ms,
                rfc.ack_median_ms, raw.ack_median_ms);
    std::printf("64 KiB flash ms: pty %.0f rfc2217 %.0f raw %.0f\n", pty.flash_ms, rfc.flash_ms,
                raw.flash_ms);
  }
}
BENCHMARK(network_vs_pty)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qv::bench::bench_main(argc, argv); }
