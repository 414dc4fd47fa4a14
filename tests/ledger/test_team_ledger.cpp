// The team ledger: laptops' SQLite files joined with a team store of each backend (ledger
// copies, interrupted and repeated), and what is PostgreSQL's own: where credentials come
// from, TLS as the location asks, a password never shown, and a server that is down costing a
// recording one try.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/stick_session.h"
#include "ledger/ledger.h"
#include "ledger/ledger_recorder.h"
#include "ledger/ledger_stores.h"
#include "ledger/ledger_sync.h"
#include "ledger/pg_test_env.h"

namespace qv {
namespace {

using namespace ledger_test;
using test::EnvVar;
using test::url_parts;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<LedgerEvent> site_events(const std::string& site, int n) {
  std::vector<LedgerEvent> events;
  for (int i = 0; i < n; ++i) {
    LedgerEvent e = sample_event(i % 2 ? "seen" : "scan");
    e.site = site;
    events.push_back(e);
  }
  return events;
}

std::vector<std::string> ids_at(const std::string& location, const LedgerQuery& query = {}) {
  LedgerOpen opened = open_ledger(location, false);
  EXPECT_EQ(opened.problem, "");
  std::vector<std::string> ids;
  if (opened.ledger) {
    EXPECT_EQ(opened.ledger->read_ids(query, &ids), "");
  }
  return ids;
}

std::set<std::string> id_set(const std::string& location, const LedgerQuery& query = {}) {
  const std::vector<std::string> ids = ids_at(location, query);
  return {ids.begin(), ids.end()};
}

// Copies from one location to the other as push and pull do: the receiving side created.
LedgerCopyCount copy(const std::string& from, const std::string& to, const LedgerQuery& query,
                     const LedgerCopyOptions& options = {}, std::string* problem = nullptr) {
  LedgerOpen source = open_ledger(from, false);
  LedgerOpen target = open_ledger(to, true);
  EXPECT_EQ(source.problem, "");
  EXPECT_EQ(target.problem, "");
  LedgerCopyCount count;
  if (!source.ledger || !target.ledger) return count;
  const std::string p = copy_missing_events(*source.ledger, *target.ledger, query, &count, options);
  if (problem)
    *problem = p;
  else
    EXPECT_EQ(p, "");
  return count;
}

LedgerQuery site_query(const std::string& site) {
  LedgerQuery q;
  q.site = site;
  return q;
}

std::tuple<size_t, size_t> copied_already(const LedgerCopyCount& c) {
  return {c.copied, c.already};
}

// ---- joining ledgers ------------------------------------------------------------------------

using LedgerCopy = Store;
QV_STORE_SUITE(LedgerCopy);

TEST_P(LedgerCopy, TwoLaptopsPushingAndPullingOneSiteEndWithEqualEventSets) {
  const std::string a = folder_.file("a.db"), b = folder_.file("b.db"), team = fresh();
  const std::vector<LedgerEvent> shared = site_events("north", 1);
  ASSERT_EQ(open_ledger(a, true).ledger->append(site_events("north", 7)), "");
  ASSERT_EQ(open_ledger(a, true).ledger->append(shared), "");
  ASSERT_EQ(open_ledger(a, true).ledger->append(site_events("south", 2)), "");
  ASSERT_EQ(open_ledger(b, true).ledger->append(site_events("north", 5)), "");
  ASSERT_EQ(open_ledger(b, true).ledger->append(shared), "");  // b had it from a before
  const LedgerQuery north = site_query("north");

  // clang-format off
  struct Step { const char* what; std::string from, to; size_t copied, already; };
  const Step steps[] = {
      {"a pushes",         a,    team, 8, 0},
      {"b pushes",         b,    team, 5, 1},
      {"a pulls",          team, a,    5, 8},
      {"b pulls",          team, b,    7, 6},
      {"a pushes again",   a,    team, 0, 13},
      {"b pulls again",    team, b,    0, 13},
  };
  // clang-format on
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(copied_already(copy(s.from, s.to, north)), std::tuple(s.copied, s.already));
  }
  EXPECT_EQ(id_set(a, north).size(), 13u);
  EXPECT_EQ(id_set(a, north), id_set(b, north));
  EXPECT_EQ(id_set(team), id_set(a, north));  // another site stays at home
  EXPECT_EQ(id_set(a, site_query("south")).size(), 2u);
  // The events themselves arrived whole: what history shows of one is the same on each side.
  std::vector<LedgerEvent> on_a, on_team;
  ASSERT_EQ(open_ledger(a, false).ledger->read_by_ids({shared[0].id}, &on_a), "");
  ASSERT_EQ(open_ledger(team, false).ledger->read_by_ids({shared[0].id}, &on_team), "");
  ASSERT_EQ(on_a.size(), 1u);
  ASSERT_EQ(on_team.size(), 1u);
  EXPECT_EQ(on_team[0].payload, on_a[0].payload);
  EXPECT_EQ(on_team[0].time, on_a[0].time);
  EXPECT_EQ(on_team[0].address, on_a[0].address);
}

// Names that are no UTF-8 (a site typed in Latin-1, a login name of another system's encoding),
// in the laptop's file as an older program kept them and as the recorder is given them now:
// they reach the team as UTF-8 with U+FFFD for each bad byte, in the first of three batches,
// and hold back none of the others; a second copy finds them all there.
TEST_P(LedgerCopy, TextThatIsNoUtf8IsSentAsUtf8AndHoldsBackNoEvent) {
  const std::string laptop = folder_.file("laptop.db"), team = fresh();
  ASSERT_EQ(open_ledger(laptop, true).ledger->append({}), "");
  std::string error;
  ASSERT_EQ(sql(laptop,
                "INSERT INTO events (id, time, host, user, stick_serial, stick_firmware, site,"
                " kind, address, payload) VALUES ('older', '2026-01-01T00:00:00.000Z',"
                " 'van-\xff\xfe', 'J\xf6rg', '1a2b', '1.2.3', 'Stra\xdf" "e', 'scan', NULL,"
                " '{\"code\":0}')",
                &error),
            SQLITE_OK)
      << error;
  LedgerRecorder recorder({laptop, "laptop", "J\xf6rg", "Stra\xdf" "e"}, {});
  Session session;
  recorder.scanned(session.s, 0);  // a scan and two sensors seen
  ASSERT_EQ(open_ledger(laptop, true).ledger->append(site_events("north", 1200)), "");
  constexpr size_t kEvents = 1 + 3 + 1200;

  EXPECT_EQ(copied_already(copy(laptop, team, {})), std::tuple(kEvents, size_t{0}));
  EXPECT_EQ(copied_already(copy(laptop, team, {})), std::tuple(size_t{0}, kEvents));
  const std::string replaced = "\xef\xbf\xbd";  // U+FFFD
  // The site as typed selects them: it is kept the way the stores keep every text (the
  // laptop's older row stays as it was: events never change).
  for (const auto& [where, selected] : {std::pair(team, 4u), std::pair(laptop, 3u)}) {
    SCOPED_TRACE(where);
    const std::vector<LedgerEvent> events = [&] {
      std::vector<LedgerEvent> out;
      EXPECT_EQ(open_ledger(where, false).ledger->read(site_query("Stra\xdf" "e"), &out), "");
      return out;
    }();
    ASSERT_EQ(events.size(), selected);
    for (const LedgerEvent& e : events) {
      EXPECT_EQ(e.site, "Stra" + replaced + "e");
      EXPECT_EQ(e.user, "J" + replaced + "rg");
    }
    if (where == team) {
      EXPECT_EQ(events[0].host, "van-" + replaced + replaced);
    }
  }
  EXPECT_EQ(id_set(team), id_set(laptop));
}

// The team store goes away after two batches (SQLite: another program takes the file's lock;
// PostgreSQL: the server ends the connection, as when it is stopped): the copy stops with why,
// the batches sent stay whole, and the next copy sends the rest exactly once.
TEST_P(LedgerCopy, AnInterruptedCopyKeepsWholeBatchesAndARepeatSendsTheRestOnce) {
  const std::string laptop = folder_.file("laptop.db");
  std::string team = fresh();
  if (pg()) team += "?application_name=qv-push-victim";
  ASSERT_EQ(open_ledger(laptop, true).ledger->append(site_events("north", 23)), "");

  sqlite3* holder = nullptr;
  LedgerCopyOptions options{.batch = 5, .after_batch = [&](size_t batches) {
                              if (batches != 2) return;
                              if (!pg()) {
                                sqlite3_open(team.c_str(), &holder);
                                sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
                                return;
                              }
                              ASSERT_EQ(test::pg_exec(admin_,
                                                      "SELECT pg_terminate_backend(pid) FROM "
                                                      "pg_stat_activity WHERE application_name "
                                                      "= 'qv-push-victim'"),
                                        "");
                              // Gone for sure before the next batch is sent.
                              for (int i = 0; i < 200; ++i) {
                                PGconn* c = PQconnectdb(admin_.c_str());
                                PGresult* r = PQexec(c,
                                                     "SELECT count(*) FROM pg_stat_activity WHERE "
                                                     "application_name = 'qv-push-victim'");
                                const bool gone = std::string(PQgetvalue(r, 0, 0)) == "0";
                                PQclear(r);
                                PQfinish(c);
                                if (gone) break;
                                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                              }
                            }};
  std::string problem;
  const LedgerCopyCount first = copy(laptop, team, {}, options, &problem);
  if (holder) {
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
  }
  EXPECT_EQ(first.copied, 10u);
  EXPECT_EQ(first.missing, 23u);
  EXPECT_THAT(problem, HasSubstr(shown_ledger_location(team) + ": "));
  EXPECT_THAT(problem, HasSubstr(pg() ? "terminat" : "database is locked"));
  const std::vector<std::string> sent = ids_at(team);
  const std::vector<std::string> all = ids_at(laptop);
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent, std::vector<std::string>(all.begin(), all.begin() + 10));

  EXPECT_EQ(copied_already(copy(laptop, team, {}, {.batch = 5, .after_batch = nullptr})),
            std::tuple(13u, 10u));
  EXPECT_EQ(ids_at(team), all);  // each once, in the laptop's order
}

// ---- what only a server has -----------------------------------------------------------------

TEST(TeamLedgerLocation, AServerIsToldFromAFileAndShownWithoutItsPassword) {
  struct Case {
    const char* location;
    bool server;
    const char* shown;
  };
  // clang-format off
  const Case cases[] = {
      {"/home/tech/ledger.db",                         false, "/home/tech/ledger.db"},
      {"ledger.db",                                    false, "ledger.db"},
      {"./service=team",                               false, "./service=team"},
      {"postgresql://tech:s3cret@db.example/ledger",   true,  "postgresql://tech:***@db.example/ledger"},
      {"postgres://tech:s3cret@db:5433/ledger?sslmode=require",
                                                       true,  "postgres://tech:***@db:5433/ledger?sslmode=require"},
      {"postgresql://tech@db/ledger",                  true,  "postgresql://tech@db/ledger"},
      {"postgresql://t%40x:p@ss@db/l",                 true,  "postgresql://t%40x:***@db/l"},
      {"postgresql://db/l?user=t&password=s3cret&x=1", true,  "postgresql://db/l?user=t&password=***&x=1"},
      {"postgresql://?service=team",                   true,  "postgresql://?service=team"},
      {"postgresql://tech:s3cret@",                    true,  "postgresql://tech:***@"},
      {"service=team",                                 true,  "service=team"},
      {"host=db password=s3cret user=tech",            true,  "host=db password=*** user=tech"},
      {"host=db password='s3 \\' cret' user=tech",     true,  "host=db password=*** user=tech"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(is_ledger_server(c.location), c.server);
    EXPECT_EQ(shown_ledger_location(c.location), c.shown);
  }
}

TEST(TeamLedgerServer, CredentialsComeFromTheUrlAServiceFileOrTheEnvironment) {
  QV_NEED_PG(admin);
  test::PgDatabase db(admin);
  ASSERT_EQ(db.problem(), "");
  std::map<std::string, std::string> p = url_parts(admin);
  Folder folder;
  const std::string services = folder.file("pg_service.conf");
  std::ofstream(services) << "[qv-team]\nhost=" << p["host"] << "\nport=" << p["port"]
                          << "\nuser=" << p["user"] << "\npassword=" << p["password"]
                          << "\ndbname=" << db.name() << "\n";
  const std::string no_password =
      "postgresql://" + p["user"] + "@" + p["host"] + ":" + p["port"] + "/" + db.name();
  struct Case {
    std::string what, location;
    std::map<std::string, std::string> env;
    const char* problem;  // empty: it connects
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"the URL",                  db.url(),                        {},                         ""},
      {"a service name",           "service=qv-team",               {{"PGSERVICEFILE", services}}, ""},
      {"a service in a URL",       "postgresql://?service=qv-team", {{"PGSERVICEFILE", services}}, ""},
      {"the environment",          "postgresql:///" + db.name(),
       {{"PGHOST", p["host"]}, {"PGPORT", p["port"]}, {"PGUSER", p["user"]},
        {"PGPASSWORD", p["password"]}},                                                         ""},
      {"TLS when offered (not here)", db.url() + "?sslmode=prefer", {},                         ""},
      {"TLS required",             db.url() + "?sslmode=require",   {},
       "server does not support SSL, but SSL was required"},
      {"a wrong password",         no_password + "?password=not-it", {},
       "password authentication failed for user \"qv\""},
      {"no password",              no_password,                     {{"PGPASSFILE", "/nonexistent"}},
       "no password supplied"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<EnvVar>> env;
    for (const char* name : {"PGSERVICEFILE", "PGHOST", "PGPORT", "PGUSER", "PGPASSWORD"})
      env.push_back(std::make_unique<EnvVar>(name, std::nullopt));
    for (const auto& [name, value] : c.env)
      env.push_back(std::make_unique<EnvVar>(name.c_str(), value));
    LedgerOpen opened = open_ledger(c.location, true);
    if (c.problem[0]) {
      EXPECT_EQ(opened.ledger, nullptr);
      EXPECT_THAT(opened.problem, HasSubstr(shown_ledger_location(c.location) + ": "));
      EXPECT_THAT(opened.problem, HasSubstr(c.problem));
      EXPECT_THAT(opened.problem, Not(HasSubstr(p["password"])));
      EXPECT_THAT(opened.problem, Not(HasSubstr("not-it")));
      continue;
    }
    ASSERT_EQ(opened.problem, "");
    ASSERT_EQ(opened.ledger->append({sample_event("scan")}), "");
  }
  EXPECT_EQ(ids_at(db.url()).size(), 5u);
}

// More events than one statement carries go in one transaction: one that the server refuses
// (text that is no UTF-8) leaves none of them.
TEST(TeamLedgerServer, ALongAppendIsAllOrNone) {
  QV_NEED_PG(admin);
  test::PgDatabase db(admin);
  ASSERT_EQ(db.problem(), "");
  LedgerOpen opened = open_ledger(db.url(), true);
  ASSERT_EQ(opened.problem, "");
  // The server refuses the last row (a constraint added behind the ledger's back).
  ASSERT_EQ(test::pg_exec(db.url(), "ALTER TABLE events ADD CONSTRAINT refused_host"
                                    " CHECK (host <> 'refused')"),
            "");
  std::vector<LedgerEvent> events = site_events("north", 2500);
  events.back().host = "refused";
  size_t added = 99;
  EXPECT_THAT(opened.ledger->append(events, &added), HasSubstr("refused_host"));
  EXPECT_EQ(added, 0u);
  EXPECT_TRUE(ids_at(db.url()).empty());
  events.back().host = "laptop";
  ASSERT_EQ(opened.ledger->append(events, &added), "");
  EXPECT_EQ(added, 2500u);
  EXPECT_EQ(ids_at(db.url()).size(), 2500u);
}

// A port on loopback that takes connections and never answers: a server that hangs.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), size);
    listen(fd_, 8);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on loopback where nothing listens: a server that is down.
int closed_port() {
  SilentServer s;  // bound, then closed: the port is free again
  return s.port();
}

// A server that takes each insert only after 20 s (a trigger that sleeps): a recording waits
// at most its statement bound, the recordings of the next minute do not wait at all, and what
// the server did not take is kept in the local ledger at the end, from which a push sends it.
TEST(TeamLedgerServer, ASlowServerCostsOneBoundedWaitAndWhatItDidNotTakeIsKeptLocally) {
  QV_NEED_PG(admin);
  test::PgDatabase db(admin);
  ASSERT_EQ(db.problem(), "");
  ASSERT_EQ(open_ledger(db.url(), true).problem, "");  // the schema
  ASSERT_EQ(test::pg_exec(db.url(),
                          "CREATE FUNCTION slow() RETURNS trigger AS $$ BEGIN "
                          "PERFORM pg_sleep(20); RETURN NEW; END $$ LANGUAGE plpgsql; "
                          "CREATE TRIGGER slow BEFORE INSERT ON events FOR EACH ROW "
                          "EXECUTE FUNCTION slow()"),
            "");
  Folder home;
  const EnvVar data("XDG_DATA_HOME", home.path());
  std::vector<std::string> told;
  LedgerRecorder recorder({db.url(), "laptop", "tech", "north"},
                          [&](const std::string& t) { told.push_back(t); });
  StickSession s;
  s.device_list.count = 1;
  s.device_list.records[0].address = 0x0012AB34;
  const auto ms_of = [](auto f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
  };
  const auto first = ms_of([&] { recorder.scanned(s, 0); });
  EXPECT_GE(first, kLedgerRecordingStatementTimeoutS * 1000 - 100);
  EXPECT_LT(first, kLedgerRecordingStatementTimeoutS * 1000 + 3000);
  EXPECT_LT(ms_of([&] {
              recorder.settings_read(s, s.device_list.records[0], SettingsPart::kBasic, 0);
              EXPECT_FALSE(recorder.flush());
            }),
            50);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0], HasSubstr("statement timeout"));
  EXPECT_EQ(recorder.unrecorded().size(), 3u);  // the scan, its sensor, the read

  EXPECT_EQ(recorder.keep_locally(), 3u);
  EXPECT_TRUE(recorder.unrecorded().empty());
  const std::string local = home.file("qorvemo/ledger.db");
  EXPECT_EQ(recorder.local_path(), local);
  EXPECT_EQ(ids_at(local).size(), 3u);
  ASSERT_EQ(test::pg_exec(db.url(), "DROP TRIGGER slow ON events"), "");
  LedgerOpen from = open_ledger(local, false);
  LedgerOpen to = open_ledger(db.url(), false);
  ASSERT_EQ(from.problem + to.problem, "");
  LedgerCopyCount count;
  EXPECT_EQ(copy_missing_events(*from.ledger, *to.ledger, {}, &count), "");
  EXPECT_EQ(ids_at(db.url()), ids_at(local));
}

// The recorder against a server that is down or hangs: the operation's first recording waits
// at most the connection timeout (libpq's shortest is 2 s), the user is told once (the URL without
// its password), and the recordings after it cost nothing.
TEST(TeamLedgerServer, AServerThatIsDownCostsTheOperationOneTryAndIsToldOnce) {
  SilentServer silent;
  struct Case {
    std::string what, location;
    long at_least_ms, at_most_ms;
    const char* why;
  };
  const std::string down = "postgresql://tech:s3cret@127.0.0.1:" + std::to_string(closed_port());
  const std::string hung = "postgresql://tech:s3cret@127.0.0.1:" + std::to_string(silent.port());
  // clang-format off
  const Case cases[] = {
      {"down",                         down + "/team",                      0,    1000, "Connection refused"},
      {"hanging, the URL's timeout",   hung + "/team?connect_timeout=2",    1900, 3500, "timeout expired"},
      {"hanging, the default timeout", hung + "/team",
       kLedgerConnectTimeoutS * 1000 - 100, kLedgerConnectTimeoutS * 1000 + 1500,          "timeout expired"},
  };
  // clang-format on
  const EnvVar no_env_timeout("PGCONNECT_TIMEOUT", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> told;
    LedgerRecorder recorder({c.location, "laptop", "tech", "north"},
                            [&](const std::string& t) { told.push_back(t); });
    StickSession s;
    s.device_list.count = 1;
    s.device_list.records[0].address = 0x0012AB34;
    const auto start = std::chrono::steady_clock::now();
    recorder.scanned(s, 0);
    const auto first = std::chrono::steady_clock::now();
    recorder.settings_read(s, s.device_list.records[0], SettingsPart::kBasic, 0);
    recorder.settings_written(s, s.device_list.records[0], SettingsPart::kBasic, 0);
    const auto end = std::chrono::steady_clock::now();
    auto ms = [](auto d) {
      return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    EXPECT_GE(ms(first - start), c.at_least_ms);
    EXPECT_LE(ms(first - start), c.at_most_ms);
    EXPECT_LT(ms(end - first), 50);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_THAT(told[0], HasSubstr("the ledger could not record the scan (" +
                                   shown_ledger_location(c.location) + ": "));
    EXPECT_THAT(told[0], HasSubstr("tech:***@"));
    EXPECT_THAT(told[0], HasSubstr(c.why));
    EXPECT_THAT(told[0], Not(HasSubstr("s3cret")));
  }
}

}  // namespace
}  // namespace qv
