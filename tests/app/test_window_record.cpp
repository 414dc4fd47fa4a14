// The window's record: what its commands do lands in a temporary ledger, History shows the
// selected sensor's events from it, the site name is kept and carried, and the Record popup is
// grey without a record. A scripted WindowUi in front, the simulated stick behind, in virtual
// time, the stored settings in a temporary folder.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/persisted_settings.h"
#include "app/scripted_window_ui.h"
#include "app/startup.h"
#include "app/window_model.h"
#include "app/window_program.h"
#include "cli/recorded_sensors.h"
#include "ledger/ledger.h"
#include "ledger/window_record.h"
#include "platform/trace.h"
#include "support/settings_sandbox.h"
#include "support/sim_stick.h"

namespace qv {
namespace {

using cli_test::RecordedSensors;
using testing::ScriptedWindowUi;
using Lines = std::vector<std::string>;

constexpr uint32_t kNear = 0x0012AB34;  // line 0
constexpr uint32_t kFar = 0xCAFE0001;   // line 1

sim::SensorConfig sensor(uint32_t address, uint8_t rssi) {
  sim::SensorConfig c = cli_test::test_sensor(address);
  c.rssi = rssi;
  return c;
}

StartupResult started() {
  StartupResult s;
  s.ok = true;
  s.StickPortName = "/dev/ttyUSB0";
  s.PortAutoDetected = true;
  return s;
}

// A window on the simulated stick with two sensors in range, recording into a ledger of its own
// (or, with no_record, into none). The settings store and the ledger live in one temporary
// folder; a second Window on the same folder is the window's next run.
class Window {
 public:
  explicit Window(const QString& folder, bool record = true, std::string ledger_path = "")
      : sim(test::ready_scenario(),
            std::make_unique<RecordedSensors>(
                std::vector<sim::SensorConfig>{sensor(kNear, 200), sensor(kFar, 90)})),
        ledger(ledger_path.empty() ? folder.toStdString() + "/ledger.db" : ledger_path),
        record_(record ? open_ledger_record(
                             {ledger, [this](const std::string& t) { told.push_back(t); }})
                       : nullptr),
        model(ui, sim.session, record_.get()) {
    EXPECT_TRUE(test::kSettingsSandboxed);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder + "/config");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder + "/config");
    sim.stick().link_context.stick_serial = 0xc0ffee;
    sim.stick().link_context.stick_firmware = 0x020a01;
    model.initialise(started(), WindowEnvironment{});
  }

  void scan() {
    model.dispatch(CommandId::kScan);
    ASSERT_EQ(ui.list.size(), 2u);
  }
  // History on one selected line; the table it showed, or none.
  std::optional<TableDialog> history(std::vector<int> selection) {
    ui.selection = std::move(selection);
    const size_t before = ui.tables.size();
    model.dispatch(CommandId::kHistory);
    if (ui.tables.size() == before) return std::nullopt;
    return ui.tables.back();
  }
  void site_name(std::optional<std::string> entered) {
    ui.texts.push_back(std::move(entered));
    model.dispatch(CommandId::kSiteName);
  }
  std::vector<LedgerEvent> events() {
    const LedgerOpen opened = open_sqlite_ledger(ledger, false);
    EXPECT_EQ(opened.problem, "");
    std::vector<LedgerEvent> all;
    if (opened.ledger) {
      EXPECT_EQ(opened.ledger->read({}, &all), "");
    }
    return all;
  }

  test::SimStick sim;
  TraceCapture trace;
  std::string ledger;
  std::vector<std::string> told;
  ScriptedWindowUi ui;
  ScopedUi installed{ui};

 private:
  std::unique_ptr<RecordAccess> record_;

 public:
  WindowModel model;
};

// The cells of a History row but its time, which is checked for its form.
Lines row_text(const std::vector<std::string>& row) {
  static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  EXPECT_TRUE(std::regex_match(row.at(0), kTime)) << row.at(0);
  return Lines(row.begin() + 1, row.end());
}

TEST(WindowRecord, ScanAndSettingsReadAreRecordedAndHistoryShowsTheSelectedSensorsEvents) {
  QTemporaryDir folder;
  Window w(folder.path());
  EXPECT_TRUE(w.ui.record_menu);
  EXPECT_EQ(w.ui.title, "qor.vemo Configurator");
  w.scan();
  w.ui.selection = std::vector<int>{1};
  w.model.dispatch(CommandId::kBasicSettings);
  ASSERT_NE(std::find(w.ui.log.begin(), w.ui.log.end(), "basic settings dialog"), w.ui.log.end());

  // The scan, each sensor it saw, the read: with the stick, no site, the sensor's address.
  Lines kinds;
  for (const LedgerEvent& e : w.events()) {
    kinds.push_back(e.kind + " " + (e.address ? std::to_string(*e.address) : "-"));
    EXPECT_EQ(e.stick_serial, "c0ffee");
    EXPECT_EQ(e.site, "");
  }
  EXPECT_EQ(kinds, (Lines{"scan -", "seen " + std::to_string(kNear), "seen " + std::to_string(kFar),
                          "settings-read " + std::to_string(kFar)}));

  const auto table = w.history({1});
  ASSERT_TRUE(table);
  EXPECT_EQ(table->title, "History of kervan Sensor [cafe0001]");
  EXPECT_EQ(table->headers, (Lines{"Time", "Site", "Kind", "What"}));
  ASSERT_EQ(table->rows.size(), 2u);
  EXPECT_EQ(row_text(table->rows[0]),
            (Lines{"-", "seen", "RSSI 90, firmware 4.5.6_313, RF 1.2.3"}));
  EXPECT_EQ(row_text(table->rows[1]), (Lines{"-", "settings-read", "basic part read"}));
  EXPECT_TRUE(w.told.empty());
  EXPECT_TRUE(w.ui.boxes.empty());
}

TEST(WindowRecord, HistoryNeedsOneSelectedSensorAsTheSensorMenuDoes) {
  QTemporaryDir folder;
  Window w(folder.path());
  // Greyed until a scan lists a sensor, and again after Clear.
  EXPECT_FALSE(w.ui.items[CommandId::kHistory]);
  w.scan();
  EXPECT_TRUE(w.ui.items[CommandId::kHistory]);

  // clang-format off
  struct Case { std::vector<int> selection; const char* box; };
  const Case cases[] = {
      {{},     "Warning: Please select one device first"},  // two listed, none selected
      {{0, 1}, "Warning: Please select one device first"},
      {{0},    nullptr},
  };
  // clang-format on
  for (const Case& c : cases) {
    w.ui.boxes.clear();
    const auto table = w.history(c.selection);
    EXPECT_EQ(table.has_value(), c.box == nullptr);
    EXPECT_EQ(w.ui.boxes, c.box ? Lines{c.box} : Lines{});
  }
  EXPECT_EQ(w.history({0})->title, "History of kervan Sensor [0012ab34]");

  w.model.dispatch(CommandId::kClear);
  EXPECT_FALSE(w.ui.items[CommandId::kHistory]);
}

TEST(WindowRecord, TheSiteNameIsKeptShownInTheTitleAndCarriedByTheEventsAfterIt) {
  QTemporaryDir folder;
  {
    Window w(folder.path());
    w.scan();
    w.site_name(std::string("  north-yard \t"));
    EXPECT_EQ(w.ui.text_initial_texts, Lines{""});
    EXPECT_EQ(w.ui.title, "qor.vemo Configurator - north-yard");
    EXPECT_EQ(w.model.site(), "north-yard");
    w.scan();
    Lines sites;
    for (const LedgerEvent& e : w.events()) sites.push_back(e.kind + " " + e.site);
    EXPECT_EQ(sites, (Lines{"scan ", "seen ", "seen ", "scan north-yard", "seen north-yard",
                            "seen north-yard"}));
    // History shows the site each event was recorded at.
    const auto table = w.history({0});
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rows.size(), 2u);
    EXPECT_EQ(table->rows[0][1], "-");
    EXPECT_EQ(table->rows[1][1], "north-yard");
  }
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgSiteName), "north-yard");

  // The next run starts at the stored site; Cancel keeps it, an empty name clears it.
  Window next(folder.path());
  EXPECT_EQ(next.ui.title, "qor.vemo Configurator - north-yard");
  next.site_name(std::nullopt);
  EXPECT_EQ(next.ui.text_initial_texts, Lines{"north-yard"});
  EXPECT_EQ(next.model.site(), "north-yard");
  next.site_name(std::string(" "));
  EXPECT_EQ(next.ui.title, "qor.vemo Configurator");
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgSiteName), "");
  next.scan();
  EXPECT_EQ(next.events().back().site, "");
}

TEST(WindowRecord, WithoutARecordThePopupIsGreyAndNothingIsWritten) {
  QTemporaryDir folder;
  Window w(folder.path(), false);
  EXPECT_FALSE(w.ui.record_menu);
  EXPECT_EQ(w.sim.session.recorder, nullptr);
  w.scan();
  EXPECT_TRUE(w.ui.boxes.empty());
  EXPECT_FALSE(std::ifstream(w.ledger).good());
}

// A ledger that cannot be written costs the scan nothing: the list fills, the user is told
// once, and later commands are neither recorded nor told again.
TEST(WindowRecord, ALedgerThatCannotBeWrittenIsToldOnceAndTheScanGoesOn) {
  QTemporaryDir folder;
  std::ofstream(folder.path().toStdString() + "/blocker") << "x";
  Window w(folder.path(), true, folder.path().toStdString() + "/blocker/ledger.db");
  w.scan();
  w.scan();
  ASSERT_EQ(w.told.size(), 1u);
  EXPECT_EQ(w.told[0].rfind("the ledger could not record the scan (", 0), 0u) << w.told[0];
  // History says why it cannot read rather than showing an empty table.
  EXPECT_FALSE(w.history({0}));
  ASSERT_EQ(w.ui.boxes.size(), 1u);
  EXPECT_EQ(w.ui.boxes[0].rfind("Warning: Cannot read the record: ", 0), 0u) << w.ui.boxes[0];
}

// How the window's command line chooses its record, and how the record's complaint reaches the
// user: a warning box, as a sentence.
TEST(WindowRecord, TheCommandLineChoosesTheLedgerAndTheComplaintIsABox) {
  // clang-format off
  struct Case { const char* command_line; bool opened; const char* path; };
  const Case cases[] = {
      {"-port=/dev/ttyUSB0",                     true,  ""},
      {"-ledger=/tmp/site.db -expert",           true,  "/tmp/site.db"},
      {"-expert -ledger: /tmp/b.db",             true,  "/tmp/b.db"},
      {"-no-ledger -port=/dev/ttyUSB1",          false, ""},
      {"-ledger=/tmp/site.db -no-ledger",        false, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    ScriptedWindowUi ui;
    std::optional<RecordPlace> asked;
    const auto record = open_window_record(ui, c.command_line, [&](const RecordPlace& place) {
      asked = place;
      return open_ledger_record(place);
    });
    EXPECT_EQ(record != nullptr, c.opened);
    EXPECT_EQ(asked.has_value(), c.opened);
    if (!asked) continue;
    EXPECT_EQ(asked->path, c.path);
    asked->tell("the ledger could not record the scan (disk full)");
    EXPECT_EQ(ui.boxes, Lines{"Warning: The ledger could not record the scan (disk full)."});
  }
  // A build without a record opens none.
  ScriptedWindowUi ui;
  EXPECT_EQ(open_window_record(ui, "-ledger=/tmp/x.db", {}), nullptr);
}

TEST(WindowRecord, AnEnteredSiteNameIsTrimmedAndCutOnACharacter) {
  const std::string long_ascii(200, 'a');
  // 126 bytes, then a two-byte character that would straddle the limit.
  const std::string straddling = std::string(126, 'b') + "\xc3\xa9" + "c";
  // clang-format off
  struct Case { std::string entered; std::string kept; };
  const Case cases[] = {
      {"",                    ""},
      {" \t ",                ""},
      {"  Köln Süd  ",        "Köln Süd"},
      {long_ascii,            std::string(127, 'a')},
      {straddling,            std::string(126, 'b')},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(trimmed_site_name(c.entered), c.kept) << c.entered;
}

}  // namespace
}  // namespace qv
