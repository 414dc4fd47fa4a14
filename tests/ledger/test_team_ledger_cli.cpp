// The team ledger from the command line, run in-process against the simulated stick as the
// CLI tests do: a site recorded on a laptop, pushed to the test run's PostgreSQL server and
// pulled into a fresh ledger; recording straight to a server (or one that is down); what
// push and pull say, and that no output ever shows a password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/exit_codes.h"
#include "ledger/ledger.h"
#include "ledger/ledger_sync.h"
#include "ledger/pg_test_env.h"
#include "ledger/pg_test_server.h"
#include "support/temp_folder.h"

namespace qv::cli_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test::EnvVar;
using test::url_parts;

// What a terminal showed while `qorvemo ARGS` ran with stdin and stderr on it, typing `typed`
// once the program asked for a password, then Enter, or with interrupt Ctrl-C (SIGINT to the
// thread that reads); and whether the terminal echoed again at the end.
struct TerminalRun {
  int rc = -100;
  std::string shown;
  bool echo_after = false;
};

TerminalRun run_on_terminal(std::vector<std::string> args, const std::string& typed,
                            bool interrupt = false) {
  TerminalRun r;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return r;
  std::FILE* terminal = fdopen(slave, "r+");
  const pthread_t reader = pthread_self();
  std::thread typist([&] {
    bool asked = false;
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      char buffer[512];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO once the program's end is closed
      r.shown.append(buffer, static_cast<size_t>(n));
      if (!asked && r.shown.find("Password for") != std::string::npos) {
        asked = true;
        const std::string line = interrupt ? typed : typed + "\n";
        if (write(master, line.data(), line.size()) < 0) break;
        if (interrupt) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));  // read, not the line
          pthread_kill(reader, SIGINT);
        }
      }
    }
  });
  args.insert(args.begin(), {"qorvemo", "--port", "sim"});
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  const test::ScratchFile out;
  CliStreams io{out.get(), terminal, terminal, true, true};
  r.rc = run_cli(static_cast<int>(argv.size()), argv.data(), io);
  termios now{};
  r.echo_after = tcgetattr(slave, &now) == 0 && (now.c_lflag & ECHO) != 0;
  std::fclose(terminal);
  typist.join();
  close(master);
  return r;
}

class TeamLedger : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    folder_ = dir_.path().toStdString();
  }

  // The site's twenty sensors, in range of the stick.
  void rig_twenty() {
    std::vector<sim::SensorConfig> site;
    for (uint32_t i = 0; i < 20; ++i) {
      site.push_back(test_sensor(0x20260000u + i));
      site.back().rssi = static_cast<uint8_t>(120 + i);
    }
    rig_with(site);
  }

  // Every output of every run the test made, to look for a password in.
  Result run_seen(std::vector<std::string> args) {
    Result r = run(std::move(args));
    seen_ += r.out + r.err;
    return r;
  }

  std::string file(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
  std::string seen_;
};

TEST_F(TeamLedger, ASiteOfTwentySensorsPushedAndPulledArrivesWhole) {
  QV_NEED_PG(admin);
  test::PgDatabase db(admin);
  ASSERT_EQ(db.problem(), "");
  const std::string url = db.url();
  const std::string laptop = file("laptop.db"), fresh = file("fresh.db");
  rig_twenty();
  const std::vector<std::vector<std::string>> visit = {
      {"scan", "--site", "ring-road"},
      {"settings", "20260003", "--no-scan", "--advanced", "--site", "ring-road"},
      {"settings", "20260011", "--no-scan", "--set", "right_sensitivity=12", "--site", "ring-road"},
      {"scan", "--site", "depot"},  // another site: stays on the laptop
  };
  for (std::vector<std::string> args : visit) {
    args.insert(args.end(), {"--ledger", laptop});
    const Result r = run_seen(args);
    ASSERT_EQ(r.rc, 0) << r.err;
    ASSERT_EQ(r.err.find("ledger"), std::string::npos) << r.err;
  }
  const Result history = run_seen({"history", "--site", "ring-road", "--json", "--ledger", laptop});
  ASSERT_EQ(history.rc, 0) << history.err;
  const nlohmann::json events = nlohmann::json::parse(history.out);
  // A scan and twenty sensors seen, two parts read, a part read and written.
  ASSERT_EQ(events.size(), 21u + 2u + 2u);
  const std::string n = std::to_string(events.size());

  // clang-format off
  struct Step { std::vector<std::string> args; std::string out; };
  const Step steps[] = {
      {{"ledger", "push", url, "--site", "ring-road", "--ledger", laptop}, "pushed " + n + " events (0 already there)\n"},
      {{"ledger", "push", url, "--site", "ring-road", "--ledger", laptop}, "pushed 0 events (" + n + " already there)\n"},
      {{"ledger", "pull", url, "--site", "ring-road", "--ledger", fresh},  "pulled " + n + " events (0 already there)\n"},
      {{"--ledger", fresh, "ledger", "pull", url},                         "pulled 0 events (" + n + " already there)\n"},
  };
  // clang-format on
  for (const Step& s : steps) {
    SCOPED_TRACE(s.out);
    const Result r = run_seen(s.args);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, "");
  }
  // The same events, every field, on the server and in the fresh ledger; the other site's
  // stayed at home.
  for (const std::string& where : {url, fresh}) {
    SCOPED_TRACE(where);
    const Result r = run_seen({"history", "--json", "--ledger", where});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out), events);
  }
  const Result text = run_seen({"history", "--ledger", url, "20260011"});
  EXPECT_THAT(text.out, HasSubstr("settings-write     20260011  basic part: right_sensitivity"));
  EXPECT_THAT(seen_, Not(HasSubstr(test::pg_password_of(admin))));
}

// --ledger URL records every command on the server; a server that is down leaves the command
// alone and is told once, without the password.
TEST_F(TeamLedger, CommandsRecordOnTheServerAndADownServerIsToldOnce) {
  QV_NEED_PG(admin);
  test::PgDatabase db(admin);
  ASSERT_EQ(db.problem(), "");
  rig_with(two_sensors());
  const Result plain = run_seen({"scan", "--no-ledger"});
  ASSERT_EQ(plain.rc, 0) << plain.err;

  const Result recorded = run_seen({"scan", "--ledger", db.url(), "--site", "north"});
  EXPECT_EQ(recorded.rc, 0);
  EXPECT_EQ(recorded.out, plain.out);
  EXPECT_EQ(recorded.err, "");
  const Result history = run_seen({"history", "--ledger", db.url()});
  ASSERT_EQ(history.rc, 0) << history.err;
  EXPECT_THAT(history.out, HasSubstr("north        scan               -         2 sensors"));

  // Nothing listens on port 1 of loopback.
  const std::string down = "postgresql://tech:s3cret@127.0.0.1:1/team";
  const Result r = run_seen({"scan", "--ledger", down});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_THAT(r.err, HasSubstr("qorvemo: the ledger could not record the scan "
                               "(postgresql://tech:***@127.0.0.1:1/team: "));
  EXPECT_EQ(r.err.find("could not record the"), r.err.rfind("could not record the")) << r.err;
  // What the server never took is kept in the local ledger, which a push sends on.
  EXPECT_THAT(r.err, HasSubstr("the team ledger did not take 3 events of this run in time; they "
                               "are kept in the local ledger "));
  EXPECT_THAT(r.err, HasSubstr("`qorvemo ledger push postgresql://tech:***@127.0.0.1:1/team` "
                               "sends them"));
  const Result unread = run_seen({"history", "--ledger", down});
  EXPECT_EQ(unread.rc, kExitLedger);
  EXPECT_THAT(unread.err, HasSubstr("cannot read the ledger: postgresql://tech:***@127.0.0.1:1/"));
  EXPECT_THAT(seen_, Not(HasSubstr("s3cret")));
}

TEST_F(TeamLedger, PushAndPullSayWhatWentWrong) {
  const std::string down = "postgresql://tech:s3cret@127.0.0.1:1/team";
  const std::string laptop = file("laptop.db");
  ASSERT_EQ(open_ledger(laptop, true).problem, "");
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* says;
  };
  // clang-format off
  const Case cases[] = {
      {{"ledger"},                                  kExitUsage,  "A subcommand is required"},
      {{"ledger", "push"},                          kExitUsage,  "URL is required"},
      {{"ledger", "push", "mysql://team/ledger"},   kExitUsage,  "URL takes a file path or a postgresql:// URL (got \"mysql://team/ledger\")"},
      {{"ledger", "push", down, "--ledger", laptop}, kExitLedger, "qorvemo: ledger push: postgresql://tech:***@127.0.0.1:1/team: connection to server at \"127.0.0.1\", port 1 failed: Connection refused"},
      {{"ledger", "pull", down, "--site", "north"}, kExitLedger, "qorvemo: ledger pull: postgresql://tech:***@127.0.0.1:1/team: "},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = run_seen(c.args);
    EXPECT_EQ(r.rc, c.rc) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_THAT(seen_, Not(HasSubstr("s3cret")));

  // A push from a ledger file that does not exist is told so, before the server is reached,
  // and creates nothing (the default ledger of a laptop that never recorded, too); a wrong
  // password is refused without being shown.
  QV_NEED_PG(admin);
  test::PgDatabase db(admin);
  ASSERT_EQ(db.problem(), "");
  for (const auto& [ledger, where] :
       {std::pair{std::vector<std::string>{"--ledger", file("none.db")}, file("none.db")},
        std::pair{std::vector<std::string>{}, sandbox_ledger()}}) {
    SCOPED_TRACE(where);
    std::vector<std::string> args = {"ledger", "push", db.url()};
    args.insert(args.end(), ledger.begin(), ledger.end());
    const Result empty = run_seen(args);
    EXPECT_EQ(empty.rc, kExitUsage) << empty.err;
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "qorvemo: ledger push: there is no ledger at " + where +
                             " (nothing was ever recorded there; --ledger PATH names the file "
                             "to push)\n");
    EXPECT_FALSE(std::ifstream(where).good());
  }
  EXPECT_THAT(test::pg_exec(db.url(), "SELECT version FROM qorvemo_ledger_schema"),
              HasSubstr("does not exist"))
      << "the server was reached";
  const std::string wrong = test::pg_url_with_password(db.url(), "not-it");
  const Result refused = run_seen({"ledger", "pull", wrong});
  EXPECT_EQ(refused.rc, kExitLedger);
  EXPECT_THAT(refused.err, HasSubstr("postgresql://qv:***@127.0.0.1:"));
  EXPECT_THAT(refused.err, HasSubstr("password authentication failed"));
  EXPECT_THAT(seen_, Not(HasSubstr("not-it")));
}

// A password never needs to be on the command line: the environment, a service file (named in
// the URL or by PGSERVICE), ~/.pgpass or a question on the terminal give it, and one in the URL
// may hold any character percent-encoded.
TEST_F(TeamLedger, APasswordComesFromTheEnvironmentAServiceFilePgpassOrTheTerminal) {
  QV_NEED_PG(admin);
  test::PgDatabase db(admin);
  ASSERT_EQ(db.problem(), "");
  std::map<std::string, std::string> p = url_parts(admin);
  const std::string password = p["password"];
  const std::string host = p["host"] + ":" + p["port"];
  // A technician's own login, with a password that needs encoding in a URL.
  const std::string tech = db.name() + "_tech";
  ASSERT_EQ(test::pg_exec(admin, "CREATE ROLE " + tech + " LOGIN PASSWORD 'sl/a@s:h%'"), "");
  test::TempFolder home;
  const std::string services = home.file("pg_service.conf");
  std::ofstream(services) << "[qv-team]\nhost=" << p["host"] << "\nport=" << p["port"]
                          << "\nuser=" << p["user"] << "\npassword=" << password
                          << "\ndbname=" << db.name() << "\n";
  const std::string no_password = "postgresql://" + p["user"] + "@" + host + "/" + db.name();
  struct Case {
    std::string what, location;
    std::map<std::string, std::string> env;
    bool pgpass = false;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"percent-encoded in the URL",
       "postgresql://" + tech + ":sl%2Fa%40s%3Ah%25@" + host + "/" + db.name(), {}},
      {"PGPASSWORD",          no_password,                       {{"PGPASSWORD", password}}},
      {"a service in the URL", "postgresql:///?service=qv-team", {{"PGSERVICEFILE", services}}},
      {"PGSERVICE",           "postgresql://",
       {{"PGSERVICEFILE", services}, {"PGSERVICE", "qv-team"}}},
      {"~/.pgpass",           no_password,                       {},                   true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<EnvVar>> env;
    env.push_back(std::make_unique<EnvVar>("HOME", home.path()));
    for (const char* name : {"PGSERVICEFILE", "PGSERVICE", "PGPASSWORD", "PGPASSFILE"})
      env.push_back(std::make_unique<EnvVar>(name, std::nullopt));
    for (const auto& [name, value] : c.env)
      env.push_back(std::make_unique<EnvVar>(name.c_str(), value));
    const std::string pgpass = home.file(".pgpass");
    std::remove(pgpass.c_str());
    if (c.pgpass) {
      std::ofstream(pgpass) << p["host"] << ":" << p["port"] << ":" << db.name() << ":"
                            << p["user"] << ":" << password << "\n";
      chmod(pgpass.c_str(), 0600);  // libpq ignores a file that others may read
    }
    const Result r = run_seen({"history", "--ledger", c.location});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }

  // Nothing gave one: on a terminal the program asks, without showing what is typed; off a
  // terminal libpq's refusal is the outcome.
  const EnvVar home_env("HOME", home.path());
  const EnvVar no_env("PGPASSWORD", std::nullopt);
  const EnvVar no_file("PGPASSFILE", home.file("none"));
  const TerminalRun asked = run_on_terminal({"history", "--ledger", no_password}, password);
  EXPECT_EQ(asked.rc, 0) << asked.shown;
  EXPECT_THAT(asked.shown, HasSubstr("Password for the team ledger " + no_password + ": "));
  EXPECT_THAT(asked.shown, Not(HasSubstr(password)));
  EXPECT_TRUE(asked.echo_after);
  const TerminalRun wrong = run_on_terminal({"history", "--ledger", no_password}, "not-it");
  EXPECT_EQ(wrong.rc, kExitLedger);
  EXPECT_THAT(wrong.shown, HasSubstr("password authentication failed"));
  EXPECT_THAT(wrong.shown, Not(HasSubstr("not-it")));
  // Ctrl-C while half the password is typed: no answer (never the half), the echo back on.
  const TerminalRun interrupted =
      run_on_terminal({"history", "--ledger", no_password}, password.substr(0, 2), true);
  EXPECT_EQ(interrupted.rc, kExitLedger);
  EXPECT_THAT(interrupted.shown, HasSubstr("no password supplied"));
  EXPECT_TRUE(interrupted.echo_after);
  const Result unasked = run_seen({"history", "--ledger", no_password});
  EXPECT_EQ(unasked.rc, kExitLedger);
  EXPECT_THAT(unasked.err, HasSubstr("no password supplied"));
  EXPECT_THAT(unasked.err, Not(HasSubstr("Password for")));
  EXPECT_THAT(seen_, Not(HasSubstr(password)));
  EXPECT_THAT(seen_, Not(HasSubstr("sl/a")));
  EXPECT_EQ(test::pg_exec(admin, "DROP ROLE " + tech), "");
}

// The program's own command line, which every user of the computer can read (ps,
// /proc/PID/cmdline), holds the URL without its password once the program runs: read here
// while it waits for a server that accepted the connection and never answers.
TEST(TeamLedgerProcess, TheCommandLineThatOtherUsersSeeHoldsNoPassword) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), size), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));
  test::TempFolder folder;
  const std::string laptop = folder.file("laptop.db");
  ASSERT_EQ(open_ledger(laptop, true).problem, "");
  struct Case {
    std::vector<std::string> args;
    std::string seen;  // the URL's argument as /proc shows it
  };
  const std::string url = "postgresql://tech:s3cret@127.0.0.1:" + port + "/team";
  const std::string shown = "postgresql://tech:***@127.0.0.1:" + port + "/team";
  const std::vector<Case> cases = {
      {{"--ledger", url, "history"},  shown.substr(0, url.size())},
      {{"--ledger=" + url, "history"}, "--ledger=" + shown.substr(0, url.size())},
      {{"ledger", "push", url, "--ledger", laptop}, shown.substr(0, url.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), QV_CLI_EXE);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the program never connected";
    const int connection = accept(listener, nullptr, nullptr);
    const std::string cmdline = file_text("/proc/" + std::to_string(pid) + "/cmdline");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(connection);
    EXPECT_EQ(cmdline.find("s3cret"), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find(std::string(1, '\0') + c.seen + '\0'), std::string::npos) << cmdline;
  }
  close(listener);
}

// The server refuses the second batch (a trigger of its administrator's, as a full disk or a
// server going down would): push says how far it got and why, and the next push sends the rest.
TEST_F(TeamLedger, AnInterruptedPushSaysHowFarItGotAndTheNextSendsTheRest) {
  QV_NEED_PG(admin);
  test::PgDatabase db(admin);
  ASSERT_EQ(db.problem(), "");
  const std::string laptop = file("laptop.db");
  std::vector<LedgerEvent> events(kLedgerCopyBatch + 200);
  for (size_t i = 0; i < events.size(); ++i) {
    LedgerEvent& e = events[i];
    e = {new_event_id(), ledger_time_now(),
         "laptop",       "tech",
         "1a2b",         "1.2.3",
         "north",        i == kLedgerCopyBatch + 10 ? "poison" : "scan",
         std::nullopt,   "{}"};
  }
  ASSERT_EQ(open_ledger(laptop, true).ledger->append(events), "");
  ASSERT_EQ(open_ledger(db.url(), true).problem, "");
  ASSERT_EQ(test::pg_exec(db.url(),
                          "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                          " IF NEW.kind = 'poison' THEN RAISE EXCEPTION 'the disk is full'; END IF;"
                          " RETURN NEW; END $$;"
                          "CREATE TRIGGER refuse BEFORE INSERT ON events FOR EACH ROW"
                          " EXECUTE FUNCTION refuse();"),
            "");
  const std::string n = std::to_string(events.size());
  const std::string batch = std::to_string(kLedgerCopyBatch);
  const Result stopped = run_seen({"ledger", "push", db.url(), "--ledger", laptop});
  EXPECT_EQ(stopped.rc, kExitLedger);
  EXPECT_EQ(stopped.out, "");
  EXPECT_EQ(stopped.err, "qorvemo: ledger push: stopped after " + batch + " of " + n + " events (" +
                             shown_ledger_location(db.url()) +
                             ": the disk is full); push again to send the rest\n");
  ASSERT_EQ(test::pg_exec(db.url(), "DROP TRIGGER refuse ON events"), "");
  const Result rest = run_seen({"ledger", "push", db.url(), "--ledger", laptop});
  EXPECT_EQ(rest.rc, 0) << rest.err;
  EXPECT_EQ(rest.out, "pushed 200 events (" + batch + " already there)\n");
  const Result pulled = run_seen({"ledger", "pull", db.url(), "--ledger", file("fresh.db")});
  EXPECT_EQ(pulled.out, "pulled " + n + " events (0 already there)\n");
  EXPECT_THAT(seen_, Not(HasSubstr(test::pg_password_of(admin))));
}

}  // namespace
}  // namespace qv::cli_test
