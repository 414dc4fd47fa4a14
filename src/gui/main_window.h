// The configurator's main window. For now: the title and the five-part status bar; the sensor
// list, the buttons and the menus join it as the commands arrive.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <array>

namespace qv {

class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  // Sets one status bar part (port, PIN, channel, activity, detail).
  void set_status_text(int part, const QString& text);
  QLabel* status_label(int part) const;

  static constexpr int kStatusParts = 5;
  // Widths of the first four parts in pixels; the last part takes the rest. The port part
  // grows to fit its text.
  static constexpr std::array<int, kStatusParts - 1> kPartWidths = {50, 45, 40, 85};

 private:
  std::array<QLabel*, kStatusParts> parts_{};
};

}  // namespace qv
