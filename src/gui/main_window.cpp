#include "gui/main_window.h"

#include <QStatusBar>
#include <algorithm>

#include "app/main_window_state.h"

namespace qv {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  setCentralWidget(new QWidget(this));
  // The height the dialog had (150 dialog units); wider, so that a device path in the port
  // part and the stick identity fit.
  resize(560, 280);

  QStatusBar* bar = statusBar();
  bar->setSizeGripEnabled(false);
  for (int i = 0; i < kStatusParts; ++i) {
    auto* label = new QLabel(bar);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setObjectName(QStringLiteral("statusPart%1").arg(i));
    if (i < kStatusParts - 1) {
      label->setFixedWidth(kPartWidths[static_cast<size_t>(i)]);
      bar->addWidget(label);
    } else {
      bar->addWidget(label, 1);
    }
    parts_[static_cast<size_t>(i)] = label;
  }
}

void MainWindow::set_status_text(int part, const QString& text) {
  QLabel* label = status_label(part);
  if (!label) return;
  label->setText(text);
  if (part == 0) {
    // The port part is set once; a device path is longer than a COM name, so the part grows
    // to show it whole instead of cutting it.
    const int margins = label->contentsMargins().left() + label->contentsMargins().right() +
                        2 * label->frameWidth() + 6;
    label->setFixedWidth(
        std::max(kPartWidths[0], label->fontMetrics().horizontalAdvance(text) + margins));
  }
}

QLabel* MainWindow::status_label(int part) const {
  if (part < 0 || part >= kStatusParts) return nullptr;
  return parts_[static_cast<size_t>(part)];
}

}  // namespace qv
