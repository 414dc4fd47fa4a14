/*
 * Turns JSON into a Scenario: the simulated stick's settings, the faults it plays and its sensors.
 * load_scenario reads a file and passes the text to parse_scenario_text, which passes the parsed
 * document to parse_scenario. That function makes one JsonReader and lends it to the helpers for
 * the stick and fault sections. They write straight into the Scenario and return false at the
 * first problem, so a half-filled result is dropped and the caller gets an empty optional. Sensors
 * stay raw JSON in the result and are only test-parsed here.
 */
#include "sim/scenario.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "platform/byte_order.h"
#include "sim/json_reader.h"
#include "sim/sensor_config.h"

namespace qv::sim {

namespace {

using json = nlohmann::json;

// Widths are in bytes and must stay within 1 to 4: stick_parameter_width returns 0 for an unknown
// id, and parse_param_value copies the value out of a 4-byte buffer.
struct ParamWidth {
  uint8_t id;
  uint8_t width;
};

// Every parameter the simulated stick stores; 0x01 (serial) and 0x02 (firmware) are read-only
// and come from the stick itself.
constexpr ParamWidth kParamWidths[] = {
    {0x01, 4}, {0x02, 3}, {0x05, 1}, {0x06, 1}, {0x07, 1}, {0x09, 1}, {0x0A, 1},
    {0x0B, 1}, {0x10, 4}, {0x11, 4}, {0x13, 1}, {0x19, 1}, {0x1A, 2}, {0x1B, 1},
    {0x1C, 3},
};



// A parameter value: an array of bytes (least significant first) or one number spread over
// the parameter's natural width.
bool parse_param_value(JsonReader& p, const json& v, const std::string& path, uint8_t width,
                       std::vector<uint8_t>* out) {
  out->clear();
  if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i) {
      uint64_t b = 0;
      if (!p.uint(v[i], path + "[" + std::to_string(i) + "]", 0xFF, &b)) return false;
      out->push_back(static_cast<uint8_t>(b));
    }
    // An array must match the width exactly; it is neither padded nor cut. For 0x1A, two bytes
    // wide, [44, 1] passes and means the same as the number 300, while [44] fails.
    if (out->size() != width)
      return p.fail(path, "expected " + std::to_string(width) + " byte(s), got " +
                              std::to_string(out->size()));
    return true;
  }
  // The largest number that fits the width: 255 for 1 byte, 0xFFFFFF for 3. The first branch
  // avoids a shift by 64 bits, which is undefined.
  const uint64_t max = width >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * width)) - 1;
  uint64_t value = 0;
  if (!p.uint(v, path, max, &value)) return false;
  uint8_t bytes[4] = {};  // no parameter is wider
  // The limit above means that bytes beyond the width are zero, so copying only the first width
  // bytes loses nothing: 300 in two bytes becomes 0x2C, 0x01.
  store_le<4>(bytes, static_cast<uint32_t>(value));
  out->assign(bytes, bytes + width);
  return true;
}

// An optional probability, 0..1.
bool parse_probability(JsonReader& p, const json& obj, const char* key, const std::string& path,
                       double* out) {
  if (!obj.contains(key)) return true;
  const json& v = obj.at(key);
  // The lower bound is written as !(v >= 0) so that a NaN is refused too; a plain v < 0 would be
  // false for it and let it through.
  if (!v.is_number() || !(v.get<double>() >= 0.0) || v.get<double>() > 1.0)
    return p.fail(path + "." + key, "expected a number from 0 to 1");
  *out = v.get<double>();
  return true;
}

// Absent keys keep the defaults already in *cfg. The seed is not among the keys here: it sits at
// the top level of the document, and parse_scenario stores it in the same struct.
bool parse_stick(JsonReader& p, const json& s, StickConfig* cfg) {
  const std::string path = "stick";
  if (!p.keys(s, path,
              {"serial", "firmware", "fresh", "channel", "parameters", "reply_latency_ms",
               "restart_ms", "guard_ms", "baud"}))
    return false;
  if (!p.field(s, "serial", path, 0xFFFFFFFF, &cfg->serial)) return false;
  if (s.contains("firmware") && !p.version(s.at("firmware"), "stick.firmware", 255, &cfg->firmware))
    return false;
  if (!p.boolean(s, "fresh", path, &cfg->fresh)) return false;
  if (!p.field(s, "channel", path, 38, &cfg->channel)) return false;
  if (!p.millis_us(s, "reply_latency_ms", path, &cfg->reply_latency_us)) return false;
  if (!p.field(s, "restart_ms", path, 600'000, &cfg->restart_ms)) return false;
  if (!p.field(s, "guard_ms", path, 10'000, &cfg->guard_ms)) return false;
  if (!p.field(s, "baud", path, 4'000'000, &cfg->baud)) return false;
  // The field call above takes only an upper limit, so the lower one is tested afterwards. An
  // absent key passes because the default is 230400.
  if (cfg->baud < 300) return p.fail("stick.baud", "must be at least 300");
  if (s.contains("parameters")) {
    const json& params = s.at("parameters");
    if (!params.is_object()) return p.fail("stick.parameters", "expected an object");
    for (auto it = params.begin(); it != params.end(); ++it) {
      const std::string ppath = "stick.parameters." + it.key();
      uint64_t id = 0;
      // The object key is the parameter id as text; wrapping it in a json string lets the usual
      // number reader check it. Two spellings of the same id share one map entry, and the one
      // visited later wins.
      if (!p.uint(json(it.key()), ppath, 0xFF, &id)) return false;
      const uint8_t width = stick_parameter_width(static_cast<uint8_t>(id));
      if (width == 0) return p.fail(ppath, "the stick has no such parameter");
      // Both ids are in the width table, so the lookup above accepts them. Without this refusal an
      // override could contradict cfg->serial or cfg->firmware.
      if (id == 0x01 || id == 0x02)
        return p.fail(ppath, "read-only; use stick.serial or stick.firmware");
      std::vector<uint8_t> value;
      if (!parse_param_value(p, it.value(), ppath, width, &value)) return false;
      cfg->parameters[static_cast<uint8_t>(id)] = value;
    }
  }
  return true;
}

bool parse_unplug(JsonReader& p, const json& u, const std::string& path, UnplugFault* out) {
  if (!p.keys(u, path, {"at_ms", "for_ms"})) return false;
  // Presence is tested here because the field calls below accept a missing key and would leave the
  // time at 0.
  if (!u.contains("at_ms") || !u.contains("for_ms")) return p.fail(path, "needs at_ms and for_ms");
  if (!p.field(u, "at_ms", path, 86'400'000, &out->at_ms)) return false;
  if (!p.field(u, "for_ms", path, 86'400'000, &out->for_ms)) return false;
  if (out->for_ms == 0) return p.fail(path + ".for_ms", "must be above 0");
  return true;
}

bool parse_faults(JsonReader& p, const json& f, Faults* out) {
  const std::string path = "faults";
  if (!p.keys(f, path, {"noise", "silent_commands", "late_replies", "corrupt", "unplug"}))
    return false;
  if (f.contains("noise")) {
    const json& n = f.at("noise");
    const std::string np = "faults.noise";
    if (!p.keys(n, np, {"every_ms", "for_ms", "bytes"})) return false;
    if (!p.field(n, "every_ms", np, 600'000, &out->noise.every_ms)) return false;
    if (!p.field(n, "for_ms", np, 86'400'000, &out->noise.for_ms)) return false;
    if (!p.field(n, "bytes", np, 4096, &out->noise.bytes)) return false;
    // every_ms 0 means no noise, so a duration without an interval would have no effect. The
    // reverse, an interval with for_ms 0, is accepted.
    if (out->noise.for_ms > 0 && out->noise.every_ms == 0)
      return p.fail(np + ".every_ms", "must be above 0 when for_ms is set");
  }
  if (!p.field(f, "silent_commands", path, 1'000'000, &out->silent_commands)) return false;
  if (f.contains("late_replies")) {
    const json& l = f.at("late_replies");
    const std::string lp = "faults.late_replies";
    if (!p.keys(l, lp, {"extra_ms", "commands", "count"})) return false;
    if (!p.field(l, "extra_ms", lp, 600'000, &out->late.extra_ms)) return false;
    if (!p.field(l, "count", lp, 1'000'000, &out->late.count)) return false;
    // An empty array has the same result as no key: the list stays empty, which stands for every
    // command.
    if (l.contains("commands")) {
      const json& c = l.at("commands");
      if (!c.is_array()) return p.fail(lp + ".commands", "expected an array of frame types");
      for (size_t i = 0; i < c.size(); ++i) {
        uint64_t t = 0;
        if (!p.uint(c[i], lp + ".commands[" + std::to_string(i) + "]", 0xFF, &t)) return false;
        out->late.commands.push_back(static_cast<uint8_t>(t));
      }
    }
  }
  if (f.contains("corrupt")) {
    const json& c = f.at("corrupt");
    const std::string cp = "faults.corrupt";
    if (!p.keys(c, cp, {"frame", "offset", "mask", "probability", "byte_probability"}))
      return false;
    if (!p.field(c, "frame", cp, 1'000'000'000, &out->corrupt.frame)) return false;
    // Read by hand because the offset may be negative: -1 is the last byte of the frame.
    if (c.contains("offset")) {
      if (!c.at("offset").is_number_integer()) return p.fail(cp + ".offset", "expected an integer");
      const int64_t off = c.at("offset").get<int64_t>();
      if (off < -1000 || off > 1000) return p.fail(cp + ".offset", "must be within -1000..1000");
      out->corrupt.offset = static_cast<int>(off);
    }
    if (!p.field(c, "mask", cp, 0xFF, &out->corrupt.mask)) return false;
    // XOR with 0 leaves a byte as it was, so such a fault would damage nothing. An absent mask
    // keeps the default 0xFF and passes.
    if (out->corrupt.mask == 0) return p.fail(cp + ".mask", "must not be 0");
    if (!parse_probability(p, c, "probability", cp, &out->corrupt.probability)) return false;
    if (!parse_probability(p, c, "byte_probability", cp, &out->corrupt.byte_probability))
      return false;
  }
  if (f.contains("unplug")) {
    const json& u = f.at("unplug");
    if (u.is_array()) {
      for (size_t i = 0; i < u.size(); ++i) {
        UnplugFault one;
        if (!parse_unplug(p, u[i], "faults.unplug[" + std::to_string(i) + "]", &one)) return false;
        out->unplugs.push_back(one);
      }
    } else {
      UnplugFault one;
      if (!parse_unplug(p, u, "faults.unplug", &one)) return false;
      out->unplugs.push_back(one);
    }
    // Comparing neighbours is enough: for_ms is above 0, so each accepted entry starts later than
    // the one before it. Back to back is allowed: after at_ms 1000 with for_ms 500, the next may
    // start at 1500 but not at 1499.
    for (size_t i = 1; i < out->unplugs.size(); ++i) {
      const UnplugFault& prev = out->unplugs[i - 1];
      if (out->unplugs[i].at_ms < uint64_t{prev.at_ms} + prev.for_ms)
        return p.fail("faults.unplug", "unplug times must be in order and not overlap");
    }
  }
  return true;
}

}  // namespace

uint8_t stick_parameter_width(uint8_t id) {
  for (const ParamWidth& pw : kParamWidths)
    if (pw.id == id) return pw.width;
  return 0;
}

std::optional<Scenario> parse_scenario(const nlohmann::json& doc, std::string* error) {
  try {
    JsonReader p(error);
    Scenario s;
    if (!p.keys(doc, "", {"name", "seed", "stick", "faults", "sensors", "sensor_defaults", "comment"}))
      return std::nullopt;
    if (doc.contains("name")) {
      if (!doc.at("name").is_string()) {
        p.fail("name", "expected a string");
        return std::nullopt;
      }
      s.name = doc.at("name").get<std::string>();
    }
    if (!p.field(doc, "seed", "", UINT64_MAX, &s.stick.seed)) return std::nullopt;
    if (doc.contains("stick") && !parse_stick(p, doc.at("stick"), &s.stick)) return std::nullopt;
    if (doc.contains("faults") && !parse_faults(p, doc.at("faults"), &s.stick.faults))
      return std::nullopt;
    if (doc.contains("sensors")) {
      if (!doc.at("sensors").is_array()) {
        p.fail("sensors", "expected an array");
        return std::nullopt;
      }
      s.sensors = doc.at("sensors");
    }
    if (doc.contains("sensor_defaults")) {
      if (!doc.at("sensor_defaults").is_object()) {
        p.fail("sensor_defaults", "expected an object");
        return std::nullopt;
      }
      s.sensor_defaults = doc.at("sensor_defaults");
    }
    // The sensors are checked here so that a mistake in them stops the scenario from loading.
    std::vector<SensorConfig> sensors;
    // Only the verdict counts; the parsed list is thrown away. This runs even without a "sensors"
    // key, so mistakes in sensor_defaults are still found.
    if (!parse_sensors(s.sensors, s.sensor_defaults, &sensors, error)) return std::nullopt;
    return s;
  } catch (const std::exception& e) {
    // The checks above look at every type before reading it; this is a last line of defence.
    if (error) *error = std::string("scenario: ") + e.what();
    return std::nullopt;
  }
}

std::optional<Scenario> parse_scenario_text(std::string_view text, std::string* error) {
  // With exceptions off, a syntax error comes back as a discarded value, which has to be tested
  // before the document is used.
  const json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                               /*ignore_comments=*/true);
  if (doc.is_discarded()) {
    if (error) *error = "scenario: not valid JSON";
    return std::nullopt;
  }
  return parse_scenario(doc, error);
}

std::optional<Scenario> load_scenario(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": cannot open";
    return std::nullopt;
  }
  std::ostringstream text;
  // An empty file gives an empty text, which the parser then refuses as invalid JSON.
  text << in.rdbuf();
  std::string inner;
  // The message goes into a local string first so that the file path can be put in front of it, as
  // in "a.json: scenario: not valid JSON".
  auto s = parse_scenario_text(text.str(), &inner);
  if (!s && error) *error = path + ": " + inner;
  return s;
}

}  // namespace qv::sim
