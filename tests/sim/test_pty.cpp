// qorvemo-sim on a real pseudo-terminal, in real time, reached through the configurator's own
// serial transport (ghw_serial_* with the termios backend).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/serial.h"
#include "support/sim_process.h"


namespace {

using namespace qv::test;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// The last byte is the XOR of the ones before it: 0x02 ^ 0x41 ^ 0x01 gives 0x42 in the reply,
// where a plain sum would give 0x44. The reply's type is the request's with 0x40 set.
const Bytes kHello{0x02, 0x01, 0x00, 0x00, 0x03};
const Bytes kHelloReply{0x02, 0x41, 0x01, 0x00, 0x00, 0x42};

bool contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Sends hello and reads for up to `limit`; true when the stick's reply came.
bool hello(qv::SerialPort* port, std::chrono::milliseconds limit = 1000ms) {
  uint32_t written = 0;
  if (qv::ghw_serial_write(port, kHello.data(), static_cast<uint32_t>(kHello.size()), &written) != 1 ||
      written != kHello.size())
    return false;
  // Collects across reads, because the six bytes may arrive in pieces or behind other bytes;
  // contains() therefore looks anywhere in it.
  Bytes got;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // The short wait keeps the loop from spinning and brings it back to the deadline, which is
    // checked only between passes.
    qv::ghw_serial_wait_input(port, 20);
    uint8_t buf[100];
    uint32_t n = 0;
    if (qv::ghw_serial_read(port, buf, sizeof buf, &n) == 1) got.insert(got.end(), buf, buf + n);
    if (contains(got, kHelloReply)) return true;
  }
  return false;
}

TEST(SimOnPty, HelloOverTheLinkWhileClientsComeAndGoAndIdleCostsNoCpu) {
  TempDir dir;
  SimProcess sim(dir, R"({"stick": {"fresh": false}})");
  ASSERT_GT(sim.pid(), 0);
  const std::string target = wait_for_link(sim.link(), 5000ms);
  ASSERT_FALSE(target.empty()) << "no link appeared";
  EXPECT_EQ(target.rfind("/dev/pts/", 0), 0u) << target;

  // The master must not hang up between clients: open, talk, close, twice.
  for (int client = 0; client < 2; ++client) {
    SCOPED_TRACE(client);
    int err = -1;
    // Scoped to the loop body: leaving it closes the port, so the second pass is a new client of
    // the same running simulator.
    const qv::SerialPortHolder port(
        qv::ghw_serial_open(sim.link().c_str(), 230400, "N", 1, 1, &err));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(hello(port.get()));
    std::this_thread::sleep_for(100ms);
  }

  // Both samples fall after the last client has gone, so the difference is the cost of one idle
  // second.
  const long before = sim.cpu_ticks();
  std::this_thread::sleep_for(1000ms);
  const long used = sim.cpu_ticks() - before;
  RecordProperty("idle_cpu_ticks_per_second", static_cast<int>(used));
  EXPECT_LE(used, 5) << "an idle simulator must sleep, not spin";
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_TRUE(read_link(sim.link()).empty()) << "the link must go with the simulator";
}

// The unplug comes at 1500 ms, so the open, the first hello and the pinning have to be done before
// that; the link then stays away for 800 ms.
TEST(SimOnPty, UnplugHangsUpAndTheLinkComesBackOnANewPty) {
  TempDir dir;
  SimProcess sim(dir, R"({"stick": {"fresh": false, "restart_ms": 100},
                          "faults": {"unplug": {"at_ms": 1500, "for_ms": 800}}})");
  const std::string first = wait_for_link(sim.link(), 5000ms);
  ASSERT_FALSE(first.empty());
  int err = -1;
  const qv::SerialPortHolder holder(
      qv::ghw_serial_open(sim.link().c_str(), 230400, "N", 1, 1, &err));
  qv::SerialPort* port = holder.get();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(hello(port));
  // Holding the old pty open keeps its number taken, so the new one must differ.
  const int pinned = open(first.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(pinned, 0);

  ASSERT_TRUE(wait_for_no_link(sim.link(), 3000ms)) << "the link stayed while unplugged";
  // poll() reports POLLHUP whether asked for or not, so requesting POLLIN is enough to see the
  // hangup on the pinned descriptor.
  pollfd pfd{pinned, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 1000), 1);
  EXPECT_TRUE(pfd.revents & POLLHUP);
  uint8_t buf[16];
  uint32_t n = 0;
  qv::ghw_serial_wait_input(port, 10);
  EXPECT_EQ(qv::ghw_serial_read(port, buf, sizeof buf, &n), 0);
  EXPECT_FALSE(port->handle_valid);

  const std::string second = wait_for_link(sim.link(), 3000ms, first);
  ASSERT_FALSE(second.empty()) << "the link did not come back";
  EXPECT_NE(second, first);
  // Released only after the comparison: freed earlier, the number could be handed out again and
  // both names would match.
  close(pinned);

  // The same SerialPort reopens the stable name by itself; the stick answers once restarted.
  bool answered = false;
  // The stick takes 100 ms to restart, so an early miss is no failure; the first reply ends the
  // tries.
  for (int attempt = 0; attempt < 10 && !answered; ++attempt) answered = hello(port, 300ms);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(port->handle_valid);
  EXPECT_EQ(sim.stop(), 0);
}

TEST(SimOnPty, AFileInTheWayOfTheLinkIsNeverReplaced) {
  TempDir dir;
  // The temporary stream is destroyed at the end of this statement, so the text is in the file
  // before the simulator starts.
  std::ofstream(dir.file("stick")) << "precious";
  SimProcess sim(dir, "{}");
  EXPECT_EQ(sim.wait_exit(), 1);
  std::ifstream in(dir.file("stick"));
  std::string content;
  in >> content;
  EXPECT_EQ(content, "precious");
}

}  // namespace
