// A site as one job (src/site): the plan as it is read, and the check and run against the
// twenty sensors of scenarios/site.json in virtual time, with the ledger in a file of the test's
// own. What the sensors hold afterwards, and how often they were written and flashed, is read
// from the simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/operations.h"
#include "app/settings_profile.h"
#include "ledger/ledger.h"
#include "ledger/ledger_recorder.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "sim/scenario.h"
#include "sim/sensor_model.h"
#include "sensor/command.h"
#include "site/site_check.h"
#include "site/site_ledger.h"
#include "site/site_plan.h"
#include "site/site_radio.h"
#include "site/site_run.h"
#include "support/sim_stick.h"
#include "support/site_scenario.h"
#include "support/temp_folder.h"

namespace qv {
namespace {

using test::kScenarios;
using test::site_scenario;

// ---- the plan -------------------------------------------------------------------------------

// Files and environment of the plan tests: a profile, a firmware image and two variables.
SitePlanSources memory_sources() {
  static const std::map<std::string, std::string> files = [] {
    const std::vector<uint8_t> image = sim::training_image(4);
    return std::map<std::string, std::string>{
        {"/p/profile.json",
         R"({"format": "qorvemo-profile", "version": 1, "basic": {"right_sensitivity": 10}})"},
        {"/p/loose.json",
         R"({"format": "qorvemo-profile", "version": 1, "basic": {"no_such_field": 1}})"},
        {"/p/fw.vfw", std::string(image.begin(), image.end())},
        {"/p/bad.vfw", std::string(640, 'x')},
        // Files that are no profile and no firmware, holding what must never be shown.
        {"/p/shadow", "Xq7:$6$Yv3Zw:19000:0:99999:7:::\n"},
        {"/p/two-lines", "{\n  Xq7Yv3Zw\n}"},
        {"/p/secret.json", R"({"token": "Xq7Yv3Zw"})"},
        {"/p/array.json", R"(["Xq7Yv3Zw"])"},
        {"/p/format.json", R"({"format": "Xq7Yv3Zw", "version": 1})"},
    };
  }();
  SitePlanSources s;
  s.read_file = [](const std::string& path, std::string* why) -> std::optional<std::string> {
    const auto f = files.find(path);
    if (f == files.end()) {
      *why = "no such file";
      return std::nullopt;
    }
    return f->second;
  };
  s.environment = [](const std::string& name) -> std::optional<std::string> {
    if (name == "SITE_PIN") return "1234";
    if (name == "BAD_PIN") return "12a4";
    return std::nullopt;
  };
  return s;
}

SitePlanParse parse(const std::string& text) {
  // The plan's path is never read; its folder /p is what relative file names in the rows are
  // resolved against.
  return parse_site_plan(text, "/p/plan.csv", memory_sources());
}

// A plan text and the beginning of the error it must give. CSV rows count from 1 with the header
// as row 1, so the first sensor is in row 2, while JSON rows start at 1 with the first sensor.
struct PlanCase {
  const char* text;
  const char* error;  // empty: the plan is usable
};

// clang-format off
const PlanCase kPlanCases[] = {
  {"address,name,channel,profile,firmware,pin\n0012ab34,pole 1,5,profile.json,fw.vfw,$SITE_PIN\n", ""},
  {"channel,address\n5,0012AB34\n\n7,0012ab35\n", ""},
  {"\xEF\xBB\xBF" "address,channel,name\n0012ab34,5,\"km 3,5 \"\"north\"\"\"\n", ""},
  {"[{\"address\": \"0012ab34\", \"channel\": 5, \"firmware\": \"fw.vfw\", \"version\": \"3.4.0_320\"}]", ""},
  {"{\"rows\": [{\"address\": \"0012ab34\", \"channel\": \"5\"}]}", ""},
  // Saved with a byte order mark, as editors on Windows save UTF-8: still JSON.
  {"\xEF\xBB\xBF" "{\"rows\": [{\"address\": \"0012ab34\", \"channel\": 5}]}", ""},
  {"\xEF\xBB\xBF" "\r\n  [{\"address\": \"0012ab34\", \"channel\": 5}]", ""},
  {"\xEF\xBB\xBF" "{\"rows\": [", "not valid JSON"},
  {"address,name\n0012ab34,x\n", "row 1: no column channel"},
  {"address,channel,colour\n", "row 1: unknown column \"colour\""},
  {"address,channel,address\n", "row 1: column address twice"},
  {"address,channel\n0012ab34,5\n0012ab3,6\n", "row 3, column address: must be eight hexadecimal digits (got \"0012ab3\")"},
  {"address,channel\n0012ab34,40\n", "row 2, column channel: must be a whole number 0..39 (got \"40\")"},
  {"address,channel\n0012ab34,5,extra\n", "row 2: 3 cells, the header names 2"},
  {"address,channel,name\n0012ab34,5,\"open\n", "row 2: a quote is not closed"},
  {"address,channel\n0012ab34,5\n0012AB34,6\n", "row 3, column address: 0012ab34 is planned in row 2 already"},
  {"address,channel,profile\n0012ab34,5,gone.json\n", "row 2, column profile: cannot read /p/gone.json: no such file"},
  {"address,channel,profile\n0012ab34,5,loose.json\n", "row 2, column profile: /p/loose.json: basic.no_such_field:"},
  {"address,channel,firmware\n0012ab34,5,bad.vfw\n", "row 2, column firmware: /p/bad.vfw wrong firmware !"},
  {"address,channel,firmware,version\n0012ab34,5,fw.vfw,3.4\n", "row 2, column version: must be written as the scan shows it"},
  {"address,channel,version\n0012ab34,5,3.4.0_320\n", "row 2, column version: a version needs a firmware file"},
  {"address,channel,pin\n0012ab34,5,$NO_PIN\n", "row 2, column pin: the environment variable NO_PIN is not set"},
  {"address,channel,pin\n0012ab34,5,$BAD_PIN\n", "row 2, column pin: must be a whole number 0..9999999 (in BAD_PIN)"},
  {"address,channel\n", "the plan has no rows"},
  {"[{\"address\": \"0012ab34\"}]", "row 1, column channel: missing"},
  {"[{\"address\": \"0012ab34\", \"channel\": 5, \"colour\": 1}]", "row 1, column colour: unknown"},
  {"{\"rows\": [1]}", "row 1: must be an object"},
  {"{\"rows\": [", "not valid JSON"},
};
// clang-format on

TEST(SitePlan, ParsesOrNamesTheRowAndColumn) {
  for (const PlanCase& c : kPlanCases) {
    const SitePlanParse p = parse(c.text);
    if (*c.error == '\0') {
      EXPECT_TRUE(p.plan) << c.text << ": " << p.error;
    } else {
      EXPECT_FALSE(p.plan) << c.text;
      // rfind with position 0 can match only at the start, which makes this a prefix test. The end
      // of a message may therefore change without breaking a row, but the row and column it names
      // may not.
      EXPECT_EQ(p.error.rfind(c.error, 0), 0u) << c.text << "\n  gave: " << p.error;
    }
  }
}

// A plan may name any file the user can read as a profile or firmware: what the file holds
// is never part of the error (a profile that says it is one has its own fields named, above).
TEST(SitePlan, AFileThatIsNoProfileOrFirmwareIsNamedAndNeverQuoted) {
  struct Case {
    const char* column;
    const char* file;
    const char* error;
  };
  // clang-format off
  const Case cases[] = {
      {"profile",  "shadow",      "row 2, column profile: /p/shadow is no usable profile: not JSON (line 1, column 1)"},
      {"profile",  "two-lines",   "row 2, column profile: /p/two-lines is no usable profile: not JSON (line 2, column 3)"},
      {"profile",  "secret.json", "row 2, column profile: /p/secret.json is no usable profile: not a profile (it lacks \"format\": \"qorvemo-profile\")"},
      {"profile",  "format.json", "row 2, column profile: /p/format.json is no usable profile: not a profile (it lacks \"format\": \"qorvemo-profile\")"},
      {"profile",  "array.json",  "row 2, column profile: /p/array.json is no usable profile: not a JSON object"},
      {"firmware", "shadow",      "row 2, column firmware: /p/shadow wrong firmware !"},
      {"firmware", "secret.json", "row 2, column firmware: /p/secret.json wrong firmware !"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.file);
    const SitePlanParse p =
        parse(std::string("address,channel,") + c.column + "\n0012ab34,5," + c.file + "\n");
    EXPECT_FALSE(p.plan);
    EXPECT_EQ(p.error, c.error);
    for (const char* held : {"X", "q7", "Yv3", "Zw", "$6", "token"})
      EXPECT_EQ(p.error.find(held), std::string::npos) << held;
  }
}

TEST(SitePlan, TakesTheRowsFieldsFilesRelativeToThePlanAndThePinFromTheEnvironment) {
  // The columns are in an unusual order and the second row leaves the optional cells empty, so
  // cells must be matched by header name and an empty cell must mean "not given".
  const SitePlanParse p = parse(
      "pin,firmware,profile,channel,name,address,version\n"
      "$SITE_PIN,fw.vfw,profile.json,5,\"km 3,5\",0012AB34,3.4.0_320\n"
      ",,,0,,0012ab35,\n");
  ASSERT_TRUE(p.plan) << p.error;
  ASSERT_EQ(p.plan->rows.size(), 2u);
  const SiteRow& r = p.plan->rows[0];
  // The row number is the line in the file, header included, so that it agrees with the error
  // messages.
  EXPECT_EQ(r.row, 2u);
  EXPECT_EQ(r.address, 0x0012AB34u);
  EXPECT_EQ(r.name, "km 3,5");
  EXPECT_EQ(r.channel, 5);
  EXPECT_EQ(r.pin, 1234);
  EXPECT_EQ(r.profile_path, "/p/profile.json");
  ASSERT_TRUE(r.profile);
  ASSERT_EQ(r.profile->values.size(), 1u);
  EXPECT_EQ(r.profile->values[0].field->name, "right_sensitivity");
  EXPECT_EQ(r.firmware_path, "/p/fw.vfw");
  // The image was made with 4 blocks, and 4 * 128 gives 512 bytes.
  EXPECT_EQ(r.firmware_size, 4u * 128);
  EXPECT_EQ(r.version, "3.4.0_320");
  const SiteRow& bare = p.plan->rows[1];
  EXPECT_FALSE(bare.pin);
  EXPECT_FALSE(bare.profile);
  EXPECT_TRUE(bare.firmware_path.empty());
  // Channels are listed in the order the rows first name them, not sorted: 5 comes before 0.
  EXPECT_EQ(p.plan->channels(), (std::vector<uint8_t>{5, 0}));
}

// A plan of 200,000 rows naming one profile: read in about a second, as its duplicates
// are looked up in a table and its profile read once (a row-by-row search took about a minute
// for this many, 23 for a million).
TEST(SitePlan, ALongPlanIsReadInTimeLinearInItsRows) {
  // Eight times the rows take about eight times as long; a duplicate check that searched the
  // rows read so far would take sixty-four times as long. A ratio, so that a slow machine or a
  // sanitizer build judges alike.
  constexpr uint32_t kRows = 100000;
  const auto plan_of = [](uint32_t rows) {
    std::string text = "address,channel,profile\n";
    for (uint32_t i = 0; i < rows; ++i)
      text += hex_address(0x10000000u + i) + ",5,profile.json\n";
    return text;
  };
  const std::string text = plan_of(kRows);
  SitePlanSources sources = memory_sources();
  size_t reads = 0;
  sources.read_file = [&reads, read = sources.read_file](const std::string& path,
                                                         std::string* why) {
    ++reads;
    return read(path, why);
  };
  const auto seconds_to_parse = [&sources](const std::string& plan, SitePlanParse* p) {
    const auto start = std::chrono::steady_clock::now();
    *p = parse_site_plan(plan, "/p/plan.csv", sources);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  SitePlanParse p;
  const double small = seconds_to_parse(plan_of(kRows / 8), &p);
  ASSERT_TRUE(p.plan) << p.error;
  reads = 0;
  const double large = seconds_to_parse(text, &p);
  ASSERT_TRUE(p.plan) << p.error;
  EXPECT_EQ(p.plan->rows.size(), kRows);
  EXPECT_EQ(reads, 1u);
  EXPECT_LT(large / small, 24.0) << small << " s for " << kRows / 8 << " rows, " << large
                                 << " s for " << kRows;
  // The last row repeating the first is still found, and named with the row it repeats.
  const SitePlanParse twice =
      parse_site_plan(text + hex_address(0x10000000u) + ",6,\n", "/p/plan.csv", sources);
  EXPECT_EQ(twice.error, "row " + std::to_string(kRows + 2) + ", column address: " +
                             hex_address(0x10000000u) + " is planned in row 2 already");
}

// The reading asks whether to stop as it goes, and stops when told.
TEST(SitePlan, AStopEndsTheReadingOfALongPlan) {
  std::string text = "address,channel\n";
  for (uint32_t i = 0; i < 100000; ++i) text += hex_address(0x10000000u + i) + ",5\n";
  SitePlanSources sources = memory_sources();
  size_t asked = 0;
  sources.stop_requested = [&asked] { return ++asked == 3; };
  const SitePlanParse p = parse_site_plan(text, "/p/plan.csv", sources);
  EXPECT_FALSE(p.plan);
  EXPECT_EQ(p.error, kSitePlanStopped);
  EXPECT_EQ(asked, 3u);
  sources.stop_requested = [] { return false; };
  EXPECT_TRUE(parse_site_plan(text, "/p/plan.csv", sources).plan);
}

// A stop in row 1 after its flash was confirmed: the summary counts that row's work.
TEST(SiteRunCounts, ARowAStopLeftPartwayIsCountedApartFromTheRowsNotRun) {
  SitePlan plan;
  plan.rows.resize(4);
  SiteRunResult r;
  for (const SiteRow& row : plan.rows) {
    r.rows.emplace_back();
    r.rows.back().row = &row;
  }
  r.end = SiteRunEnd::kStopped;
  EXPECT_EQ(site_run_counts(r), "0 of 4 rows at their target, 4 not run");
  r.rows[0].steps = {"firmware 3.3.0_300 -> 3.4.0_320"};
  r.rows[0].step = "stopped";
  EXPECT_EQ(site_run_counts(r), "0 of 4 rows at their target, 1 stopped partway, 3 not run");
  EXPECT_EQ(row_status_text(r.rows[0]), "stopped after: firmware 3.3.0_300 -> 3.4.0_320");
  r.rows[1].state = RowState::kDone;
  r.rows[1].done_before = true;
  r.rows[2].state = RowState::kFailed;
  r.rows[2].reason = "not found by the scan on channel 5";
  EXPECT_EQ(site_run_counts(r),
            "1 of 4 rows at their target, 1 failed, 1 stopped partway, 1 not run");
  EXPECT_EQ(row_status_text(r.rows[3]), "");
}

TEST(SitePlan, ExportsAsCsvThatReadsBackTheSame) {
  const SitePlanParse p = parse(
      "address,name,channel,firmware,version\n0012ab34,\"km 3,5 \"\"north\"\"\",5,fw.vfw,"
      "3.4.0_320\n");
  ASSERT_TRUE(p.plan) << p.error;
  const std::string csv = site_plan_csv(p.plan->rows);
  // The name is quoted for its comma and its inner quotes are doubled. The firmware path is
  // written in full, so the export does not depend on the folder it is read from, and the unused
  // profile column stays as an empty cell.
  EXPECT_EQ(csv,
            "address,name,channel,profile,firmware,version\n"
            "0012ab34,\"km 3,5 \"\"north\"\"\",5,,/p/fw.vfw,3.4.0_320\n");
  const SitePlanParse again = parse(csv);
  ASSERT_TRUE(again.plan) << again.error;
  EXPECT_EQ(again.plan->rows[0].name, "km 3,5 \"north\"");
  // Both rows must ask for the same target, so an exported plan means the same work as the one it
  // came from.
  EXPECT_EQ(row_target(again.plan->rows[0]), row_target(p.plan->rows[0]));
}

// A name that a spreadsheet would run is exported as text, and the plan reads it back as it
// was.
TEST(SitePlan, ExportedCellsThatStartAFormulaAreTextAndReadBack) {
  for (const std::string name : {"=HYPERLINK(\"x\")", "+1+1", "-pole", "@A1", "\tkm 3"}) {
    SCOPED_TRACE(name);
    SiteRow row;
    row.address = 0x0012AB34;
    row.name = name;
    row.channel = 5;
    const std::string csv = site_plan_csv({row});
    const std::string line = csv.substr(csv.find('\n') + 1);
    const std::string cell = line.substr(line.find(',') + 1);
    EXPECT_TRUE(cell.rfind("'", 0) == 0 || cell.rfind("\"'", 0) == 0) << line;
    const SitePlanParse again = parse(csv);
    ASSERT_TRUE(again.plan) << again.error;
    EXPECT_EQ(again.plan->rows[0].name, name);
  }
}

// ---- the planned version from the ledger ---------------------------------------------------

LedgerEvent event(const char* kind, uint32_t address, const char* payload) {
  // Sets just the fields these tests give; the rest keep their defaults.
  LedgerEvent e;
  e.kind = kind;
  e.address = address;
  e.payload = payload;
  return e;
}

TEST(SiteLedger, KnowsTheVersionAConfirmedFlashOfTheSameImageBrought) {
  // The image is recognised by its checksum, kept as hexadecimal text: "0000abcd" matches 0xabcd,
  // whatever the file is called. Code 0 is a flash that succeeded, and 41 stands for one that
  // failed.
  const char* kFlash = R"({"file": "a.vfw", "size": 512, "crc32": "0000abcd", "code": 0})";
  const char* kOther = R"({"file": "b.vfw", "size": 512, "crc32": "0000ffff", "code": 0})";
  const char* kFailed = R"({"file": "a.vfw", "size": 512, "crc32": "0000abcd", "code": 41})";
  const char* kConfirmed = R"({"outcome": "confirmed", "firmware_after": "3.4.0_320"})";
  const char* kMissing = R"({"outcome": "missing", "firmware_after": null})";
  EXPECT_EQ(version_after_flash(
                {event("flash", 1, kFlash), event("flash-confirmation", 1, kConfirmed)}, 0xabcd),
            "3.4.0_320");
  // Another image, a failed flash, or a confirmation of another sensor say nothing of it.
  EXPECT_EQ(version_after_flash(
                {event("flash", 1, kOther), event("flash-confirmation", 1, kConfirmed)}, 0xabcd),
            "");
  EXPECT_EQ(version_after_flash(
                {event("flash", 1, kFailed), event("flash-confirmation", 1, kConfirmed)}, 0xabcd),
            "");
  EXPECT_EQ(version_after_flash(
                {event("flash", 1, kFlash), event("flash-confirmation", 2, kConfirmed)}, 0xabcd),
            "");
  EXPECT_EQ(version_after_flash(
                {event("flash", 1, kFlash), event("flash-confirmation", 1, kMissing)}, 0xabcd),
            "");
}

// ---- check and run against the simulator ----------------------------------------------------

constexpr uint8_t kCommandFinish = 0x35;  // the sensor restarts into its new image
// Planned on channel 0 but not found by the scan, so its row fails in each full run.
constexpr uint32_t kMissingSensor = 0x5100000A;
// Fails in the first full run and can be worked on again after wait_for_drop_out_to_end.
constexpr uint32_t kDropsOut = 0x51120002;
// Loses its settings in the firmware update, so the run has to write them a second time.
constexpr uint32_t kForgets = 0x51050002;
// The sensors whose firmware differs from the plan. They need exactly one flash, the others none.
const std::vector<uint32_t> kOldFirmware = {0x51000001, 0x51000003, 0x51000005, 0x51050001,
                                            0x51050002, 0x51050004, 0x51120001, 0x51120003};

// Stops the run once it has told this many changes; none: never.
class StopAfter final : public SiteRunObserver {
 public:
  explicit StopAfter(std::optional<size_t> changes = std::nullopt) : limit_(changes) {}
  void row_changed(size_t, const std::vector<RowStatus>&) override { ++changes_; }
  // Without a limit the first operand is false and the run goes on to its end. The count belongs
  // to this object, so a new observer starts again from 0.
  bool stop_requested() override { return limit_ && changes_ >= *limit_; }
  size_t changes() const { return changes_; }

 private:
  std::optional<size_t> limit_;
  size_t changes_ = 0;
};

class Site : public ::testing::Test {
 protected:
  // Loads the real plan file and starts the session on channel 0; several tests check that the
  // work ends tuned back to it. A plan that cannot be read fails the test here and leaves plan_
  // empty.
  Site() : sim_(site_scenario()) {
    const SitePlanParse parsed =
        load_site_plan(kScenarios + "/site/plan.csv", system_plan_sources());
    EXPECT_TRUE(parsed.plan) << parsed.error;
    if (parsed.plan) plan_ = *parsed.plan;
    sim_.session.stick.ConfiguratorChannel = 0;
    new_recorder();
  }

  // A recorder as a new program run makes.
  void new_recorder() {
    // Each error text the recorder reports becomes a test failure, so a lost ledger entry cannot
    // go unnoticed.
    recorder_ = std::make_unique<LedgerRecorder>(
        LedgerRunContext{ledger_path_, "host", "tech", "ring-road"},
        [](const std::string& text) { ADD_FAILURE() << text; });
    // The session keeps a plain pointer, so it must be set again whenever the recorder is
    // replaced; the assignment above has destroyed the previous one.
    sim_.session.recorder = recorder_.get();
  }

  // Reads the ledger from its file each time, so a test sees what was really stored and not what a
  // recorder holds in memory. If the ledger cannot be opened the list is empty; a failed read is a
  // test failure.
  std::vector<LedgerEvent> events() {
    LedgerOpen opened = open_ledger(ledger_path_, false);
    std::vector<LedgerEvent> out;
    if (opened.ledger) {
      EXPECT_EQ(opened.ledger->read({}, &out), "");
    }
    return out;
  }

  // Acts as a newly started program: a new recorder, and the past known solely from the events in
  // the file. This is what makes repeated calls a test of resuming work.
  SiteRunResult run(SiteRunObserver& observer, SiteRunOptions options = {}) {
    new_recorder();
    return run_site(sim_.session, plan_, events(), recorder_.get(), options, observer);
  }
  SiteRunResult run(SiteRunOptions options = {}) {
    StopAfter never;
    return run(never, options);
  }

  // The address must be one of the scenario's sensors, because the pointer from the lookup is
  // dereferenced as it comes.
  const sim::SimSensor& sensor(uint32_t address) const { return *sim_.rig.sensor(address); }
  // Counts finish commands carried out, so an update that was begun but never completed is not
  // included.
  unsigned flashes(uint32_t address) const { return sensor(address).commands_done(kCommandFinish); }
  // Writing a whole profile counts as 2, one for each part of the settings.
  unsigned writes(uint32_t address) const { return sensor(address).settings_writes(); }
  // The profile's values: right and left sensitivity 10, peak limit -40, speed 60.
  bool holds_profile(uint32_t address) const {
    const sim::SensorValues& v = sensor(address).settings();
    return v.right_sensitivity == 10 && v.left_sensitivity == 10 && v.peak_limit == -40 &&
           v.speed_level == 60;
  }
  std::map<uint32_t, RowState> states(const SiteRunResult& r) const {
    // Keyed by address so that tests can name a sensor without knowing its row; the states are
    // copied and outlive the result.
    std::map<uint32_t, RowState> out;
    for (const RowStatus& s : r.rows) out[s.row->address] = s.state;
    return out;
  }
  // Long enough for the sensor that dropped out to be back.
  void wait_for_drop_out_to_end() { sleep_ms(130'000); }

  // The link trace of twenty sensors' work is no part of what these tests look at.
  const ScopedTraceSink quiet_{trace_sink_discard()};
  // Declared ahead of ledger_path_, which is built from it, and of recorder_. Members are
  // destroyed in reverse order, so the folder is still there when the recorder goes.
  test::TempFolder folder_;
  std::string ledger_path_ = folder_.file("ledger.db");
  test::SimStick sim_;
  SitePlan plan_;
  std::unique_ptr<LedgerRecorder> recorder_;
};

TEST_F(Site, CheckShowsEachRowAgainstThePlanAndWritesNothing) {
  const SiteCheck check = check_site(sim_.session, plan_, events());
  ASSERT_EQ(check.code, 0);
  ASSERT_EQ(check.rows.size(), 20u);
  for (const RowCheck& c : check.rows) {
    const uint32_t a = c.row->address;
    SCOPED_TRACE(hex_address(a));
    EXPECT_EQ(c.found.has_value(), a != kMissingSensor);
    // For a sensor that was not found there is nothing to compare, so the remaining checks apply
    // to the other nineteen.
    if (!c.found) continue;
    const bool old = std::count(kOldFirmware.begin(), kOldFirmware.end(), a) == 1;
    EXPECT_EQ(c.firmware, old ? FirmwareState::kDiffers : FirmwareState::kAsPlanned);
    EXPECT_EQ(c.planned.source, VersionSource::kPlan);
    ASSERT_TRUE(c.settings_read);
    ASSERT_EQ(c.settings.fields.size(), 4u);  // the defaults against the profile
    EXPECT_EQ(c.settings.fields[0].field->name, "right_sensitivity");
    // Side a is what the sensor holds, here the default 8, and side b what the profile asks for,
    // 10.
    EXPECT_EQ(c.settings.fields[0].a, 8);
    EXPECT_EQ(c.settings.fields[0].b, 10);
    EXPECT_FALSE(c.at_target());
    // Read from the simulated sensor itself, so a write would show even if the check did not
    // report it.
    EXPECT_EQ(writes(a), 0u);
    EXPECT_EQ(flashes(a), 0u);
  }
  EXPECT_TRUE(check.unplanned.empty());
  EXPECT_FALSE(check.all_at_target());
  EXPECT_EQ(sim_.session.stick.ConfiguratorChannel, 0);  // tuned back
}

TEST_F(Site, CheckNamesTheSensorsFoundThatThePlanDoesNot) {
  // Taking two rows out of the plan turns two present sensors into unplanned ones. They lie on
  // different channels to show that each is listed with the channel it was found on; the two lists
  // run in parallel by index.
  plan_.rows.erase(plan_.rows.begin() + 1);  // 51000002 on channel 0
  plan_.rows.pop_back();                     // 51120004 on channel 12
  const SiteCheck check = check_site(sim_.session, plan_, events());
  ASSERT_EQ(check.unplanned.size(), 2u);
  EXPECT_EQ(check.unplanned[0].address, 0x51000002u);
  EXPECT_EQ(check.unplanned_channels[0], 0);
  EXPECT_EQ(check.unplanned[1].address, 0x51120004u);
  EXPECT_EQ(check.unplanned_channels[1], 12);
}

TEST_F(Site, RunBringsEverySensorFoundToItsTargetAndKeepsSettingsThroughTheUpdate) {
  const SiteRunResult first = run();
  // Finished means the run went through the whole plan, not that all rows succeeded, which is why
  // all_done is false beside it.
  EXPECT_EQ(first.end, SiteRunEnd::kFinished);
  EXPECT_FALSE(first.all_done());
  for (const RowStatus& s : first.rows) {
    const uint32_t a = s.row->address;
    SCOPED_TRACE(hex_address(a) + ": " + s.reason);
    const bool old = std::count(kOldFirmware.begin(), kOldFirmware.end(), a) == 1;
    // These two are expected to fail, and their failures must not keep the run from finishing the
    // others.
    if (a == kMissingSensor || a == kDropsOut) {
      EXPECT_EQ(s.state, RowState::kFailed);
      continue;
    }
    EXPECT_EQ(s.state, RowState::kDone);
    EXPECT_TRUE(holds_profile(a));
    EXPECT_EQ(flashes(a), old ? 1u : 0u);
    // One byte for each part of the version: 0x030400 is 3.4.0.
    EXPECT_EQ(sensor(a).firmware(), 0x030400u);
    // Both parts once; the one that forgot them in the update has them written back.
    EXPECT_EQ(writes(a), a == kForgets ? 4u : 2u);
  }
  const auto find = [&](uint32_t a) {
    // The row is copied out of the result. The search is dereferenced directly, so the address has
    // to be in the plan.
    return *std::find_if(first.rows.begin(), first.rows.end(),
                         [a](const RowStatus& s) { return s.row->address == a; });
  };
  EXPECT_EQ(find(kMissingSensor).reason, "not found by the scan on channel 0");
  EXPECT_NE(find(kForgets).steps.back().find("4 fields written back"), std::string::npos);
  EXPECT_EQ(sim_.session.stick.ConfiguratorChannel, 0);

  // Again, once the sensor that dropped out is back: only that row is worked on.
  wait_for_drop_out_to_end();
  const SiteRunResult second = run();
  for (const RowStatus& s : second.rows) {
    const uint32_t a = s.row->address;
    SCOPED_TRACE(hex_address(a));
    if (a == kMissingSensor) continue;
    EXPECT_EQ(s.state, RowState::kDone);
    // done_before marks rows that an earlier run had already completed. The sensor that dropped
    // out is the one row that was still open and gets done now.
    EXPECT_EQ(s.done_before, a != kDropsOut);
    EXPECT_TRUE(holds_profile(a));
    // The counts run over both runs together. They are the same as after the first for the rows
    // done then, which proves that nothing was written again.
    EXPECT_EQ(writes(a), a == kForgets ? 4u : 2u);
    EXPECT_LE(flashes(a), 1u);
  }
  EXPECT_EQ(states(second)[kMissingSensor], RowState::kFailed);
}

TEST_F(Site, InterruptedRunsReachTheTargetWithoutRepeatingFinishedWork) {
  // Stopped after a few changes, again, and again later, each time in another step; then to
  // the end, and once more when the sensor that dropped out is back.
  size_t stopped_mid_row = 0;  // runs that left a row with work done and work to do
  for (const size_t changes : {3u, 25u, 40u, 70u, 90u}) {
    StopAfter stop(changes);
    const SiteRunResult r = run(stop);
    EXPECT_EQ(r.end, SiteRunEnd::kStopped) << changes;
    const auto partway = static_cast<size_t>(
        std::count_if(r.rows.begin(), r.rows.end(), [](const RowStatus& s) {
          return s.state == RowState::kPending && !s.steps.empty();
        }));
    stopped_mid_row += partway;
    // The summary counts the work a stop cut short apart from the rows not run, and the row
    // says what it got done.
    const std::string counts = site_run_counts(r);
    EXPECT_EQ(counts.find("stopped partway") != std::string::npos, partway > 0) << counts;
    if (partway > 0) {
      EXPECT_NE(counts.find(", " + std::to_string(partway) + " stopped partway"),
                std::string::npos)
          << counts;
    }
    for (const RowStatus& s : r.rows) {
      if (s.state != RowState::kPending || s.steps.empty()) continue;
      EXPECT_EQ(row_status_text(s), "stopped after: " + s.steps.back());
    }
  }
  EXPECT_GE(stopped_mid_row, 2u);
  run();  // the sensor that drops out may do so in this run
  wait_for_drop_out_to_end();
  const SiteRunResult last = run();
  for (const RowStatus& s : last.rows) {
    const uint32_t a = s.row->address;
    SCOPED_TRACE(hex_address(a) + ": " + s.reason);
    if (a == kMissingSensor) continue;
    EXPECT_EQ(s.state, RowState::kDone);
    EXPECT_TRUE(holds_profile(a));
    const bool old = std::count(kOldFirmware.begin(), kOldFirmware.end(), a) == 1;
    EXPECT_EQ(flashes(a), old ? 1u : 0u);
    EXPECT_EQ(writes(a), a == kForgets ? 4u : 2u);
  }
}

TEST_F(Site, DryRunWritesAndFlashesNothing) {
  const SiteRunResult r = run({.dry_run = true});
  for (const RowStatus& s : r.rows) {
    const uint32_t a = s.row->address;
    SCOPED_TRACE(hex_address(a));
    // Checked before the missing sensor is passed over, so it is covered too.
    EXPECT_EQ(writes(a), 0u);
    EXPECT_EQ(flashes(a), 0u);
    if (a == kMissingSensor) continue;
    EXPECT_EQ(s.state, RowState::kWouldChange);
    // The fields to write are announced first, also for a sensor that needs new firmware. The four
    // fields are the ones in which the defaults differ from the profile.
    EXPECT_EQ(s.steps.front().rfind("would write 4 fields", 0), 0u);
  }
  // Nothing in the ledger says a row is done.
  for (const LedgerEvent& e : events()) EXPECT_NE(e.kind, kSiteRowKind);
}

TEST_F(Site, MaxFailuresEndsTheRunCleanly) {
  // The limit is reached with the first failure, so the run ends at the missing sensor.
  const SiteRunResult r = run({.max_failures = 1});
  EXPECT_EQ(r.end, SiteRunEnd::kMaxFailures);
  // The missing sensor is the last on channel 0: the other channels are left for later.
  const auto s = states(r);
  EXPECT_EQ(s.at(kMissingSensor), RowState::kFailed);
  // Rows not reached stay pending, neither failed nor done, so a later run can take them up.
  EXPECT_EQ(s.at(0x51050001), RowState::kPending);
  EXPECT_EQ(s.at(0x51120004), RowState::kPending);
  EXPECT_EQ(writes(0x51050001), 0u);
  // The stick must be tuned back on this early end too.
  EXPECT_EQ(sim_.session.stick.ConfiguratorChannel, 0);
}

TEST_F(Site, AnUnknownVersionIsFlashedOnceAndKnownFromTheLedgerAfterwards) {
  // Without a version in the plan, the image's own version can be learned only by flashing it once
  // and reading what the sensor then reports.
  for (SiteRow& r : plan_.rows) r.version.clear();
  const SiteCheck before = check_site(sim_.session, plan_, events());
  // The ledger holds no confirmed flash of this image yet, so there is nothing to compare the
  // sensor's firmware with.
  EXPECT_EQ(before.rows[0].firmware, FirmwareState::kUnknown);
  run();
  // The first sensor was flashed to learn the version; the others only where they differ.
  EXPECT_EQ(flashes(0x51000001), 1u);
  // This sensor already had the version that the first flash brought, so knowing it is enough to
  // leave the sensor alone.
  EXPECT_EQ(flashes(0x51000002), 0u);
  const SiteCheck after = check_site(sim_.session, plan_, events());
  // The plan still names no version; the answer now comes from the confirmed flash that the run
  // recorded.
  EXPECT_EQ(after.rows[0].planned.source, VersionSource::kLedger);
  EXPECT_EQ(after.rows[0].planned.version, "3.4.0_320");
  EXPECT_EQ(after.rows[0].firmware, FirmwareState::kAsPlanned);
}

// A row an earlier run brought to its target is looked at again: a sensor changed since (its
// settings edited on site, put back into its bootloader) is worked on again and recorded; the
// rows still at their target are done before, unrecorded.
TEST_F(Site, AResumedRunLooksAtARowDoneBeforeAndWorksItAgainWhenItChanged) {
  run();
  wait_for_drop_out_to_end();
  run();  // the sensor that dropped out in the first
  const auto site_rows = [this](uint32_t address) {
    const std::vector<LedgerEvent> all = events();
    return std::count_if(all.begin(), all.end(), [address](const LedgerEvent& e) {
      return e.address == address && e.kind == kSiteRowKind;
    });
  };
  struct Case {
    const char* what;
    uint32_t address;
    std::function<void(const DeviceRecord&)> change;
    std::string redone_step;  // a step of the row worked again
  };
  const std::vector<Case> cases = {
      {"settings edited", 0x51000002,
       [this](const DeviceRecord& d) {
         ASSERT_EQ(command_read_settings(sim_.session, d, SettingsPart::kBasic), 0);
         sim_.session.sensor_settings.right_sensitivity = 12;
         ASSERT_EQ(command_save_settings(sim_.session, d, SettingsPart::kBasic), 0);
       },
       "settings: 1 field written (right_sensitivity)"},
      {"back in its bootloader", 0x51050003,
       [this](const DeviceRecord& d) {
         ASSERT_EQ(sensor_command(sim_.session.stick, &d, 0x32, 0, 0, 0, 0, 0), 0);
         sleep_ms(2000);
       },
       "firmware BL 3.4.0_320 -> 3.4.0_320"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SiteRow& row = *plan_.row_of(c.address);
    ASSERT_EQ(visit_channel(sim_.session, row.channel), 0);
    const std::optional<DeviceRecord> found = scanned_record(sim_.session, c.address);
    ASSERT_TRUE(found);
    c.change(*found);
    ASSERT_EQ(tune_back(sim_.session, 0), 0);
    const auto recorded = site_rows(c.address);

    const SiteRunResult again = run();
    for (const RowStatus& s : again.rows) {
      const uint32_t a = s.row->address;
      SCOPED_TRACE(hex_address(a));
      if (a == kMissingSensor) continue;
      EXPECT_EQ(s.state, RowState::kDone) << s.reason;
      EXPECT_EQ(s.done_before, a != c.address);
    }
    const RowStatus& redone = *std::find_if(again.rows.begin(), again.rows.end(),
                                            [&](const RowStatus& s) { return s.row == &row; });
    ASSERT_FALSE(redone.steps.empty());
    EXPECT_EQ(redone.steps.front(), "changed since an earlier run reached the target");
    EXPECT_NE(std::find(redone.steps.begin(), redone.steps.end(), c.redone_step),
              redone.steps.end())
        << ::testing::PrintToString(redone.steps);
    EXPECT_EQ(site_rows(c.address), recorded + 1);
    EXPECT_TRUE(holds_profile(c.address));
    EXPECT_FALSE(sensor(c.address).in_bootloader());
  }
}

// A plan without a version column, and a run killed after it flashed a sensor and before the
// confirming scan: the next run confirms that update from the ledger's flash (code 0, the
// file's CRC-32) instead of sending the image again, and keeps the settings the killed run read
// before it flashed (this sensor forgets them in an update).
TEST_F(Site, AFlashAKillLeftUnconfirmedIsConfirmedNotSentAgain) {
  for (SiteRow& r : plan_.rows) r.version.clear();
  const SiteRow row = *plan_.row_of(kForgets);
  plan_.rows = {row};
  // The killed run: the profile put on, a setting of the technician's own, both parts read
  // before the update, the update; then nothing.
  ASSERT_EQ(visit_channel(sim_.session, row.channel), 0);
  const std::optional<DeviceRecord> found = scanned_record(sim_.session, kForgets);
  ASSERT_TRUE(found);
  for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced})
    ASSERT_EQ(command_read_settings(sim_.session, *found, part), 0);
  SensorSettings kept = plan_profile_apply(*row.profile, sim_.session.sensor_settings).target;
  kept.sample_time_low = 1234;
  for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
    sim_.session.sensor_settings = kept;
    ASSERT_EQ(command_save_settings(sim_.session, *found, part), 0);
  }
  for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced})
    ASSERT_EQ(command_read_settings(sim_.session, *found, part), 0);
  ASSERT_EQ(command_flash_firmware(sim_.session, &*found, row.firmware_path), 0);
  ASSERT_EQ(flashes(kForgets), 1u);
  ASSERT_EQ(sensor(kForgets).settings().sample_time_low, 1000) << "the update reset it";
  sleep_ms(kRestartWaitS * 1000);

  const SiteRunResult r = run();
  ASSERT_EQ(r.rows.size(), 1u);
  const RowStatus& s = r.rows[0];
  EXPECT_EQ(s.state, RowState::kDone) << s.reason;
  EXPECT_EQ(flashes(kForgets), 1u) << "the image was sent again";
  const auto has_step = [&s](const std::string& text) {
    return std::any_of(s.steps.begin(), s.steps.end(), [&text](const std::string& step) {
      return step.find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(has_step("firmware 3.4.0_320 (flashed by an earlier run, confirmed now)"));
  EXPECT_TRUE(has_step("written back (sample_time_low)"));
  EXPECT_EQ(sensor(kForgets).settings().sample_time_low, 1234);
  EXPECT_TRUE(holds_profile(kForgets));
  // The ledger knows the version the image brings from now on, and the row is done.
  const SiteCheck after = check_site(sim_.session, plan_, events());
  EXPECT_EQ(after.rows[0].planned.source, VersionSource::kLedger);
  EXPECT_EQ(after.rows[0].planned.version, "3.4.0_320");
  EXPECT_FALSE(unconfirmed_flash(events(), kForgets, row.firmware_crc));
  EXPECT_TRUE(run().rows[0].done_before);
}

// Which flash a next run confirms: only the sensor's last, of this image, good, and not judged.
TEST(SiteLedger, AnUnconfirmedFlashIsTheSensorsLastGoodOneOfTheImage) {
  const auto event = [](uint32_t address, const std::string& kind, const std::string& payload) {
    LedgerEvent e;
    e.address = address;
    e.kind = kind;
    e.payload = payload;
    return e;
  };
  const std::string good = R"({"crc32": "0000abcd", "code": 0})";
  const std::string failed = R"({"crc32": "0000abcd", "code": 33})";
  const std::string other = R"({"crc32": "00001234", "code": 0})";
  const std::string judged = R"({"outcome": "missing"})";
  struct Case {
    const char* what;
    std::vector<LedgerEvent> events;
    std::optional<size_t> flash;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"none",                 {},                                                         std::nullopt},
      {"a good flash",         {event(1, "seen", "{}"), event(1, "flash", good)},         1},
      {"another sensor's",     {event(2, "flash", good)},                                  std::nullopt},
      {"failed",               {event(1, "flash", failed)},                                std::nullopt},
      {"another image",        {event(1, "flash", other)},                                 std::nullopt},
      {"another image since",  {event(1, "flash", good), event(1, "flash", other)},        std::nullopt},
      {"judged, even missing", {event(1, "flash", good), event(1, "flash-confirmation", judged)},
                                                                                           std::nullopt},
      {"again after a judged", {event(1, "flash", good), event(1, "flash-confirmation", judged),
                                event(2, "scan", "{}"), event(1, "flash", good)},          3},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unconfirmed_flash(c.events, 1, 0xabcd), c.flash);
  }
}

}  // namespace
}  // namespace qv
