// `qorvemo` end to end, in-process: run_cli with an argv against the simulated stick (virtual
// time) with the simulator's sensors behind it, and the stored settings in a temporary
// directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/flash_confirmation.h"
#include "app/operations.h"
#include "app/persisted_settings.h"
#include "cli/cli_options.h"
#include "cli/exit_codes.h"
#include "cli/cli_fixture.h"
#include "cli/recorded_sensors.h"
#include "cli/run_cli.h"
#include "firmware/firmware.h"
#include "link/link.h"
#include "platform/byte_order.h"
#include "sensor/logging.h"
#include "sim/sim_port.h"
#include "support/returns_promptly.h"
#include "support/settings_sandbox.h"

namespace qv::cli_test {
namespace {

// ---- the command line is checked before the stick is touched ---------------------------------

TEST_F(Cli, UnusableArgumentsAreUsageErrorsAndNothingReachesThePort) {
  struct Case {
    std::vector<std::string> args;
    const char* says;  // part of the message on stderr
  };
  const Case cases[] = {
      {{"identify", "123"}, "eight hexadecimal digits"},
      {{"identify", "0012ab3g"}, "eight hexadecimal digits"},
      {{"identify", "0x12ab34"}, "eight hexadecimal digits"},
      {{"restart", "0012ab345"}, "eight hexadecimal digits"},
      {{"identify"}, "ADDRESS"},
      {{"identify", "0012ab34", "--broadcast"}, "not both"},
      {{"show", "--broadcast"}, "broadcast"},
      {{"reset-defaults", "--broadcast", "--yes"}, "broadcast"},
      {{"set-pin", "0012ab34", "10000000"}, "0..9999999"},
      {{"set-pin", "0012ab34", "-1"}, "0..9999999"},
      {{"set-pin", "0012ab34", "12a"}, "0..9999999"},
      {{"set-channel", "0012ab34", "40"}, "0..39"},
      {{"set-configurator-channel", "99999999999999999999"}, "0..39"},
      {{"set-configurator-pin", "", "--save"}, "0..9999999"},
      {{"settings", "0012ab34", "--set", "colour=1"}, "no field \"colour\""},
      {{"settings", "0012ab34", "--set", "peak_limit=-20"}, "peak_limit must lie in -60..-30"},
      {{"settings", "0012ab34", "--set", "right_sensitivity=18"}, "7..17"},
      {{"settings", "0012ab34", "--set", "speed_level=111"}, "0..110"},
      {{"settings", "0012ab34", "--set", "left_enable=1", "--set", "left_sensitivity_default=8"},
       "never written"},
      {{"settings", "0012ab34", "--set", "speed_level=fast"}, "whole number"},
      {{"settings", "0012ab34", "--set", "speed_level"}, "FIELD=VALUE"},
      {{"log", "0012ab34", "--seconds", "0"}, "--seconds"},
      {{"log", "0012ab34", "--file", ""}, "--file"},
      {{"frobnicate"}, "unknown command \"frobnicate\"; the commands are: info, scan, identify"},
      {{"--trace", "frobnicate", "0012ab34"}, "unknown command \"frobnicate\""},
      {{}, "a command is required; the commands are: info, scan"},
      {{"scan", "--pin", "1-expert"}, "-expert"},
      // A field named twice: the last value would win without a word.
      {{"settings", "0012ab34", "--set", "left_enable=0", "--set", "left_enable=1"},
       "--set left_enable is given twice (left_enable=0 and left_enable=1)"},
      {{"settings", "0012ab34", "--set", "peak_limit=-40", "--set", "speed_level=3", "--set",
        "peak_limit=-45"},
       "--set peak_limit is given twice (peak_limit=-40 and peak_limit=-45)"},
      // The configurator's PIN and channel in their ranges, in decimal digits only.
      {{"scan", "--chnl", "261"}, "--chnl must be a whole number 0..39 in decimal digits"},
      {{"scan", "--chnl", "40"}, "--chnl must be a whole number 0..39"},
      {{"scan", "--chnl=-1"}, "--chnl must be a whole number 0..39"},
      {{"identify", "0012ab34", "--chnl", "5x"}, "--chnl must be a whole number 0..39"},
      {{"scan", "--pin", "0x10"}, "--pin must be a whole number 0..9999999 in decimal digits"},
      {{"scan", "--pin", "10000000"}, "--pin must be a whole number 0..9999999"},
      {{"set-configurator-pin", "5", "--save", "--pin", "1e3"}, "--pin must be a whole number"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    rig_with(two_sensors());
    const Result r = run(c.args);
    EXPECT_EQ(r.rc, kExitUsage) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(port_untouched());
    rig_.reset();
  }
}

TEST_F(Cli, HelpEndsWithEveryExitCode) {
  const Result r = run({"--help"});
  ASSERT_EQ(r.rc, 0);
  const std::string codes = r.out.substr(r.out.find("\nExit codes:\n"));
  for (const ExitCode& e : exit_codes()) {
    char line[16];
    std::snprintf(line, sizeof line, "\n  %-3d ", e.code);
    EXPECT_NE(codes.find(line + std::string(e.text) + "\n"), std::string::npos) << e.code;
  }
}

TEST_F(Cli, AnUnusableLogFileIsReportedBeforeThePortIsOpened) {
  const std::string dir = dir_.path().toStdString();
  for (const std::string& file : {std::string("/nonexistent/dir/x.txt"), dir}) {
    SCOPED_TRACE(file);
    rig_with(two_sensors());
    const Result r = run({"log", "0012ab34", "--file", file});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "ERROR: Error 1 !\n\ncannot open " + file + "\n");
    EXPECT_TRUE(port_untouched());
  }
}

TEST_F(Cli, TheLogFileCheckLeavesExistingFilesAloneAndCreatesNone) {
  const std::string existing = (dir_.path() + "/earlier.log").toStdString();
  std::ofstream(existing) << "an earlier run\n";
  EXPECT_EQ(logging_check_file(existing).code, 0);
  EXPECT_EQ(file_text(existing), "an earlier run\n");
  const std::string fresh = (dir_.path() + "/fresh.log").toStdString();
  EXPECT_EQ(logging_check_file(fresh).code, 0);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(fresh)));
}

TEST_F(Cli, JsonFailuresAreAnErrorObjectFromTheTable) {
  sim::SensorConfig mute = test_sensor(kFar);
  mute.faults.lose_requests.enabled = true;
  rig_with({mute});
  Result r = run({"settings", "cafe0001", "--no-scan", "--json"});
  EXPECT_EQ(r.rc, kNoAck);
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(R"({"error": {"code": 41,
      "name": "no-ack", "text": "no acknowledgement from the sensor in time"}})"));

  r = run({"settings", "cafe0001", "--json"});  // the scan does not find it
  EXPECT_EQ(r.rc, kExitNotFound);
  EXPECT_EQ(nlohmann::json::parse(r.out)["error"]["name"], "not-found");

  r = run({"settings", "cafe", "--json"});
  EXPECT_EQ(r.rc, kExitUsage);
  EXPECT_EQ(nlohmann::json::parse(r.out)["error"]["code"], kExitUsage);
}

// ---- scan -------------------------------------------------------------------------------------

TEST_F(Cli, ScanListsTheSensorsStrongestFirst) {
  rig_with(two_sensors());
  Result r = run({"scan", "--json"});
  ASSERT_EQ(r.rc, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  const auto expected = nlohmann::json::parse(R"([
    {"address": "0012ab34", "firmware": "4.5.6_313", "rf": "1.2.3", "rssi": 200, "bootloader": false},
    {"address": "00b0071d", "firmware": "BL 4.5.6_313", "rf": "1.2.3", "rssi": 150, "bootloader": true}
  ])");
  EXPECT_EQ(j, expected);

  r = run({"scan"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("0012ab34  4.5.6_313"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("00b0071d  BL 4.5.6_313"), std::string::npos) << r.out;
  EXPECT_LT(r.out.find("0012ab34"), r.out.find("00b0071d"));
  EXPECT_EQ(r.err, "");  // no terminal, no --verbose: nothing but results

  rig_with({});
  r = run({"scan", "--json"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::array());
}

// The list holds 20 sensors, the strongest; a full list is said to be one (on stderr: the JSON
// stays the array scripts read), since more sensors may be in range than it shows.
TEST_F(Cli, AFullListSaysThatMoreSensorsMayBeInRange) {
  struct Case {
    size_t sensors;
    bool full;
  };
  const Case cases[] = {{2, false}, {19, false}, {20, true}, {23, true}};
  const std::string note =
      "qorvemo: the list is full (20 sensors, the strongest heard); more sensors may be in "
      "range\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sensors);
    std::vector<sim::SensorConfig> crowd;
    for (size_t i = 0; i < c.sensors; ++i) {
      crowd.push_back(test_sensor(0x10000000u + static_cast<uint32_t>(i)));
      crowd.back().rssi = static_cast<uint8_t>(100 + i);
    }
    rig_with(crowd);
    Result r = run({"scan", "--json"});
    ASSERT_EQ(r.rc, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.size(), std::min<size_t>(c.sensors, 20));
    EXPECT_EQ(r.err, c.full ? note : "");

    rig_with(crowd);
    r = run({"scan"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, c.full ? note : "");
  }
}

// ---- commands to one sensor and broadcasts ----------------------------------------------------

TEST_F(Cli, IdentifyScansThenSendsTheCommandToTheSensor) {
  rig_with(two_sensors());
  const Result r = run({"identify", "0012AB34"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_FALSE(radio_->broadcasts(0x01).empty());  // scanned first
  const Bytes identify = {0x05, 0x03, 0x05, 0x00, 0xAA, 0x55, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(radio_->payloads_to(kNear, 0x05), std::vector<Bytes>{identify});
  EXPECT_TRUE(radio_->payloads_to(kBoot, 0x05).empty());
}

TEST_F(Cli, BroadcastAndNoScanSkipTheScan) {
  rig_with(two_sensors());
  Result r = run({"restart", "--broadcast"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(radio_->broadcasts(0x01).empty());
  const Bytes restart = {0x06, 0x02, 0x02, 0x00, 0xFC, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(radio_->broadcasts(0x06), std::vector<Bytes>{restart});

  rig_with(two_sensors());
  r = run({"show", "0012ab34", "--no-scan"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(radio_->broadcasts(0x01).empty());
  const Bytes show = {0x05, 0x03, 0x02, 0x00, 0xAA, 0x55, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(radio_->payloads_to(kNear, 0x05), std::vector<Bytes>{show});
}

TEST_F(Cli, ASensorInItsBootloaderIsRefusedWhereTheWindowRefusesIt) {
  struct Case {
    std::vector<std::string> args;
    bool refused;
  };
  const Case cases[] = {
      {{"dali-reset", "00b0071d"}, true},
      {{"reset-defaults", "00b0071d", "--yes"}, true},
      {{"set-pin", "00b0071d", "1234"}, true},
      {{"set-channel", "00b0071d", "3"}, true},
      {{"settings", "00b0071d"}, true},
      {{"log", "00b0071d", "--seconds", "1", "--file", "/dev/null"}, true},
      {{"identify", "00b0071d"}, false},
      {{"restart", "00b0071d"}, false},
      {{"show", "00b0071d"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    rig_with(two_sensors());
    const Result r = run(c.args);
    if (c.refused) {
      EXPECT_EQ(r.rc, kExitRefused);
      EXPECT_NE(r.err.find("Warning: Device in Bootloader\n"), std::string::npos) << r.err;
      for (const auto& req : radio_->requests) EXPECT_TRUE(req.broadcast);  // only the scan
    } else {
      // Sent, not refused; a sensor in its bootloader hears only its bootloader commands, so
      // the command ends unacknowledged.
      EXPECT_EQ(r.err.find("Device in Bootloader"), std::string::npos) << r.err;
      EXPECT_EQ(radio_->payloads_to(kBoot, 0x05).size(), 1u);
      EXPECT_EQ(r.rc, kNoAck) << r.err;
    }
  }
}

TEST_F(Cli, ResetDefaultsIsSentOnlyWhenConfirmed) {
  const Bytes reset = {0x05, 0x04, 0x01, 0x00, 0xA5, 0x5A, 0, 0, 0, 0, 0, 0, 0, 0};

  rig_with(two_sensors());
  Result r = run({"reset-defaults", "0012ab34"}, true, "n\n");
  EXPECT_EQ(r.rc, kExitDeclined);
  EXPECT_NE(r.err.find("Are you sure ?: Really reset everything to default ? [y/N]"),
            std::string::npos);
  EXPECT_TRUE(radio_->payloads_to(kNear, 0x05).empty());

  rig_with(two_sensors());
  r = run({"reset-defaults", "0012ab34"}, true, "y\n");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(radio_->payloads_to(kNear, 0x05), std::vector<Bytes>{reset});

  rig_with(two_sensors());
  r = run({"reset-defaults", "0012ab34", "--yes"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(radio_->payloads_to(kNear, 0x05), std::vector<Bytes>{reset});
}

TEST_F(Cli, FailuresGiveTheirOwnExitCodes) {
  // The scan does not find the sensor.
  rig_with(two_sensors());
  Result r = run({"identify", "cafe0001"});
  EXPECT_EQ(r.rc, kExitNotFound);
  EXPECT_NE(r.err.find("cafe0001 was not found"), std::string::npos) << r.err;
  EXPECT_TRUE(radio_->payloads_to(kFar, 0x05).empty());

  // A sensor that hears nothing: the operation's own code and the window's message.
  sim::SensorConfig mute = test_sensor(kFar);
  mute.faults.lose_requests.enabled = true;
  rig_with({mute});
  r = run({"identify", "cafe0001", "--no-scan"});
  EXPECT_EQ(r.rc, kNoAck);
  EXPECT_NE(r.err.find("ERROR: Error 41 with action\n"), std::string::npos) << r.err;
  r = run({"set-channel", "cafe0001", "7", "--no-scan"});
  EXPECT_EQ(r.rc, kSettingNoAck);

  // No stick behind the port: start-up fails.
  rig_.reset();
  r = run({"scan"});
  EXPECT_EQ(r.rc, kExitStartup);
  EXPECT_NE(r.err.find("ERROR: "), std::string::npos);
}

// ---- PINs and channels ------------------------------------------------------------------------

TEST_F(Cli, SetPinSendsTheSettingAndCanFollowWithTheConfigurator) {
  rig_with(two_sensors());
  Result r = run({"set-pin", "0012ab34", "1234567", "--configurator"});
  ASSERT_EQ(r.rc, 0) << r.err;
  const Bytes setting = {0x0A, 0x41, 0x12, 0xD6, 0x87, 0x00};
  EXPECT_EQ(radio_->payloads_to(kNear, 0x0A), std::vector<Bytes>{setting});
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgPinCode), "1234567");

  // Without --configurator the stored PIN stays.
  rig_with(two_sensors());
  r = run({"set-pin", "0012ab34", "42"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgPinCode), "1234567");
}

TEST_F(Cli, ConfiguratorChannelTunesTheStickAndSaveStoresIt) {
  rig_with(two_sensors());
  Result r = run({"set-configurator-channel", "5"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(rig_->stick.channel(), 4);
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgRfChannel), std::nullopt);
  ASSERT_NE(rig_->stick.parameter(0x07), nullptr);
  EXPECT_EQ(rig_->stick.parameter(0x07)->at(0), 21);  // not stored in the stick either

  rig_with(two_sensors());
  r = run({"set-configurator-channel", "5", "--save"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgRfChannel), "5");
  EXPECT_EQ(rig_->stick.parameter(0x07)->at(0), 4);

  // The next run starts on the stored channel: a sensor on channel 5 is found.
  sim::SensorConfig on5 = test_sensor(kFar);
  on5.channel = 5;
  rig_with({on5});
  r = run({"scan", "--json"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out).size(), 1u);
}

TEST_F(Cli, ConfiguratorPinIsStoredWithoutTheStick) {
  rig_with({});
  Result r = run({"set-configurator-pin", "7654321", "--save"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgPinCode), "7654321");
  EXPECT_TRUE(port_untouched());

  r = run({"set-configurator-pin", "1"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.err.find("--save"), std::string::npos);
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgPinCode), "7654321");
}

TEST_F(Cli, AStoreThatCannotBeWrittenIsReportedAndGivesItsOwnCode) {
  // A settings directory below a plain file cannot be created, not even by root.
  const QString blocker = dir_.path() + "/blocker";
  std::ofstream(blocker.toStdString()) << "x";
  use_store(blocker + "/config");

  rig_with(two_sensors());
  Result r = run({"set-configurator-pin", "5", "--save"});
  EXPECT_EQ(r.rc, kExitStoreFailed);
  EXPECT_NE(r.err.find("ERROR: Error -1"), std::string::npos) << r.err;

  // The sensor took the PIN; only the configurator's copy failed. The window shows nothing
  // here, the command line says so.
  r = run({"set-pin", "0012ab34", "5", "--configurator"});
  EXPECT_EQ(r.rc, kExitStoreFailed);
  EXPECT_EQ(radio_->payloads_to(kNear, 0x0A).size(), 1u);
  EXPECT_NE(r.err.find("could not be stored"), std::string::npos) << r.err;
}

// ---- settings ---------------------------------------------------------------------------------

TEST_F(Cli, SettingsJsonIsKeyedByTheRecordsFieldNames) {
  rig_with(two_sensors());
  Result r = run({"settings", "0012ab34", "--json"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(R"({
    "right_enable": 1, "left_enable": 1, "right_sensitivity": 8, "left_sensitivity": 10,
    "right_sensitivity_default": 9, "left_sensitivity_default": 11})"));
  EXPECT_TRUE(radio_->payloads_to(kNear, 0x0E).empty());

  r = run({"settings", "0012ab34", "--advanced", "--json"});
  ASSERT_EQ(r.rc, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j.size(), 26u);
  EXPECT_EQ(j["switch_out"], 1);
  EXPECT_EQ(j["volume_control"], 1);
  EXPECT_EQ(j["vibration_detection"], 0);
  EXPECT_EQ(j["switch_out_default"], 1);
  EXPECT_EQ(j["peak_limit"], -45);
  EXPECT_EQ(j["peak_limit_default"], -50);
  EXPECT_EQ(j["sample_time_high_default"], 250);
  EXPECT_EQ(j["special_mode"], 1);
  EXPECT_EQ(j["approaching_only"], 1);
  EXPECT_EQ(j["approaching_only_default"], 0);

  r = run({"settings", "0012ab34"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("right_sensitivity      8 (100 %)    9 (90 %)\n"), std::string::npos)
      << r.out;
}

TEST_F(Cli, SetReadsChangesAndWritesBackOnlyThePartItTouches) {
  rig_with(two_sensors());
  Result r = run({"settings", "0012ab34", "--set", "left_enable=0", "--set",
                  "right_sensitivity=17", "--json"});
  ASSERT_EQ(r.rc, 0) << r.err;
  // Flags: right on, left off; right code 17, left as read (10).
  EXPECT_EQ(radio_->payloads_to(kNear, 0x0C),
            std::vector<Bytes>{Bytes({0x0C, 0x40, 0x01, 0x00, 0x11, 0x00, 0x0A})});
  EXPECT_TRUE(radio_->payloads_to(kNear, 0x0F).empty());
  EXPECT_NE(r.err.find("Info: Saved ok."), std::string::npos);
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["left_enable"], 0);
  EXPECT_EQ(j["right_sensitivity"], 17);

  rig_with(two_sensors());
  r = run({"settings", "0012ab34", "--set", "peak_limit=-60", "--set", "speed_level=110"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(radio_->payloads_to(kNear, 0x0B).empty());
  EXPECT_EQ(radio_->payloads_to(kNear, 0x0F),
            std::vector<Bytes>{Bytes({0x0F, 0x40, 0x00, 0x0A, 0x00, 0xFF, 0xC4, 0x00, 0x6E,
                                      0x03, 0xE8, 0x00, 0xC8, 0x11})});
}

// ---- logging ----------------------------------------------------------------------------------

TEST_F(Cli, LogRecordsForTheGivenSecondsAndEndsTheSensorsOutput) {
  rig_with(two_sensors());
  const std::string path = (dir_.path() + "/sensor.log").toStdString();
  const uint64_t start = rig_->clock.now_us();
  const Result r = run({"log", "0012ab34", "--file", path, "--seconds", "2"});
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::string text = file_text(path);
  EXPECT_EQ(text.rfind("Logging started ", 0), 0u) << text;
  EXPECT_NE(text.find("\nline 1\nline 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nLogging ended "), std::string::npos);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  // About 2 s of lines, one every 100 ms.
  size_t lines = 0;
  for (size_t at = text.find("\nline "); at != std::string::npos; at = text.find("\nline ", at + 1))
    ++lines;
  EXPECT_GE(lines, 18u);
  EXPECT_LE(lines, 21u);
  EXPECT_EQ(r.out, std::to_string(lines) + " lines recorded in " + path + "\n");
  EXPECT_NE(r.err.find("Info: Logging finished"), std::string::npos);
  EXPECT_FALSE(radio_->sensor(kNear).logging());  // the end byte reached it
  EXPECT_FALSE(rig_->stick.transparent());
  EXPECT_LT(rig_->clock.now_us() - start, 6'000'000u);
}

// --timestamps: the local time to the millisecond before every line recorded; the header and
// the trailer stay as they are.
TEST_F(Cli, LogTimestampsPutTheLocalTimeBeforeEachLine) {
  rig_with(two_sensors());
  const std::string path = (dir_.path() + "/stamped.log").toStdString();
  const Result r = run({"log", "0012ab34", "--file", path, "--seconds", "1", "--timestamps"});
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::string text = file_text(path);
  EXPECT_EQ(text.rfind("Logging started ", 0), 0u) << text;
  static const std::regex kStamped("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} line \\d+");
  size_t stamped = 0, lines = 0;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    if (line.empty() || line.rfind("Logging ended ", 0) == 0) continue;
    ++lines;
    stamped += std::regex_match(line, kStamped);
  }
  EXPECT_GE(lines, 8u) << text;
  EXPECT_EQ(stamped, lines) << text;
}

// A file that takes nothing (a full disk) is no success: the run ends like End, the stick is
// taken back, and the file and the reason are named.
TEST_F(Cli, LoggingIntoAFileThatCannotBeWrittenFailsAndNamesIt) {
  rig_with(two_sensors());
  const Result r = run({"log", "0012ab34", "--file", "/dev/full", "--seconds", "2"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("ERROR: Error 1 !\n\ncannot write /dev/full: " +
                       std::string(std::strerror(ENOSPC))),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Logging finished"), std::string::npos);
  EXPECT_FALSE(radio_->sensor(kNear).logging());
  EXPECT_FALSE(rig_->stick.transparent());
}

TEST_F(Cli, InterruptEndsLoggingLikeTheEndButtonAndTheHandlerIsRestored) {
  // Ctrl-C, the SIGTERM of `timeout` or the SIGHUP of a closed terminal, after the fifth
  // line; without the command's handler the test program would die.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    rig_with(two_sensors());
    radio_->on_line = [signal_number](unsigned n) {
      if (n == 5) std::raise(signal_number);
    };
    struct sigaction before {};
    sigaction(signal_number, nullptr, &before);
    const std::string path =
        (dir_.path() + "/interrupted" + QString::number(signal_number) + ".log").toStdString();
    const Result r = run({"log", "0012ab34", "--no-scan", "--file", path});
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string text = file_text(path);
    EXPECT_NE(text.find("line 4\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("line 7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nLogging ended "), std::string::npos) << text;
    EXPECT_FALSE(radio_->sensor(kNear).logging());
    struct sigaction after {};
    sigaction(signal_number, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

TEST_F(Cli, DefaultLogFileIsNamedAfterTheDate) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  EXPECT_EQ(default_log_file_name(t), "qorlog_20240307.txt");
}

// ---- kill-loggings and the channel scan -------------------------------------------------------

TEST_F(Cli, KillLoggingsBroadcastsTheEndByte) {
  rig_with(two_sensors());
  const Result r = run({"kill-loggings"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(radio_->relayed_bytes(), Bytes{0x00});
  ASSERT_EQ(radio_->relayed.size(), 1u);
  EXPECT_TRUE(radio_->relayed[0].broadcast);
  EXPECT_NE(r.err.find("Info: Kill-loggings broadcasted\n"), std::string::npos);
}

TEST_F(Cli, ChannelScanReportsTheChannelsWithSensors) {
  sim::SensorConfig a = test_sensor(0x11111111);
  a.rssi = 90;
  sim::SensorConfig b = test_sensor(0x22222222);
  b.rssi = 120;
  sim::SensorConfig c = test_sensor(0x33333333);
  c.rssi = 80;
  c.channel = 39;
  rig_with({a, b, c});
  Result r = run({"channel-scan", "--json"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(R"([
    {"channel": 0, "devices": 2, "strongest": "22222222", "rssi": 120},
    {"channel": 39, "devices": 1, "strongest": "33333333", "rssi": 80}])"));
  EXPECT_EQ(rig_->stick.channel(), 21);  // back on the configurator's channel
  EXPECT_NE(r.err.find("Info: Done, see list"), std::string::npos);

  rig_with({a, b, c});
  r = run({"channel-scan"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out,
            "Channel 0: devices:2, strongest: [22222222] RSSI:120\n"
            "Channel 39: devices:1, strongest: [33333333] RSSI:80\n");
}

// ---- firmware-info ----------------------------------------------------------------------------

TEST_F(Cli, FirmwareInfoChecksTheFileWithoutTheStick) {
  const std::string dir = dir_.path().toStdString();
  const std::string good = dir + "/app.vfw";
  std::ofstream(good, std::ios::binary) << five_block_firmware();
  std::string debug_bytes(1000, 'Z');
  debug_bytes.replace(0, 10, "SDEM\x03\x00RSBS", 10);
  const std::string debug = dir + "/debug.vfw";
  std::ofstream(debug, std::ios::binary) << debug_bytes;
  std::string flipped_bytes = five_block_firmware();
  flipped_bytes[100] ^= 1;
  const std::string flipped = dir + "/flipped.vfw";
  std::ofstream(flipped, std::ios::binary) << flipped_bytes;

  rig_with({});
  Result r = run({"firmware-info", good});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "file:   " + good +
                       "\nsize:   640 bytes\n"
                       "blocks: 5 of 128 bytes, 1 empty (all 0xFF, not sent), 4 to send\n"
                       "crc:    ok\ndebug:  no\n");
  EXPECT_EQ(r.err, "");

  r = run({"firmware-info", debug, "--json"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json({{"file", debug},
                                                          {"size", 1000},
                                                          {"blocks", 8},
                                                          {"empty_blocks", 0},
                                                          {"crc", "not-checked"},
                                                          {"debug", true}}));
  EXPECT_EQ(r.err, "Info: Debug compile (" + debug + ")!\n");

  struct Case {
    std::string path;
    const char* says;
  };
  const Case failures[] = {
      {dir + "/missing.vfw", " not found !"},
      {flipped, " bad CRC !"},
      {dir, " is a directory, not a firmware file !"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.path);
    r = run({"firmware-info", c.path});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: Error 1 !\n\n" + c.path + c.says + "\n");
    r = run({"firmware-info", c.path, "--json"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(nlohmann::json::parse(r.out)["error"]["code"], 1);
  }
  EXPECT_TRUE(port_untouched());
}

// ---- results that cannot be written ------------------------------------------------------------

// A stream whose descriptor is gone: every write fails with EBADF, as with `>&-`. The number
// is far above those the run opens, so that no file it opens takes it over.
std::FILE* closed_stream() {
  std::FILE* f = fdopen(fcntl(STDERR_FILENO, F_DUPFD, 500), "w");
  if (f) close(fileno(f));
  return f;
}

// What a command printed is what a script runs it for: when it cannot be written (a full disk,
// a closed stdout) the command fails with its own status and says why; a failure of the
// command itself keeps its status, and a command with nothing to print is not affected.
TEST_F(Cli, AResultThatCannotBeWrittenIsAFailureOfItsOwn) {
  const std::string firmware = dir_.path().toStdString() + "/app.vfw";
  std::ofstream(firmware, std::ios::binary) << std::string(640, '\0');  // fails its check
  const std::string log = dir_.path().toStdString() + "/out.log";
  struct Output {
    const char* what;
    std::FILE* (*open)();
    int error;
  };
  const Output outputs[] = {
      {"/dev/full", [] { return std::fopen("/dev/full", "w"); }, ENOSPC},
      {"a closed stdout", closed_stream, EBADF},
  };
  struct Case {
    std::vector<std::string> args;
    int rc;  // kExitOutput: the result was the only thing that failed
  };
  const Case cases[] = {
      {{"info"}, kExitOutput},
      {{"info", "--json"}, kExitOutput},
      {{"scan"}, kExitOutput},
      {{"scan", "--json"}, kExitOutput},
      {{"settings", "0012ab34"}, kExitOutput},
      {{"settings", "0012ab34", "--json"}, kExitOutput},
      {{"settings", "0012ab34", "--set", "left_enable=0", "--json"}, kExitOutput},
      {{"channel-scan"}, kExitOutput},  // the list lines are the result
      {{"channel-scan", "--json"}, kExitOutput},
      {{"log", "0012ab34", "--seconds", "1", "--file", log}, kExitOutput},
      {{"--help"}, kExitOutput},
      {{"firmware-info", firmware, "--json"}, 1},  // its error document is lost too
      {{"settings", "cafe0001", "--json"}, kExitNotFound},
      {{"settings", "0012ab34", "--set", "left_enable=0", "--set", "left_enable=1", "--json"},
       kExitUsage},
  };
  for (const Output& o : outputs) {
    for (const Case& c : cases) {
      std::string joined = std::string(o.what) + ":";
      for (const auto& a : c.args) joined += " " + a;
      SCOPED_TRACE(joined);
      rig_with(two_sensors());
      std::FILE* out = o.open();
      ASSERT_NE(out, nullptr);
      const Result r = run_to(out, c.args);
      std::fclose(out);
      EXPECT_EQ(r.rc, c.rc) << r.err;
      EXPECT_NE(r.err.find("qorvemo: cannot write the result: " +
                           std::string(std::strerror(o.error)) + "\n"),
                std::string::npos)
          << r.err;
    }
    SCOPED_TRACE(o.what);
    rig_with(two_sensors());
    std::FILE* out = o.open();
    ASSERT_NE(out, nullptr);
    const Result quiet = run_to(out, {"identify", "0012ab34"});  // prints nothing
    std::fclose(out);
    EXPECT_EQ(quiet.rc, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("cannot write"), std::string::npos);
  }
}

// ---- files that are no regular files -----------------------------------------------------------

// A FIFO would keep the load waiting for a writer for ever; a directory or a device is no
// firmware file either. Each is refused at once with what it is, before the port is opened.
TEST_F(Cli, AFirmwareFileThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string dir = dir_.path().toStdString();
  const std::string fifo = dir + "/fifo.vfw";
  ASSERT_TRUE(test::make_fifo(fifo));
  const std::string to_fifo = dir + "/link-to-fifo.vfw";
  ASSERT_EQ(symlink(fifo.c_str(), to_fifo.c_str()), 0);
  const std::string folder = dir + "/folder.vfw";
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
  struct Case {
    std::string path;
    const char* kind;
  };
  const Case cases[] = {
      {fifo, "a FIFO"},
      {to_fifo, "a FIFO"},
      {folder, "a directory"},
      {"/dev/null", "a character device"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"firmware-info", c.path},
          std::vector<std::string>{"firmware-info", c.path, "--json"},
          std::vector<std::string>{"flash", c.path, "0012ab34"}}) {
      SCOPED_TRACE(args[0] + " " + c.path + " " + args.back());
      rig_with(two_sensors());
      Result r;
      ASSERT_TRUE(test::returns_promptly([&] { r = run(args); }, {fifo}));
      EXPECT_EQ(r.rc, 1);
      EXPECT_EQ(r.err,
                "ERROR: Error 1 !\n\n" + c.path + " is " + c.kind + ", not a firmware file !\n");
      EXPECT_TRUE(port_untouched());
    }
  }
}

// The per-user settings file: a FIFO there (or beside it, the organisation's file that QSettings
// reads too) would keep start-up waiting for ever, and swallow the first Ctrl-C. It is left
// alone: the run goes on without stored values and says why; a value to store is not stored.
TEST_F(Cli, ASettingsFileThatIsNoRegularFileIsNotUsedAndTheUserIsTold) {
  const QString root = dir_.path() + "/config";
  const std::string app_file = (root + "/Kervan/qorvemo.conf").toStdString();
  const std::string org_file = (root + "/Kervan.conf").toStdString();
  struct Case {
    const char* what;
    std::string file;
    void (*make)(const std::string&);
    const char* kind;
  };
  const Case cases[] = {
      {"a FIFO", app_file, [](const std::string& f) { ASSERT_TRUE(test::make_fifo(f)); }, "a FIFO"},
      {"a FIFO as the organisation's file", org_file,
       [](const std::string& f) { ASSERT_TRUE(test::make_fifo(f)); }, "a FIFO"},
      {"a directory", app_file,
       [](const std::string& f) { ASSERT_TRUE(QDir().mkpath(QString::fromStdString(f))); },
       "a directory"},
      {"a link to a device", app_file,
       [](const std::string& f) { ASSERT_EQ(symlink("/dev/null", f.c_str()), 0); },
       "a character device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(root).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root + "/Kervan"));
    c.make(c.file);
    const std::string told = "qorvemo: cannot use the settings file: " + c.file + " is " + c.kind +
                             ", not a regular file";

    rig_with(two_sensors());
    Result r;
    ASSERT_TRUE(test::returns_promptly([&] { r = run({"scan", "--json"}); }, {c.file}));
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out).size(), 2u);

    const std::vector<std::string> save = {"set-configurator-pin", "5", "--save"};
    ASSERT_TRUE(test::returns_promptly([&] { r = run(save); }, {c.file}));
    EXPECT_EQ(r.rc, kExitStoreFailed);
    EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("could not be stored"), std::string::npos) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(c.file.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));  // left as it was
  }
}

// ---- the log file and symbolic links -----------------------------------------------------------

// The default log name is predictable: a link another user plants under it must not make the
// run append to the file it points to (as root, any file). The user's own links are followed.
TEST_F(Cli, TheLogFollowsTheUsersOwnLinksOnly) {
  const std::string dir = dir_.path().toStdString();
  const std::string target = dir + "/target.txt";
  std::ofstream(target) << "precious\n";
  const std::string own = dir + "/own.txt";
  ASSERT_EQ(symlink(target.c_str(), own.c_str()), 0);

  rig_with(two_sensors());
  Result r = run({"log", "0012ab34", "--file", own, "--seconds", "1"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(file_text(target).rfind("precious\nLogging started ", 0), 0u);

  if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root (tests/sensor has it)";
  const std::string foreign = dir + "/foreign.txt";
  ASSERT_EQ(symlink(target.c_str(), foreign.c_str()), 0);
  ASSERT_EQ(lchown(foreign.c_str(), 65534, 65534), 0);
  const std::string before = file_text(target);
  rig_with(two_sensors());
  r = run({"log", "0012ab34", "--file", foreign, "--seconds", "1"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err,
            "ERROR: Error 1 !\n\nrefusing to follow a symbolic link owned by another "
            "user: " +
                foreign + "\n");
  EXPECT_EQ(file_text(target), before);
  EXPECT_TRUE(port_untouched());
}

// ---- settings written in part -----------------------------------------------------------------

// --set writes the basic part, then the advanced one. When the second is refused the sensor
// holds the first all the same: the user is told which part was saved, and the --json document
// carries it beside the error.
TEST_F(Cli, SettingsSavedBeforeAFailureAreNamed) {
  struct Case {
    const char* what;
    uint8_t refused;  // the request type the sensor denies
    std::vector<std::string> saved;
  };
  const Case cases[] = {
      {"advanced refused", 0x0F, {"basic"}},
      {"basic refused", 0x0C, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SensorConfig sensor = test_sensor(kNear);
    sim::FaultRule deny;
    deny.enabled = true;
    deny.requests = {{c.refused, std::nullopt}};
    deny.status = 2;
    sensor.faults.deny = {deny};
    const std::vector<std::string> args = {"settings",      "0012ab34", "--set",
                                           "left_enable=0", "--set",    "peak_limit=-60"};

    rig_with({sensor});
    std::vector<std::string> json_args = args;
    json_args.push_back("--json");
    Result r = run(json_args);
    EXPECT_NE(r.rc, 0);
    const nlohmann::json j = nlohmann::json::parse(r.out);  // one document
    EXPECT_EQ(j["error"]["code"], r.rc);
    EXPECT_EQ(j["saved"], nlohmann::json(c.saved));
    EXPECT_EQ(radio_->payloads_to(kNear, 0x0C).size(), 1u);

    rig_with({sensor});
    r = run(args);
    EXPECT_NE(r.rc, 0);
    EXPECT_EQ(r.err.find("qorvemo: the basic settings were saved before the failure\n") !=
                  std::string::npos,
              !c.saved.empty())
        << r.err;
  }
}

}  // namespace
}  // namespace qv::cli_test

// ---- flash ------------------------------------------------------------------------------------

namespace qv::cli_test {
namespace {

constexpr uint32_t kNewFirmware = 0x070809;  // what an intact image runs as: 7.8.9_400

// A sensor that runs any intact image as 7.8.9_400 and erases quickly.
sim::SensorConfig flashable(uint32_t address, bool bootloader = false) {
  sim::SensorConfig c = test_sensor(address);
  c.erase_ms = 800;
  c.bootloader = bootloader;
  c.images = {{std::nullopt, kNewFirmware, 400}};
  return c;
}

class Flash : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    image_ = five_block_firmware();
    path_ = dir_.path().toStdString() + "/app.vfw";
    std::ofstream(path_, std::ios::binary) << image_;
  }

  // The sensor's flash holds the file (block 2, all 0xFF, is never sent: the erase left it so).
  bool holds_the_file(uint32_t address) const {
    const std::vector<uint8_t> flash = radio_->sensor(address).flash_read(0, image_.size());
    return std::equal(flash.begin(), flash.end(), image_.begin(), image_.end(),
                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
  }
  bool switch_sent(uint32_t address) const {
    for (const Bytes& p : radio_->payloads_to(address, 0x05))
      if (p[1] == 0x32) return true;
    return false;
  }

  std::string image_;
  std::string path_;
};

// Addressed: scan, program (the switch only for a sensor running its application), wait, scan
// again and print what ran before and runs now.
TEST_F(Flash, ProgramsTheSensorAndConfirmsWhatItRunsAfterwards) {
  struct Case {
    const char* name;
    bool bootloader;
    const char* row;
  };
  const Case cases[] = {
      {"application", false, "0012ab34  4.5.6_313             7.8.9_400             yes\n"},
      {"bootloader", true, "0012ab34  BL 4.5.6_313          7.8.9_400             yes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_with({flashable(kNear, c.bootloader), flashable(kFar)});
    const Result r = run({"flash", path_, "0012ab34"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "ADDRESS   BEFORE                AFTER                 CONFIRMED\n" +
                         std::string(c.row));
    EXPECT_EQ(switch_sent(kNear), !c.bootloader);
    EXPECT_TRUE(holds_the_file(kNear));
    EXPECT_EQ(radio_->payloads_to(kNear, 0x08).size(), 4u);  // the empty block stays unsent
    EXPECT_TRUE(radio_->payloads_to(kFar, 0x08).empty());
    // Off a terminal the progress is a line at the start, at every tenth and at the end.
    EXPECT_NE(r.err.find("Sending: Blk 0000 of 0005  0 %  retries 0  0:00 elapsed  -:-- left\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("Sending: Blk 0004 of 0005  100 %  retries 0"), std::string::npos);
    EXPECT_NE(r.err.find("Info: Firmware update completed\n"), std::string::npos);
    // The end of the update is said once: the activity, without the detail it replaced.
    EXPECT_NE(r.err.find("Firmware update completed\nDone\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Done: "), std::string::npos) << r.err;
  }
}

// A file name is bytes, and need not be UTF-8: every JSON document still parses, with U+FFFD
// where the name is no UTF-8, and a flash that succeeded is reported as such.
TEST_F(Flash, NamesThatAreNoUtf8GiveJsonThatParses) {
  const std::string dir = dir_.path().toStdString();
  const std::string latin1 = dir + "/caf\xe9-\xff.vfw";
  std::ofstream(latin1, std::ios::binary) << image_;
  const std::string shown = dir + "/caf\xef\xbf\xbd-\xef\xbf\xbd.vfw";
  const std::vector<std::vector<std::string>> runs = {
      {"firmware-info", latin1, "--json"},
      {"flash", latin1, "0012ab34", "--json"},
      {"flash", latin1, "--broadcast", "--yes", "--no-confirm", "--json"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + " " + args.back());
    rig_with({flashable(kNear)});
    const Result r = run(args);
    EXPECT_EQ(r.rc, 0) << r.err;
    nlohmann::json j;
    EXPECT_NO_THROW(j = nlohmann::json::parse(r.out)) << r.out;
    EXPECT_EQ(j["file"], shown);
  }
  std::remove(latin1.c_str());  // QTemporaryDir cannot name it to remove it
}

// What counts as confirmed: an addressed sensor back in its application; after a broadcast
// (which no sensor acknowledges) only an application whose version changed since the scan
// before. Each row flashes kNear, changed as the row says; text and JSON say the same.
TEST_F(Flash, TheConfirmationRuleDependsOnHowTheImageWentOut) {
  using Change = void (*)(sim::SensorConfig&);
  const Change as_is = [](sim::SensorConfig&) {};
  const Change runs_it_already = [](sim::SensorConfig& c) {
    c.firmware = kNewFirmware;
    c.build = 400;
  };
  const Change other_pin = [](sim::SensorConfig& c) { c.pin = 1234; };  // ignores our requests
  const Change never_back = [](sim::SensorConfig& c) { c.faults.gone_after_finish = true; };
  const Change no_known_image = [](sim::SensorConfig& c) { c.images.clear(); };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Change change;
    int rc;
    const char* word;     // the CONFIRMED column; nullptr: no row at all
    const char* outcome;  // the JSON's "outcome"
  };
  // clang-format off
  const Case cases[] = {
      {"addressed, new version",       {"0012ab34"},                          as_is,           0,                 "yes",       "confirmed"},
      {"addressed, same version",      {"0012ab34"},                          runs_it_already, 0,                 "yes",       "confirmed"},
      {"addressed, missing",           {"0012ab34"},                          never_back,      kExitNotConfirmed, "no",        "missing"},
      {"addressed, in bootloader",     {"0012ab34"},                          no_known_image,  kExitNotConfirmed, "no",        "bootloader"},
      {"addressed, --no-scan",         {"0012ab34", "--no-scan"},             as_is,           0,                 "yes",       "confirmed"},
      {"broadcast, new version",       {"--broadcast"},                       as_is,           0,                 "yes",       "confirmed"},
      {"broadcast, same version",      {"--broadcast"},                       runs_it_already, kExitNotConfirmed, "unchanged", "unchanged"},
      {"broadcast, another PIN",       {"--broadcast"},                       other_pin,       kExitNotConfirmed, "unchanged", "unchanged"},
      {"broadcast, missing",           {"--broadcast"},                       never_back,      kExitNotConfirmed, "no",        "missing"},
      {"broadcast, in bootloader",     {"--broadcast"},                       no_known_image,  kExitNotConfirmed, "no",        "bootloader"},
      {"broadcast, --no-scan",         {"--broadcast", "--no-scan"},          as_is,           kExitNotConfirmed, "unknown",   "unknown"},
      {"broadcast, --no-scan, same",   {"--broadcast", "--no-scan"},          runs_it_already, kExitNotConfirmed, "unknown",   "unknown"},
      {"broadcast, --no-confirm",      {"--broadcast", "--no-confirm"},       as_is,           0,                 nullptr,     nullptr},
      {"addressed, --no-confirm",      {"0012ab34", "--no-confirm"},          as_is,           0,                 "-",         "not-checked"},
  };
  // clang-format on
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (json ? " --json" : ""));
      sim::SensorConfig sensor = flashable(kNear);
      c.change(sensor);
      rig_with({sensor});
      std::vector<std::string> args = {"flash", path_, "--yes", "--restart-wait", "2"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      if (json) args.push_back("--json");
      const Result r = run(args);
      EXPECT_EQ(r.rc, c.rc) << r.err;
      EXPECT_TRUE(holds_the_file(kNear) || c.change == other_pin);
      // No row: a broadcast with --no-confirm, which scans neither before nor after.
      if (!c.word) {
        EXPECT_TRUE(radio_->broadcasts(0x01).empty());
      }
      if (!json) {
        const size_t row = r.out.find("0012ab34  ");
        ASSERT_EQ(row == std::string::npos, c.word == nullptr) << r.out;
        if (c.word) {
          const size_t end = r.out.find('\n', row);
          EXPECT_EQ(r.out.substr(end - std::strlen(c.word), std::strlen(c.word)), c.word) << r.out;
        }
        continue;
      }
      const nlohmann::json j = nlohmann::json::parse(r.out);
      EXPECT_EQ(j["confirmed"] == true, c.rc == 0 && c.word != nullptr && *c.word != '-');
      if (!c.outcome) {
        EXPECT_EQ(j["sensors"], nlohmann::json::array());
        continue;
      }
      ASSERT_EQ(j["sensors"].size(), 1u) << r.out;
      EXPECT_EQ(j["sensors"][0]["outcome"], c.outcome);
      EXPECT_EQ(j["sensors"][0]["confirmed"] == true, std::string(c.outcome) == "confirmed");
      if (c.rc != 0) {
        EXPECT_EQ(j["error"]["name"], "not-confirmed");
      }
    }
  }
}

// A sensor that ignored a broadcast is named with why it is not confirmed.
TEST_F(Flash, ABroadcastSensorThatRunsWhatItRanBeforeIsNamed) {
  sim::SensorConfig ignoring = flashable(kFar);
  ignoring.pin = 1234;
  rig_with({flashable(kNear), ignoring});
  const Result r = run({"flash", path_, "--broadcast", "--yes", "--restart-wait", "2"});
  EXPECT_EQ(r.rc, kExitNotConfirmed);
  EXPECT_TRUE(holds_the_file(kNear));
  EXPECT_EQ(r.out,
            "ADDRESS   BEFORE                AFTER                 CONFIRMED\n"
            "0012ab34  4.5.6_313             7.8.9_400             yes\n"
            "cafe0001  4.5.6_313             4.5.6_313             unchanged\n");
  EXPECT_NE(r.err.find("qorvemo: flashed, not confirmed: sensor cafe0001 runs the same firmware "
                       "as before: it did not take the broadcast, or already ran this image\n"),
            std::string::npos)
      << r.err;
}

// A broadcast programs every sensor in range: asked as the window asks; off a terminal only
// with --yes, refused before the port is opened.
TEST_F(Flash, ABroadcastIsAskedForFirst) {
  struct Case {
    const char* name;
    bool terminal;
    const char* input;
    bool yes;
    int rc;
    bool flashed;
  };
  // clang-format off
  const Case cases[] = {
      {"no terminal, no --yes", false, "",    false, kExitUsage,    false},
      {"no terminal, --yes",    false, "",    true,  0,             true},
      {"terminal, answered n",  true,  "n\n", false, kExitDeclined, false},
      {"terminal, answered y",  true,  "y\n", false, 0,             true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_with({flashable(kNear)});
    std::vector<std::string> args = {"flash", path_, "--broadcast", "--restart-wait", "1"};
    if (c.yes) args.push_back("--yes");
    const Result r = run(args, c.terminal, c.input);
    EXPECT_EQ(r.rc, c.rc) << r.err;
    EXPECT_EQ(holds_the_file(kNear), c.flashed);
    if (!c.flashed) {
      EXPECT_TRUE(radio_->broadcasts(0x09).empty());
    }
    if (c.rc == kExitUsage) {
      EXPECT_TRUE(port_untouched());
      EXPECT_NE(r.err.find("flash asks \"Really send Broadcast ?\" and there is no terminal to "
                           "answer it: add --yes to confirm"),
                std::string::npos)
          << r.err;
    }
    if (c.terminal) {
      EXPECT_NE(r.err.find("Are you sure ?: Really send Broadcast ? [y/N]"), std::string::npos)
          << r.err;
    }
  }
}

// Flashed, but the scan afterwards does not show the sensor running an application: exit 8,
// naming the sensor and why, and with --json one document that carries the error. A sensor in
// its bootloader is flashed again first, each time said on stderr.
TEST_F(Flash, ASensorThatDoesNotComeBackRunningIsNotConfirmed) {
  struct Case {
    const char* name;
    void (*change)(sim::SensorConfig&);
    const char* after;
    const char* says;
    int resends;
  };
  const Case cases[] = {
      {"no known image", [](sim::SensorConfig& c) { c.images.clear(); }, "BL 4.5.6_313",
       "sensor 0012ab34 is still in its bootloader after the update", kFlashResends},
      {"never back", [](sim::SensorConfig& c) { c.faults.gone_after_finish = true; }, nullptr,
       "sensor 0012ab34 was not found by the scan 5 s after the update", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SensorConfig sensor = flashable(kNear);
    c.change(sensor);
    rig_with({sensor});
    Result r = run({"flash", path_, "0012ab34"});
    EXPECT_EQ(r.rc, kExitNotConfirmed);
    EXPECT_TRUE(holds_the_file(kNear));
    EXPECT_NE(r.err.find("qorvemo: flashed, not confirmed: " + std::string(c.says)),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find(c.after ? c.after : "(not found)"), std::string::npos) << r.out;
    size_t at = 0;  // the re-sends in order, and no other
    for (int n = 1; n <= c.resends; ++n) {
      const std::string line =
          "qorvemo: sensor 0012ab34 is in its bootloader after the update: flashing it again (" +
          std::to_string(n) + " of " + std::to_string(kFlashResends) + ")\n";
      at = r.err.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << r.err;
    }
    EXPECT_EQ(r.err.find("qorvemo: sensor 0012ab34 is in its bootloader", at + 1),
              std::string::npos)
        << r.err;
    const std::vector<Bytes> commands = radio_->payloads_to(kNear, 0x05);
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const Bytes& p) { return p.size() > 1 && p[1] == 0x35; }),
              1 + c.resends)
        << "finishes";

    sensor = flashable(kNear);
    c.change(sensor);
    rig_with({sensor});
    r = run({"flash", path_, "0012ab34", "--json"});
    EXPECT_EQ(r.rc, kExitNotConfirmed);
    const nlohmann::json j = nlohmann::json::parse(r.out);  // one document
    EXPECT_EQ(j["confirmed"], false);
    EXPECT_EQ(j["error"]["name"], "not-confirmed");
    EXPECT_EQ(j["sensors"][0]["before"]["firmware"], "4.5.6_313");
    EXPECT_EQ(j["sensors"][0]["confirmed"], false);
  }
}

TEST_F(Flash, FailuresBeforeAndDuringTheUpdateGiveTheirCodes) {
  // A bad file: its text, exit 1, the port never opened.
  std::string flipped = image_;
  flipped[100] ^= 1;
  const std::string bad = dir_.path().toStdString() + "/bad.vfw";
  std::ofstream(bad, std::ios::binary) << flipped;
  rig_with({flashable(kNear)});
  Result r = run({"flash", bad, "0012ab34"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "ERROR: Error 1 !\n\n" + bad + " bad CRC !\n");
  EXPECT_TRUE(port_untouched());

  // An address the scan does not find: nothing programmed.
  rig_with({flashable(kNear)});
  r = run({"flash", path_, "cafe0001"});
  EXPECT_EQ(r.rc, kExitNotFound);
  EXPECT_TRUE(radio_->payloads_to(0xCAFE0001, 0x05).empty());

  // A switch refused only through its status, an erase that never ends: the update's code and
  // its box.
  struct Case {
    const char* name;
    void (*change)(sim::SensorConfig&);
    int rc;
    const char* box;
  };
  const Case cases[] = {
      {"switch refused",
       [](sim::SensorConfig& c) {
         sim::FaultRule deny;
         deny.enabled = true;
         deny.requests = {{0x05, 0x32}};
         deny.status = 2;
         c.faults.deny = {deny};
       },
       49, "ERROR: Error 49 !\n\nCannot switch to bootloader (0/2)\n"},
      {"erase never ends", [](sim::SensorConfig& c) { c.faults.erase_never_ends = true; }, 91,
       "ERROR: Error 91 !\n\nFlash erase failed!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SensorConfig sensor = flashable(kNear);
    c.change(sensor);
    rig_with({sensor});
    r = run({"flash", path_, "0012ab34"});
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_NE(r.err.find(c.box), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");  // no table: nothing was confirmed
  }
}

}  // namespace
}  // namespace qv::cli_test
