// The configurator window with its real widgets, its model and the Qt UI, on the simulated stick
// and sensors in virtual time, the stored settings in a temporary folder.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/fixed_record.h"
#include "app/persisted_settings.h"
#include "app/startup.h"
#include "app/window_model.h"
#include "cli/recorded_sensors.h"
#include "firmware/firmware.h"
#include "gui/channel_chart.h"
#include "gui/dialogs.h"
#include "gui/main_window.h"
#include "gui/modal_script.h"
#include "gui/qt_ui.h"
#include "gui/settings_widgets_p.h"
#include "gui/sim_window.h"
#include "gui/site_dialog.h"
#include "link/stick.h"
#include "platform/byte_order.h"
#include "platform/trace.h"
#include "sensor/device_list.h"
#include "sensor/logging.h"
#include "sensor/scan.h"
#include "serial/serial.h"
#include "sim/sim_port.h"
#include "support/settings_sandbox.h"
#include "support/sim_stick.h"

// QStrings in failure messages as text, colours as #rrggbb.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QColor& c, std::ostream* os) { *os << c.name().toStdString(); }

namespace qv {
namespace {

using cli_test::RecordedSensors;
using gui_test::accept_file;
using gui_test::ModalScript;
using gui_test::sensor;
using gui_test::SimWindow;
using testing::FixedRecord;
using Lines = std::vector<std::string>;
using cli_test::Bytes;

constexpr uint32_t kNear = 0x0012AB34;  // the stronger sensor: line 0
constexpr uint32_t kFar = 0xCAFE0001;   // line 1

// What the window looked like while a long operation served events (QtUi::peek): sampled by a
// timer, which only runs when the operation lets timer events through.
struct Sampler {
  explicit Sampler(const SimWindow& w) {
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [this, &w] {
      ++samples;
      if (w.window.busy() && !w.window.centralWidget()->isEnabled() &&
          !w.window.menuBar()->isEnabled() && QGuiApplication::overrideCursor() &&
          QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor)
        ++busy_samples;
      details << w.part(kDetailPart);
      lines = std::max(lines, w.window.sensor_list()->count());
    });
    timer.start();
  }
  QTimer timer;
  int samples = 0;
  int busy_samples = 0;
  QStringList details;
  int lines = 0;
};

// Runs `act` once, at the first line the link traces while the window is busy that holds `bytes`:
// the moment a long operation has put that request on the wire and waits for its answer.
class WhenSent {
 public:
  WhenSent(const SimWindow& w, std::string bytes, std::function<void()> act)
      : sink_([this, &w, bytes = std::move(bytes), act = std::move(act)](std::string_view line) {
          if (done || !w.window.busy() || line.find(bytes) == std::string_view::npos) return;
          done = true;
          act();
        }) {}
  bool done = false;

 private:
  ScopedTraceSink sink_;
};

// A click as the platform delivers one: it waits in the application's queue until the queue is
// read.
void queue_click(QWidget* target) {
  const QPointF at = target->rect().center();
  const QPointF global = target->mapToGlobal(at);
  QCoreApplication::postEvent(
      target, new QMouseEvent(QEvent::MouseButtonPress, at, at, global, Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(
      target, new QMouseEvent(QEvent::MouseButtonRelease, at, at, global, Qt::LeftButton,
                              Qt::NoButton, Qt::NoModifier));
}

// Keys as the platform delivers them: they wait in the application's queue and, when the queue
// is read, go to the window on top -- a dialog or box that has opened meanwhile takes the
// keyboard as it opens.
class QueuedKeys final : public QObject {
 public:
  void type(std::vector<Qt::Key> keys) {
    keys_ = std::move(keys);
    QCoreApplication::postEvent(this, new QEvent(kTyped));
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() != kTyped) return QObject::event(e);
    QWidget* top = QApplication::activeModalWidget();
    if (!top) top = QApplication::activeWindow();
    if (!top) return true;
    QWidget* to = top->focusWidget() ? top->focusWidget() : top;
    for (const Qt::Key key : keys_) QTest::keyClick(to, key);
    return true;
  }

 private:
  static constexpr QEvent::Type kTyped = QEvent::User;
  std::vector<Qt::Key> keys_;
};

// The cursor a user sees now: the application's override, else the arrow of a plain window.
Qt::CursorShape cursor_shape() {
  const QCursor* c = QGuiApplication::overrideCursor();
  return c ? c->shape() : Qt::ArrowCursor;
}

std::vector<uint8_t> image_of(uint16_t blocks) {
  std::vector<uint8_t> file(blocks * kFirmwareBlockSize);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 5 + 1);
  store_le16(&file[4], blocks);
  file[6] = 'R', file[7] = 'S', file[8] = 'B', file[9] = 'S';
  store_le32(&file[0], firmware_crc32(std::span<const uint8_t>(file).subspan(4)));
  return file;
}

const QString kNearLine = "kervan Sensor [0012ab34] 4.5.6_313 (RSSI:200, RF:1.2.3)";
const QString kFarLine = "kervan Sensor [cafe0001] 4.5.6_313 (RSSI:90, RF:1.2.3)";

// ---- start
// ---------------------------------------------------------------------------------------

TEST(ConfiguratorWindow, StartsWithItsTitleStatusPartsAndLockedControls) {
  struct Case {
    bool expert;
    bool allow_bc_shown;
    bool advanced_open;
  };
  for (const Case& c : {Case{false, false, false}, Case{true, true, true}}) {
    SCOPED_TRACE(c.expert ? "expert" : "plain");
    SimWindow w({}, c.expert);
    EXPECT_EQ(w.window.windowTitle(), "qor.vemo Configurator");
    EXPECT_EQ(w.part(kPortPart), "/dev/ttyUSB0");
    EXPECT_EQ(w.part(kPinPart), "No Pin");
    EXPECT_EQ(w.part(kChannelPart), "RF 0");
    EXPECT_EQ(w.part(kActivityPart), "Idle");
    EXPECT_EQ(w.part(kDetailPart), "kervan USB-Stick [c0ffee] RF:2.10.1");
    // PIN, channel and activity parts end 45, 40 and 85 pixels after the one before.
    for (int p : {kPinPart, kChannelPart, kActivityPart})
      EXPECT_EQ(w.window.status_label(p)->width(), MainWindow::kPartWidths[size_t(p)]);
    QLabel* detail = w.window.status_label(kDetailPart);
    EXPECT_GE(detail->contentsRect().width(),
              detail->fontMetrics().horizontalAdvance(detail->text()));

    EXPECT_EQ(w.window.allow_broadcast_box()->isVisible(), c.allow_bc_shown);
    EXPECT_FALSE(w.window.button(CommandId::kIdentifyButton)->isVisible());
    EXPECT_FALSE(w.window.button(CommandId::kBasicSettingsButton)->isVisible());
    EXPECT_TRUE(w.window.button(CommandId::kScan)->isVisible());
    EXPECT_FALSE(w.window.action(CommandId::kIdentify)->isEnabled());
    EXPECT_FALSE(w.window.action(CommandId::kBasicSettings)->isEnabled());
    EXPECT_EQ(w.window.menu(CommandPlace::kAdvancedMenu)->menuAction()->isEnabled(),
              c.advanced_open);
    EXPECT_EQ(w.window.action(CommandId::kShowAdvanced)->isEnabled(), !c.advanced_open);
    // Without a record the Record and Site popups are grey.
    EXPECT_FALSE(w.window.menu(CommandPlace::kRecordMenu)->menuAction()->isEnabled());
    EXPECT_FALSE(w.window.menu(CommandPlace::kSiteMenu)->menuAction()->isEnabled());
    EXPECT_EQ(w.window.sensor_list()->selectionMode(), QAbstractItemView::ExtendedSelection);

    // The window icon is our SVG artwork, and it draws.
    EXPECT_FALSE(w.window.windowIcon().pixmap(32, 32).isNull());
    // Close to 290 x 150 dialog units (435 x 244 pixels at 96 dpi) below the menu bar.
    EXPECT_GE(w.window.width(), 435);
    EXPECT_LT(w.window.width(), 700);
    EXPECT_GE(w.window.height(), 244);
    EXPECT_LT(w.window.height(), 400);
  }
}

TEST(ConfiguratorWindow, MenusCarryTheCommandTableInOrder) {
  SimWindow w({});
  const QList<QAction*> titles = w.window.menuBar()->actions();
  ASSERT_EQ(titles.size(), qsizetype(kMenuPopupTexts.size()));
  for (size_t m = 0; m < kMenuPopupTexts.size(); ++m) {
    EXPECT_EQ(titles[int(m)]->text().toStdString(), kMenuPopupTexts[m]);
    QStringList expected;
    for (const WindowCommand& c : kWindowCommands)
      if (static_cast<size_t>(c.place) == m && c.place != CommandPlace::kButton)
        expected << QString::fromUtf8(c.text.data(), qsizetype(c.text.size()));
    QStringList shown;
    for (QAction* a : titles[int(m)]->menu()->actions()) shown << a->text();
    EXPECT_EQ(shown, expected) << m;
  }
}

// ---- commands
// ------------------------------------------------------------------------------------

TEST(ConfiguratorWindow, ScanListsTheSensorsAndIdentifyOnTheSelectedOneShowsDone) {
  SimWindow w({sensor(kNear, 200), sensor(kFar, 90)});
  w.click(CommandId::kScan);
  EXPECT_EQ(w.list(), (QStringList{kNearLine, kFarLine}));
  if (const char* dir = std::getenv("QV_SCREENSHOT_DIR")) {
    EXPECT_TRUE(w.window.grab().save(QString::fromLocal8Bit(dir) + "/main_window_scanned.png"));
  }
  EXPECT_EQ(w.part(kActivityPart), "Done");
  EXPECT_TRUE(w.window.button(CommandId::kIdentifyButton)->isVisible());
  EXPECT_TRUE(w.window.button(CommandId::kBasicSettingsButton)->isVisible());
  EXPECT_TRUE(w.window.action(CommandId::kIdentify)->isEnabled());
  EXPECT_FALSE(w.window.busy());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // The scan gave the menu bar back as it found it: the Advanced menu is still locked.
  EXPECT_FALSE(w.window.menuBar()->actions()[2]->isEnabled());
  EXPECT_TRUE(w.window.menuBar()->actions()[1]->isEnabled());

  // Two lines and none selected: the user is asked to choose.
  ModalScript script;
  script.answer();
  w.click(CommandId::kIdentifyButton);
  EXPECT_EQ(script.boxes, Lines{"Warning: Please select one device first"});
  EXPECT_TRUE(w.sent_to(0x05).empty());

  w.select_line(1);
  w.click(CommandId::kIdentifyButton);
  EXPECT_EQ(w.sent_to(0x05), std::vector<uint32_t>{kFar});
  EXPECT_EQ(w.part(kActivityPart), "Done");
  EXPECT_EQ(w.part(kDetailPart), "");

  // A double click on a line is Show device on that sensor.
  int doubles = 0;
  QObject::connect(w.window.sensor_list(), &QListWidget::itemDoubleClicked, [&] { ++doubles; });
  const QRect first = w.window.sensor_list()->visualItemRect(w.window.sensor_list()->item(0));
  QTest::mouseClick(w.window.sensor_list()->viewport(), Qt::LeftButton, {}, first.center());
  QTest::mouseDClick(w.window.sensor_list()->viewport(), Qt::LeftButton, {}, first.center());
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(w.window.sensor_list()->currentRow(), 0);
  EXPECT_EQ(w.sent_to(0x05), (std::vector<uint32_t>{kFar, kNear}));
  EXPECT_TRUE(script.unexpected.empty()) << script.unexpected.front();

  w.click(CommandId::kClear);
  EXPECT_TRUE(w.list().isEmpty());
  EXPECT_FALSE(w.window.button(CommandId::kIdentifyButton)->isVisible());
}

// Basic Settings from the window: the sensor's settings read, the dialog on them, a sensitivity
// changed and saved ("Saved ok."), the sensor holding the new code, Cancel closing the dialog.
TEST(ConfiguratorWindow, BasicSettingsReadsChangesAndSavesASensitivity) {
  SimWindow w({sensor(kNear, 200)});
  w.click(CommandId::kScan);
  ASSERT_EQ(w.list(), QStringList{kNearLine});

  QString right_at_open;
  ModalScript script;
  script
      .then([&](QWidget* dialog) {
        if (dialog->windowTitle() != "Basic Settings") return false;
        for (auto* edit : dialog->findChildren<QLineEdit*>()) {
          if (edit->accessibleName() != "Sensitivity Right (10 .. 100%)") continue;
          right_at_open = edit->text();
          edit->setText("45");
        }
        for (auto* button : dialog->findChildren<QPushButton*>())
          if (button->text() == "Save") QTimer::singleShot(0, button, &QPushButton::click);
        return true;
      })
      .answer()
      .then([](QWidget* dialog) {
        for (auto* button : dialog->findChildren<QPushButton*>())
          if (button->text() == "Cancel") button->click();
        return true;
      });
  w.click(CommandId::kBasicSettingsButton);  // nothing selected, one sensor listed: that one
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(script.unexpected.empty());
  EXPECT_EQ(right_at_open, "100");  // code 8 as the sensor reported it
  EXPECT_EQ(script.boxes, Lines{"Info: Saved ok."});
  EXPECT_EQ(w.radio->sensor(kNear).settings().right_sensitivity, 14);  // 45 % as a code
  EXPECT_EQ(w.sent_to(0x0C), std::vector<uint32_t>{kNear});
}

// Save shows what it takes from the boxes -- the sensitivity rounded down to ten, a number
// clamped to its range -- before it writes, so that "Saved ok." stands under the values that
// were saved, not under what was typed.
TEST(ConfiguratorWindow, SettingsSaveShowsTheSavedValuesBeforeSavedOk) {
  struct Case {
    const char* name;
    CommandId command;
    const char* title;
    int box;  // the edit box's layout id
    QString typed;
    std::string saved;  // what the box shows once Save has taken it
    std::function<int(const sim::SensorValues&)> stored;
    int stored_value;
  };
  const Case cases[] = {
      {"right sensitivity rounded down", CommandId::kBasicSettings, "Basic Settings", 2003, "115",
       "110", [](const sim::SensorValues& v) { return int(v.right_sensitivity); }, 7},
      {"left sensitivity outside 10 .. 119", CommandId::kBasicSettings, "Basic Settings", 2004,
       "200", "100", [](const sim::SensorValues& v) { return int(v.left_sensitivity); }, 8},
      {"speed level above its range", CommandId::kAdvancedSettings, "Advanced Settings", 3011,
       "200", "110", [](const sim::SensorValues& v) { return int(v.speed_level); }, 110},
      {"peak limit below its range", CommandId::kAdvancedSettings, "Advanced Settings", 3009,
       "-100", "-60", [](const sim::SensorValues& v) { return int(v.peak_limit); }, -60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWindow w({sensor(kNear, 200)}, /*expert=*/true);  // the Advanced menu open
    w.click(CommandId::kScan);
    ASSERT_EQ(w.list().size(), 1);

    QPointer<SettingsDialog> dialog;
    std::string in_box_shown, after_box_shown;
    Lines boxes;
    ModalScript script;
    script
        .then([&](QWidget* window) {
          dialog = qobject_cast<SettingsDialog*>(window);
          if (!dialog || dialog->windowTitle() != c.title) return true;
          QLineEdit* edit = dialog->edit(c.box);
          edit->setFocus();
          edit->selectAll();
          QTest::keyClicks(edit, c.typed);
          auto* save = qobject_cast<QPushButton*>(dialog->control(kIdSave));
          QTimer::singleShot(0, save, &QPushButton::click);
          return true;
        })
        .then([&](QWidget* window) {
          auto* box = qobject_cast<QMessageBox*>(window);
          if (!box) return true;
          boxes.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
          // The box is up and the write is done: the dialog under it shows what was saved.
          if (dialog) in_box_shown = dialog->edit(c.box)->text().toStdString();
          box->button(QMessageBox::Ok)->click();
          return true;
        })
        .then([&](QWidget* window) {
          if (window == dialog) after_box_shown = dialog->edit(c.box)->text().toStdString();
          if (auto* d = qobject_cast<SettingsDialog*>(window)) d->command(kIdCancel);
          return true;
        });
    w.choose(c.command);

    EXPECT_TRUE(script.finished());
    EXPECT_TRUE(script.unexpected.empty());
    EXPECT_EQ(boxes, Lines{"Info: Saved ok."});
    EXPECT_EQ(in_box_shown, c.saved);
    EXPECT_EQ(after_box_shown, c.saved);
    EXPECT_EQ(c.stored(w.radio->sensor(kNear).settings()), c.stored_value);
  }
}

TEST(ConfiguratorWindow, FlashFirmwareOfASmallImageCompletesWithTheWindowBusyMeanwhile) {
  SimWindow w({[] {
    sim::SensorConfig s = sensor(kNear, 200);
    s.erase_ms = 300;
    s.images = {{std::nullopt, 0x070809, 777}};
    return s;
  }()});
  const std::vector<uint8_t> image = image_of(6);
  // The file the window programs when nobody chose another: beside the program.
  ASSERT_EQ(w.model.firmware_file_path(), (w.folder() + "/APP_QOR_VEMO.vfw").toStdString());
  std::ofstream(w.model.firmware_file_path(), std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  w.click(CommandId::kScan);
  ASSERT_EQ(w.list().size(), 1);

  ModalScript script;
  script.answer();
  Sampler sampler(w);
  w.choose(CommandId::kFlashFirmware);
  sampler.timer.stop();

  EXPECT_EQ(script.boxes, Lines{"Info: Firmware update completed"});
  EXPECT_EQ(w.radio->sensor(kNear).firmware(), 0x070809u);
  EXPECT_EQ(w.radio->sensor(kNear).flash_read(0, image.size()), image);
  // The confirming scan refilled the list with what the sensor runs now.
  EXPECT_EQ(w.part(kActivityPart), "Confirmed");
  ASSERT_EQ(w.list().size(), 1);
  EXPECT_TRUE(w.list()[0].contains("] 7.8.9_777 (RSSI")) << w.list()[0].toStdString();
  EXPECT_EQ(w.part(kDetailPart), "");
  // While it ran, the window took no input, showed the wait cursor and still repainted the
  // update's progress; afterwards all is back.
  EXPECT_GT(sampler.busy_samples, 0);
  EXPECT_TRUE(sampler.details.contains("Firmware update"))
      << sampler.details.join('|').toStdString();
  EXPECT_FALSE(w.window.busy());
  EXPECT_TRUE(w.window.button(CommandId::kScan)->isEnabled());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(ConfiguratorWindow, RfChannelScanShowsItsLinesWhileItRuns) {
  sim::SensorConfig near = sensor(kNear, 200);
  near.channel = 3;
  SimWindow w({near});
  ModalScript script;
  script.answer();
  Sampler sampler(w);
  w.choose(CommandId::kRfChannelScan);
  sampler.timer.stop();
  EXPECT_EQ(script.boxes, Lines{"Info: Done, see list"});
  EXPECT_EQ(w.list(), QStringList{"        Channel 3: devices:1, strongest: [0012ab34] RSSI:200"});
  // The line was there for the timer to see before the scan had ended.
  EXPECT_EQ(sampler.lines, 1);
  EXPECT_GT(sampler.busy_samples, 0);
  EXPECT_FALSE(w.window.busy());
}

// The chart beside the window: a bar for each channel where sensors answered (two on 3, one on
// 17), the strongest RSSI as a point there; none elsewhere. The next scan redraws it.
TEST(ConfiguratorWindow, RfChannelScanDrawsTheChannelChartBesideTheWindow) {
  sim::SensorConfig a = sensor(kNear, 200), b = sensor(kFar, 90), c = sensor(0x0BEEF001, 120);
  a.channel = 3;
  b.channel = 3;
  c.channel = 17;
  SimWindow w({a, b, c});
  const QSize size_before = w.window.size();
  EXPECT_EQ(w.ui.channel_chart(), nullptr);
  ModalScript script;
  script.answer();
  w.choose(CommandId::kRfChannelScan);
  ChannelChartWindow* chart = w.ui.channel_chart();
  ASSERT_NE(chart, nullptr);
  EXPECT_TRUE(chart->isVisible());
  EXPECT_EQ(chart->windowTitle(), "RF Channels");
  std::map<int, qreal> bars;
  for (int ch = 0; ch < chart->replies()->count(); ++ch)
    if (chart->replies()->at(ch) != 0) bars[ch] = chart->replies()->at(ch);
  EXPECT_EQ(chart->replies()->count(), 40);
  EXPECT_EQ(bars, (std::map<int, qreal>{{3, 2}, {17, 1}}));
  EXPECT_EQ(chart->rssi()->points(), (QList<QPointF>{{3, 200}, {17, 120}}));
  // Beside the window, which kept its size.
  EXPECT_GE(chart->frameGeometry().left(), w.window.frameGeometry().right());
  EXPECT_EQ(w.window.size(), size_before);
  if (const char* dir = std::getenv("QV_SCREENSHOT_DIR")) {
    EXPECT_TRUE(chart->grab().save(QString::fromLocal8Bit(dir) + "/channel_chart.png"));
  }

  // The next scan's result replaces it.
  ChannelScanResult quiet;
  quiet.channels[0] = {5, 1, kNear, 70};
  quiet.count = 1;
  w.ui.show_channel_chart(quiet);
  EXPECT_EQ(w.ui.channel_chart(), chart);
  EXPECT_EQ(chart->replies()->at(3), 0);
  EXPECT_EQ(chart->replies()->at(5), 1);
  EXPECT_EQ(chart->rssi()->points(), (QList<QPointF>{{5, 70}}));
}

// The chart's picture a third of the way up the replies axis in a channel's column (off the
// vertical grid line at its middle, inside its bar).
QColor chart_pixel(ChannelChartWindow& chart, int channel) {
  QChart* c = chart.view()->chart();
  const auto* replies = qobject_cast<QValueAxis*>(c->axes(Qt::Vertical, chart.not_probed())[0]);
  const QPointF at =
      c->mapToPosition(QPointF(channel + 0.25, replies->max() / 3), chart.not_probed());
  const QPoint pixel = chart.view()->mapFromScene(c->mapToScene(at));
  return chart.view()->viewport()->grab().toImage().pixelColor(pixel);
}

// A channel the scan did not probe is a grey column, told apart from a quiet channel's white and
// from a bar: 22 always, and after a failed tuning every channel from the one it was for on.
TEST(ChannelChart, DrawsTheChannelsNotProbedApartFromQuietOnes) {
  ChannelChartWindow chart(nullptr);
  chart.show();
  const QColor grey = chart.not_probed()->brush().color();
  const QColor bar = chart.replies()->color();
  const QColor quiet = Qt::white;  // the chart theme's background
  ASSERT_NE(grey, quiet);
  // clang-format off
  const struct {
    const char* what;
    std::optional<uint8_t> untuned;  // the stick channel whose tuning failed
    std::vector<int> not_probed, quiet;
  } kCases[] = {
    {"a whole scan",             std::nullopt, {22},             {0, 4, 10, 21, 23, 39}},
    {"tuning channel 10 failed", 9,            {10, 11, 22, 39}, {0, 4, 9}},
  };
  // clang-format on
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ChannelScanResult heard;
    heard.channels[heard.count++] = {3, 2, kNear, 200};
    heard.untuned = c.untuned;
    chart.show_result(heard);
    QApplication::processEvents();
    EXPECT_EQ(chart_pixel(chart, 3), bar);
    for (const int channel : c.not_probed) EXPECT_EQ(chart_pixel(chart, channel), grey) << channel;
    for (const int channel : c.quiet) EXPECT_EQ(chart_pixel(chart, channel), quiet) << channel;
  }
}

// Log Timestamps is an option: each choice flips its tick and the stored value, which the next
// window starts with.
TEST(ConfiguratorWindow, LogTimestampsTicksAndIsKept) {
  SimWindow w({}, /*expert=*/true);
  QAction* option = w.window.action(CommandId::kLogTimestamps);
  EXPECT_TRUE(option->isCheckable());
  EXPECT_FALSE(option->isChecked());
  w.choose(CommandId::kLogTimestamps);
  EXPECT_TRUE(option->isChecked());
  EXPECT_TRUE(w.model.log_timestamps());
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgLogTimestamps), "1");
  // Started again on the same store, the window shows the option on.
  {
    QtUi ui;
    MainWindow again;
    WindowModel model(ui, w.sim.session);
    ui.attach(&again);
    StartupResult startup;
    startup.ok = true;
    model.initialise(startup, WindowEnvironment{});
    EXPECT_TRUE(again.action(CommandId::kLogTimestamps)->isChecked());
    ui.attach(nullptr);
  }
  w.choose(CommandId::kLogTimestamps);
  EXPECT_FALSE(option->isChecked());
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgLogTimestamps), "0");
}

TEST(ConfiguratorWindow, StartLoggingRecordsLinesUntilEnd) {
  SimWindow w({sensor(kNear, 200)}, /*expert=*/true);
  // The file the window logs into when nobody chose another: beside the program.
  const std::string log_path = w.model.log_file_path();
  ASSERT_EQ(log_path, (w.folder() + "/qorlog_20240307.txt").toStdString());
  w.click(CommandId::kScan);

  ModalScript script;
  bool escape_ignored = false;
  bool has_close_box = true;
  QString lines_shown;
  script.then([&](QWidget* window) {
    auto* dialog = qobject_cast<LoggingWindow*>(window);
    if (!dialog) return true;
    has_close_box = dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint);
    if (!escape_ignored) {
      QTest::keyClick(dialog, Qt::Key_Escape);
      dialog->close();
      escape_ignored = dialog->isVisible();
    }
    // Let the sensor talk for a while of virtual time, then press End once lines show.
    w.sim.rig.clock.advance_us(100'000);
    if (dialog->lines_label()->text() == "0") return false;
    lines_shown = dialog->lines_label()->text();
    dialog->end_button()->click();
    return true;
  });
  script.answer();
  w.choose(CommandId::kStartLogging);

  EXPECT_TRUE(escape_ignored);
  EXPECT_FALSE(has_close_box);
  EXPECT_GT(lines_shown.toInt(), 0);
  EXPECT_EQ(script.boxes, Lines{"Info: Logging finished"});
  EXPECT_EQ(w.part(kActivityPart), "Done");
  std::ifstream in(log_path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("Logging started ", 0), 0u) << text;
  EXPECT_NE(text.find("line"), std::string::npos) << text;
  EXPECT_NE(text.find("\nLogging ended "), std::string::npos) << text;
}

// ---- input while a long operation runs ------------------------------------------------------

// A click on Scan and one on Clear made while a scan listens wait in the queue until the scan is
// over. They are dropped, as a disabled window drops them: no second scan, and the list the scan
// filled stays.
TEST(ConfiguratorWindow, ClicksMadeDuringAScanAreDropped) {
  SimWindow w({sensor(kNear, 200), sensor(kFar, 90)});
  {
    const WhenSent scanning(w, "TXmsg 8: 01 05 32", [&] {
      queue_click(w.window.button(CommandId::kScan));
      queue_click(w.window.button(CommandId::kClear));
    });
    w.click(CommandId::kScan);
    ASSERT_TRUE(scanning.done);
  }
  QCoreApplication::processEvents();  // the window's loop reads its queue again
  EXPECT_EQ(w.scans(), 1);
  EXPECT_EQ(w.list(), (QStringList{kNearLine, kFarLine}));
  EXPECT_FALSE(w.window.busy());

  // Once the scan is over, a click counts again.
  queue_click(w.window.button(CommandId::kClear));
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.list().isEmpty());
}

// A stick that confirms its first channel change too late: the RF channel scan shows "Cannot
// set RfChannel" for the first channel, then tunes back and ends with "Error 65".
sim::Faults late_first_channel_change() {
  sim::Faults f;
  f.late.extra_ms = 1000;
  f.late.commands = {0x09};
  f.late.count = 1;
  return f;
}

// A script step for the boxes and dialogs a command opens: whatever waited in the queue is
// delivered first, then the window is recorded if it is still open ("Caption: first line" for
// a box, the title for a dialog) and closed with OK or Cancel.
ModalScript::Step look_and_close(Lines* seen, std::function<void()> also = {}) {
  return [seen, also](QWidget* window) {
    QCoreApplication::processEvents();
    if (!window->isVisible()) return true;
    if (also) also();
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
      seen->push_back(box->windowTitle().toStdString() + ": " +
                      box->text().section('\n', 0, 0).toStdString());
      box->button(QMessageBox::Ok)->click();
      return true;
    }
    seen->push_back(window->windowTitle().toStdString());
    for (auto* button : window->findChildren<QPushButton*>())
      if (button->text() == "Cancel" || button->text() == "End") button->click();
    return true;
  };
}

// Keys typed while the work waits on the wire do not reach the dialog or box that opens next:
// Space, Enter or Escape there would close it before the user has seen it.
TEST(ConfiguratorWindow, KeysTypedDuringTheWorkDoNotReachTheNextDialog) {
  struct Case {
    const char* name;
    CommandId command;
    const char* typed_when;  // the request on the wire while the keys are typed
    Lines seen;              // the boxes and dialogs that opened, in order
  };
  const Case cases[] = {
      {"settings read", CommandId::kBasicSettings, "TXmsg", {"Basic Settings"}},
      {"Start Logging", CommandId::kStartLogging, "TXmsg", {"Logging", "Info: Logging finished"}},
      {"RF channel scan",
       CommandId::kRfChannelScan,
       "RFWtx 6: 02 09 01 00",
       {"ERROR: Cannot set RfChannel 21!", "ERROR: Error 65"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWindow w({sensor(kNear, 200)}, false, late_first_channel_change());
    w.click(CommandId::kScan);
    ASSERT_EQ(w.list().size(), 1);
    Lines seen;
    ModalScript script;
    for (size_t i = 0; i < c.seen.size(); ++i) script.then(look_and_close(&seen));
    QueuedKeys keys;
    const WhenSent typing(w, c.typed_when, [&] {
      keys.type({Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape});
    });
    w.choose(c.command);
    EXPECT_TRUE(typing.done);
    EXPECT_EQ(seen, c.seen);
    EXPECT_TRUE(script.unexpected.empty());
  }
}

// ---- the dangerous questions -------------------------------------------------------------

// A question before something that cannot be taken back answers No to Enter and to Escape: a
// key pressed by habit sends nothing. The keys go where the box puts the focus, as the user's
// do.
TEST(ConfiguratorWindow, EnterAndEscapeAnswerTheDangerousQuestionsNo) {
  struct Question {
    const char* name;
    CommandId command;
    bool broadcast;  // asked with no sensor listed and Allow BC ticked; else on a listed sensor
    std::string asked;
    Lines after;  // the boxes after the answer
  };
  const Question questions[] = {
      {"Flash Firmware to every sensor",
       CommandId::kFlashFirmware,
       true,
       "Are you sure ?: Really send Broadcast ?",
       {"Warning: Please scan devices first"}},
      {"Restart every sensor",
       CommandId::kRestart,
       true,
       "Are you sure ?: Really send Broadcast ?",
       {"Warning: Please scan devices first"}},
      {"Reset Default Settings",
       CommandId::kResetDefaults,
       false,
       "Are you sure ?: Really reset everything to default ?",
       {}},
  };
  const std::pair<const char*, QKeyCombination> keys[] = {
      {"Return", Qt::Key_Return},
      {"keypad Enter", Qt::KeypadModifier | Qt::Key_Enter},
      {"Escape", Qt::Key_Escape},
  };
  for (const Question& q : questions) {
    for (const auto& [key_name, key] : keys) {
      SCOPED_TRACE(std::string(q.name) + ", " + key_name);
      SimWindow w(q.broadcast ? std::vector<sim::SensorConfig>{}
                              : std::vector<sim::SensorConfig>{sensor(kNear, 200)},
                  /*expert=*/true);
      if (q.broadcast) {
        w.window.allow_broadcast_box()->setChecked(true);
      } else {
        w.click(CommandId::kScan);
        ASSERT_EQ(w.list().size(), 1);
      }
      const size_t requests = w.radio->requests.size();

      Lines asked, after;
      bool closed_by_key = false;
      QMessageBox::StandardButton answer = QMessageBox::NoButton;
      ModalScript script;
      script.then([&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (!box) return true;
        if (!box->isActiveWindow()) return false;  // the focus lands as it activates
        asked.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : box, key.key(), key.keyboardModifiers());
        closed_by_key = !box->isVisible();
        answer = box->standardButton(box->clickedButton());
        return true;
      });
      for (size_t i = 0; i < q.after.size(); ++i) script.then(look_and_close(&after));
      w.choose(q.command);

      EXPECT_TRUE(script.finished());
      EXPECT_TRUE(script.unexpected.empty());
      EXPECT_EQ(asked, Lines{q.asked});
      EXPECT_TRUE(closed_by_key);
      EXPECT_EQ(answer, QMessageBox::No);
      EXPECT_EQ(after, q.after);
      EXPECT_EQ(w.radio->requests.size(), requests);  // nothing went out on the radio
      EXPECT_EQ(w.list().size(), q.broadcast ? 0 : 1);
    }
  }
}

// ---- the cursor over the long operations' boxes ---------------------------------------------

// A box that a long operation opens waits for the user: it shows the arrow, not the work's wait
// cursor. When the work goes on after it (the channel scan tunes the stick back), the wait
// cursor is back; when the work is over, no cursor of ours is left.
TEST(ConfiguratorWindow, TheLongOperationsBoxesShowTheArrow) {
  struct Case {
    const char* name;
    CommandId command;
    Lines seen;                                 // caption and first line of each box
    std::vector<Qt::CursorShape> while_tuning;  // the cursor as each channel change goes out
  };
  const Case cases[] = {
      {"Flash Firmware of a missing file", CommandId::kFlashFirmware, {"ERROR: Error 1 !"}, {}},
      {"Start Logging into a folder that is not there",
       CommandId::kStartLogging,
       {"ERROR: Error 1 !"},
       {}},
      {"RF Channel Scan on a stick that confirms a channel change too late",
       CommandId::kRfChannelScan,
       {"ERROR: Cannot set RfChannel 21!", "ERROR: Error 65"},
       {Qt::WaitCursor, Qt::WaitCursor}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The program in a folder that is not there: no firmware file beside it, no folder to log
    // into.
    SimWindow w({sensor(kNear, 200)}, /*expert=*/true, late_first_channel_change(),
                "no/such/folder/");
    w.click(CommandId::kScan);
    ASSERT_EQ(w.list().size(), 1);

    Lines seen;
    std::vector<Qt::CursorShape> in_boxes;
    ModalScript script;
    for (size_t i = 0; i < c.seen.size(); ++i)
      script.then(look_and_close(&seen, [&] { in_boxes.push_back(cursor_shape()); }));
    std::vector<Qt::CursorShape> while_tuning;
    {
      const ScopedTraceSink watch([&](std::string_view line) {
        if (w.window.busy() && line.find("RFWtx 6: 02 09 01 00") != std::string_view::npos)
          while_tuning.push_back(cursor_shape());
      });
      w.choose(c.command);
    }
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(in_boxes, std::vector<Qt::CursorShape>(c.seen.size(), Qt::ArrowCursor));
    EXPECT_EQ(while_tuning, c.while_tuning);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(script.unexpected.empty());
  }
}

// The Logging dialog waits for the user's End as a box does: the arrow over it all the while the
// sensor logs, the work's wait cursor again while the run ends after End, and none of ours once
// the command is over.
TEST(ConfiguratorWindow, TheLoggingDialogShowsTheArrowAndTheEndOfTheRunTheWaitCursor) {
  SimWindow w({sensor(kNear, 200)}, /*expert=*/true);
  w.click(CommandId::kScan);
  ASSERT_EQ(w.list().size(), 1);

  std::set<Qt::CursorShape> while_logging, while_ending, in_box;
  Lines boxes;
  ModalScript script;
  script.then([&](QWidget* window) {
    auto* dialog = qobject_cast<LoggingWindow*>(window);
    if (!dialog) return true;
    while_logging.insert(cursor_shape());
    // Polled again and again while the sensor logs; End once it has logged some lines.
    w.sim.rig.clock.advance_us(100'000);
    if (dialog->lines_label()->text() == "0") return false;
    dialog->end_button()->click();
    return true;
  });
  script.then(look_and_close(&boxes, [&] { in_box.insert(cursor_shape()); }));
  {
    const ScopedTraceSink watch([&](std::string_view) {
      if (w.part(kActivityPart) == "End logging") while_ending.insert(cursor_shape());
    });
    w.choose(CommandId::kStartLogging);
  }
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(script.unexpected.empty());
  EXPECT_EQ(boxes, Lines{"Info: Logging finished"});
  EXPECT_EQ(while_logging, std::set<Qt::CursorShape>{Qt::ArrowCursor});
  EXPECT_EQ(while_ending, std::set<Qt::CursorShape>{Qt::WaitCursor});
  EXPECT_EQ(in_box, std::set<Qt::CursorShape>{Qt::ArrowCursor});
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// Types into a number dialog and presses Set / Ok or Cancel; Enter first, which must not end it.
ModalScript::Step type_and_press(const QString& keys, bool confirm, bool* enter_ignored) {
  return [=](QWidget* window) {
    auto* dialog = qobject_cast<NumberDialog*>(window);
    if (!dialog) return true;
    QTest::keyClicks(dialog->edit(), keys);
    QTest::keyClick(dialog->edit(), Qt::Key_Return);
    *enter_ignored = dialog->isVisible();
    (confirm ? dialog->confirm_button() : dialog->cancel_button())->click();
    return true;
  };
}

TEST(ConfiguratorWindow, TheAdvancedMenuUnlocksWithTheAccessCode) {
  struct Case {
    const char* name;
    QString typed;
    bool confirm;
    bool unlocked;
  };
  const Case cases[] = {
      {"the code", "518367", true, true},
      {"letters are not taken", "5a1b8c3d6e7", true, true},
      {"a wrong code", "518368", true, false},
      {"cancelled", "518367", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWindow w({});
    ModalScript script;
    bool enter_ignored = false;
    script.then(type_and_press(c.typed, c.confirm, &enter_ignored));
    w.choose(CommandId::kShowAdvanced);
    EXPECT_TRUE(enter_ignored);
    EXPECT_TRUE(script.finished());
    EXPECT_TRUE(script.unexpected.empty());
    EXPECT_EQ(w.window.menu(CommandPlace::kAdvancedMenu)->menuAction()->isEnabled(), c.unlocked);
    EXPECT_EQ(w.window.action(CommandId::kShowAdvanced)->isEnabled(), !c.unlocked);
  }
}

TEST(NumberDialogs, LookAndAnswerAsTheirTableSays) {
  struct Case {
    NumberDialogId id;
    QString typed;  // after the initial text
    std::optional<uint32_t> number;
  };
  const Case cases[] = {
      {NumberDialogId::kConfiguratorChannel, "5", 5},  // replaces the "0" it opens with
      {NumberDialogId::kSensorChannel, "45", 45},
      {NumberDialogId::kConfiguratorPin, "123456789", 1234567},  // seven characters at most
      {NumberDialogId::kSensorPin, "", std::nullopt},
      {NumberDialogId::kAdvancedCode, "12-3", 123},
  };
  QtUi ui;
  for (const Case& c : cases) {
    const NumberDialogForm& form = number_dialog(c.id);
    SCOPED_TRACE(form.title);
    ModalScript script;
    QStringList texts;
    bool defaults = true;
    bool enter_ignored = false;
    bool close_box = true;
    script.then([&](QWidget* window) {
      auto* d = qobject_cast<NumberDialog*>(window);
      if (!d) return true;
      close_box = d->windowFlags().testFlag(Qt::WindowCloseButtonHint);
      for (auto* label : d->findChildren<QLabel*>()) texts << label->text();
      if (d->box()) texts << d->box()->text() << (d->box()->isChecked() ? "ticked" : "clear");
      texts << d->confirm_button()->text() << d->cancel_button()->text();
      defaults = d->confirm_button()->isDefault() || d->confirm_button()->autoDefault() ||
                 d->cancel_button()->isDefault() || d->cancel_button()->autoDefault();
      if (d->box()) d->box()->click();
      return type_and_press(c.typed, true, &enter_ignored)(window);
    });
    const NumberDialogResult r =
        ui.run_number_dialog(form, c.id == NumberDialogId::kConfiguratorChannel ? "0" : "");
    EXPECT_EQ(texts.value(0).toStdString(), form.label);
    if (!form.box_text.empty()) {
      EXPECT_EQ(texts.value(1).toStdString(), form.box_text);
      EXPECT_EQ(texts.value(2), "clear");
    }
    EXPECT_EQ(texts.value(texts.size() - 2).toStdString(), form.confirm_text);
    EXPECT_EQ(texts.last(), "Cancel");
    EXPECT_FALSE(defaults);
    EXPECT_FALSE(close_box);
    EXPECT_TRUE(enter_ignored);
    EXPECT_EQ(r.result, kDialogConfirmed);
    EXPECT_EQ(r.entry.number, c.number);
    if (c.number && !form.box_text.empty())
      EXPECT_EQ(r.entry.box, std::optional<bool>(true));
    else
      EXPECT_EQ(r.entry.box, std::nullopt);
  }
  // Escape cancels.
  ModalScript script;
  script.then([](QWidget* window) {
    QTest::keyClick(window, Qt::Key_Escape);
    return true;
  });
  const NumberDialogResult r = ui.run_number_dialog(number_dialog(NumberDialogId::kSensorPin), "");
  EXPECT_EQ(r.result, kDialogCancelled);
  EXPECT_EQ(r.entry.number, std::nullopt);
}

// What an entry dialog's edit field showed once the dialog had opened.
struct EntryAtOpen {
  std::string text;
  std::string selected;
  bool focused = false;  // the keyboard's focus in the field
};

// Types into an entry dialog as the user does: the keys go where the focus is, not into a field
// the test picks. The focus lands when the dialog becomes the active window; until then the
// step answers false, so that the script looks again on its next poll.
bool type_at_focus(QWidget* dialog, const QLineEdit* edit, const QString& keys, EntryAtOpen* seen) {
  if (!dialog->isActiveWindow()) return false;
  seen->text = edit->text().toStdString();
  seen->selected = edit->selectedText().toStdString();
  QWidget* focus = QApplication::focusWidget();
  seen->focused = focus == edit;
  if (focus) QTest::keyClicks(focus, keys);
  return true;
}

// Set Configurator RF Channel opens on the channel in use, and a channel typed there replaces
// it: 5 typed on channel 3 tunes the stick to 5, not to 35.
TEST(ConfiguratorWindow, AChannelTypedIntoTheDialogReplacesTheOneItOpensWith) {
  SimWindow w({});
  struct Step {
    QString typed;
    std::string opens_with;
    std::string channel_part;
    int stick_index;  // channel n is index n - 1
  };
  const Step steps[] = {{"3", "0", "RF 3", 2}, {"5", "3", "RF 5", 4}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.typed.toStdString());
    ModalScript script;
    EntryAtOpen seen;
    script.then([&](QWidget* window) {
      auto* d = qobject_cast<NumberDialog*>(window);
      if (!d) return true;
      if (!type_at_focus(d, d->edit(), s.typed, &seen)) return false;
      d->confirm_button()->click();
      return true;
    });
    w.choose(CommandId::kSetConfiguratorChannel);
    EXPECT_TRUE(script.finished());
    EXPECT_TRUE(script.unexpected.empty());
    EXPECT_EQ(seen.text, s.opens_with);
    EXPECT_EQ(seen.selected, s.opens_with);
    EXPECT_TRUE(seen.focused);
    EXPECT_EQ(w.part(kChannelPart).toStdString(), s.channel_part);
    EXPECT_EQ(w.part(kActivityPart), "RF set.");
    EXPECT_EQ(w.sim.rig.stick.channel(), s.stick_index);
  }
}

// Every entry dialog -- the number dialogs and the text dialog -- opens with its text selected
// and the focus in it, so that typing replaces what it opened with, as in a Windows dialog.
TEST(EntryDialogs, OpenWithTheirTextSelectedSoThatTypingReplacesIt) {
  QtUi ui;
  for (const NumberDialogForm& form : kNumberDialogs) {
    SCOPED_TRACE(form.title);
    ModalScript script;
    EntryAtOpen seen;
    script.then([&](QWidget* window) {
      auto* d = qobject_cast<NumberDialog*>(window);
      if (!d) return true;
      if (!type_at_focus(d, d->edit(), "7", &seen)) return false;
      d->confirm_button()->click();
      return true;
    });
    const NumberDialogResult r = ui.run_number_dialog(form, "12");
    EXPECT_TRUE(script.unexpected.empty());
    EXPECT_EQ(seen.text, "12");
    EXPECT_EQ(seen.selected, "12");
    EXPECT_TRUE(seen.focused);
    EXPECT_EQ(r.result, kDialogConfirmed);
    EXPECT_EQ(r.entry.number, std::optional<uint32_t>(7));
  }

  SCOPED_TRACE("Site Name");
  ModalScript script;
  EntryAtOpen seen;
  script.then([&](QWidget* window) {
    auto* d = qobject_cast<QInputDialog*>(window);
    if (!d) return true;
    if (!type_at_focus(d, d->findChild<QLineEdit*>(), "south-yard", &seen)) return false;
    d->accept();
    return true;
  });
  const std::optional<std::string> name =
      ui.ask_text({std::string(kSiteNameTitle), std::string(kSiteNameLabel), "north-yard"});
  EXPECT_TRUE(script.unexpected.empty());
  EXPECT_EQ(seen.text, "north-yard");
  EXPECT_EQ(seen.selected, "north-yard");
  EXPECT_TRUE(seen.focused);
  EXPECT_EQ(name, std::optional<std::string>("south-yard"));
}

TEST(ConfiguratorWindow, AboutAndTheFileDialogsShowWhatTheySay) {
  SimWindow w({});
  const std::string firmware_before = w.model.firmware_file_path();
  const std::string log_before = w.model.log_file_path();
  ModalScript script;
  QStringList about;
  script.then([&](QWidget* window) {
    about << window->windowTitle();
    for (auto* g : window->findChildren<QGroupBox*>()) about << g->title();
    for (auto* l : window->findChildren<QLabel*>()) about << l->text();
    QTest::keyClick(window, Qt::Key_Return);  // OK is the default button
    return true;
  });
  struct SeenFileDialog {
    QStringList filters;
    QString suffix;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode accept = QFileDialog::AcceptOpen;
    bool confirm_overwrite = false;
    QString file;
  };
  SeenFileDialog firmware, log;
  auto look_and_cancel = [](SeenFileDialog* seen) {
    return [seen](QWidget* window) {
      auto* d = qobject_cast<QFileDialog*>(window);
      if (!d) return true;
      seen->filters = d->nameFilters();
      seen->suffix = d->defaultSuffix();
      seen->mode = d->fileMode();
      seen->accept = d->acceptMode();
      seen->confirm_overwrite = !d->testOption(QFileDialog::DontConfirmOverwrite);
      seen->file = QFileInfo(d->selectedFiles().value(0)).fileName();
      d->reject();
      return true;
    };
  };
  script.then(look_and_cancel(&firmware)).then(look_and_cancel(&log));
  w.choose(CommandId::kAbout);
  w.choose(CommandId::kSelectFirmwareFile);
  w.model.dispatch(CommandId::kSelectLogFile);  // its menu is locked; the dialog is the point

  EXPECT_EQ(about,
            (QStringList{"About", "About this program...", "qor.vemo Configurator\n\nV1.4, 2023"}));
  EXPECT_EQ(firmware.filters, QStringList{"Firmware Files (*.vfw)"});
  EXPECT_EQ(firmware.suffix, "vfw");
  EXPECT_EQ(firmware.mode, QFileDialog::ExistingFile);
  EXPECT_EQ(firmware.accept, QFileDialog::AcceptOpen);
  EXPECT_EQ(firmware.file, "APP_QOR_VEMO.vfw");
  EXPECT_EQ(log.filters, (QStringList{"Text Files (*.txt)", "All Files (*.*)"}));
  EXPECT_EQ(log.suffix, "txt");
  EXPECT_EQ(log.accept, QFileDialog::AcceptSave);
  EXPECT_TRUE(log.confirm_overwrite);
  EXPECT_EQ(log.file, "qorlog_20240307.txt");
  // Cancelled: the paths stay.
  EXPECT_EQ(w.model.firmware_file_path(), firmware_before);
  EXPECT_EQ(w.model.log_file_path(), log_before);
  EXPECT_TRUE(script.unexpected.empty());
}

// ---- the record ------------------------------------------------------------------------------

TEST(ConfiguratorWindow, HistoryShowsTheSelectedSensorsEventsNewestLastAndSiteNameTitlesIt) {
  FixedRecord record;
  for (int i = 0; i < 40; ++i)
    record.rows.push_back({"2026-12-16T01:49:" + std::to_string(10 + i) + "Z", "-", "seen",
                           "RSSI " + std::to_string(i)});
  record.rows.push_back({"2026-12-16T01:50:00Z", "north-yard", "settings-read", "basic part read"});
  SimWindow w({sensor(kNear, 200), sensor(kFar, 90)}, false, {}, "", &record);
  EXPECT_TRUE(w.window.menu(CommandPlace::kRecordMenu)->menuAction()->isEnabled());
  EXPECT_FALSE(w.window.action(CommandId::kHistory)->isEnabled());
  w.click(CommandId::kScan);
  EXPECT_EQ(record.counter.scans, 1);
  w.select_line(1);

  ModalScript script;
  QString title;
  QStringList headers;
  std::vector<QStringList> rows;
  bool last_row_in_view = false;
  script.then([&](QWidget* window) {
    auto* table = window->findChild<QTableWidget*>();
    if (!table) return true;
    title = window->windowTitle();
    for (int c = 0; c < table->columnCount(); ++c)
      headers << table->horizontalHeaderItem(c)->text();
    for (int r = 0; r < table->rowCount(); ++r) {
      QStringList cells;
      for (int c = 0; c < table->columnCount(); ++c) cells << table->item(r, c)->text();
      rows.push_back(cells);
    }
    const QRect last = table->visualItemRect(table->item(table->rowCount() - 1, 0));
    last_row_in_view = table->viewport()->rect().contains(last);
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QTest::keyClick(window, Qt::Key_Return);  // Close is the default button
    return true;
  });
  w.choose(CommandId::kHistory);
  EXPECT_EQ(record.asked, std::vector<uint32_t>{kFar});
  EXPECT_EQ(title, "History of kervan Sensor [cafe0001]");
  EXPECT_EQ(headers, (QStringList{"Time", "Site", "Kind", "What"}));
  ASSERT_EQ(rows.size(), 41u);
  EXPECT_EQ(rows[0], (QStringList{"2026-12-16T01:49:10Z", "-", "seen", "RSSI 0"}));
  EXPECT_EQ(rows[40], (QStringList{"2026-12-16T01:50:00Z", "north-yard", "settings-read",
                                   "basic part read"}));
  EXPECT_TRUE(last_row_in_view);

  // Site Name: the text dialog starts empty; OK takes the name into the title and the record.
  script.then([&](QWidget* window) {
    auto* input = qobject_cast<QInputDialog*>(window);
    if (!input) return true;
    EXPECT_EQ(input->windowTitle(), "Site Name");
    EXPECT_EQ(input->textValue(), "");
    input->setTextValue("north-yard");
    input->accept();
    return true;
  });
  w.choose(CommandId::kSiteName);
  EXPECT_EQ(w.window.windowTitle(), "qor.vemo Configurator - north-yard");
  EXPECT_EQ(record.site, "north-yard");
  EXPECT_TRUE(script.unexpected.empty()) << script.unexpected.front();
}

// The Commissioning Report's save dialog offers the formats the record writes, PDF first where
// it can; the suffix follows the filter chosen, and a name typed without one gets it.
TEST(ConfiguratorWindow, TheReportDialogOffersTheRecordsFormatsAndAddsTheChosenSuffix) {
  FixedRecord record;  // writes HTML and CSV, as the Windows build does
  SimWindow w({sensor(kNear, 200)}, false, {}, "", &record);
  EXPECT_TRUE(w.window.action(CommandId::kCommissioningReport)->isEnabled());
  EXPECT_FALSE(w.window.action(CommandId::kUndoLastChange)->isEnabled());
  QTemporaryDir folder;
  const QString dir = folder.path();

  ModalScript script;
  QStringList filters;
  QString title, suffix_at_start, suffix_after;
  bool confirm_overwrite = false;
  script.then([&](QWidget* window) {
    auto* d = qobject_cast<QFileDialog*>(window);
    if (!d) return true;
    title = d->windowTitle();
    filters = d->nameFilters();
    suffix_at_start = d->defaultSuffix();
    confirm_overwrite = d->acceptMode() == QFileDialog::AcceptSave &&
                        !d->testOption(QFileDialog::DontConfirmOverwrite);
    auto* types = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    if (types) {
      types->setFocus();
      QTest::keyClick(types, Qt::Key_Down);  // the user picks the CSV table
    }
    suffix_after = d->defaultSuffix();
    d->setDirectory(dir);
    return accept_file(d, QStringLiteral("cert"));  // Save, as the button does
  });
  script.answer();
  w.choose(CommandId::kCommissioningReport);
  EXPECT_EQ(title, "Commissioning Report");
  EXPECT_EQ(filters, (QStringList{"HTML page (*.html)", "CSV table (*.csv)"}));
  EXPECT_EQ(suffix_at_start, "html");
  EXPECT_EQ(suffix_after, "csv");
  EXPECT_TRUE(confirm_overwrite);
  const std::string path = (dir + "/cert.csv").toStdString();
  EXPECT_EQ(record.reports, std::vector<std::string>{" " + path});
  EXPECT_EQ(script.boxes, std::vector<std::string>{"Info: The commissioning report of every site "
                                                   "is written to " +
                                                   path + ": No sensor in this selection."});
  EXPECT_TRUE(script.unexpected.empty()) << script.unexpected.front();
}

// ---- keys, closing, accessibility ------------------------------------------------------------

TEST(ConfiguratorWindow, EnterAndEscapeLeaveTheWindowOpenAndDoNothing) {
  SimWindow w({sensor(kNear, 200)});
  w.click(CommandId::kScan);
  const size_t requests = w.radio->requests.size();
  for (QWidget* focus : std::initializer_list<QWidget*>{w.window.button(CommandId::kScan),
                                                        w.window.button(CommandId::kIdentifyButton),
                                                        w.window.sensor_list()}) {
    focus->setFocus();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
      QTest::keyClick(focus, key);
      QCoreApplication::processEvents();
      EXPECT_TRUE(w.window.isVisible());
    }
  }
  EXPECT_EQ(w.radio->requests.size(), requests);
  EXPECT_EQ(w.part(kActivityPart), "Done");
}

TEST(ConfiguratorWindow, AltKeysThatAButtonSharesWithAMenuPressTheButton) {
  SimWindow w({sensor(kNear, 200)});
  ModalScript script;  // a settings dialog or a menu would show up here
  auto press = [&](Qt::Key key) {
    QTest::keyClick(&w.window, key, Qt::AltModifier);
    QTest::qWait(250);  // a button pressed by its key clicks once it has shown itself down
  };
  press(Qt::Key_S);
  EXPECT_EQ(w.list().size(), 1);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  press(Qt::Key_C);
  EXPECT_EQ(w.list().size(), 0);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  // With the sensor buttons shown "Basic &Settings" claims Alt+S too: it still scans.
  press(Qt::Key_S);
  ASSERT_EQ(w.list().size(), 1);
  const size_t requests = w.radio->requests.size();
  press(Qt::Key_S);
  EXPECT_GT(w.radio->requests.size(), requests);
  EXPECT_EQ(w.list().size(), 1);
  EXPECT_TRUE(script.unexpected.empty());
  // Alt+I is the Identify button's alone.
  press(Qt::Key_I);
  EXPECT_EQ(w.sent_to(0x05).size(), size_t(1));
}

TEST(ConfiguratorWindow, TheCloseBoxAndExitEndIt_ButNotDuringALongOperation) {
  SimWindow w({});
  w.window.set_busy(true);
  EXPECT_FALSE(w.window.close());
  EXPECT_TRUE(w.window.isVisible());
  w.window.set_busy(false);
  EXPECT_TRUE(w.window.close());
  EXPECT_FALSE(w.window.isVisible());

  SimWindow x({});
  x.choose(CommandId::kExit);
  EXPECT_TRUE(x.window.isVisible());  // once the command has returned
  EXPECT_TRUE(QTest::qWaitFor([&] { return !x.window.isVisible(); }, 2000));
}

// ---- accessibility ---------------------------------------------------------------------------

// What assistive technology reads for a widget: its name, or another of its texts.
std::string accessible(QWidget* w, QAccessible::Text text = QAccessible::Name) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a ? a->text(text).toStdString() : std::string();
}

// The text a sighted user reads on a widget (the "&" of a mnemonic is not read); none for a
// widget that shows no text of its own, such as an edit field, a list or an empty label.
std::optional<QString> shown_text(const QWidget* w) {
  QString text;
  bool mnemonic = true;
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    text = label->text();
    mnemonic = label->buddy() != nullptr;
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
    text = button->text();
  } else if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
    text = group->title();
  }
  if (mnemonic) text.remove('&');
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// Qt's own helpers, which Qt names: the menu bar's overflow button and menu, a drop-down list's
// popup, a table's headers and corner button (read out with the table's cells).
bool qt_helper(const QWidget* w) {
  auto* bar = qobject_cast<QMenuBar*>(w->parent());
  if (auto* m = qobject_cast<const QMenu*>(w);
      m && bar && !bar->actions().contains(m->menuAction()))
    return true;
  for (const QObject* o = w; o; o = o->parent())
    if (o->objectName().startsWith("qt_") ||
        (o != w && (qobject_cast<const QComboBox*>(o) || qobject_cast<const QTableView*>(o))))
      return true;
  return false;
}

// Every widget of a window that shows a text is named by that very text, so that a screen
// reader says what a sighted user reads; every control that shows none (an edit field, a list,
// a check box without a caption, a menu) has a name of its own. One line per widget that fails.
Lines accessibility_faults(QWidget* top) {
  Lines faults;
  for (QWidget* w : top->findChildren<QWidget*>()) {
    const std::string name = accessible(w);
    const std::string what =
        w->metaObject()->className() + std::string(" ") + w->objectName().toStdString();
    if (const auto shown = shown_text(w)) {
      if (name != shown->toStdString())
        faults.push_back(what + " shows \"" + shown->toStdString() + "\", named \"" + name + "\"");
      continue;
    }
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                         qobject_cast<QAbstractItemView*>(w) || qobject_cast<QComboBox*>(w) ||
                         qobject_cast<QMenu*>(w);
    if (control && !qt_helper(w) && name.empty()) faults.push_back(what + " has no name");
  }
  return faults;
}

// The status parts say their values: the port, the PIN state, the channel, the activity and
// the detail, each as it shows now; what a part is is its description.
TEST(ConfiguratorWindow, TheStatusPartsAreNamedByTheValuesTheyShow) {
  SimWindow w({});
  struct Case {
    StatusPart part;
    const char* description;
    const char* later;  // a text the part shows later
  };
  const Case cases[] = {
      {kPortPart, "Status: port", nullptr},
      {kPinPart, "Status: PIN", "Pin"},
      {kChannelPart, "Status: channel", "RF 7"},
      {kActivityPart, "Status: activity", "Scanning"},
      {kDetailPart, "Status: detail", "Checking RF channel 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    QLabel* label = w.window.status_label(c.part);
    EXPECT_FALSE(label->text().isEmpty());
    EXPECT_EQ(accessible(label), label->text().toStdString());
    EXPECT_EQ(accessible(label, QAccessible::Description), c.description);
    if (!c.later) continue;
    w.ui.set_status(c.part, c.later);
    EXPECT_EQ(accessible(label), c.later);
  }
}

// Every window and dialog of the configurator, walked widget by widget (accessibility_faults).
TEST(ConfiguratorWindow, EveryTextIsTheAccessibleNameOfItsControl) {
  SimWindow w({sensor(kNear, 200)}, /*expert=*/true);
  w.click(CommandId::kScan);  // the sensor buttons show, the list has a line
  ASSERT_EQ(w.list().size(), 1);
  std::map<QString, Lines> faults;
  faults[w.window.windowTitle()] = accessibility_faults(&w.window);

  // The About box and a message box exist only while they run.
  ModalScript script;
  auto walk_and_close = [&](QWidget* window) {
    faults[window->windowTitle()] = accessibility_faults(window);
    static_cast<QDialog*>(window)->done(QDialog::Accepted);
    return true;
  };
  script.then(walk_and_close).then(walk_and_close);
  w.choose(CommandId::kAbout);
  w.ui.message_box("Error 41 with action", "ERROR", BoxIcon::None, BoxButtons::Ok);

  struct QuietRun final : LoggingDialog {
    void on_open() override {}
    bool on_timer(uint32_t) override { return false; }
    void on_end() override {}
    unsigned shown_lines() const override { return 0; }
    unsigned lines() const override { return 0; }
    std::string_view log_path() const override { return {}; }
    void idle(uint32_t) override {}
    bool ended() const override { return false; }
  } quiet;
  std::vector<std::unique_ptr<QDialog>> dialogs;
  dialogs.push_back(std::make_unique<LoggingWindow>(quiet, &w.window));
  for (const NumberDialogForm& form : kNumberDialogs)
    dialogs.push_back(std::make_unique<NumberDialog>(form, "12", &w.window));
  StickSession& session = w.sim.session;
  dialogs.push_back(make_basic_settings_dialog(&w.window, session, session.device_list.records[0]));
  dialogs.push_back(
      make_advanced_settings_dialog(&w.window, session, session.device_list.records[0]));
  struct StillSite final : SiteDialog {
    SiteView shown{"Site - plan.csv",
                   {{{"2", "0012ab34", "pole 1", "0", "found", "200", "4.5.6_313", ""},
                     SiteRowColour::kFound}},
                   {"Not in the plan: cafe0001 on channel 0, RSSI 90, firmware 4.5.6_313"},
                   "1 of 1 rows at their target, 0 differ, 0 missing"};
    const SiteView& view() const override { return shown; }
    void check() override {}
    void run(const SiteRunChoice&) override {}
  } site;
  dialogs.push_back(std::make_unique<SiteWindow>(site, &w.window));
  static_cast<SiteWindow*>(dialogs.back().get())->show_view(site.shown);
  for (const auto& d : dialogs) faults[d->windowTitle()] = accessibility_faults(d.get());

  const QStringList windows = {
      "qor.vemo Configurator",
      "About",
      "ERROR",
      "Logging",
      "Set Configurator RF Channel",
      "Set RF Channel",
      "Set Configurator Pin Code",
      "Set Pin Code",
      "Show Advanced",
      "Basic Settings",
      "Advanced Settings",
      "Site - plan.csv",
  };
  for (const QString& title : windows) {
    ASSERT_TRUE(faults.count(title)) << title.toStdString();
    EXPECT_EQ(faults[title], Lines{}) << title.toStdString();
  }
  EXPECT_TRUE(script.unexpected.empty());
}

}  // namespace
}  // namespace qv
