#include "gui/dialogs.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QVBoxLayout>

#include "gui/qt_text.h"
#include "platform/clock.h"

namespace qv {

namespace {

// A push button that Enter never presses: in these dialogs only a click (or Space on the
// focused button) confirms.
QPushButton* plain_button(const QString& text) {
  auto* b = new QPushButton(text);
  // Qt makes buttons inside a QDialog auto-default unless told otherwise, and Enter in an edit
  // field would then click one of them.
  b->setAutoDefault(false);
  b->setDefault(false);
  // The ampersand only marks the shortcut letter, so "&Set" is given to assistive tools as "Set".
  b->setAccessibleName(QString(text).remove(QLatin1Char('&')));
  return b;
}

// A label goes by the text it shows, also for assistive tools: Qt names a label without a name
// of its own by its text and follows the text when it changes. What a label that shows a value
// stands for goes into its description.
QLabel* static_text(const QString& text, const QString& description = {}) {
  auto* label = new QLabel(text);
  if (!description.isEmpty()) label->setAccessibleDescription(description);
  return label;
}

}  // namespace

// ---- number dialogs ----------------------------------------------------------------------------

// A caption without a close box: Set (or Ok), Cancel and Escape are the ways out.
NumberDialog::NumberDialog(const NumberDialogForm& form, std::string_view initial_text,
                           QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), form_(form) {
  setWindowTitle(to_qstring(form.title));
  setObjectName(QStringLiteral("numberDialog%1").arg(static_cast<int>(form.id)));

  edit_ = new QLineEdit(to_qstring(initial_text));
  edit_->setAccessibleName(spoken(form.label));
  edit_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit_));
  if (form.max_length > 0) edit_->setMaxLength(static_cast<int>(form.max_length));
  auto* label = static_text(to_qstring(form.label));
  label->setBuddy(edit_);

  auto* grid = new QGridLayout;
  grid->addWidget(edit_, 0, 0);
  grid->addWidget(label, 0, 1);
  if (!form.box_text.empty()) {
    box_ = new QCheckBox(to_qstring(form.box_text));
    box_->setAccessibleName(spoken(form.box_text));
    grid->addWidget(box_, 1, 0, 1, 2);
  }

  confirm_ = plain_button(to_qstring(form.confirm_text));
  cancel_ = plain_button(QStringLiteral("Cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(confirm_);
  buttons->addWidget(cancel_);

  auto* column = new QVBoxLayout(this);
  column->addLayout(grid);
  column->addStretch(1);
  column->addLayout(buttons);

  connect(confirm_, &QPushButton::clicked, this, [this] {
    result_ = confirm_number_dialog(form_, edit_->text().toStdString(),
                                    box_ != nullptr && box_->isChecked());
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  // The field takes the keyboard with its text selected, as an edit field that gets the focus
  // in a Windows dialog does: what the user types replaces the text it opened with (5 typed on
  // channel 3 is 5, not 35).
  edit_->setFocus();
  edit_->selectAll();
}

// Clearing result_ first keeps an earlier run's entry from being returned again. The field's text
// and the box's tick are not reset here.
NumberDialogResult NumberDialog::run() {
  result_ = {};
  // Escape rejects: Cancel's result with an unset entry.
  if (exec() != QDialog::Accepted) return {};
  return result_;
}

// ---- the record's table and text ----------------------------------------------------------------

void show_table_dialog(QWidget* owner, const TableDialog& table) {
  QDialog dialog(owner);
  dialog.setWindowTitle(to_qstring(table.title));
  dialog.setObjectName(QStringLiteral("tableDialog"));
  auto* view =
      new QTableWidget(static_cast<int>(table.rows.size()), static_cast<int>(table.headers.size()));
  view->setAccessibleName(to_qstring(table.title));
  QStringList headers;
  for (const std::string& h : table.headers) headers << to_qstring(h);
  view->setHorizontalHeaderLabels(headers);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->verticalHeader()->setVisible(false);
  view->horizontalHeader()->setStretchLastSection(true);
  // The headers fix the number of columns. With three headers, a row of five cells shows its first
  // three, and a row of two leaves its last column blank. The view takes ownership of each item.
  for (size_t r = 0; r < table.rows.size(); ++r)
    for (size_t c = 0; c < table.rows[r].size() && c < table.headers.size(); ++c)
      view->setItem(static_cast<int>(r), static_cast<int>(c),
                    new QTableWidgetItem(to_qstring(table.rows[r][c])));
  // This measures the cells' contents, so it has to come after the filling loop.
  view->resizeColumnsToContents();

  auto* close = new QPushButton(QStringLiteral("Close"));
  close->setAccessibleName(QStringLiteral("Close"));
  // Enter may close this dialog, unlike the number dialogs, because there is nothing to confirm.
  close->setDefault(true);
  QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(close);

  auto* column = new QVBoxLayout(&dialog);
  column->addWidget(view, 1);
  column->addLayout(row);
  dialog.resize(720, 360);
  // The newest row in view once the dialog has its size, which it gets when it shows.
  QTimer::singleShot(0, view, &QAbstractItemView::scrollToBottom);
  dialog.exec();
}

std::optional<std::string> ask_text_dialog(QWidget* owner, const TextDialog& text) {
  QInputDialog dialog(owner);
  dialog.setObjectName(QStringLiteral("textDialog"));
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setWindowTitle(to_qstring(text.title));
  dialog.setLabelText(to_qstring(text.label));
  // QInputDialog gives its field the focus and selects the text when it shows, as the number
  // dialogs do.
  dialog.setTextValue(to_qstring(text.initial_text));
  // OK on an empty field returns an empty string, which the caller can tell from the nullopt of a
  // cancel.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue().toStdString();
}

// ---- About -------------------------------------------------------------------------------------

void show_about_box(QWidget* owner) {
  QDialog about(owner);
  about.setWindowTitle(to_qstring(kAboutTitle));
  about.setObjectName(QStringLiteral("aboutBox"));
  auto* group = new QGroupBox(to_qstring(kAboutGroupText));
  group->setAccessibleName(to_qstring(kAboutGroupText));
  // One text, read whole: the product name and its version.
  const QString text = to_qstring(kProductName) + "\n\n" + to_qstring(kProductVersion);
  auto* product = static_text(text);
  product->setAlignment(Qt::AlignCenter);
  (new QVBoxLayout(group))->addWidget(product);

  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setAccessibleName(QStringLiteral("OK"));
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &about, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(ok);
  row->addStretch(1);

  auto* column = new QVBoxLayout(&about);
  column->addWidget(group);
  column->addLayout(row);
  about.exec();
}

// ---- file dialogs ------------------------------------------------------------------------------

namespace {

// Starts in the folder of the current path with its file name filled in.
std::optional<std::string> run_file_dialog(QFileDialog& dialog, const std::string& current) {
  // For "/data/logs/run.txt" the dialog opens in "/data/logs" with "run.txt" filled in. An empty
  // path skips both steps and leaves the starting folder to Qt.
  const QFileInfo start(QString::fromStdString(current));
  if (!current.empty()) {
    dialog.setDirectory(start.absolutePath());
    dialog.selectFile(start.fileName());
  }
  // An accepted dialog with no selection counts as cancelled, which also keeps front() below off
  // an empty list.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

}  // namespace

std::optional<std::string> choose_firmware_file(QWidget* owner, const std::string& current) {
  QFileDialog dialog(owner);
  dialog.setObjectName(QStringLiteral("firmwareFileDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // ExistingFile accepts only a file that is already there.
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(to_qstring(kFirmwareFileFilters[0].description));
  dialog.setDefaultSuffix(to_qstring(kFirmwareFileExtension));
  dialog.setOption(QFileDialog::ReadOnly, false);
  return run_file_dialog(dialog, current);
}

std::optional<std::string> choose_log_file(QWidget* owner, const std::string& current) {
  QFileDialog dialog(owner);
  dialog.setObjectName(QStringLiteral("logFileDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // AnyFile lets the user type the name of a log that does not exist yet.
  dialog.setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const FileFilter& f : kLogFileFilters) filters << to_qstring(f.description);
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(to_qstring(kLogFileExtension));
  // Qt asks before overwriting unless told otherwise; say it, it is part of the contract.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  return run_file_dialog(dialog, current);
}

std::optional<std::string> choose_record_file(QWidget* owner, const FileDialogForm& form,
                                              const std::string& current) {
  QFileDialog dialog(owner, to_qstring(form.title));
  dialog.setObjectName(QStringLiteral("recordFileDialog"));
  dialog.setAcceptMode(form.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(form.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  QStringList filters;
  for (const FileFilter& f : form.filters) filters << to_qstring(f.description);
  dialog.setNameFilters(filters);
  // The signal connected below reports only a change of filter, so the suffix for the first one is
  // set by hand. The check keeps an empty list from being indexed.
  if (!form.filters.empty()) dialog.setDefaultSuffix(to_qstring(filter_extension(form.filters[0])));
  // Capturing by reference works because the handler's connection ends with the local dialog,
  // before form goes out of reach. The filter is found by its shown description; if none matches,
  // the suffix stays as it was.
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& chosen) {
    for (const FileFilter& f : form.filters)
      if (to_qstring(f.description) == chosen)
        dialog.setDefaultSuffix(to_qstring(filter_extension(f)));
  });
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  return run_file_dialog(dialog, current);
}

// ---- Logging -----------------------------------------------------------------------------------

LoggingWindow::LoggingWindow(LoggingDialog& run, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), run_(run) {
  setWindowTitle(to_qstring(kLoggingTitle));
  setObjectName(QStringLiteral("loggingDialog"));
  // With a plain button, a stray Enter cannot end a running log.
  end_ = plain_button(to_qstring(kLoggingEndText));
  lines_ = static_text(QStringLiteral("0"), QStringLiteral("Lines"));

  auto* grid = new QGridLayout(this);
  grid->addWidget(static_text(to_qstring(kLoggingNowText)), 0, 0);
  grid->addWidget(end_, 0, 1);
  grid->addWidget(static_text(to_qstring(kLoggingLinesText)), 1, 0);
  grid->addWidget(lines_, 1, 1);

  timer_.setInterval(static_cast<int>(LoggingDialog::kTimerPeriodMs));
  // Qt's default coarse timer may stray by some percent of the interval; the precise type aims at
  // millisecond accuracy.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &LoggingWindow::tick);
  connect(end_, &QPushButton::clicked, this, &LoggingWindow::end);
}

void LoggingWindow::run_until_end() {
  timer_.start();
  // Without a timer nothing is recorded, but the dialog shows and End still ends it.
  if (timer_.isActive()) run_.on_open();
  // Ticks are delivered by the event loop this enters, after on_open has been called. It returns
  // once end() calls done().
  exec();
}

// on_timer tells whether the count is due to be redrawn. The end of the run is checked on every
// tick regardless, so it does not wait for the next redraw.
void LoggingWindow::tick() {
  if (run_.on_timer(tick_now())) lines_->setText(QString::number(run_.shown_lines()));
  if (run_.ended()) end();
}

// Both the End button and a tick that finds the run over come here. The flag is set before
// anything else, so on_end runs once even if a second call arrives while it works. The timer stops
// first, so that no tick reaches the model after on_end.
void LoggingWindow::end() {
  if (ended_) return;
  ended_ = true;
  timer_.stop();
  run_.on_end();
  // done() is called directly because reject() is overridden to do nothing in this window.
  done(QDialog::Accepted);
}

void LoggingWindow::closeEvent(QCloseEvent* event) {
  // The window manager's close is no End.
  if (ended_)
    QDialog::closeEvent(event);
  else
    event->ignore();
}

}  // namespace qv
