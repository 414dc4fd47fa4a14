// How GoogleTest shows a settings dialog's controls (SettingsControls) when a comparison fails:
// each control by the field it shows, with its id, instead of a dump of the object's bytes. A
// control is named by its row of kSettingsRows: the field's own control by the field's name,
// the one beside it by the name of the sensor's default it shows. Found by argument-dependent
// lookup, so a test file includes this header and compares as usual.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include "app/settings_dialogs.h"
#include "settings/settings.h"

namespace qv {

// The field a control of the settings dialogs shows, "control N" for an id no row has.
inline std::string settings_control_name(int id) {
  for (const SettingsRow& row : kSettingsRows) {
    if (row.control_id == id) return std::string(row.name);
    if (row.default_control_id == id && !row.default_name.empty())
      return std::string(row.default_name);
  }
  return "control " + std::to_string(id);
}

// One part of the controls: " title: name (id) value, ..." in control id order, " none" when
// the part holds no control.
template <typename Value, typename Show>
void print_controls_part(std::ostream& os, const char* title, const std::map<int, Value>& part,
                         Show show) {
  os << title << ':';
  const char* separator = " ";
  for (const auto& [id, value] : part) {
    os << separator << settings_control_name(id) << " (" << id << ") ";
    show(value);
    separator = ", ";
  }
  if (part.empty()) os << " none";
}

// {checks: right_enable (2001) ticked, ...; texts: right_sensitivity (2003) "100", ...;
// entries: special_mode (3017) 2}.
inline void PrintTo(const SettingsControls& controls, std::ostream* os) {
  *os << '{';
  print_controls_part(*os, "checks", controls.checks,
                      [os](bool on) { *os << (on ? "ticked" : "unticked"); });
  print_controls_part(*os, "; texts", controls.texts,
                      [os](const std::string& text) { *os << '"' << text << '"'; });
  print_controls_part(*os, "; entries", controls.entries, [os](int entry) { *os << entry; });
  *os << '}';
}

}  // namespace qv
