// `qorvemo site ...` in-process against the simulated stick: what is refused before the port is
// opened, the check's text and JSON, a dry run that writes nothing, a run recorded so that the
// next one has nothing left to do, and the commands that work from the ledger alone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/exit_codes.h"
#include "sensor/device_list.h"
#include "settings/settings.h"
#include "site/site_plan.h"

namespace qv::cli_test {
namespace {

// Both sensors start at right sensitivity 8 while the profile asks for 12, so each row of the plan
// begins with one difference. The sensors sit on separate channels, which makes a check or a run
// visit more than one.
class SiteCli : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    sim::SensorConfig near = test_sensor(kNear);  // right sensitivity 8
    sim::SensorConfig far = test_sensor(kFar);
    far.channel = 5;
    rig_with({near, far});
    // The plan names its profile by bare file name, and both files go into the same folder.
    write("profile.json",
          R"({"format": "qorvemo-profile", "version": 1, "basic": {"right_sensitivity": 12}})");
    write("plan.csv",
          "address,name,channel,profile\n0012ab34,north,0,profile.json\n"
          "cafe0001,south,5,profile.json\n");
  }

  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // command reads the file.
    std::ofstream(path(name)) << text;
  }
  std::string path(const std::string& name) const { return folder() + "/" + name; }
  // Counts write requests sent, not values held, so writing a value the sensor already has would
  // show up too.
  size_t basic_writes(uint32_t address) const { return radio_->payloads_to(address, 0x0C).size(); }
};

TEST_F(SiteCli, RefusesAPlanItCannotUseOrAQuestionNobodyCanAnswerBeforeTheStick) {
  // The header counts as row 1, so channel 41 in the second data row is reported as row 3. That
  // row also repeats an address, but the message expected is the one about the channel.
  write("bad.csv", "address,name,channel\n0012ab34,north,0\n0012ab34,again,41\n");
  // clang-format off
  const struct {
    std::vector<std::string> args;
    int status;
    // A part of the error text, searched for anywhere in it, so "cannot read " matches whatever
    // path follows.
    const char* told;
  } cases[] = {
    {{"site", "check", path("bad.csv")}, kExitSitePlan, "row 3, column channel: must be a whole number 0..39 (got \"41\")"},
    {{"site", "run", path("missing.csv"), "--yes"}, kExitSitePlan, "cannot read " },
    {{"site", "run", path("plan.csv")}, kExitUsage, "add --yes to confirm (or --dry-run"},
    {{"site", "run", path("plan.csv"), "--yes", "--max-failures", "0"}, kExitUsage, "--max-failures must be 1 or more"},
    {{"site", "run", path("plan.csv"), "--yes", "--out", path("cert.txt")}, kExitUsage, "--out takes a file ending in .pdf, .html or .csv"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Needs at least three arguments in each case.
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const Result r = run(c.args);
    EXPECT_EQ(r.rc, c.status) << r.err;
    EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
    EXPECT_TRUE(port_untouched());
  }
}

TEST_F(SiteCli, CheckShowsEachRowAndExitsAsTheSiteStands) {
  const Result text = run({"site", "check", path("plan.csv")});
  EXPECT_EQ(text.rc, kExitSiteNotDone) << text.err;
  // The first sensor is printed as row 2, the same numbering as in the plan's error texts.
  EXPECT_NE(text.out.find("2    0012ab34  north            0   found    100   -"
                          "                                  differs: right_sensitivity\n"),
            std::string::npos)
      << text.out;
  const Result json = run({"site", "check", path("plan.csv"), "--json"});
  EXPECT_EQ(json.rc, kExitSiteNotDone);
  const nlohmann::json j = nlohmann::json::parse(json.out);
  // JSON rows are indexed from 0 without the header, so rows[1] is the south sensor. The ASSERT
  // keeps the lookups below from reaching past the array.
  ASSERT_EQ(j["rows"].size(), 2u);
  EXPECT_EQ(j["rows"][1]["address"], "cafe0001");
  EXPECT_EQ(j["rows"][1]["found"], true);
  EXPECT_EQ(j["rows"][1]["settings"]["state"], "differs");
  // The list of key and value pairs becomes a JSON object and is compared whole, so a missing or
  // an additional key fails as well.
  EXPECT_EQ(
      j["rows"][1]["settings"]["fields"][0],
      nlohmann::json(
          {{"part", "basic"}, {"field", "right_sensitivity"}, {"sensor", 8}, {"profile", 12}}));
  EXPECT_EQ(j["all_at_target"], false);
  // Covers both checks above, text and JSON: neither may write.
  EXPECT_EQ(basic_writes(kNear) + basic_writes(kFar), 0u);
}

// --json: one document at the end, per row its state, steps and how its image came (none
// here: the plan names no firmware), and the certificate's file; no table, no summary line.
TEST_F(SiteCli, RunWithJsonGivesOneDocumentWithTheRowsAndTheCertificate) {
  const Result r = run({"site", "run", path("plan.csv"), "--yes", "--broadcast", "--json"});
  EXPECT_EQ(r.rc, kExitOk) << r.err << r.out;
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  ASSERT_EQ(j["rows"].size(), 2u);
  EXPECT_EQ(j["rows"][0]["address"], "0012ab34");
  EXPECT_EQ(j["rows"][0]["state"], "done");
  EXPECT_EQ(j["rows"][0]["firmware_by"], nullptr);
  EXPECT_EQ(j["rows"][0]["steps"][0], "settings: 1 field written (right_sensitivity)");
  EXPECT_EQ(j["end"], "finished");
  EXPECT_EQ(j["all_done"], true);
  EXPECT_EQ(j["certificate"], path("plan-certificate.pdf"));
  EXPECT_TRUE(std::filesystem::is_regular_file(path("plan-certificate.pdf")));
}

TEST_F(SiteCli, DryRunWritesNothingAndARunLeavesNothingForTheNext) {
  const Result dry = run({"site", "run", path("plan.csv"), "--dry-run"});
  EXPECT_EQ(dry.rc, kExitOk) << dry.err;
  EXPECT_NE(dry.out.find("would change"), std::string::npos) << dry.out;
  EXPECT_EQ(basic_writes(kNear) + basic_writes(kFar), 0u);

  const Result first = run({"site", "run", path("plan.csv"), "--yes"});
  EXPECT_EQ(first.rc, kExitOk) << first.err << first.out;
  EXPECT_EQ(radio_->sensor(kNear).settings().right_sensitivity, 12);
  EXPECT_EQ(radio_->sensor(kFar).settings().right_sensitivity, 12);
  EXPECT_NE(first.out.find("2 of 2 rows at their target"), std::string::npos) << first.out;
  // The certificate at the end, beside the plan; a dry run writes none.
  EXPECT_NE(first.out.find("The certificate is in " + path("plan-certificate.pdf") + ": 2 sensors"),
            std::string::npos)
      << first.out;
  EXPECT_TRUE(std::filesystem::is_regular_file(path("plan-certificate.pdf")));
  EXPECT_EQ(dry.out.find("certificate"), std::string::npos) << dry.out;

  const Result second = run({"site", "run", path("plan.csv"), "--yes", "--out", path("again.csv")});
  EXPECT_EQ(second.rc, kExitOk) << second.err;
  EXPECT_EQ(file_text(path("again.csv")).rfind("address,", 0), 0u);
  EXPECT_EQ(basic_writes(kNear), 1u);
  EXPECT_EQ(basic_writes(kFar), 1u);
  EXPECT_NE(second.out.find("at its target (earlier run)"), std::string::npos) << second.out;
  EXPECT_EQ(run({"site", "check", path("plan.csv")}).rc, kExitOk);

  // The ledger's plan of the site: both sensors with their channel and settings.
  const Result exported = run({"site", "export", "--out", path("known.csv")});
  ASSERT_EQ(exported.rc, kExitOk) << exported.err;
  const SitePlanParse known = load_site_plan(path("known.csv"), system_plan_sources());
  ASSERT_TRUE(known.plan) << known.error;
  ASSERT_EQ(known.plan->rows.size(), 2u);
  EXPECT_EQ(known.plan->rows[1].address, kFar);
  EXPECT_EQ(known.plan->rows[1].channel, 5);
  ASSERT_TRUE(known.plan->rows[1].profile);

  // A second export keeps what is there unless --force: the plan, or any one profile, that
  // exists stops it before it writes anything.
  const std::string near_profile = path("profile-" + hex_address(kNear) + ".json");
  const std::string far_profile = path("profile-" + hex_address(kFar) + ".json");
  struct Export {
    std::string what;
    std::string plan;
    std::vector<std::string> existing;  // files put there first (the plan's profiles too)
    std::vector<std::string> removed;   // and files taken away
    bool force;
    int rc;
    std::string says;
  };
  const std::vector<Export> exports = {
      {"the plan exists", "known.csv", {}, {}, false, kExitProfileFile,
       "qorvemo: site export: " + path("known.csv") + " exists; it is kept (--force replaces it)\n"},
      {"only a profile exists", "new.csv", {far_profile}, {near_profile}, false, kExitProfileFile,
       "qorvemo: site export: " + far_profile + " exists; it is kept (--force replaces it)\n"},
      {"--force", "known.csv", {}, {}, true, kExitOk, ""},
  };
  for (const Export& e : exports) {
    SCOPED_TRACE(e.what);
    for (const std::string& f : e.existing) std::ofstream(f) << "mine\n";
    for (const std::string& f : e.removed) std::filesystem::remove(f);
    std::map<std::string, std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
      before[entry.path().string()] = file_text(entry.path().string());
    std::vector<std::string> args = {"site", "export", "--out", path(e.plan)};
    if (e.force) args.push_back("--force");
    const Result r = run(args);
    EXPECT_EQ(r.rc, e.rc) << r.err;
    EXPECT_EQ(r.err, e.says);
    if (e.rc == kExitOk) continue;
    EXPECT_EQ(r.out, "");
    std::map<std::string, std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
      after[entry.path().string()] = file_text(entry.path().string());
    EXPECT_EQ(after, before) << "a refused export wrote nothing";
  }
  EXPECT_NE(file_text(far_profile), "mine\n") << "--force replaced the profile";
}

// A run whose ledger takes no events (another program holds its write lock; reading still
// works) still works the sensors, but writes no certificate, which would show them as they were
// before: it says why, names what was not recorded and exits with the ledger's status.
TEST_F(SiteCli, ARunTheLedgerCouldNotRecordWritesNoCertificate) {
  ASSERT_EQ(run({"scan"}).rc, kExitOk);  // the ledger exists
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(sandbox_ledger().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const Result r = run({"site", "run", path("plan.csv"), "--yes"});
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(r.rc, kExitLedger) << r.err << r.out;
  EXPECT_EQ(radio_->sensor(kNear).settings().right_sensitivity, 12);
  EXPECT_FALSE(std::filesystem::exists(path("plan-certificate.pdf")));
  EXPECT_EQ(r.out.find("The certificate is in"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("site run: no certificate is written: the ledger could not record"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("events of this run; they are not in it:\n  "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(" site-row 0012ab34"), std::string::npos) << r.err;
}

TEST_F(SiteCli, ChannelsRanksTheChannelsTheSurveysHeardLeastUsedFirst) {
  // Nothing has been surveyed yet, so the command must fail and name the site. The scan below is
  // recorded under the same site name, without which the last call would find nothing either.
  const Result none = run({"--site", "ring", "site", "channels"});
  EXPECT_EQ(none.rc, kExitNoRecord);
  EXPECT_NE(none.err.find("no RF channel scan is recorded for site ring"), std::string::npos);
  ASSERT_EQ(run({"--site", "ring", "channel-scan"}).rc, kExitOk);
  const Result r = run({"--site", "ring", "site", "channels"});
  ASSERT_EQ(r.rc, kExitOk) << r.err;
  // Channel 5 holds a sensor: it comes after every free channel; the default is told apart.
  EXPECT_EQ(r.out.find("From 1 survey, least used first:\nCHANNEL  SENSORS  STRONGEST RSSI\n"
                       "1        0        -\n"),
            0u)
      << r.out;
  // The leading newline ties the match to the start of a line, and the default channel's line
  // follows directly, so channel 5 must be the last row of the ranking.
  EXPECT_NE(r.out.find("\n5        1        100\n(channel 0, the default: 1 sensors)\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace qv::cli_test
