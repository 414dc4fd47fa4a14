#include "sim/sensor_config.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <set>

#include "sim/json_reader.h"

namespace qv::sim {

// Tells whether a rule limited to certain blocks covers this request. A rule without blocks covers
// any payload, even an empty one; a rule with blocks covers only block requests long enough to
// hold a number.
bool FaultRule::narrowed_to(const std::vector<uint8_t>& payload) const {
  if (blocks.empty()) return true;
  // A block request: 0 type 0x08 or 0x09, 1 0x00, 2..3 block number (LE).
  if (payload.size() < 4 || (payload[0] != 0x08 && payload[0] != 0x09)) return false;
  // The low byte comes first: a payload of 08 00 2C 01 asks for block 0x012C, which is 300.
  const uint16_t n = static_cast<uint16_t>(payload[2] | payload[3] << 8);
  return std::find(blocks.begin(), blocks.end(), n) != blocks.end();
}

// Without a code the first byte alone decides. With a code the second byte must equal it, so a
// payload of one byte does not match.
bool RequestMatch::matches(const std::vector<uint8_t>& payload) const {
  if (payload.empty() || payload[0] != type) return false;
  return !code || (payload.size() > 1 && payload[1] == *code);
}

namespace {

using json = nlohmann::json;

// Request types that get no reply carrying a status, so there is nothing to deny with.
constexpr uint8_t kUnanswerable[] = {0x01, 0x02, 0x06, 0x09, 0x21};



// Reads a request type, optionally with a code after a colon: "0x08:0x01" gives type 8 and code 1.
// A plain number can only name a type, and out->code is then left as it was.
bool read_request_match(JsonReader& r, const json& v, const std::string& path, RequestMatch* out) {
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    const size_t colon = s.find(':');
    int64_t type = 0;
    // Without a colon, find returns npos and substr(0, npos) is the whole string, so this line
    // serves both forms.
    if (!r.integer(json(s.substr(0, colon)), path, 0, 0xFF, &type)) return false;
    out->type = static_cast<uint8_t>(type);
    if (colon != std::string::npos) {
      int64_t code = 0;
      if (!r.integer(json(s.substr(colon + 1)), path, 0, 0xFF, &code)) return false;
      out->code = static_cast<uint8_t>(code);
    }
    return true;
  }
  int64_t type = 0;
  if (!r.integer(v, path, 0, 0xFF, &type)) return false;
  out->type = static_cast<uint8_t>(type);
  return true;
}

// "blocks": a block number or an array of them.
bool read_blocks(JsonReader& r, const json& v, const std::string& path,
                 std::vector<uint16_t>* out) {
  if (!v.contains("blocks")) return true;
  const json& b = v.at("blocks");
  const std::string p = json_path(path, "blocks");
  // A single number is treated as a list of one, so the loop below handles both forms. An error in
  // it is therefore reported at blocks[0].
  const json list = b.is_array() ? b : json::array({b});
  // An empty list must be refused: narrowed_to takes empty blocks as no limit, so a rule meant for
  // no block would cover every block. Leaving the key out is the way to ask for that.
  if (list.empty()) return r.fail(p, "names no block");
  for (size_t i = 0; i < list.size(); ++i) {
    int64_t n = 0;
    if (!r.integer(list[i], p + "[" + std::to_string(i) + "]", 0, 0xFFFF, &n)) return false;
    out->push_back(static_cast<uint16_t>(n));
  }
  return true;
}

// A fault rule: a probability on its own, or an object with "requests", "count",
// "probability" and the extras this fault knows.
bool read_rule(JsonReader& r, const json& v, const std::string& path,
               std::initializer_list<const char*> extras, FaultRule* out) {
  *out = FaultRule{};
  // Naming a fault is what switches it on, even with an empty object; the other fields only narrow
  // or shape it.
  out->enabled = true;
  // The short form sets the probability and nothing else: 0.25 is the same chance as
  // {"probability": 0.25}, with no requests, count or blocks to narrow it.
  if (v.is_number()) return r.real(v, path, 0.0, 1.0, &out->probability);
  if (!v.is_object()) return r.fail(path, "expected a probability or an object");
  // The accepted keys are the three common ones plus the caller's extras, so they are checked by
  // hand. This has to come first: the code below reads every possible extra without asking which
  // fault it is for, and relies on a key foreign to this fault having been refused here.
  for (auto it = v.begin(); it != v.end(); ++it) {
    bool known = it.key() == "requests" || it.key() == "count" || it.key() == "probability";
    for (const char* e : extras) known = known || it.key() == e;
    if (!known) return r.fail(json_path(path, it.key()), "unknown key");
  }
  if (v.contains("requests")) {
    const json& list = v.at("requests");
    if (!list.is_array())
      return r.fail(json_path(path, "requests"), "expected an array of request types");
    for (size_t i = 0; i < list.size(); ++i) {
      RequestMatch m;
      if (!read_request_match(r, list[i], path + ".requests[" + std::to_string(i) + "]", &m))
        return false;
      // Entries are added in the order written, and an empty array is accepted and leaves the list
      // empty, unlike an empty "blocks".
      out->requests.push_back(m);
    }
  }
  if (!r.field(v, "count", path, 0, 1'000'000'000, &out->count)) return false;
  if (v.contains("probability") &&
      !r.real(v.at("probability"), json_path(path, "probability"), 0.0, 1.0, &out->probability))
    return false;
  if (!r.field(v, "status", path, 1, 0xFF, &out->status)) return false;
  if (!r.field(v, "address", path, 0, 0xFFFFFFFF, &out->address)) return false;
  if (!r.field(v, "rssi", path, 0, 0xFF, &out->rssi)) return false;
  // The gap is 3 ms, stored as 3000 us, when the key is absent. The limit of 600,000 ms gives
  // 600,000,000 us, which still fits in 32 bits.
  uint32_t gap_ms = 3;
  if (!r.field(v, "gap_ms", path, 0, 600'000, &gap_ms)) return false;
  out->gap_us = gap_ms * 1000;
  return read_blocks(r, v, path, &out->blocks);
}

// "block_status": a list of rules that answer chosen firmware blocks with a status.
bool read_block_status(JsonReader& r, const json& v, const std::string& path,
                       std::vector<FaultRule>* out) {
  if (!v.is_array()) return r.fail(path, "expected an array of {blocks, status, count}");
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string p = path + "[" + std::to_string(i) + "]";
    // Both keys are required. Without blocks the rule would cover every block, and without a
    // status there would be nothing to answer with.
    if (!v[i].is_object() || !v[i].contains("blocks") || !v[i].contains("status"))
      return r.fail(p, "needs blocks and a status");
    FaultRule rule;
    if (!read_rule(r, v[i], p, {"blocks", "status"}, &rule)) return false;
    // Set after read_rule, which resets the whole rule and also accepts a "requests" key; whatever
    // that key held is replaced, as these rules are for the two block request types only.
    rule.requests = {RequestMatch{0x08, std::nullopt}, RequestMatch{0x09, std::nullopt}};
    out->push_back(rule);
  }
  return true;
}

// The values are collected in a local PowerCut and stored at the end, so *out is set only when the
// whole object was good. off_ms may be left out, block may not.
bool read_power_cut(JsonReader& r, const json& v, const std::string& path,
                    std::optional<PowerCut>* out) {
  if (!r.keys(v, path, {"block", "off_ms"})) return false;
  if (!v.contains("block")) return r.fail(path, "needs a block");
  PowerCut cut;
  if (!r.field(v, "block", path, 0, 0xFFFF, &cut.block)) return false;
  if (!r.field(v, "off_ms", path, 0, 600'000, &cut.off_ms)) return false;
  *out = cut;
  return true;
}

// Works like read_power_cut: the optional is filled only after both fields passed, and for_ms may
// be left out.
bool read_drop_out(JsonReader& r, const json& v, const std::string& path,
                   std::optional<DropOut>* out) {
  if (!r.keys(v, path, {"after_requests", "for_ms"})) return false;
  if (!v.contains("after_requests")) return r.fail(path, "needs after_requests");
  DropOut drop;
  if (!r.field(v, "after_requests", path, 0, 1'000'000, &drop.after_requests)) return false;
  if (!r.field(v, "for_ms", path, 0, 3'600'000, &drop.for_ms)) return false;
  *out = drop;
  return true;
}

// Each key names a request, in the same form as read_request_match takes it, and each value is
// either a status or a rule object with a status. {"0x03": 5} denies type 3 with status 5.
bool read_deny(JsonReader& r, const json& v, const std::string& path, std::vector<FaultRule>* out) {
  if (!v.is_object()) return r.fail(path, "expected an object of request types");
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string p = json_path(path, it.key());
    RequestMatch m;
    if (!read_request_match(r, json(it.key()), p, &m)) return false;
    // Only the type is compared, so adding a code to the key does not get round this.
    for (uint8_t t : kUnanswerable)
      if (m.type == t) return r.fail(p, "this request gets no status to deny with");
    FaultRule rule;
    if (it.value().is_object()) {
      if (!read_rule(r, it.value(), p, {"status"}, &rule)) return false;
      // read_rule accepts an object without a status, so its presence is tested separately.
      if (!it.value().contains("status")) return r.fail(p, "needs a status");
    } else {
      // The short form does not go through read_rule, so the rule has to be enabled here.
      rule.enabled = true;
      // Read through the parent object so that the plain status gets the same 1 to 0xFF range as
      // in the long form.
      if (!r.field(v, it.key().c_str(), path, 1, 0xFF, &rule.status)) return false;
    }
    // The key decides which request is denied; a "requests" list inside the rule object is
    // overwritten.
    rule.requests = {m};
    out->push_back(rule);
  }
  return true;
}

bool read_faults(JsonReader& r, const json& f, const std::string& path, SensorFaults* out) {
  if (!r.keys(f, path,
              {"lose_requests", "lose_replies", "duplicate_replies", "wrong_echo", "impostor",
               "deny", "block_status", "erase_never_ends", "power_cut", "gone_after_finish",
               "reset_settings_on_update", "drop_out", "listen_only", "damage_blocks"}))
    return false;
  if (f.contains("lose_requests") &&
      !read_rule(r, f.at("lose_requests"), json_path(path, "lose_requests"), {"blocks"},
                 &out->lose_requests))
    return false;
  if (f.contains("lose_replies") &&
      !read_rule(r, f.at("lose_replies"), json_path(path, "lose_replies"), {"blocks"},
                 &out->lose_replies))
    return false;
  if (f.contains("duplicate_replies") &&
      !read_rule(r, f.at("duplicate_replies"), json_path(path, "duplicate_replies"), {"gap_ms"},
                 &out->duplicate_replies))
    return false;
  if (f.contains("wrong_echo") &&
      !read_rule(r, f.at("wrong_echo"), json_path(path, "wrong_echo"), {}, &out->wrong_echo))
    return false;
  if (f.contains("impostor")) {
    const json& imp = f.at("impostor");
    if (!imp.is_object() || !imp.contains("address"))
      return r.fail(json_path(path, "impostor"), "needs an object with the impostor's address");
    if (!read_rule(r, imp, json_path(path, "impostor"), {"address", "rssi"}, &out->impostor))
      return false;
  }
  out->deny.clear();
  if (f.contains("deny") && !read_deny(r, f.at("deny"), json_path(path, "deny"), &out->deny))
    return false;
  if (f.contains("block_status") &&
      !read_block_status(r, f.at("block_status"), json_path(path, "block_status"), &out->deny))
    return false;
  if (!r.boolean(f, "erase_never_ends", path, &out->erase_never_ends)) return false;
  out->power_cut.reset();
  if (f.contains("power_cut") &&
      !read_power_cut(r, f.at("power_cut"), json_path(path, "power_cut"), &out->power_cut))
    return false;
  if (!r.boolean(f, "gone_after_finish", path, &out->gone_after_finish)) return false;
  if (f.contains("damage_blocks") &&
      !read_rule(r, f.at("damage_blocks"), json_path(path, "damage_blocks"), {"blocks"},
                 &out->damage_blocks))
    return false;
  if (!r.boolean(f, "reset_settings_on_update", path, &out->reset_settings_on_update))
    return false;
  out->drop_out.reset();
  if (f.contains("drop_out") &&
      !read_drop_out(r, f.at("drop_out"), json_path(path, "drop_out"), &out->drop_out))
    return false;
  return r.boolean(f, "listen_only", path, &out->listen_only);
}

// "images": [{"crc": "0x...", "firmware": "2.3.4", "build": 300}]; "crc": "*" or no crc
// matches any intact image.
bool read_images(JsonReader& r, const json& v, const std::string& path,
                 std::vector<KnownImage>* out) {
  if (!v.is_array()) return r.fail(path, "expected an array of {crc, firmware, build}");
  out->clear();
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string p = path + "[" + std::to_string(i) + "]";
    if (!v[i].is_object()) return r.fail(p, "expected an object");
    if (!r.keys(v[i], p, {"crc", "firmware", "build", "comment"})) return false;
    if (!v[i].contains("firmware")) return r.fail(p, "needs the firmware it runs as");
    KnownImage image;
    // With "*" or no crc, image.crc is left unset. Comparing with "*" is also fine for a numeric
    // crc, since json values of different types are simply unequal.
    if (v[i].contains("crc") && v[i].at("crc") != "*") {
      int64_t crc = 0;
      if (!r.integer(v[i].at("crc"), json_path(p, "crc"), 0, 0xFFFFFFFF, &crc)) return false;
      image.crc = static_cast<uint32_t>(crc);
    }
    if (!r.version(v[i].at("firmware"), json_path(p, "firmware"), 31, &image.firmware))
      return false;
    if (v[i].contains("build")) {
      // Read into a local first, so image.build is touched only when the key is there.
      uint16_t build = 0;
      if (!r.field(v[i], "build", p, 0, 0xFFFF, &build)) return false;
      image.build = build;
    }
    out->push_back(image);
  }
  return true;
}

// *out is input as well as output: keys that are absent keep the value it came with. read_sensor
// relies on this to lay settings over the defaults.
bool read_values(JsonReader& r, const json& v, const std::string& path, SensorValues* out) {
  if (!r.keys(v, path,
              {"right_enable", "left_enable", "right_sensitivity", "left_sensitivity", "flag_bit0",
               "switch_out", "vibration_detection", "volume_control", "peak_limit", "speed_level",
               "sample_time_low", "sample_time_high", "special_mode", "approaching_only"}))
    return false;
  if (!r.boolean(v, "right_enable", path, &out->right_enable)) return false;
  if (!r.boolean(v, "left_enable", path, &out->left_enable)) return false;
  if (!r.field(v, "right_sensitivity", path, 0, 0xFFFF, &out->right_sensitivity)) return false;
  if (!r.field(v, "left_sensitivity", path, 0, 0xFFFF, &out->left_sensitivity)) return false;
  // The position in this array is the bit number, so the order must not change: flag_bit0 is 0x01,
  // switch_out 0x02, vibration_detection 0x04 and volume_control 0x08.
  const char* flag_names[] = {"flag_bit0", "switch_out", "vibration_detection", "volume_control"};
  for (int bit = 0; bit < 4; ++bit) {
    // Starts from the present bit, so an absent key writes the same bit back. With flags 0x05,
    // "switch_out": true gives 0x07 and "flag_bit0": false gives 0x04. Bits 4 to 7 are not
    // touched.
    bool on = (out->flags >> bit) & 1;
    if (!r.boolean(v, flag_names[bit], path, &on)) return false;
    out->flags = static_cast<uint8_t>(on ? out->flags | (1 << bit) : out->flags & ~(1 << bit));
  }
  if (!r.field(v, "peak_limit", path, INT16_MIN, INT16_MAX, &out->peak_limit)) return false;
  if (!r.field(v, "speed_level", path, 0, 0xFFFF, &out->speed_level)) return false;
  if (!r.field(v, "sample_time_low", path, 0, 0xFFFF, &out->sample_time_low)) return false;
  if (!r.field(v, "sample_time_high", path, 0, 0xFFFF, &out->sample_time_high)) return false;
  // mode packs two settings: the low four bits hold special_mode and 0x10 is approaching_only.
  // Both are taken apart, updated and joined again, so special_mode 3 with approaching_only gives
  // 0x13. Bits above 0x10 do not survive.
  uint8_t special = out->mode & 0x0F;
  if (!r.field(v, "special_mode", path, 0, 15, &special)) return false;
  bool approaching = (out->mode & 0x10) != 0;
  if (!r.boolean(v, "approaching_only", path, &approaching)) return false;
  out->mode = static_cast<uint8_t>(special | (approaching ? 0x10 : 0));
  return true;
}

// The sensor's own fields over the shared ones; "faults", "settings" and "defaults" merge key
// by key so a sensor can add one fault to those every sensor has.
json merged(const json& shared, const json& own) {
  json out = shared;
  for (auto it = own.begin(); it != own.end(); ++it) {
    // Merging goes one level deep and needs an object on both sides. Shared faults
    // {"lose_requests": 0.1} with a sensor's {"wrong_echo": 0.2} give both, but a sensor's own
    // lose_requests replaces the shared one whole. Other keys, such as "images", are replaced
    // outright.
    const bool merge = (it.key() == "faults" || it.key() == "settings" || it.key() == "defaults") &&
                       it.value().is_object() && out.contains(it.key()) &&
                       out.at(it.key()).is_object();
    if (merge) {
      for (auto in = it.value().begin(); in != it.value().end(); ++in)
        out[it.key()][in.key()] = in.value();
    } else {
      out[it.key()] = it.value();
    }
  }
  return out;
}

// Reads one complete sensor after merging; parse_sensors also uses it to check the shared
// defaults. *out should come in with its defaults, since an absent optional key leaves its field
// alone.
bool read_sensor(JsonReader& r, const json& s, const std::string& path, SensorConfig* out) {
  if (!r.keys(s, path,
              {"address",
               "comment",
               "channel",
               "pin",
               "rssi",
               "rssi_jitter",
               "firmware",
               "build",
               "rf_version",
               "bootloader",
               "advanced_reply_length",
               "reply_delay_ms",
               "log_lines_per_second",
               "log_text",
               "erase_ms",
               "flash_bytes",
               "switch_ms",
               "restart_ms",
               "images",
               "settings",
               "defaults",
               "faults"}))
    return false;
  if (!s.contains("address")) return r.fail(path, "needs an address");
  if (!r.field(s, "address", path, 0, 0xFFFFFFFF, &out->address)) return false;
  if (!r.field(s, "channel", path, 0, 39, &out->channel)) return false;
  if (!r.field(s, "pin", path, 0, 0xFFFFFF, &out->pin)) return false;
  if (!r.field(s, "rssi", path, 0, 255, &out->rssi)) return false;
  if (!r.field(s, "rssi_jitter", path, 0, 255, &out->rssi_jitter)) return false;
  if (s.contains("firmware") &&
      !r.version(s.at("firmware"), json_path(path, "firmware"), 31, &out->firmware))
    return false;
  if (!r.field(s, "build", path, 0, 0xFFFF, &out->build)) return false;
  if (s.contains("rf_version") &&
      !r.version(s.at("rf_version"), json_path(path, "rf_version"), 255, &out->rf_version))
    return false;
  if (!r.boolean(s, "bootloader", path, &out->bootloader)) return false;
  if (!r.field(s, "advanced_reply_length", path, 28, 30, &out->advanced_reply_length)) return false;
  if (s.contains("reply_delay_ms")) {
    const json& d = s.at("reply_delay_ms");
    const std::string dp = json_path(path, "reply_delay_ms");
    double lo = 0, hi = 0;
    if (d.is_array()) {
      if (d.size() != 2) return r.fail(dp, "expected a number or [min, max]");
      if (!r.real(d[0], dp + "[0]", 0, 600'000, &lo) || !r.real(d[1], dp + "[1]", 0, 600'000, &hi))
        return false;
      // Equal ends are allowed and give a fixed delay, just as a single number does.
      if (hi < lo) return r.fail(dp, "max must not be below min");
    } else {
      if (!r.real(d, dp, 0, 600'000, &lo)) return false;
      hi = lo;
    }
    // Stored in whole microseconds, rounded to the nearest: [1.5, 4] becomes 1500 and 4000, and a
    // plain 5 becomes 5000 for both. The largest value, 600,000,000, fits in 32 bits.
    out->reply_delay_us = std::make_pair(static_cast<uint32_t>(std::llround(lo * 1000)),
                                         static_cast<uint32_t>(std::llround(hi * 1000)));
  }
  if (s.contains("log_lines_per_second") &&
      !r.real(s.at("log_lines_per_second"), json_path(path, "log_lines_per_second"), 0, 1000,
              &out->log_lines_per_second))
    return false;
  if (s.contains("log_text")) {
    const json& t = s.at("log_text");
    if (!t.is_string()) return r.fail(json_path(path, "log_text"), "expected a string");
    out->log_text = t.get<std::string>();
    // A zero byte would end the log output early on the host's side.
    if (out->log_text.find('\0') != std::string::npos)
      return r.fail(json_path(path, "log_text"), "must not contain a zero byte");
  }
  if (!r.field(s, "erase_ms", path, 0, 600'000, &out->erase_ms)) return false;
  // The upper limit is 16 MiB, 16,777,216 bytes.
  if (!r.field(s, "flash_bytes", path, 128, 16 << 20, &out->flash_bytes)) return false;
  if (!r.field(s, "switch_ms", path, 0, 600'000, &out->switch_ms)) return false;
  if (!r.field(s, "restart_ms", path, 0, 600'000, &out->restart_ms)) return false;
  if (s.contains("images") &&
      !read_images(r, s.at("images"), json_path(path, "images"), &out->images))
    return false;
  // Must be read before the settings, which start as a copy of the result. With defaults
  // {"speed_level": 5} and no settings, the current speed_level is 5 too.
  if (s.contains("defaults") &&
      !read_values(r, s.at("defaults"), json_path(path, "defaults"), &out->defaults))
    return false;
  // Current values start as the defaults unless the scenario says otherwise.
  out->settings = out->defaults;
  if (s.contains("settings") &&
      !read_values(r, s.at("settings"), json_path(path, "settings"), &out->settings))
    return false;
  if (s.contains("faults") && !read_faults(r, s.at("faults"), json_path(path, "faults"), &out->faults))
    return false;
  return true;
}

}  // namespace

// Fills *out in the order of the array and returns true, or returns false with the reason in
// *error. After a failure *out may still hold the sensors read before the bad one, so it should be
// used only on success.
bool parse_sensors(const json& sensors, const json& sensor_defaults, std::vector<SensorConfig>* out,
                   std::string* error) {
  try {
    JsonReader r(error);
    out->clear();
    if (!sensors.is_array()) return r.fail("sensors", "expected an array");
    // A null counts as no shared fields; any other type that is not an object is refused next.
    const json shared = sensor_defaults.is_null() ? json::object() : sensor_defaults;
    if (!shared.is_object()) return r.fail("sensor_defaults", "expected an object");
    // A shared address would be merged into every sensor that lacks one, which would hide the
    // missing address.
    if (shared.contains("address"))
      return r.fail("sensor_defaults.address", "every sensor needs its own");
    // The shared fields are checked on their own first, so a mistake there is named there.
    json probe = shared;
    probe["address"] = 0;
    SensorConfig unused;
    if (!read_sensor(r, probe, "sensor_defaults", &unused)) return false;
    std::set<uint32_t> seen;
    for (size_t i = 0; i < sensors.size(); ++i) {
      const std::string path = "sensors[" + std::to_string(i) + "]";
      // Must come before merged, which walks the sensor by key; that works only on an object.
      if (!sensors[i].is_object()) return r.fail(path, "expected an object");
      SensorConfig cfg;
      if (!read_sensor(r, merged(shared, sensors[i]), path, &cfg)) return false;
      // insert reports whether the address was new. Parsed numbers are compared, not their
      // spelling, so 16 and "0x10" count as the same address.
      if (!seen.insert(cfg.address).second)
        return r.fail(path + ".address", "used by an earlier sensor");
      out->push_back(std::move(cfg));
    }
    return true;
  } catch (const std::exception& e) {
    // The checks look at every type before reading it; this is a last line of defence.
    if (error) *error = std::string("sensors: ") + e.what();
    return false;
  }
}

}  // namespace qv::sim
