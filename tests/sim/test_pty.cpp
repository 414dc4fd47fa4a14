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

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

const Bytes kHello{0x02, 0x01, 0x00, 0x00, 0x03};
const Bytes kHelloReply{0x02, 0x41, 0x01, 0x00, 0x00, 0x42};

std::string read_link(const std::string& path) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(path, ec);
  return ec ? std::string() : target.string();
}

// Waits until the link names a pty other than `other`; empty after the time ran out.
std::string wait_for_link(const std::string& link, std::chrono::milliseconds limit,
                          const std::string& other = "") {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const std::string t = read_link(link);
    if (!t.empty() && t != other) return t;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

bool wait_for_no_link(const std::string& link, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (read_link(link).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qv-sim-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// qorvemo-sim as a child process; stopped with SIGTERM at the latest when this goes.
class SimProcess {
 public:
  SimProcess(const TempDir& dir, const std::string& scenario_json) : link_(dir.file("stick")) {
    const std::string scenario = dir.file("scenario.json");
    std::ofstream(scenario) << scenario_json;
    const std::string out = dir.file("sim.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{QV_SIM_EXE, "--scenario", scenario, "--link", link_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, QV_SIM_EXE, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~SimProcess() {
    if (pid_ > 0) stop();
  }
  const std::string& link() const { return link_; }
  pid_t pid() const { return pid_; }

  // SIGTERM; the exit status, or -1 when it did not end normally.
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // User plus system CPU time of the child so far, in clock ticks.
  long cpu_ticks() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
  }

 private:
  std::string link_;
  pid_t pid_ = -1;
};

bool contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Sends hello and reads for up to `limit`; true when the stick's reply came.
bool hello(qv::SerialPort* port, std::chrono::milliseconds limit = 1000ms) {
  uint32_t written = 0;
  if (qv::ghw_serial_write(port, kHello.data(), static_cast<uint32_t>(kHello.size()), &written) != 1 ||
      written != kHello.size())
    return false;
  Bytes got;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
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
    qv::SerialPort* port = qv::ghw_serial_open(sim.link().c_str(), 230400, "N", 1, 1, &err);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(hello(port));
    qv::ghw_serial_close(port);
    std::this_thread::sleep_for(100ms);
  }

  const long before = sim.cpu_ticks();
  std::this_thread::sleep_for(1000ms);
  const long used = sim.cpu_ticks() - before;
  RecordProperty("idle_cpu_ticks_per_second", static_cast<int>(used));
  EXPECT_LE(used, 5) << "an idle simulator must sleep, not spin";
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_TRUE(read_link(sim.link()).empty()) << "the link must go with the simulator";
}

TEST(SimOnPty, UnplugHangsUpAndTheLinkComesBackOnANewPty) {
  TempDir dir;
  SimProcess sim(dir, R"({"stick": {"fresh": false, "restart_ms": 100},
                          "faults": {"unplug": {"at_ms": 1500, "for_ms": 800}}})");
  const std::string first = wait_for_link(sim.link(), 5000ms);
  ASSERT_FALSE(first.empty());
  int err = -1;
  qv::SerialPort* port = qv::ghw_serial_open(sim.link().c_str(), 230400, "N", 1, 1, &err);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(hello(port));
  // Holding the old pty open keeps its number taken, so the new one must differ.
  const int pinned = open(first.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(pinned, 0);

  ASSERT_TRUE(wait_for_no_link(sim.link(), 3000ms)) << "the link stayed while unplugged";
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
  close(pinned);

  // The same SerialPort reopens the stable name by itself; the stick answers once restarted.
  bool answered = false;
  for (int attempt = 0; attempt < 10 && !answered; ++attempt) answered = hello(port, 300ms);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(port->handle_valid);
  qv::ghw_serial_close(port);
  EXPECT_EQ(sim.stop(), 0);
}

TEST(SimOnPty, AFileInTheWayOfTheLinkIsNeverReplaced) {
  TempDir dir;
  std::ofstream(dir.file("stick")) << "precious";
  SimProcess sim(dir, "{}");
  EXPECT_EQ(sim.wait_exit(), 1);
  std::ifstream in(dir.file("stick"));
  std::string content;
  in >> content;
  EXPECT_EQ(content, "precious");
}

}  // namespace
