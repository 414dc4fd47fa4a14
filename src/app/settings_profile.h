// A settings profile: a sensor's writable settings kept in a file, to be put on other sensors.
//
// The document is JSON, versioned, with the field names of the descriptor rows:
//
//   {"format": "qorvemo-profile", "version": 1,
//    "basic": {"right_enable": 1, ...}, "advanced": {"flag_bit0": 0, ...}}
//
// It holds values a sensor can be given, nothing that names a sensor: no address, no PIN, and
// none of the sensor's own defaults. Either part may be left out; a profile applied to a sensor
// changes only the fields it holds. Data only, no printing: the command line and the windows
// show the plans their own way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_difference.h"
#include "settings/settings.h"

namespace qv {

inline constexpr std::string_view kProfileFormat = "qorvemo-profile";
inline constexpr int kProfileVersion = 1;

struct ProfileValue {
  const SettingsField* field = nullptr;  // a writable field
  int32_t value = 0;
};

// A field of the document that is left out, and why: a name the build does not know, a
// default, a field under the other part, a value outside the field's range. It is told, never
// forced onto a sensor. place: "advanced.peak_limit".
struct ProfileProblem {
  std::string place;
  std::string text;
};

struct ProfileDocument {
  std::vector<ProfileValue> values;  // in the order of kSettingsFields
  std::vector<ProfileProblem> problems;
  SettingsPartSet parts() const;  // the parts it holds a usable value of
};

// What reading a document gave: the document, or why it is none (a text that names the place:
// "line 3, column 5: ...", "\"version\": ...", "advanced.speed_level: ...").
struct ProfileParse {
  std::optional<ProfileDocument> document;
  std::string error;
};
ProfileParse parse_profile(std::string_view text);

// The document of a sensor's settings: every writable field of both parts, indented by two
// spaces, with a final line feed.
std::string encode_profile(const SensorSettings& settings);

// What applying a profile to a sensor that holds `now` means: the record to write (now with the
// profile's values), the fields that change (a: now, b: the profile's) and the parts to write
// (only those with a change).
struct ProfileApplyPlan {
  SensorSettings target{};
  SettingsDifference changes;
  SettingsPartSet writes;
};
ProfileApplyPlan plan_profile_apply(const ProfileDocument& profile, const SensorSettings& now);

}  // namespace qv
