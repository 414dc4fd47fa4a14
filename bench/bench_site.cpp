// `site run` for twenty sensors against the protocol floor of exactly its steps, in virtual time:
// the profile put on all twenty (both parts differ), an 8 KiB image flashed into the eight that
// run older firmware, each update confirmed, the settings kept through it. The simulated stick
// and sensors answer after fixed delays, so the floor is exact and computed term by term:
//   ratio    the run's time (virtual: the simulator's clock) against the floor
//   cpu_ms   the process's CPU time for the whole run (the simulator's work included)
// The floor counts what the protocol and the confirmation mandate (the scan windows, the
// bootloader's waits, the pause after each block, the restart wait before the confirming scan)
// and what the line and the sensors make the run wait (reply delays, the replies' bytes at
// 230400 baud). The run must end with every row done: a fast run that did not land is no
// result.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/flash_confirmation.h"
#include "app/stick_session.h"
#include "bench_common.h"
#include "firmware/firmware.h"
#include "ledger/ledger.h"
#include "ledger/ledger_recorder.h"
#include "platform/trace.h"
#include "sensor/scan.h"
#include "serial/serial.h"
#include "sim/scenario.h"
#include "sim/sensor_model.h"
#include "sim/sim_port.h"
#include "sim_server.h"
#include "site/site_plan.h"
#include "site/site_run.h"

namespace {

namespace fs = std::filesystem;

constexpr double kReplyDelayMs = 5;    // every sensor's "reply_delay_ms": no spread
constexpr double kStickLatencyMs = 2;  // the stick's "reply_latency_ms"
constexpr uint32_t kEraseMs = 1200;    // between two erase polls, far from either
constexpr uint32_t kBaud = 230400;
constexpr uint16_t kImageBlocks = 64;  // 8 KiB
// Channels 0, 5 and 12 with 10, 6 and 4 sensors; on each the first ones run older firmware.
struct ChannelGroup {
  int channel;
  int sensors;
  int old;
};
struct Site {
  std::vector<ChannelGroup> groups;
  int losing = 0;  // the first old sensors of the first channel lose a broadcast block each
  int flashed() const {
    int n = 0;
    for (const ChannelGroup& g : groups) n += g.old;
    return n;
  }
};
const Site kSite = {{{0, 10, 3}, {5, 6, 3}, {12, 4, 2}}};
constexpr int kSensors = 20;

// The protocol's own pacing.
constexpr double kScanWindowMs = qv::kScanWindowMs;  // each scan cycle listens this long
constexpr double kSwitchWaitMs = 4 * 500.0;          // the bootloader starts
constexpr double kErasePollMs = 500;                 // before each erase poll
constexpr double kBlockPauseMs = 10;                 // after each block sent to one sensor
constexpr double kRestartWaitMs = qv::kRestartWaitS * 1000.0;  // before the confirming scan

constexpr size_t frame_bytes(size_t body) { return 4 + body + 1; }
// What the stick hands over: its own short replies (a channel's or a broadcast's
// confirmation), and a sensor's frames with the sender (4) and RSSI before the message: an
// acknowledgement (code, status, echo), a basic read (17 bytes) and an advanced read (30).
constexpr size_t kStickReplyFrame = frame_bytes(1);
constexpr size_t kAckFrame = frame_bytes(5 + 3);
constexpr size_t kBasicReadFrame = frame_bytes(5 + 17);
constexpr size_t kAdvancedReadFrame = frame_bytes(5 + 30);

double wire_ms(size_t bytes) { return double(uint64_t{bytes} * 10 * 1'000'000 / kBaud) / 1000; }

struct FloorTerm {
  std::string what;
  double ms;
};

int erase_polls() {
  const double cycle = kErasePollMs + kReplyDelayMs + wire_ms(kAckFrame);
  int k = 1;
  while (k * cycle < kEraseMs) ++k;
  return k;
}

// The least time the run can take, term by term.
std::vector<FloorTerm> floor_terms(uint32_t blocks_sent, int flashed = kSite.flashed()) {
  const double stick_rt = kStickLatencyMs + wire_ms(kStickReplyFrame);
  const double ack_rt = kReplyDelayMs + wire_ms(kAckFrame);
  const double basic_rt = kReplyDelayMs + wire_ms(kBasicReadFrame);
  const double advanced_rt = kReplyDelayMs + wire_ms(kAdvancedReadFrame);
  // A scan that finds sensors: the opening exclusion confirmed, a cycle that hears them, their
  // exclusion confirmed, a cycle that hears nobody. One per channel, one per confirmation.
  const int kFlashed = flashed;
  const int scans = 3 + kFlashed;
  const double scan = 2 * kScanWindowMs + 2 * stick_rt;
  // Settings: read both parts, write both, read both back; a flashed sensor's both parts
  // again before and after its update.
  const int reads_each = kSensors * 2 + kFlashed * 2 * 2;
  const int update_commands =
      kFlashed * (1 + 1 + erase_polls() + 1);  // switch, erase, polls, finish
  return {
      {"channel scans and confirming scans (" + std::to_string(scans) + ")", scans * scan},
      {"tunings (to 5, to 12, back to 0)", 3 * stick_rt},
      {"settings reads, basic", reads_each * basic_rt},
      {"settings reads, advanced", reads_each * advanced_rt},
      {"settings writes (both parts)", kSensors * 2 * ack_rt},
      {"bootloader switch waits", kFlashed * kSwitchWaitMs},
      {"erase poll sleeps", kFlashed * erase_polls() * kErasePollMs},
      {"update commands' round trips", update_commands * ack_rt},
      {"blocks: pause, reply delay, ack (" + std::to_string(blocks_sent) + " x 8)",
       kFlashed * blocks_sent * (kBlockPauseMs + ack_rt)},
      {"restart waits before the confirming scans", kFlashed * kRestartWaitMs},
  };
}

std::string scenario_text(const Site& site = kSite) {
  std::string sensors;
  char one[384];
  int n = 0;
  for (const ChannelGroup& g : site.groups) {
    for (int i = 0; i < g.sensors; ++i, ++n) {
      const bool loses = &g == &site.groups.front() && i < site.losing;
      std::snprintf(
          one, sizeof one, R"(%s{"address": %u, "channel": %d, "rssi": %d, "firmware": "%s"%s})",
          n ? ", " : "", 0x52000000u + unsigned(n), g.channel, 90 - n,
          i < g.old ? "3.2.1" : "3.4.0",
          loses ? R"(, "faults": {"lose_requests": {"requests": ["0x09"], "blocks": [5]}})" : "");
      sensors += one;
    }
  }
  char text[4096];
  std::snprintf(text, sizeof text,
                R"({"seed": 5, "stick": {"fresh": false, "reply_latency_ms": %g},
                    "sensor_defaults": {"build": 320, "reply_delay_ms": %g, "erase_ms": %u,
                      "switch_ms": 500, "restart_ms": 1000,
                      "images": [{"crc": "*", "firmware": "3.4.0", "build": 320}]},
                    "sensors": [%s]})",
                kStickLatencyMs, kReplyDelayMs, kEraseMs, sensors.c_str());
  return text;
}

// The plan, its profile and the image in a folder of their own.
std::string write_plan(const fs::path& folder, const Site& site = kSite) {
  fs::create_directories(folder);
  std::ofstream(folder / "profile.json") << R"({"format": "qorvemo-profile", "version": 1,
            "basic": {"right_sensitivity": 10, "left_sensitivity": 12},
            "advanced": {"peak_limit": -40, "speed_level": 60}})";
  const std::vector<uint8_t> image = qv::sim::training_image(kImageBlocks);
  std::ofstream(folder / "image.vfw", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  std::ofstream plan(folder / "plan.csv");
  plan << "address,name,channel,profile,firmware,version\n";
  int n = 0;
  for (const ChannelGroup& g : site.groups)
    for (int i = 0; i < g.sensors; ++i, ++n)
      plan << qv::hex_address(0x52000000u + unsigned(n)) << ",pole " << n + 1 << "," << g.channel
           << ",profile.json,image.vfw,3.4.0_320\n";
  return (folder / "plan.csv").string();
}

class Quiet final : public qv::SiteRunObserver {
 public:
  void row_changed(size_t, const std::vector<qv::RowStatus>&) override {}
  bool stop_requested() override { return false; }
};

double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-3;
}

void site_run_vs_floor(benchmark::State& state) {
  const qv::ScopedTraceSink quiet(qv::trace_sink_discard());
  const fs::path folder =
      fs::temp_directory_path() / ("qorvemo-bench-site-" + std::to_string(::getpid()));
  const std::string plan_path = write_plan(folder);
  const qv::SitePlanParse parsed = qv::load_site_plan(plan_path, qv::system_plan_sources());
  if (!parsed.plan) {
    state.SkipWithError(parsed.error.c_str());
    return;
  }
  const std::vector<uint8_t> image = qv::sim::training_image(kImageBlocks);
  const qv::FirmwareImage loaded = qv::firmware_image_of(image);
  const uint32_t blocks_sent = loaded.block_count() - loaded.empty_block_count();
  double floor = 0;
  for (const FloorTerm& t : floor_terms(blocks_sent)) floor += t.ms;

  double run_ms = 0, used_ms = 0;
  bool all_done = true;
  for (auto _ : state) {
    std::string error;
    const auto scenario = qv::sim::parse_scenario_text(scenario_text(), &error);
    if (!scenario) {
      state.SkipWithError(error.c_str());
      break;
    }
    qv::sim::SimRig rig(*scenario);
    int err = 0;
    const qv::SerialPortHolder port(qv::ghw_serial_open("sim", 230400, "N", 1, 1, &err));
    qv::StickSession session;
    session.stick.port = port.get();
    const std::string ledger = (folder / "ledger.db").string();
    fs::remove(ledger);
    qv::LedgerRecorder recorder({ledger, "bench", "bench", "bench"}, [](const std::string&) {});
    session.recorder = &recorder;
    Quiet observer;
    const uint64_t t0 = rig.clock.now_us();
    const double c0 = cpu_ms();
    const qv::SiteRunResult r =
        qv::run_site(session, *parsed.plan, {}, &recorder, qv::SiteRunOptions{}, observer);
    run_ms = double(rig.clock.now_us() - t0) / 1000;
    used_ms = cpu_ms() - c0;
    all_done = all_done && r.all_done();
    int flashed = 0;
    for (const qv::RowStatus& s : r.rows)
      flashed += rig.sensor(s.row->address)->commands_done(0x35) == 1;
    if (!r.all_done() || flashed != kSite.flashed()) {
      for (const qv::RowStatus& s : r.rows)
        std::fprintf(stderr, "%s %s %s\n", qv::hex_address(s.row->address).c_str(),
                     std::string(qv::row_state_word(s.state)).c_str(), s.reason.c_str());
      state.SkipWithError("the run did not bring every sensor to its target");
      break;
    }
  }
  std::printf("floor of the run (ms):\n");
  for (const FloorTerm& t : floor_terms(blocks_sent))
    std::printf("  %-52s %10.3f\n", t.what.c_str(), t.ms);
  std::printf("  %-52s %10.3f\nmeasured (virtual) %.3f ms, ratio %.4f; CPU %.1f ms\n", "total",
              floor, run_ms, run_ms / floor, used_ms);
  state.counters["ratio"] = run_ms / floor;
  state.counters["floor_s"] = floor / 1000;
  state.counters["run_s"] = run_ms / 1000;
  state.counters["cpu_ms"] = used_ms;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

BENCHMARK(site_run_vs_floor)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- the same sites with --broadcast ---------------------------------------------------------

// The least time a broadcast run can take, term by term: the addressed run's scans, tunings and
// settings work, and per channel with two or more sensors to update, instead of their flashes:
// each moved to the quiet channel and back (an acknowledged channel setting each), the tunings
// there and back, the scan that must find the group, the broadcast (switch and its wait, erase
// and its eight sleeps, every block with its 15 ms pause and the stick's confirmation, finish),
// one restart wait and the confirming scan; then the scan at home that reads the moves back.
// The repairs are addressed updates without the switch, one after the other, confirmed
// together after one restart wait and one scan.
std::vector<FloorTerm> broadcast_floor_terms(const Site& site, uint32_t blocks_sent) {
  const double stick_rt = kStickLatencyMs + wire_ms(kStickReplyFrame);
  const double ack_rt = kReplyDelayMs + wire_ms(kAckFrame);
  const double basic_rt = kReplyDelayMs + wire_ms(kBasicReadFrame);
  const double advanced_rt = kReplyDelayMs + wire_ms(kAdvancedReadFrame);
  const double scan = 2 * kScanWindowMs + 2 * stick_rt;
  int groups = 0, members = 0;
  for (const ChannelGroup& g : site.groups) {
    if (g.old >= 2) {
      ++groups;
      members += g.old;
    }
  }
  const int flashed = site.flashed();
  const int single = flashed - members;  // flashed addressed: a channel's only one
  const int repairs = site.losing;
  const int repair_rounds = repairs > 0 ? 1 : 0;  // repaired together, confirmed together
  const int reads_each = kSensors * 2 + flashed * 2 * 2;
  return {
      {"channel scans (3), scope, confirming and home scans (" + std::to_string(3 * groups) +
           "), repairs' and singles' scans (" + std::to_string(repair_rounds + single) + ")",
       (3 + 3 * groups + repair_rounds + single) * scan},
      {"tunings (to 5, to 12, back to 0; to the quiet channel and home)",
       (3 + 2 * groups) * stick_rt},
      {"settings reads, basic", reads_each * basic_rt},
      {"settings reads, advanced", reads_each * advanced_rt},
      {"settings writes (both parts)", kSensors * 2 * ack_rt},
      {"channel settings, away and back (" + std::to_string(2 * members) + ")",
       2 * members * ack_rt},
      {"broadcast switch waits", groups * (kSwitchWaitMs + stick_rt)},
      {"broadcast erase sleeps", groups * (8 * kErasePollMs + stick_rt)},
      {"broadcast blocks: pause and confirmation (" + std::to_string(blocks_sent) + ")",
       groups * blocks_sent * (15 + stick_rt)},
      {"broadcast finish", groups * stick_rt},
      {"restart waits (broadcasts, repairs, singles)",
       (groups + repair_rounds + single) * kRestartWaitMs},
      {"addressed updates (repairs without the switch; singles with it)",
       (repairs + single) * (2 * ack_rt + erase_polls() * (kErasePollMs + ack_rt) +
                             blocks_sent * (kBlockPauseMs + ack_rt)) +
           single * (ack_rt + kSwitchWaitMs)},
  };
}

// What an RF channel scan of the site recorded earlier: its three channels busy, the rest quiet.
std::vector<qv::LedgerEvent> recorded_survey(const Site& site) {
  std::string channels;
  for (const ChannelGroup& g : site.groups)
    channels += (channels.empty() ? "" : ", ") + std::string("{\"channel\": ") +
                std::to_string(g.channel) + ", \"replies\": " + std::to_string(g.sensors) + "}";
  qv::LedgerEvent e;
  e.kind = "channel-scan";
  e.payload = "{\"code\": 0, \"channel\": 0, \"channels\": [" + channels + "], \"untuned\": null}";
  return {e};
}

const Site kBroadcastSites[] = {
    {{{0, 10, 8}, {5, 6, 0}, {12, 4, 0}}, 0},   // eight flashes on one channel
    {{{0, 10, 8}, {5, 6, 0}, {12, 4, 0}}, 2},   // the same, two of them miss a block
    {{{0, 10, 10}, {5, 6, 6}, {12, 4, 4}}, 0},  // all twenty need the image
};

void site_broadcast_vs_floors(benchmark::State& state) {
  const Site& site = kBroadcastSites[state.range(0)];
  const qv::ScopedTraceSink quiet(qv::trace_sink_discard());
  const fs::path folder =
      fs::temp_directory_path() / ("qorvemo-bench-site-broadcast-" + std::to_string(::getpid()));
  const std::string plan_path = write_plan(folder, site);
  const qv::SitePlanParse parsed = qv::load_site_plan(plan_path, qv::system_plan_sources());
  if (!parsed.plan) {
    state.SkipWithError(parsed.error.c_str());
    return;
  }
  const qv::FirmwareImage loaded = qv::firmware_image_of(qv::sim::training_image(kImageBlocks));
  const uint32_t blocks_sent = loaded.block_count() - loaded.empty_block_count();
  double today = 0, floor = 0;
  for (const FloorTerm& t : floor_terms(blocks_sent, site.flashed())) today += t.ms;
  for (const FloorTerm& t : broadcast_floor_terms(site, blocks_sent)) floor += t.ms;
  double run_ms = 0;
  int broadcast = 0, repaired = 0;
  for (auto _ : state) {
    std::string error;
    const auto scenario = qv::sim::parse_scenario_text(scenario_text(site), &error);
    if (!scenario) {
      state.SkipWithError(error.c_str());
      break;
    }
    qv::sim::SimRig rig(*scenario);
    int err = 0;
    const qv::SerialPortHolder port(qv::ghw_serial_open("sim", 230400, "N", 1, 1, &err));
    qv::StickSession session;
    session.stick.port = port.get();
    const std::string ledger = (folder / "ledger.db").string();
    fs::remove(ledger);
    qv::LedgerRecorder recorder({ledger, "bench", "bench", "bench"}, [](const std::string&) {});
    session.recorder = &recorder;
    Quiet observer;
    qv::SiteRunOptions options;
    options.broadcast = true;
    const uint64_t t0 = rig.clock.now_us();
    const qv::SiteRunResult r =
        qv::run_site(session, *parsed.plan, recorded_survey(site), &recorder, options, observer);
    run_ms = double(rig.clock.now_us() - t0) / 1000;
    broadcast = repaired = 0;
    for (const qv::RowStatus& s : r.rows) {
      broadcast += s.delivery == qv::FirmwareDelivery::kBroadcast;
      repaired += s.delivery == qv::FirmwareDelivery::kRepaired;
    }
    if (!r.all_done() || repaired != site.losing) {
      for (const qv::RowStatus& s : r.rows)
        std::fprintf(stderr, "%s %s %s\n", qv::hex_address(s.row->address).c_str(),
                     std::string(qv::row_state_word(s.state)).c_str(),
                     qv::row_status_text(s).c_str());
      state.SkipWithError("the run did not bring every sensor to its target as planned");
      break;
    }
  }
  std::printf("broadcast floor (ms), %d updates, %d repairs:\n", site.flashed(), site.losing);
  for (const FloorTerm& t : broadcast_floor_terms(site, blocks_sent))
    std::printf("  %-72s %10.3f\n", t.what.c_str(), t.ms);
  std::printf(
      "  %-72s %10.3f\nmeasured (virtual) %.3f ms: %.4f of its floor, %.4f of the "
      "addressed run's floor (%.3f ms); %d by broadcast, %d repaired\n",
      "total", floor, run_ms, run_ms / floor, run_ms / today, today, broadcast, repaired);
  state.counters["ratio_floor"] = run_ms / floor;
  state.counters["ratio_today"] = run_ms / today;
  state.counters["run_s"] = run_ms / 1000;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// The site with eight flashes on one channel in real time, through the termios backend on a
// pty served by the simulator: the addressed run and the broadcast run (with the site's
// recorded survey) against the same floors as above; a ratio of the two wall times.
void site_broadcast_over_pty(benchmark::State& state) {
  const Site& site = kBroadcastSites[0];
  const qv::ScopedTraceSink quiet(qv::trace_sink_discard());
  const fs::path folder =
      fs::temp_directory_path() / ("qorvemo-bench-site-pty-" + std::to_string(::getpid()));
  const std::string plan_path = write_plan(folder, site);
  const qv::SitePlanParse parsed = qv::load_site_plan(plan_path, qv::system_plan_sources());
  if (!parsed.plan) {
    state.SkipWithError(parsed.error.c_str());
    return;
  }
  const qv::FirmwareImage loaded = qv::firmware_image_of(qv::sim::training_image(kImageBlocks));
  const uint32_t blocks_sent = loaded.block_count() - loaded.empty_block_count();
  double today = 0, floor = 0;
  for (const FloorTerm& t : floor_terms(blocks_sent, site.flashed())) today += t.ms;
  for (const FloorTerm& t : broadcast_floor_terms(site, blocks_sent)) floor += t.ms;
  double wall[2] = {0, 0};
  for (auto _ : state) {
    for (const bool broadcast : {false, true}) {
      std::string error;
      const auto scenario = qv::sim::parse_scenario_text(scenario_text(site), &error);
      if (!scenario) return state.SkipWithError(error.c_str());
      const std::string link = (folder / ("stick-" + std::to_string(broadcast))).string();
      qv::bench::ServedStick served(*scenario, link);
      if (!served.ok()) return state.SkipWithError("the simulator could not serve a pty");
      int err = 0;
      const qv::SerialPortHolder port(qv::ghw_serial_open(link.c_str(), 230400, "N", 1, 1, &err));
      if (!port.get()) return state.SkipWithError("cannot open the pty");
      qv::StickSession session;
      session.stick.port = port.get();
      const std::string ledger =
          (folder / ("ledger-" + std::to_string(broadcast) + ".db")).string();
      qv::LedgerRecorder recorder({ledger, "bench", "bench", "bench"}, [](const std::string&) {});
      session.recorder = &recorder;
      Quiet observer;
      qv::SiteRunOptions options;
      options.broadcast = broadcast;
      const auto t0 = std::chrono::steady_clock::now();
      const qv::SiteRunResult r = qv::run_site(
          session, *parsed.plan, broadcast ? recorded_survey(site) : std::vector<qv::LedgerEvent>{},
          &recorder, options, observer);
      wall[broadcast] =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (!r.all_done())
        return state.SkipWithError("the run did not bring every sensor to its target");
    }
  }
  std::printf(
      "over a pty: addressed %.0f ms (%.4f of its floor), broadcast %.0f ms (%.4f of its "
      "floor, %.4f of the addressed floor); broadcast / addressed %.4f\n",
      wall[0], wall[0] / today, wall[1], wall[1] / floor, wall[1] / today, wall[1] / wall[0]);
  state.counters["addressed_ratio_floor"] = wall[0] / today;
  state.counters["broadcast_ratio_floor"] = wall[1] / floor;
  state.counters["broadcast_vs_addressed"] = wall[1] / wall[0];
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

BENCHMARK(site_broadcast_over_pty)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(site_broadcast_vs_floors)
    ->ArgName("site")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qv::bench::bench_main(argc, argv); }
