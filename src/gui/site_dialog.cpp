#include "gui/site_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/qt_text.h"

namespace qv {

SiteWindow::SiteWindow(SiteDialog& dialog, QWidget* owner) : QDialog(owner), dialog_(dialog) {
  setObjectName(QStringLiteral("siteDialog"));
  setWindowTitle(to_qstring(kSiteDialogTitle));

  table_ = new QTableWidget(0, static_cast<int>(kSiteHeaders.size()));
  table_->setAccessibleName(to_qstring(kSiteDialogTitle));
  QStringList headers;
  for (std::string_view h : kSiteHeaders) headers << to_qstring(h);
  table_->setHorizontalHeaderLabels(headers);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);

  // Plan rows and sensor data: never read as markup.
  unplanned_ = new QLabel;
  unplanned_->setTextFormat(Qt::PlainText);
  unplanned_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  summary_ = new QLabel;
  summary_->setTextFormat(Qt::PlainText);
  summary_->setObjectName(QStringLiteral("siteSummary"));
  // Off whenever the dialog opens: a broadcast is chosen for the run at hand.
  broadcast_ = new QCheckBox(to_qstring(kSiteBroadcastText));
  broadcast_->setAccessibleName(spoken(kSiteBroadcastText));

  auto* row = new QHBoxLayout;
  row->addWidget(add_button(kCheck, kSiteCheckText));
  row->addWidget(add_button(kDryRun, kSiteDryRunText));
  row->addWidget(add_button(kRun, kSiteRunText));
  row->addWidget(add_button(kStop, kSiteStopText));
  row->addStretch(1);
  row->addWidget(add_button(kClose, kSiteCloseText));
  connect(buttons_[kCheck], &QPushButton::clicked, this, [this] { work(&SiteWindow::check); });
  connect(buttons_[kDryRun], &QPushButton::clicked, this, [this] { work(&SiteWindow::dry_run); });
  connect(buttons_[kRun], &QPushButton::clicked, this, [this] { work(&SiteWindow::run); });
  connect(buttons_[kStop], &QPushButton::clicked, this, [this] {
    if (running_) stop_pressed_ = true;
  });
  connect(buttons_[kClose], &QPushButton::clicked, this, &SiteWindow::reject);

  auto* column = new QVBoxLayout(this);
  column->addWidget(table_, 1);
  column->addWidget(unplanned_);
  column->addWidget(summary_);
  column->addWidget(broadcast_, 0, Qt::AlignLeft);
  column->addLayout(row);
  // The dialog opens on its first button, not on a cell of the table.
  buttons_[kCheck]->setFocus();
}

QPushButton* SiteWindow::add_button(Button b, std::string_view text) {
  auto* button = new QPushButton(to_qstring(text));
  button->setAccessibleName(spoken(text));
  // Enter presses nothing: a run writes to sensors and is started on purpose only.
  button->setAutoDefault(false);
  buttons_[b] = button;
  return button;
}

void SiteWindow::work(void (SiteWindow::*operation)()) {
  if (running_) return;
  (this->*operation)();
}

void SiteWindow::reject() {
  if (!running_) QDialog::reject();
}

void SiteWindow::closeEvent(QCloseEvent* event) {
  if (running_)
    event->ignore();
  else
    QDialog::closeEvent(event);
}

void SiteWindow::fill_table(const SiteView& view) {
  table_->setRowCount(static_cast<int>(view.rows.size()));
  int working = -1;
  for (size_t r = 0; r < view.rows.size(); ++r) {
    const SiteTableRow& row = view.rows[r];
    const uint32_t rgb = site_row_rgb(row.colour);
    for (size_t c = 0; c < kSiteHeaders.size(); ++c) {
      const QString text = c < row.cells.size() ? to_qstring(row.cells[c]) : QString();
      QTableWidgetItem* item = table_->item(static_cast<int>(r), static_cast<int>(c));
      if (!item) {
        item = new QTableWidgetItem;
        table_->setItem(static_cast<int>(r), static_cast<int>(c), item);
      }
      item->setText(text);
      // The tints are light: black text stays readable whatever the style's colours are.
      item->setBackground(QColor::fromRgb(rgb));
      item->setForeground(Qt::black);
    }
    if (row.colour == SiteRowColour::kWorking) working = static_cast<int>(r);
  }
  table_->resizeColumnsToContents();
  if (working >= 0) table_->scrollToItem(table_->item(working, 0));
}

void SiteWindow::show_view(const SiteView& view) {
  if (view.running && !running_) stop_pressed_ = false;
  // The buttons are still disabled here: clicks and keys that waited in the queue while the
  // work read no input reach them and are dropped, instead of starting more work afterwards.
  if (running_ && !view.running) QCoreApplication::processEvents(QEventLoop::AllEvents);
  running_ = view.running;

  setWindowTitle(to_qstring(view.title.empty() ? kSiteDialogTitle : view.title));
  fill_table(view);
  QStringList lines;
  for (const std::string& line : view.unplanned) lines << to_qstring(line);
  unplanned_->setText(lines.join(QLatin1Char('\n')));
  unplanned_->setVisible(!lines.isEmpty());
  summary_->setText(to_qstring(view.summary));
  for (size_t b = 0; b < buttons_.size(); ++b)
    buttons_[b]->setEnabled(running_ ? b == kStop : b != kStop);
  broadcast_->setEnabled(!running_);

  // Wide enough for the columns as the view fills them (a check fills more), within reason.
  const int width =
      std::clamp(table_->horizontalHeader()->length() +
                     table_->verticalScrollBar()->sizeHint().width() + 2 * table_->frameWidth() +
                     layout()->contentsMargins().left() + layout()->contentsMargins().right(),
                 640, 1100);
  if (!isVisible()) {
    resize(width, 484);
  } else {
    if (width > this->width()) resize(width, height());
    // The work that changed the view may serve no events until it ends.
    repaint();
  }
}

}  // namespace qv
