// The window over a ledger that holds rows no reader can use, and over a record that fails with
// an exception: History shows the sensor's other events and says once, in a box, how many were
// left out; a command that throws is said in a box and the window goes on. A scripted WindowUi
// in front, the simulated stick behind, in virtual time, the stored settings and the ledger in a
// temporary folder.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/fixed_record.h"
#include "app/scripted_window_ui.h"
#include "app/started_window.h"
#include "app/window_model.h"
#include "app/window_program.h"
#include "cli/recorded_sensors.h"
#include "ledger/ledger.h"
#include "ledger/ledger_fixture.h"
#include "ledger/window_record.h"
#include "support/settings_sandbox.h"
#include "support/sim_stick.h"

namespace qv {
namespace {

using cli_test::RecordedSensors;
using testing::ScriptedWindowUi;
using testing::started;
using Lines = std::vector<std::string>;

constexpr uint32_t kNear = 0x0012AB34;  // line 0

std::unique_ptr<sim::RadioMedium> one_sensor() {
  sim::SensorConfig near = cli_test::test_sensor(kNear);
  near.rssi = 200;
  return std::make_unique<RecordedSensors>(std::vector<sim::SensorConfig>{near});
}

// A window on the simulated stick with the near sensor in range and the record `open` gives
// it, as its program opens one ("-ledger=" on its command line).
class Window {
 public:
  Window(const QString& folder, const RecordOpener& open, const std::string& ledger)
      : sim(test::ready_scenario(), one_sensor()),
        record_(open_window_record(ui, "-ledger=" + ledger, open)),
        model(ui, sim.session, record_.get()) {
    EXPECT_TRUE(test::kSettingsSandboxed);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder + "/config");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder + "/config");
    model.initialise(started(), WindowEnvironment{});
  }

  void scan() {
    model.dispatch(CommandId::kScan);
    ASSERT_EQ(ui.list.size(), 1u);
  }

  test::SimStick sim;
  ScriptedWindowUi ui;
  ScopedUi installed{ui};

 private:
  std::unique_ptr<RecordAccess> record_;

 public:
  WindowModel model;
};

TEST(WindowReaders, HistoryLeavesOutTheRowsItCannotReadAndSaysSoOnce) {
  QTemporaryDir folder;
  const std::string ledger = folder.path().toStdString() + "/ledger.db";
  Window w(folder.path(), open_ledger_record, ledger);
  w.scan();  // recorded: the scan and the sensor seen
  // Two rows of the sensor another program wrote: a code that is a text, a nest 200,000 deep.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  ASSERT_EQ(ledger_test::sql(ledger,
                             "INSERT INTO events (id, time, host, user, stick_serial,"
                             " stick_firmware, kind, address, payload) VALUES"
                             " ('odd-code', '2026-12-16T09:00:00.000Z', 'h', 'u', '1', '1',"
                             " 'settings-read', '0012ab34', '{\"part\":\"basic\",\"code\":\"ok\"}'),"
                             " ('odd-deep', '2026-12-16T09:00:01.000Z', 'h', 'u', '1', '1',"
                             " 'command', '0012ab34', '{\"nest\":" + deep + "}')"),
            SQLITE_OK);
  w.ui.boxes.clear();
  w.ui.selection = std::vector<int>{0};
  w.model.dispatch(CommandId::kHistory);
  ASSERT_EQ(w.ui.tables.size(), 1u);
  ASSERT_EQ(w.ui.tables[0].rows.size(), 1u);
  EXPECT_EQ(w.ui.tables[0].rows[0].at(2), "seen");
  ASSERT_EQ(w.ui.boxes.size(), 1u);
  EXPECT_EQ(w.ui.boxes[0],
            "Warning: 2 events of the ledger could not be read and were left out (the first, "
            "odd-code: its payload's \"code\" is not an integer).");
}

// A record whose every answer is an exception: a fault of the program's own.
class ThrowingRecord final : public RecordAccess {
 public:
  CommandRecorder& recorder() override { return counter_; }
  void set_site(const std::string&) override {}
  std::string history(uint32_t, std::vector<HistoryRow>*) override { throw fault(); }
  std::string last_write(uint32_t, std::optional<RecordedWrite>*, std::string*) override {
    throw fault();
  }
  UndoPlan plan_undo(const std::optional<RecordedWrite>&, const SensorSettings&) override {
    throw fault();
  }
  std::vector<std::string> report_extensions() override { throw fault(); }
  std::string write_report(const std::string&, const std::string&, std::string*) override {
    throw fault();
  }

 private:
  static std::runtime_error fault() { return std::runtime_error("the record broke"); }
  testing::ScanCounter counter_;
};

TEST(WindowReaders, ACommandThatThrowsIsSaidInABoxAndTheWindowGoesOn) {
  QTemporaryDir folder;
  Window w(folder.path(), [](const RecordPlace&) { return std::make_unique<ThrowingRecord>(); },
           "unused");
  w.scan();
  for (const CommandId id : {CommandId::kHistory, CommandId::kUndoLastChange,
                             CommandId::kCommissioningReport}) {
    SCOPED_TRACE(static_cast<int>(id));
    w.ui.boxes.clear();
    w.ui.selection = std::vector<int>{0};
    w.model.dispatch(id);
    EXPECT_EQ(w.ui.boxes, (Lines{"Error: The command failed: the record broke"}));
  }
  // The window still works, and is not left busy.
  w.ui.boxes.clear();
  w.scan();
  EXPECT_TRUE(w.ui.boxes.empty());
}

}  // namespace
}  // namespace qv
