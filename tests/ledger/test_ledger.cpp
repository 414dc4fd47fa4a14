// The ledger's store and recorder without a stick: a StickSession filled by hand stands for
// what the commands found. The faults that need an unprivileged user or a file size limit run
// in a child process (test_ledger_faults_posix.cpp); the system's own places and names are
// tested per system (test_ledger_win32.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <latch>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ledger/ledger.h"
#include "ledger/ledger_fixture.h"
#include "ledger/ledger_recorder.h"
#include "ledger/ledger_stores.h"

namespace qv::ledger_test {
namespace {

using Json = nlohmann::ordered_json;

// ---- the schema and its migrations ----------------------------------------------------------

using LedgerSchema = Store;
QV_STORE_SUITE(LedgerSchema);

TEST_P(LedgerSchema, OlderStoresAreMigratedAndKeepTheirEvents) {
  // Version 0: a store another program created empty.
  const std::string empty = fresh("empty.db");
  if (!pg()) std::ofstream(empty).close();
  LedgerOpen opened = open_ledger(empty, true);
  ASSERT_EQ(opened.problem, "");
  ASSERT_EQ(opened.ledger->append({sample_event("scan")}), "");
  opened.ledger.reset();
  EXPECT_EQ(read_all(empty).size(), 1u);

  // Version 1: the events table without the append-only guard, with an event in it.
  const std::string old = fresh("v1.db");
  ASSERT_EQ(raw(old, step_sql(0) + version_sql(1) +
                         "INSERT INTO events (id, time, host, \"user\", stick_serial,"
                         " stick_firmware, kind, payload) VALUES ('old-1',"
                         " '2025-01-02T03:04:05.000Z', 'h', 'u', '1', '1.0.0', 'scan', '{}');"),
            "");
  EXPECT_EQ(raw(old, "UPDATE events SET kind = 'x'"), "");  // nothing guards it yet
  opened = open_ledger(old, true);
  ASSERT_EQ(opened.problem, "");
  ASSERT_EQ(opened.ledger->append({sample_event("seen")}), "");
  opened.ledger.reset();
  const std::vector<LedgerEvent> events = read_all(old);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, "old-1");
  EXPECT_EQ(events[1].kind, "seen");
  EXPECT_EQ(raw(old, "UPDATE events SET kind = 'y'"), "ledger events are never changed");
  EXPECT_EQ(raw(old, "DELETE FROM events"), "ledger events are never removed");
  if (pg()) {
    EXPECT_EQ(raw(old, "TRUNCATE events"), "ledger events are never removed");
  }
  EXPECT_EQ(read_all(old).size(), 2u);

  // A newer program's store is left alone.
  const std::string newer = fresh("v99.db");
  ASSERT_EQ(raw(newer, version_sql(99)), "");
  opened = open_ledger(newer, true);
  EXPECT_EQ(opened.ledger, nullptr);
  EXPECT_THAT(opened.problem, ::testing::EndsWith("schema version 99 is newer than this "
                                                  "program's (2)"));
  // Reading a store that was never written creates nothing in it.
  const std::string untouched = fresh("untouched.db");
  EXPECT_TRUE(read_all(untouched).empty());
  opened = open_ledger(untouched, false);
  ASSERT_NE(opened.ledger, nullptr);
  EXPECT_EQ(opened.ledger->append({sample_event("scan")}), "the ledger is read-only");
  if (pg()) {
    EXPECT_NE(raw(untouched, "SELECT 1 FROM events"), "");
  } else {
    EXPECT_FALSE(std::ifstream(untouched).good());
  }
}

// Two programs opening a new server at once: one migrates, the other finds it done.
TEST_P(LedgerSchema, StoresOpenedTogetherAreMigratedOnce) {
  const std::string location = fresh();
  if (!pg()) create_ledger(location);  // SQLite's own locking covers this; one file suffices
  std::vector<std::string> problems(4);
  std::vector<std::thread> openers;
  for (std::string& problem : problems)
    openers.emplace_back([&] { problem = open_ledger(location, true).problem; });
  for (std::thread& t : openers) t.join();
  for (const std::string& problem : problems) EXPECT_EQ(problem, "");
}

// Twelve scans at once on a ledger that does not exist yet, each program with its own
// connection: one creates the schema, the others wait for it, and every event is recorded.
TEST_P(LedgerSchema, ProgramsCreatingOneFreshLedgerAtOnceRecordEveryEvent) {
  constexpr size_t kPrograms = 12;
  // A race shows in some rounds only; a server costs a database each.
  const int rounds = pg() ? 3 : 20;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string location = fresh("round-" + std::to_string(round) + ".db");
    std::vector<std::vector<std::string>> told(kPrograms);
    std::latch start(kPrograms);
    std::vector<std::thread> programs;
    for (std::vector<std::string>& t : told) {
      programs.emplace_back([&] {
        LedgerRecorder recorder({location, "laptop", "tech", ""},
                                [&](const std::string& text) { t.push_back(text); });
        Session session;
        start.arrive_and_wait();
        recorder.scanned(session.s, 0);  // a scan and the two sensors it saw
      });
    }
    for (std::thread& p : programs) p.join();
    for (const std::vector<std::string>& t : told) EXPECT_THAT(t, ::testing::IsEmpty());
    EXPECT_EQ(read_all(location).size(), 3 * kPrograms);
  }
}

// ---- appending and reading ------------------------------------------------------------------

using LedgerStore = Store;
QV_STORE_SUITE(LedgerStore);

LedgerEvent event_at(std::string id, std::string time, std::optional<uint32_t> address,
                     std::string site) {
  LedgerEvent e = sample_event("seen");
  e.id = std::move(id);
  e.time = std::move(time);
  e.address = address;
  e.site = std::move(site);
  return e;
}

std::vector<std::string> ids_of(const std::vector<LedgerEvent>& events) {
  std::vector<std::string> ids;
  for (const LedgerEvent& e : events) ids.push_back(e.id);
  return ids;
}

TEST_P(LedgerStore, AnEventIsKeptOnceWhateverSendsItAgain) {
  LedgerOpen opened = open_ledger(fresh(), true);
  ASSERT_EQ(opened.problem, "");
  Ledger& ledger = *opened.ledger;
  const LedgerEvent a = sample_event("scan"), b = sample_event("seen"), c = sample_event("flash");
  size_t added = 99;
  ASSERT_EQ(ledger.append({a, b}, &added), "");
  EXPECT_EQ(added, 2u);
  ASSERT_EQ(ledger.append({b, c, c}, &added), "");
  EXPECT_EQ(added, 1u);
  ASSERT_EQ(ledger.append({}, &added), "");
  EXPECT_EQ(added, 0u);
  std::vector<LedgerEvent> events;
  ASSERT_EQ(ledger.read({}, &events), "");
  EXPECT_EQ(ids_of(events), (std::vector<std::string>{a.id, b.id, c.id}));
  // Every field comes back as it went in, an empty site and no address too.
  LedgerEvent odd = sample_event("logging");
  odd.address.reset();
  odd.payload = R"({"file":"/tmp/qorlog_\u00e9.txt","lines":0,"quote":"it's \"x\""})";
  odd.host = "Straße-7";
  ASSERT_EQ(ledger.append({odd}, &added), "");
  events.clear();
  ASSERT_EQ(ledger.read_by_ids({odd.id}, &events), "");
  ASSERT_EQ(events.size(), 1u);
  const LedgerEvent& back = events[0];
  EXPECT_EQ(std::tie(back.id, back.time, back.host, back.user, back.stick_serial,
                     back.stick_firmware, back.site, back.kind, back.address, back.payload),
            std::tie(odd.id, odd.time, odd.host, odd.user, odd.stick_serial, odd.stick_firmware,
                     odd.site, odd.kind, odd.address, odd.payload));
}

TEST_P(LedgerStore, QueriesSelectBySensorSiteAndTime) {
  LedgerOpen opened = open_ledger(fresh(), true);
  ASSERT_EQ(opened.problem, "");
  Ledger& ledger = *opened.ledger;
  // Appended out of time order: reading keeps the order of appending.
  // clang-format off
  ASSERT_EQ(ledger.append({
      event_at("e1", "2026-03-01T10:00:00.000Z", 0x0012AB34, "north"),
      event_at("e2", "2026-02-01T10:00:00.000Z", 0xCAFE0001, "north"),
      event_at("e3", "2026-03-02T00:00:00.000Z", std::nullopt, "south"),
      event_at("e4", "2026-03-01T09:59:59.999Z", 0x0012AB34, ""),
      event_at("id with \"quotes\", {braces} and \\", "2026-04-01T00:00:00.000Z", 0x1, "north"),
  }), "");
  struct Case { LedgerQuery query; std::vector<std::string> ids; };
  const std::string odd = "id with \"quotes\", {braces} and \\";
  const Case cases[] = {
      {{{},          {},        {}},                   {"e1", "e2", "e3", "e4", odd}},
      {{0x0012AB34u, {},        {}},                   {"e1", "e4"}},
      {{{},          "north",   {}},                   {"e1", "e2", odd}},
      {{{},          {},        "2026-03-01"},         {"e1", "e3", "e4", odd}},
      {{{},          {},        "2026-03-01T10:00"},   {"e1", "e3", odd}},
      {{0x0012AB34u, "north",   "2026-03"},            {"e1"}},
      {{{},          "east",    {}},                   {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ids));
    std::vector<LedgerEvent> events;
    ASSERT_EQ(ledger.read(c.query, &events), "");
    EXPECT_EQ(ids_of(events), c.ids);
    std::vector<std::string> ids;
    ASSERT_EQ(ledger.read_ids(c.query, &ids), "");
    EXPECT_EQ(ids, c.ids);
  }
  // By ids: those it holds, in the order of appending, whatever the order asked.
  std::vector<LedgerEvent> events;
  ASSERT_EQ(ledger.read_by_ids({odd, "e3", "nope", "e1"}, &events), "");
  EXPECT_EQ(ids_of(events), (std::vector<std::string>{"e1", "e3", odd}));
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

using LedgerRecorderTest = Store;
QV_STORE_SUITE(LedgerRecorderTest);

TEST_P(LedgerRecorderTest, RecordsTheSettingsFieldByFieldFromTheDescriptorRows) {
  const std::string path = fresh("deep/er/ledger.db");  // a file's folders are made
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
// on, the user is told once, and each later recording of the run costs one more try at most.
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

// A ledger locked for a moment loses nothing: what could not be written is kept, and the next
// event that gets through writes it first, in order. Each stretch of failures is told once, and
// what is still kept at the end is named by unrecorded().
TEST(LedgerFaults, EventsKeptWhileTheLedgerIsLockedAreWrittenWhenItIsBack) {
  Folder folder;
  const std::string path = folder.file("ledger.db");
  create_ledger(path);
  std::vector<std::string> told;
  LedgerRecorder recorder({path, "laptop", "tech", ""},
                          [&](const std::string& t) { told.push_back(t); });
  int changes = 0;
  recorder.set_on_change([&] { ++changes; });
  Session session;
  sqlite3* holder = nullptr;
  const auto lock = [&] {
    sqlite3_open(path.c_str(), &holder);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  };
  const auto unlock = [&] {
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    holder = nullptr;
  };
  const auto kinds = [&] {
    std::vector<LedgerEvent> events;
    EXPECT_EQ(open_sqlite_ledger(path, false).ledger->read({}, &events), "");
    std::vector<std::string> out;
    for (const LedgerEvent& e : events) out.push_back(e.kind);
    return out;
  };

  lock();
  recorder.scanned(session.s, 0);  // a scan and its two sensors
  recorder.settings_read(session.s, session.s.device_list.records[0], SettingsPart::kBasic, 0);
  EXPECT_TRUE(recorder.failing());
  EXPECT_EQ(recorder.unrecorded().size(), 4u);
  EXPECT_EQ(told.size(), 1u);
  unlock();
  recorder.settings_written(session.s, session.s.device_list.records[0], SettingsPart::kBasic, 0);
  EXPECT_FALSE(recorder.failing());
  EXPECT_TRUE(recorder.unrecorded().empty());
  EXPECT_EQ(kinds(), (std::vector<std::string>{"scan", "scan", "seen", "seen", "settings-read",
                                               "settings-write"}));
  EXPECT_GE(changes, 3);  // failing, still failing with more kept, back

  lock();  // a second stretch is told again; flush tries once more and leaves it named
  recorder.scanned(session.s, 0);
  EXPECT_EQ(told.size(), 2u);
  EXPECT_FALSE(recorder.flush());
  ASSERT_EQ(recorder.unrecorded().size(), 3u);
  const std::string line = unrecorded_event_text(recorder.unrecorded()[1]);
  EXPECT_EQ(line.substr(line.size() - 14), " seen 0012ab34") << line;
  EXPECT_EQ(line.find(recorder.unrecorded()[1].time + " seen"), 0u) << line;
  unlock();
  EXPECT_TRUE(recorder.flush());
  EXPECT_EQ(kinds().size(), 9u);
}

}  // namespace
}  // namespace qv::ledger_test
