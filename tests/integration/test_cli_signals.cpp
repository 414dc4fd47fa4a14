// qorvemo interrupted by a signal against qorvemo-sim on a pseudo-terminal: whatever the
// operation and whenever the signal comes, the program ends with a defined exit status and
// leaves the stick as the operation's own end leaves it, so that the next `qorvemo` brings it
// up at once (no escape, no timeout, no parameter rewritten) on the configurator's channel.
// Each case is its own test, so CTest runs them side by side.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_process.h"

using namespace qv::test;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kScenario = R"({
  "seed": 11,
  "stick": {"fresh": false},
  "sensors": [
    {"address": "0x0A000001", "rssi": 50, "log_lines_per_second": 20},
    {"address": "0x0A000002", "rssi": 80},
    {"address": "0x0B000003", "rssi": 70, "channel": 2}
  ]
})";

enum class Operation { kLog, kKillLoggings, kChannelScan };
enum class Moment { kEarly, kMid };

struct Case {
  Operation operation;
  Moment moment;
  int signal_number;
};

const char* operation_name(Operation o) {
  switch (o) {
    case Operation::kLog:
      return "log";
    case Operation::kKillLoggings:
      return "kill_loggings";
    case Operation::kChannelScan:
      return "channel_scan";
  }
  return "";
}

// What starts a case's clock: a line of the trace or of the status (--trace --verbose), and how
// long after it the signal goes.
struct Trigger {
  const char* text;
  std::chrono::milliseconds delay;
};

Trigger trigger_for(Operation o, Moment m) {
  using std::chrono::milliseconds;
  switch (o) {
    case Operation::kLog:  // early: the logging request is on its way; mid: recording
      return m == Moment::kEarly ? Trigger{"Sending: Start Logging\n", milliseconds(0)}
                                 : Trigger{"Now logging: to file", milliseconds(300)};
    case Operation::kKillLoggings:  // early: broadcast addressing asked; mid: transparent
      return m == Moment::kEarly ? Trigger{"RFWtx 7: 02 11 02 00 13 00", milliseconds(0)}
                                 : Trigger{"PLEN 5 RX 5b", milliseconds(0)};
    case Operation::kChannelScan:  // early: the first channel; mid: a few channels in
      return m == Moment::kEarly ? Trigger{"Checking RF channel 0\n", milliseconds(100)}
                                 : Trigger{"Checking RF channel 3\n", milliseconds(100)};
  }
  return {"", milliseconds(0)};
}

// How long the operation may take from the signal to its end: logging ends as End does (end
// byte, 100 ms, leaving transparent mode); kill-loggings runs to its end (at most about 3.2 s
// of waits when the stick is slow); the channel scan finishes the channel it is on (500 ms)
// and tunes back. Each with room for a loaded machine.
std::chrono::milliseconds end_limit(Operation o) {
  switch (o) {
    case Operation::kLog:
      return std::chrono::milliseconds(3000);
    case Operation::kKillLoggings:
      return std::chrono::milliseconds(4000);
    case Operation::kChannelScan:
      return std::chrono::milliseconds(2500);
  }
  return std::chrono::milliseconds(0);
}

std::string case_text(const Case& c) {
  return std::string(operation_name(c.operation)) +
         (c.moment == Moment::kEarly ? "_early_" : "_mid_") +
         (c.signal_number == SIGINT    ? "INT"
          : c.signal_number == SIGTERM ? "TERM"
                                       : "HUP");
}

std::string case_name(const testing::TestParamInfo<Case>& info) { return case_text(info.param); }

void PrintTo(const Case& c, std::ostream* os) { *os << case_text(c); }

// qorvemo running as a child, with its output in files and an empty settings home.
class Child {
 public:
  Child(const TempDir& dir, const std::string& link, std::vector<std::string> args)
      : out_(dir.file("child.out")), err_(dir.file("child.err")) {
    args.insert(args.begin(), {QV_CLI_EXE, "--port", link, "--trace", "--verbose"});
    env_text_ = {"XDG_CONFIG_HOME=" + dir.file("config"), "HOME=" + dir.file("home")};
    for (auto& e : env_text_) env_.push_back(e.data());
    env_.push_back(nullptr);
    pid_ = spawn_redirected(args, out_, err_, env_.data());
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  std::string err() const { return file_text(err_); }
  std::string out() const { return file_text(out_); }

  // Waits until stderr shows `text`; false after the limit or when the child ended first.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (err().find(text) != std::string::npos) return true;
      if (ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void signal(int signal_number) const { kill(pid_, signal_number); }

  // The wait status once the child ended within the limit.
  std::optional<int> wait_end(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (ended()) return status_;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

 private:
  bool ended() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

  std::string out_, err_;
  std::vector<std::string> env_text_;
  std::vector<char*> env_;
  pid_t pid_ = -1;
  int status_ = 0;
};

class CliSignals : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(wait_for_link(sim.link(), std::chrono::seconds(5)).empty());
  }

  std::vector<std::string> args_for(Operation o) const {
    switch (o) {
      case Operation::kLog:
        return {"log", "0a000001", "--no-scan", "--file", log_file};
      case Operation::kKillLoggings:
        return {"kill-loggings"};
      case Operation::kChannelScan:
        return {"channel-scan", "--json"};
    }
    return {};
  }

  // How long `info` takes on a stick that nothing disturbed, on this machine under its load
  // now (a sanitizer build starts slowly).
  Clock::duration undisturbed_info() {
    const auto start = Clock::now();
    const ProgramRun info = run_program({QV_CLI_EXE, "--port", sim.link(), "info"}, dir);
    EXPECT_EQ(info.status, 0) << info.err;
    return Clock::now() - start;
  }

  // The next run finds the stick in command mode with its parameters as bring-up wants them,
  // on the configurator's channel, and quickly: within twice the time of a run on an
  // undisturbed stick and a second, where a stick left in transparent mode or on another
  // channel costs reply windows and a reset.
  void expect_stick_usable_at_once() {
    const auto start = Clock::now();
    const ProgramRun info = run_program({QV_CLI_EXE, "--port", sim.link(), "--trace", "info"}, dir);
    const auto took = Clock::now() - start;
    EXPECT_EQ(info.status, 0) << info.err;
    const auto baseline = undisturbed_info();
    EXPECT_LT(took, 2 * baseline + std::chrono::seconds(1))
        << "undisturbed: " << std::chrono::duration<double>(baseline).count() << " s";
    EXPECT_EQ(info.err.find("RXtimeout"), std::string::npos) << "the stick did not answer hello";
    EXPECT_EQ(info.err.find("ERR "), std::string::npos) << info.err;
    EXPECT_EQ(info.err.find("RFreset due to"), std::string::npos) << "a parameter was left changed";

    const ProgramRun scan = run_program({QV_CLI_EXE, "--port", sim.link(), "scan", "--json"}, dir);
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(nlohmann::json::parse(scan.out).size(), 2u) << "not on channel 0: " << scan.out;
  }

  TempDir dir;
  SimProcess sim{dir, kScenario};
  const std::string log_file = dir.file("sensor.log");
};

TEST_P(CliSignals, TheOperationEndsAsItsOwnEndDoesAndTheStickIsUsableAtOnce) {
  const Case c = GetParam();
  Child child(dir, sim.link(), args_for(c.operation));
  ASSERT_TRUE(child.started());
  const Trigger trigger = trigger_for(c.operation, c.moment);
  ASSERT_TRUE(child.wait_for(trigger.text, std::chrono::seconds(10))) << child.err();
  std::this_thread::sleep_for(trigger.delay);
  child.signal(c.signal_number);
  const auto signalled = Clock::now();

  const std::optional<int> status = child.wait_end(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "still running 30 s after the signal";
  const auto took = Clock::now() - signalled;
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << child.err();
  EXPECT_LT(took, end_limit(c.operation)) << child.err();

  const std::string err = child.err();
  switch (c.operation) {
    case Operation::kLog: {
      EXPECT_NE(err.find("Info: Logging finished"), std::string::npos) << err;
      const std::string log = file_text(log_file);
      EXPECT_NE(log.find("\nLogging ended "), std::string::npos) << log;
      break;
    }
    case Operation::kKillLoggings:
      EXPECT_NE(err.find("Info: Kill-loggings broadcasted"), std::string::npos) << err;
      break;
    case Operation::kChannelScan: {
      // Stopped after the channel it was on: a few channels later at most, not all 39.
      const char* later =
          c.moment == Moment::kEarly ? "Checking RF channel 3\n" : "Checking RF channel 6\n";
      EXPECT_EQ(err.find(later), std::string::npos) << "the scan went on after the signal";
      EXPECT_NE(err.find("Info: Done, see list"), std::string::npos) << err;
      EXPECT_TRUE(nlohmann::json::accept(child.out())) << child.out();
      break;
    }
  }
  expect_stick_usable_at_once();
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (Operation o : {Operation::kLog, Operation::kKillLoggings, Operation::kChannelScan})
    for (Moment m : {Moment::kEarly, Moment::kMid})
      for (int s : {SIGINT, SIGTERM, SIGHUP}) cases.push_back({o, m, s});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(OperationMomentSignal, CliSignals, testing::ValuesIn(all_cases()),
                         case_name);

// A second signal does not wait for the first one's orderly end.
TEST(CliSecondSignal, EndsTheProgramAtOnceWithTheSignal) {
  TempDir dir;
  SimProcess sim{dir, kScenario};
  ASSERT_FALSE(wait_for_link(sim.link(), std::chrono::seconds(5)).empty());
  Child child(dir, sim.link(), {"log", "0a000001", "--no-scan", "--file", dir.file("x.log")});
  ASSERT_TRUE(child.wait_for("Now logging: to file", std::chrono::seconds(10))) << child.err();
  child.signal(SIGINT);
  ASSERT_TRUE(child.wait_for("End logging", std::chrono::seconds(3))) << child.err();
  child.signal(SIGINT);
  const std::optional<int> status = child.wait_end(std::chrono::milliseconds(500));
  ASSERT_TRUE(status.has_value()) << "still running after the second signal";
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGINT);
}

}  // namespace
