// The configurator window through ser2net, as a technician opens it on a stick that sits on a
// roadside gateway: the window program's own life (run_window_program: the real start-up on
// "-port=rfc2217://..." or "-port=socket://...", the real network backend, real time), with the
// real Qt window on the offscreen platform driven as a user drives it.
//
// The gateway is the CTest fixture ser2net_gateway (ser2net_gateway.h). Its one simulated stick
// is shared with the CLI's tests through it, one test at a time (a resource lock); they flash
// and write settings, so what this test pins does not depend on them: the sensors' addresses,
// RSSI and radio versions, a setting nobody writes, the channel survey.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/window_model.h"
#include "app/window_program.h"
#include "gui/main_window.h"
#include "gui/modal_script.h"
#include "gui/qt_environment.h"
#include "gui/qt_ui.h"
#include "integration/ser2net_gateway.h"
#include "support/settings_sandbox.h"

// QStrings in failure messages as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace qv {
namespace {

using gui_test::ModalScript;
using Lines = std::vector<std::string>;

// The scenario's two sensors on the configurator's channel 0, strongest first, whatever firmware
// the CLI's tests left on them (a flash to 3.4.0_320, a sensor left in its bootloader).
const QStringList kScannedLines = {
    R"(^kervan Sensor \[0a000002\] (BL )?\d+\.\d+\.\d+_\d+ \(RSSI:80, RF:1\.3\.0\)$)",
    R"(^kervan Sensor \[0a000001\] (BL )?\d+\.\d+\.\d+_\d+ \(RSSI:50, RF:1\.4\.2\)$)",
};
// The survey: the two on channel 0 and the third sensor on its own channel 5.
const QStringList kSurveyLines = {
    "        Channel 0: devices:2, strongest: [0a000002] RSSI:80",
    "        Channel 5: devices:1, strongest: [0b000003] RSSI:70",
};

// What the window showed, step by step, while the test drove it.
struct Seen {
  QString port_part, detail_at_start, activity_after_scan;
  QStringList scanned, surveyed;
  QString settings_title, right_sensitivity;
};

QStringList list_of(const MainWindow& window) {
  QStringList lines;
  for (int i = 0; i < window.sensor_list()->count(); ++i)
    lines << window.sensor_list()->item(i)->text();
  return lines;
}

// The user's session with the open window: Scan; Basic Settings on the weaker sensor (line 1),
// looked at and cancelled; with survey, RF Channel Scan, its box answered. Then the window is
// closed, as with its close box. The boxes and dialogs are met by script.
void use_window(MainWindow& window, ModalScript& script, bool survey, Seen* seen) {
  seen->port_part = window.status_label(kPortPart)->text();
  seen->detail_at_start = window.status_label(kDetailPart)->text();

  QTest::mouseClick(window.button(CommandId::kScan), Qt::LeftButton);
  seen->scanned = list_of(window);
  seen->activity_after_scan = window.status_label(kActivityPart)->text();

  if (seen->scanned.size() == 2) {
    script.then([seen](QWidget* dialog) {
      seen->settings_title = dialog->windowTitle();
      for (auto* edit : dialog->findChildren<QLineEdit*>())
        if (edit->accessibleName() == "Sensitivity Right (10 .. 100%)")
          seen->right_sensitivity = edit->text();
      for (auto* button : dialog->findChildren<QPushButton*>())
        if (button->text() == "Cancel") button->click();
      return true;
    });
    window.sensor_list()->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
    QTest::mouseClick(window.button(CommandId::kBasicSettingsButton), Qt::LeftButton);
  }

  if (survey) {
    script.answer();
    window.action(CommandId::kRfChannelScan)->trigger();
    seen->surveyed = list_of(window);
  }
  window.close();
}

// A port of the gateway, and whether the window surveys the channels through it. The survey
// listens 500 ms on each of 39 channels, 20 s whatever the port: it runs through RFC 2217 only,
// the mode whose negotiation and doubled 0xFF bytes differ from a local stick's; the CLI's tests
// survey through both.
// What the window's part returns; run_window_program hands it back, or 0 when start-up ended the
// program before any window.
constexpr int kWindowClosed = 7;

struct Mode {
  const char* scheme;
  bool survey;
};

void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.scheme; }

class WindowThroughSer2net : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    REQUIRE_GATEWAY();
    ASSERT_TRUE(test::kSettingsSandboxed);  // no stored PIN or channel: PIN 0, channel 0
  }
};

TEST_P(WindowThroughSer2net, StartsScansReadsSettingsAndSurveysTheChannels) {
  const Mode mode = GetParam();
  const std::string port = test::gateway_port_name(mode.scheme);
  const std::string option = "-port=" + port;
  const char* argv[] = {"qorvemo-configurator", option.c_str(), "-no-ledger"};
  const std::string command_line = join_arguments(3, argv);

  QtUi ui;
  const ScopedUi installed(ui);
  ModalScript script;  // a box of a failing start-up comes with no step left: recorded, closed
  Seen seen;
  bool shown = false;
  const auto t0 = std::chrono::steady_clock::now();
  const int result =
      run_window_program(ui, command_line, [&](WindowModel& model, const StartupResult& startup) {
        // As qorvemo-configurator's main() shows its window, with the user in place of exec().
        MainWindow window;
        ui.attach(&window);
        window.on_command = [&model](int id) { model.dispatch(id); };
        window.on_double_click = [&model] { model.on_list_double_click(); };
        model.initialise(startup, system_window_environment());
        window.show();
        shown = QTest::qWaitForWindowExposed(&window);
        use_window(window, script, mode.survey, &seen);
        ui.attach(nullptr);
        return kWindowClosed;
      });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(result, kWindowClosed)
      << "start-up ended the program: " << testing::PrintToString(script.unexpected);
  std::printf("window through %s: start-up, scan, settings read%s in %.2f s\n", port.c_str(),
              mode.survey ? ", channel survey" : "", seconds);
  EXPECT_TRUE(shown);
  EXPECT_EQ(seen.port_part.toStdString(), "* " + port);  // "* ": named on the command line
  EXPECT_EQ(seen.detail_at_start, "kervan USB-Stick [a1b2c3] RF:2.1.0");

  ASSERT_EQ(seen.scanned.size(), kScannedLines.size())
      << seen.scanned.join(QStringLiteral(" | ")).toStdString();
  for (qsizetype i = 0; i < kScannedLines.size(); ++i)
    EXPECT_TRUE(QRegularExpression(kScannedLines[i]).match(seen.scanned[i]).hasMatch())
        << seen.scanned[i].toStdString();
  EXPECT_EQ(seen.activity_after_scan, "Done");

  EXPECT_EQ(seen.settings_title, "Basic Settings");
  EXPECT_EQ(seen.right_sensitivity, "100");  // the sensor's code 8, never written by a test

  EXPECT_EQ(script.boxes, mode.survey ? Lines{"Info: Done, see list"} : Lines{});
  EXPECT_EQ(seen.surveyed, mode.survey ? kSurveyLines : QStringList{});
  EXPECT_EQ(script.unexpected, Lines{});
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowThroughSer2net,
                         ::testing::Values(Mode{"rfc2217", true}, Mode{"socket", false}),
                         [](const auto& info) { return std::string(info.param.scheme); });

}  // namespace
}  // namespace qv
