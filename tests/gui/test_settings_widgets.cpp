// The Basic and Advanced Settings dialogs on Qt Widgets, on Qt's offscreen platform, against a
// simulated sensor in virtual time: what the widgets show, what their buttons and keys send,
// the typing filters, the names assistive tools read and the layout in dialog units.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QSvgWidget>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/operations.h"
#include "app/recording_ui.h"
#include "app/settings_dialogs.h"
#include "app/settings_test_sensor.h"
#include "cli/recorded_sensors.h"
#include "gui/qt_environment.h"
#include "gui/qt_text.h"
#include "gui/settings_widgets.h"
#include "gui/settings_widgets_p.h"
#include "platform/trace.h"
#include "serial/serial.h"
#include "sim/sim_port.h"
#include "support/sim_stick.h"

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::RecordingUi;

constexpr uint32_t kAddress = 0x00D1A105;


sim::SensorConfig test_sensor() { return testing::settings_test_sensor(kAddress); }

// A ready stick with the one sensor behind it and the part read into the session's
// sensor_settings, as the window's command does before it opens a dialog.
class SettingsWidgets : public ::testing::Test {
 protected:
  void start(SettingsPart part) {
    auto medium =
        std::make_unique<cli_test::RecordedSensors>(std::vector<sim::SensorConfig>{test_sensor()});
    radio = medium.get();
    sim.emplace(test::ready_scenario(), std::move(medium));
    ASSERT_NE(sim->port, nullptr);
    target.address = kAddress;
    ASSERT_EQ(command_read_settings(sim->session, target, part), 0);
    ui.boxes.clear();
    ui.status.clear();
    radio->requests.clear();
  }

  // A dialog up on the screen and active, as the user meets it.
  std::unique_ptr<SettingsDialog> shown(std::unique_ptr<SettingsDialog> dialog) {
    dialog->show();
    dialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    return dialog;
  }
  std::unique_ptr<SettingsDialog> open_basic() {
    return shown(make_basic_settings_dialog(nullptr, sim->session, target));
  }
  std::unique_ptr<SettingsDialog> open_advanced() {
    return shown(make_advanced_settings_dialog(nullptr, sim->session, target));
  }

  // Replaces a box's text by typing, key by key, as the user does.
  static void type_into(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
  }
  static QString text_of(const SettingsDialog& d, int id) { return d.edit(id)->text(); }
  static void press(SettingsDialog& d, int id) {
    QTest::mouseClick(qobject_cast<QPushButton*>(d.control(id)), Qt::LeftButton);
  }

  std::vector<Bytes> sent() const {
    std::vector<Bytes> out;
    for (const sim::RadioRequest& r : radio->requests) out.push_back(r.payload);
    return out;
  }
  std::vector<Bytes> sent(uint8_t type) const { return radio->payloads_to(kAddress, type); }
  const sim::SensorValues& stored() const { return radio->sensor(kAddress).settings(); }

  void expect_saved_ok() {
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Saved ok.");
    EXPECT_EQ(ui.boxes[0].caption, "Info");
    EXPECT_EQ(ui.boxes[0].icon, BoxIcon::Information);
  }

  RecordingUi ui;  // answers the boxes that come through qv::ui() without showing them
  TraceCapture trace;
  std::optional<test::SimStick> sim;
  cli_test::RecordedSensors* radio = nullptr;
  DeviceRecord target;
};

// ---- basic ---------------------------------------------------------------------------------

TEST_F(SettingsWidgets, BasicOpensShowingTheValuesRead) {
  start(SettingsPart::kBasic);
  const auto d = open_basic();
  EXPECT_EQ(d->windowTitle(), "Basic Settings");
  EXPECT_TRUE(d->isModal());
  EXPECT_TRUE(d->check_box(2001)->isChecked());
  EXPECT_FALSE(d->check_box(2002)->isChecked());
  EXPECT_EQ(text_of(*d, 2003), "100");
  EXPECT_EQ(text_of(*d, 2004), "60");
  EXPECT_EQ(text_of(*d, 2013), "90");
  EXPECT_EQ(text_of(*d, 2014), "");  // default code 5 has no percent
  for (const int id : {2003, 2004}) EXPECT_FALSE(d->edit(id)->isReadOnly()) << id;
  for (const int id : {2013, 2014}) {
    EXPECT_TRUE(d->edit(id)->isReadOnly()) << id;
    EXPECT_EQ(d->edit(id)->focusPolicy(), Qt::ClickFocus) << id;  // not a tab stop
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(SettingsWidgets, BasicSaveWritesWhatWasTypedAndShowsTheRoundedValue) {
  start(SettingsPart::kBasic);
  const auto d = open_basic();
  type_into(d->edit(2004), "45");
  QTest::mouseClick(d->check_box(2002), Qt::LeftButton);
  press(*d, kIdSave);

  // Both sides on, right 100 % (8), left 45 -> 40 % (14).
  EXPECT_EQ(sent(0x0C), std::vector<Bytes>{Bytes({0x0C, 0x40, 0x03, 0x00, 0x08, 0x00, 0x0E})});
  EXPECT_EQ(stored().left_sensitivity, 14);
  EXPECT_TRUE(stored().left_enable);
  expect_saved_ok();
  EXPECT_EQ(text_of(*d, 2004), "40");
  EXPECT_TRUE(d->isVisible());  // Save leaves the dialog open
}

TEST_F(SettingsWidgets, BasicDefaultsFillTheControlsAndCancelThenSendsNothing) {
  start(SettingsPart::kBasic);
  const auto d = open_basic();
  type_into(d->edit(2003), "30");
  press(*d, kIdDefaults);
  EXPECT_TRUE(d->check_box(2001)->isChecked());
  EXPECT_TRUE(d->check_box(2002)->isChecked());
  EXPECT_EQ(text_of(*d, 2003), "90");
  EXPECT_EQ(text_of(*d, 2004), "");  // the left default has no percent
  EXPECT_TRUE(d->isVisible());

  press(*d, kIdCancel);
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(d->result(), kDialogCancelled);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(stored().right_sensitivity, 8);
}

// Enter confirms nothing, wherever the focus is; a push button with the focus would press
// itself on Enter if it were the dialog's (auto) default.
TEST_F(SettingsWidgets, EnterSavesNothingWhereverTheFocusIs) {
  start(SettingsPart::kBasic);
  const auto d = open_basic();
  type_into(d->edit(2003), "20");
  for (const int id : {2003, 2004, 2001, kIdSave, kIdDefaults, kIdCancel}) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      SCOPED_TRACE(::testing::Message() << id << " key " << key);
      QWidget* w = d->control(id);
      w->setFocus();
      ASSERT_TRUE(w->hasFocus());
      QTest::keyClick(w, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
      EXPECT_TRUE(d->isVisible());
      EXPECT_EQ(text_of(*d, 2003), "20");  // neither saved (it would show 20) nor defaults
      EXPECT_TRUE(d->check_box(2001)->isChecked());
      EXPECT_FALSE(d->check_box(2002)->isChecked());
    }
  }
  for (QPushButton* b : d->findChildren<QPushButton*>()) EXPECT_FALSE(b->isDefault());
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(ui.boxes.empty());
}

// Escape, the close box and Cancel end the dialog as cancelled; none of them sends.
TEST_F(SettingsWidgets, EscapeTheCloseBoxAndCancelEndTheDialogWithoutSending) {
  start(SettingsPart::kAdvanced);
  struct Case {
    const char* how;
    std::function<void(SettingsDialog&)> end;
  };
  const Case cases[] = {
      {"Escape", [](SettingsDialog& d) { QTest::keyClick(d.control(3011), Qt::Key_Escape); }},
      {"close box", [](SettingsDialog& d) { d.close(); }},
      {"Cancel", [](SettingsDialog& d) { press(d, kIdCancel); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const auto d = open_advanced();
    type_into(d->edit(3011), "90");
    press(*d, kIdDefaults);
    c.end(*d);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), kDialogCancelled);
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(stored().speed_level, 50);
}

// The run functions hold the caller until the dialog ends, modal over the owner.
TEST_F(SettingsWidgets, RunReturnsOnceTheModalDialogIsCancelled) {
  start(SettingsPart::kBasic);
  QWidget owner;
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  for (const bool advanced : {false, true}) {
    SCOPED_TRACE(advanced);
    QString seen;
    bool owner_blocked = false;
    QTimer::singleShot(0, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      seen = modal->windowTitle();
      owner_blocked = modal->parentWidget() == &owner && modal->isModal();
      QTest::keyClick(modal, Qt::Key_Escape);
    });
    // A guard so that a dialog which does not end fails the test instead of hanging it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
      if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->done(-1);
    });
    guard.start(5000);
    if (advanced) {
      ASSERT_EQ(command_read_settings(sim->session, target, SettingsPart::kAdvanced), 0);
      run_advanced_settings_widget(&owner, sim->session, target);
    } else {
      run_basic_settings_widget(&owner, sim->session, target);
    }
    EXPECT_TRUE(guard.isActive()) << "the dialog did not end on Escape";
    EXPECT_EQ(seen, advanced ? "Advanced Settings" : "Basic Settings");
    EXPECT_TRUE(owner_blocked);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  EXPECT_TRUE(sent(0x0C).empty());
  EXPECT_TRUE(sent(0x0F).empty());
}

// ---- advanced ------------------------------------------------------------------------------

TEST_F(SettingsWidgets, AdvancedOpensWithDefaultsBesideTheValues) {
  start(SettingsPart::kAdvanced);
  const auto d = open_advanced();
  EXPECT_EQ(d->windowTitle(), "Advanced Settings");
  struct Check {
    int id;
    bool checked;
    bool enabled;
  };
  const Check checks[] = {{3003, true, true},  {3004, false, false}, {3005, false, true},
                          {3006, true, false}, {3007, true, true},   {3008, false, false},
                          {3019, true, true},  {3020, true, false}};
  for (const Check& c : checks) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(d->check_box(c.id)->isChecked(), c.checked);
    EXPECT_EQ(d->check_box(c.id)->isEnabled(), c.enabled);
  }
  struct Box {
    int id;
    const char* text;
    bool read_only;
  };
  const Box boxes[] = {{3009, "-45", false}, {3010, "-60", true},   {3011, "50", false},
                       {3012, "110", true},  {3013, "1000", false}, {3014, "500", true},
                       {3015, "200", false}, {3016, "65535", true}, {3018, "", true}};
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.id);
    EXPECT_EQ(text_of(*d, b.id), b.text);
    EXPECT_EQ(d->edit(b.id)->isReadOnly(), b.read_only);
  }
  QComboBox* modes = d->list(3017);
  ASSERT_EQ(modes->count(), 2);
  EXPECT_EQ(modes->itemText(0), "none");
  EXPECT_EQ(modes->itemText(1), "ZarizER");
  EXPECT_EQ(modes->currentIndex(), 1);
  EXPECT_FALSE(modes->isEditable());
}

// Every list of both dialogs shows its own row's choices, in order: the row is all a list
// knows of its entries.
TEST_F(SettingsWidgets, EachListShowsItsRowsChoices) {
  start(SettingsPart::kAdvanced);
  const auto basic = open_basic();
  const auto advanced = open_advanced();
  const struct {
    const SettingsDialog* dialog;
    const DialogTemplate* layout;
  } kDialogs[] = {{basic.get(), &kBasicSettingsDialog}, {advanced.get(), &kAdvancedSettingsDialog}};
  size_t lists = 0;
  for (const auto& c : kDialogs) {
    for (const DialogControl& control : c.layout->controls) {
      if (control.kind != ControlKind::kDropDownList) continue;
      SCOPED_TRACE(control.id);
      ++lists;
      const SettingsRow* row = settings_row_of_control(control.id);
      ASSERT_NE(row, nullptr);
      QStringList want;
      for (const std::string_view name : row->choices) want << to_qstring(name);
      QStringList shown;
      const QComboBox* list = c.dialog->list(control.id);
      for (int i = 0; i < list->count(); ++i) shown << list->itemText(i);
      EXPECT_FALSE(want.isEmpty());
      EXPECT_EQ(shown, want);
    }
  }
  EXPECT_GT(lists, 0u) << "no dialog has a list";
}

TEST_F(SettingsWidgets, AdvancedSaveWritesTheEditedFieldsAndShowsTheClampedValue) {
  start(SettingsPart::kAdvanced);
  const auto d = open_advanced();
  type_into(d->edit(3011), "200");
  d->list(3017)->setCurrentIndex(0);
  press(*d, kIdSave);
  // flags as read (0x0B); peak FF D3 (-45), speed 00 6E (110 clamped), low 03 E8, high 00 C8,
  // mode: approaching only, special mode 0.
  EXPECT_EQ(sent(0x0F), std::vector<Bytes>{Bytes({0x0F, 0x40, 0x00, 0x0B, 0x00, 0xFF, 0xD3, 0x00,
                                                  0x6E, 0x03, 0xE8, 0x00, 0xC8, 0x10})});
  EXPECT_EQ(stored().speed_level, 110);
  EXPECT_EQ(stored().mode, 0x10);
  expect_saved_ok();
  EXPECT_EQ(text_of(*d, 3011), "110");
  EXPECT_TRUE(d->isVisible());
}

TEST_F(SettingsWidgets, AdvancedDefaultsThenSaveWritesTheSensorsDefaults) {
  start(SettingsPart::kAdvanced);
  const auto d = open_advanced();
  press(*d, kIdDefaults);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(text_of(*d, 3009), "-60");
  EXPECT_EQ(d->list(3017)->currentIndex(), 0);  // the default 5 has no entry
  EXPECT_TRUE(d->check_box(3005)->isChecked());
  press(*d, kIdSave);
  EXPECT_EQ(sent(0x0F), std::vector<Bytes>{Bytes({0x0F, 0x40, 0x00, 0x04, 0x00, 0xFF, 0xC4, 0x00,
                                                  0x6E, 0x01, 0xF4, 0xFF, 0xFF, 0x10})});
  expect_saved_ok();
}

// ---- typing --------------------------------------------------------------------------------

// Key strokes into the peak limit box (the digit filter) and into a digits-only box, each
// starting from "1" with the cursor at the end.
TEST_F(SettingsWidgets, TypingFiltersDropWhatTheirBoxDoesNotTake) {
  start(SettingsPart::kAdvanced);
  const auto d = open_advanced();
  QApplication::clipboard()->setText("x-7");
  struct Stroke {
    Qt::Key key;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
  };
  struct Case {
    const char* what;
    std::vector<Stroke> strokes;
    const char* peak;    // 3009
    const char* digits;  // 3011
  };
  const Case cases[] = {
      {"letter", {{Qt::Key_A}}, "1", "1"},
      {"capital", {{Qt::Key_E, Qt::ShiftModifier}}, "1", "1"},
      {"minus", {{Qt::Key_Minus}}, "1-", "1"},
      {"digit", {{Qt::Key_7}}, "17", "17"},
      {"full stop", {{Qt::Key_Period}}, "1.", "1"},
      {"comma", {{Qt::Key_Comma}}, "1", "1"},
      {"plus", {{Qt::Key_Plus}}, "1", "1"},
      {"space", {{Qt::Key_Space}}, "1", "1"},
      {"backspace", {{Qt::Key_Backspace}}, "", ""},
      {"delete", {{Qt::Key_Home}, {Qt::Key_Delete}}, "", ""},
      // Ctrl+V types 0x16: the digit filter drops it, a digits-only box pastes unfiltered.
      {"ctrl+v", {{Qt::Key_V, Qt::ControlModifier}}, "1", "1x-7"},
      {"shift+insert", {{Qt::Key_Insert, Qt::ShiftModifier}}, "1x-7", "1x-7"},
  };
  for (const Case& c : cases) {
    for (const int id : {3009, 3011}) {
      SCOPED_TRACE(::testing::Message() << c.what << " into " << id);
      QLineEdit* edit = d->edit(id);
      edit->setText("1");
      edit->setFocus();
      for (const Stroke& s : c.strokes) QTest::keyClick(edit, s.key, s.mods);
      EXPECT_EQ(edit->text(), id == 3009 ? c.peak : c.digits);
    }
  }
  // Pasting from the box's menu is not typing: nothing filters it.
  d->edit(3009)->setText("");
  d->edit(3009)->paste();
  EXPECT_EQ(text_of(*d, 3009), "x-7");
  // Tab still leaves the peak limit box, for the next tab stop (3010 is none).
  d->edit(3009)->setFocus();
  QTest::keyClick(d->edit(3009), Qt::Key_Tab);
  EXPECT_TRUE(d->edit(3011)->hasFocus());
  EXPECT_TRUE(sent().empty());
}

// Tab walks the editable controls and the buttons in layout order, past every box that only
// shows a default.
TEST_F(SettingsWidgets, TabSkipsTheDefaultControls) {
  start(SettingsPart::kAdvanced);
  const auto d = open_advanced();
  const int order[] = {3003, 3005, 3007,    3009,        3011,      3013, 3015,
                       3017, 3019, kIdSave, kIdDefaults, kIdCancel, 3003};
  d->control(order[0])->setFocus();
  for (size_t i = 1; i < std::size(order); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), d->control(order[i])) << "after " << order[i - 1];
  }
}

// ---- names and layout ----------------------------------------------------------------------

TEST_F(SettingsWidgets, EveryControlCarriesTheNameOfItsLabel) {
  start(SettingsPart::kAdvanced);
  struct Case {
    int id;
    const char* name;
  };
  const Case basic[] = {
      {2001, "Enable Right Sensor"},
      {2002, "Enable Left Sensor"},
      {2003, "Sensitivity Right (10 .. 100%)"},
      {2004, "Sensitivity Left (10 .. 100%)"},
      {2013, "Sensitivity Right (10 .. 100%) default"},
      {2014, "Sensitivity Left (10 .. 100%) default"},
      {kIdSave, "Save"},
      {kIdDefaults, "Defaults"},
      {kIdCancel, "Cancel"},
  };
  const Case advanced[] = {
      {3003, "Switch Out"},
      {3004, "Switch Out default"},
      {3006, "Vibration Detection default"},
      {3008, "Volume Control default"},
      {3009, "Peak Limit (-60 .. -30)"},
      {3010, "Peak Limit (-60 .. -30) default"},
      {3011, "Speed Level (0 .. 110 km/h)"},
      {3014, "Sample Time Low Speed (0 .. 65535 ms) default"},
      {3015, "Sample Time High Speed (0 .. 65535 ms)"},
      {3017, "Special mode"},
      {3018, "Special mode default"},
      {3020, "Approaching only default"},
  };
  const auto b = make_basic_settings_dialog(nullptr, sim->session, target);
  const auto a = make_advanced_settings_dialog(nullptr, sim->session, target);
  for (const Case& c : basic) EXPECT_EQ(b->control(c.id)->accessibleName(), c.name) << c.id;
  for (const Case& c : advanced) EXPECT_EQ(a->control(c.id)->accessibleName(), c.name) << c.id;
  // Labels and the drawing too: nothing a screen reader meets is nameless.
  for (const SettingsDialog* d : {b.get(), a.get()}) {
    for (const QWidget* w : d->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
    }
  }
  EXPECT_EQ(b->findChild<QSvgWidget*>()->accessibleName(), kRoadDrawingName);
}

// The dialogs keep the proportions of their dialog units: every control at its mapped place
// inside the dialog, every caption readable in full, and the road drawing at its size in the
// middle of its rectangle.
TEST_F(SettingsWidgets, LayoutFollowsTheDialogUnits) {
  start(SettingsPart::kBasic);
  struct Case {
    const DialogTemplate* layout;
    std::unique_ptr<SettingsDialog> dialog;
  };
  Case cases[] = {
      {&kBasicSettingsDialog, make_basic_settings_dialog(nullptr, sim->session, target)},
      {&kAdvancedSettingsDialog, make_advanced_settings_dialog(nullptr, sim->session, target)}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.dialog->windowTitle().toStdString());
    SettingsDialog& d = *c.dialog;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    const QPointF u = d.units();
    EXPECT_EQ(d.size(), QSize(qRound(c.layout->width * u.x()), qRound(c.layout->height * u.y())));
    for (const QWidget* w : d.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      SCOPED_TRACE(w->accessibleName().toStdString());
      EXPECT_TRUE(d.rect().contains(w->geometry()));
      if (const auto* label = qobject_cast<const QLabel*>(w)) {
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
      } else if (const auto* box = qobject_cast<const QCheckBox*>(w)) {
        const int indicator =
            box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
            box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
        EXPECT_LE(indicator + box->fontMetrics().horizontalAdvance(box->text()), box->width());
      } else if (const auto* button = qobject_cast<const QPushButton*>(w)) {
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width());
      }
    }
    for (const DialogControl& control : c.layout->controls) {
      if (control.id == kNoControlId || control.kind == ControlKind::kDropDownList) continue;
      EXPECT_EQ(d.control(control.id)->geometry(), map_dialog_rect(control.rect, u)) << control.id;
    }
  }
  const QWidget* road = cases[0].dialog->findChild<QSvgWidget*>();
  ASSERT_NE(road, nullptr);
  EXPECT_EQ(road->size(), QSize(kRoadDrawingWidth, kRoadDrawingHeight));
  const QRect frame = map_dialog_rect(kBasicSettingsControls[8].rect, cases[0].dialog->units());
  EXPECT_LE((road->geometry().center() - frame.center()).manhattanLength(), 1);
}

// Dialog units follow the dialog's font, so a larger font (or a screen that scales fonts up)
// enlarges the whole dialog alike.
TEST(DialogUnits, GrowWithTheFont) {
  QFont small = QApplication::font();
  small.setPointSize(8);
  QFont large = small;
  large.setPointSize(16);
  const QPointF s = dialog_units_of(small);
  const QPointF l = dialog_units_of(large);
  ASSERT_GT(s.x(), 0);
  ASSERT_GT(s.y(), 0);
  EXPECT_NEAR(l.x() / s.x(), 2.0, 0.25);
  EXPECT_NEAR(l.y() / s.y(), 2.0, 0.25);
  // Edges map on their own: neighbours that meet in dialog units meet in pixels.
  const QPointF odd(1.37, 1.61);
  const QRect left = map_dialog_rect({10, 5, 33, 14}, odd);
  const QRect right = map_dialog_rect({43, 19, 20, 7}, odd);
  EXPECT_EQ(left.right() + 1, right.left());
  EXPECT_EQ(left.bottom() + 1, right.top());
}

}  // namespace
}  // namespace qv
