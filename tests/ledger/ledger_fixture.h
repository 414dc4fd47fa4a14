// What the ledger's tests share: a folder of their own, events and a StickSession filled by
// hand (standing for what the commands found), SQLite itself to look at a file, and the three
// recordings a run makes when a ledger cannot be written.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/stick_session.h"
#include "ledger/ledger.h"
#include "ledger/ledger_recorder.h"
#include "support/temp_folder.h"

namespace qv::ledger_test {

// A folder of the test's own, removed with its files.
using Folder = test::TempFolder;

inline LedgerEvent sample_event(std::string kind) {
  LedgerEvent e;
  e.id = new_event_id();
  e.time = ledger_time_now();
  e.host = "laptop";
  e.user = "tech";
  e.stick_serial = "1a2b";
  e.stick_firmware = "1.2.3";
  e.kind = std::move(kind);
  e.address = 0x0012AB34;
  e.payload = R"({"code":0})";
  return e;
}

// Every event of the ledger at location (a file or a server), oldest first.
inline std::vector<LedgerEvent> read_all(const std::string& location) {
  LedgerOpen opened = open_ledger(location, false);
  EXPECT_EQ(opened.problem, "");
  std::vector<LedgerEvent> events;
  if (opened.ledger) {
    EXPECT_EQ(opened.ledger->read({}, &events), "");
  }
  return events;
}

inline int sql(const std::string& path, const std::string& text, std::string* error = nullptr) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
  if (error && message) *error = message;
  sqlite3_free(message);
  sqlite3_close(db);
  return rc;
}

inline void create_ledger(const std::string& path) {
  LedgerOpen opened = open_sqlite_ledger(path, true);
  ASSERT_EQ(opened.problem, "");
  ASSERT_EQ(opened.ledger->append({sample_event("scan")}), "");
}

// Two sensors found on channel 7 by stick 1a2b3c, the second in its bootloader.
struct Session {
  Session() {
    DeviceRecord a{.address = 0x0012AB34, .rssi = 200, .in_bootloader = 0};
    std::snprintf(a.rf_version.data(), a.rf_version.size(), "1.2.3");
    std::snprintf(a.firmware_version.data(), a.firmware_version.size(), "4.5.6_313");
    DeviceRecord b = a;
    b.address = 0xCAFE0001;
    b.in_bootloader = 1;
    std::snprintf(b.firmware_version.data(), b.firmware_version.size(), "BL 4.5.6_313");
    s.device_list.records[0] = a;
    s.device_list.records[1] = b;
    s.device_list.count = 2;
    s.stick.link_context.stick_serial = 0x1A2B3C;
    s.stick.link_context.stick_firmware = 0x010203;
    s.stick.ConfiguratorChannel = 7;
  }
  StickSession s;
};

// What a run was told, and how long its three recordings took.
struct RecordedRun {
  std::vector<std::string> told;
  long ms = -1;
};

// A scan, a settings read and a settings write recorded into path.
inline RecordedRun record_three(const std::string& path) {
  RecordedRun run;
  LedgerRecorder recorder({path, "laptop", "tech", ""},
                          [&](const std::string& t) { run.told.push_back(t); });
  Session session;
  const auto start = std::chrono::steady_clock::now();
  recorder.scanned(session.s, 0);
  recorder.settings_read(session.s, session.s.device_list.records[0], SettingsPart::kBasic, 0);
  recorder.settings_written(session.s, session.s.device_list.records[0], SettingsPart::kBasic, 0);
  run.ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
  return run;
}

// What a ledger that cannot be written tells, once, for the first recording of a run.
inline std::string told_once(const std::string& path, const std::string& why) {
  return "the ledger could not record the scan (" + path + ": " + why +
         "); the operation goes on, and what is not recorded is kept and written with the "
         "next event the ledger takes";
}

}  // namespace qv::ledger_test
