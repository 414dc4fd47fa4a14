// Drives the modal windows that come up while a test runs a command: each step gets the window
// on top and says when it is done with it; the script then waits for the next window. A window
// that comes up with no step left is recorded and closed, so a test fails instead of hanging.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace qv::gui_test {

class ModalScript {
 public:
  // Returns true when it is done with this window (usually after pressing one of its buttons);
  // false to be called again on the next poll with the same window.
  using Step = std::function<bool(QWidget* window)>;

  ModalScript() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
  }

  ModalScript& then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
  }
  // A message box: recorded as "Caption: text" in boxes, then this button pressed.
  ModalScript& answer(QMessageBox::StandardButton button = QMessageBox::Ok) {
    return then([this, button](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box) {
        unexpected.push_back("not a message box: " + w->windowTitle().toStdString());
        static_cast<QDialog*>(w)->done(QDialog::Rejected);
        return true;
      }
      boxes.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
      if (QAbstractButton* b = box->button(button))
        b->click();
      else
        box->done(QDialog::Rejected);
      return true;
    });
  }

  bool finished() const { return steps_.empty(); }

  std::vector<std::string> boxes;       // "Caption: text" of the boxes answered
  std::vector<std::string> unexpected;  // windows no step was left for

 private:
  void poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || w == done_with_) return;
    if (steps_.empty()) {
      unexpected.push_back(w->windowTitle().toStdString());
      done_with_ = w;
      if (auto* d = qobject_cast<QDialog*>(w)) d->done(QDialog::Rejected);
      return;
    }
    if (steps_.front()(w)) {
      steps_.pop_front();
      done_with_ = w;
    }
  }

  QTimer timer_;
  std::deque<Step> steps_;
  QPointer<QWidget> done_with_;
};

// Chooses path (absolute, or relative to the dialog's folder) in an open file dialog as a user
// typing it does, and presses its accept button;
// true once the dialog has closed. selectFile alone leaves the name box as it is while the box
// has the focus, which it takes at a moment that depends on the machine's load, and an accept
// with an empty name box does nothing: so the box is filled in too, and a step that finds the
// dialog still open tries again on the next poll.
inline bool accept_file(QFileDialog* dialog, const QString& path) {
  dialog->selectFile(path);
  if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
    name->setText(path);
  static_cast<QDialog*>(dialog)->accept();
  return !dialog->isVisible();
}

}  // namespace qv::gui_test
