// The fixture of the `qorvemo` tests that run in-process: run_cli with an argv against the
// simulated stick (virtual time) with the simulator's sensors behind it, the stored settings
// and the default ledger in a sandbox of the test's own (cli_sandbox.h: posix/ or win32/, as
// the build chooses).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/recorded_sensors.h"
#include "cli/run_cli.h"
#include "cli_sandbox.h"
#include "firmware/firmware.h"
#include "platform/byte_order.h"
#include "sim/sim_port.h"
#include "support/scratch_file.h"

namespace qv::cli_test {

constexpr uint32_t kNear = 0x0012AB34;
constexpr uint32_t kFar = 0xCAFE0001;
constexpr uint32_t kBoot = 0x00B0071D;

inline std::string slurp(std::FILE* f) {
  std::string text;
  std::rewind(f);
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += static_cast<char>(c);
  return text;
}

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Result {
  int rc = -100;
  std::string out;
  std::string err;
};

class Cli : public ::testing::Test, protected CliSandbox {
 protected:
  void SetUp() override { enter_sandbox(); }
  void TearDown() override { leave_sandbox(); }

  // A ready stick on channel 0 with these sensors in range.
  void rig_with(const std::vector<sim::SensorConfig>& sensors) {
    auto medium = std::make_unique<RecordedSensors>(sensors);
    radio_ = medium.get();
    sim::Scenario s;
    s.stick.fresh = false;
    rig_.reset();  // the old rig's port must be gone before the new one is installed
    rig_ = std::make_unique<sim::SimRig>(s, std::move(medium));
  }

  static std::vector<sim::SensorConfig> two_sensors() {
    sim::SensorConfig near = test_sensor(kNear);
    near.rssi = 200;
    sim::SensorConfig boot = test_sensor(kBoot);
    boot.rssi = 150;
    boot.bootloader = true;
    return {boot, near};
  }

  // qorvemo --port sim ARGS..., stdin from `input`.
  Result run(std::vector<std::string> args, bool terminal_in = false,
             const std::string& input = "") {
    const test::ScratchFile out;
    Result r = run_to(out.get(), std::move(args), terminal_in, input);
    r.out = out.text();
    return r;
  }

  // The same with stdout going to `out`, which the caller keeps (r.out stays empty).
  Result run_to(std::FILE* out, std::vector<std::string> args, bool terminal_in = false,
                const std::string& input = "") {
    args.insert(args.begin(), {"qorvemo", "--port", "sim"});
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    const test::ScratchFile err;
    const test::ScratchFile in(input);
    CliStreams io{out, err.get(), in.get(), terminal_in, false};
    Result r;
    r.rc = run_cli(static_cast<int>(argv.size()), argv.data(), io);
    r.out.clear();
    r.err = err.text();
    return r;
  }

  bool port_untouched() const { return rig_->stick.wire_log().empty(); }

  std::unique_ptr<sim::SimRig> rig_;
  RecordedSensors* radio_ = nullptr;
};

// A firmware file of five blocks with a right header; block 2 is all 0xFF.
inline std::string five_block_firmware() {
  std::string f(640, '\0');
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<char>(i * 7 + 1);
  std::fill(f.begin() + 256, f.begin() + 384, '\xFF');
  auto* b = reinterpret_cast<uint8_t*>(f.data());
  store_le16(b + 4, 5);
  std::memcpy(b + 6, "RSBS", 4);
  store_le32(b, firmware_crc32({b + 4, f.size() - 4}));
  return f;
}

}  // namespace qv::cli_test
