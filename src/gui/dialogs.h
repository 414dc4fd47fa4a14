// The window's small modal dialogs on Qt Widgets: the number dialogs, the About box, the file
// dialogs and the Logging dialog. Each is owned by the main window and hands its entry back to
// the command that opened it; none talks to the stick.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui.h"
#include "app/window_ui.h"

namespace qv {

// A number dialog (111..115): an edit field that takes digits only, its label, the check box
// where the dialog has one (cleared at start), and "Set" (or "Ok") and "Cancel". The field opens
// with the focus and its text selected, so typing replaces the text. Neither button is the
// default button, so Enter confirms nothing; Escape and the close box cancel. Set reads the
// field with confirm_number_dialog and nothing else.
class NumberDialog final : public QDialog {
  Q_OBJECT

 public:
  NumberDialog(const NumberDialogForm& form, std::string_view initial_text, QWidget* owner);
  // Runs modally until Set, Cancel, Escape or the close box.
  NumberDialogResult run();

  QLineEdit* edit() const { return edit_; }
  QCheckBox* box() const { return box_; }  // null in the dialog without a check box
  QPushButton* confirm_button() const { return confirm_; }
  QPushButton* cancel_button() const { return cancel_; }

 private:
  const NumberDialogForm& form_;
  QLineEdit* edit_ = nullptr;
  QCheckBox* box_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* cancel_ = nullptr;
  NumberDialogResult result_;
};

// A table to read (History): the headers, one row per line, Close. The cells are plain text,
// selectable for copying, never edited; the last row is in view when it opens.
void show_table_dialog(QWidget* owner, const TableDialog& table);

// A line of text (Site Name): the label above the edit field, OK and Cancel. The field opens
// with the focus and its text selected, as in the number dialogs. The text on OK, none on
// Cancel, Escape or the close box.
std::optional<std::string> ask_text_dialog(QWidget* owner, const TextDialog& dialog);

// The About box: "About this program...", the product name, a blank line, the version, OK.
void show_about_box(QWidget* owner);

// The file dialogs of Select Firmware File and Select Log File; none when cancelled.
std::optional<std::string> choose_firmware_file(QWidget* owner, const std::string& current);
std::optional<std::string> choose_log_file(QWidget* owner, const std::string& current);
// The Record popup's file dialogs (object name "recordFileDialog"); the default suffix follows
// the chosen filter.
std::optional<std::string> choose_record_file(QWidget* owner, const FileDialogForm& form,
                                              const std::string& current);

// The Logging dialog: "Now logging", "End" and "Lines:" with the count. It has no close box and
// ignores Escape; End (or the run ending by itself) is the only way out. A 10 ms timer drives
// the LoggingDialog model; the count shows when the model says so (at most every 500 ms).
class LoggingWindow final : public QDialog {
  Q_OBJECT

 public:
  LoggingWindow(LoggingDialog& run, QWidget* owner);
  // Starts the timer and the run, then runs modally until End.
  void run_until_end();

  QLabel* lines_label() const { return lines_; }
  QPushButton* end_button() const { return end_; }

 public slots:
  void reject() override {}  // Escape does not end logging

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void tick();
  void end();

  LoggingDialog& run_;
  QTimer timer_;
  QLabel* lines_ = nullptr;
  QPushButton* end_ = nullptr;
  bool ended_ = false;
};

}  // namespace qv
