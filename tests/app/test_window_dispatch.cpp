// The main window's model and command dispatch, headless: a scripted WindowUi in front, the
// simulated stick and sensors behind, in virtual time, the stored settings in a temporary folder.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/flash_confirmation.h"
#include "app/operations.h"
#include "app/persisted_settings.h"
#include "app/scripted_window_ui.h"
#include "app/started_window.h"
#include "app/startup.h"
#include "app/window_model.h"
#include "app/window_ui.h"
#include "cli/recorded_sensors.h"
#include "firmware/firmware.h"
#include "link/link.h"
#include "platform/byte_order.h"
#include "platform/trace.h"
#include "sensor/logging.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "sim/sim_port.h"
#include "support/settings_sandbox.h"
#include "support/sim_stick.h"

namespace qv {
namespace {

using cli_test::RecordedSensors;
using cli_test::test_sensor;
using testing::ScriptedWindowUi;
using testing::started;
using Lines = std::vector<std::string>;

// The two addresses come back in the tests as lower-case hex of eight digits, in list lines, in
// sent() and in messages, so this one reads 0012ab34 with its leading zeros.
constexpr uint32_t kNear = 0x0012AB34;  // the stronger sensor: line 0
constexpr uint32_t kFar = 0xCAFE0001;   // line 1

sim::SensorConfig sensor(uint32_t address, uint8_t rssi, bool bootloader = false) {
  sim::SensorConfig c = test_sensor(address);
  c.rssi = rssi;
  c.bootloader = bootloader;
  return c;
}

// A fault rule for every request of one type.
sim::FaultRule on_requests(uint8_t type, uint8_t status = 0) {
  sim::FaultRule r;
  r.enabled = true;
  r.requests.push_back({type, std::nullopt});
  // The status matters to a rule used for denying: status 2 on type 0x05 reaches the user as
  // "Error 49 with action". Rules that lose requests keep the default 0, since the sensor then
  // gives no answer that could carry it.
  r.status = status;
  return r;
}

WindowEnvironment fixed_environment() {
  WindowEnvironment env;
  env.program_path = "/opt/qorvemo/bin/qorvemo-configurator";
  // The fields follow struct tm: years count from 1900 and months from 0, so 124, 2 and 7 give the
  // 20240307 in the default log name. No writability test is set here, so the default paths lie in
  // the program's folder although that folder need not exist on the test machine.
  env.today.tm_year = 124;
  env.today.tm_mon = 2;
  env.today.tm_mday = 7;
  return env;
}

// One window on a ready stick on the default channel with these sensors in range.
class Window {
 public:
  // The tweak changes the scenario before the simulated stick is built from it, so faults set
  // there are in force from the first frame. The cast to RecordedSensors holds because the radio
  // handed to sim in the line before is of that type.
  explicit Window(const std::vector<sim::SensorConfig>& sensors,
                  const std::function<void(sim::Scenario&)>& tweak = {})
      : sim(scenario(tweak), std::make_unique<RecordedSensors>(sensors)),
        radio(static_cast<RecordedSensors*>(sim.rig.radio.get())) {
    // Checked before anything is redirected: the tests write real QSettings values, and these must
    // end up in the temporary folder. Each Window has its own folder, so a PIN or channel stored
    // in one case is not found by the next.
    EXPECT_TRUE(test::kSettingsSandboxed && store_.isValid());
    use_store(store_.path() + "/config");
  }

  static sim::Scenario scenario(const std::function<void(sim::Scenario&)>& tweak) {
    sim::Scenario s = test::ready_scenario();
    if (tweak) tweak(s);
    return s;
  }
  // Both formats are redirected, so it does not matter which one the settings code opens.
  // QSettings::setPath works for the whole process and for QSettings objects made afterwards, so
  // the latest call wins: with two Windows alive, both use the folder of the one built last.
  static void use_store(const QString& root) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root);
  }
  // A settings folder below a plain file cannot be created, not even by root.
  void break_store() {
    const QString blocker = store_.path() + "/blocker";
    // The stream is a temporary and is closed at the end of this statement, so the plain file
    // exists on disk before the store is pointed below it.
    std::ofstream(blocker.toStdString()) << "x";
    use_store(blocker + "/config");
  }

  // Initialising fills the status bar and may show boxes; the log and the boxes are emptied
  // afterwards, so a test sees just what its own command does. Tests about the start itself call
  // model.initialise() directly, since a box shown at the start would be lost here. A test that
  // needs a stored value must write it before this call.
  Window& start(bool expert = false) {
    model.initialise(started(expert), fixed_environment());
    ui.log.clear();
    ui.boxes.clear();
    return *this;
  }
  Window& scan() {
    model.dispatch(CommandId::kScan);
    // The message after << is evaluated only when the expectation fails, so front() is not reached
    // on an empty list of boxes. Because of this check a test that wants a failing scan cannot use
    // this helper and dispatches kScan itself.
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes.front();
    return forget();
  }
  // Unlike scan() this does not expect an absence of boxes: a channel scan that succeeds ends with
  // an Info box of its own, which forget() then drops.
  Window& channel_scan() {
    model.dispatch(CommandId::kRfChannelScan);
    return forget();
  }
  // Chooses the file Flash Firmware programs, or the one Start Logging appends to, as the user
  // does: through the file dialog.
  Window& firmware_file(const std::string& path) {
    // The path is queued as the answer to the next file dialog and used up by the dispatch below.
    // The expectation then shows that the model took it over, so a later flash cannot run on the
    // default path unnoticed.
    ui.files.push_back(path);
    model.dispatch(CommandId::kSelectFirmwareFile);
    EXPECT_EQ(model.firmware_file_path(), path);
    return forget();
  }
  Window& log_file(const std::string& path) {
    ui.files.push_back(path);
    model.dispatch(CommandId::kSelectLogFile);
    EXPECT_EQ(model.log_file_path(), path);
    return forget();
  }
  // Forgets what the window showed and what was sent so far.
  Window& forget() {
    // Status texts, list, selection and queued answers are left as they are; a test that depends
    // on a status part sets it itself after this call.
    ui.log.clear();
    ui.boxes.clear();
    // The radio's record of requests stays whole. Moving this index is what makes sent() start
    // afresh.
    mark_ = radio->requests.size();
    return *this;
  }

  // The requests sent since forget(), without scans, exclusions and channel probes:
  // "<destination> <type> <byte 1>" or "all <type> <byte 1>" for a broadcast.
  Lines sent() const {
    Lines out;
    for (size_t i = mark_; i < radio->requests.size(); ++i) {
      const sim::RadioRequest& r = radio->requests[i];
      const uint8_t type = r.payload.at(0);
      // Dropping these types lets a test compare just the requests its command was meant to send,
      // even where a scan runs as part of it, as before a broadcast update.
      if (type == 0x01 || type == 0x02 || type == 0x21) continue;
      char text[40];
      // The temporary string from hex8() lives until the end of this statement, so its c_str() is
      // valid while snprintf reads it. The longest text is "0012ab34 05 03", 14 characters, well
      // inside the 40. Byte 1 is read with at(), so a request of a single byte throws instead of
      // printing rubbish.
      std::snprintf(text, sizeof text, "%s %02x %02x",
                    r.broadcast ? "all" : hex8(r.destination).c_str(), type, r.payload.at(1));
      out.emplace_back(text);
    }
    return out;
  }
  static std::string hex8(uint32_t v) {
    // Eight hex digits and the terminating zero.
    char t[9];
    std::snprintf(t, sizeof t, "%08x", v);
    return t;
  }
  // The log names status parts by number: an entry "[3] Done" is this part being set to "Done",
  // and "[4] ..." is the detail part. An entry such as "[3] " with nothing after it is the part
  // being cleared.
  std::string activity() { return ui.status[kActivityPart]; }
  std::string detail() { return ui.status[kDetailPart]; }
  const sim::SimSensor& sim_sensor(uint32_t address) const { return radio->sensor(address); }
  // Looks at the bytes between the program and the stick, so it also notices commands meant for
  // the stick itself, such as a channel change. sent() looks at radio requests and would miss
  // those.
  bool port_wire_empty() const { return sim.rig.stick.wire_log().empty(); }
  Stick& stick() { return sim.stick(); }
  DeviceList& device_list() { return sim.session.device_list; }

  // Members are built in this order and destroyed in reverse. The folder comes first so that it
  // outlives everything that may still use the settings store.
  QTemporaryDir store_;
  test::SimStick sim;
  // Points into sim, which owns the radio, and must stay declared after it: the constructor reads
  // the pointer out of the finished sim.
  RecordedSensors* radio;
  TraceCapture trace;
  // Must stay above installed and model, which are both handed this object when they are built and
  // are destroyed before it.
  ScriptedWindowUi ui;
  ScopedUi installed{ui};
  WindowModel model{ui, sim.session};

 private:
  size_t mark_ = 0;
};

// Boxes are recorded as "<caption>: <text>" in ui.boxes. In ui.log the same box appears with "box
// " in front, which is how the tests place it among the status changes.
const std::string kWarnSelect = "Warning: Please select one device first";
const std::string kWarnScanSelect = "Warning: Please scan and select one device first";
const std::string kWarnScan = "Warning: Please scan devices first";
const std::string kAskBroadcast = "Are you sure ?: Really send Broadcast ?";
const std::string kWarnBootloader = "Warning: Device in Bootloader";

// ---- the number dialogs' parse rule ----------------------------------------------------------

TEST(NumberDialog, SetParsesNineCharactersOfUnsignedDecimalAndEndsWithOneEitherWay) {
  struct Case {
    const char* text;
    // No number and the number 0 are different results: "0" is a valid entry, which clears a PIN
    // for instance, while an empty text leaves things as they are. Nine digits give at most
    // 999999999, so a parsed value always fits in 32 bits.
    std::optional<uint32_t> number;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {" 12", 12},
      {"\t 7", 7},
      {"45abc", 45},
      {"1234567890", 123456789},     // the tenth digit is never read
      {"         5", std::nullopt},  // nine blanks: the digit is the tenth character
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"abc", std::nullopt},
      {"0", 0},
      {"007", 7},
  };
  // The PIN form has a check box and the advanced code form has none. Both are given a ticked box
  // below, and the second must still report no box state.
  const NumberDialogForm& with_box = number_dialog(NumberDialogId::kConfiguratorPin);
  const NumberDialogForm& without_box = number_dialog(NumberDialogId::kAdvancedCode);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(parse_number_text(c.text), c.number);
    // Set ends the dialog as confirmed even when the text holds no number. Code that uses the
    // result has to look at entry.number as well, and cannot take a confirmed dialog to mean that
    // there is a value.
    const NumberDialogResult r = confirm_number_dialog(with_box, c.text, true);
    EXPECT_EQ(r.result, kDialogConfirmed);
    EXPECT_EQ(r.entry.number, c.number);
    // The box state comes with a parsed number only.
    EXPECT_EQ(r.entry.box, c.number ? std::optional<bool>(true) : std::nullopt);
    EXPECT_EQ(confirm_number_dialog(without_box, c.text, true).entry.box, std::nullopt);
  }
}

// ---- default file paths ----------------------------------------------------------------------

TEST(DefaultPaths, ProgramFolderOrHomeWhenNotWritableDatedToday) {
  struct Case {
    const char* name;
    std::optional<std::string> program;
    bool writable;
    std::string firmware;
    std::string log;
  };
  // The file names are put straight behind the folder, which keeps its separator. A path without a
  // separator is its own folder by this rule, so "cfg.exe" becomes "cfg.exeAPP_QOR_VEMO.vfw", and
  // neither the writability test nor the home folder comes into play. Backslashes count as
  // separators on any system.
  const Case cases[] = {
      {"writable folder", "/home/tech/qv/qorvemo-configurator", true,
       "/home/tech/qv/APP_QOR_VEMO.vfw", "/home/tech/qv/qorlog_20240307.txt"},
      {"installed program", "/usr/bin/qorvemo-configurator", false, "/home/tech/APP_QOR_VEMO.vfw",
       "/home/tech/qorlog_20240307.txt"},
      {"backslashes", "C:\\tools\\cfg.exe", true, "C:\\tools\\APP_QOR_VEMO.vfw",
       "C:\\tools\\qorlog_20240307.txt"},
      {"no separator", "cfg.exe", false, "cfg.exeAPP_QOR_VEMO.vfw", "cfg.exeqorlog_20240307.txt"},
      {"no program path", std::nullopt, false, "APP_QOR_VEMO.vfw", "qorlog_20240307.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowEnvironment env = fixed_environment();
    env.program_path = c.program;
    env.home_folder = "/home/tech";
    std::vector<std::string> asked;
    // Records each folder it is asked about. The expectation further down allows one entry at
    // most, so a single answer has to serve both the firmware path and the log path.
    env.folder_writable = [&](const std::string& folder) {
      asked.push_back(folder);
      return c.writable;
    };
    const DefaultFilePaths p = default_file_paths(env);
    EXPECT_EQ(p.firmware, c.firmware);
    EXPECT_EQ(p.log, c.log);
    // Only a real folder is tested, and it is tested with its separator.
    if (c.program && program_folder(*c.program) != *c.program)
      EXPECT_EQ(asked, std::vector<std::string>{program_folder(*c.program)});
    else
      EXPECT_TRUE(asked.empty());
  }
  // Without a writability test (Windows) the program's folder is used as it is.
  WindowEnvironment env = fixed_environment();
  env.program_path = "/usr/bin/x";
  EXPECT_EQ(default_file_paths(env).firmware, "/usr/bin/APP_QOR_VEMO.vfw");
  // The date is written with four, two and two digits.
  env.today = {};
  // 1900 + 99 and 11 + 1 give 19991231. A year written from tm_year without the 1900, or a month
  // without the 1, would show here.
  env.today.tm_year = 99;
  env.today.tm_mon = 11;
  env.today.tm_mday = 31;
  EXPECT_EQ(default_file_paths(env).log, "/usr/bin/qorlog_19991231.txt");
}

// ---- start -----------------------------------------------------------------------------------

// A settings file that cannot be used (a FIFO, a directory) is named at the start; the window
// opens all the same.
TEST(WindowStart, ASettingsFileThatCannotBeUsedIsNamed) {
  Window w({});
  WindowEnvironment env = fixed_environment();
  env.settings_store_problem =
      "/home/tech/.config/Kervan/qorvemo.conf is a FIFO, not a regular file";
  w.model.initialise(started(false), env);
  EXPECT_EQ(
      w.ui.boxes,
      Lines{"Warning: Cannot use the settings file: /home/tech/.config/Kervan/qorvemo.conf is "
            "a FIFO, not a regular file\n\nThe stored PIN and channel are not read, and "
            "nothing is stored."});
  w.ui.boxes.clear();
  // The same window is initialised again with an environment that reports no problem. No box may
  // appear, so the warning depends on the environment given and is not remembered from the first
  // run.
  w.model.initialise(started(false), fixed_environment());
  EXPECT_TRUE(w.ui.boxes.empty());
}

TEST(WindowStart, ShowsPartsHidesSensorControlsAndLocksAdvancedUnlessUnlocked) {
  struct Case {
    bool expert;
    std::optional<std::string> showadvanced;
    int32_t pin;
    bool unlocked;
    const char* pin_part;
  };
  // The stored text counts by the number it begins with: "1" and "7 and more" unlock the advanced
  // menu, while "0", "abc" and a missing value do not. Expert mode unlocks it without any stored
  // value.
  const Case cases[] = {
      {false, std::nullopt, 0, false, "No Pin"},
      {false, "0", 1234, false, "Pin"},
      {false, "abc", 10000000, false, "No Pin"},  // reduced to 0
      {false, "1", -1, true, "Pin"},              // 4294967295 reduced to 4967295
      {false, "7 and more", 0, true, "No Pin"},
      {true, std::nullopt, 10000000, true, "Pin"},  // expert: the PIN stays whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.showadvanced.value_or("(none)") + (c.expert ? " expert" : ""));
    Window w({});
    // The value has to be in the store before initialise(), which decides the lock. The Window
    // must exist by then too, as its constructor redirects the store.
    if (c.showadvanced) {
      ASSERT_EQ(cfg_write_value(kCfgKeyPath, kCfgShowAdvanced, c.showadvanced->c_str()), 0);
    }
    w.stick().ConfiguratorPin = c.pin;
    w.stick().ConfiguratorChannel = 7;
    w.model.initialise(started(c.expert), fixed_environment());

    EXPECT_EQ(w.model.advanced_unlocked(), c.unlocked);
    EXPECT_EQ(w.ui.advanced_menu, c.unlocked);
    // The item that asks for the code is offered just while the advanced menu is still locked.
    EXPECT_EQ(w.ui.items[CommandId::kShowAdvanced], !c.unlocked);
    EXPECT_EQ(w.ui.allow_broadcast_visible, c.expert);
    EXPECT_FALSE(w.ui.sensor_buttons);
    for (CommandId id :
         {CommandId::kIdentify, CommandId::kBasicSettings, CommandId::kAdvancedSettings}) {
      EXPECT_FALSE(w.ui.items[id]);
      EXPECT_FALSE(w.model.command_enabled(id));
    }
    EXPECT_TRUE(w.model.command_enabled(CommandId::kFlashFirmware));
    // The reduction keeps the last seven decimal digits of the unsigned value. With -1 this is
    // 4294967295 % 10000000 = 4967295, where a signed remainder would have stayed -1. A PIN of
    // 10000000 becomes 0, and the status bar then says "No Pin".
    const int32_t reduced = static_cast<int32_t>(static_cast<uint32_t>(c.pin) % 10000000);
    EXPECT_EQ(w.stick().ConfiguratorPin, c.expert ? c.pin : reduced);
    EXPECT_EQ(w.ui.status[kPortPart], "/dev/ttyUSB0");
    EXPECT_EQ(w.ui.status[kPinPart], c.pin_part);
    EXPECT_EQ(w.ui.status[kChannelPart], "RF 7");
    EXPECT_EQ(w.ui.status[kActivityPart], "Idle");
    EXPECT_EQ(w.model.firmware_file_path(), "/opt/qorvemo/bin/APP_QOR_VEMO.vfw");
    EXPECT_EQ(w.model.log_file_path(), "/opt/qorvemo/bin/qorlog_20240307.txt");
    EXPECT_TRUE(w.ui.boxes.empty());
  }
}

// ---- scan, clear, list -----------------------------------------------------------------------

TEST(WindowScan, FillsTheListStrongestFirstAndShowsTheSensorControls) {
  // The weaker sensor is given first, so the expected order can only come from the sorting and not
  // from the order of creation.
  Window w({sensor(kFar, 90), sensor(kNear, 200, true)});
  w.start();
  w.model.dispatch(CommandId::kScan);
  EXPECT_TRUE(w.ui.boxes.empty());
  const Lines expected = {
      "kervan Sensor [0012ab34] BL 4.5.6_313 (RSSI:200, RF:1.2.3)",
      "kervan Sensor [cafe0001] 4.5.6_313 (RSSI:90, RF:1.2.3)",
  };
  EXPECT_EQ(w.ui.list, expected);
  ASSERT_EQ(w.model.lines().size(), 2u);
  // The second value is the index of the line's record in the DeviceList. Commands on a selected
  // line find their sensor through it; lines of a channel scan have no such index.
  EXPECT_EQ(w.model.lines()[1], (WindowLine{expected[1], 1}));
  EXPECT_TRUE(w.ui.sensor_buttons);
  EXPECT_TRUE(w.model.command_enabled(CommandId::kBasicSettings));
  EXPECT_TRUE(w.ui.items[CommandId::kAdvancedSettings]);
  // The window is off from before the scan until the list is filled.
  const Lines& log = w.ui.log;
  const auto off = std::find(log.begin(), log.end(), "window off");
  const auto done = std::find(log.begin(), log.end(), "[3] Done");
  EXPECT_LT(off, std::find(log.begin(), log.end(), "[3] Scanning") + 1);
  EXPECT_LT(done, std::find(log.begin(), log.end(), "window on"));
  EXPECT_TRUE(w.ui.window);

  // Clear empties the list and the DeviceList and leaves the status bar alone.
  w.forget();
  w.model.dispatch(CommandId::kClear);
  EXPECT_TRUE(w.ui.list.empty());
  EXPECT_TRUE(w.model.lines().empty());
  EXPECT_EQ(w.device_list().count, 0u);
  EXPECT_FALSE(w.ui.sensor_buttons);
  EXPECT_FALSE(w.ui.items[CommandId::kIdentify]);
  // Status changes are logged as well, so a log with this one entry also proves that the status
  // bar was left alone.
  EXPECT_EQ(w.ui.log, Lines{"list cleared"});
}

TEST(WindowScan, AFailedScanKeepsItsRecordsButListsNothing) {
  // The stick goes away 200 ms into the scan, after the sensor's reply (5 ms) has come in.
  Window w({sensor(kNear, 200)}, [](sim::Scenario& s) {
    s.stick.faults.unplugs.push_back({200, 60000});
  });
  w.start();
  w.model.dispatch(CommandId::kScan);
  EXPECT_EQ(w.ui.boxes,
            Lines{"ERROR: Error " + std::to_string(kReadFailed) + " scanning devices\n"});
  EXPECT_TRUE(w.ui.list.empty());
  // The reply that came in before the stick went away stays in the DeviceList although no line
  // shows it. List and records can therefore disagree after a failure, and code that picks a
  // target must not take an empty list to mean that there are no records.
  EXPECT_EQ(w.device_list().count, 1u);
  EXPECT_FALSE(w.ui.sensor_buttons);
  EXPECT_EQ(w.activity(), "Done");
  EXPECT_TRUE(w.ui.window);
  EXPECT_TRUE(w.model.window_enabled());
}

TEST(WindowScan, ADoubleClickShowsTheDeviceOfTheCurrentLineOnly) {
  Window w({sensor(kNear, 200), sensor(kFar, 90)});
  w.start().scan();
  struct Case {
    std::optional<int> current;
    Lines sent;
  };
  const Case cases[] = {
      {1, {"cafe0001 05 03"}},
      {std::nullopt, {}},
      {5, {}},
  };
  for (const Case& c : cases) {
    w.forget();
    // The current line is kept apart from the selection, which this test leaves untouched. With
    // two sensors listed and none selected a menu command would show a warning, but a double click
    // goes by the current line.
    w.ui.current = c.current;
    w.model.on_list_double_click();
    EXPECT_EQ(w.sent(), c.sent);
    EXPECT_TRUE(w.ui.boxes.empty());
  }
  // Show device asks for value 2 and touches only the activity part.
  w.forget();
  // A marker text: if the command wrote to this part, even just to clear it, the marker would be
  // gone. Other tests use "before" and "(kept)" in the same way.
  w.ui.status[kDetailPart] = "kept";
  w.ui.current = 0;
  w.model.on_list_double_click();
  ASSERT_EQ(w.radio->payloads_to(kNear, 0x05).size(), 1u);
  // sent() shows the first two payload bytes only, so the value in the third byte has to be read
  // from the recorded payload.
  EXPECT_EQ(w.radio->payloads_to(kNear, 0x05)[0][2], 2);
  EXPECT_EQ(w.ui.log, (Lines{"[3] Show device", "[3] Done"}));
  EXPECT_EQ(w.detail(), "kept");
}

// ---- the selection and target rules ----------------------------------------------------------

enum class ListState { kOneSensor, kTwoSensors, kChannelLines, kFailedScan };

// The rule for sensor commands: one selected line names the sensor, and with nothing selected a
// single listed sensor is taken. Several listed with none selected, or several selected, give
// kWarnSelect. Without any records a broadcast is offered if expert mode, the tick and the command
// allow it; if it is not offered or is declined, kWarnScan follows. A selection that cannot be
// read ends the command silently.
TEST(WindowTargets, SelectionDecidesTheSensorOrTheWarning) {
  struct Case {
    const char* name;
    ListState state;
    // An empty vector means that nothing is selected; nullopt means that the selection could not
    // be read. The two lead to different results, as the cases below show.
    std::optional<std::vector<int>> selection;
    CommandId command;
    bool allow_broadcast;  // expert mode with "Allow BC" ticked
    std::optional<BoxAnswer> answer;
    Lines boxes;
    Lines sent;
  };
  using V = std::vector<int>;
  // The settings dialogs follow stricter rules than the other commands. An unreadable selection
  // gives kWarnSelect where Identify stays silent, a selected channel line gives kWarnScanSelect
  // where Restart does nothing, and a failed scan gives kWarnSelect where Identify says nothing.
  // No case offers a broadcast for them.
  const Case cases[] = {
      {"one listed, none selected",
       ListState::kOneSensor,
       V{},
       CommandId::kIdentify,
       false,
       {},
       {},
       {"0012ab34 05 03"}},
      {"two listed, none selected",
       ListState::kTwoSensors,
       V{},
       CommandId::kRestart,
       false,
       {},
       {kWarnSelect},
       {}},
      {"two listed, both selected",
       ListState::kTwoSensors,
       V{0, 1},
       CommandId::kIdentifyButton,
       false,
       {},
       {kWarnSelect},
       {}},
      {"two listed, second selected",
       ListState::kTwoSensors,
       V{1},
       CommandId::kDaliReset,
       false,
       {},
       {},
       {"cafe0001 05 01"}},
      {"selection unreadable",
       ListState::kTwoSensors,
       std::nullopt,
       CommandId::kIdentify,
       false,
       {},
       {},
       {}},
      {"channel lines, none selected",
       ListState::kChannelLines,
       V{},
       CommandId::kIdentify,
       false,
       {},
       {kWarnScan},
       {}},
      {"channel line selected",
       ListState::kChannelLines,
       V{0},
       CommandId::kRestart,
       false,
       {},
       {},
       {}},
      {"broadcast confirmed",
       ListState::kChannelLines,
       V{},
       CommandId::kIdentifyButton,
       true,
       BoxAnswer::Yes,
       {kAskBroadcast},
       {"all 06 03"}},
      {"broadcast declined",
       ListState::kChannelLines,
       V{},
       CommandId::kRestart,
       true,
       BoxAnswer::No,
       {kAskBroadcast, kWarnScan},
       {}},
      {"no broadcast of defaults",
       ListState::kChannelLines,
       V{},
       CommandId::kResetDefaults,
       true,
       BoxAnswer::Yes,
       {kWarnScan},
       {}},
      {"failed scan, none selected",
       ListState::kFailedScan,
       V{},
       CommandId::kIdentify,
       true,
       BoxAnswer::Yes,
       {},
       {}},
      {"one listed, basic settings",
       ListState::kOneSensor,
       V{},
       CommandId::kBasicSettingsButton,
       false,
       {},
       {},
       {"0012ab34 0b 00"}},
      {"two listed, basic settings",
       ListState::kTwoSensors,
       V{},
       CommandId::kBasicSettings,
       false,
       {},
       {kWarnSelect},
       {}},
      {"unreadable, advanced settings",
       ListState::kTwoSensors,
       std::nullopt,
       CommandId::kAdvancedSettings,
       false,
       {},
       {kWarnSelect},
       {}},
      {"channel line, basic settings",
       ListState::kChannelLines,
       V{0},
       CommandId::kBasicSettings,
       false,
       {},
       {kWarnScanSelect},
       {}},
      {"failed scan, basic settings",
       ListState::kFailedScan,
       V{},
       CommandId::kBasicSettings,
       false,
       {},
       {kWarnSelect},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<sim::SensorConfig> sensors = {sensor(kNear, 200)};
    if (c.state == ListState::kTwoSensors) sensors.push_back(sensor(kFar, 90));
    // Moved off the default channel, the sensor turns up in the channel scan, whose line carries
    // no record. That gives a list with a line in it but no sensor behind it.
    if (c.state == ListState::kChannelLines) sensors[0].channel = 3;
    Window w(sensors, [&](sim::Scenario& s) {
      // The scan breaks off after the reply has come in, which leaves one record and no line. This
      // is why the broadcast is not offered in the "failed scan" case although it is ticked and a
      // Yes is waiting.
      if (c.state == ListState::kFailedScan) s.stick.faults.unplugs.push_back({200, 60000});
    });
    w.start(c.allow_broadcast);
    if (c.state == ListState::kChannelLines) {
      w.channel_scan();
      ASSERT_EQ(w.ui.list, Lines{"        Channel 3: devices:1, strongest: [0012ab34] RSSI:200"});
    } else {
      // Dispatched directly because scan() expects no boxes, and the failed scan shows one.
      w.model.dispatch(CommandId::kScan);
      w.forget();
    }
    w.ui.selection = c.selection;
    w.ui.allow_broadcast = c.allow_broadcast;
    // The answer is queued even where no question is expected. In "no broadcast of defaults" it
    // stays unused, and the list of boxes proves that the question was not asked.
    if (c.answer) w.ui.answers.push_back(*c.answer);
    w.model.dispatch(c.command);
    EXPECT_EQ(w.ui.boxes, c.boxes);
    EXPECT_EQ(w.sent(), c.sent);
  }
}

TEST(WindowTargets, BroadcastIdentifyShowsBroadcastAndReachesTheStickWithoutRecord) {
  Window w({});
  w.start(true);
  w.ui.allow_broadcast = true;
  w.ui.answers.push_back(BoxAnswer::Yes);
  w.model.dispatch(CommandId::kIdentify);
  // A broadcast goes out as type 06 where an addressed command uses type 05; the action byte is
  // the same, so Identify is 03 in both.
  EXPECT_EQ(w.sent(), Lines{"all 06 03"});
  EXPECT_EQ(w.ui.log, (Lines{"box " + kAskBroadcast, "[3] Broadcast", "[4] Show device", "[3] Done",
                             "[4] "}));
  // Not in expert mode the box cannot be shown, so it cannot count either.
  Window plain({});
  // The tick and the Yes are set just as before, so the missing expert mode is the one difference.
  // The command falls back to the scan warning and asks nothing.
  plain.start(false);
  plain.ui.allow_broadcast = true;
  plain.ui.answers.push_back(BoxAnswer::Yes);
  plain.model.dispatch(CommandId::kIdentify);
  EXPECT_EQ(plain.ui.boxes, Lines{kWarnScan});
  EXPECT_TRUE(plain.sent().empty());
}

// ---- refusals, confirmations and the result rule ---------------------------------------------

TEST(WindowCommands, ASensorInItsBootloaderIsRefusedByTheCommandsThatMustNotReachIt) {
  // The two status columns tell how far a command got. "Done" means that it ran to its common end,
  // an empty activity that it cleared the status bar and then stopped, and "before" that it
  // refused without touching the status bar at all.
  struct Case {
    CommandId command;
    std::vector<ScriptedWindowUi::DialogAnswer> dialogs;
    Lines boxes;
    Lines sent;
    const char* activity;
    const char* detail;
  };
  const Case cases[] = {
      {CommandId::kDaliReset, {}, {kWarnBootloader}, {}, "Done", ""},
      {CommandId::kResetDefaults, {}, {kWarnBootloader}, {}, "", ""},
      {CommandId::kStartLogging, {}, {kWarnBootloader}, {}, "Done", ""},
      {CommandId::kSetPinCode, {{kDialogConfirmed, "42", true}}, {kWarnBootloader}, {}, "", ""},
      {CommandId::kSetRfChannel, {{kDialogConfirmed, "5", true}}, {kWarnBootloader}, {}, "", ""},
      {CommandId::kBasicSettings, {}, {kWarnBootloader}, {}, "before", "before"},
      {CommandId::kAdvancedSettings, {}, {kWarnBootloader}, {}, "before", "before"},
      // Identify and Restart go out regardless; the simulated bootloader does not answer them.
      {CommandId::kIdentify, {}, {"ERROR: Error 41 with action"}, {"0012ab34 05 03"}, "Done", ""},
      {CommandId::kRestart, {}, {"ERROR: Error 41 with action"}, {"0012ab34 05 02"}, "Done", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(find_window_command(static_cast<int>(c.command))->name);
    Window w({sensor(kNear, 200, true)});
    w.start().scan();
    // Set after scan(), whose own status texts would otherwise overwrite the marker.
    w.ui.status[kActivityPart] = "before";
    w.ui.status[kDetailPart] = "before";
    for (const auto& d : c.dialogs) w.ui.dialogs.push_back(d);
    w.model.dispatch(c.command);
    EXPECT_EQ(w.ui.boxes, c.boxes);
    EXPECT_EQ(w.sent(), c.sent);
    EXPECT_EQ(w.activity(), c.activity);
    EXPECT_EQ(w.detail(), c.detail);
    // The number is asked before the refusal.
    EXPECT_TRUE(w.ui.dialogs.empty());
    // These commands leave no selected sensor behind, whether they were refused or ran. The
    // settings dialogs differ once they open: afterwards the selection still points at their
    // sensor.
    EXPECT_EQ(w.model.selected_sensor(), nullptr);
  }
}

// The error box comes before "Done", and "Done" comes after a failure too, so it says that the
// command has ended and not that it worked. The detail part is cleared last.
TEST(WindowCommands, TheResultRuleShowsPositiveCodesAndEndsWithDone) {
  struct Case {
    const char* name;
    CommandId command;
    std::function<void(sim::SensorConfig&)> fault;
    Lines boxes;
    Lines log_tail;
  };
  const Case cases[] = {
      {"accepted", CommandId::kRestart, {}, {}, {"[3] Sending", "[4] Restart", "[3] Done", "[4] "}},
      {"denied",
       CommandId::kDaliReset,
       [](sim::SensorConfig& c) { c.faults.deny.push_back(on_requests(0x05, 2)); },
       {"ERROR: Error 49 with action"},
       {"[3] Sending", "[4] Dali Reset", "box ERROR: Error 49 with action", "[3] Done", "[4] "}},
      {"not heard",
       CommandId::kIdentify,
       [](sim::SensorConfig& c) { c.faults.lose_requests = on_requests(0x05); },
       {"ERROR: Error 41 with action"},
       {"[3] Sending", "[4] Show device", "box ERROR: Error 41 with action", "[3] Done", "[4] "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SensorConfig s = sensor(kNear, 200);
    // The "accepted" case has an empty function here, and calling that would throw
    // std::bad_function_call.
    if (c.fault) c.fault(s);
    Window w({s});
    w.start().scan();
    w.model.dispatch(c.command);
    EXPECT_EQ(w.ui.boxes, c.boxes);
    // scan() has emptied the log, so this compares everything the command logged and not just its
    // end. An extra status change in a command makes the test fail.
    EXPECT_EQ(w.ui.log, c.log_tail);
  }
}

TEST(WindowCommands, ResetDefaultSettingsAsksFirstAndNoSendsNothing) {
  Window w({sensor(kNear, 200)});
  w.start().scan();
  w.ui.status[kActivityPart] = "before";
  w.ui.status[kDetailPart] = "before";
  // No answer is queued for this question, and the command must then behave as if it had not been
  // confirmed. The second half queues a Yes to show the difference.
  w.model.dispatch(CommandId::kResetDefaults);
  EXPECT_EQ(w.ui.boxes, Lines{"Are you sure ?: Really reset everything to default ?"});
  EXPECT_TRUE(w.sent().empty());
  EXPECT_EQ(w.activity(), "");
  EXPECT_EQ(w.detail(), "");

  w.forget();
  w.ui.answers.push_back(BoxAnswer::Yes);
  w.model.dispatch(CommandId::kResetDefaults);
  EXPECT_EQ(w.sent(), Lines{"0012ab34 05 04"});
  EXPECT_EQ(w.activity(), "Done");
  // Counted by the simulated sensor itself, so the command was carried out and not merely sent.
  EXPECT_EQ(w.sim_sensor(kNear).commands_done(0x04), 1u);
}

// ---- Show Advanced ---------------------------------------------------------------------------

TEST(WindowCommands, ShowAdvancedUnlocksOnlyWithTheCodeInForceAndSaysNothing) {
  struct Case {
    std::optional<std::string> stored;
    ScriptedWindowUi::DialogAnswer answer;
    bool unlocked;
  };
  // Stored and typed codes are compared as numbers, which is why " 0042 " matches a typed 42. A
  // usable stored code replaces the built-in one completely: with 4711 stored, the built-in code
  // no longer opens the menu. A stored text that is no number, or has more digits than the dialog
  // reads, falls back to the built-in code instead of locking the user out.
  const Case cases[] = {
      {std::nullopt, {kDialogConfirmed, "518367"}, true},
      {std::nullopt, {kDialogConfirmed, " 518367xyz"}, true},
      {std::nullopt, {kDialogConfirmed, "518366"}, false},
      {std::nullopt, {kDialogConfirmed, ""}, false},
      {std::nullopt, {kDialogCancelled, "518367"}, false},
      {"4711", {kDialogConfirmed, "518367"}, false},
      {"4711", {kDialogConfirmed, "4711"}, true},
      {" 0042 ", {kDialogConfirmed, "42"}, true},
      {"abc", {kDialogConfirmed, "518367"}, true},         // unusable: the built-in code
      {"1234567890", {kDialogConfirmed, "518367"}, true},  // cannot be typed: the built-in code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)") + " / " + c.answer.text);
    Window w({});
    if (c.stored) {
      ASSERT_EQ(cfg_write_value(kCfgKeyPath, kCfgAdvancedCode, c.stored->c_str()), 0);
    }
    w.start();
    // Storing a code does not unlock anything by itself; just the separate kCfgShowAdvanced value
    // or expert mode does that at the start.
    ASSERT_FALSE(w.model.advanced_unlocked());
    w.ui.status[kActivityPart] = "before";
    w.ui.dialogs.push_back(c.answer);
    w.model.dispatch(CommandId::kShowAdvanced);
    EXPECT_EQ(w.ui.log.front(), "[3] ");  // the parts are cleared before the dialog
    // The dialog opens empty, so it gives no hint of the code in force. A wrong code brings no box
    // either.
    EXPECT_EQ(w.ui.dialog_initial_texts, Lines{""});
    EXPECT_TRUE(w.ui.boxes.empty());
    EXPECT_EQ(w.model.advanced_unlocked(), c.unlocked);
    EXPECT_EQ(w.ui.advanced_menu, c.unlocked);
    EXPECT_EQ(w.model.command_enabled(CommandId::kShowAdvanced), !c.unlocked);
  }
}

// ---- the configurator's PIN and channel ------------------------------------------------------

TEST(WindowCommands, ConfiguratorPinWithAndWithoutSave) {
  // A number takes effect if it differs from the current PIN or if the box asks for it to be
  // stored. The same PIN without the tick is no change, so the activity stays empty and the PIN
  // part is not rewritten. Without a valid number, that is for an empty text, a cancelled dialog
  // or 10000000 with its eight digits, the tick counts for nothing.
  struct Case {
    const char* name;
    int32_t before;
    ScriptedWindowUi::DialogAnswer answer;
    bool broken_store;
    int32_t after;
    std::optional<std::string> stored;
    Lines boxes;
    const char* activity;
    const char* pin_part;
  };
  const Case cases[] = {
      {"new, not saved",
       0,
       {kDialogConfirmed, "1234", false},
       false,
       1234,
       {},
       {},
       "PIN set.",
       "Pin"},
      {"same, not saved",
       1234,
       {kDialogConfirmed, "1234", false},
       false,
       1234,
       {},
       {},
       "",
       "(kept)"},
      {"same, saved",
       1234,
       {kDialogConfirmed, "1234", true},
       false,
       1234,
       "1234",
       {},
       "PIN set.",
       "Pin"},
      {"zero, saved", 1234, {kDialogConfirmed, "0", true}, false, 0, "0", {}, "PIN set.", "No Pin"},
      {"empty", 5, {kDialogConfirmed, "", true}, false, 5, {}, {}, "", "(kept)"},
      {"too long", 5, {kDialogConfirmed, "10000000", true}, false, 5, {}, {}, "", "(kept)"},
      {"cancelled", 5, {kDialogCancelled, "7", true}, false, 5, {}, {}, "", "(kept)"},
      // The PIN is in effect although it could not be stored, and the part says so.
      {"store broken",
       0,
       {kDialogConfirmed, "77", true},
       true,
       77,
       {},
       {"ERROR: Error -1"},
       "",
       "Pin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w({});
    w.start();
    w.stick().ConfiguratorPin = c.before;
    w.ui.status[kPinPart] = "(kept)";
    // Broken only after start(), so that reading the settings works and just the write under test
    // fails.
    if (c.broken_store) w.break_store();
    w.ui.dialogs.push_back(c.answer);
    w.model.dispatch(CommandId::kSetConfiguratorPin);
    EXPECT_EQ(w.ui.log.at(0), "[3] ");
    // Entry 0 clears the activity part and the dialog comes third, so both status parts are dealt
    // with before the user is asked.
    EXPECT_EQ(w.ui.log.at(2), "dialog 113");
    EXPECT_EQ(w.stick().ConfiguratorPin, c.after);
    if (!c.broken_store) {
      EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgPinCode), c.stored);
    }
    EXPECT_EQ(w.ui.boxes, c.boxes);
    EXPECT_EQ(w.activity(), c.activity);
    EXPECT_EQ(w.ui.status[kPinPart], c.pin_part);
    // The configurator's PIN lives in the program and goes out with later requests, so changing it
    // must not send the stick anything.
    EXPECT_TRUE(w.port_wire_empty());
  }
}

// The order is tune the stick, then take over the channel, then store it. A stick that does not
// confirm therefore leaves everything as it was, while a failing store leaves the new channel in
// effect and shows an error.
TEST(WindowCommands, ConfiguratorChannelWithAndWithoutSave) {
  struct Case {
    const char* name;
    ScriptedWindowUi::DialogAnswer answer;
    bool stick_refuses;
    bool broken_store;
    uint8_t after;
    int stick_index;   // the stick's tuning afterwards
    // Changes with the tick only: "new, not saved" tunes the stick to 4 but leaves the parameter
    // at 21. In "store broken" it is already 4, so the stick has kept the channel although the
    // settings file did not.
    int stored_index;  // the stick's stored channel parameter afterwards
    std::optional<std::string> stored;
    Lines boxes;
    const char* activity;
    const char* channel_part;
  };
  // The stick counts channels from 0, so channel 5 is its index 4, and channel 0, the default, is
  // index 21. The message "Cannot set RfChannel 4!" names the stick's index and not the 5 that was
  // typed.
  const Case cases[] = {
      {"new, not saved",
       {kDialogConfirmed, "5", false},
       false,
       false,
       5,
       4,
       21,
       {},
       {},
       "RF set.",
       "RF 5"},
      {"same, saved",
       {kDialogConfirmed, "0", true},
       false,
       false,
       0,
       21,
       21,
       "0",
       {},
       "RF set.",
       "RF 0"},
      {"same, not saved",
       {kDialogConfirmed, "0", false},
       false,
       false,
       0,
       21,
       21,
       {},
       {},
       "",
       "(kept)"},
      {"out of range",
       {kDialogConfirmed, "45", true},
       false,
       false,
       0,
       21,
       21,
       {},
       {},
       "",
       "(kept)"},
      {"cancelled", {kDialogCancelled, "5", true}, false, false, 0, 21, 21, {}, {}, "", "(kept)"},
      // The stick does not confirm: the configurator stays where the stick is.
      {"stick refuses",
       {kDialogConfirmed, "5", true},
       true,
       false,
       0,
       21,
       21,
       {},
       {"ERROR: Cannot set RfChannel 4!", "ERROR: Error 65"},
       "",
       "(kept)"},
      // The stick is tuned but the store fails: state and status bar follow the stick.
      {"store broken",
       {kDialogConfirmed, "5", true},
       false,
       true,
       5,
       4,
       4,
       {},
       {"ERROR: Error -1"},
       "",
       "RF 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The channel command is the first frame the stick gets; a silent stick ignores it.
    Window w({}, [&](sim::Scenario& s) {
      if (c.stick_refuses) s.stick.faults.silent_commands = 1;
    });
    w.start();
    w.ui.status[kChannelPart] = "(kept)";
    if (c.broken_store) w.break_store();
    w.ui.dialogs.push_back(c.answer);
    w.model.dispatch(CommandId::kSetConfiguratorChannel);
    EXPECT_EQ(w.ui.log.at(2), "dialog 111");
    // This dialog starts with the channel in effect, whereas the dialogs for a sensor's PIN and
    // channel start empty.
    EXPECT_EQ(w.ui.dialog_initial_texts, Lines{"0"});
    EXPECT_EQ(w.stick().ConfiguratorChannel, c.after);
    EXPECT_EQ(w.sim.rig.stick.channel(), c.stick_index);
    EXPECT_EQ(w.sim.rig.stick.parameter(0x07)->at(0), c.stored_index);
    if (!c.broken_store) {
      EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgRfChannel), c.stored);
    }
    EXPECT_EQ(w.ui.boxes, c.boxes);
    EXPECT_EQ(w.activity(), c.activity);
    EXPECT_EQ(w.ui.status[kChannelPart], c.channel_part);
  }
  // The dialog opens with the channel in effect.
  Window w({});
  w.start();
  // Set directly in the state and without tuning the stick, because the initial text is all that
  // is checked here.
  w.stick().ConfiguratorChannel = 17;
  w.model.dispatch(CommandId::kSetConfiguratorChannel);
  EXPECT_EQ(w.ui.dialog_initial_texts, Lines{"17"});
}

// The sensor is changed first, and the configurator follows only if the box is ticked; the same
// tick stores the value. If storing fails, the sensor and the configurator still share the new
// PIN. The failure then shows neither box nor "Done", so the empty activity is the one sign of it.
TEST(WindowCommands, SensorPinAndChannelWithAndWithoutTheConfiguratorFollowing) {
  struct Case {
    const char* name;
    CommandId command;
    ScriptedWindowUi::DialogAnswer answer;
    bool broken_store;
    Lines sent;
    int32_t pin_after;
    uint8_t channel_after;
    std::optional<std::string> stored_pin;
    std::optional<std::string> stored_channel;
    const char* activity;
    const char* pin_part;
  };
  const Case cases[] = {
      {"pin",
       CommandId::kSetPinCode,
       {kDialogConfirmed, "4242", false},
       false,
       {"0012ab34 0a 41"},
       0,
       0,
       {},
       {},
       "Done",
       "(kept)"},
      {"pin, configurator follows",
       CommandId::kSetPinCode,
       {kDialogConfirmed, "4242", true},
       false,
       {"0012ab34 0a 41"},
       4242,
       0,
       "4242",
       {},
       "Done",
       "Pin"},
      // The sensor took the PIN, the store did not: nothing shown, but the part tells the truth.
      {"pin, store broken",
       CommandId::kSetPinCode,
       {kDialogConfirmed, "4242", true},
       true,
       {"0012ab34 0a 41"},
       4242,
       0,
       {},
       {},
       "",
       "Pin"},
      {"pin out of range",
       CommandId::kSetPinCode,
       {kDialogConfirmed, "10000000", true},
       false,
       {},
       0,
       0,
       {},
       {},
       "",
       "(kept)"},
      {"channel",
       CommandId::kSetRfChannel,
       {kDialogConfirmed, "5", false},
       false,
       {"0012ab34 0a 42"},
       0,
       0,
       {},
       {},
       "Done",
       "(kept)"},
      {"channel, configurator follows",
       CommandId::kSetRfChannel,
       {kDialogConfirmed, "5", true},
       false,
       {"0012ab34 0a 42"},
       0,
       5,
       {},
       "5",
       "Done",
       "(kept)"},
      {"channel out of range",
       CommandId::kSetRfChannel,
       {kDialogConfirmed, "40", true},
       false,
       {},
       0,
       0,
       {},
       {},
       "",
       "(kept)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w({sensor(kNear, 200)});
    w.start().scan();
    w.ui.status[kPinPart] = "(kept)";
    if (c.broken_store) w.break_store();
    w.ui.dialogs.push_back(c.answer);
    w.model.dispatch(c.command);
    EXPECT_EQ(w.ui.dialog_initial_texts, Lines{""});
    // The second byte tells the two settings apart: 41 for the PIN and 42 for the channel.
    // Out-of-range numbers (10000000 for a PIN, 40 for a channel) must be stopped before anything
    // is sent.
    EXPECT_EQ(w.sent(), c.sent);
    EXPECT_TRUE(w.ui.boxes.empty());
    EXPECT_EQ(w.stick().ConfiguratorPin, c.pin_after);
    EXPECT_EQ(w.stick().ConfiguratorChannel, c.channel_after);
    if (!c.broken_store) {
      EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgPinCode), c.stored_pin);
      EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgRfChannel), c.stored_channel);
    }
    EXPECT_EQ(w.activity(), c.activity);
    EXPECT_EQ(w.detail(), "");
    EXPECT_EQ(w.ui.status[kPinPart], c.pin_part);
    if (!c.sent.empty() && c.command == CommandId::kSetPinCode) {
      EXPECT_EQ(w.sim_sensor(kNear).pin(), 4242u);
    }
    if (!c.sent.empty() && c.command == CommandId::kSetRfChannel) {
      EXPECT_EQ(w.sim_sensor(kNear).channel(), 5);
      // If the configurator follows, the stick is tuned to index 4 for channel 5. If not, it stays
      // at 21, and sensor and stick are on different channels from then on.
      EXPECT_EQ(w.sim.rig.stick.channel(), c.channel_after == 5 ? 4 : 21);
    }
  }
}

// ---- the settings dialogs --------------------------------------------------------------------

TEST(WindowCommands, SettingsDialogsRunOnTheSelectedSensorWithTheStatusBarPublished) {
  for (CommandId command : {CommandId::kBasicSettingsButton, CommandId::kAdvancedSettings}) {
    const bool basic = command == CommandId::kBasicSettingsButton;
    SCOPED_TRACE(basic ? "basic" : "advanced");
    Window w({sensor(kNear, 200), sensor(kFar, 90)});
    w.start().scan();
    w.ui.selection = std::vector<int>{1};
    std::vector<std::string> seen;
    // Runs while the dialog is open, inside the dispatch below. It is the one chance to see that
    // the reading had finished and that operations started from the dialog can reach the status
    // bar, since that link is gone again when dispatch() returns.
    w.ui.on_settings_dialog = [&](const std::string& which, const DeviceRecord& selected) {
      seen.push_back(which + " " + Window::hex8(selected.address) + " " + w.activity() +
                     (w.model.operation_status_bar() == &w.ui ? " published" : ""));
    };
    w.model.dispatch(command);
    EXPECT_EQ(seen,
              Lines{std::string(basic ? "basic" : "advanced") + " cafe0001 Read Ok published"});
    EXPECT_EQ(w.sent(), Lines{std::string("cafe0001 ") + (basic ? "0b" : "0e") + " 00"});
    // The address of a record inside the DeviceList, so it is good only as long as that list is
    // not refilled or cleared.
    EXPECT_EQ(w.model.selected_sensor(), &w.device_list().records[1]);
    EXPECT_EQ(w.model.operation_status_bar(), nullptr);
    EXPECT_EQ(w.activity(), "");
    // The part read holds test_sensor's values; the other part of the window's record was
    // never read.
    const SensorSettings& read = w.sim.session.sensor_settings;
    EXPECT_EQ(read.left_sensitivity, basic ? 10 : 0);
    EXPECT_EQ(read.peak_limit, basic ? 0 : -45);
  }
}

TEST(WindowCommands, AFailedSettingsReadLeavesReadingAndOpensNoDialog) {
  sim::SensorConfig s = sensor(kNear, 200);
  // Only the basic read is lost. The scan before it uses other request types and still finds the
  // sensor, so the failure falls exactly on the read.
  s.faults.lose_requests = on_requests(0x0B);
  Window w({s});
  w.start().scan();
  w.model.dispatch(CommandId::kBasicSettings);
  EXPECT_EQ(w.ui.boxes, Lines{"Error: Reading error 41"});
  EXPECT_EQ(w.activity(), "Reading");
  // The window took no input while it read, and has it back before the box.
  const auto reading = std::find(w.ui.log.begin(), w.ui.log.end(), "[3] Reading");
  // Has to stop the test here: if the entry were missing, reading + 1 would lie beyond the end of
  // the log.
  ASSERT_NE(reading, w.ui.log.end());
  const Lines after(reading + 1, w.ui.log.end());
  // Keeps the window and box entries and drops status changes, so the comparison is about their
  // order alone. rfind(text, 0) == 0 means that the entry starts with that text.
  const Lines window_and_box = [&] {
    Lines kept;
    for (const std::string& e : after)
      if (e.rfind("window", 0) == 0 || e.rfind("box", 0) == 0) kept.push_back(e);
    return kept;
  }();
  EXPECT_EQ(window_and_box, (Lines{"window off", "window on", "box Error: Reading error 41"}));
  EXPECT_EQ(std::count(w.ui.log.begin(), w.ui.log.end(), "basic settings dialog"), 0);
  EXPECT_EQ(w.model.operation_status_bar(), nullptr);
}

// ---- long operations -------------------------------------------------------------------------

// A valid firmware file of `blocks` blocks.
std::vector<uint8_t> image_of(uint16_t blocks) {
  // blocks must be at least 1, since the header written below needs room. Bytes 0 to 3 hold the
  // checksum, 4 and 5 the number of blocks, and 6 to 9 the tag.
  std::vector<uint8_t> file(blocks * kFirmwareBlockSize);
  // The pattern runs 3, 10, 17 and so on, modulo 256, so neighbouring bytes differ. A block
  // written to the wrong place or left out is then likely to show when the flash is compared with
  // the image.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 3);
  store_le16(&file[4], blocks);
  file[6] = 'R', file[7] = 'S', file[8] = 'B', file[9] = 'S';
  // Must come last: the checksum covers everything from byte 4 on, so a change to the header or
  // the data after this line makes the file invalid.
  store_le32(&file[0], firmware_crc32(std::span<const uint8_t>(file).subspan(4)));
  return file;
}

// The positions of these entries in the log, in the order asked; -1 for a missing one.
std::vector<long> positions(const Lines& log, const Lines& entries) {
  std::vector<long> at;
  for (const auto& e : entries) {
    // Finds the first occurrence only. For an entry that appears several times, such as a status
    // text, the position is that of its earliest appearance.
    const auto it = std::find(log.begin(), log.end(), e);
    at.push_back(it == log.end() ? -1 : it - log.begin());
  }
  return at;
}

// Writes image as the firmware file path; returns the path.
std::string write_firmware_file(const QTemporaryDir& dir, const std::vector<uint8_t>& image) {
  const std::string path = (dir.path() + "/APP_QOR_VEMO.vfw").toStdString();
  // Binary mode keeps a byte of value 10 from being turned into a line end on Windows. The
  // temporary stream is closed at the end of the statement, so the file is complete when the path
  // is returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  return path;
}

TEST(WindowLongOperations, FlashFirmwareDisablesTheWindowAndButtonsUntilTheOutcomeIsShown) {
  QTemporaryDir dir;
  const std::vector<uint8_t> image = image_of(6);
  const std::string good = write_firmware_file(dir, image);
  struct Case {
    const char* name;
    bool bootloader;
    bool broadcast;
    std::string file;
    std::string outcome;  // the box after which the window is on again, or before it
    const char* activity;
  };
  const Case cases[] = {
      {"listed sensor", false, false, good, "box Info: Firmware update completed", "Confirmed"},
      {"sensor in its bootloader", true, false, good, "box Info: Firmware update completed",
       "Confirmed"},
      {"broadcast", false, true, good, "box Info: Firmware update completed", "Confirmed"},
      {"no file", false, false, good + ".missing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SensorConfig s = sensor(kNear, 200, c.bootloader);
    s.erase_ms = 300;
    // Tells the simulated sensor what to run once it has taken a complete image, whatever its
    // content: 0x070809 and 777 appear in the list as 7.8.9_777. A sensor without such an entry
    // stays in its bootloader, which another test makes use of.
    s.images = {{std::nullopt, 0x070809, 777}};
    Window w({s});
    w.start(c.broadcast);
    // A broadcast is offered only while no sensors are listed, so this case must not scan first. A
    // single listed sensor would simply become the target.
    if (!c.broadcast) w.scan();
    w.firmware_file(c.file);
    w.ui.allow_broadcast = c.broadcast;
    if (c.broadcast) w.ui.answers.push_back(BoxAnswer::Yes);
    w.model.dispatch(CommandId::kFlashFirmware);

    // A broadcast is preceded by a scan, for the versions the confirmation compares with.
    const auto at =
        c.broadcast
            ? positions(w.ui.log, {"window off", "buttons off", "[3] Scanning", "[3] Broadcast",
                                   "[4] Firmware update", "buttons on", "window on"})
            : positions(w.ui.log, {"[3] Sending", "[4] Firmware update", "window off",
                                   "buttons off", "buttons on", "window on"});
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << ::testing::PrintToString(at);
    // A missing entry has position -1 and would still pass the sorted check if it stood first.
    // With the positions sorted and the first one not -1, none of them can be missing.
    EXPECT_NE(at.front(), -1);
    EXPECT_TRUE(w.ui.window);
    EXPECT_TRUE(w.ui.buttons);
    EXPECT_TRUE(w.model.window_enabled() && w.model.buttons_enabled());
    EXPECT_EQ(w.activity(), c.activity);
    EXPECT_EQ(w.detail(), "");
    if (!c.outcome.empty()) {
      EXPECT_EQ(w.ui.boxes.size(), c.broadcast ? 2u : 1u);
      // The outcome box must come after the last "on" entry, so the window already takes input
      // again when the user reads it.
      EXPECT_GT(positions(w.ui.log, {c.outcome})[0], at.back());
      EXPECT_EQ(w.sim_sensor(kNear).firmware(), 0x070809u);
      // Compares the sensor's flash with the file byte by byte, since the completed message alone
      // does not show what has arrived.
      EXPECT_EQ(w.sim_sensor(kNear).flash_read(0, image.size()), image);
    } else {
      ASSERT_EQ(w.ui.boxes.size(), 1u);
      EXPECT_EQ(w.ui.boxes[0].rfind("ERROR: Error 1 !", 0), 0u) << w.ui.boxes[0];
      EXPECT_TRUE(w.sent().empty());
    }
  }
}

// A broadcast update checks its file before the scan that precedes it: a file that does not
// load sends nothing at all, and the list stays as it was.
TEST(WindowLongOperations, ABroadcastWithAFileThatDoesNotLoadSendsNothing) {
  QTemporaryDir dir;
  const std::string missing = (dir.path() + "/app.vfw").toStdString();
  Window w({sensor(kNear, 200)});
  w.start(true);
  w.firmware_file(missing);
  w.ui.allow_broadcast = true;
  w.ui.answers.push_back(BoxAnswer::Yes);
  const auto lines_before = w.model.lines().size();
  w.model.dispatch(CommandId::kFlashFirmware);
  EXPECT_TRUE(w.sent().empty());
  // Position -1 means that the scan was not even begun.
  EXPECT_EQ(positions(w.ui.log, {"[3] Scanning"})[0], -1);
  EXPECT_EQ(w.model.lines().size(), lines_before);
  // The question comes first and the file error second, so the file is loaded after the user's Yes
  // but still before anything goes on air.
  ASSERT_EQ(w.ui.boxes.size(), 2u);
  EXPECT_EQ(w.ui.boxes[0], "Are you sure ?: Really send Broadcast ?");
  EXPECT_EQ(w.ui.boxes[1].rfind("ERROR: Error 1 !", 0), 0u) << w.ui.boxes[1];
  EXPECT_NE(w.ui.boxes[1].find("not found !"), std::string::npos) << w.ui.boxes[1];
  EXPECT_TRUE(w.model.window_enabled() && w.model.buttons_enabled());
}

TEST(WindowLongOperations, ADebugImageIsToldBeforeItGoesOut) {
  QTemporaryDir dir;
  std::vector<uint8_t> image = image_of(6);
  std::copy_n("SDEM", 4, image.begin());  // in place of the CRC: a debug compile
  const std::string path = write_firmware_file(dir, image);
  sim::SensorConfig s = sensor(kNear, 200);
  s.erase_ms = 300;
  Window w({s});
  w.start().scan().firmware_file(path);
  w.model.dispatch(CommandId::kFlashFirmware);
  ASSERT_FALSE(w.ui.boxes.empty());
  EXPECT_EQ(w.ui.boxes[0], "Info: Debug compile (" + path + ")!");
  // If the switch to the bootloader were missing from the log, its position would be -1 and this
  // would fail, so the line also proves that the update went ahead after the notice.
  EXPECT_LT(positions(w.ui.log, {"box " + w.ui.boxes[0]})[0],
            positions(w.ui.log, {"[4] Switch to Bootloader"})[0]);
  EXPECT_EQ(w.sim_sensor(kNear).flash_read(0, image.size()), image);
}

// After "Firmware update completed" the window waits for the restart, scans and compares as
// `qorvemo flash` does: the list shows what the sensors run now (a recovered sensor is no
// longer refused as in its bootloader), the status bar says the outcome, and every sensor that
// is not confirmed is named in a warning.
TEST(WindowLongOperations, AfterAFlashTheWindowConfirmsWhatTheSensorsRun) {
  QTemporaryDir dir;
  const std::string file = write_firmware_file(dir, image_of(6));
  using Change = void (*)(sim::SensorConfig&);
  struct Case {
    const char* name;
    bool broadcast;
    Change change;
    const char* activity;
    const char* line_version;  // what the list line of kNear shows afterwards
    const char* warning;       // nullptr: none
    // An update of one sensor that is found in its bootloader afterwards is sent again, up to
    // kFlashResends times, and each round shows its own completed box. A broadcast goes out once,
    // even if a sensor did not take it.
    int sent;                  // how often the image went out: a box for each
  };
  const Change as_is = [](sim::SensorConfig&) {};
  const Change in_bootloader = [](sim::SensorConfig& c) { c.bootloader = true; };
  const Change no_known_image = [](sim::SensorConfig& c) { c.images.clear(); };
  // The configurator's PIN stays 0 here, so this sensor ignores the broadcast image. It still
  // answers the scan, which is how the window can name it in the warning.
  const Change other_pin = [](sim::SensorConfig& c) { c.pin = 1234; };
  // clang-format off
  const Case cases[] = {
      {"recovered from its bootloader", false, in_bootloader,  "Confirmed",     "7.8.9_777",    nullptr, 1},
      {"left in its bootloader",        false, no_known_image, "Not confirmed", "BL 4.5.6_313",
       "sensor 0012ab34 is still in its bootloader after the update (the image may be incomplete or refused by the sensor; flash it again)",
       1 + kFlashResends},
      {"broadcast taken",               true,  as_is,          "Confirmed",     "7.8.9_777",    nullptr, 1},
      {"broadcast ignored",             true,  other_pin,      "Not confirmed", "4.5.6_313",
       "sensor 0012ab34 runs the same firmware as before: it did not take the broadcast, or already ran this image",
       1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SensorConfig s = sensor(kNear, 200);
    s.erase_ms = 300;
    s.images = {{std::nullopt, 0x070809, 777}};
    // Has to run after the images are set, because one of the changes clears them again.
    c.change(s);
    Window w({s});
    w.start(c.broadcast);
    if (!c.broadcast) w.scan();
    w.firmware_file(file);
    w.ui.allow_broadcast = c.broadcast;
    if (c.broadcast) w.ui.answers.push_back(BoxAnswer::Yes);
    w.model.dispatch(CommandId::kFlashFirmware);

    EXPECT_EQ(w.activity(), c.activity) << ::testing::PrintToString(w.ui.log);
    ASSERT_EQ(w.model.lines().size(), 1u);
    // The bracket before and the RSSI after pin the whole version field, so an expected 4.5.6_313
    // does not match a line that reads BL 4.5.6_313.
    EXPECT_NE(w.model.lines()[0].text.find("] " + std::string(c.line_version) + " (RSSI"),
              std::string::npos)
        << w.model.lines()[0].text;
    const std::string warning =
        c.warning ? "Warning: The update is not confirmed:\n\n" + std::string(c.warning) : "";
    // Works both ways: with a warning expected the last box must equal it, and without one the
    // text is empty, which no real box is.
    EXPECT_EQ(w.ui.boxes.back() == warning, c.warning != nullptr) << w.ui.boxes.back();
    EXPECT_EQ(std::count(w.ui.boxes.begin(), w.ui.boxes.end(), "Info: Firmware update completed"),
              c.sent);
    // The broadcast question, one completed box for each round and the warning. For the sensor
    // left in its bootloader that is 0 + (1 + kFlashResends) + 1.
    EXPECT_EQ(w.ui.boxes.size(), (c.broadcast ? 1u : 0u) + c.sent + (c.warning ? 1u : 0u));
    EXPECT_TRUE(w.model.window_enabled() && w.model.buttons_enabled());
  }
}

TEST(WindowLongOperations, StartLoggingOutcomes) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    std::string file;
    Lines boxes;
    const char* activity;
    bool deaf = false;  // the sensor never hears the logging request
  };
  const std::string good = (dir.path() + "/log.txt").toStdString();
  const std::string bad = (dir.path() + "/missing/log.txt").toStdString();
  const Case cases[] = {
      {"written", good, {"Info: Logging finished"}, "Done"},
      {"file cannot be opened", bad, {"ERROR: Error 1 !\n\ncannot open " + bad}, ""},
      {"no acknowledgement",
       good,
       {"ERROR: Error 41 !\n\nSensor 0012ab34 did not acknowledge the request to start logging"},
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SensorConfig s = sensor(kNear, 200);
    // The rule is filled in for every case but switched on only for the deaf one. It loses type
    // 0x07, so the scan before the logging works in all three cases.
    s.faults.lose_requests.enabled = c.deaf;
    s.faults.lose_requests.requests = {{0x07, std::nullopt}};
    Window w({s});
    w.start().scan();
    w.log_file(c.file);
    w.model.dispatch(CommandId::kStartLogging);
    EXPECT_EQ(w.ui.boxes, c.boxes);
    EXPECT_EQ(w.activity(), c.activity);
    EXPECT_EQ(w.detail(), "");
    // While the Logging dialog runs the status bar says where the log goes.
    const Lines shown = {"[3] Now logging", "[4] to file " + c.file, "[3] End logging"};
    const auto at = positions(w.ui.log, shown);
    if (c.activity == std::string("Done")) {
      EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << ::testing::PrintToString(w.ui.log);
      EXPECT_NE(at.front(), -1);
    } else {
      // If logging did not begin, none of the three texts may have been shown, not even for a
      // moment. All positions must therefore be -1.
      EXPECT_EQ(at, std::vector<long>(shown.size(), -1)) << ::testing::PrintToString(w.ui.log);
    }
  }
  // The deaf case runs later on this same file. That the text still begins with the start line and
  // holds the end line shows that the failed attempt did not wipe the earlier log.
  std::ifstream in(good);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function named text.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("Logging started ", 0), 0u) << text;
  EXPECT_NE(text.find("Logging ended "), std::string::npos) << text;
}

TEST(WindowLongOperations, RfChannelScanListsChannelLinesAndReportsOnceTheWindowIsBack) {
  struct Case {
    const char* name;
    bool stick_refuses;
    Lines lines;
    std::string last_box;
  };
  const Case cases[] = {
      {"found",
       false,
       {"        Channel 3: devices:1, strongest: [0012ab34] RSSI:200",
        "        Channel 7: devices:1, strongest: [cafe0001] RSSI:90"},
       "box Info: Done, see list"},
      {"stick refuses", true, {}, "box ERROR: Error 65"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SensorConfig near = sensor(kNear, 200);
    near.channel = 3;
    sim::SensorConfig far = sensor(kFar, 90);
    far.channel = 7;
    Window w({near, far}, [&](sim::Scenario& s) {
      // The stick's answer to command 0x09 comes too late to count, which ends the channel scan
      // with error 65. The ordinary scan before it is not affected, as scan() expects no boxes.
      if (c.stick_refuses) s.stick.faults.late = {600, {0x09}, 0};
    });
    w.start().scan();  // finds nothing on the default channel
    unsigned published = 0;
    // Checked at the moment the progress text is written, because the status bar is published to
    // the running operation only for its duration and is withdrawn again by the time dispatch()
    // returns.
    w.ui.on_status = [&](int, const std::string& text) {
      if (text.rfind("Checking RF channel", 0) == 0 && w.model.operation_status_bar() == &w.ui)
        ++published;
    };
    w.model.dispatch(CommandId::kRfChannelScan);
    EXPECT_EQ(w.ui.list, c.lines);
    ASSERT_EQ(w.model.lines().size(), c.lines.size());
    // Channel lines carry no record, so selecting one names no sensor and the settings commands
    // ask for a proper scan first.
    for (const WindowLine& l : w.model.lines()) EXPECT_EQ(l.record, std::nullopt);
    EXPECT_EQ(w.device_list().count, 0u);
    EXPECT_GT(published, 0u);
    EXPECT_EQ(w.model.operation_status_bar(), nullptr);
    const auto at = positions(
        w.ui.log, {"list cleared", "[3] Scanning", "window off", "window on", "[3] ", c.last_box});
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << ::testing::PrintToString(at);
    EXPECT_NE(at.front(), -1);
    // The result box is the very last entry, so the user gets it when the window is on again and
    // the status bar has been cleared.
    EXPECT_EQ(w.ui.log.back(), c.last_box);
    EXPECT_TRUE(w.ui.window);
    EXPECT_EQ(w.detail(), "");
  }
}

TEST(WindowLongOperations, KillLoggingsBroadcastsWithoutAskingAnything) {
  struct Case {
    const char* name;
    bool stick_late;  // the stick confirms transparent mode after its 500 ms
    Lines boxes;
  };
  // clang-format off
  const Case cases[] = {
      {"broadcast",  false, {"Info: Kill-loggings broadcasted"}},
      {"stick late", true,  {"ERROR: Kill-loggings:\nError 63 !\n\nCannot enable RF transparent mode!"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w({sensor(kNear, 200)}, [&](sim::Scenario& s) {
      if (c.stick_late) s.stick.faults.late = {600, {0x1B}, 0};
    });
    // Started without expert mode, and no answer is queued. This command needs neither the
    // broadcast tick nor a Yes, unlike the broadcasts offered when no sensor is listed.
    w.start();
    w.model.dispatch(CommandId::kKillLoggings);
    EXPECT_EQ(w.ui.boxes, c.boxes);
    // Shown after the failure as well, so the box alone tells the two outcomes apart.
    EXPECT_EQ(w.activity(), "Done");
  }
}

// ---- the small commands ----------------------------------------------------------------------

TEST(WindowCommands, FileDialogsStartAtTheCurrentPathAndCancelKeepsIt) {
  Window w({});
  w.start();
  // Used up in this order, one for each dialog; nullopt stands for a cancelled dialog.
  w.ui.files = {std::nullopt, "/srv/fw/new.vfw", std::nullopt, "/tmp/log.txt"};
  w.model.dispatch(CommandId::kSelectFirmwareFile);
  EXPECT_EQ(w.model.firmware_file_path(), "/opt/qorvemo/bin/APP_QOR_VEMO.vfw");
  w.model.dispatch(CommandId::kSelectFirmwareFile);
  EXPECT_EQ(w.model.firmware_file_path(), "/srv/fw/new.vfw");
  w.model.dispatch(CommandId::kSelectLogFile);
  EXPECT_EQ(w.model.log_file_path(), "/opt/qorvemo/bin/qorlog_20240307.txt");
  w.model.dispatch(CommandId::kSelectLogFile);
  EXPECT_EQ(w.model.log_file_path(), "/tmp/log.txt");
  // The second dialog of each kind still opens at the default path, because the first was
  // cancelled and changed nothing.
  EXPECT_EQ(w.ui.file_dialogs, (Lines{"firmware /opt/qorvemo/bin/APP_QOR_VEMO.vfw",
                                      "firmware /opt/qorvemo/bin/APP_QOR_VEMO.vfw",
                                      "log /opt/qorvemo/bin/qorlog_20240307.txt",
                                      "log /opt/qorvemo/bin/qorlog_20240307.txt"}));
}

TEST(WindowCommands, ExitAboutAndUnknownIds) {
  Window w({sensor(kNear, 200)});
  w.start();
  // Ids without a command are dropped without a status change, a box or a byte to the stick.
  for (int id : {1002, 106, 104, 1, 2, 0, 99999}) w.model.dispatch(id);
  EXPECT_TRUE(w.ui.log.empty());
  EXPECT_TRUE(w.port_wire_empty());
  w.model.dispatch(CommandId::kAbout);
  w.model.dispatch(CommandId::kExit);
  EXPECT_EQ(w.ui.log, (Lines{"about", "close"}));
}

}  // namespace
}  // namespace qv
