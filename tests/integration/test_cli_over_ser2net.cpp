// qorvemo through ser2net, as a technician reaches a stick on a roadside gateway: every
// operation over RFC 2217 and over raw TCP, the connection dropped mid-operation, and gateways
// that refuse or never answer.
//
// The gateway is the CTest fixture ser2net_gateway (ser2net_gateway.sh): qorvemo-sim on a pty
// served by ser2net on loopback; its state folder holds the two ports. The tests share the one
// simulated stick and its sensors, one at a time (a resource lock), as a gateway serves one
// technician at a time.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "firmware/firmware.h"
#include "integration/ser2net_gateway.h"
#include "link/result_codes.h"
#include "platform/byte_order.h"
#include "platform/socket.h"
#include "support/firmware_image.h"
#include "support/sim_process.h"
#include "support/tcp_relay.h"

using namespace qv::test;

namespace {

// A firmware file of 24 blocks, written into the test's folder.
std::string write_firmware(const TempDir& dir) {
  return write_valid_image(dir.file("app.vfw"), 24);
}

// qorvemo running in the background, for the tests that pull the network from under it.
class RunningProgram {
 public:
  RunningProgram(std::vector<std::string> args, const TempDir& dir)
      : out_(dir.file("bg.out")), err_(dir.file("bg.err")) {
    env_text_ = {"XDG_CONFIG_HOME=" + dir.file("config"), "HOME=" + dir.file("home")};
    std::vector<char*> env;
    for (auto& e : env_text_) env.push_back(e.data());
    env.push_back(nullptr);
    pid_ = spawn_redirected(std::move(args), out_, err_, env.data());
  }
  ~RunningProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait_exit_status(pid_);
    }
  }
  // Waits until stderr shows `text`; false after the limit.
  bool wait_for_err(const std::string& text, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (file_text(err_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The exit status, or -2 when it had not ended within the limit (then it is killed).
  int finish(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -2;
  }
  std::string err() const { return file_text(err_); }

 private:
  std::string out_, err_;
  std::vector<std::string> env_text_;
  pid_t pid_ = -1;
};

class ThroughSer2net : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { REQUIRE_GATEWAY(); }
  std::string port_name() const { return gateway_port_name(GetParam()); }
  ProgramRun qorvemo(std::vector<std::string> args) {
    args.insert(args.begin(), {QV_CLI_EXE, "--port", port_name()});
    return run_program(args, dir);
  }
  TempDir dir;
};

TEST_P(ThroughSer2net, InfoBringsTheStickUp) {
  const ProgramRun r = qorvemo({"info"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("kervan USB-Stick [", 0), 0u) << r.out;
}

TEST_P(ThroughSer2net, ScanFindsTheSensorsOfTheChannel) {
  const ProgramRun r = qorvemo({"scan", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto list = nlohmann::json::parse(r.out);
  ASSERT_EQ(list.size(), 2u) << r.out;
  EXPECT_EQ(list[0]["address"], "0a000002");
  EXPECT_EQ(list[1]["address"], "0a000001");
}

TEST_P(ThroughSer2net, ASettingWrittenIsReadBack) {
  const std::string value = std::strcmp(GetParam(), "rfc2217") == 0 ? "11" : "13";
  ProgramRun r = qorvemo({"settings", "0a000001", "--set", "left_sensitivity=" + value});
  ASSERT_EQ(r.status, 0) << r.err;
  r = qorvemo({"settings", "0a000001", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["left_sensitivity"], std::stoi(value));
}

TEST_P(ThroughSer2net, ALogIsRecordedAndTheStickAnswersAfterIt) {
  const std::string file = dir.file("sensor.log");
  const ProgramRun r = qorvemo({"log", "0a000001", "--seconds", "1", "--file", file});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = file_text(file);
  EXPECT_EQ(log.rfind("Logging started ", 0), 0u) << log;
  EXPECT_NE(log.find("\nLogging ended "), std::string::npos);
  EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 2 + 10) << log;
  EXPECT_EQ(qorvemo({"identify", "0a000001", "--no-scan"}).status, 0);
}

TEST_P(ThroughSer2net, AChannelScanHearsTheSensorOnItsOwnChannel) {
  const ProgramRun r = qorvemo({"channel-scan", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("0b000003"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"strongest\": \"0a000002\""), std::string::npos) << r.out;
}

TEST_P(ThroughSer2net, FirmwareIsFlashedAndConfirmed) {
  const std::string path = write_firmware(dir);
  const ProgramRun r = qorvemo({"flash", path, "0a000001", "--restart-wait", "1", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto outcome = nlohmann::json::parse(r.out);
  EXPECT_EQ(outcome["confirmed"], true);
  EXPECT_EQ(outcome["sensors"][0]["after"]["firmware"], "3.4.0_320");
  EXPECT_NE(r.err.find("Blk 0023 of 0024  100 %"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, ThroughSer2net, ::testing::Values("rfc2217", "socket"),
                         [](const auto& info) { return std::string(info.param); });

// The connection reset under a running operation (the relay between qorvemo and ser2net lets
// go of both sides): the operation ends as with a stick pulled out, at once and with its
// failure, and the next run works through the same gateway.
TEST(DroppedGateway, AScanOrAFlashEndsCleanlyAsALostDevice) {
  REQUIRE_GATEWAY();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* mid_operation;       // on stderr once the operation is under way
    std::chrono::milliseconds then;  // how much later the drop comes
  };
  TempDir dir;
  const std::string firmware = write_firmware(dir);
  const Case cases[] = {
      {"scan", {"scan", "--trace"}, "RFWstate 32 -> 33", 100ms},
      {"flash", {"flash", firmware, "0a000002", "--restart-wait", "1"}, "Blk 0000 of 0024", 300ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TcpRelay relay("127.0.0.1", gateway_port("rfc2217_port"), 0);
    ASSERT_TRUE(relay.listening());
    std::vector<std::string> args = {QV_CLI_EXE, "--port", url("rfc2217", relay.port())};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunningProgram run(args, dir);
    ASSERT_TRUE(run.wait_for_err(c.mid_operation, 20s)) << run.err();
    std::this_thread::sleep_for(c.then);
    relay.drop();
    const int status = run.finish(20s);
    EXPECT_EQ(status, qv::kReadFailed) << "not ended as a lost device\n" << run.err();
    EXPECT_NE(run.err().find("ERROR: Error " + std::to_string(qv::kReadFailed)), std::string::npos)
        << run.err();
  }
  // The sensor left in its bootloader by the broken flash still answers a scan.
  const ProgramRun r = run_program(
      {QV_CLI_EXE, "--port", url("rfc2217", gateway_port("rfc2217_port")), "scan"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(UnreachableGateway, ARefusingGatewayIsNamedInTheMessage) {
  qv::SocketHandle s = qv::kNoSocket;
  uint16_t port = 0;
  ASSERT_EQ(qv::tcp_listen_loopback(0, &s, &port), 0);
  qv::socket_close(s);  // nothing listens there now
  TempDir dir;
  const std::string name = url("rfc2217", port);
  const ProgramRun r = run_program({QV_CLI_EXE, "--port", name, "info"}, dir);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("127.0.0.1:" + std::to_string(port) + " refused the connection"),
            std::string::npos)
      << r.err;
}

// rfc2217:// for ser2net's raw port: the stick's tty gets our Telnet offer as data and nothing
// Telnet comes back. The message keeps its first line and says that socket:// may be meant; the
// stick behind it answers at once through that name.
TEST(UnreachableGateway, AnRfc2217NameForTheRawPortSaysSocketMayBeMeant) {
  REQUIRE_GATEWAY();
  TempDir dir;
  const uint16_t raw = gateway_port("raw_port");
  const std::string where = "127.0.0.1:" + std::to_string(raw);
  const ProgramRun r = run_program({QV_CLI_EXE, "--port", url("rfc2217", raw), "info"}, dir);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err.rfind("ERROR: Error with com rfc2217://" + where + "\n\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("does not speak RFC 2217"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("socket://" + where + " may be meant"), std::string::npos) << r.err;
  const ProgramRun ok = run_program({QV_CLI_EXE, "--port", url("socket", raw), "info"}, dir);
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// A gateway that takes the connection and then says nothing (a raw port named as RFC 2217, a
// hung server): the settings get no answer, and the start-up ends within the bound.
TEST(UnreachableGateway, AGatewayThatNeverAnswersEndsTheStartUpInTime) {
  qv::SocketHandle s = qv::kNoSocket;
  uint16_t port = 0;
  ASSERT_EQ(qv::tcp_listen_loopback(0, &s, &port), 0);
  TempDir dir;
  const auto t0 = std::chrono::steady_clock::now();
  const ProgramRun r = run_program({QV_CLI_EXE, "--port", url("rfc2217", port), "info"}, dir);
  const auto took = std::chrono::steady_clock::now() - t0;
  qv::socket_close(s);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_LT(took, 10s);
}

}  // namespace
