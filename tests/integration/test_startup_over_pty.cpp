// The configurator's start-up and transport against qorvemo-sim on a real pseudo-terminal,
// in real time: the programs as a technician runs them, and the stick pulled out mid-session.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>

#include "link/frame.h"
#include "link/link.h"
#include "link/reply.h"
#include "link/state_machine.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "serial/serial.h"
#include "support/sim_process.h"

using namespace qv::test;

TEST(InfoOverPty, BringsAFreshStickUpAndPrintsItsIdentity) {
  TempDir dir;
  SimProcess sim(dir, R"({"stick": {"serial": "0x00C0FFEE", "firmware": "2.0.7", "fresh": true}})");
  ASSERT_FALSE(wait_for_link(sim.link(), 5000ms).empty());
  const ProgramRun r = run_program({QV_CLI_EXE, "info", "--port", sim.link(), "--trace"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "kervan USB-Stick [c0ffee] RF:2.0.7\n");
  // the fresh stick was rewritten, reset and checked again; the trace went to stderr only
  EXPECT_NE(r.err.find("RFreset due to "), std::string::npos);
  EXPECT_NE(r.err.find("RFWstate 255 -> 0"), std::string::npos);
  EXPECT_NE(r.err.find("RFWstate 32 -> 33"), std::string::npos);
}

TEST(InfoOverPty, AnUnopenablePortIsReportedWithItsMessage) {
  TempDir dir;
  const std::string missing = dir.file("no-such-stick");
  const ProgramRun r = run_program({QV_CLI_EXE, "--port", missing, "info"}, dir);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: Error with com " + missing + "\n\nThere is no such port: " + missing +
                       ". Is the stick plugged in?\n");
}

// A port this user may not open: the message says so and how to fix it. Root opens anything,
// so as root the program runs as nobody (setpriv), in a folder that nobody may enter.
TEST(InfoOverPty, APortWithoutPermissionSaysHowToGetIt) {
  TempDir dir;
  const std::string port = dir.file("ttyUSB7");
  std::FILE* made = std::fopen(port.c_str(), "w");
  ASSERT_NE(made, nullptr) << port << ": " << std::strerror(errno);
  std::fclose(made);
  ASSERT_EQ(chmod(port.c_str(), 0), 0);
  std::vector<std::string> args = {QV_CLI_EXE, "--port", port, "info"};
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
    // The build folder may lie where nobody cannot reach it: run a copy from the test folder.
    args[0] = dir.file("qorvemo");
    std::filesystem::copy_file(QV_CLI_EXE, args[0]);
    ASSERT_EQ(chmod(dir.file(".").c_str(), 0755), 0);
    args.insert(args.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  }
  const ProgramRun r = run_program(args, dir);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: Error with com " + port +
                       "\n\nPermission denied: this user may not open " + port +
                       ".\nInstall the udev rule 60-qorvemo.rules (the qorvemo package "
                       "installs it) and plug the stick in again, or add this user to the dialout "
                       "group (sudo usermod -aG dialout $USER) and log in again.\n");
}

// A stick port another program holds open: the message says it is busy.
TEST(InfoOverPty, APortHeldByAnotherProgramIsBusy) {
  TempDir dir;
  SimProcess sim(dir, R"({"stick": {"fresh": false}})");
  ASSERT_FALSE(wait_for_link(sim.link(), 5000ms).empty());
  int err = -1;
  const qv::SerialPortHolder held(qv::ghw_serial_open(sim.link().c_str(), 230400, "N", 1, 1, &err));
  ASSERT_NE(held, nullptr);
  const ProgramRun r = run_program({QV_CLI_EXE, "--port", sim.link(), "info"}, dir);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "ERROR: Error with com " + sim.link() +
                       "\n\nThe port is busy: another program has " + sim.link() +
                       " open. Close that program, then start again.\n");
}

TEST(InfoOverPty, ASilentLineEndsInTheBringUpMessage) {
  TempDir dir;
  // a stick that never answers: bring-up gives up after its 501 steps (about 10 s)
  SimProcess sim(dir, R"({"stick": {"fresh": false}, "faults": {"silent_commands": 100000}})");
  ASSERT_FALSE(wait_for_link(sim.link(), 5000ms).empty());
  const ProgramRun r = run_program({QV_CLI_EXE, "info", "--port", sim.link()}, dir);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "ERROR: Error -1 Setting up RF Stick on " + sim.link() + "\n");
}

// The stick is pulled out while the port is open: reads and writes fail and say so, each call
// tries one reopen, and when the stick is back under the same name the link works again.
TEST(ReconnectOverPty, ReadsAndWritesFailThenTheSamePortWorksAgain) {
  TempDir dir;
  SimProcess sim(dir, R"({"stick": {"fresh": false, "restart_ms": 100},
                          "faults": {"unplug": {"at_ms": 1500, "for_ms": 1000}}})");
  const std::string first = wait_for_link(sim.link(), 5000ms);
  ASSERT_FALSE(first.empty());
  int err = -1;
  // Owned here, so that a failed assertion's early return still closes the port.
  const qv::SerialPortHolder port(qv::ghw_serial_open(sim.link().c_str(), 230400, "N", 1, 1, &err));
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(err, 0);
  qv::Stick stick(port.get());
  qv::TraceCapture trace;
  const uint8_t hello[] = {0x02, 0x01, 0x00, 0x00};
  auto hello_answered = [&] {
    if (qv::rfw_send_raw(stick, hello, sizeof hello, 0, 0, qv::kStateOutside) != 0) return false;
    return qv::rfw_wait_stick_reply(stick, 0x41, 300, "RX %u: ") == 0;
  };
  ASSERT_TRUE(hello_answered());

  ASSERT_TRUE(wait_for_no_link(sim.link(), 3000ms));
  // the loss: a read sees the hang-up, closes for reconnect; the next calls try once each
  uint8_t buf[100];
  uint32_t n = 0;
  EXPECT_EQ(qv::ghw_serial_read(stick.port, buf, sizeof buf, &n), 0);
  EXPECT_EQ(qv::ghw_serial_write(stick.port, hello, sizeof hello, &n), 0);
  EXPECT_EQ(qv::ghw_serial_read(stick.port, buf, sizeof buf, &n), 0);
  const std::string name = sim.link();
  EXPECT_NE(trace.text().find("close for reconnect Serial " + name + ", Lasterr 5"),
            std::string::npos)
      << trace.text();
  // one reopen attempt for each call after the loss, each failing while the stick is away
  const std::string failed_reopen = "try reconnect Serial " + name + " = -1";
  size_t attempts = 0;
  for (size_t at = trace.text().find(failed_reopen); at != std::string::npos;
       at = trace.text().find(failed_reopen, at + 1))
    ++attempts;
  EXPECT_EQ(attempts, 2u) << trace.text();

  ASSERT_FALSE(wait_for_link(sim.link(), 3000ms).empty());  // perhaps the same pty number
  trace.clear();
  bool answered = false;
  for (int attempt = 0; attempt < 10 && !answered; ++attempt) answered = hello_answered();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(
      std::regex_search(trace.text(), std::regex("try reconnect Serial " + name + " = [0-9]+")))
      << trace.text();
}
