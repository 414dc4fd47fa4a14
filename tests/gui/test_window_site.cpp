// The "Si&te" popup with its real widgets: a plan in a folder of the test's own opened into the
// Site dialog, checked and run against the simulated sensors in virtual time, recording into a
// ledger file of the test's own (the record the program opens, open_site_record).
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "firmware/firmware.h"
#include "gui/modal_script.h"
#include "gui/sim_window.h"
#include "gui/site_dialog.h"
#include "site/window_site.h"
#include "support/firmware_image.h"
#include "support/temp_folder.h"

namespace qv {
namespace {

using gui_test::accept_file;
using gui_test::ModalScript;
using gui_test::sensor;
using gui_test::SimWindow;
using Lines = std::vector<std::string>;

constexpr uint32_t kAtTarget = 0x0012AB34;  // holds the profile already
constexpr uint32_t kDiffers = 0xCAFE0001;   // its right sensitivity differs from the profile
constexpr uint32_t kDiffersToo = 0xCAFE0002;

// The test sensors run 4.5.6_313 and hold right sensitivity 8; the profile asks for 8.
sim::SensorConfig differing(uint32_t address) {
  sim::SensorConfig c = sensor(address, 90);
  c.settings.right_sensitivity = 5;
  return c;
}

// A folder with the plan's profile and firmware, and the ledger the window records into.
class SiteFolder {
 public:
  SiteFolder() {
    std::ofstream(folder_.file("profile.json"))
        << R"({"format": "qorvemo-profile", "version": 1, "basic": {"right_sensitivity": 8}})";
    test::write_valid_image(folder_.file("firmware.vfw"), 4);
    record_ = open_site_record(
        {folder_.file("ledger.db"), [](const std::string& text) { ADD_FAILURE() << text; }});
  }
  // A plan of these rows (address and name), all on channel 0 with the profile and the
  // firmware the sensors run; its path.
  std::string plan(const std::vector<std::pair<std::string, std::string>>& rows) {
    const std::string path = folder_.file("plan.csv");
    std::ofstream out(path);
    out << "address,name,channel,profile,firmware,version\n";
    for (const auto& [address, name] : rows)
      out << address << ',' << name << ",0,profile.json,firmware.vfw,4.5.6_313\n";
    return path;
  }
  std::string file(const std::string& name) const { return folder_.file(name); }
  RecordAccess* record() const { return record_.get(); }

 private:
  test::TempFolder folder_;
  std::unique_ptr<RecordAccess> record_;
};

// What the Site dialog showed at one moment: each row's cells and background, the lines below
// the table, and the buttons that took input.
struct SiteShown {
  QString title;
  std::vector<QStringList> rows;
  std::vector<uint32_t> colours;  // 0xRRGGBB
  QString unplanned;
  QString summary;
  QStringList enabled;
};

SiteShown shown(const SiteWindow& d) {
  SiteShown s;
  s.title = d.windowTitle();
  const QTableWidget* t = d.table();
  for (int r = 0; r < t->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < t->columnCount(); ++c) cells << t->item(r, c)->text();
    s.rows.push_back(cells);
    s.colours.push_back(t->item(r, 0)->background().color().rgb() & 0xFFFFFF);
  }
  s.unplanned = d.unplanned_label()->isVisibleTo(&d) ? d.unplanned_label()->text() : QString();
  s.summary = d.summary_label()->text();
  for (int b = 0; b < SiteWindow::kButtons; ++b)
    if (d.button(SiteWindow::Button(b))->isEnabled())
      s.enabled << d.button(SiteWindow::Button(b))->text();
  return s;
}

// A click as the platform delivers one: it waits in the application's queue until the queue is
// read.
void queue_click(QWidget* target) {
  const QPointF at = target->rect().center();
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    QCoreApplication::postEvent(
        target, new QMouseEvent(type, at, target->mapToGlobal(at), Qt::LeftButton,
                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                Qt::NoModifier));
}

// Runs act once, when the watched widget is disabled: the moment work has begun.
class WhenDisabled final : public QObject {
 public:
  WhenDisabled(QWidget* watched, std::function<void()> act) : act_(std::move(act)) {
    watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (act_ && event->type() == QEvent::EnabledChange &&
        !static_cast<QWidget*>(watched)->isEnabled())
      std::exchange(act_, nullptr)();
    return false;
  }

 private:
  std::function<void()> act_;
};

// The file dialog of Open Site Plan: its title and filters kept, this file chosen.
ModalScript::Step choose_plan(const std::string& path, QString* title, QStringList* filters) {
  return [=](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    if (!d) return true;
    *title = d->windowTitle();
    *filters = d->nameFilters();
    return accept_file(d, QString::fromStdString(path));
  };
}

// Presses the Site dialog's buttons in order, each once the work of the one before is over,
// answers the run's question Yes (kept in boxes), keeps what the dialog showed when it opened
// and after each press, then presses Close. opened sees the dialog first.
class SiteDriver {
 public:
  explicit SiteDriver(std::vector<SiteWindow::Button> presses) : presses_(std::move(presses)) {}

  std::function<void(SiteWindow&)> opened;
  std::function<void(size_t press)> pressed;  // after each press's work
  std::vector<SiteShown> seen;
  Lines boxes;
  bool stayed_open = true;  // Close was the only way out

  ModalScript::Step step() {
    return [this](QWidget* w) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        boxes.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
        box->button(QMessageBox::Yes)->click();
        return false;
      }
      auto* d = qobject_cast<SiteWindow*>(w);
      if (!d) return true;
      if (working_) return false;
      if (seen.empty()) {
        seen.push_back(shown(*d));
        if (opened) opened(*d);
      }
      if (next_ == presses_.size()) {
        stayed_open = d->isVisible();
        QTest::mouseClick(d->button(SiteWindow::kClose), Qt::LeftButton);
        return true;
      }
      QPushButton* b = d->button(presses_[next_++]);
      working_ = true;
      // The press runs its work in a loop nested in this timer's: the script keeps polling.
      QTimer::singleShot(0, d, [this, d, b] {
        QTest::mouseClick(b, Qt::LeftButton);
        seen.push_back(shown(*d));
        if (pressed) pressed(seen.size() - 2);
        working_ = false;
      });
      return false;
    };
  }

 private:
  std::vector<SiteWindow::Button> presses_;
  size_t next_ = 0;
  bool working_ = false;
};

const QStringList kPlannedRow1 = {"2", "0012ab34", "pole 1", "0", "", "", "", ""};

constexpr uint32_t kPlannedRgb = 0xFFFFFF;
constexpr uint32_t kFoundRgb = site_row_rgb(SiteRowColour::kFound);
constexpr uint32_t kMissingRgb = site_row_rgb(SiteRowColour::kMissing);
constexpr uint32_t kDiffersRgb = site_row_rgb(SiteRowColour::kDiffers);
constexpr uint32_t kDoneRgb = site_row_rgb(SiteRowColour::kDone);
constexpr uint32_t kFailedRgb = site_row_rgb(SiteRowColour::kFailed);

// Open Site Plan shows the plan's rows, none checked; Check colours them found, differs and
// missing and names the sensor the plan does not; nothing is written.
TEST(SitePopup, OpensAPlanAndItsCheckColoursTheRows) {
  SiteFolder folder;
  SimWindow w({sensor(kAtTarget, 200), differing(kDiffers), sensor(0x0BEEF001, 60)}, false, {}, "",
              folder.record());
  EXPECT_TRUE(w.window.menu(CommandPlace::kSiteMenu)->menuAction()->isEnabled());
  const std::string plan =
      folder.plan({{"0012ab34", "pole 1"}, {"cafe0001", "pole 2"}, {"0bad0001", "pole 3"}});

  QString title;
  QStringList filters;
  SiteDriver site({SiteWindow::kCheck});
  // Clicks on Run and Check made while the check works wait in the queue: they are dropped,
  // not run once it is over.
  std::unique_ptr<WhenDisabled> clicks;
  site.opened = [&](SiteWindow& d) {
    clicks = std::make_unique<WhenDisabled>(d.button(SiteWindow::kRun), [&d] {
      queue_click(d.button(SiteWindow::kRun));
      queue_click(d.button(SiteWindow::kCheck));
    });
  };
  ModalScript script;
  script.then(choose_plan(plan, &title, &filters)).then(site.step());
  w.choose(CommandId::kOpenSitePlan);
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(script.unexpected.empty()) << script.unexpected.front();
  EXPECT_EQ(site.boxes, Lines{});  // no run asked about
  EXPECT_EQ(w.scans(), 1);
  EXPECT_EQ(title, "Open Site Plan");
  EXPECT_EQ(filters, (QStringList{"Site plan (*.csv *.json)", "CSV table (*.csv)",
                                  "JSON document (*.json)"}));

  ASSERT_EQ(site.seen.size(), 2u);
  const SiteShown& opened = site.seen[0];
  EXPECT_EQ(opened.title, "Site - plan.csv");
  ASSERT_EQ(opened.rows.size(), 3u);
  EXPECT_EQ(opened.rows[0], kPlannedRow1);
  EXPECT_EQ(opened.colours, (std::vector<uint32_t>{kPlannedRgb, kPlannedRgb, kPlannedRgb}));
  EXPECT_EQ(opened.summary, "3 sensors on 1 channel, not checked yet");
  EXPECT_EQ(opened.enabled, (QStringList{"&Check", "&Dry Run", "&Run", "Close"}));

  const SiteShown& checked = site.seen[1];
  ASSERT_EQ(checked.rows.size(), 3u);
  EXPECT_EQ(checked.colours, (std::vector<uint32_t>{kFoundRgb, kDiffersRgb, kMissingRgb}));
  EXPECT_EQ(checked.rows[0].mid(4, 2), (QStringList{"found", "200"}));
  EXPECT_EQ(checked.rows[1].mid(4, 2), (QStringList{"differs", "90"}));
  EXPECT_TRUE(checked.rows[1][7].contains("right_sensitivity")) << checked.rows[1][7].toStdString();
  EXPECT_EQ(checked.rows[2].mid(4, 2), (QStringList{"missing", "-"}));
  EXPECT_TRUE(checked.unplanned.startsWith("Not in the plan: 0beef001 on channel 0, RSSI 60"))
      << checked.unplanned.toStdString();
  EXPECT_EQ(checked.summary,
            "1 of 3 rows at their target, 1 differ, 1 missing, 1 sensor not in the plan");
  EXPECT_EQ(checked.enabled, (QStringList{"&Check", "&Dry Run", "&Run", "Close"}));
  EXPECT_TRUE(w.sent_to(0x0C).empty());  // nothing written
  EXPECT_EQ(w.radio->sensor(kDiffers).settings_writes(), 0u);
  EXPECT_FALSE(w.window.busy());
}

// Run asks first; answered Yes it brings the rows found to their targets (the differing one
// written) and ends the missing one failed. A dry run before it only says what it would do.
TEST(SitePopup, RunEndsEachRowDoneOrFailed) {
  SiteFolder folder;
  SimWindow w({sensor(kAtTarget, 200), differing(kDiffers)}, false, {}, "", folder.record());
  const std::string plan =
      folder.plan({{"0012ab34", "pole 1"}, {"cafe0001", "pole 2"}, {"0bad0001", "pole 3"}});
  QString title;
  QStringList filters;
  SiteDriver site({SiteWindow::kDryRun, SiteWindow::kRun});
  unsigned writes_after_dry_run = 99;
  site.pressed = [&](size_t press) {
    if (press == 0) writes_after_dry_run = w.radio->sensor(kDiffers).settings_writes();
  };
  ModalScript script;
  script.then(choose_plan(plan, &title, &filters)).then(site.step());
  w.choose(CommandId::kOpenSitePlan);
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(script.unexpected.empty()) << script.unexpected.front();
  EXPECT_EQ(site.boxes, Lines{"Site: " + site_run_question(3)});  // Run's, not Dry Run's

  ASSERT_EQ(site.seen.size(), 3u);
  // The dry run says what it would do and writes nothing.
  const SiteShown& dry = site.seen[1];
  ASSERT_EQ(dry.rows.size(), 3u);
  EXPECT_EQ(dry.colours, (std::vector<uint32_t>{kDoneRgb, kDiffersRgb, kFailedRgb}));
  EXPECT_EQ(dry.rows[1][4], "would change");
  EXPECT_EQ(writes_after_dry_run, 0u);

  const SiteShown& ran = site.seen[2];
  ASSERT_EQ(ran.rows.size(), 3u);
  EXPECT_EQ(ran.colours, (std::vector<uint32_t>{kDoneRgb, kDoneRgb, kFailedRgb}));
  EXPECT_EQ(ran.rows[0][4], "done");
  EXPECT_EQ(ran.rows[1][4], "done");
  EXPECT_EQ(ran.rows[2][4], "failed");
  EXPECT_FALSE(ran.rows[2][7].isEmpty());  // the reason
  EXPECT_EQ(w.radio->sensor(kDiffers).settings().right_sensitivity, 8);
  EXPECT_EQ(w.radio->sensor(kAtTarget).settings_writes(), 0u);
  EXPECT_EQ(ran.enabled, (QStringList{"&Check", "&Dry Run", "&Run", "Close"}));
}

// Stop pressed while the first sensor is worked on ends the run once that sensor is done: the
// next sensors are not touched and their rows stay as they were. Meanwhile only Stop took
// input: Escape and the close box left the dialog open.
TEST(SitePopup, StopEndsTheRunBetweenSensors) {
  SiteFolder folder;
  SimWindow w({differing(kDiffers), differing(kDiffersToo), differing(0xCAFE0003)}, false, {}, "",
              folder.record());
  const std::string plan =
      folder.plan({{"cafe0001", "pole 1"}, {"cafe0002", "pole 2"}, {"cafe0003", "pole 3"}});
  QString title;
  QStringList filters;
  SiteDriver site({SiteWindow::kRun});
  std::optional<SiteShown> at_stop;
  bool open_after_escape = false;
  site.opened = [&](SiteWindow& d) {
    QObject::connect(d.table()->model(), &QAbstractItemModel::dataChanged, &d, [&] {
      if (at_stop || d.table()->item(0, 4)->text() != "working") return;
      at_stop = shown(d);
      QTest::keyClick(&d, Qt::Key_Escape);
      d.close();
      open_after_escape = d.isVisible();
      queue_click(d.button(SiteWindow::kStop));  // served while the run goes on
    });
  };
  ModalScript script;
  script.then(choose_plan(plan, &title, &filters)).then(site.step());
  w.choose(CommandId::kOpenSitePlan);
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(script.unexpected.empty()) << script.unexpected.front();

  ASSERT_TRUE(at_stop);
  EXPECT_EQ(at_stop->enabled, QStringList{"&Stop"});
  EXPECT_TRUE(open_after_escape);
  ASSERT_EQ(site.seen.size(), 2u);
  const SiteShown& stopped = site.seen[1];
  EXPECT_EQ(stopped.colours, (std::vector<uint32_t>{kDoneRgb, kPlannedRgb, kPlannedRgb}));
  EXPECT_TRUE(stopped.summary.endsWith("(stopped)")) << stopped.summary.toStdString();
  EXPECT_EQ(w.radio->sensor(kDiffers).settings().right_sensitivity, 8);
  EXPECT_EQ(w.radio->sensor(kDiffersToo).settings_writes(), 0u);
  EXPECT_EQ(w.radio->sensor(0xCAFE0003).settings_writes(), 0u);
  EXPECT_TRUE(site.stayed_open);
}

// The "Broadcast where safe" box is off when the dialog opens; clicked, Run sends the image to
// the two sensors that run old firmware once, by broadcast, and their rows say so. The sensor
// at its target is not flashed; every one ends on its planned channel. While the run goes on,
// the box takes no input.
TEST(SitePopup, RunWithTheBroadcastBoxTicksSendsTheImageByBroadcast) {
  constexpr uint32_t kOld = 0xCAFE0001, kOldToo = 0xCAFE0002;
  const auto old = [](uint32_t address) {
    sim::SensorConfig c = sensor(address, 90);
    c.firmware = 0x040505;
    c.build = 300;
    c.images = {{std::nullopt, 0x040506, 313}};  // what the plan's image runs as
    return c;
  };
  SiteFolder folder;
  SimWindow w({sensor(kAtTarget, 200), old(kOld), old(kOldToo)}, false, {}, "", folder.record());
  const std::string plan =
      folder.plan({{"0012ab34", "pole 1"}, {"cafe0001", "pole 2"}, {"cafe0002", "pole 3"}});
  QString title;
  QStringList filters;
  SiteDriver site({SiteWindow::kRun});
  std::optional<bool> ticked_at_open, box_enabled_while_running;
  site.opened = [&](SiteWindow& d) {
    ticked_at_open = d.broadcast_box()->isChecked();
    QTest::mouseClick(d.broadcast_box(), Qt::LeftButton);
    QObject::connect(d.table()->model(), &QAbstractItemModel::dataChanged, &d, [&] {
      if (!box_enabled_while_running && d.running())
        box_enabled_while_running = d.broadcast_box()->isEnabled();
    });
  };
  ModalScript script;
  script.then(choose_plan(plan, &title, &filters)).then(site.step());
  w.choose(CommandId::kOpenSitePlan);
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(script.unexpected.empty()) << script.unexpected.front();
  EXPECT_EQ(site.boxes, Lines{"Site: " + site_run_question(3)});
  EXPECT_EQ(ticked_at_open, false);
  EXPECT_EQ(box_enabled_while_running, false);

  ASSERT_EQ(site.seen.size(), 2u);
  const SiteShown& ran = site.seen[1];
  ASSERT_EQ(ran.rows.size(), 3u);
  EXPECT_EQ(ran.colours, (std::vector<uint32_t>{kDoneRgb, kDoneRgb, kDoneRgb}));
  EXPECT_FALSE(ran.rows[0][7].contains("broadcast")) << ran.rows[0][7].toStdString();
  for (const int r : {1, 2})
    EXPECT_TRUE(ran.rows[r][7].endsWith(" [broadcast]")) << ran.rows[r][7].toStdString();
  // The blocks went out by broadcast, none addressed.
  EXPECT_FALSE(w.radio->broadcasts(kRequestBroadcastBlock).empty());
  EXPECT_TRUE(w.sent_to(kRequestBlock).empty());
  for (const uint32_t a : {kOld, kOldToo}) {
    EXPECT_EQ(w.radio->sensor(a).firmware(), 0x040506u);
    EXPECT_EQ(w.radio->sensor(a).channel(), 0);
  }
  EXPECT_EQ(w.radio->sensor(kAtTarget).channel(), 0);
}

// A plan with a fault names its row and column in an error box; no dialog opens.
TEST(SitePopup, ABadPlanGivesTheErrorBoxAndNoDialog) {
  SiteFolder folder;
  SimWindow w({}, false, {}, "", folder.record());
  const std::string plan = folder.file("bad.csv");
  std::ofstream(plan) << "address,channel\n0012ab34,40\n";
  QString title;
  QStringList filters;
  ModalScript script;
  script.then(choose_plan(plan, &title, &filters)).answer();
  w.choose(CommandId::kOpenSitePlan);
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(script.unexpected.empty()) << script.unexpected.front();
  EXPECT_EQ(script.boxes, Lines{"Error: Cannot open the site plan " + plan +
                                ":\nrow 2, column channel: must be a whole number 0..39 (got "
                                "\"40\")"});
  EXPECT_EQ(w.ui.site_window(), nullptr);
}

}  // namespace
}  // namespace qv
