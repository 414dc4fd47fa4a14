// The ledger's store and recorder without a stick: a StickSession filled by hand stands for
// what the commands found. The faults that need an unprivileged user or a file size limit run
// in a child process (test_ledger_faults_posix.cpp); the system's own places and names are
// tested per system (test_ledger_win32.cpp).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ledger/ledger.h"
#include "ledger/ledger_fixture.h"
#include "ledger/ledger_recorder.h"

namespace qv::ledger_test {
namespace {

using Json = nlohmann::ordered_json;

// ---- the schema and its migrations ----------------------------------------------------------

TEST(LedgerSchema, OlderFilesAreMigratedAndKeepTheirEvents) {
  Folder folder;
  // Version 0: a file another program created empty.
  const std::string empty = folder.file("empty.db");
  std::ofstream(empty).close();
  LedgerOpen opened = open_sqlite_ledger(empty, true);
  ASSERT_EQ(opened.problem, "");
  ASSERT_EQ(opened.ledger->append({sample_event("scan")}), "");
  opened.ledger.reset();
  EXPECT_EQ(read_all(empty).size(), 1u);

  // Version 1: the events table without the append-only guard, with an event in it.
  const std::string old = folder.file("v1.db");
  ASSERT_EQ(sql(old, std::string(ledger_migration_sql(0)) +
                         "PRAGMA user_version = 1;"
                         "INSERT INTO events (id, time, host, user, stick_serial, stick_firmware,"
                         " kind, payload) VALUES ('old-1', '2025-01-02T03:04:05.000Z', 'h', 'u',"
                         " '1', '1.0.0', 'scan', '{}');"),
            SQLITE_OK);
  EXPECT_EQ(sql(old, "UPDATE events SET kind = 'x'"), SQLITE_OK);  // nothing guards it yet
  opened = open_sqlite_ledger(old, true);
  ASSERT_EQ(opened.problem, "");
  ASSERT_EQ(opened.ledger->append({sample_event("seen")}), "");
  opened.ledger.reset();
  const std::vector<LedgerEvent> events = read_all(old);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, "old-1");
  EXPECT_EQ(events[1].kind, "seen");
  std::string error;
  EXPECT_NE(sql(old, "UPDATE events SET kind = 'y'", &error), SQLITE_OK);
  EXPECT_EQ(error, "ledger events are never changed");
  EXPECT_NE(sql(old, "DELETE FROM events", &error), SQLITE_OK);
  EXPECT_EQ(error, "ledger events are never removed");
  EXPECT_EQ(sql(old, "PRAGMA user_version"), SQLITE_OK);

  // A newer program's file is left alone.
  const std::string newer = folder.file("v99.db");
  ASSERT_EQ(sql(newer, "PRAGMA user_version = 99"), SQLITE_OK);
  opened = open_sqlite_ledger(newer, true);
  EXPECT_EQ(opened.ledger, nullptr);
  EXPECT_EQ(opened.problem, "schema version 99 is newer than this program's (2)");
}

TEST(LedgerSchema, EventIdsAreRandomVersion4Uuids) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_event_id();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);
}

// ---- the recorder ---------------------------------------------------------------------------

TEST(LedgerRecorder, RecordsTheSettingsFieldByFieldFromTheDescriptorRows) {
  Folder folder;
  const std::string path = folder.file("deep/er/ledger.db");  // the folders are made
  std::vector<std::string> told;
  LedgerRecorder recorder({path, "laptop", "tech", "north-yard"},
                          [&](const std::string& t) { told.push_back(t); });
  Session session;
  StickSession& s = session.s;
  const DeviceRecord& target = s.device_list.records[0];
  recorder.scanned(s, 0);
  s.sensor_settings.right_sensitivity = 8;
  recorder.settings_read(s, target, SettingsPart::kBasic, 0);
  s.sensor_settings.right_sensitivity = 12;
  recorder.settings_written(s, target, SettingsPart::kBasic, 0);
  recorder.settings_written(s, s.device_list.records[1], SettingsPart::kBasic, 0);  // not read
  EXPECT_TRUE(told.empty()) << told.front();

  const std::vector<LedgerEvent> events = read_all(path);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].kind, "scan");
  EXPECT_EQ(events[0].payload, R"({"channel":7,"code":0,"sensors":2})");
  EXPECT_FALSE(events[0].address);
  EXPECT_EQ(events[0].site, "north-yard");
  EXPECT_EQ(events[0].stick_serial, "1a2b3c");
  EXPECT_EQ(events[0].stick_firmware, "1.2.3");
  EXPECT_EQ(events[2].payload, R"({"scan":")" + events[0].id +
                                   R"(","channel":7,"rssi":200,"firmware":"BL 4.5.6_313",)"
                                   R"("rf":"1.2.3","bootloader":true})");
  EXPECT_EQ(events[2].address, 0xCAFE0001u);

  // Every field of the part, the defaults too, in the descriptor rows' order.
  const Json read = Json::parse(events[3].payload);
  std::vector<std::string> names, expected;
  for (const auto& [name, value] : read["fields"].items()) names.push_back(name);
  for (const SettingsField& f : kSettingsFields)
    if (f.part == SettingsPart::kBasic) expected.emplace_back(f.name);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(read["fields"]["right_sensitivity"], 8);

  const Json write = Json::parse(events[4].payload);
  EXPECT_EQ(write["before"]["right_sensitivity"], 8);
  EXPECT_EQ(write["after"]["right_sensitivity"], 12);
  EXPECT_EQ(write["after"].size() + 2, read["fields"].size());  // no defaults: never written
  EXPECT_TRUE(Json::parse(events[5].payload)["before"].is_null());
}

// ---- a ledger that cannot be written --------------------------------------------------------

// A ledger another program holds locked, or a file that is no database: the operation goes
// on, the user is told once, and the later recordings of the run cost nothing.
TEST(LedgerFaults, TheOperationGoesOnAndTheUserIsToldOnce) {
  struct Case {
    const char* name;
    // Prepares the file; a holder it opens is rolled back and closed after the run.
    std::function<void(const std::string& path, sqlite3** holder)> setup;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {"locked by another program", [](const std::string& path, sqlite3** holder) {
         create_ledger(path);
         sqlite3_open(path.c_str(), holder);
         EXPECT_EQ(sqlite3_exec(*holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK); },
       "database is locked"},
      {"corrupt", [](const std::string& path, sqlite3**) {
         std::mt19937 bytes(7);
         std::ofstream out(path, std::ios::binary);
         for (int i = 0; i < 8192; ++i) out.put(static_cast<char>(bytes())); },
       "file is not a database"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    const std::string path = folder.file("ledger.db");
    sqlite3* holder = nullptr;
    c.setup(path, &holder);
    const RecordedRun run = record_three(path);
    if (holder) {
      sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(holder);
    }
    ASSERT_EQ(run.told.size(), 1u);
    EXPECT_EQ(run.told[0], told_once(path, c.why));
    // One try, bounded by the busy timeout.
    EXPECT_LT(run.ms, 10 * kLedgerBusyTimeoutMs);
  }
}

}  // namespace
}  // namespace qv::ledger_test
