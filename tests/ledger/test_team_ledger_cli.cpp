// The team ledger from the command line, run in-process against the simulated stick as the
// CLI tests do: a site recorded on a laptop, pushed to the test run's PostgreSQL server and
// pulled into a fresh ledger; recording straight to a server (or one that is down); what
// push and pull say, and that no output ever shows a password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/exit_codes.h"
#include "ledger/ledger.h"
#include "ledger/ledger_sync.h"
#include "ledger/pg_test_server.h"

namespace qv::cli_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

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
  EXPECT_THAT(r.err, HasSubstr("could not record 3 events of this run; they are not in it:"));
  const Result unread = run_seen({"history", "--ledger", down});
  EXPECT_EQ(unread.rc, kExitLedger);
  EXPECT_THAT(unread.err, HasSubstr("cannot read the ledger: postgresql://tech:***@127.0.0.1:1/"));
  EXPECT_THAT(seen_, Not(HasSubstr("s3cret")));
}

TEST_F(TeamLedger, PushAndPullSayWhatWentWrong) {
  const std::string down = "postgresql://tech:s3cret@127.0.0.1:1/team";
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
      {{"ledger", "push", down},                    kExitLedger, "qorvemo: ledger push: postgresql://tech:***@127.0.0.1:1/team: connection to server at \"127.0.0.1\", port 1 failed: Connection refused"},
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

  // A push from a ledger that was never written sends nothing and creates nothing; a wrong
  // password is refused without being shown.
  QV_NEED_PG(admin);
  test::PgDatabase db(admin);
  ASSERT_EQ(db.problem(), "");
  const Result empty = run_seen({"ledger", "push", db.url(), "--ledger", file("none.db")});
  EXPECT_EQ(empty.rc, 0) << empty.err;
  EXPECT_EQ(empty.out, "pushed 0 events (0 already there)\n");
  EXPECT_FALSE(std::ifstream(file("none.db")).good());
  const std::string wrong = test::pg_url_with_password(db.url(), "not-it");
  const Result refused = run_seen({"ledger", "pull", wrong});
  EXPECT_EQ(refused.rc, kExitLedger);
  EXPECT_THAT(refused.err, HasSubstr("postgresql://qv:***@127.0.0.1:"));
  EXPECT_THAT(refused.err, HasSubstr("password authentication failed"));
  EXPECT_THAT(seen_, Not(HasSubstr("not-it")));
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
