// The Windows figures of bench_link and bench_sensor, for the Win32 backend on a COM port. Runs
// under Wine through tests/serial/wine_pty_peer.py, which holds the pty behind the port:
//   wait_cpu_share  CPU time of this thread during a 1000 ms reply wait with nothing arriving,
//                   against the wall time (a busy loop would be 1.0); three waits
//   ack_latency     from the moment the sensor's acknowledgement is written to the pty to the
//                   moment sensor_command returns: median and slowest of 30 rounds, in ms. The
//                   peer notes the moment on CLOCK_MONOTONIC_RAW, the clock Wine's performance
//                   counter counts in 100 ns units, so the two moments compare directly.
// clang-format off
#include <winsock2.h>  // before windows.h, for the peer connection
#include <windows.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/reply.h"
#include "platform/trace.h"
#include "sensor/command.h"
#include "sensor/device_list.h"
#include "serial/serial.h"
#include "support/wine_pty_device.h"

namespace {

int64_t counter_100ns() {
  LARGE_INTEGER c, f;
  QueryPerformanceCounter(&c);
  QueryPerformanceFrequency(&f);
  return static_cast<int64_t>(c.QuadPart * (10'000'000.0 / static_cast<double>(f.QuadPart)));
}

double thread_cpu_s() {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  const auto s = [](const FILETIME& f) {
    return static_cast<double>(uint64_t{f.dwHighDateTime} << 32 | f.dwLowDateTime) / 1e7;
  };
  return s(kernel) + s(user);
}

double wait_cpu_share(qv::Stick& stick) {
  double cpu = 0, wall = 0;
  for (int i = 0; i < 3; ++i) {
    const int64_t w0 = counter_100ns();
    const double c0 = thread_cpu_s();
    qv::rfw_wait_reply(stick, 1000, 0x73);
    wall += static_cast<double>(counter_100ns() - w0) / 1e7;
    cpu += thread_cpu_s() - c0;
  }
  return cpu / wall;
}

// The sensor 0x50000001 acknowledges every command 23 to 37 ms after the request came.
std::vector<double> ack_latencies_ms(qv::Stick& stick, qv::WinePtyDevice& device, int rounds) {
  const qv::DeviceRecord sensor{.address = 0x50000001};
  std::string ack = {0x02, char(0x84), 8, 0, 0x01, 0x00, 0x00, 0x50, 60, char(0x85), 0x00, 0x03};
  char check = 0;
  for (const char b : ack) check = static_cast<char>(check ^ b);
  ack += check;
  std::vector<double> latencies;
  for (int i = 0; i < rounds; ++i) {
    // 02 07 L L addr pin payload(14) check
    if (!device.answer(23 + 7 * (i % 3), 26, ack)) break;
    const int rc = qv::sensor_command(stick, &sensor, 3, 5, 0xAA, 0x55, 0, 0);
    const int64_t returned = counter_100ns();
    if (rc == 0)
      latencies.push_back(static_cast<double>(returned - device.written_at_100ns()) / 1e4);
  }
  std::sort(latencies.begin(), latencies.end());
  return latencies;
}

}  // namespace

int main() {
  qv::set_trace_sink(qv::trace_sink_discard());
  qv::WinePtyDevice device;
  if (!device.ready() || !device.plug()) {
    std::fprintf(stderr, "run this program through wine_pty_peer.py\n");
    return 2;
  }
  int err = 0;
  const qv::SerialPortHolder port(
      qv::ghw_serial_open(device.com().c_str(), 230400, "N", 1, 1, &err));
  if (!port || err != 0) {
    std::fprintf(stderr, "cannot open %s\n", device.com().c_str());
    return 2;
  }
  qv::Stick stick(port.get());
  std::printf("wait_cpu_share %.4f\n", wait_cpu_share(stick));
  const std::vector<double> ack = ack_latencies_ms(stick, device, 30);
  if (ack.empty()) {
    std::printf("ack_latency no acknowledgement came through\n");
  } else {
    std::printf("ack_latency median_ms %.3f max_ms %.3f rounds %zu\n", ack[ack.size() / 2],
                ack.back(), ack.size());
  }
  return ack.empty() ? 1 : 0;
}
