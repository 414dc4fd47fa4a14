// The sensor command table (app/sensor_commands.h) and what is derived from it: every row runs
// from the window and from qorvemo, and what reaches the simulated sensor is the row's request.
// The rows are walked, so a new row is tested without a line here.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/operations.h"
#include "app/scripted_window_ui.h"
#include "app/sensor_commands.h"
#include "app/startup.h"
#include "app/window_model.h"
#include "app/window_ui.h"
#include "cli/exit_codes.h"
#include "cli/recorded_sensors.h"
#include "cli/run_cli.h"
#include "serial/serial.h"
#include "sim/sim_port.h"
#include "support/scratch_file.h"
#include "support/settings_sandbox.h"
#include "support/sim_stick.h"

namespace qv {
namespace {

using cli_test::Bytes;
using cli_test::RecordedSensors;
using testing::ScriptedWindowUi;

// Walks kSensorCommands and runs each row twice over, through a WindowModel with scripted answers
// and through run_cli() on a simulated port, then compares the payloads that RecordedSensors kept
// with what expected_payload() builds from the same row. Rig and Window supply the simulated
// stick, one sensor and temporary settings, and are built afresh for each row so that no request
// or answer carries over. Because a walk alone would compare the table with itself, two tests pin
// the request bytes and the window's command list as literals. kSensorText has to spell kSensor,
// since qorvemo is given the address as text.
constexpr uint32_t kSensor = 0x0012AB34;
constexpr const char* kSensorText = "0012ab34";
constexpr uint32_t kPin = 1234;
constexpr uint32_t kChannel = 7;

bool is_setting(const SensorCommand& c) {
  return c.kind == SensorCommandKind::kSetPin || c.kind == SensorCommandKind::kSetChannel;
}

// Meaningful for the two setting kinds; anything that is not kSetPin gets the channel, so callers
// ask is_setting() first.
uint32_t number_of(const SensorCommand& c) {
  return c.kind == SensorCommandKind::kSetPin ? kPin : kChannel;
}

// The payload the row's request makes, addressed or broadcast; the setting forms with the number
// of number_of().
Bytes expected_payload(const SensorCommand& c, bool addressed) {
  // The setting forms ignore `addressed`. The pin goes in high byte first: 1234 is 0x04D2, so the
  // payload is 0A 41 00 04 D2 00. The channel sits in the last byte instead: 0A 42 00 00 00 07.
  if (c.kind == SensorCommandKind::kSetPin)
    return {0x0A, 0x41, uint8_t(kPin >> 16), uint8_t(kPin >> 8), uint8_t(kPin), 0};
  if (c.kind == SensorCommandKind::kSetChannel) return {0x0A, 0x42, 0, 0, 0, uint8_t(kChannel)};
  // Here the 16-bit value goes low byte first, the reverse of the pin above. An addressed
  // identify, with value 0x0005, starts 05 03 05 00 AA 55; its broadcast form differs in the first
  // byte alone.
  Bytes p = {uint8_t(addressed ? 0x05 : 0x06), c.request.code,   uint8_t(c.request.value & 0xFF),
             uint8_t(c.request.value >> 8),    c.request.byte_a, c.request.byte_b};
  // The tests compare whole vectors, so the eight zero bytes of padding count as much as the six
  // before them.
  p.resize(14, 0);
  return p;
}

// Must agree with the first byte expected_payload() writes: the tests filter the recorded requests
// by this type, and a mismatch would leave them comparing against an empty list.
uint8_t request_type(const SensorCommand& c, bool addressed) {
  return is_setting(c) ? 0x0A : (addressed ? 0x05 : 0x06);
}

StartupResult started(bool expert) {
  StartupResult s;
  s.ok = true;
  s.StickPortName = "/dev/ttyUSB0";
  s.expert = expert;
  return s;
}

// The stored settings in a temporary folder, for the life of the object.
class SettingsSandbox {
 public:
  // setPath() is process-wide and does not move QSettings objects that already exist, so it has to
  // run before the code under test makes one. Rig and Window have this class as their base for
  // that reason: a base is constructed before the members. The check is an EXPECT because ASSERT
  // returns from the function, which a constructor does not allow.
  SettingsSandbox() {
    EXPECT_TRUE(test::kSettingsSandboxed && store_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store_.path());
  }

 private:
  QTemporaryDir store_;
};

std::unique_ptr<sim::RadioMedium> one_sensor() {
  return std::make_unique<RecordedSensors>(
      std::vector<sim::SensorConfig>{cli_test::test_sensor(kSensor)});
}

// The static_cast is unchecked and holds because both users build their rig with one_sensor(),
// which makes a RecordedSensors. A rig with another kind of radio must not be passed here. The
// pointer does not own the radio and is good for as long as the rig keeps it.
RecordedSensors* recorded(const sim::SimRig& rig) {
  return static_cast<RecordedSensors*>(rig.radio.get());
}

// A ready stick with one sensor in range, its port left for qorvemo to open.
class Rig : SettingsSandbox {
 public:
  Rig() : rig(test::ready_scenario(), one_sensor()), radio(recorded(rig)) {}

  // `rig` stays declared before `radio`, whose initialiser reads the radio out of it.
  sim::SimRig rig;
  RecordedSensors* radio;
};

// The window on a ready stick with one sensor in range.
class Window : SettingsSandbox {
 public:
  explicit Window(bool expert = false)
      : sim(test::ready_scenario(), one_sensor()), radio(recorded(sim.rig)) {
    model.initialise(started(expert), WindowEnvironment{});
  }

  // The requests of one type since `from` (scans and probes are of other types).
  std::vector<Bytes> requests(uint8_t type, size_t from = 0) const {
    // `from` is an index into the radio's full record, taken as its size() before the step of
    // interest, so earlier traffic is skipped. The order of sending is kept, and at(0) throws on
    // an empty payload instead of reading past it.
    std::vector<Bytes> out;
    for (size_t i = from; i < radio->requests.size(); ++i)
      if (radio->requests[i].payload.at(0) == type) out.push_back(radio->requests[i].payload);
    return out;
  }

  // Runs the row from the window as a user would: its menu item, or a double click on the line.
  void run(const SensorCommand& c) {
    // The dialog's answer is queued before the command starts, because the command asks for it
    // while it runs.
    if (is_setting(c)) ui.dialogs.push_back({kDialogConfirmed, std::to_string(number_of(c))});
    if (c.menu) {
      model.dispatch(c.menu->id);
    } else {
      ui.current = 0;
      model.on_list_double_click();
    }
  }

  // The order of these members matters: `radio` is read from `sim`, and `model` is given both `ui`
  // and `sim.session`. They are built from top to bottom and destroyed in reverse, so the model
  // goes before what it was given.
  test::SimStick sim;
  RecordedSensors* radio;
  ScriptedWindowUi ui;
  ScopedUi installed{ui};
  WindowModel model{ui, sim.session};
};

struct CliResult {
  int rc = -100;
  std::string err;
};

// qorvemo --port sim ARGS... without a terminal.
CliResult run_cli_with(std::vector<std::string> args) {
  args.insert(args.begin(), {"qorvemo", "--port", "sim"});
  // argv points into the strings of `args`, so `args` must not be changed from here until
  // run_cli() has returned.
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  const test::ScratchFile out, err, in;
  CliResult r;
  r.rc = run_cli(static_cast<int>(argv.size()), argv.data(),
                 CliStreams{out.get(), err.get(), in.get(), false, false});
  r.err = err.text();
  return r;
}

// The CLI words that run the row on the rig's sensor.
std::vector<std::string> cli_words(const SensorCommand& c) {
  // The order is name, address, number, --yes. The flag stays last because
  // QorvemoTakesBroadcastAndYesWhereTheRowSays takes it off again with pop_back().
  std::vector<std::string> words = {std::string(c.cli_name), kSensorText};
  if (is_setting(c)) words.push_back(std::to_string(number_of(c)));
  if (!c.question.empty()) words.push_back("--yes");
  return words;
}

std::string row_name(const SensorCommand& c) { return std::string(c.cli_name); }

// ---- the rows --------------------------------------------------------------------------------

TEST(SensorCommandTable, TheRequestsAreTheSensorsCommands) {
  struct Case {
    const char* cli_name;
    Bytes request;  // code, 16-bit value (LE), byte A, byte B
  };
  // clang-format off
  const Case cases[] = {
      {"identify",       {0x03, 0x05, 0x00, 0xAA, 0x55}},
      {"show",           {0x03, 0x02, 0x00, 0xAA, 0x55}},
      {"restart",        {0x02, 0x02, 0x00, 0xFC, 0xFF}},
      {"dali-reset",     {0x01, 0x04, 0x00, 0xE8, 0xFF}},
      {"reset-defaults", {0x04, 0x01, 0x00, 0xA5, 0x5A}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cli_name);
    // A row that was renamed or removed leaves this null, and the ASSERT stops the test before it
    // is dereferenced.
    const SensorCommand* row = nullptr;
    for (const SensorCommand& r : kSensorCommands)
      if (r.cli_name == c.cli_name) row = &r;
    ASSERT_NE(row, nullptr);
    const Bytes payload = expected_payload(*row, true);
    // Cuts out bytes 1 to 5, leaving the type byte and the padding aside: for identify, 05 | 03 05
    // 00 AA 55 | zeros gives the middle part.
    EXPECT_EQ(Bytes(payload.begin() + 1, payload.begin() + 6), c.request);
    EXPECT_FALSE(row->request.wants_status);
  }
  // Every row that sends a command request is pinned above.
  for (const SensorCommand& r : kSensorCommands) {
    // The loop above finds a pinned case without a row; this one finds a row without a pinned
    // case. A new command row therefore fails here until its bytes are added to `cases`. Setting
    // rows are skipped, as expected_payload() already spells out their bytes.
    if (is_setting(r)) continue;
    EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) {
      return r.cli_name == c.cli_name;
    })) << r.cli_name;
  }
}

TEST(SensorCommandTable, TheWindowsCommandTableKeepsItsItemsInMenuOrder) {
  // Identify and Basic Settings each appear twice, as a button and as a menu item, under one name
  // but with separate ids. A name alone therefore does not pick out a command.
  struct Case {
    CommandId id;
    const char* name;
    CommandPlace place;
    const char* text;
    bool broadcastable;
  };
  using P = CommandPlace;
  // clang-format off
  const Case cases[] = {
      {CommandId::kScan,                    "Scan",                        P::kButton,           "&Scan",                        false},
      {CommandId::kClear,                   "Clear",                       P::kButton,           "&Clear",                       false},
      {CommandId::kIdentifyButton,          "Identify",                    P::kButton,           "&Identify",                    true},
      {CommandId::kBasicSettingsButton,     "Basic Settings",              P::kButton,           "Basic &Settings",              false},
      {CommandId::kRfChannelScan,           "RF Channel Scan",             P::kConfiguratorMenu, "&RF Channel Scan",             false},
      {CommandId::kSetConfiguratorPin,      "Set Configurator Pin Code",   P::kConfiguratorMenu, "Set Configurator &Pin Code",   false},
      {CommandId::kSetConfiguratorChannel,  "Set Configurator RF Channel", P::kConfiguratorMenu, "Set Configurator RF &Channel", false},
      {CommandId::kExit,                    "Exit",                        P::kConfiguratorMenu, "E&xit",                        false},
      {CommandId::kBasicSettings,           "Basic Settings",              P::kSensorMenu,       "&Basic Settings",              false},
      {CommandId::kResetDefaults,           "Reset Default Settings",      P::kSensorMenu,       "&Reset Default Settings",      false},
      {CommandId::kSetPinCode,              "Set Pin Code",                P::kSensorMenu,       "&Set Pin Code",                false},
      {CommandId::kSetRfChannel,            "Set RF Channel",              P::kSensorMenu,       "Set RF &Channel",              false},
      {CommandId::kIdentify,                "Identify",                    P::kSensorMenu,       "&Identify",                    true},
      {CommandId::kSelectFirmwareFile,      "Select Firmware File",        P::kSensorMenu,       "Select F&irmware File",        false},
      {CommandId::kFlashFirmware,           "Flash Firmware",              P::kSensorMenu,       "&Flash Firmware",              true},
      {CommandId::kDaliReset,               "DALI Reset",                  P::kSensorMenu,       "&DALI Reset",                  true},
      {CommandId::kRestart,                 "Restart",                     P::kSensorMenu,       "&Restart",                     true},
      {CommandId::kAdvancedSettings,        "Advanced Settings",           P::kAdvancedMenu,     "&Advanced Settings",           false},
      {CommandId::kSelectLogFile,           "Select Log File",             P::kAdvancedMenu,     "Select Lo&g File",             false},
      {CommandId::kStartLogging,            "Start Logging",               P::kAdvancedMenu,     "St&art Logging",               false},
      {CommandId::kLogTimestamps,           "Log Timestamps",              P::kAdvancedMenu,     "Log &Timestamps",              false},
      {CommandId::kAbout,                   "About",                       P::kHelpMenu,         "A&bout...",                    false},
      {CommandId::kKillLoggings,            "KillLoggings",                P::kHelpMenu,         "&KillLoggings",                false},
      {CommandId::kShowAdvanced,            "Show Advanced",               P::kHelpMenu,         "&Show Advanced",               false},
      {CommandId::kHistory,                 "History",                     P::kRecordMenu,       "&History...",                  false},
      {CommandId::kSiteName,                "Site Name",                   P::kRecordMenu,       "Site &Name...",                false},
      {CommandId::kUndoLastChange,          "Undo Last Change",            P::kRecordMenu,       "&Undo Last Change",            false},
      {CommandId::kSaveProfile,             "Save Profile",                P::kRecordMenu,       "Save &Profile...",             false},
      {CommandId::kApplyProfile,            "Apply Profile",               P::kRecordMenu,       "&Apply Profile...",            false},
      {CommandId::kCommissioningReport,     "Commissioning Report",        P::kRecordMenu,       "Commissioning &Report...",     false},
      {CommandId::kOpenSitePlan,            "Open Site Plan",              P::kSiteMenu,         "&Open Site Plan...",           false},
  };
  // clang-format on
  ASSERT_EQ(kWindowCommands.size(), std::size(cases));
  // Both tables are read by the same index, so a moved item fails as surely as a changed one. The
  // size check before the loop keeps `i` within `cases`.
  for (size_t i = 0; i < kWindowCommands.size(); ++i) {
    const WindowCommand& w = kWindowCommands[i];
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(w.id, c.id);
    EXPECT_EQ(w.name, c.name);
    EXPECT_EQ(w.place, c.place);
    EXPECT_EQ(w.text, c.text);
    EXPECT_EQ(w.broadcastable, c.broadcastable);
  }
}

TEST(SensorCommandTable, EveryMenuItemRunsItsRowAndTheOthersRunNone) {
  for (const SensorCommand& c : kSensorCommands) {
    if (!c.menu) continue;
    SCOPED_TRACE(row_name(c));
    const WindowCommand* item = find_window_command(static_cast<int>(c.menu->id));
    ASSERT_NE(item, nullptr);
    // Compares addresses: the window's item has to point at the row in kSensorCommands itself, not
    // at an equal copy. That is also why `c` is a reference.
    EXPECT_EQ(item->sensor, &c);
    EXPECT_EQ(item->text, c.menu->text);
    EXPECT_EQ(item->place, c.menu->popup);
    EXPECT_EQ(item->broadcastable, c.broadcastable);
  }
  // The loop reaches a row through its menu id alone, so the button, a second way into the
  // Identify row, is checked separately.
  EXPECT_EQ(find_window_command(static_cast<int>(CommandId::kIdentifyButton))->sensor,
            find_window_command(static_cast<int>(CommandId::kIdentify))->sensor);
  for (CommandId own : {CommandId::kScan, CommandId::kFlashFirmware, CommandId::kStartLogging})
    EXPECT_EQ(find_window_command(static_cast<int>(own))->sensor, nullptr);
}

// ---- every row, from both front ends ---------------------------------------------------------

TEST(SensorCommandTable, TheWindowSendsEveryRowsRequestToTheSensor) {
  for (const SensorCommand& c : kSensorCommands) {
    SCOPED_TRACE(row_name(c));
    Window w;
    // The scan puts the sensor on the list, which gives the selection and the double click a line
    // to work on. Its boxes are cleared, and its requests fall before `mark`, so neither is
    // counted against the row.
    w.model.dispatch(CommandId::kScan);
    ASSERT_EQ(w.ui.list.size(), 1u);
    w.ui.boxes.clear();
    w.ui.selection = std::vector<int>{0};
    if (!c.question.empty()) w.ui.answers.push_back(BoxAnswer::Yes);
    const size_t mark = w.radio->requests.size();
    w.run(c);
    const std::vector<Bytes> expected = {expected_payload(c, true)};
    // Equality of the whole list also fails when the request is sent twice.
    EXPECT_EQ(w.requests(request_type(c, true), mark), expected);
    const std::vector<std::string> asked = {"Are you sure ?: " + std::string(c.question)};
    EXPECT_EQ(w.ui.boxes, c.question.empty() ? std::vector<std::string>{} : asked);
    EXPECT_EQ(w.ui.status[kActivityPart], "Done");  // acknowledged: no error box either
  }
}

TEST(SensorCommandTable, TheWindowBroadcastsExactlyTheBroadcastableRows) {
  for (const SensorCommand& c : kSensorCommands) {
    if (!c.menu) continue;  // the double click needs a line: never a broadcast
    SCOPED_TRACE(row_name(c));
    // No scan is made, so the list is empty and the command has no sensor to address. A
    // broadcastable row then asks whether to broadcast; another row warns and sends no broadcast.
    Window w(true);
    w.ui.allow_broadcast = true;
    // One Yes for the broadcast question and one for the row's own question, should it have one.
    w.ui.answers = {BoxAnswer::Yes, BoxAnswer::Yes};
    w.run(c);
    const std::vector<Bytes> expected = {expected_payload(c, false)};
    EXPECT_EQ(w.requests(0x06), c.broadcastable ? expected : std::vector<Bytes>{});
    EXPECT_EQ(w.ui.boxes.front(), c.broadcastable ? "Are you sure ?: Really send Broadcast ?"
                                                  : "Warning: Please scan devices first");
  }
}

TEST(SensorCommandTable, QorvemoSendsEveryRowsRequestToTheSensor) {
  for (const SensorCommand& c : kSensorCommands) {
    SCOPED_TRACE(row_name(c));
    // The rig has to exist before qorvemo runs, since it provides the port and the sensor behind
    // "--port sim".
    Rig rig;
    const CliResult r = run_cli_with(cli_words(c));
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    const std::vector<Bytes> expected = {expected_payload(c, true)};
    EXPECT_EQ(rig.radio->payloads_to(kSensor, request_type(c, true)), expected);
  }
}

TEST(SensorCommandTable, QorvemoTakesBroadcastAndYesWhereTheRowSays) {
  for (const SensorCommand& c : kSensorCommands) {
    SCOPED_TRACE(row_name(c));
    {
      Rig rig;
      // --broadcast takes the place of the address, with a setting's number still after it. No
      // --yes is added here, even for a row that has a question.
      std::vector<std::string> words = {std::string(c.cli_name), "--broadcast"};
      if (is_setting(c)) words.push_back(std::to_string(number_of(c)));
      const CliResult r = run_cli_with(words);
      const std::vector<Bytes> expected = {expected_payload(c, false)};
      EXPECT_EQ(r.rc, c.broadcastable ? kExitOk : kExitUsage) << r.err;
      EXPECT_EQ(rig.radio->broadcasts(0x06), c.broadcastable ? expected : std::vector<Bytes>{});
    }
    {
      // Without a terminal a question needs --yes; a command that asks none takes no --yes.
      Rig rig;
      std::vector<std::string> words = cli_words(c);
      if (c.question.empty()) {
        words.push_back("--yes");
      } else {
        words.pop_back();
      }
      const CliResult r = run_cli_with(words);
      EXPECT_EQ(r.rc, kExitUsage) << r.err;
      if (!c.question.empty()) {
        // Several mistakes end in kExitUsage, so the message is checked as well, to show that the
        // unanswered question was the cause.
        EXPECT_NE(r.err.find("asks \"" + std::string(c.question) + "\""), std::string::npos)
            << r.err;
      }
      // Looks at requests of all types, not just the row's own: the refusal has to come before
      // anything at all is sent to the sensor.
      EXPECT_TRUE(rig.radio->requests.empty());
    }
  }
}

}  // namespace
}  // namespace qv
