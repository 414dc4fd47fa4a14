// The binding between a settings dialog's layout and its controls, for both windows: what the
// controls show when the dialog opens, and the round of a command -- the controls read, handed
// to the dialog's model, its answer shown. A window reaches its controls by id through
// ControlAccess and keeps nothing of this binding but that access and the building of its
// dialog from the layout.
#pragma once

#include <string>
#include <string_view>

#include "app/settings_dialogs.h"
#include "app/stick_session.h"
#include "sensor/device_list.h"
#include "settings/settings.h"

namespace qv {

// One open dialog's controls by control id, in its window's toolkit. The binding only asks for
// the ids of its layout's check boxes, edit boxes and lists, each by its own kind.
class ControlAccess {
 public:
  virtual ~ControlAccess() = default;

  virtual void set_checked(int id, bool checked) = 0;
  virtual bool checked(int id) const = 0;
  virtual void set_text(int id, std::string_view text) = 0;
  virtual std::string text(int id) const = 0;
  // The selected entry of a list.
  virtual void set_entry(int id, int entry) = 0;
  virtual int entry(int id) const = 0;
};

// Every control of the layout with an id shows its entry of shown by that id: a check box its
// state, an edit box its text, a list its selected entry. Which field that is, the model knows
// from the field rows; the windows need no list of their own. Labels, buttons and the picture
// are left alone.
void show_controls(ControlAccess& controls, const DialogTemplate& layout,
                   const SettingsControls& shown);
// What the layout's check boxes, edit boxes and lists show now, by id.
SettingsControls read_controls(const ControlAccess& controls, const DialogTemplate& layout);

// A settings dialog: its layout, what it shows when it opens and what a command makes of it.
struct SettingsDialogModel {
  const DialogTemplate& layout;
  SettingsControls (*open)(const SensorSettings&);
  DialogStep<SettingsControls> (*command)(StickSession&, int, const SettingsControls&,
                                          const DeviceRecord&, const ShowControls&);
};

inline constexpr SettingsDialogModel kBasicSettingsModel{kBasicSettingsDialog, basic_settings_open,
                                                         basic_settings_command};
inline constexpr SettingsDialogModel kAdvancedSettingsModel{
    kAdvancedSettingsDialog, advanced_settings_open, advanced_settings_command};

// Shows what the model shows when its dialog opens, from the session's sensor_settings.
void show_opening(const SettingsDialogModel& model, ControlAccess& controls,
                  const StickSession& session);

// Runs command id of an open dialog on sensor: the controls as they show now go to the model,
// which may show values at once while it works (Save shows what it took before it writes), and
// what it answers is shown. True when the dialog ends, with kDialogCancelled; the window ends
// it.
bool run_dialog_command(const SettingsDialogModel& model, ControlAccess& controls,
                        StickSession& session, int id, const DeviceRecord& sensor);

}  // namespace qv
