// The settings dialogs' widgets inside the GUI: one dialog class built from a layout table
// (app/settings_dialogs.h) and the two factories that bind it to its model. The run functions
// of settings_widgets.h open what these make; tests drive the same dialogs without a modal loop.
#pragma once

#include <QDialog>
#include <QPointF>
#include <QRect>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/settings_dialogs.h"

class QCheckBox;
class QComboBox;
class QFont;
class QKeyEvent;
class QLineEdit;

namespace qv {

// A closed drop-down list stands as tall as an edit box; the height in its layout row counts
// the opened list as well.
inline constexpr int kClosedListHeight = 12;  // dialog units

// The drawing in the Basic Settings dialog, 260 x 70 pixels at 96 dpi, centred in its
// rectangle.
inline constexpr int kRoadDrawingWidth = 260;
inline constexpr int kRoadDrawingHeight = 70;
inline constexpr const char* kRoadDrawingResource = ":/settings/road.svg";
inline constexpr const char* kRoadDrawingName = "Road with the sensor and its two detection zones";

// Pixels per dialog unit for a font, reckoned as dialog units always are: a horizontal unit
// is a quarter of the font's average character width (over the 52 Latin letters), a vertical
// unit an eighth of its height. The pixels are logical, so a high-DPI screen scales them again
// together with the font.
QPointF dialog_units_of(const QFont& font);
QRect map_dialog_rect(const DialogRect& rect, QPointF units);

// The characters a key press types into an edit box, as the typing filters see them: Ctrl with
// a letter types its control character (Ctrl+V is 0x16) whatever the platform put into the
// event, Backspace types 0x08 and Enter 0x0D; other keys type their text without control
// characters, so Tab, Escape and Delete type nothing (the dialog or the box acts on them as
// keys) and neither do arrows or Shift+Insert.
std::u32string typed_characters(const QKeyEvent& event);

// A modal settings dialog built from its layout table: every control at its place, with its
// styles and its typing filter. It holds no settings of its own: each button (and Enter and
// Escape) goes to the command handler, which reads the controls, asks the model and shows its
// answer. The dialog ends only when the handler calls done() -- Escape and the close box come
// in as Cancel.
class SettingsDialog final : public QDialog {
  Q_OBJECT

 public:
  using CommandHandler = std::function<void(SettingsDialog&, int id)>;

  SettingsDialog(const DialogTemplate& layout, QWidget* owner);

  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
  // What a control with this id does when pressed: kIdSave, kIdDefaults, kIdCancel, kIdEnter.
  void command(int id);

  // The control with a layout id; null for an id the layout does not have.
  QWidget* control(int id) const;
  QLineEdit* edit(int id) const;
  QCheckBox* check_box(int id) const;
  QComboBox* list(int id) const;

  // Pixels per dialog unit of this dialog's font.
  QPointF units() const { return units_; }

 protected:
  void reject() override;  // Escape and the close box
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* build(const DialogControl& c);

  CommandHandler handler_;
  QPointF units_;
  std::map<int, QWidget*> controls_;
};

// The two dialogs, bound to their models on the session's settings, showing what the model
// shows at opening. Save writes through the session's stick to sensor (a copy is kept); the
// session outlives the dialog.
std::unique_ptr<SettingsDialog> make_basic_settings_dialog(QWidget* owner, StickSession& session,
                                                           const DeviceRecord& sensor);
std::unique_ptr<SettingsDialog> make_advanced_settings_dialog(QWidget* owner, StickSession& session,
                                                              const DeviceRecord& sensor);

}  // namespace qv
