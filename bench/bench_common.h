// What the benchmarks share: clocks and the program's main().
#pragma once

#include <benchmark/benchmark.h>

#include <csignal>
#include <ctime>

#include "platform/trace.h"

namespace qv::bench {

inline double now_s(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The trace is dropped (it would measure the terminal), and SIGUSR1 only interrupts the
// served stick's wait (see sim_server.h).
inline int bench_main(int argc, char** argv) {
  std::signal(SIGUSR1, [](int) {});
  qv::set_trace_sink(qv::trace_sink_discard());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace qv::bench
