#include "app/settings_profile.h"

#include <nlohmann/json.hpp>

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kParseErrorHead = "parse error at ";

ProfileParse refused(std::string why) { return {std::nullopt, std::move(why)}; }

// nlohmann's text without its own prefix: "line 3, column 5: syntax error ...", and without
// the "; last read: '...'" it adds after a bad token: those are the file's own bytes, and a file
// named as a profile may be any file (a password file among them); the place says enough.
std::string syntax_error_text(const std::string& what) {
  const size_t at = what.find(kParseErrorHead);
  std::string text = at == std::string::npos ? what : what.substr(at + kParseErrorHead.size());
  constexpr std::string_view kLastRead = "; last read: '";
  if (const size_t from = text.find(kLastRead); from != std::string::npos) {
    const size_t quote = text.find('\'', from + kLastRead.size());
    text.erase(from, quote == std::string::npos ? std::string::npos : quote + 1 - from);
  }
  return text;
}

// Why a field of `part` named `name` cannot be taken, with the field when it can.
const SettingsField* usable_field(SettingsPart part, const std::string& name, std::string* why) {
  const SettingsField* f = settings_find_field(name);
  if (!f) {
    *why = "no such field in this build";
  } else if (f->is_default) {
    *why = "the sensor's own default, never written";
  } else if (f->part != part) {
    *why = std::string("a field of the ") + settings_part_name(f->part) + " part";
  } else {
    return f;
  }
  return nullptr;
}

// Whether a whole number of the document lies in the field's range (the dialogs' range). A
// number that is not negative arrives as unsigned and may exceed every signed type.
bool in_range(const Json& value, const SettingsField& f) {
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    return f.max >= 0 && u <= static_cast<uint64_t>(f.max) &&
           (f.min <= 0 || u >= static_cast<uint64_t>(f.min));
  }
  const int64_t s = value.get<int64_t>();
  return s >= f.min && s <= f.max;
}

// Reads one part's object into the document's values and problems. A value that is no whole
// number makes the document unusable (the error text); a field that cannot be used is a problem.
std::string read_part(const Json& object, SettingsPart part, ProfileDocument* doc) {
  const std::string part_name = settings_part_name(part);
  if (!object.is_object()) return "\"" + part_name + "\": must be an object of fields";
  for (const auto& [name, value] : object.items()) {
    const std::string place = part_name + "." + name;
    if (!value.is_number_integer()) return place + ": " + value.dump() + " is not a whole number";
    std::string why;
    const SettingsField* f = usable_field(part, name, &why);
    if (!f) {
      doc->problems.push_back({place, why});
    } else if (!in_range(value, *f)) {
      doc->problems.push_back({place, value.dump() + " lies outside " + std::to_string(f->min) +
                                          ".." + std::to_string(f->max)});
    } else {
      doc->values.push_back({f, static_cast<int32_t>(value.get<int64_t>())});
    }
  }
  return "";
}

}  // namespace

SettingsPartSet ProfileDocument::parts() const {
  SettingsPartSet parts;
  for (const ProfileValue& v : values) parts.add(v.field->part);
  return parts;
}

ProfileParse parse_profile(std::string_view text) {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const Json::parse_error& e) {
    return refused(syntax_error_text(e.what()));
  }
  if (!j.is_object()) return refused("the profile must be a JSON object");
  const auto format = j.find("format");
  if (format == j.end() || *format != kProfileFormat)
    return refused("\"format\": must be \"" + std::string(kProfileFormat) + "\"" +
                   (format == j.end() ? " (missing)" : " (is " + format->dump() + ")"));
  const auto version = j.find("version");
  if (version == j.end() || !version->is_number_integer())
    return refused("\"version\": must be a whole number" +
                   std::string(version == j.end() ? " (missing)" : " (is " + version->dump() + ")"));
  if (*version != kProfileVersion)
    return refused("\"version\": " + version->dump() + " is not a version this build reads (" +
                   std::to_string(kProfileVersion) + ")");
  ProfileDocument doc;
  bool any_part = false;
  for (const auto& [key, value] : j.items()) {
    if (key == "format" || key == "version") continue;
    const std::optional<SettingsPart> part = settings_part_named(key);
    if (!part) return refused("\"" + key + "\": not a key of a profile (format, version, basic, advanced)");
    any_part = true;
    if (std::string why = read_part(value, *part, &doc); !why.empty())
      return refused(why);
  }
  if (!any_part) return refused("the profile holds neither \"basic\" nor \"advanced\" settings");
  // The values in the order of the field table, whatever the document's order.
  std::vector<ProfileValue> ordered;
  for (const SettingsField& f : kSettingsFields)
    for (const ProfileValue& v : doc.values)
      if (v.field == &f) ordered.push_back(v);
  doc.values = std::move(ordered);
  return {std::move(doc), ""};
}

std::string encode_profile(const SensorSettings& settings) {
  Json j{{"format", kProfileFormat}, {"version", kProfileVersion}};
  for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
    Json fields = Json::object();
    for (const SettingsField& f : kSettingsFields)
      if (f.part == part && !f.is_default) fields[std::string(f.name)] = settings.*f.member;
    j[settings_part_name(part)] = std::move(fields);
  }
  return j.dump(2) + "\n";
}

ProfileApplyPlan plan_profile_apply(const ProfileDocument& profile, const SensorSettings& now) {
  ProfileApplyPlan plan;
  plan.target = now;
  for (const ProfileValue& v : profile.values) plan.target.*v.field->member = v.value;
  plan.changes = settings_difference(now, plan.target);
  for (const FieldDifference& d : plan.changes.fields) plan.writes.add(d.field->part);
  return plan;
}

}  // namespace qv
