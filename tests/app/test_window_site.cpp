// The window's site job: the Si&te popup opens a plan into the Site dialog, which checks it and
// runs it (or dry-runs it) with a row per sensor coloured by where it stands, and stops between
// sensors. Also the chart after an RF channel scan and the Log Timestamps option. A scripted
// WindowUi in front, the twenty simulated sensors of scenarios/site.json behind, in virtual
// time, the ledger and the stored settings in a temporary folder.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/persisted_settings.h"
#include "app/scripted_window_ui.h"
#include "app/started_window.h"
#include "app/startup.h"
#include "app/window_model.h"
#include "ledger/ledger.h"
#include "platform/trace.h"
#include "sim/scenario.h"
#include "sim/sensor_model.h"
#include "site/site_plan.h"
#include "site/window_site.h"
#include "support/settings_sandbox.h"
#include "support/sim_stick.h"
#include "support/site_scenario.h"

namespace qv {
namespace {

using testing::ScriptedWindowUi;
using testing::started;
using Button = ScriptedWindowUi::SiteButton;
using Cells = std::vector<std::string>;

using test::site_scenario;
const std::string kPlan = test::kSitePlan;
constexpr SiteRowColour kPlanned = SiteRowColour::kPlanned, kFound = SiteRowColour::kFound,
                        kMissing = SiteRowColour::kMissing, kDiffers = SiteRowColour::kDiffers,
                        kDone = SiteRowColour::kDone, kFailed = SiteRowColour::kFailed;

// A window on the site's stick, recording (with site jobs) into a ledger of its own, or into
// none.
class Window {
 public:
  explicit Window(const QString& folder, bool record = true)
      : sim(site_scenario()),
        record_(record ? open_site_record({folder.toStdString() + "/ledger.db",
                                           [this](const std::string& t) { told.push_back(t); }})
                       : nullptr),
        model(ui, sim.session, record_.get()) {
    EXPECT_TRUE(test::kSettingsSandboxed);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder + "/config");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder + "/config");
    sim.session.stick.ConfiguratorChannel = 0;
    model.initialise(started(), WindowEnvironment{});
  }

  // Opens the plan (none: the file dialog cancelled) and presses the buttons in the dialog.
  void open(std::optional<std::string> plan, std::vector<Button> buttons = {},
            std::vector<BoxAnswer> answers = {}) {
    ui.files.push_back(std::move(plan));
    ui.site_buttons = std::move(buttons);
    ui.answers.assign(answers.begin(), answers.end());
    ui.site_views.clear();
    model.dispatch(CommandId::kOpenSitePlan);
  }
  // The view the dialog showed last.
  const SiteView& shown() const { return ui.site_views.back(); }
  size_t writes(uint32_t address) const { return sim.rig.sensor(address)->settings_writes(); }
  unsigned flashes(uint32_t address) const {
    return sim.rig.sensor(address)->commands_done(0x35);  // the restart into the new image
  }

  // The link trace of twenty sensors' work is no part of what these tests look at.
  const ScopedTraceSink quiet{trace_sink_discard()};
  test::SimStick sim;
  std::vector<std::string> told;
  ScriptedWindowUi ui;
  ScopedUi installed{ui};

 private:
  std::unique_ptr<RecordAccess> record_;

 public:
  WindowModel model;
};

// The rows' colours by address.
std::map<std::string, SiteRowColour> colours(const SiteView& view) {
  std::map<std::string, SiteRowColour> out;
  for (const SiteTableRow& r : view.rows) out[r.cells.at(1)] = r.colour;
  return out;
}

size_t count(const SiteView& view, SiteRowColour colour) {
  return static_cast<size_t>(std::count_if(view.rows.begin(), view.rows.end(),
                                           [&](const SiteTableRow& r) { return r.colour == colour; }));
}

TEST(WindowSite, TheSitePopupIsGreyWithoutARecordThatRunsSiteJobs) {
  QTemporaryDir folder;
  EXPECT_TRUE(Window(folder.path()).ui.site_menu);
  EXPECT_FALSE(Window(folder.path(), false).ui.site_menu);
}

TEST(WindowSite, APlanOpensIntoTheDialogOrIsNamedWithItsFault) {
  QTemporaryDir folder;
  Window w(folder.path());
  w.open(std::nullopt);  // the file dialog cancelled
  EXPECT_TRUE(w.ui.site_views.empty());
  ASSERT_EQ(w.ui.file_forms.size(), 1u);
  EXPECT_EQ(w.ui.file_forms[0].title, "Open Site Plan");
  EXPECT_FALSE(w.ui.file_forms[0].save);

  const std::string bad = folder.filePath("bad.csv").toStdString();
  {
    std::FILE* f = std::fopen(bad.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("address,channel\n0012ab34,5\n0012ab35,77\n", f);
    std::fclose(f);
  }
  w.open(bad);
  EXPECT_TRUE(w.ui.site_views.empty());
  ASSERT_EQ(w.ui.boxes.size(), 1u);
  EXPECT_EQ(w.ui.boxes[0], "Error: Cannot open the site plan " + bad +
                               ":\nrow 3, column channel: must be a whole number 0..39 (got \"77\")");

  w.open(kPlan);
  ASSERT_EQ(w.ui.site_views.size(), 2u);  // as it opened and as it closed: no button pressed
  const SiteView& v = w.shown();
  EXPECT_EQ(v.title, "Site - plan.csv");
  EXPECT_EQ(v.summary, "20 sensors on 3 channels, not checked yet");
  ASSERT_EQ(v.rows.size(), 20u);
  EXPECT_EQ(v.rows[0].cells, (Cells{"2", "51000001", "pole 1 km 10.0", "0", "", "", "", ""}));
  EXPECT_EQ(count(v, kPlanned), 20u);
  // The file dialog starts at the plan chosen last.
  EXPECT_EQ(w.ui.file_dialogs.back(), "Open Site Plan " + bad);
}

TEST(WindowSite, CheckColoursEachRowByWhereItStandsAndWritesNothing) {
  QTemporaryDir folder;
  Window w(folder.path());
  w.open(kPlan, {Button::kCheck});
  const SiteView& v = w.shown();
  EXPECT_FALSE(v.running);
  // Running from the check's start to its end, then the view as it closed.
  EXPECT_TRUE(w.ui.site_views[1].running);
  EXPECT_EQ(count(v, kMissing), 1u);
  EXPECT_EQ(colours(v)["5100000a"], kMissing);
  EXPECT_EQ(count(v, kDiffers), 19u);  // every sensor found holds the defaults, not the profile
  for (const SiteTableRow& r : v.rows) EXPECT_EQ(w.writes(std::stoul(r.cells[1], nullptr, 16)), 0u);
  // clang-format off
  EXPECT_EQ(v.rows[0].cells, (Cells{"2", "51000001", "pole 1 km 10.0", "0", "differs", "77",
      "3.2.1_272 differs (plan 3.4.0_320)",
      "differs: right_sensitivity, left_sensitivity, peak_limit, speed_level"}));
  EXPECT_EQ(v.rows[9].cells, (Cells{"11", "5100000a", "pole 10 km 13.6", "0", "missing", "-", "-", "-"}));
  // clang-format on
  EXPECT_EQ(v.summary, "0 of 20 rows at their target, 19 differ, 1 missing");
  EXPECT_EQ(w.sim.session.stick.ConfiguratorChannel, 0);
}

TEST(WindowSite, RunAsksThenBringsTheRowsToTheirTargetAndACheckAfterwardsFindsThem) {
  QTemporaryDir folder;
  Window w(folder.path());
  w.open(kPlan, {Button::kRun}, {BoxAnswer::No});  // declined: nothing written
  EXPECT_EQ(w.ui.boxes.back(),
            "Site: Bring the 20 sensors of the plan to their targets (settings written, firmware "
            "flashed where it differs) ?");
  EXPECT_EQ(w.writes(0x51000002), 0u);
  EXPECT_EQ(count(w.shown(), kPlanned), 20u);

  w.open(kPlan, {Button::kRun, Button::kCheck}, {BoxAnswer::Yes});
  // The view during the run: rows turned working, then done or failed, one after the other.
  const auto during = std::find_if(w.ui.site_views.begin(), w.ui.site_views.end(),
                                   [](const SiteView& v) { return count(v, SiteRowColour::kWorking) == 1; });
  ASSERT_NE(during, w.ui.site_views.end());
  EXPECT_TRUE(during->running);
  EXPECT_GT(w.writes(0x51000002), 0u);
  EXPECT_EQ(w.flashes(0x51000001), 1u);
  // After the run the check finds every sensor it reached at its target.
  const SiteView& checked = w.shown();
  EXPECT_EQ(colours(checked)["5100000a"], kMissing);
  EXPECT_GE(count(checked, kFound), 17u);

  // The run's own view, before the check replaced it: the summary names what failed.
  const auto ran = std::find_if(w.ui.site_views.rbegin(), w.ui.site_views.rend(),
                                [](const SiteView& v) { return !v.running && v.summary.find("rows at their target") != std::string::npos && count(v, kDone) > 0; });
  ASSERT_NE(ran, w.ui.site_views.rend());
  EXPECT_EQ(colours(*ran)["5100000a"], kFailed);
  EXPECT_EQ(count(*ran, kDone) + count(*ran, kFailed), 20u);
}

TEST(WindowSite, DryRunSaysWhatARunWouldDoAndWritesNothing) {
  QTemporaryDir folder;
  Window w(folder.path());
  w.open(kPlan, {Button::kDryRun});
  const SiteView& v = w.shown();
  EXPECT_TRUE(w.ui.boxes.empty());  // a dry run is not asked about
  EXPECT_EQ(colours(v)["51000001"], kDiffers);
  EXPECT_EQ(v.rows[0].cells[4], "would change");
  EXPECT_EQ(colours(v)["5100000a"], kFailed);
  for (const SiteTableRow& r : v.rows) {
    const uint32_t a = static_cast<uint32_t>(std::stoul(r.cells[1], nullptr, 16));
    EXPECT_EQ(w.writes(a), 0u);
    EXPECT_EQ(w.flashes(a), 0u);
  }
}

// The Site dialog's "Broadcast where safe" box, on or off, with Run and with Dry Run. The rows
// whose details tell of a broadcast are those of the sensors that ran old firmware when the box
// was on, and none when it was off: the box's choice reached the run. A run flashes the old
// sensors either way; a dry run none.
TEST(WindowSite, TheBroadcastBoxSendsAChannelsImageByBroadcastOnRunAndDryRun) {
  constexpr uint32_t kPlannedFirmware = 0x030400;  // 3.4.0, the version the plan's image runs as
  // clang-format off
  const struct { Button button; bool broadcast; const char* told; } kCases[] = {
    {Button::kRun,    true,  " [broadcast]"},
    {Button::kRun,    false, nullptr},
    {Button::kDryRun, true,  " by broadcast with "},
    {Button::kDryRun, false, nullptr},
  };
  // clang-format on
  constexpr size_t kAddress = site_column("Address"), kDetails = site_column("Details");
  for (const auto& c : kCases) {
    const bool run = c.button == Button::kRun;
    SCOPED_TRACE(std::string(run ? "Run" : "Dry Run") + (c.broadcast ? " with" : " without") +
                 " the box");
    QTemporaryDir folder;
    Window w(folder.path());
    const auto sensor = [&w](const std::string& address) {
      return w.sim.rig.sensor(static_cast<uint32_t>(std::stoul(address, nullptr, 16)));
    };
    // The plan's sensors that run another version than its image before the run.
    const SitePlanParse plan = load_site_plan(kPlan, system_plan_sources());
    ASSERT_TRUE(plan.plan) << plan.error;
    std::set<std::string> old;
    for (const SiteRow& r : plan.plan->rows)
      if (const auto* s = w.sim.rig.sensor(r.address); s && s->firmware() != kPlannedFirmware)
        old.insert(hex_address(r.address));
    ASSERT_FALSE(old.empty());

    w.ui.site_broadcast = c.broadcast;
    w.open(kPlan, {c.button}, {BoxAnswer::Yes});
    const SiteView& v = w.shown();
    ASSERT_EQ(v.rows.size(), 20u);
    std::set<std::string> told, mentioned;
    for (const SiteTableRow& r : v.rows) {
      const std::string& details = r.cells[kDetails];
      if (c.told && details.find(c.told) != std::string::npos) told.insert(r.cells[kAddress]);
      if (details.find("broadcast") != std::string::npos) mentioned.insert(r.cells[kAddress]);
    }
    EXPECT_EQ(told, c.told ? old : std::set<std::string>{});
    EXPECT_EQ(mentioned, c.broadcast ? old : std::set<std::string>{});
    for (const std::string& a : old) {
      SCOPED_TRACE(a);
      EXPECT_EQ(sensor(a)->firmware() == kPlannedFirmware, run);
    }
  }
}

TEST(WindowSite, StopEndsTheRunBetweenSensorsAndTheNextRunGoesOnFromThere) {
  QTemporaryDir folder;
  Window w(folder.path());
  // Under a site name: the second run finds what the first did among that site's events.
  w.ui.texts.push_back("ring-road");
  w.model.dispatch(CommandId::kSiteName);
  w.ui.stop_after_changes = 60;
  w.open(kPlan, {Button::kRun}, {BoxAnswer::Yes});
  const SiteView& stopped = w.shown();
  EXPECT_NE(stopped.summary.find("(stopped)"), std::string::npos) << stopped.summary;
  const size_t done = count(stopped, kDone);
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, 19u);
  EXPECT_GT(count(stopped, kPlanned), 0u);  // the rows not reached
  // The row under way when Stop came was finished: none is left half done.
  EXPECT_EQ(done + count(stopped, kFailed) + count(stopped, kPlanned), 20u);
  const unsigned flashed_first = w.flashes(0x51000001);

  w.ui.stop_after_changes.reset();
  w.open(kPlan, {Button::kRun}, {BoxAnswer::Yes});
  const SiteView& finished = w.shown();
  EXPECT_EQ(finished.summary.find("(stopped)"), std::string::npos) << finished.summary;
  EXPECT_EQ(count(finished, kPlanned), 0u);
  // Finished work is not repeated.
  EXPECT_EQ(w.flashes(0x51000001), flashed_first);
}

TEST(WindowSite, TheChannelChartShowsWhatTheRfChannelScanHeard) {
  QTemporaryDir folder;
  Window w(folder.path());
  w.model.dispatch(CommandId::kRfChannelScan);
  ASSERT_EQ(w.ui.charts.size(), 1u);
  const ChannelScanResult& r = w.ui.charts[0];
  std::vector<int> channels;
  for (size_t i = 0; i < r.count; ++i) channels.push_back(r.channels[i].channel);
  EXPECT_EQ(channels, (std::vector<int>{0, 5, 12}));
  EXPECT_GT(r.channels[0].replies, 0u);
  EXPECT_GT(r.channels[0].rssi, 0u);
}

// Log Timestamps: Start Logging then puts the local time before each line, as `log --timestamps`.
TEST(WindowSite, LogTimestampsIsTickedKeptForTheNextRunAndStampsTheLogLines) {
  QTemporaryDir folder;
  {
    Window w(folder.path());
    EXPECT_FALSE(w.model.log_timestamps());
    EXPECT_FALSE(w.ui.checked_items[CommandId::kLogTimestamps]);
    w.model.dispatch(CommandId::kLogTimestamps);
    EXPECT_TRUE(w.model.log_timestamps());
    EXPECT_TRUE(w.ui.checked_items[CommandId::kLogTimestamps]);
  }
  Window next(folder.path());
  EXPECT_TRUE(next.model.log_timestamps());
  EXPECT_TRUE(next.ui.checked_items[CommandId::kLogTimestamps]);

  next.model.dispatch(CommandId::kScan);  // the sensors of channel 0
  ASSERT_FALSE(next.ui.list.empty());
  next.ui.selection = std::vector<int>{0};
  next.ui.files.push_back(folder.filePath("stamped.txt").toStdString());
  next.model.dispatch(CommandId::kSelectLogFile);
  next.ui.logging_ms = 2000;
  next.model.dispatch(CommandId::kStartLogging);
  std::ifstream in(folder.filePath("stamped.txt").toStdString());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 4u) << ::testing::PrintToString(next.ui.boxes);
  static const std::regex kStamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} .+)");
  EXPECT_EQ(lines.front().rfind("Logging started ", 0), 0u);
  size_t stamped = 0, recorded = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty() || lines[i].rfind("Logging ended ", 0) == 0) continue;
    ++recorded;
    stamped += std::regex_match(lines[i], kStamped);
  }
  EXPECT_GT(recorded, 0u);
  EXPECT_EQ(stamped, recorded);

  next.model.dispatch(CommandId::kLogTimestamps);
  EXPECT_FALSE(next.ui.checked_items[CommandId::kLogTimestamps]);
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgLogTimestamps), "0");
}

}  // namespace
}  // namespace qv
