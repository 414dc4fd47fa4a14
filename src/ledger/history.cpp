#include "ledger/history.h"

#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "sensor/device_list.h"

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

std::string code_text(const Json& p, std::string_view key = "code") {
  const int code = p.value(std::string(key), 0);
  return code == 0 ? "" : "error " + std::to_string(code);
}

std::string with_code(std::string text, const Json& p) {
  const std::string failed = code_text(p);
  return failed.empty() ? text : text + ": " + failed;
}

std::string str(const Json& p, const char* key) {
  const auto it = p.find(key);
  return it != p.end() && it->is_string() ? it->get<std::string>() : "-";
}

std::string scan_summary(const Json& p) {
  const std::string failed = code_text(p);
  if (!failed.empty())
    return "scan on channel " + std::to_string(p.value("channel", 0)) + " failed: " + failed;
  const int n = p.value("sensors", 0);
  return std::to_string(n) + (n == 1 ? " sensor" : " sensors") + " on channel " +
         std::to_string(p.value("channel", 0));
}

std::string seen_summary(const Json& p) {
  return "RSSI " + std::to_string(p.value("rssi", 0)) + ", firmware " + str(p, "firmware") +
         ", RF " + str(p, "rf") + (p.value("bootloader", false) ? ", in its bootloader" : "");
}

// "basic part: right_sensitivity 10 -> 8, left_on 1 -> 0", or "no change".
std::string write_summary(const Json& p) {
  std::string text = str(p, "part") + " part";
  const std::string failed = code_text(p);
  if (!failed.empty()) return text + ": " + failed;
  const Json& before = p["before"];
  const Json& after = p["after"];
  if (!before.is_object()) return text + " written";
  std::string changes;
  for (const auto& [name, value] : after.items()) {
    if (before.contains(name) && before[name] == value) continue;
    if (!changes.empty()) changes += ", ";
    changes += name + " " + (before.contains(name) ? before[name].dump() : "?") + " -> " +
               value.dump();  // numbers
  }
  return text + ": " + (changes.empty() ? "no change" : changes);
}

std::string flash_summary(const Json& p) {
  const std::string crc = p["crc32"].is_string() ? ", CRC-32 " + p["crc32"].get<std::string>() : "";
  return with_code(
      str(p, "file") + " (" + std::to_string(p.value("size", 0)) + " bytes" + crc + ")", p);
}

std::string change_summary(const Json& p, const std::string& what) {
  std::string text = what + " by " + str(p, "command") + " (" + str(p, "target") +
                     (p.value("configurator_follows", false) ? ", configurator follows" : "") +
                     (p.value("saved", false) ? ", saved" : "") + ")";
  return with_code(text, p);
}

// "3 channels heard: 5 (2 replies, strongest 0012ab34 RSSI 200), ..." or its failure.
std::string channel_scan_summary(const Json& p) {
  const Json& channels = p["channels"];
  const size_t n = channels.is_array() ? channels.size() : 0;
  std::string text = std::to_string(n) + (n == 1 ? " channel heard" : " channels heard");
  for (size_t i = 0; i < n; ++i) {
    const Json& c = channels[i];
    text += (i ? ", " : ": ") + std::to_string(c.value("channel", 0)) + " (" +
            std::to_string(c.value("replies", 0)) + " replies, strongest " + str(c, "strongest") +
            " RSSI " + std::to_string(c.value("rssi", 0)) + ")";
  }
  return with_code(text, p);
}

std::string seconds_of(const std::string& time) {
  // "2026-12-16T01:49:40.123Z" -> "2026-12-16T01:49:40Z"
  return time.size() >= 19 ? time.substr(0, 19) + "Z" : time;
}

}  // namespace

std::string history_summary(const LedgerEvent& event) {
  const Json p = Json::parse(event.payload, nullptr, false);
  if (!p.is_object()) return "(payload unreadable)";
  const std::string& k = event.kind;
  if (k == "scan") return scan_summary(p);
  if (k == "seen") return seen_summary(p);
  if (k == "settings-read") return with_code(str(p, "part") + " part read", p);
  if (k == "settings-write") return write_summary(p);
  if (k == "flash") return flash_summary(p);
  if (k == "flash-confirmation")
    return str(p, "outcome") + " (firmware " + str(p, "firmware_before") + " -> " +
           str(p, "firmware_after") + ")";
  if (k == "pin-change") return change_summary(p, "PIN changed");
  if (k == "channel-change")
    return change_summary(p, "channel " + std::to_string(p.value("channel", 0)));
  if (k == "logging")
    return with_code(str(p, "file") + ", " + std::to_string(p.value("lines", 0)) + " lines", p);
  if (k == "command") return with_code(str(p, "command"), p);
  if (k == "channel-scan") return channel_scan_summary(p);
  if (k == "kill-loggings") return with_code("logging stopped on every sensor", p);
  return p.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string history_time(const LedgerEvent& event) { return seconds_of(event.time); }

std::string history_line(const LedgerEvent& event) {
  char head[160];
  std::snprintf(head, sizeof head, "%s  %-12s %-18s %-8s  ", seconds_of(event.time).c_str(),
                event.site.empty() ? "-" : event.site.c_str(), event.kind.c_str(),
                event.address ? hex_address(*event.address).c_str() : "-");
  return head + history_summary(event);
}

std::string history_json(const std::vector<LedgerEvent>& events) {
  Json all = Json::array();
  for (const LedgerEvent& e : events) {
    Json payload = Json::parse(e.payload, nullptr, false);
    if (payload.is_discarded()) payload = e.payload;
    all.push_back({{"id", e.id},
                   {"time", e.time},
                   {"host", e.host},
                   {"user", e.user},
                   {"stick", {{"serial", e.stick_serial}, {"firmware", e.stick_firmware}}},
                   {"site", e.site.empty() ? Json(nullptr) : Json(e.site)},
                   {"kind", e.kind},
                   {"address", e.address ? Json(hex_address(*e.address)) : Json(nullptr)},
                   {"payload", payload}});
  }
  return all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<std::string> parse_history_since(std::string_view text) {
  // Digits where the pattern has 9, the pattern's own character elsewhere.
  constexpr std::string_view kPatterns[] = {"9999-99-99", "9999-99-99T99:99",
                                            "9999-99-99T99:99:99"};
  for (const std::string_view pattern : kPatterns) {
    if (text.size() != pattern.size()) continue;
    bool ok = true;
    for (size_t i = 0; i < text.size() && ok; ++i)
      ok = pattern[i] == '9' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                             : text[i] == pattern[i];
    if (ok) return std::string(text);
  }
  return std::nullopt;
}

}  // namespace qv
