#include "gui/qt_ui.h"

#include <QApplication>
#include <QMessageBox>

namespace qv {

namespace {

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QMessageBox::Icon qt_icon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::Question: return QMessageBox::Question;
    case BoxIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

BoxAnswer QtUi::message_box(std::string_view text, std::string_view caption, BoxIcon icon,
                            BoxButtons buttons) {
  QWidget* owner = window_ && window_->isVisible() ? window_.data() : nullptr;
  QMessageBox box(owner);
  box.setWindowTitle(to_qstring(caption));
  // Texts carry port names and sensor data: never let them be read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(to_qstring(text));
  box.setIcon(qt_icon(icon));
  if (buttons == BoxButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  const int pressed = box.exec();
  if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
  return pressed == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
}

void QtUi::set_status(StatusPart part, std::string_view text) {
  if (window_) window_->set_status_text(part, to_qstring(text));
}

void QtUi::peek() {
  // Lets the window repaint and the system see it alive; the user's input waits until the
  // operation is over.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void QtUi::set_wait_cursor(bool on) {
  if (on == wait_cursor_) return;
  wait_cursor_ = on;
  if (on)
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QGuiApplication::restoreOverrideCursor();
}

}  // namespace qv
