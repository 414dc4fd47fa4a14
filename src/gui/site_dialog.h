// The Site dialog on Qt Widgets: the open plan's rows as a table under kSiteHeaders, each row in
// its colour, the sensors found that the plan does not name and a summary line below it, the
// "Broadcast where safe" box that Run and Dry Run go by, and the buttons Check, Dry Run, Run,
// Stop and Close (app/site_window.h).
//
// The buttons call the dialog's operations, which return when their work is over: the dialog's
// loop is nested in the one of the command that opened it. While a check or run goes on, only
// Stop takes input; Escape, the close box, the box and the other buttons do nothing.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <array>

#include "app/site_window.h"

namespace qv {

class SiteWindow final : public QDialog {
  Q_OBJECT

 public:
  SiteWindow(SiteDialog& dialog, QWidget* owner);

  // Shows view now (the table, the lines below it and which buttons take input), also while
  // the work that changed it serves no events. When work ends, the input queued meanwhile is
  // dropped before the buttons take input again, as the main window drops it after long work.
  void show_view(const SiteView& view);
  // Whether Stop was pressed since the check or run under way began.
  bool stop_pressed() const { return stop_pressed_; }
  bool running() const { return running_; }

  QTableWidget* table() const { return table_; }
  QLabel* unplanned_label() const { return unplanned_; }
  QLabel* summary_label() const { return summary_; }
  QCheckBox* broadcast_box() const { return broadcast_; }
  enum Button { kCheck, kDryRun, kRun, kStop, kClose, kButtons };
  QPushButton* button(Button b) const { return buttons_[b]; }

 public slots:
  void reject() override;  // Escape and Close: not while work goes on

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPushButton* add_button(Button b, std::string_view text);
  void fill_table(const SiteView& view);
  // A button's operation, unless work goes on already (a click queued before the buttons
  // were disabled must not start a second one inside the first).
  void work(void (SiteWindow::*operation)());
  void check() { dialog_.check(); }
  void dry_run() { dialog_.run(choice(true)); }
  void run() { dialog_.run(choice(false)); }
  SiteRunChoice choice(bool dry_run) const { return {dry_run, broadcast_->isChecked()}; }

  SiteDialog& dialog_;
  QTableWidget* table_ = nullptr;
  QLabel* unplanned_ = nullptr;
  QLabel* summary_ = nullptr;
  QCheckBox* broadcast_ = nullptr;
  std::array<QPushButton*, kButtons> buttons_{};
  bool running_ = false;
  bool stop_pressed_ = false;
};

}  // namespace qv
