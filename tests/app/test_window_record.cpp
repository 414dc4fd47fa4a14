// The window's record: what its commands do lands in a temporary ledger, History shows the
// selected sensor's events from it, the site name is kept and carried, Undo Last Change takes
// back the last recorded write, profiles are saved and applied, the certificate is written, and
// the Record popup is grey without a record. A scripted WindowUi in front, the simulated stick
// behind, in virtual time, the stored settings in a temporary folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/operations.h"
#include "app/persisted_settings.h"
#include "app/scripted_window_ui.h"
#include "app/started_window.h"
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
using testing::started;
using Lines = std::vector<std::string>;

constexpr uint32_t kNear = 0x0012AB34;  // line 0
constexpr uint32_t kFar = 0xCAFE0001;   // line 1

sim::SensorConfig sensor(uint32_t address, uint8_t rssi) {
  sim::SensorConfig c = cli_test::test_sensor(address);
  c.rssi = rssi;
  // The far sensor differs from the near one in two basic fields.
  if (address == kFar) {
    c.settings.left_enable = false;
    c.settings.right_sensitivity = 12;
  }
  return c;
}

std::unique_ptr<sim::RadioMedium> radio_into(RecordedSensors** radio) {
  auto made = std::make_unique<RecordedSensors>(
      std::vector<sim::SensorConfig>{sensor(kNear, 200), sensor(kFar, 90)});
  *radio = made.get();
  return made;
}

// A window on the simulated stick with two sensors in range, recording into a ledger of its own
// (or, with no_record, into none). The settings store and the ledger live in one temporary
// folder; a second Window on the same folder is the window's next run.
class Window {
 public:
  explicit Window(const QString& folder, bool record = true, std::string ledger_path = "")
      : sim(test::ready_scenario(), radio_into(&radio)),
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

  // A Record command on one selected line, with the file its dialog gives (none: cancelled)
  // and the answer to its question.
  void run(CommandId id, int line, std::optional<std::string> file = std::nullopt,
           BoxAnswer answer = BoxAnswer::No) {
    ui.selection = std::vector<int>{line};
    ui.files.push_back(std::move(file));
    ui.answers.push_back(answer);
    model.dispatch(id);
    ui.files.clear();
    ui.answers.clear();
  }
  const sim::SensorValues& held(uint32_t address) const {
    return radio->sensor(address).settings();
  }
  size_t requests(uint32_t address, uint8_t type) const {
    return radio->payloads_to(address, type).size();
  }

  RecordedSensors* radio = nullptr;  // the sim's, set before it is made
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

// A ledger locked for a while: the window says in its title that it does not record and how
// much it keeps, writes everything once the ledger takes events again, and names what is
// still kept when it closes.
TEST(WindowRecord, ALockedLedgerIsShownInTheTitleAndLosesNothing) {
  QTemporaryDir folder;
  Window w(folder.path());
  w.scan();  // creates the ledger
  const size_t recorded = w.events().size();
  sqlite3* holder = nullptr;
  const auto lock = [&] {
    ASSERT_EQ(sqlite3_open(w.ledger.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  };
  const auto unlock = [&] {
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
  };

  lock();
  w.scan();
  EXPECT_EQ(w.ui.title, "qor.vemo Configurator - not recording (3 events kept)");
  w.scan();
  EXPECT_EQ(w.ui.title, "qor.vemo Configurator - not recording (6 events kept)");
  EXPECT_EQ(w.told.size(), 1u);
  unlock();
  w.scan();
  EXPECT_EQ(w.ui.title, "qor.vemo Configurator");
  EXPECT_EQ(w.events().size(), recorded + 9);

  lock();
  w.scan();
  w.model.closed();
  unlock();
  ASSERT_FALSE(w.ui.boxes.empty());
  const std::string& box = w.ui.boxes.back();
  EXPECT_EQ(box.rfind("Warning: The ledger could not record these events of this session; they "
                      "are not in it:\n\n",
                      0),
            0u)
      << box;
  EXPECT_NE(box.find(" scan\n"), std::string::npos) << box;
  EXPECT_NE(box.find(" seen 0012ab34"), std::string::npos) << box;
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

// ---- Undo Last Change, profiles, the certificate -------------------------------------------

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A table's title with the write's time in it replaced by TIME.
std::string without_time(const std::string& text) {
  static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  return std::regex_replace(text, kTime, "TIME");
}

Lines headers(const TableDialog& table) { return table.headers; }

// The main path of the three: the near sensor's settings kept in a profile, the profile put on
// the far sensor (the difference shown first, only the basic part written), and that write
// taken back again.
TEST(WindowRecord, AProfileSavedFromOneSensorIsAppliedToAnotherAndThatWriteIsUndone) {
  QTemporaryDir folder;
  Window w(folder.path());
  const std::string profile = folder.path().toStdString() + "/site.json";
  w.scan();

  w.run(CommandId::kSaveProfile, 0, profile);
  ASSERT_EQ(w.ui.file_forms.size(), 1u);
  EXPECT_EQ(w.ui.file_forms[0].title, "Save Profile");
  EXPECT_TRUE(w.ui.file_forms[0].save);
  ASSERT_EQ(w.ui.file_forms[0].filters.size(), 1u);
  EXPECT_EQ(w.ui.file_forms[0].filters[0].description, "Profile (*.json)");
  EXPECT_EQ(w.ui.boxes.back(),
            "Info: The settings of kervan Sensor [0012ab34] are saved in " + profile + ".");
  const std::string saved = file_text(profile);
  EXPECT_NE(saved.find("\"right_sensitivity\": 8"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("12ab34"), std::string::npos) << "a profile names no sensor";

  w.ui.boxes.clear();
  w.run(CommandId::kApplyProfile, 1, profile, BoxAnswer::Yes);
  EXPECT_FALSE(w.ui.file_forms.back().save);
  ASSERT_EQ(w.ui.tables.size(), 1u);
  const TableDialog& difference = w.ui.tables.back();
  EXPECT_EQ(difference.title, "kervan Sensor [cafe0001]: 2 fields differ");
  EXPECT_EQ(headers(difference), (Lines{"Part", "Field", "Now", "Profile"}));
  // clang-format off
  EXPECT_EQ(difference.rows, (std::vector<Lines>{
      {"basic", "left_enable",       "0",         "1"},
      {"basic", "right_sensitivity", "12 (60 %)", "8 (100 %)"}}));
  // clang-format on
  EXPECT_EQ(w.ui.boxes, (Lines{"Profile: Write the profile's values to kervan Sensor [cafe0001]?",
                               "Info: Saved ok.",
                               "Info: kervan Sensor [cafe0001] holds the profile's values now."}));
  EXPECT_TRUE(w.held(kFar).left_enable);
  EXPECT_EQ(w.held(kFar).right_sensitivity, 8);
  EXPECT_EQ(w.requests(kFar, kRequestWriteBasic), 1u);
  EXPECT_EQ(w.requests(kFar, kRequestWriteAdvanced), 0u);
  EXPECT_EQ(w.events().back().kind, "settings-read") << "the write is read back";

  w.ui.boxes.clear();
  const size_t advanced_reads = w.requests(kFar, kRequestReadAdvanced);
  w.run(CommandId::kUndoLastChange, 1, std::nullopt, BoxAnswer::Yes);
  ASSERT_EQ(w.ui.tables.size(), 2u);
  EXPECT_EQ(without_time(w.ui.tables.back().title),
            "Undo the write of TIME on kervan Sensor [cafe0001]");
  EXPECT_EQ(headers(w.ui.tables.back()), (Lines{"Part", "Field", "Now", "Before"}));
  // clang-format off
  EXPECT_EQ(w.ui.tables.back().rows, (std::vector<Lines>{
      {"basic", "left_enable",       "1",         "0"},
      {"basic", "right_sensitivity", "8 (100 %)", "12 (60 %)"}}));
  // clang-format on
  EXPECT_EQ(w.ui.boxes.back(),
            "Info: kervan Sensor [cafe0001] holds the settings from before that write again.");
  EXPECT_FALSE(w.held(kFar).left_enable);
  EXPECT_EQ(w.held(kFar).right_sensitivity, 12);
  EXPECT_EQ(w.requests(kFar, kRequestWriteBasic), 2u);
  EXPECT_EQ(w.requests(kFar, kRequestReadAdvanced), advanced_reads)
      << "the write touched the basic part only";
  EXPECT_TRUE(w.told.empty());
}

// Undo asks before it writes, and a sensor changed since its last recorded write (here by a
// write nobody recorded) shows the write's three states and is written only on Yes.
TEST(WindowRecord, UndoOfNothingOfADeclinedWriteAndOfASensorChangedSince) {
  QTemporaryDir folder;
  Window w(folder.path());
  w.scan();
  StickSession& session = w.sim.session;
  const DeviceRecord near = session.device_list.records[0];
  ASSERT_EQ(near.address, kNear);
  // Writes right_sensitivity, recorded or not.
  auto write = [&](int32_t value, bool recorded) {
    CommandRecorder* recorder = session.recorder;
    if (!recorded) session.recorder = nullptr;
    ASSERT_EQ(command_read_settings(session, near, SettingsPart::kBasic), 0);
    session.sensor_settings.right_sensitivity = value;
    ASSERT_EQ(command_save_settings(session, near, SettingsPart::kBasic), 0);
    session.recorder = recorder;
  };

  w.ui.boxes.clear();
  w.run(CommandId::kUndoLastChange, 0, std::nullopt, BoxAnswer::Yes);
  EXPECT_EQ(w.ui.boxes, (Lines{"Info: Nothing to undo for kervan Sensor [0012ab34]: no settings "
                               "write of the sensor is recorded."}));
  EXPECT_EQ(w.requests(kNear, kRequestReadBasic), 0u) << "the sensor is not read for nothing";

  write(12, true);
  w.ui.boxes.clear();
  w.run(CommandId::kUndoLastChange, 0, std::nullopt, BoxAnswer::No);
  EXPECT_EQ(w.ui.boxes.back(), "Undo: Write these values back to kervan Sensor [0012ab34]?");
  EXPECT_EQ(w.held(kNear).right_sensitivity, 12) << "declined: nothing written";

  write(14, false);
  const size_t written = w.requests(kNear, kRequestWriteBasic);
  // clang-format off
  struct Case { BoxAnswer answer; int32_t held; size_t writes; };
  const Case cases[] = {
      {BoxAnswer::No,  14, 0},
      {BoxAnswer::Yes, 8,  1},
  };
  // clang-format on
  for (const Case& c : cases) {
    w.ui.tables.clear();
    w.ui.boxes.clear();
    w.run(CommandId::kUndoLastChange, 0, std::nullopt, c.answer);
    ASSERT_EQ(w.ui.tables.size(), 1u);
    EXPECT_EQ(without_time(w.ui.tables[0].title), "kervan Sensor [0012ab34] changed since TIME");
    EXPECT_EQ(headers(w.ui.tables[0]), (Lines{"Part", "Field", "Before", "After", "Now"}));
    EXPECT_EQ(w.ui.tables[0].rows, (std::vector<Lines>{{"basic", "right_sensitivity", "8 (100 %)",
                                                        "12 (60 %)", "14 (40 %)"}}));
    ASSERT_FALSE(w.ui.boxes.empty());
    EXPECT_EQ(without_time(w.ui.boxes[0]),
              "Undo: kervan Sensor [0012ab34] holds other values than its last recorded settings "
              "write (TIME) left.\n\nWrite the values from before that write all the same?");
    EXPECT_EQ(w.held(kNear).right_sensitivity, c.held);
    EXPECT_EQ(w.requests(kNear, kRequestWriteBasic), written + c.writes);
  }
}

// A profile that cannot be read or is no profile stops before the radio; fields that cannot be
// used are listed and left out; a sensor that holds the profile already is not written.
TEST(WindowRecord, ApplyProfileRefusesBadFilesLeavesOutBadFieldsAndWritesNoSameValues) {
  QTemporaryDir folder;
  Window w(folder.path());
  w.scan();
  const std::string path = folder.path().toStdString() + "/p.json";
  const std::string missing = folder.path().toStdString() + "/none.json";
  const std::string head = R"({"format": "qorvemo-profile", "version": 1, )";
  // clang-format off
  struct Case { const char* name; std::string document; Lines boxes; Lines table; };
  const Case cases[] = {
      {"missing", "",
       {"Error: Cannot read " + missing + ": no such file"}, {}},
      {"malformed", "{\"format\": \"qorvemo-profile\",\n \"version\": 1,,}",
       {"Error: " + path + " is no usable profile: line 2, column 15: syntax error while parsing "
        "object key - unexpected ','; expected string literal"}, {}},
      {"the same", head + R"("basic": {"right_sensitivity": 8, "left_enable": 1}})",
       {"Info: kervan Sensor [0012ab34] already holds the profile's values: nothing to write."}, {}},
      {"bad fields", head + R"("advanced": {"peak_limit": 5, "warp": 1, "speed_level": 60}})",
       {"Warning: These fields of " + path + " are left out:\nadvanced.peak_limit: 5 lies outside "
        "-60..-30\nadvanced.warp: no such field in this build",
        "Profile: Write the profile's values to kervan Sensor [0012ab34]?"},
       {"advanced", "speed_level", "50", "60"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool exists = c.document.size() > 0;
    if (exists) std::ofstream(path, std::ios::binary | std::ios::trunc) << c.document;
    const size_t reads =
        w.requests(kNear, kRequestReadBasic) + w.requests(kNear, kRequestReadAdvanced);
    w.ui.boxes.clear();
    w.ui.tables.clear();
    w.run(CommandId::kApplyProfile, 0, exists ? path : missing, BoxAnswer::No);
    EXPECT_EQ(w.ui.boxes, c.boxes);
    EXPECT_EQ(w.ui.tables.empty() ? Lines{} : w.ui.tables[0].rows.at(0), c.table);
    const size_t read_now =
        w.requests(kNear, kRequestReadBasic) + w.requests(kNear, kRequestReadAdvanced);
    EXPECT_EQ(read_now - reads, c.boxes[0].rfind("Error", 0) == 0 ? 0u : 1u);
    EXPECT_EQ(w.requests(kNear, kRequestWriteBasic) + w.requests(kNear, kRequestWriteAdvanced), 0u);
  }
}

// Undo and the profiles act on one selected sensor, as History does, and never on one in its
// bootloader; the certificate needs no sensor. Cancelled file dialogs do nothing.
TEST(WindowRecord, TheSensorItemsAreGreyWithoutAListedSensorAndTheReportIsNot) {
  QTemporaryDir folder;
  Window w(folder.path());
  const CommandId on_one[] = {CommandId::kUndoLastChange, CommandId::kSaveProfile,
                              CommandId::kApplyProfile};
  for (const CommandId id : on_one) EXPECT_FALSE(w.ui.items[id]);
  EXPECT_FALSE(w.ui.items.count(CommandId::kCommissioningReport));
  EXPECT_TRUE(w.model.command_enabled(CommandId::kCommissioningReport));
  w.scan();
  for (const CommandId id : on_one) {
    EXPECT_TRUE(w.ui.items[id]);
    w.ui.boxes.clear();
    w.ui.selection = std::vector<int>{0, 1};
    w.model.dispatch(id);
    EXPECT_EQ(w.ui.boxes, Lines{"Warning: Please select one device first"});
  }
  // Cancelled at the file dialog: no box, no word on the radio.
  w.ui.boxes.clear();
  w.run(CommandId::kSaveProfile, 0);
  w.run(CommandId::kApplyProfile, 0);
  w.run(CommandId::kCommissioningReport, 0);
  EXPECT_TRUE(w.ui.boxes.empty());
  EXPECT_EQ(w.requests(kNear, kRequestReadBasic), 0u);
  w.model.dispatch(CommandId::kClear);
  for (const CommandId id : on_one) EXPECT_FALSE(w.ui.items[id]);
}

// The certificate of the site in effect, or of every site, in the format the file's extension
// names, among those the build writes (all three here: this build has cairo).
TEST(WindowRecord, TheReportIsWrittenForTheSiteInEffectInTheFormatOfItsExtension) {
  QTemporaryDir folder;
  Window w(folder.path());
  w.scan();
  const std::string dir = folder.path().toStdString();
  w.run(CommandId::kCommissioningReport, 0, dir + "/all.csv");
  EXPECT_EQ(w.ui.boxes.back(), "Info: The commissioning report of every site is written to " + dir +
                                   "/all.csv: 2 sensors, 0 flashed, 0 confirmed.");
  Lines filters;
  for (const FileFilter& f : w.ui.file_forms.back().filters) filters.emplace_back(f.description);
  EXPECT_EQ(filters, (Lines{"PDF certificate (*.pdf)", "HTML page (*.html)", "CSV table (*.csv)"}));
  EXPECT_TRUE(w.ui.file_forms.back().save);
  EXPECT_NE(file_text(dir + "/all.csv").find("0012ab34"), std::string::npos);

  // A site named since has nothing recorded under it yet; its scan is what the report shows.
  w.site_name(std::string("north-yard"));
  w.run(CommandId::kCommissioningReport, 0, dir + "/north.html");
  EXPECT_EQ(w.ui.boxes.back(), "Info: The commissioning report of site north-yard is written to " +
                                   dir + "/north.html: No sensor in this selection.");
  EXPECT_EQ(w.ui.file_dialogs.back(), "Commissioning Report " + dir + "/all.csv")
      << "the dialog starts at the file chosen last";
  w.scan();
  w.run(CommandId::kCommissioningReport, 0, dir + "/north.pdf");
  EXPECT_EQ(file_text(dir + "/north.pdf").rfind("%PDF-", 0), 0u);
  EXPECT_NE(w.ui.boxes.back().find(": 2 sensors, 0 flashed, 0 confirmed."), std::string::npos);

  w.run(CommandId::kCommissioningReport, 0, dir + "/north.txt");
  EXPECT_EQ(w.ui.boxes.back(),
            "Error: Cannot write the report: the file name must end in .pdf, .html or .csv");
  EXPECT_FALSE(std::ifstream(dir + "/north.txt").good());
}

}  // namespace
}  // namespace qv
