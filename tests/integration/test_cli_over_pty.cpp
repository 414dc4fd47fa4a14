// qorvemo against qorvemo-sim on a pseudo-terminal, as a technician runs it: find the sensors,
// identify one, change a setting and read it back, record a short log, program new firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "firmware/firmware.h"
#include "platform/byte_order.h"
#include "support/firmware_image.h"
#include "support/sim_process.h"

using namespace qv::test;

namespace {

constexpr const char* kScenario = R"({
  "seed": 5,
  "stick": {"fresh": false},
  "sensors": [
    {"address": "0x0A000001", "rssi": 50, "firmware": "3.2.1", "build": 272, "rf_version": "1.4.2",
     "log_lines_per_second": 20, "erase_ms": 700, "restart_ms": 500,
     "images": [{"crc": "*", "firmware": "3.4.0", "build": 320}]},
    {"address": "0x0A000002", "rssi": 80, "firmware": "3.1.0", "build": 7, "rf_version": "1.3.0"},
    {"address": "0x0B000003", "rssi": 70, "channel": 5}
  ]
})";

class CliOverPty : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(wait_for_link(sim.link(), 5000ms).empty()); }
  ProgramRun qorvemo(std::vector<std::string> args) {
    args.insert(args.begin(), {QV_CLI_EXE, "--port", sim.link()});
    return run_program(args, dir);
  }
  TempDir dir;
  SimProcess sim{dir, kScenario};
};

TEST_F(CliOverPty, ScanFindsTheSensorsOfTheChannelStrongestFirst) {
  const ProgramRun r = qorvemo({"scan", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto list = nlohmann::json::parse(r.out);
  ASSERT_EQ(list.size(), 2u) << r.out;  // the sensor on channel 5 is not heard
  EXPECT_EQ(list[0]["address"], "0a000002");
  EXPECT_EQ(list[0]["firmware"], "3.1.0_7");
  EXPECT_EQ(list[0]["rf"], "1.3.0");
  EXPECT_EQ(list[1]["address"], "0a000001");
  EXPECT_EQ(list[1]["bootloader"], false);
}

TEST_F(CliOverPty, IdentifyIsAcknowledgedAndAnUnknownSensorIsReported) {
  EXPECT_EQ(qorvemo({"identify", "0a000001"}).status, 0);
  const ProgramRun missing = qorvemo({"identify", "0b000003"});
  EXPECT_EQ(missing.status, 5) << missing.err;
}

TEST_F(CliOverPty, ASettingChangedIsReadBack) {
  ProgramRun r =
      qorvemo({"settings", "0a000001", "--set", "left_sensitivity=12", "--set", "right_enable=0"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = qorvemo({"settings", "0a000001", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto s = nlohmann::json::parse(r.out);
  EXPECT_EQ(s["left_sensitivity"], 12);
  EXPECT_EQ(s["right_enable"], 0);
  EXPECT_EQ(s["left_enable"], 1);
}

TEST_F(CliOverPty, AShortLogRunIsRecordedBetweenHeaderAndTrailer) {
  const std::string file = dir.file("sensor.log");
  const ProgramRun r = qorvemo({"log", "0a000001", "--seconds", "1", "--file", file});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = file_text(file);
  ASSERT_EQ(log.rfind("Logging started ", 0), 0u) << log;
  EXPECT_NE(log.find("\nLogging ended "), std::string::npos);
  EXPECT_EQ(log.back(), '\n');
  const auto lines = std::count(log.begin(), log.end(), '\n');
  EXPECT_GE(lines, 2 + 10) << log;  // header, its empty line, about 20 lines a second
  // back in command mode: the stick answers the next command
  EXPECT_EQ(qorvemo({"identify", "0a000001", "--no-scan"}).status, 0);
}

// A firmware file of 24 blocks, written into the test's folder.
std::string write_firmware(const TempDir& dir) {
  return write_valid_image(dir.file("app.vfw"), 24);
}

TEST_F(CliOverPty, FirmwareIsCheckedThenFlashedAndTheSensorComesBackRunningIt) {
  const std::string path = write_firmware(dir);
  ProgramRun r = run_program({QV_CLI_EXE, "firmware-info", path, "--json"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["blocks"], 24);

  r = qorvemo({"flash", path, "0a000001", "--restart-wait", "1", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto outcome = nlohmann::json::parse(r.out);
  EXPECT_EQ(outcome["confirmed"], true);
  EXPECT_EQ(outcome["sensors"][0]["before"]["firmware"], "3.2.1_272");
  EXPECT_EQ(outcome["sensors"][0]["after"]["firmware"], "3.4.0_320");
  // Progress off a terminal: a line per tenth, the last at 100 %.
  EXPECT_NE(r.err.find("Blk 0023 of 0024  100 %"), std::string::npos) << r.err;
  EXPECT_EQ(qorvemo({"identify", "0a000001"}).status, 0);  // running, so not refused
}

}  // namespace
