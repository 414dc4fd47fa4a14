// Link benchmarks. Every figure is a ratio that holds on a noisy machine:
//   parser_throughput  bytes per second parsed, against the line rate (23,040 bytes/s)
//   wait_cpu_share     CPU time during a 1000 ms reply wait with nothing arriving, against the
//                      wall time (a busy loop would be 1.0)
//   bringup_vs_floor   bring-up of a ready stick over a pty, against its floor: 500 ms of quiet
//                      line plus one 20 ms step for every send and every reply
#include <benchmark/benchmark.h>
#include <pty.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <vector>

#include "bench_common.h"
#include "link/frame.h"
#include "link/link.h"
#include "link/reply.h"
#include "link/state_machine.h"
#include "platform/trace.h"
#include "serial/serial.h"
#include "sim_server.h"

namespace {

constexpr double kLineRateBytesPerSecond = 230400.0 / 10.0;

std::vector<uint8_t> radio_frames(size_t count) {
  std::vector<uint8_t> stream;
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint8_t> f = {0x02, 0x84, 24, 0};
    for (int b = 0; b < 24; ++b) f.push_back(static_cast<uint8_t>(i * 7 + b));
    uint8_t check = 0;
    for (uint8_t x : f) check ^= x;
    f.push_back(check);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  return stream;
}

void parser_throughput(benchmark::State& state) {
  const std::vector<uint8_t> stream = radio_frames(1000);
  qv::Stick stick;
  size_t frames = 0;
  for (auto _ : state) {
    // in reads of 100 bytes, as the port delivers them
    for (size_t at = 0; at < stream.size(); at += 100) {
      const uint8_t* cursor = stream.data() + at;
      auto remaining = static_cast<uint16_t>(std::min<size_t>(100, stream.size() - at));
      while (qv::rfw_parse(stick, &cursor, &remaining)) ++frames;
    }
  }
  benchmark::DoNotOptimize(frames);
  const double bytes = double(stream.size()) * double(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["ratio_to_line_rate"] =
      benchmark::Counter(bytes / kLineRateBytesPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(parser_throughput);

// The stick end of a pty that never answers.
void wait_cpu_share(benchmark::State& state) {
  qv::bench::PtyStick pty;
  if (!pty.ok()) {
    state.SkipWithError("cannot open a pty as the stick port");
    return;
  }
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double w0 = qv::bench::now_s(CLOCK_MONOTONIC),
                 c0 = qv::bench::now_s(CLOCK_THREAD_CPUTIME_ID);
    benchmark::DoNotOptimize(qv::rfw_wait_reply(pty.stick(), 1000, 0x73));
    wall += qv::bench::now_s(CLOCK_MONOTONIC) - w0;
    cpu += qv::bench::now_s(CLOCK_THREAD_CPUTIME_ID) - c0;
  }
  state.counters["cpu_share"] = cpu / wall;
}
BENCHMARK(wait_cpu_share)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void bringup_vs_floor(benchmark::State& state) {
  qv::sim::Scenario scenario;
  scenario.stick.fresh = false;
  const std::string link = "/tmp/qorvemo-bench-" + std::to_string(getpid());
  qv::bench::ServedStick served(scenario, link);
  if (!served.ok()) {
    state.SkipWithError("cannot serve the simulated stick");
    return;
  }
  int err = 0;
  const qv::SerialPortHolder port(qv::ghw_serial_open(link.c_str(), 230400, "N", 1, 1, &err));
  qv::Stick stick(port.get());
  double wall = 0, floor = 0;
  for (auto _ : state) {
    const double w0 = qv::bench::now_s(CLOCK_MONOTONIC);
    if (qv::rfw_start(stick) != 0) state.SkipWithError("bring-up failed");
    wall += qv::bench::now_s(CLOCK_MONOTONIC) - w0;
    // hello, serial, firmware and twelve checks: each a send step and a reply step; then the
    // evaluate and ready steps, after the quiet line of 500 ms
    floor += 0.500 + 0.020 * (2 * 15 + 2);
  }
  state.counters["bringup_vs_floor"] = wall / floor;
}
BENCHMARK(bringup_vs_floor)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qv::bench::bench_main(argc, argv); }
