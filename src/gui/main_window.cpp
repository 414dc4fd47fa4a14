#include "gui/main_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenuBar>
#include <QShortcutEvent>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/main_window_state.h"
#include "gui/qt_text.h"

namespace qv {

namespace {

// The window was laid out in dialog units of an 8-point dialog font: at 96 dpi a unit is
// 1.5 pixels wide and 1.625 pixels high.
constexpr int du_x(int units) { return units * 3 / 2; }
constexpr int du_y(int units) { return units * 13 / 8; }

// What each status part is. A part's accessible name is the text it shows, as for any label
// (Qt names a label by its text and tells assistive tools when it changes), so that a screen
// reader says the port, the PIN state, the channel, the activity and the detail themselves;
// what the part is goes into its description.
constexpr std::array<const char*, MainWindow::kStatusParts> kPartDescriptions = {
    "Status: port", "Status: PIN", "Status: channel", "Status: activity", "Status: detail"};

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  setWindowIcon(QIcon(QStringLiteral(":/qorvemo/qorvemo.svg")));
  build_menus();
  setCentralWidget(build_controls());
  build_status_bar();
  route_clashing_mnemonics();
}

void MainWindow::build_menus() {
  for (size_t i = 0; i < menus_.size(); ++i) {
    menus_[i] = menuBar()->addMenu(to_qstring(kMenuPopupTexts[i]));
    menus_[i]->setAccessibleName(spoken(kMenuPopupTexts[i]));
  }
  for (const WindowCommand& c : kWindowCommands) {
    if (c.place == CommandPlace::kButton) continue;
    QAction* action = menus_[static_cast<size_t>(c.place)]->addAction(to_qstring(c.text));
    // An option's tick is the model's: it sets it (QtUi::set_command_checked) when it runs the
    // command, to what the option then is.
    action->setCheckable(c.checkable);
    const int id = static_cast<int>(c.id);
    connect(action, &QAction::triggered, this, [this, id] {
      if (on_command) on_command(id);
    });
    actions_[c.id] = action;
  }
}

QPushButton* MainWindow::add_button(const WindowCommand& command, int min_width) {
  auto* b = new QPushButton(to_qstring(command.text));
  b->setAccessibleName(spoken(command.text));
  b->setMinimumWidth(min_width);
  // Enter does nothing in this window, whichever button has the focus.
  b->setAutoDefault(false);
  // The hidden sensor buttons keep their row, so the list does not jump when they show.
  QSizePolicy policy = b->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  b->setSizePolicy(policy);
  const int id = static_cast<int>(command.id);
  connect(b, &QPushButton::clicked, this, [this, id] {
    if (on_command) on_command(id);
  });
  buttons_[command.id] = b;
  return b;
}

QWidget* MainWindow::build_controls() {
  auto* central = new QWidget(this);
  auto find = [](CommandId id) {
    return *std::find_if(kWindowCommands.begin(), kWindowCommands.end(),
                         [id](const WindowCommand& c) { return c.id == id; });
  };

  auto* top = new QHBoxLayout;
  top->addWidget(add_button(find(CommandId::kScan), du_x(50)));
  top->addWidget(add_button(find(CommandId::kClear), du_x(50)));
  top->addStretch(1);
  allow_bc_ = new QCheckBox(to_qstring(kAllowBroadcastText));
  allow_bc_->setAccessibleName(to_qstring(kAllowBroadcastText));
  top->addWidget(allow_bc_);

  list_ = new QListWidget;
  list_->setAccessibleName(QStringLiteral("Sensor list"));
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSortingEnabled(false);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setMinimumSize(du_x(100), du_y(40));
  // A double click only; Enter on the list (QListWidget::itemActivated) is no double click.
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] {
    if (on_double_click) on_double_click();
  });

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(add_button(find(CommandId::kIdentifyButton), du_x(60)));
  bottom->addWidget(add_button(find(CommandId::kBasicSettingsButton), du_x(60)));
  bottom->addStretch(1);

  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(du_x(7), du_y(5), du_x(7), du_y(3));
  column->addLayout(top);
  column->addWidget(list_, 1);
  column->addLayout(bottom);
  return central;
}

void MainWindow::build_status_bar() {
  QStatusBar* bar = statusBar();
  bar->setSizeGripEnabled(false);
  for (int i = 0; i < kStatusParts; ++i) {
    auto* label = new QLabel(bar);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setObjectName(QStringLiteral("statusPart%1").arg(i));
    label->setAccessibleDescription(QString::fromLatin1(kPartDescriptions[static_cast<size_t>(i)]));
    if (i < kStatusParts - 1) {
      label->setFixedWidth(kPartWidths[static_cast<size_t>(i)]);
      bar->addWidget(label);
    } else {
      // A long progress text is cut rather than widening the window.
      label->setMinimumWidth(1);
      bar->addWidget(label, 1);
    }
    parts_[static_cast<size_t>(i)] = label;
  }
}

// Alt+S stands for the Scan button, "Basic &Settings" and the "&Sensor" menu, Alt+C for the
// Clear button and the "&Configurator" menu. Left alone, Qt takes such a key as ambiguous and
// only moves the focus between its owners, so the key would do nothing useful. The window's
// buttons win, as in the dialog this window was built as: the first button in the command
// table that owns the key takes it. The menus stay one click (or F10) away.
void MainWindow::route_clashing_mnemonics() {
  std::vector<std::pair<QKeySequence, QObject*>> owners;
  for (const WindowCommand& c : kWindowCommands)
    if (c.place == CommandPlace::kButton)
      owners.emplace_back(QKeySequence::mnemonic(to_qstring(c.text)), buttons_.at(c.id));
  for (std::string_view title : kMenuPopupTexts)
    owners.emplace_back(QKeySequence::mnemonic(to_qstring(title)), menuBar());

  for (const auto& [key, owner] : owners) {
    if (key.isEmpty()) continue;
    const auto claims = std::count_if(owners.begin(), owners.end(),
                                      [&key = key](const auto& o) { return o.first == key; });
    const bool known = std::any_of(mnemonic_winners_.begin(), mnemonic_winners_.end(),
                                   [&key = key](const auto& w) { return w.first == key; });
    if (claims < 2 || known) continue;
    const auto winner = std::find_if(owners.begin(), owners.end(), [&key = key](const auto& o) {
      return o.first == key && qobject_cast<QPushButton*>(o.second);
    });
    if (winner == owners.end()) continue;
    mnemonic_winners_.emplace_back(key, static_cast<QPushButton*>(winner->second));
  }
  for (const auto& [key, owner] : owners) owner->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Shortcut) {
    const auto* shortcut = static_cast<QShortcutEvent*>(event);
    for (const auto& [key, winner] : mnemonic_winners_) {
      if (shortcut->key() != key) continue;
      if (winner->isVisible() && winner->isEnabled()) winner->animateClick();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::set_status_text(int part, const QString& text) {
  QLabel* label = status_label(part);
  if (!label) return;
  label->setText(text);
  if (part == kPortPart) {
    // The port part is set once; a device path is longer than a COM name, so the part grows
    // to show it whole instead of cutting it.
    const int margins = label->contentsMargins().left() + label->contentsMargins().right() +
                        2 * label->frameWidth() + 6;
    label->setFixedWidth(
        std::max(kPartWidths[0], label->fontMetrics().horizontalAdvance(text) + margins));
  }
  if (label->isVisible()) label->repaint();
}

QLabel* MainWindow::status_label(int part) const {
  if (part < 0 || part >= kStatusParts) return nullptr;
  return parts_[static_cast<size_t>(part)];
}

QPushButton* MainWindow::button(CommandId id) const {
  const auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

QAction* MainWindow::action(CommandId id) const {
  const auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

QMenu* MainWindow::menu(CommandPlace place) const {
  if (place == CommandPlace::kButton) return nullptr;
  return menus_[static_cast<size_t>(place)];
}

void MainWindow::set_busy(bool busy) {
  busy_ = busy;
  centralWidget()->setEnabled(!busy);
  menuBar()->setEnabled(!busy);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A long operation runs inside a command; the window cannot go from under it.
  if (busy_)
    event->ignore();
  else
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
  if (!sized_) {
    // 290 x 150 dialog units below the menu bar, widened when the status bar's texts need it.
    sized_ = true;
    const int width = std::max(du_x(290), statusBar()->sizeHint().width());
    const int height = du_y(150) + menuBar()->sizeHint().height();
    resize(std::max(width, minimumSizeHint().width()),
           std::max(height, minimumSizeHint().height()));
  }
  QMainWindow::showEvent(event);
}

}  // namespace qv
