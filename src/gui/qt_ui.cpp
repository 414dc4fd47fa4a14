#include "gui/qt_ui.h"

#include <QApplication>
#include <QMessageBox>

#include "gui/channel_chart.h"
#include "gui/dialogs.h"
#include "gui/qt_text.h"
#include "gui/settings_widgets.h"
#include "gui/site_dialog.h"

namespace qv {

namespace {

// BoxIcon::None leaves the switch and shares the final return with any value outside the enum.
QMessageBox::Icon qt_icon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Error:
      return QMessageBox::Critical;
    case BoxIcon::Warning:
      return QMessageBox::Warning;
    case BoxIcon::Information:
      return QMessageBox::Information;
    case BoxIcon::Question:
      return QMessageBox::Question;
    case BoxIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

// Each entry must be a button command: MainWindow::button gives null for a menu command, and
// set_buttons_enabled uses the result unchecked.
constexpr CommandId kWindowButtons[] = {CommandId::kScan, CommandId::kClear,
                                        CommandId::kIdentifyButton,
                                        CommandId::kBasicSettingsButton};

}  // namespace

// The guarded pointer turns null when the window is destroyed, so a box cannot get a dangling
// parent.
QWidget* QtUi::owner() const { return window_ && window_->isVisible() ? window_.data() : nullptr; }

// The state is saved at construction and restored by the destructor, so every way out of the scope
// restores it. Nested boxes work too: the inner one saves "off" and restores "off", and the outer
// one brings the wait cursor back.
class QtUi::WaitingForUser {
 public:
  explicit WaitingForUser(QtUi& ui) : ui_(ui), waiting_(ui.wait_cursor_) {
    ui_.set_wait_cursor(false);
  }
  ~WaitingForUser() { ui_.set_wait_cursor(waiting_); }
  WaitingForUser(const WaitingForUser&) = delete;
  WaitingForUser& operator=(const WaitingForUser&) = delete;

 private:
  QtUi& ui_;
  bool waiting_;
};

BoxAnswer QtUi::message_box(std::string_view text, std::string_view caption, BoxIcon icon,
                            BoxButtons buttons) {
  QMessageBox box(owner());
  box.setWindowTitle(to_qstring(caption));
  // Texts carry port names and sensor data: never let them be read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(to_qstring(text));
  box.setIcon(qt_icon(icon));
  if (buttons == BoxButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Enter on the default button and Escape both answer No, so going ahead takes a deliberate
    // Yes.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  // Done before exec, while the box is not yet open to input. When the window is not busy the
  // queue is left alone, because its enabled controls would act on what is read.
  if (busy()) drop_queued_input();
  const WaitingForUser arrow(*this);
  const int pressed = box.exec();
  if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
  return pressed == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
}

void QtUi::set_status(StatusPart part, std::string_view text) {
  if (window_) window_->set_status_text(part, to_qstring(text));
}

void QtUi::peek() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

void QtUi::drop_queued_input() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtUi::set_wait_cursor(bool on) {
  // Qt stacks override cursors, so each set needs exactly one restore. Without this check, on, on,
  // off would leave one wait cursor on the stack.
  if (on == wait_cursor_) return;
  wait_cursor_ = on;
  if (on)
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QGuiApplication::restoreOverrideCursor();
}

void QtUi::run_logging_dialog(LoggingDialog& dialog) {
  // The dialog waits for the user's End for the whole run, so it shows the arrow as a box does;
  // the command's wait cursor comes back for the end of the run after End. Input queued during
  // the handshake before it is dropped first, as before a box.
  if (busy()) drop_queued_input();
  const WaitingForUser arrow(*this);
  LoggingWindow window(dialog, owner());
  window.run_until_end();
}

// ---- the list ----------------------------------------------------------------------------------

void QtUi::repaint_list() {
  // repaint draws at once, where update would wait for an event loop that long work may not reach.
  // The lines are painted on the viewport, not on the list widget itself.
  if (window_ && window_->sensor_list()->isVisible()) window_->sensor_list()->viewport()->repaint();
}

void QtUi::clear_list() {
  if (!window_) return;
  window_->sensor_list()->clear();
  repaint_list();
}

// The record is not kept: a line is known here only by its row, which is also what the selection
// calls report.
void QtUi::append_list_line(std::string_view text, std::optional<size_t> /*record*/) {
  if (!window_) return;
  QListWidget* list = window_->sensor_list();
  list->addItem(to_qstring(text));
  list->scrollToItem(list->item(list->count() - 1));
  repaint_list();
}

// Nullopt means there is no window; an empty vector means that nothing is selected.
std::optional<std::vector<int>> QtUi::selected_lines() {
  if (!window_) return std::nullopt;
  std::vector<int> rows;
  for (const QModelIndex& index : window_->sensor_list()->selectionModel()->selectedRows())
    rows.push_back(index.row());
  // Qt promises no order for the selected rows; sorted, a selection of row 4 and then row 1 reads
  // 1, 4.
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::optional<int> QtUi::current_line() {
  if (!window_) return std::nullopt;
  const int row = window_->sensor_list()->currentRow();
  // Qt reports row -1 when no line is current.
  if (row < 0) return std::nullopt;
  return row;
}

// ---- controls and menu -------------------------------------------------------------------------

void QtUi::set_sensor_buttons_visible(bool visible) {
  if (!window_) return;
  window_->button(CommandId::kIdentifyButton)->setVisible(visible);
  window_->button(CommandId::kBasicSettingsButton)->setVisible(visible);
}

void QtUi::set_allow_broadcast_visible(bool visible) {
  if (window_) window_->allow_broadcast_box()->setVisible(visible);
}

bool QtUi::allow_broadcast_checked() {
  return window_ && window_->allow_broadcast_box()->isChecked();
}

void QtUi::set_command_enabled(CommandId id, bool enabled) {
  if (!window_) return;
  // A button command has no menu item, so its ID is ignored here.
  if (QAction* action = window_->action(id)) action->setEnabled(enabled);
}

void QtUi::set_advanced_menu_enabled(bool enabled) {
  // On the menu itself, not only its title: a menu disabled this way stays disabled when the
  // menu bar is enabled again after a long operation (and its title follows it).
  if (window_) window_->menu(CommandPlace::kAdvancedMenu)->setEnabled(enabled);
}

void QtUi::set_record_menu_enabled(bool enabled) {
  if (window_) window_->menu(CommandPlace::kRecordMenu)->setEnabled(enabled);
}

void QtUi::set_site_menu_enabled(bool enabled) {
  if (window_) window_->menu(CommandPlace::kSiteMenu)->setEnabled(enabled);
}

void QtUi::set_command_checked(CommandId id, bool checked) {
  if (!window_) return;
  if (QAction* action = window_->action(id)) action->setChecked(checked);
}

void QtUi::set_window_title(std::string_view title) {
  if (window_) window_->setWindowTitle(to_qstring(title));
}

void QtUi::set_window_enabled(bool enabled) {
  if (!window_) return;
  // Must come before set_busy(false), while the controls still refuse input. Enabling a window
  // that is not busy skips it, so ordinary input is not lost or run early.
  if (enabled && window_->busy()) drop_queued_input();
  window_->set_busy(!enabled);
}

void QtUi::set_buttons_enabled(bool enabled) {
  if (!window_) return;
  for (CommandId id : kWindowButtons) window_->button(id)->setEnabled(enabled);
}

// ---- dialogs -----------------------------------------------------------------------------------

NumberDialogResult QtUi::run_number_dialog(const NumberDialogForm& dialog,
                                           std::string_view initial_text) {
  NumberDialog number(dialog, initial_text, owner());
  return number.run();
}

void QtUi::show_about() { show_about_box(owner()); }

std::optional<std::string> QtUi::choose_firmware_file(const std::string& current) {
  // The qv:: is needed: inside the class the plain name finds this one-argument member and hides
  // the free function.
  return qv::choose_firmware_file(owner(), current);
}

std::optional<std::string> QtUi::choose_log_file(const std::string& current) {
  return qv::choose_log_file(owner(), current);
}

std::optional<std::string> QtUi::choose_file(const FileDialogForm& dialog,
                                             const std::string& current) {
  return choose_record_file(owner(), dialog, current);
}

void QtUi::run_basic_settings_dialog(StickSession& session, const DeviceRecord& selected) {
  run_basic_settings_widget(owner(), session, selected);
}

void QtUi::run_advanced_settings_dialog(StickSession& session, const DeviceRecord& selected) {
  run_advanced_settings_widget(owner(), session, selected);
}

void QtUi::show_table(const TableDialog& table) { show_table_dialog(owner(), table); }

std::optional<std::string> QtUi::ask_text(const TextDialog& dialog) {
  return ask_text_dialog(owner(), dialog);
}

void QtUi::close_window() {
  // After the command has returned, as the close box would.
  if (window_) QMetaObject::invokeMethod(window_.data(), &QWidget::close, Qt::QueuedConnection);
}

// ---- the site dialog and the channel chart ----------------------------------------------------

void QtUi::run_site_dialog(SiteDialog& dialog) {
  SiteWindow window(dialog, owner());
  // Set before exec, because site_view_changed and stop_requested are called while exec runs and
  // find the dialog through this pointer.
  site_window_ = &window;
  window.show_view(dialog.view());
  window.exec();
  site_window_ = nullptr;
}

void QtUi::site_view_changed(const SiteView& view) {
  if (site_window_) site_window_->show_view(view);
}

// The dialog is modal: the main window takes no input meanwhile, and in the dialog only Stop
// is enabled, so serving all events here lets Stop through and nothing else in.
bool QtUi::stop_requested() {
  // While no work runs in the dialog, the answer is false and no events are served.
  if (!site_window_ || !site_window_->running()) return false;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // The pointer is tested again because the events just served may have ended the dialog.
  return site_window_ && site_window_->stop_pressed();
}

void QtUi::show_channel_chart(const ChannelScanResult& result) {
  if (!window_) return;
  // The chart is placed only when it is created, so later scans leave it where the user moved it.
  // As a child of the main window it is deleted with it, and chart_ then reads null.
  if (!chart_) {
    chart_ = new ChannelChartWindow(window_);
    // Beside the main window, to its right, top edges level.
    const QRect frame = window_->frameGeometry();
    // QRect::right() is the last column inside the frame: with left 100 and width 400 it is 499,
    // so the chart starts at 500, without overlap.
    chart_->move(frame.right() + 1, frame.top());
  }
  chart_->show_result(result);
  chart_->show();
}

}  // namespace qv
