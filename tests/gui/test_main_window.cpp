// The main window and the Qt UI seam, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/main_window_state.h"
#include "app/startup.h"
#include "gui/main_window.h"
#include "gui/qt_environment.h"
#include "gui/qt_ui.h"
#include "link/stick.h"

namespace qv {
namespace {


QString part_text(const MainWindow& w, int part) {
  QLabel* label = w.status_label(part);
  return label ? label->text() : QStringLiteral("<no part>");
}

TEST(MainWindow, TitleAndStatusPartsAtStart) {
  MainWindow window;
  QtUi ui;
  set_ui(&ui);
  ui.attach(&window);

  StartupResult startup;
  startup.StickPortName = "/dev/ttyUSB0";
  startup.PortAutoDetected = false;
  Stick stick;
  stick.ConfiguratorPin = 87654321;
  stick.ConfiguratorChannel = 5;
  stick.link_context.stick_serial = 0xc0ffee;
  stick.link_context.stick_firmware = 0x020a01;
  show_initial_status(stick, startup);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  EXPECT_EQ(window.windowTitle(), "qor.vemo Configurator");
  EXPECT_EQ(part_text(window, kPortPart), "* /dev/ttyUSB0");
  EXPECT_EQ(part_text(window, kPinPart), "Pin");
  EXPECT_EQ(stick.ConfiguratorPin, 7654321);
  EXPECT_EQ(part_text(window, kChannelPart), "RF 5");
  EXPECT_EQ(part_text(window, kActivityPart), "Idle");
  EXPECT_EQ(part_text(window, kDetailPart), "kervan USB-Stick [c0ffee] RF:2.10.1");

  // The parts stand left to right in their order, the first four at their widths and the
  // last one taking the rest; the port part grows so that a device path is not cut.
  for (int part = 0; part < MainWindow::kStatusParts - 1; ++part) {
    if (part != kPortPart) {
      EXPECT_EQ(window.status_label(part)->width(), MainWindow::kPartWidths[size_t(part)]);
    }
    EXPECT_LT(window.status_label(part)->x(), window.status_label(part + 1)->x());
  }
  QLabel* port = window.status_label(kPortPart);
  EXPECT_GE(port->contentsRect().width(), port->fontMetrics().horizontalAdvance(port->text()));
  QLabel* detail = window.status_label(kDetailPart);
  EXPECT_GE(detail->contentsRect().width(),
            detail->fontMetrics().horizontalAdvance(detail->text()));

  // QV_SCREENSHOT_DIR=<dir> keeps a picture of the window as it opened.
  if (const char* dir = std::getenv("QV_SCREENSHOT_DIR")) {
    EXPECT_TRUE(window.grab().save(QString::fromLocal8Bit(dir) + "/main_window_start.png"));
  }

  // Later texts replace the part's text; a part that does not exist is ignored.
  ui.set_status(kActivityPart, "Scanning");
  ui.set_status(static_cast<StatusPart>(7), "nowhere");
  EXPECT_EQ(part_text(window, kActivityPart), "Scanning");
  set_ui(nullptr);
}

// Records the first modal message box that comes up, then presses `button` on it.
// Polls from the event loop because the box only exists once exec() runs.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  Qt::TextFormat format = Qt::AutoText;
  bool seen = false;
};

void answer_next_box(SeenBox* seen, QMessageBox::StandardButton button) {
  auto* timer = new QTimer;
  auto deadline = std::make_shared<int>(200);  // 200 * 10 ms
  QObject::connect(timer, &QTimer::timeout, [timer, seen, button, deadline] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      if (--*deadline <= 0) timer->deleteLater();
      return;
    }
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->icon = box->icon();
    seen->buttons = box->standardButtons();
    seen->format = box->textFormat();
    seen->seen = true;
    timer->stop();
    timer->deleteLater();
    box->button(button)->click();
  });
  timer->start(10);
}

TEST(QtUi, MessageBoxShowsCaptionTextAndIcon) {
  QtUi ui;
  SeenBox seen;
  answer_next_box(&seen, QMessageBox::Ok);
  EXPECT_EQ(ui.message_box("More than one possible ports:\n\n/dev/ttyUSB0, /dev/ttyUSB1",
                           "Warning", BoxIcon::Warning, BoxButtons::Ok),
            BoxAnswer::Ok);
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.title, "Warning");
  EXPECT_EQ(seen.text, "More than one possible ports:\n\n/dev/ttyUSB0, /dev/ttyUSB1");
  EXPECT_EQ(seen.icon, QMessageBox::Warning);
  EXPECT_EQ(seen.buttons, QMessageBox::Ok);
  EXPECT_EQ(seen.format, Qt::PlainText);
}

TEST(QtUi, QuestionsAnswerYesOrNo) {
  QtUi ui;
  for (auto [button, answer] : {std::pair{QMessageBox::Yes, BoxAnswer::Yes},
                                std::pair{QMessageBox::No, BoxAnswer::No}}) {
    SeenBox seen;
    answer_next_box(&seen, button);
    EXPECT_EQ(ui.message_box("Really send Broadcast ?", "Are you sure ?", BoxIcon::None,
                             BoxButtons::YesNo),
              answer);
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(seen.title, "Are you sure ?");
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);
  }
}

TEST(QtUi, WaitCursorIsSetOnceAndRestored) {
  QtUi ui;
  ui.set_wait_cursor(true);
  ui.set_wait_cursor(true);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  ui.set_wait_cursor(false);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  ui.set_wait_cursor(false);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace qv
