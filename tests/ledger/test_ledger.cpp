// The ledger's store and recorder without a stick: a StickSession filled by hand stands for
// what the commands found. The faults run in a child process, which can be given a tiny file
// size limit or an unprivileged user (a read-only folder means nothing to root).
#include <fcntl.h>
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
#include <vector>

#include "app/stick_session.h"
#include "ledger/ledger.h"
#include "ledger/ledger_recorder.h"

namespace qv {
namespace {

using Json = nlohmann::ordered_json;

// A folder of its own that an unprivileged user may enter, removed with its files.
class Folder {
 public:
  Folder() {
    char name[] = "/tmp/qv-ledger-XXXXXX";
    path_ = mkdtemp(name);
    chmod(path_.c_str(), 0755);
  }
  ~Folder() { std::system(("chmod -R u+w " + path_ + " && rm -rf " + path_).c_str()); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

LedgerEvent sample_event(std::string kind) {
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

std::vector<LedgerEvent> read_all(const std::string& path) {
  LedgerOpen opened = open_sqlite_ledger(path, false);
  EXPECT_EQ(opened.problem, "");
  std::vector<LedgerEvent> events;
  if (opened.ledger) {
    EXPECT_EQ(opened.ledger->read({}, &events), "");
  }
  return events;
}

int sql(const std::string& path, const std::string& text, std::string* error = nullptr) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
  if (error && message) *error = message;
  sqlite3_free(message);
  sqlite3_close(db);
  return rc;
}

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

void create_ledger(const std::string& path) {
  LedgerOpen opened = open_sqlite_ledger(path, true);
  ASSERT_EQ(opened.problem, "");
  ASSERT_EQ(opened.ledger->append({sample_event("scan")}), "");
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
