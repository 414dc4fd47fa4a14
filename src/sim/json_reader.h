// Reading scenario JSON with a path in every error ("sensors[2].channel: must be at most 39").
// Loading never throws: each read returns false after noting the first error.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>

namespace qv::sim {

// "a.b" below "a"; at the top level just the key.
inline std::string json_path(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

class JsonReader {
 public:
  using json = nlohmann::json;

  explicit JsonReader(std::string* error) : error_(error) {}

  // Notes the first error only: later ones follow from it.
  bool fail(const std::string& path, const std::string& what) {
    if (ok_ && error_) *error_ = (path.empty() ? std::string("scenario") : path) + ": " + what;
    ok_ = false;
    return false;
  }
  bool ok() const { return ok_; }

  // Typos in a scenario must not pass silently: every key has to be one we know.
  bool keys(const json& obj, const std::string& path, std::initializer_list<const char*> known) {
    if (!obj.is_object()) return fail(path, "expected an object");
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      bool found = false;
      for (const char* k : known) found = found || it.key() == k;
      if (!found) return fail(json_path(path, it.key()), "unknown key");
    }
    return true;
  }

  // A whole number: a JSON number, or a string in decimal or "0x" hexadecimal; may be signed
  // when min is below 0.
  bool integer(const json& v, const std::string& path, int64_t min, int64_t max, int64_t* out) {
    int64_t value = 0;
    if (v.is_number_integer()) {
      if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t{INT64_MAX})
        return fail(path, "must be at most " + std::to_string(max));
      value = v.get<int64_t>();
    } else if (v.is_string()) {
      const std::string s = v.get<std::string>();
      const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
      const char* first = s.data() + (hex ? 2 : 0);
      const char* last = s.data() + s.size();
      auto [ptr, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
      if (ec != std::errc() || ptr != last || first == last)
        return fail(path, "expected a number, got \"" + s + "\"");
    } else {
      return fail(path, "expected a whole number");
    }
    if (value < min)
      return fail(path,
                  min == 0 ? "must not be negative" : "must be at least " + std::to_string(min));
    if (value > max) return fail(path, "must be at most " + std::to_string(max));
    *out = value;
    return true;
  }

  bool uint(const json& v, const std::string& path, uint64_t max, uint64_t* out) {
    int64_t value = 0;
    if (!integer(v, path, 0, static_cast<int64_t>(std::min<uint64_t>(max, INT64_MAX)), &value))
      return false;
    *out = static_cast<uint64_t>(value);
    return true;
  }

  // An optional member; left as it is when absent.
  template <typename T>
  bool field(const json& obj, const char* key, const std::string& path, int64_t min, int64_t max,
             T* out) {
    if (!obj.contains(key)) return true;
    int64_t v = 0;
    if (!integer(obj.at(key), json_path(path, key), min, max, &v)) return false;
    *out = static_cast<T>(v);
    return true;
  }
  template <typename T>
  bool field(const json& obj, const char* key, const std::string& path, uint64_t max, T* out) {
    return field(obj, key, path, 0, static_cast<int64_t>(std::min<uint64_t>(max, INT64_MAX)), out);
  }

  bool boolean(const json& obj, const char* key, const std::string& path, bool* out) {
    if (!obj.contains(key)) return true;
    if (!obj.at(key).is_boolean()) return fail(json_path(path, key), "expected true or false");
    *out = obj.at(key).get<bool>();
    return true;
  }

  bool real(const json& v, const std::string& path, double min, double max, double* out) {
    if (!v.is_number() || !(v.get<double>() >= min) || v.get<double>() > max)
      return fail(path, "expected a number from " + trim(min) + " to " + trim(max));
    *out = v.get<double>();
    return true;
  }

  // Milliseconds that may have a fraction (a 2.5 ms latency), kept in microseconds.
  bool millis_us(const json& obj, const char* key, const std::string& path, uint32_t* out_us) {
    if (!obj.contains(key)) return true;
    double ms = 0;
    if (!real(obj.at(key), json_path(path, key), 0.0, 600'000.0, &ms)) return false;
    *out_us = static_cast<uint32_t>(std::llround(ms * 1000.0));
    return true;
  }

  // "major.minor.patch" or a 24-bit number; the major part may be limited (5 bits in a scan
  // reply).
  bool version(const json& v, const std::string& path, unsigned max_major, uint32_t* out) {
    if (v.is_string() && v.get<std::string>().rfind("0x", 0) != 0) {
      const std::string s = v.get<std::string>();
      unsigned parts[3] = {0, 0, 0};
      const char* cur = s.data();
      const char* end = s.data() + s.size();
      for (int i = 0; i < 3; ++i) {
        auto [ptr, ec] = std::from_chars(cur, end, parts[i]);
        if (ec != std::errc() || parts[i] > 255)
          return fail(path, "expected \"major.minor.patch\"");
        cur = ptr;
        if (i < 2) {
          if (cur == end || *cur != '.') return fail(path, "expected \"major.minor.patch\"");
          ++cur;
        }
      }
      if (cur != end) return fail(path, "expected \"major.minor.patch\"");
      if (parts[0] > max_major)
        return fail(path, "major must be at most " + std::to_string(max_major));
      *out = (parts[0] << 16) | (parts[1] << 8) | parts[2];
      return true;
    }
    int64_t value = 0;
    if (!integer(v, path, 0, 0xFFFFFF, &value)) return false;
    if (static_cast<uint32_t>(value >> 16) > max_major)
      return fail(path, "major must be at most " + std::to_string(max_major));
    *out = static_cast<uint32_t>(value);
    return true;
  }

  static std::string trim(double d) {
    std::string s = std::to_string(d);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }

 private:
  std::string* error_;
  bool ok_ = true;
};

}  // namespace qv::sim
