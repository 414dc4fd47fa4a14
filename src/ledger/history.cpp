#include "ledger/history.h"

#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "ledger/ledger_payload.h"
#include "sensor/device_list.h"

namespace qv {

namespace {

using Json = LedgerJson;

// Every member is read through ledger_payload.h's typed readers: a payload may lack any of them
// or hold another type where this program writes none (a newer program's event, a hand-made
// one), and neither must end the listing.
std::string code_text(const Json& p) {
  const int code = payload_int(p, "code", 0);
  return code == 0 ? "" : "error " + std::to_string(code);
}

std::string with_code(std::string text, const Json& p) {
  const std::string failed = code_text(p);
  return failed.empty() ? text : text + ": " + failed;
}

std::string str(const Json& p, const char* key) { return payload_text(p, key, "-"); }

std::string number(const Json& p, const char* key) {
  return std::to_string(payload_int(p, key, 0));
}

// A value as JSON text; a text that is no UTF-8 gets U+FFFD rather than an exception.
std::string dumped(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string scan_summary(const Json& p) {
  const std::string failed = code_text(p);
  if (!failed.empty()) return "scan on channel " + number(p, "channel") + " failed: " + failed;
  const int n = payload_int(p, "sensors", 0);
  return std::to_string(n) + (n == 1 ? " sensor" : " sensors") + " on channel " +
         number(p, "channel");
}

std::string seen_summary(const Json& p) {
  return "RSSI " + number(p, "rssi") + ", firmware " + str(p, "firmware") + ", RF " +
         str(p, "rf") + (payload_flag(p, "bootloader") ? ", in its bootloader" : "");
}

// "basic part: right_sensitivity 10 -> 8, left_on 1 -> 0", or "no change".
std::string write_summary(const Json& p) {
  std::string text = str(p, "part") + " part";
  const std::string failed = code_text(p);
  if (!failed.empty()) return text + ": " + failed;
  const Json& before = payload_member(p, "before");
  const Json& after = payload_member(p, "after");
  if (!before.is_object() || !after.is_object()) return text + " written";
  std::string changes;
  for (const auto& [name, value] : after.items()) {
    const auto was = before.find(name);
    if (was != before.end() && *was == value) continue;
    if (!changes.empty()) changes += ", ";
    changes += name + " " + (was != before.end() ? dumped(*was) : "?") + " -> " +
               dumped(value);  // numbers
  }
  return text + ": " + (changes.empty() ? "no change" : changes);
}

std::string flash_summary(const Json& p) {
  const std::string crc = payload_text(p, "crc32");
  return with_code(str(p, "file") + " (" + number(p, "size") + " bytes" +
                       (crc.empty() ? "" : ", CRC-32 " + crc) + ")",
                   p);
}

std::string change_summary(const Json& p, const std::string& what) {
  std::string text = what + " by " + str(p, "command") + " (" + str(p, "target") +
                     (payload_flag(p, "configurator_follows") ? ", configurator follows" : "") +
                     (payload_flag(p, "saved") ? ", saved" : "") + ")";
  return with_code(text, p);
}

// "3 channels heard: 5 (2 replies, strongest 0012ab34 RSSI 200), ..." or its failure.
std::string channel_scan_summary(const Json& p) {
  const Json& channels = payload_member(p, "channels");
  const size_t n = channels.is_array() ? channels.size() : 0;
  std::string text = std::to_string(n) + (n == 1 ? " channel heard" : " channels heard");
  for (size_t i = 0; i < n; ++i) {
    const Json& c = channels[i];
    text += (i ? ", " : ": ") + number(c, "channel") + " (" + number(c, "replies") +
            " replies, strongest " + str(c, "strongest") + " RSSI " + number(c, "rssi") + ")";
  }
  return with_code(text, p);
}

std::string seconds_of(const std::string& time) {
  // "2026-12-16T01:49:40.123Z" -> "2026-12-16T01:49:40Z"
  return time.size() >= 19 ? time.substr(0, 19) + "Z" : time;
}

}  // namespace

std::string history_summary(const LedgerEvent& event) {
  const Json p = parse_ledger_payload(event.payload);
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
  if (k == "channel-change") return change_summary(p, "channel " + number(p, "channel"));
  if (k == "logging")
    return with_code(str(p, "file") + ", " + number(p, "lines") + " lines", p);
  if (k == "command") return with_code(str(p, "command"), p);
  if (k == "channel-scan") return channel_scan_summary(p);
  if (k == "kill-loggings") return with_code("logging stopped on every sensor", p);
  return dumped(p);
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
    Json payload = parse_ledger_payload(e.payload);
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
