// The configurator's main window: the six menus, the Scan and Clear buttons, "Allow BC", the
// sensor list, the Identify and Basic Settings buttons and the five-part status bar.
//
// The window decides nothing. A menu item or button delivers its command ID to on_command and a
// double click on a list line calls on_double_click; the window's model (app/window_model.h)
// runs the command and tells the window, through QtUi, what to show. Enter and Escape do
// nothing here; the close box and Exit end the window, except while a long operation runs.
#pragma once

#include <QCheckBox>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <array>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "app/window_ui.h"

namespace qv {

class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  // Where the window's commands go; unset, they go nowhere.
  std::function<void(int command_id)> on_command;
  std::function<void()> on_double_click;

  // Sets one status bar part (port, PIN, channel, activity, detail) and repaints it at once,
  // so that a long operation that serves no events still shows its progress.
  void set_status_text(int part, const QString& text);
  QLabel* status_label(int part) const;

  QListWidget* sensor_list() const { return list_; }
  QCheckBox* allow_broadcast_box() const { return allow_bc_; }
  // The button of a button command; null for a menu command.
  QPushButton* button(CommandId id) const;
  // The menu item of a menu command; null for a button command.
  QAction* action(CommandId id) const;
  QMenu* menu(CommandPlace place) const;

  // While busy, no input reaches the menus, buttons and list, and the close box does nothing;
  // the status bar keeps showing. Dialogs the window owns stay usable.
  void set_busy(bool busy);
  bool busy() const { return busy_; }

  static constexpr int kStatusParts = 5;
  // Widths of the first four parts in pixels (they end at 50, 95, 135 and 220); the last part
  // takes the rest. The port part grows to fit its text.
  static constexpr std::array<int, kStatusParts - 1> kPartWidths = {
      kStatusPartEnds[0], kStatusPartEnds[1] - kStatusPartEnds[0],
      kStatusPartEnds[2] - kStatusPartEnds[1], kStatusPartEnds[3] - kStatusPartEnds[2]};

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_menus();
  QWidget* build_controls();
  void build_status_bar();
  QPushButton* add_button(const WindowCommand& command, int min_width);
  void route_clashing_mnemonics();

  QListWidget* list_ = nullptr;
  QCheckBox* allow_bc_ = nullptr;
  std::map<CommandId, QPushButton*> buttons_;
  std::map<CommandId, QAction*> actions_;
  std::array<QMenu*, kMenuPopupTexts.size()> menus_{};
  std::array<QLabel*, kStatusParts> parts_{};
  // Alt+letter keys that a button shares with a menu title or another button, and the
  // button that takes them.
  std::vector<std::pair<QKeySequence, QPushButton*>> mnemonic_winners_;
  bool busy_ = false;
  bool sized_ = false;
};

}  // namespace qv
