// Every reader of the ledger over rows that this program never writes but any other writer may
// (every technician may INSERT into the team's ledger, and nobody may delete): `history` as
// text and JSON, `report` in each format, `site export`, `site channels` and the window's
// History, on a file and on the test run's PostgreSQL server. A row no reader can use is left
// out and told once; one that merely lacks a member is shown without it. `ledger push` and
// `pull` refuse the unusable ones at the door, by id, and send the rest. And the readers of a
// ledger they cannot write (its folder, a full disk), in a child process. The command line runs
// in-process as the CLI tests run it (no stick is touched).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/exit_codes.h"
#include "ledger/ledger.h"
#include "ledger/pg_test_server.h"
#include "ledger/ledger_fixture.h"
#include "ledger/window_record.h"
#include "sensor/device_list.h"
#include "support/temp_folder.h"

namespace qv::cli_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kLeftOut = "1 event of the ledger could not be read and was left out";

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// ---- the rows ---------------------------------------------------------------------------------

LedgerEvent event(const std::string& id, const std::string& kind, std::optional<uint32_t> address,
                  const std::string& payload) {
  LedgerEvent e = ledger_test::sample_event(kind);
  e.id = id;
  e.time = "2026-12-16T08:00:0" + std::to_string(id.size() % 10) + ".000Z";
  e.site = "north";
  e.address = address;
  e.payload = payload;
  return e;
}

// What a visit recorded: a scan that saw one sensor, its basic part read, an RF channel survey.
// The sensor's events (the window's History of it) are the second and third.
std::vector<LedgerEvent> good_events() {
  return {
      event("good-scan", "scan", std::nullopt, R"({"channel":7,"code":0,"sensors":1})"),
      event("good-seen", "seen", kNear,
            R"({"scan":"good-scan","channel":7,"rssi":200,"firmware":"4.5.6_313",)"
            R"("rf":"1.2.3","bootloader":false})"),
      event("good-read", "settings-read", kNear,
            R"({"part":"basic","code":0,"fields":{"right_enable":1,"left_enable":1,)"
            R"("right_sensitivity":8,"left_sensitivity":10,"right_sensitivity_default":9,)"
            R"("left_sensitivity_default":11}})"),
      event("good-survey", "channel-scan", std::nullopt,
            R"({"code":0,"channel":7,"channels":[{"channel":5,"replies":2,)"
            R"("strongest":"0012ab34","rssi":200}],"untuned":null})"),
  };
}
constexpr size_t kGoodEvents = 4;
constexpr size_t kGoodOfTheSensor = 2;

// A row as another writer left it: the address column as text (none: NULL).
struct OddRow {
  const char* name;
  const char* kind;
  std::optional<std::string> address;
  std::string payload;
  bool unusable;            // left out by every reader that selects it
  const char* shown_as;     // else what `history` shows of it
};

std::string deep_nest(size_t depth) {
  return R"({"command":"reset-defaults","code":0,"nest":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

const std::vector<OddRow>& odd_rows() {
  static const std::vector<OddRow> rows = {
      {"an address that is no address", "seen", "pole-7",
       R"({"scan":"x","channel":7,"rssi":180,"firmware":"4.5.6_313","rf":"1.2.3"})", true, ""},
      {"a code that is a text", "settings-read", "0012ab34",
       R"({"part":"basic","code":"ok","fields":{"right_sensitivity":3}})", true, ""},
      {"an RSSI that is a text", "seen", "0012ab34",
       R"({"scan":"x","channel":7,"rssi":"strong","firmware":"4.5.6_313"})", true, ""},
      {"a channel that is a text", "channel-scan", std::nullopt,
       R"({"code":0,"channel":7,"channels":[{"channel":"9","replies":1,"rssi":90}]})", true, ""},
      {"numbers as channels", "channel-scan", std::nullopt,
       R"({"code":0,"channel":7,"channels":[9,10]})", true, ""},
      {"a payload that is no JSON", "logging", "0012ab34", R"({"file":"/tmp/x.log",)", true, ""},
      {"a nest 200,000 deep", "command", "0012ab34", deep_nest(200000), true, ""},
      {"a flash without its CRC-32", "flash", "0012ab34",
       R"({"file":"/tmp/app.vfw","size":640,"code":0})", false, "/tmp/app.vfw (640 bytes)"},
      {"a write without what it replaced", "settings-write", "0012ab34",
       R"({"part":"basic","code":0,"after":{"right_sensitivity":12}})", false,
       "basic part written"},
  };
  return rows;
}

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (const char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// The row's INSERT, in SQL both stores take.
std::string insert_sql(const OddRow& row, const std::string& id) {
  return "INSERT INTO events (id, time, host, \"user\", stick_serial, stick_firmware, site, kind,"
         " address, payload) VALUES (" +
         quoted(id) + ", '2026-12-16T09:00:00.000Z', 'van-2', 'anna', '1a2b', '1.2.3', 'north', " +
         quoted(row.kind) + ", " + (row.address ? quoted(*row.address) : "NULL") + ", " +
         quoted(row.payload) + ")";
}

// ---- the stores and the readers ---------------------------------------------------------------

class LedgerReaders : public Cli, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    Cli::SetUp();
    if (pg()) {
      QV_NEED_PG(admin);
      admin_ = admin;
    }
  }

  bool pg() const { return GetParam() == "postgresql"; }

  // A store of the backend with the good events in it.
  std::string store_with_good_events(const std::string& name) {
    std::string location = folder() + "/" + name + ".db";
    if (pg()) {
      databases_.push_back(std::make_unique<test::PgDatabase>(admin_));
      EXPECT_EQ(databases_.back()->problem(), "");
      location = databases_.back()->url();
    }
    LedgerOpen opened = open_ledger(location, true);
    EXPECT_EQ(opened.problem, "");
    if (opened.ledger) {
      EXPECT_EQ(opened.ledger->append(good_events()), "");
    }
    return location;
  }

  // SQL run on the store behind the ledger's back: empty, or what the store said.
  std::string raw(const std::string& location, const std::string& sql) {
    if (pg()) return test::pg_exec(location, sql);
    std::string error;
    if (ledger_test::sql(location, sql, &error) != 0 && error.empty()) error = "failed";
    return error;
  }

  std::string admin_;
  std::vector<std::unique_ptr<test::PgDatabase>> databases_;
};

#ifdef QV_TEST_PG
INSTANTIATE_TEST_SUITE_P(Backends, LedgerReaders, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });
#else
INSTANTIATE_TEST_SUITE_P(Backends, LedgerReaders, ::testing::Values("sqlite"),
                         [](const auto& info) { return info.param; });
#endif

// What a reader did: its exit status (0 for the window's), what it told the user, and how many
// events it shows where it lists them.
struct ReaderRun {
  int rc = -1;
  std::string told;
  std::optional<size_t> shown;
};

struct Reader {
  const char* name;
  bool sees_other_sensors;  // the window's History lists one sensor's events
  std::function<ReaderRun(const std::string& ledger)> run;
};

TEST_P(LedgerReaders, AnOddRowIsLeftOutOnceAndTheRestIsRead) {
  auto cli = [this](std::vector<std::string> args, const std::string& ledger) {
    args.insert(args.begin(), {"--ledger", ledger});
    const Result r = run(args);
    return std::pair<Result, ReaderRun>(r, ReaderRun{r.rc, r.err, std::nullopt});
  };
  auto lines = [](const std::string& text) { return count_of(text, "\n"); };
  auto report = [&](const char* extension) {
    return [&, extension](const std::string& ledger) {
      const std::string out = folder() + "/certificate." + extension;
      std::filesystem::remove(out);
      auto [r, run] = cli({"report", "--out", out}, ledger);
      EXPECT_THAT(r.out, HasSubstr(out + ": 1 sensor, "));
      EXPECT_TRUE(std::filesystem::exists(out) && std::filesystem::file_size(out) > 0);
      return run;
    };
  };
  // clang-format off
  const std::vector<Reader> readers = {
      {"history", true, [&](const std::string& ledger) {
         auto [r, run] = cli({"history"}, ledger);
         run.shown = lines(r.out);
         return run; }},
      {"history --json", true, [&](const std::string& ledger) {
         auto [r, run] = cli({"history", "--json"}, ledger);
         const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
         EXPECT_TRUE(j.is_array()) << r.out.substr(0, 200);
         run.shown = j.is_array() ? j.size() : 0;
         return run; }},
      {"report PDF", true, report("pdf")},
      {"report HTML", true, report("html")},
      {"report CSV", true, report("csv")},
      {"site export", true, [&](const std::string& ledger) {
         const std::string plan = folder() + "/plan.csv";
         auto [r, run] = cli({"site", "export", "--out", plan, "--force"}, ledger);  // each row
         EXPECT_EQ(r.out, "The plan of 1 sensors is in " + plan + "\n");
         EXPECT_THAT(file_text(plan), HasSubstr("0012ab34"));
         return run; }},
      {"site channels", true, [&](const std::string& ledger) {
         auto [r, run] = cli({"site", "channels"}, ledger);
         EXPECT_THAT(r.out, HasSubstr("From 1 survey, least used first:"));
         return run; }},
      {"the window's History", false, [](const std::string& ledger) {
         ReaderRun run;
         std::vector<std::string> told;
         const std::unique_ptr<RecordAccess> record =
             open_ledger_record({ledger, [&](const std::string& t) { told.push_back(t); }});
         std::vector<HistoryRow> rows;
         const std::string problem = record->history(kNear, &rows);
         run.rc = problem.empty() ? 0 : 1;
         for (const std::string& t : told) run.told += t + "\n";
         run.shown = rows.size();
         return run; }},
  };
  // clang-format on
  size_t n = 0;
  for (const OddRow& row : odd_rows()) {
    SCOPED_TRACE(row.name);
    const std::string ledger = store_with_good_events("ledger-" + std::to_string(n++));
    const std::string id = "odd-" + std::to_string(n);
    ASSERT_EQ(raw(ledger, insert_sql(row, id)), "");
    const bool of_the_sensor = row.address == "0012ab34";
    for (const Reader& reader : readers) {
      SCOPED_TRACE(reader.name);
      const ReaderRun run = reader.run(ledger);
      EXPECT_EQ(run.rc, 0) << run.told;
      const bool selected = reader.sees_other_sensors || of_the_sensor;
      if (row.unusable && selected) {
        EXPECT_EQ(count_of(run.told, kLeftOut), 1u) << run.told;
        EXPECT_THAT(run.told, HasSubstr(id + ": its "));
      } else {
        EXPECT_EQ(run.told, "");
      }
      if (run.shown) {
        const size_t goods = reader.sees_other_sensors ? kGoodEvents : kGoodOfTheSensor;
        EXPECT_EQ(*run.shown, goods + (!row.unusable && selected ? 1 : 0));
      }
    }
    if (!row.unusable) {
      const Result r = run({"history", "--ledger", ledger});
      EXPECT_THAT(r.out, HasSubstr(row.shown_as));
    }
  }
}

// `push` and `pull` take none of the unusable rows across, each named by its id and why, and
// send every other event; a second run sends nothing more and refuses them again. The team's
// side is the store of the test's backend (a server, or another file).
TEST_P(LedgerReaders, PushAndPullRefuseAnOddRowAtTheDoorAndSendTheRest) {
  const std::string team = store_with_good_events("team");
  const std::string laptop = folder() + "/laptop.db";
  LedgerOpen opened = open_ledger(laptop, true);
  ASSERT_EQ(opened.problem, "");
  ASSERT_EQ(opened.ledger->append(good_events()), "");
  opened.ledger.reset();
  size_t unusable = 0, usable = 0;
  for (size_t i = 0; i < odd_rows().size(); ++i) {
    const OddRow& row = odd_rows()[i];
    (row.unusable ? unusable : usable) += 1;
    // The laptop's odd rows go up, the server's come down.
    ASSERT_EQ(ledger_test::sql(laptop, insert_sql(row, "up-" + std::to_string(i))), 0);
    ASSERT_EQ(raw(team, insert_sql(row, "down-" + std::to_string(i))), "");
  }
  struct Step {
    std::vector<std::string> args;
    const char* prefix;  // of the odd rows it refuses
    std::string out;
  };
  const std::string fresh = folder() + "/fresh.db";
  const std::string refused = ", " + std::to_string(unusable) + " refused)\n";
  // clang-format off
  const Step steps[] = {
      {{"ledger", "push", team, "--ledger", laptop}, "up-",
       "pushed " + std::to_string(usable) + " events (" + std::to_string(kGoodEvents) + " already there" + refused},
      {{"ledger", "push", team, "--ledger", laptop}, "up-",
       "pushed 0 events (" + std::to_string(kGoodEvents + usable) + " already there" + refused},
      {{"ledger", "pull", team, "--ledger", fresh}, "down-",
       "pulled " + std::to_string(kGoodEvents + 2 * usable) + " events (0 already there" + refused},
  };
  // clang-format on
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args[1] + " into " + s.args.back());
    const Result r = run(s.args);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, s.out);
    for (size_t i = 0; i < odd_rows().size(); ++i) {
      const std::string named = "event " + std::string(s.prefix) + std::to_string(i) + " refused: its ";
      EXPECT_EQ(count_of(r.err, named), odd_rows()[i].unusable ? 1u : 0u)
          << odd_rows()[i].name << "\n" << r.err;
    }
    EXPECT_EQ(count_of(r.err, "\n"), unusable) << r.err;
  }
  // The fresh ledger holds what every reader can use, and reads without a word.
  const Result history = run({"history", "--ledger", fresh});
  EXPECT_EQ(history.rc, 0);
  EXPECT_EQ(history.err, "");
  EXPECT_EQ(count_of(history.out, "\n"), kGoodEvents + 2 * usable);
}

// ---- a ledger the reader cannot write --------------------------------------------------------

// What the readers said in a child process: per command its exit status and stderr.
struct ChildReaders {
  int status = -1;
  std::vector<Result> results;
};

// In a child process: restrict(), then each command line (in-process, as run() runs it); the
// results come back through a pipe, a line of status and a line of stderr each.
ChildReaders read_in_child(const std::function<Result(const std::vector<std::string>&)>& run,
                           const std::vector<std::vector<std::string>>& commands,
                           const std::function<void()>& restrict) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    restrict();
    std::string report;
    for (const std::vector<std::string>& args : commands) {
      const Result r = run(args);
      std::string err = r.err;
      std::replace(err.begin(), err.end(), '\n', ' ');
      report += std::to_string(r.rc) + "\n" + err + "\n";
    }
    if (write(fds[1], report.data(), report.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  ChildReaders child;
  waitpid(pid, &child.status, 0);
  std::istringstream lines(report);
  for (std::string rc, err; std::getline(lines, rc) && std::getline(lines, err);)
    child.results.push_back({std::stoi(rc), "", err});
  return child;
}

void as_nobody() {
  if (geteuid() != 0) return;
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
}

// history, report and diff over a ledger in a folder the reader may not write (as the file
// was left, and of an older schema version that a writer would migrate), and on a disk that
// takes no more bytes: each reads it as it is and changes nothing. A ledger that does not
// exist yet is no events, and is not made.
using ReadOnlyLedger = Cli;

TEST_F(ReadOnlyLedger, ALedgerTheReaderCannotWriteReadsAsAny) {
  struct Case {
    const char* name;
    bool older;    // written as schema version 1
    bool missing;  // nothing there
    std::function<void()> restrict;
  };
  // clang-format off
  const Case cases[] = {
      {"in a folder the reader may not write", false, false, as_nobody},
      {"of an older version, in that folder", true, false, as_nobody},
      {"that does not exist, in that folder", false, true, as_nobody},
      {"on a full disk", false, false, [] {
         // Below the size of SQLite's shared-memory file, above the certificate's.
         signal(SIGXFSZ, SIG_IGN);
         const rlimit small{16384, 16384};
         if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(3);
       }},
  };
  // clang-format on
  const std::vector<LedgerEvent> events = {
      good_events()[1], good_events()[2],
      event("far-read", "settings-read", kFar,
            R"({"part":"basic","code":0,"fields":{"right_enable":1,"left_enable":0,)"
            R"("right_sensitivity":12,"left_sensitivity":10}})")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder home, out;
    std::filesystem::permissions(out.path(), std::filesystem::perms::all);
    const std::string ledger = home.file("ledger.db");
    if (c.older) {
      std::string sql = std::string(ledger_migration_sql(0)) + "PRAGMA user_version = 1;";
      for (const LedgerEvent& e : events)
        sql += "INSERT INTO events (id, time, host, user, stick_serial, stick_firmware, site,"
               " kind, address, payload) VALUES (" + quoted(e.id) + ", " + quoted(e.time) +
               ", 'h', 'u', '1', '1.0.0', 'north', " + quoted(e.kind) + ", " +
               quoted(hex_address(*e.address)) + ", " + quoted(e.payload) + ");";
      ASSERT_EQ(ledger_test::sql(ledger, sql), 0);
    } else if (!c.missing) {
      ASSERT_EQ(open_ledger(ledger, true).ledger->append(events), "");
    }
    std::filesystem::permissions(home.path(), std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_exec |
                                                  std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
    const std::string certificate = out.file("certificate.csv");
    const std::vector<std::vector<std::string>> commands = {
        {"history", "--ledger", ledger},
        {"report", "--out", certificate, "--ledger", ledger},
        {"diff", "0012ab34", "cafe0001", "--ledger", ledger},
    };
    const ChildReaders child =
        read_in_child([this](const std::vector<std::string>& args) { return run(args); },
                      commands, c.restrict);
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    ASSERT_EQ(child.results.size(), commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
      SCOPED_TRACE(commands[i][0]);
      // Nothing recorded: diff has no settings read to compare.
      const int expected = c.missing && commands[i][0] == "diff" ? kExitNoRecord : kExitOk;
      EXPECT_EQ(child.results[i].rc, expected) << child.results[i].err;
      if (expected == kExitOk) {
        EXPECT_EQ(child.results[i].err, "");
      }
    }
    EXPECT_EQ(std::filesystem::exists(ledger), !c.missing);
    // Read as it was: an older file is not migrated by a reader.
    if (c.older) {
      std::string version;
      sqlite3* db = nullptr;
      sqlite3_open_v2(ledger.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
      EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
      EXPECT_EQ(sqlite3_column_int(st, 0), 1);
      sqlite3_finalize(st);
      sqlite3_close(db);
    }
  }
}

}  // namespace
}  // namespace qv::cli_test
