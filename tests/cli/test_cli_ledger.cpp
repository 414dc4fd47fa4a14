// The ledger from the command line: what a run of commands against the simulated stick leaves
// in it, `history` in text and JSON, and a ledger that cannot be written, which the command
// never notices but the user is told about once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/exit_codes.h"
#include "ledger/ledger.h"

namespace qv::cli_test {
namespace {

// Runs no longer depend on when or where they ran: the time column becomes TIME.
std::string without_times(const std::string& text) {
  static const std::regex kTime("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ",
                                std::regex::multiline);
  return std::regex_replace(text, kTime, "TIME");
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Ledger : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    ledger_ = folder() + "/ledger.db";
    firmware_ = folder() + "/app.vfw";
    std::ofstream(firmware_, std::ios::binary) << five_block_firmware();
    sim::SensorConfig near = test_sensor(kNear);
    near.rssi = 200;
    near.erase_ms = 800;
    near.images = {{std::nullopt, 0x070809, 400}};
    sim::SensorConfig far = test_sensor(kFar);
    rig_with({near, far});
  }

  // qorvemo --ledger LEDGER ARGS...
  Result run_logged(std::vector<std::string> args) {
    args.insert(args.begin(), {"--ledger", ledger_});
    return run(std::move(args));
  }

  // The recorded sequence: a scan, a settings read, a settings change and a flash.
  void record_a_visit() {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"scan", "--site", "north-yard"},
          {"settings", "0012ab34", "--no-scan", "--site", "north-yard"},
          {"settings", "0012ab34", "--no-scan", "--set", "right_sensitivity=12", "--site",
           "north-yard"},
          {"flash", firmware_, "0012ab34", "--no-scan", "--no-confirm", "--site", "north-yard"}}) {
      const Result r = run_logged(args);
      ASSERT_EQ(r.rc, 0) << r.err;
      ASSERT_EQ(r.err.find("ledger"), std::string::npos) << r.err;
    }
  }

  std::string ledger_;
  std::string firmware_;
};

TEST_F(Ledger, HistoryShowsTheRecordedVisitOneLineAnEvent) {
  record_a_visit();
  const Result r = run_logged({"history"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(
      without_times(r.out),
      "TIME  north-yard   scan               -         2 sensors on channel 0\n"
      "TIME  north-yard   seen               0012ab34  RSSI 200, firmware 4.5.6_313, RF 1.2.3\n"
      "TIME  north-yard   seen               cafe0001  RSSI 100, firmware 4.5.6_313, RF 1.2.3\n"
      "TIME  north-yard   settings-read      0012ab34  basic part read\n"
      "TIME  north-yard   settings-read      0012ab34  basic part read\n"
      "TIME  north-yard   settings-write     0012ab34  basic part: right_sensitivity 8 -> 12\n"
      "TIME  north-yard   flash              0012ab34  " +
          firmware_ + " (640 bytes, CRC-32 3caee6ed)\n");  // zlib.crc32 of the file agrees
  EXPECT_EQ(r.err, "");

  // One sensor's events, from a date on; a site that was not visited has none.
  const Result one = run_logged({"history", "cafe0001", "--since", "2000-01-01"});
  ASSERT_EQ(one.rc, 0) << one.err;
  EXPECT_EQ(count_of(one.out, "\n"), 1u) << one.out;
  EXPECT_EQ(run_logged({"history", "--site", "south-yard"}).out, "");
  EXPECT_EQ(run_logged({"history", "--since", "2999-01-01"}).out, "");
}

TEST_F(Ledger, HistoryJsonHasEveryFieldAndThePayloadsFieldByField) {
  record_a_visit();
  const Result r = run_logged({"history", "0012ab34", "--json"});
  ASSERT_EQ(r.rc, 0) << r.err;
  nlohmann::ordered_json events = nlohmann::ordered_json::parse(r.out);
  ASSERT_EQ(events.size(), 5u) << r.out;
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::regex time("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z");
  std::set<std::string> ids;
  for (auto& e : events) {
    EXPECT_TRUE(std::regex_match(e["id"].get<std::string>(), uuid)) << e["id"];
    EXPECT_TRUE(std::regex_match(e["time"].get<std::string>(), time)) << e["time"];
    EXPECT_EQ(e["host"], ledger_host_name());
    EXPECT_EQ(e["user"], ledger_user_name());
    ids.insert(e["id"].get<std::string>());
    e.erase("id");
    e.erase("time");
    e.erase("host");
    e.erase("user");
    if (e["kind"] == "seen") e["payload"].erase("scan");  // the scan event's id
  }
  EXPECT_EQ(ids.size(), 5u);
  std::string expected = R"([
    {"stick": {"serial": "a1b2c3", "firmware": "2.1.0"}, "site": "north-yard", "kind": "seen",
     "address": "0012ab34",
     "payload": {"channel": 0, "rssi": 200, "firmware": "4.5.6_313", "rf": "1.2.3",
                 "bootloader": false}},
    {"stick": {"serial": "a1b2c3", "firmware": "2.1.0"}, "site": "north-yard",
     "kind": "settings-read", "address": "0012ab34",
     "payload": {"part": "basic", "code": 0,
                 "fields": {"right_enable": 1, "left_enable": 1, "right_sensitivity": 8,
                            "left_sensitivity": 10, "right_sensitivity_default": 9,
                            "left_sensitivity_default": 11}}},
    {"stick": {"serial": "a1b2c3", "firmware": "2.1.0"}, "site": "north-yard",
     "kind": "settings-read", "address": "0012ab34",
     "payload": {"part": "basic", "code": 0,
                 "fields": {"right_enable": 1, "left_enable": 1, "right_sensitivity": 8,
                            "left_sensitivity": 10, "right_sensitivity_default": 9,
                            "left_sensitivity_default": 11}}},
    {"stick": {"serial": "a1b2c3", "firmware": "2.1.0"}, "site": "north-yard",
     "kind": "settings-write", "address": "0012ab34",
     "payload": {"part": "basic", "code": 0,
                 "before": {"right_enable": 1, "left_enable": 1, "right_sensitivity": 8,
                            "left_sensitivity": 10},
                 "after": {"right_enable": 1, "left_enable": 1, "right_sensitivity": 12,
                           "left_sensitivity": 10}}},
    {"stick": {"serial": "a1b2c3", "firmware": "2.1.0"}, "site": "north-yard", "kind": "flash",
     "address": "0012ab34",
     "payload": {"file": FIRMWARE, "size": 640, "crc32": "3caee6ed", "code": 0}}
  ])";
  expected.replace(expected.find("FIRMWARE"), 8, nlohmann::json(firmware_).dump());  // quoted
  EXPECT_EQ(events, nlohmann::ordered_json::parse(expected)) << events.dump(1);
}

// The PIN a technician gives a sensor or the configurator is never written down: only that it
// changed, and by which command.
TEST_F(Ledger, APinChangeIsRecordedWithoutThePin) {
  ASSERT_EQ(run_logged({"set-pin", "0012ab34", "7654321", "--no-scan"}).rc, 0);
  ASSERT_EQ(run_logged({"set-configurator-pin", "7654321", "--save"}).rc, 0);
  ASSERT_EQ(run_logged({"set-channel", "0012ab34", "17", "--no-scan"}).rc, 0);
  const Result r = run_logged({"history"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(without_times(r.out),
            "TIME  -            pin-change         0012ab34  PIN changed by set-pin (sensor)\n"
            "TIME  -            pin-change         -         PIN changed by "
            "set-configurator-pin (configurator, saved)\n"
            "TIME  -            channel-change     0012ab34  channel 17 by set-channel (sensor)\n");
  const std::string bytes = file_text(ledger_);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("7654321"), std::string::npos);
  const std::string hex_pin = "74cbb1";  // 7654321 in hex, in case it went out as a number
  EXPECT_EQ(bytes.find(hex_pin), std::string::npos);
}

// The commands that touch sensors without settings: one sent to a sensor and a broadcast, the
// survey of the channels and the broadcast that stops every logging run.
TEST_F(Ledger, CommandsTheChannelScanAndKillLoggingsAreRecorded) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"identify", "0012ab34", "--no-scan"},
        {"restart", "--broadcast"},
        {"channel-scan"},
        {"kill-loggings"}}) {
    const Result r = run_logged(args);
    ASSERT_EQ(r.rc, 0) << r.err;
  }
  const Result r = run_logged({"history"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(without_times(r.out),
            "TIME  -            command            0012ab34  identify\n"
            "TIME  -            command            -         restart\n"
            "TIME  -            channel-scan       -         1 channel heard: 0 (2 replies, "
            "strongest 0012ab34 RSSI 200)\n"
            "TIME  -            kill-loggings      -         logging stopped on every sensor\n");
}

// A ledger another program holds locked: the scan goes on with its own result and exit status,
// and the user is told once what was not recorded and why.
TEST_F(Ledger, ALockedLedgerLeavesTheOperationAloneAndIsToldOnce) {
  const Result plain = run({"scan", "--no-ledger"});
  ASSERT_EQ(plain.rc, 0) << plain.err;
  EXPECT_FALSE(std::filesystem::exists(sandbox_ledger()));
  ASSERT_EQ(run({"scan"}).rc, 0);
  EXPECT_TRUE(std::filesystem::exists(sandbox_ledger()));

  ASSERT_EQ(run_logged({"scan"}).rc, 0);  // the file exists, with its schema
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(ledger_.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const Result r = run_logged({"scan"});
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(count_of(r.err, "qorvemo: the ledger could not record the"), 1u) << r.err;
  EXPECT_NE(r.err.find("could not record the scan (" + ledger_ + ": database is locked)"),
            std::string::npos)
      << r.err;
  // What the run did and the ledger never took is named at its end.
  EXPECT_NE(r.err.find("qorvemo: the ledger could not record 3 events of this run; they are not "
                       "in it:\n  "),
            std::string::npos)
      << r.err;
}

TEST_F(Ledger, UnusableLedgerOptionsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // clang-format off
  const Case cases[] = {
      {{"--ledger", "mysql://team/ledger", "scan"},      "--ledger takes a file path or a postgresql:// URL"},
      {{"history", "12ab"},                              "eight hexadecimal digits"},
      {{"history", "--since", "yesterday"},              "--since takes YYYY-MM-DD"},
      {{"history", "--since", "2026-1-5"},               "--since takes YYYY-MM-DD"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = run(c.args);
    EXPECT_EQ(r.rc, kExitUsage) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(port_untouched());
  }
  // A ledger that was never written has no events, and reading it creates nothing.
  const Result r = run({"history", "--ledger", folder() + "/none/ledger.db"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(folder() + "/none"));
}

}  // namespace
}  // namespace qv::cli_test
