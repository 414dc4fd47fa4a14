/*
 * Moves a settings dialog's values between its controls and a SettingsControls keyed by control
 * id, walking the layout's control list both ways, so that a command runs as one read, the model's
 * work and a final show.
 */
#include "app/dialog_binding.h"

namespace qv {

void show_controls(ControlAccess& controls, const DialogTemplate& layout,
                   const SettingsControls& shown) {
  for (const DialogControl& k : layout.controls) {
    switch (k.kind) {
      case ControlKind::kCheckBox:
        controls.set_checked(k.id, shown.checked(k.id));
        break;
      case ControlKind::kEdit:
        controls.set_text(k.id, shown.text(k.id));
        break;
      case ControlKind::kDropDownList:
        controls.set_entry(k.id, shown.entry(k.id));
        break;
      // With no default case, a new kind that holds a value needs a case here and in
      // read_controls, or it would be shown but never read back, or the reverse.
      case ControlKind::kLabel:
      case ControlKind::kPicture:
      case ControlKind::kButton:
        break;
    }
  }
}

SettingsControls read_controls(const ControlAccess& controls, const DialogTemplate& layout) {
  // Ids outside the layout keep their default-constructed state.
  SettingsControls now;
  for (const DialogControl& k : layout.controls) {
    switch (k.kind) {
      case ControlKind::kCheckBox:
        now.checked(k.id) = controls.checked(k.id);
        break;
      case ControlKind::kEdit:
        now.text(k.id) = controls.text(k.id);
        break;
      case ControlKind::kDropDownList:
        now.entry(k.id) = controls.entry(k.id);
        break;
      case ControlKind::kLabel:
      case ControlKind::kPicture:
      case ControlKind::kButton:
        break;
    }
  }
  return now;
}

void show_opening(const SettingsDialogModel& model, ControlAccess& controls,
                  const StickSession& session) {
  show_controls(controls, model.layout, model.open(session.sensor_settings));
}

bool run_dialog_command(const SettingsDialogModel& model, ControlAccess& controls,
                        StickSession& session, int id, const DeviceRecord& sensor) {
  // Local and holding references, so the model may call it only while the command runs.
  const ShowControls show = [&model, &controls](const SettingsControls& shown) {
    show_controls(controls, model.layout, shown);
  };
  // The controls are read once, before the command starts; values shown midway do not alter its
  // input.
  const DialogStep<SettingsControls> step =
      model.command(session, id, read_controls(controls, model.layout), sensor, show);
  // Runs even when the step closes the dialog, and overwrites whatever was shown midway.
  show_controls(controls, model.layout, step.controls);
  return step.closes;
}

}  // namespace qv
