// Firmware programming over a pty, in real time: a 64 KiB image (512 blocks, none empty) into
// one addressed simulated sensor, through the termios backend, against a served stick whose
// latencies are fixed, so that the floor of the update is exact:
//   ratio          the update's wall time against its floor (the fixed waits of the update
//                  plus what the simulated line and sensor make it wait; terms printed below)
//   cpu_share      user + system time of the whole process during the update, against the
//                  wall time (the configurator's thread and the served stick's thread)
//   host_cpu_share the same for the configurator's thread alone, sim_cpu_share for the stick's
//   *_ratio        where the time goes: each phase against its own floor; the median, 90th
//                  percentile and slowest block against a block's floor; and, per block, the
//                  wait for the acknowledgement and the pause after it against theirs
// The sensor is scanned for before the update and again after its restart, when it must run
// the image: a fast update that did not land is no result.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui.h"
#include "bench_common.h"
#include "firmware/firmware.h"
#include "link/link.h"
#include "link/state_machine.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "sensor/device_list.h"
#include "sensor/scan.h"
#include "serial/serial.h"
#include "sim/scenario.h"
#include "sim_server.h"
#include "support/firmware_image.h"

namespace {

namespace fs = std::filesystem;

// The scenario's fixed figures; the floor below is computed from the same constants.
constexpr uint32_t kSensorAddress = 0x50000001;
constexpr double kReplyDelayMs = 5;    // the sensor's "reply_delay_ms", one value: no spread
constexpr double kStickLatencyMs = 2;  // the stick's "reply_latency_ms"
constexpr uint32_t kEraseMs = 1200;    // between two erase polls, far from either
constexpr uint32_t kSwitchMs = 500;    // silent restart into the bootloader, inside the 2 s
constexpr uint32_t kRestartMs = 800;   // after the finish; the update does not wait for it
constexpr uint32_t kBaud = 230400;     // 10 bits per byte on the wire
constexpr uint16_t kBlocks = 512;      // 64 KiB

// The update's own pacing: fixed by the bootloader's protocol, not by the line.
constexpr double kSwitchWaitMs = 4 * 500.0;  // the bootloader starts
constexpr double kErasePollMs = 500;         // before each erase poll
constexpr double kBlockPauseMs = 10;         // after each block sent to one sensor

// Frames on the wire: start byte, type, two length bytes, the body, the check byte.
constexpr size_t frame_bytes(size_t body) { return 4 + body + 1; }
// A radio request to one sensor: its address (4), the PIN (3), then the payload.
constexpr size_t kBlockRequestFrame = frame_bytes(4 + 3 + 4 + qv::kFirmwareBlockSize);  // 144
constexpr size_t kCommandRequestFrame = frame_bytes(4 + 3 + 14);                        // 26
// A sensor's acknowledgement as the stick hands it over (0x84): sender (4), RSSI, message
// code, status, echo.
constexpr size_t kAckFrame = frame_bytes(8);  // 13

// Wire time in ms, as the simulated stick counts it (whole microseconds).
double wire_ms(size_t bytes) { return double(uint64_t{bytes} * 10 * 1'000'000 / kBaud) / 1000; }

// The erase polls the update needs: the sensor answers "erased" to the first poll it hears
// erase_ms or more after the erase command, and poll k comes k x (500 ms + a round trip)
// after it.
int erase_polls() {
  const double cycle = kErasePollMs + kReplyDelayMs + wire_ms(kAckFrame);
  int k = 1;
  while (k * cycle < kEraseMs) ++k;
  return k;
}

struct FloorTerm {
  const char* what;
  double ms;
};

// The least time one update can take against this served stick, term by term.
std::vector<FloorTerm> floor_terms() {
  const int polls = erase_polls();
  // A round trip of a command or block: the request reaches the stick at once (a pty has no
  // line rate, so the request's own wire time is not played, see below), the sensor answers
  // after its reply delay, and the stick sends the acknowledgement frame byte by byte.
  const double round_trip = kReplyDelayMs + wire_ms(kAckFrame);
  const int commands = 1 + 1 + polls + 1;  // switch, erase, the polls, finish
  return {
      // The four 500 ms sleeps after the switch.
      {"switch wait (4 x 500 ms)", kSwitchWaitMs},
      // One 500 ms sleep before each erase poll, until the poll that finds the flash erased.
      {"erase poll sleeps", polls * kErasePollMs},
      // The pause after every block sent.
      {"block pauses (512 x 10 ms)", kBlocks * kBlockPauseMs},
      // Every block waits for the sensor's reply delay ...
      {"block reply delays", kBlocks * kReplyDelayMs},
      // ... and for its 13-byte acknowledgement on the line.
      {"block ack wire time", kBlocks * wire_ms(kAckFrame)},
      // Switch, erase, each poll and the finish: one round trip each.
      {"command round trips", commands * round_trip},
      // The stick's latency applies to replies to its own commands and to the broadcast
      // confirmation; the sensors' frames it relays as they come, and an addressed update
      // sends no stick command.
      {"stick reply latency", 0.0},
  };
}

// What a real line at 230400 baud would add and a pty does not play: the requests' own
// bytes (the served stick takes them when they are read from the pty).
double request_wire_ms() {
  return kBlocks * wire_ms(kBlockRequestFrame) +
         (3 + erase_polls()) * wire_ms(kCommandRequestFrame);
}

qv::sim::Scenario scenario() {
  char text[640];
  std::snprintf(text, sizeof text,
                R"({"seed": 3, "stick": {"fresh": false, "reply_latency_ms": %g},
                    "sensors": [{"address": %u, "rssi": 60, "firmware": "1.0.0",
                                 "reply_delay_ms": %g, "erase_ms": %u, "switch_ms": %u,
                                 "restart_ms": %u, "images": [{"crc": "*",
                                 "firmware": "2.3.4", "build": 300}]}]})",
                kStickLatencyMs, kSensorAddress, kReplyDelayMs, kEraseMs, kSwitchMs, kRestartMs);
  std::string error;
  return *qv::sim::parse_scenario_text(text, &error);
}

// Notes when each phase of the update begins (its first step text), and the busy and retry
// texts (none are expected).
class PhaseClock final : public qv::Observer {
 public:
  enum Phase { kSwitch, kErase, kBlocks, kFinish, kDone, kPhases };
  void progress(const qv::Progress& p) override {
    if (p.done < p.total) step(p.text);
  }
  void step(std::string_view text) override {
    if (text.find("busy") != text.npos || text.find("retry") != text.npos) ++repeats;
    const Phase p = text.starts_with("Switch")       ? kSwitch
                    : text.starts_with("Erase")      ? kErase
                    : text.starts_with("Blk")        ? kBlocks
                    : text.starts_with("all blocks") ? kFinish
                    : text.starts_with("done")       ? kDone
                                                     : kPhases;
    const double now = qv::bench::now_s(CLOCK_MONOTONIC);
    if (p != kPhases && at[p] == 0) at[p] = now;
    if ((p == kBlocks && text.find(" of ") != text.npos) || p == kFinish)
      block_starts.push_back(now);
  }
  // Each block's time, from its text to the next block's (or the finish's) text.
  std::vector<double> block_ms() const {
    std::vector<double> ms;
    for (size_t i = 1; i < block_starts.size(); ++i)
      ms.push_back((block_starts[i] - block_starts[i - 1]) * 1000);
    return ms;
  }
  double at[kPhases] = {};
  std::vector<double> block_starts;
  unsigned repeats = 0;
};

// The termios backend, noting when each write ended and each read brought bytes, so that a
// block's time splits into the wait for its acknowledgement and the pause after it.
class LineClock final : public qv::PortBackend {
 public:
  struct Event {
    double t;
    int bytes;  // written: > 0; read: < 0
  };
  explicit LineClock(std::unique_ptr<qv::PortBackend> inner) : inner_(std::move(inner)) {}
  int open(const std::string& n) override { return inner_->open(n); }
  int configure(const qv::LineConfig& c) override { return inner_->configure(c); }
  int read(uint8_t* b, size_t cap, size_t* got) override {
    const int rc = inner_->read(b, cap, got);
    if (rc == 0 && *got) note(-int(*got));
    return rc;
  }
  int write(const uint8_t* d, size_t n, size_t* w) override {
    const int rc = inner_->write(d, n, w);
    if (rc == 0 && *w) note(int(*w));
    return rc;
  }
  int purge_input() override { return inner_->purge_input(); }
  void close() override { inner_->close(); }
  int handle() const override { return inner_->handle(); }
  bool wait_input(uint32_t ms) override { return inner_->wait_input(ms); }

  void record(bool on) {
    if (on) events.clear();
    recording_ = on;
  }
  // Per block between from and to: from the request's last write to the read that completes
  // its acknowledgement (wait), and from there to the next request's first write (pause).
  void split(double from, double to, std::vector<double>* wait_ms,
             std::vector<double>* pause_ms) const {
    double written = 0, acked = 0;
    int got = 0;
    for (const Event& e : events) {
      if (e.t < from || e.t > to) continue;
      if (e.bytes > 0) {
        if (acked > 0) pause_ms->push_back((e.t - acked) * 1000);
        written = e.t;
        acked = 0;
        got = 0;
      } else if (written > 0 && (got -= e.bytes) >= int(kAckFrame) && acked == 0) {
        acked = e.t;
        wait_ms->push_back((e.t - written) * 1000);
      }
    }
  }
  std::vector<Event> events;

 private:
  void note(int bytes) {
    if (recording_) events.push_back({qv::bench::now_s(CLOCK_MONOTONIC), bytes});
  }
  std::unique_ptr<qv::PortBackend> inner_;
  bool recording_ = false;
};

struct Usage {
  double wall, process_cpu, thread_cpu;
};

double cpu_s(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

Usage usage_now() {
  return {qv::bench::now_s(CLOCK_MONOTONIC), cpu_s(RUSAGE_SELF), cpu_s(RUSAGE_THREAD)};
}

// The process's threads; the served stick's share is the process's less this thread's only
// when there is no third.
int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// The one sensor, found by a scan: the record the update is given.
bool scan_for_sensor(qv::Stick& stick, qv::DeviceRecord* record) {
  qv::DeviceList device_list;
  if (qv::sensor_scan(stick, device_list) != 0 || device_list.count != 1) return false;
  *record = device_list.records[0];
  return record->address == kSensorAddress;
}

void print_floor(double update_ms) {
  double floor = 0;
  std::printf("floor of one update (ms):\n");
  for (const FloorTerm& t : floor_terms()) {
    std::printf("  %-28s %10.3f\n", t.what, t.ms);
    floor += t.ms;
  }
  std::printf("  %-28s %10.3f\n  %-28s %10.3f  (a pty delivers requests at once)\n", "total", floor,
              "not played: request wire", request_wire_ms());
  std::printf("erase polls %d; ack frame %zu bytes (%.3f ms); block request %zu bytes\n",
              erase_polls(), kAckFrame, wire_ms(kAckFrame), kBlockRequestFrame);
  std::printf("measured %.3f ms, ratio %.4f\n", update_ms, update_ms / floor);
}

void firmware_update_vs_floor(benchmark::State& state) {
  const std::string link = "/tmp/qorvemo-bench-" + std::to_string(getpid());
  const fs::path file =
      fs::temp_directory_path() / ("qorvemo-bench-" + std::to_string(getpid()) + ".vfw");
  const std::vector<uint8_t> image = qv::test::valid_image(kBlocks);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  // Loaded once, as the window loads it before it programs: the benchmark times the update.
  const qv::FirmwareLoad load = qv::firmware_load(file.string());

  qv::bench::ServedStick served(scenario(), link);
  int err = 0;
  const qv::SerialPortHolder port(qv::ghw_serial_open(link.c_str(), 230400, "N", 1, 1, &err));
  qv::Stick stick(port.get());
  if (!served.ok() || !port || qv::rfw_start(stick) != 0) {
    state.SkipWithError("no simulated stick");
    fs::remove(file);
    return;
  }
  auto line = std::make_unique<LineClock>(std::move(port->backend));
  LineClock* line_clock = line.get();
  port->backend = std::move(line);

  double floor = 0;
  for (const FloorTerm& t : floor_terms()) floor += t.ms;
  const double round_trip = kReplyDelayMs + wire_ms(kAckFrame);
  const double phase_floor[] = {
      kSwitchWaitMs + round_trip,                                // switch
      round_trip + erase_polls() * (kErasePollMs + round_trip),  // erase and its polls
      kBlocks * (kBlockPauseMs + round_trip),                    // blocks
      round_trip,                                                // finish
  };

  double wall = 0, cpu = 0, host_cpu = 0, phases[4] = {};
  std::vector<double> blocks_ms, wait_ms, pause_ms;
  bool lone_sim_thread = true;
  for (auto _ : state) {
    qv::DeviceRecord target;
    if (!scan_for_sensor(stick, &target)) {
      state.SkipWithError("the scan did not find the sensor");
      break;
    }
    PhaseClock clock;
    stick.observer = &clock;
    lone_sim_thread = lone_sim_thread && thread_count() == 2;
    line_clock->record(true);
    const Usage u0 = usage_now();
    const qv::Outcome update = qv::firmware_update(stick, &target, load.image);
    const Usage u1 = usage_now();
    line_clock->record(false);
    stick.observer = &qv::silent_observer();
    if (update.code != 0) {
      state.SkipWithError(("update failed: " + update.why).c_str());
      break;
    }
    state.SetIterationTime(u1.wall - u0.wall);
    wall += u1.wall - u0.wall;
    cpu += u1.process_cpu - u0.process_cpu;
    host_cpu += u1.thread_cpu - u0.thread_cpu;
    for (int p = 0; p < 4; ++p) phases[p] += clock.at[p + 1] - clock.at[p];
    const std::vector<double> b = clock.block_ms();
    blocks_ms.insert(blocks_ms.end(), b.begin(), b.end());
    line_clock->split(clock.at[PhaseClock::kBlocks], clock.at[PhaseClock::kFinish], &wait_ms,
                      &pause_ms);
    if (clock.repeats) {
      state.SkipWithError("a block was repeated: the floor does not hold");
      break;
    }

    // The sensor must come back running the image: the whole of it landed intact.
    qv::sleep_ms(kRestartMs + 200);
    qv::DeviceRecord after;
    if (!scan_for_sensor(stick, &after) || after.in_bootloader ||
        std::string_view(after.firmware_version.data()) != "2.3.4_300") {
      state.SkipWithError("the sensor does not run the image after the update");
      break;
    }
  }
  fs::remove(file);
  if (state.error_occurred() || wall == 0) return;

  const double n = double(state.iterations());
  state.counters["ratio"] = wall * 1000 / n / floor;
  state.counters["floor_ms"] = floor;
  state.counters["cpu_share"] = cpu / wall;
  state.counters["host_cpu_share"] = host_cpu / wall;
  if (lone_sim_thread) state.counters["sim_cpu_share"] = (cpu - host_cpu) / wall;
  const char* names[] = {"switch_ratio", "erase_ratio", "blocks_ratio", "finish_ratio"};
  for (int p = 0; p < 4; ++p) state.counters[names[p]] = phases[p] * 1000 / n / phase_floor[p];
  // The typical block and the slow tail against a block's floor: a median near 1 with a
  // long tail is the machine's scheduling, a median above 1 a wait on every block.
  std::sort(blocks_ms.begin(), blocks_ms.end());
  const double block_floor = phase_floor[2] / kBlocks;
  if (!blocks_ms.empty()) {
    state.counters["block_median_ratio"] = blocks_ms[blocks_ms.size() / 2] / block_floor;
    state.counters["block_p90_ratio"] = blocks_ms[blocks_ms.size() * 9 / 10] / block_floor;
    state.counters["block_max_ratio"] = blocks_ms.back() / block_floor;
  }
  // Where a block's time goes: the wait for its acknowledgement against the reply delay and
  // the frame's wire time, the pause after it against the 10 ms.
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["ack_wait_median_ratio"] = median(wait_ms) / (kReplyDelayMs + wire_ms(kAckFrame));
  state.counters["pause_median_ratio"] = median(pause_ms) / kBlockPauseMs;
  print_floor(wall * 1000 / n);
}
BENCHMARK(firmware_update_vs_floor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) { return qv::bench::bench_main(argc, argv); }
