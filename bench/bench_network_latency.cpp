// Which operations survive a slow network: each operation of the CLI run through a relay that
// holds every byte 0, 5, 20, 50 and 100 ms each way (tests/support/tcp_relay.h), in front of
// the tests' ser2net gateway, over RFC 2217 (the link widens its reply windows by the round
// trip the gateway's answers show) and over raw TCP (nothing to measure, the local windows).
// Prints a table, one row per mode and delay: for each operation "ok" and its seconds, or
// the exit status it failed with. A measurement, not a benchmark to track: a few minutes.
//
//   build/bench/bench_network_latency [DELAY_MS...]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/firmware.h"
#include "platform/byte_order.h"
#include "support/firmware_image.h"
#include "support/sim_process.h"
#include "support/tcp_relay.h"

namespace {

namespace fs = std::filesystem;
using qv::test::ProgramRun;
using qv::test::TempDir;

struct Operation {
  const char* name;
  std::vector<std::string> args;  // after --port NAME
};

// A firmware file of 24 blocks, written into the test's folder.
std::string write_firmware(const TempDir& dir) {
  return qv::test::write_valid_image(dir.file("app.vfw"), 24);
}

std::string port_of(const fs::path& state, const char* which) {
  std::ifstream in(state / which);
  std::string p;
  in >> p;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> delays = {0, 5, 20, 50, 100};
  if (argc > 1) {
    delays.clear();
    for (int i = 1; i < argc; ++i) delays.push_back(static_cast<uint32_t>(std::atoi(argv[i])));
  }
  TempDir dir;
  // ser2net runs as nobody when this runs as root: it must reach the gateway's folder.
  fs::permissions(dir.file(""), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  const fs::path state = dir.file("gateway");
  const std::string script = QV_GATEWAY_SCRIPT;
  const std::string start =
      script + " start " + state.string() + " " + QV_SIM_EXE + " " + QV_GATEWAY_SCENARIO + " >&2";
  if (std::system(start.c_str()) != 0 || port_of(state, "rfc2217_port").empty()) {
    std::fprintf(stderr, "no ser2net gateway (install ser2net)\n");
    return 1;
  }
  const std::string firmware = write_firmware(dir);
  const std::string log = dir.file("sensor.log");
  const std::vector<Operation> ops = {
      {"bring-up", {"info"}},
      {"scan", {"scan"}},
      {"settings read", {"settings", "0a000001"}},
      {"settings write", {"settings", "0a000001", "--set", "left_sensitivity=9"}},
      {"log 2 s", {"log", "0a000001", "--seconds", "2", "--file", log}},
      {"channel scan", {"channel-scan"}},
      {"flash 24 blocks", {"flash", firmware, "0a000001", "--restart-wait", "1"}},
  };
  std::printf("| mode | delay each way |");
  for (const Operation& op : ops) std::printf(" %s |", op.name);
  std::printf("\n|---|---|");
  for (size_t i = 0; i < ops.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (const char* mode : {"rfc2217", "socket"}) {
    const std::string upstream =
        port_of(state, std::strcmp(mode, "rfc2217") == 0 ? "rfc2217_port" : "raw_port");
    for (const uint32_t delay : delays) {
      qv::test::TcpRelay relay("127.0.0.1", static_cast<uint16_t>(std::stoi(upstream)), delay);
      const std::string name = std::string(mode) + "://127.0.0.1:" + std::to_string(relay.port());
      std::printf("| %s | %u ms |", mode, delay);
      std::fflush(stdout);
      for (const Operation& op : ops) {
        std::vector<std::string> args = {QV_CLI_EXE, "--port", name};
        args.insert(args.end(), op.args.begin(), op.args.end());
        const auto t0 = std::chrono::steady_clock::now();
        const ProgramRun r = qv::test::run_program(args, dir);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (r.status == 0) {
          std::printf(" ok %.1f s |", s);
        } else {
          std::printf(" fails (%d) |", r.status);
        }
        std::fflush(stdout);
      }
      std::printf("\n");
    }
  }
  std::system((script + " stop " + state.string()).c_str());
  return 0;
}
