// The configurator window as the program builds it -- its real widgets, its model and the Qt
// UI -- on the simulated stick and sensors in virtual time, the stored settings in a temporary
// folder: the fixture of the window's tests.
#pragma once

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/started_window.h"
#include "app/startup.h"
#include "app/window_model.h"
#include "cli/recorded_sensors.h"
#include "gui/main_window.h"
#include "gui/qt_ui.h"
#include "platform/trace.h"
#include "sensor/scan.h"
#include "support/settings_sandbox.h"
#include "support/sim_stick.h"

namespace qv::gui_test {

using cli_test::Bytes;
using cli_test::RecordedSensors;

inline sim::SensorConfig sensor(uint32_t address, uint8_t rssi) {
  sim::SensorConfig c = cli_test::test_sensor(address);
  c.rssi = rssi;
  return c;
}

// The window as the program runs it, on a ready stick on the default channel with these sensors
// in range. The program sits in the window's folder, or in program_subfolder below it (one that
// does not exist makes both default files unusable: no firmware file, no log folder). It
// records into record, or into nothing.
class SimWindow {
 public:
  explicit SimWindow(const std::vector<sim::SensorConfig>& sensors, bool expert = false,
                     const sim::Faults& stick_faults = {},
                     const std::string& program_subfolder = "", RecordAccess* record = nullptr)
      : sim(scenario(stick_faults), std::make_unique<RecordedSensors>(sensors)),
        radio(static_cast<RecordedSensors*>(sim.rig.radio.get())),
        model(ui, sim.session, record) {
    EXPECT_TRUE(test::kSettingsSandboxed && store_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store_.path());
    sim.stick().link_context.stick_serial = 0xc0ffee;
    sim.stick().link_context.stick_firmware = 0x020a01;

    ui.attach(&window);
    window.on_command = [this](int id) { model.dispatch(id); };
    window.on_double_click = [this] { model.on_list_double_click(); };
    const StartupResult startup = qv::testing::started(expert);
    WindowEnvironment env;
    env.program_path =
        (store_.path() + "/").toStdString() + program_subfolder + "qorvemo-configurator";
    env.today.tm_year = 124;
    env.today.tm_mon = 2;
    env.today.tm_mday = 7;
    model.initialise(startup, env);
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  ~SimWindow() { window.close(); }

  static sim::Scenario scenario(const sim::Faults& stick_faults) {
    sim::Scenario s = test::ready_scenario();
    s.stick.faults = stick_faults;
    return s;
  }

  QString part(int p) const { return window.status_label(p)->text(); }
  QStringList list() const {
    QStringList lines;
    for (int i = 0; i < window.sensor_list()->count(); ++i)
      lines << window.sensor_list()->item(i)->text();
    return lines;
  }
  void click(CommandId id) { QTest::mouseClick(window.button(id), Qt::LeftButton); }
  void choose(CommandId id) {
    ASSERT_TRUE(window.action(id)->isEnabled()) << static_cast<int>(id);
    window.action(id)->trigger();
  }
  void select_line(int row) {
    window.sensor_list()->clearSelection();
    window.sensor_list()->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
  }
  // The addresses of the requests of this type sent since the window started.
  std::vector<uint32_t> sent_to(uint8_t type) const {
    std::vector<uint32_t> out;
    for (const auto& r : radio->requests)
      if (!r.broadcast && !r.payload.empty() && r.payload[0] == type) out.push_back(r.destination);
    return out;
  }
  QString folder() const { return store_.path(); }
  // Scans sent since the window started: each opens with an exclusion request that forgets
  // the sensors silenced before.
  int scans() const {
    int n = 0;
    for (const Bytes& p : radio->broadcasts(kRequestExclude))
      n += p.size() > 1 && p[1] == kExcludeOpen;
    return n;
  }

  QTemporaryDir store_;
  test::SimStick sim;
  RecordedSensors* radio;
  TraceCapture trace;
  QtUi ui;
  ScopedUi installed{ui};
  MainWindow window;
  WindowModel model;
};

}  // namespace qv::gui_test
