// The ledger's store and recorder without a stick: a StickSession filled by hand stands for
// what the commands found. The faults run in a child process, which can be given a tiny file
// size limit or an unprivileged user (a read-only folder means nothing to root).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/stick_session.h"
#include "ledger/ledger.h"
#include "ledger/ledger_recorder.h"
#include "ledger/ledger_stores.h"

namespace qv {
namespace {

using Json = nlohmann::ordered_json;

using namespace ledger_test;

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
  EXPECT_EQ(read_all_at(empty).size(), 1u);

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
  const std::vector<LedgerEvent> events = read_all_at(old);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, "old-1");
  EXPECT_EQ(events[1].kind, "seen");
  EXPECT_EQ(raw(old, "UPDATE events SET kind = 'y'"), "ledger events are never changed");
  EXPECT_EQ(raw(old, "DELETE FROM events"), "ledger events are never removed");
  if (pg()) {
    EXPECT_EQ(raw(old, "TRUNCATE events"), "ledger events are never removed");
  }
  EXPECT_EQ(read_all_at(old).size(), 2u);

  // A newer program's store is left alone.
  const std::string newer = fresh("v99.db");
  ASSERT_EQ(raw(newer, version_sql(99)), "");
  opened = open_ledger(newer, true);
  EXPECT_EQ(opened.ledger, nullptr);
  EXPECT_THAT(opened.problem, ::testing::EndsWith("schema version 99 is newer than this "
                                                  "program's (2)"));
  // Reading a store that was never written creates nothing in it.
  const std::string untouched = fresh("untouched.db");
  EXPECT_TRUE(read_all_at(untouched).empty());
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

  const std::vector<LedgerEvent> events = read_all_at(path);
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

// What the child reports: what it was told, and how long its three recordings took.
struct ChildRun {
  std::vector<std::string> told;
  long ms = -1;
  int status = -1;
};

// In a child process: restrict(), then a scan, a settings read and a settings write recorded
// into path.
ChildRun record_in_child(const std::string& path, const std::function<void()>& restrict) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    restrict();
    std::string told;
    LedgerRecorder recorder({path, "laptop", "tech", ""},
                            [&](const std::string& t) { told += t + "\n"; });
    Session session;
    const auto start = std::chrono::steady_clock::now();
    recorder.scanned(session.s, 0);
    recorder.settings_read(session.s, session.s.device_list.records[0], SettingsPart::kBasic, 0);
    recorder.settings_written(session.s, session.s.device_list.records[0], SettingsPart::kBasic, 0);
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
    const std::string report = std::to_string(ms) + "\n" + told;
    if (write(fds[1], report.data(), report.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  ChildRun run;
  waitpid(pid, &run.status, 0);
  size_t at = report.find('\n');
  if (at == std::string::npos) return run;
  run.ms = std::stol(report.substr(0, at));
  for (size_t next; (next = report.find('\n', at + 1)) != std::string::npos; at = next)
    run.told.push_back(report.substr(at + 1, next - at - 1));
  return run;
}

void as_nobody() {
  if (geteuid() != 0) return;
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
}

TEST(LedgerFaults, TheOperationGoesOnAndTheUserIsToldOnce) {
  struct Case {
    const char* name;
    // Prepares folder/ledger.db, returns what the child does first.
    std::function<std::function<void()>(const Folder&, sqlite3** holder)> setup;
    const char* why;
  };
  const auto none = [] {};
  // clang-format off
  const Case cases[] = {
      {"locked by another program", [&](const Folder& f, sqlite3** holder) {
         create_ledger(f.file("ledger.db"));
         sqlite3_open(f.file("ledger.db").c_str(), holder);
         EXPECT_EQ(sqlite3_exec(*holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
         return std::function<void()>(none); },
       "database is locked"},
      {"corrupt", [&](const Folder& f, sqlite3**) {
         std::mt19937 bytes(7);
         std::ofstream out(f.file("ledger.db"), std::ios::binary);
         for (int i = 0; i < 8192; ++i) out.put(static_cast<char>(bytes()));
         return std::function<void()>(none); },
       "file is not a database"},
      {"in a read-only folder", [&](const Folder& f, sqlite3**) {
         chmod(f.path().c_str(), 0555);
         return std::function<void()>(as_nobody); },
       "unable to open database file"},
      {"a read-only file", [&](const Folder& f, sqlite3**) {
         create_ledger(f.file("ledger.db"));
         chmod(f.file("ledger.db").c_str(), 0444);
         chmod(f.path().c_str(), 0555);
         return std::function<void()>(as_nobody); },
       "attempt to write a readonly database"},
      {"on a full disk", [&](const Folder& f, sqlite3**) {
         create_ledger(f.file("ledger.db"));
         struct stat info {};
         stat(f.file("ledger.db").c_str(), &info);
         const auto limit = static_cast<rlim_t>(info.st_size);
         return std::function<void()>([limit] {
           signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
           const rlimit small{limit, limit};
           if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(3);
         }); },
       "disk I/O error"},  // SQLite's word for a write refused with EFBIG
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    sqlite3* holder = nullptr;
    const std::function<void()> restrict = c.setup(folder, &holder);
    const ChildRun run = record_in_child(folder.file("ledger.db"), restrict);
    if (holder) {
      sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(holder);
    }
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    ASSERT_EQ(run.told.size(), 1u);
    EXPECT_EQ(run.told[0], "the ledger could not record the scan (" + folder.file("ledger.db") +
                               ": " + c.why +
                               "); the operation goes on, and nothing more of this run is "
                               "recorded");
    // One try, bounded by the busy timeout: the two later recordings cost nothing.
    EXPECT_LT(run.ms, 10 * kLedgerBusyTimeoutMs);
  }
}

}  // namespace
}  // namespace qv
