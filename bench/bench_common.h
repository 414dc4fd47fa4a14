// What the benchmarks share: clocks and the program's main().
#pragma once

#include <benchmark/benchmark.h>
#include <pty.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "link/stick.h"
#include "platform/trace.h"
#include "serial/serial.h"

namespace qv::bench {

inline double now_s(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A pty whose master end this program plays itself, opened as the port of a Stick (no flow
// control: nobody raises CTS on a pty).
class PtyStick {
 public:
  PtyStick() {
    char name[64];
    int slave = -1;
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    close(slave);
    int err = 0;
    port_.reset(qv::ghw_serial_open(name, 230400, "N", 1, 0, &err));
    stick_.port = port_.get();
  }
  ~PtyStick() {
    stick_.port = nullptr;
    port_.reset();
    if (master_ >= 0) close(master_);
  }
  PtyStick(const PtyStick&) = delete;
  PtyStick& operator=(const PtyStick&) = delete;
  bool ok() const { return master_ >= 0 && port_; }
  int master() const { return master_; }
  qv::Stick& stick() { return stick_; }

 private:
  int master_ = -1;
  qv::SerialPortHolder port_;
  qv::Stick stick_;
};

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
