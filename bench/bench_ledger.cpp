// What the ledger costs the operations it records, each as a share of the operation's own time
// (goal: under 2 %). The stick is served over a pty in real time; the ledger is an SQLite file
// in the current folder (a real disk, with its fsyncs), fresh for each benchmark.
//   scan_record_share      recording a scan of 25 sensors in range (the list keeps the 20
//                          strongest: a scan event and 20 seen events, one transaction),
//                          against the scan itself; first_share is the first iteration alone,
//                          which also creates and migrates the file
//   settings_write_share   recording a write of the basic settings (before and after, field
//                          by field) against the write itself
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/stick_session.h"
#include "bench_common.h"
#include "ledger/ledger_recorder.h"
#include "link/state_machine.h"
#include "sensor/scan.h"
#include "settings/settings.h"
#include "sim_server.h"

namespace {

qv::sim::Scenario sensors_in_range(int count) {
  std::string text = R"({"seed": 5, "stick": {"fresh": false}, "sensors": [)";
  for (int i = 0; i < count; ++i) {
    char address[16];
    std::snprintf(address, sizeof address, "0x500000%02x", i);
    text += (i ? "," : "") + std::string(R"({"address": ")") + address + R"(", "rssi": )" +
            std::to_string(40 + 5 * i) + "}";
  }
  text += "]}";
  std::string error;
  return *qv::sim::parse_scenario_text(text, &error);
}

// A served stick with count sensors, a session on it brought up, and a recorder into a fresh
// ledger file. fn(state, session, recorder) returns {operation seconds, recording seconds}.
template <typename Fn>
void record_share(benchmark::State& state, int count, Fn fn) {
  const std::string link = "/tmp/qorvemo-bench-ledger-" + std::to_string(getpid());
  // Beside the link, not in the folder the benchmark is started from (a repository, often).
  const std::string ledger = link + ".db";
  std::remove(ledger.c_str());
  qv::bench::ServedStick served(sensors_in_range(count), link);
  int err = 0;
  const qv::SerialPortHolder port(qv::ghw_serial_open(link.c_str(), 230400, "N", 1, 1, &err));
  qv::StickSession session;
  session.stick.port = port.get();
  if (!served.ok() || !port || qv::rfw_start(session.stick) != 0) {
    state.SkipWithError("no simulated stick");
    return;
  }
  std::string told;
  qv::LedgerRecorder recorder({ledger, "bench", "bench", "bench-site"},
                              [&](const std::string& t) { told = t; });
  double op = 0, rec = 0, first_op = 0, first_rec = 0;
  bool first = true;
  for (auto _ : state) {
    const auto [o, r] = fn(state, session, recorder);
    if (first) first_op = o, first_rec = r, first = false;
    op += o;
    rec += r;
  }
  if (!told.empty()) state.SkipWithError(told.c_str());
  state.counters["share"] = rec / op;
  state.counters["first_share"] = first_rec / first_op;
  state.counters["op_ms"] = op * 1000 / static_cast<double>(state.iterations());
  state.counters["record_ms"] = rec * 1000 / static_cast<double>(state.iterations());
  session.stick.port = nullptr;
  std::remove(ledger.c_str());
  for (const char* side : {"-journal", "-wal", "-shm"}) std::remove((ledger + side).c_str());
}

double now() { return qv::bench::now_s(CLOCK_MONOTONIC); }

void scan_record_share(benchmark::State& state) {
  record_share(state, 25, [](benchmark::State& st, qv::StickSession& s, qv::LedgerRecorder& r) {
    const double t0 = now();
    const int rc = qv::sensor_scan(s.stick, s.device_list);
    const double t1 = now();
    r.scanned(s, rc);
    const double t2 = now();
    if (rc != 0 || s.device_list.count != qv::kDeviceListCapacity) st.SkipWithError("scan failed");
    return std::pair{t1 - t0, t2 - t1};
  });
}
BENCHMARK(scan_record_share)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void settings_write_share(benchmark::State& state) {
  record_share(state, 1, [](benchmark::State& st, qv::StickSession& s, qv::LedgerRecorder& r) {
    if (s.device_list.count == 0 && qv::sensor_scan(s.stick, s.device_list) != 0) {
      st.SkipWithError("scan failed");
      return std::pair{1.0, 0.0};
    }
    const qv::DeviceRecord target = s.device_list.records[0];
    if (qv::settings_read_basic(s.stick, target, s.sensor_settings) != 0)
      st.SkipWithError("read failed");
    r.settings_read(s, target, qv::SettingsPart::kBasic, 0);
    s.sensor_settings.right_sensitivity = s.sensor_settings.right_sensitivity == 8 ? 12 : 8;
    const double t0 = now();
    const int rc = qv::settings_write_basic(s.stick, target, s.sensor_settings);
    const double t1 = now();
    r.settings_written(s, target, qv::SettingsPart::kBasic, rc);
    const double t2 = now();
    if (rc != 0) st.SkipWithError("write failed");
    return std::pair{t1 - t0, t2 - t1};
  });
}
BENCHMARK(settings_write_share)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qv::bench::bench_main(argc, argv); }
