#include "site/site_ledger.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "app/settings_difference.h"
#include "ledger/ledger_payload.h"
#include "sensor/device_list.h"

namespace qv {

namespace {

using Json = LedgerJson;

// What the ledger holds is read without trusting it (ledger/ledger_payload.h).
Json payload_of(const LedgerEvent& e) {
  Json j = parse_ledger_payload(e.payload);
  return j.is_object() ? j : Json::object();
}

std::string text_at(const Json& j, const char* key) { return payload_text(j, key); }

// Eight digits with leading zeros, so 0x1a2b gives "00001a2b"; the ledger's crc32 is compared with
// it as text.
std::string crc_text(uint32_t crc) {
  char text[12];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc));
  return text;
}

}  // namespace

std::string version_after_flash(const std::vector<LedgerEvent>& events, uint32_t crc) {
  const std::string wanted = crc_text(crc);
  std::map<uint32_t, std::string> flashed;  // per sensor: the CRC of its last good flash
  std::string version;
  for (const LedgerEvent& e : events) {
    if (!e.address) continue;
    if (e.kind == "flash") {
      const Json j = payload_of(e);
      const bool good = payload_integer(j, "code") == 0;
      flashed[*e.address] = good ? text_at(j, "crc32") : std::string();
    } else if (e.kind == "flash-confirmation") {
      const Json j = payload_of(e);
      const auto f = flashed.find(*e.address);
      if (f != flashed.end() && f->second == wanted && text_at(j, "outcome") == "confirmed" &&
          !text_at(j, "firmware_after").empty())
        version = text_at(j, "firmware_after");
    }
  }
  return version;
}

std::optional<size_t> unconfirmed_flash(const std::vector<LedgerEvent>& events, uint32_t address,
                                        uint32_t crc) {
  std::optional<size_t> pending;
  for (size_t i = 0; i < events.size(); ++i) {
    const LedgerEvent& e = events[i];
    if (e.address != address) continue;
    if (e.kind == "flash") {
      const Json j = payload_of(e);
      const bool good = j.contains("code") && j.at("code") == 0;
      pending =
          good && text_at(j, "crc32") == crc_text(crc) ? std::optional<size_t>(i) : std::nullopt;
    } else if (e.kind == "flash-confirmation") {
      pending.reset();  // judged, whatever the outcome
    }
  }
  return pending;
}

PlannedVersion planned_version(const SiteRow& row, const std::vector<LedgerEvent>& events) {
  if (row.firmware_path.empty()) return {};
  if (!row.version.empty()) return {row.version, VersionSource::kPlan};
  std::string known = version_after_flash(events, row.firmware_crc);
  if (!known.empty()) return {std::move(known), VersionSource::kLedger};
  return {"", VersionSource::kUnknown};
}

std::string row_target(const SiteRow& row) {
  std::string t = hex_address(row.address) + " channel " + std::to_string(row.channel);
  if (!row.firmware_path.empty())
    t += " firmware " + crc_text(row.firmware_crc) + (row.version.empty() ? "" : " " + row.version);
  if (row.profile) {
    t += " profile";
    for (const ProfileValue& v : row.profile->values)
      t += " " + std::string(settings_part_name(v.field->part)) + "." + std::string(v.field->name) +
           "=" + std::to_string(v.value);
  }
  return t;
}

bool row_reached_target(const std::vector<LedgerEvent>& events, const SiteRow& row) {
  // Newest first: the latest event of the address decides alone, so a failure outweighs an earlier
  // success.
  for (auto e = events.rbegin(); e != events.rend(); ++e) {
    if (e->kind != kSiteRowKind || e->address != row.address) continue;
    const Json j = payload_of(*e);
    return text_at(j, "outcome") == "done" && text_at(j, "target") == row_target(row);
  }
  return false;
}

std::string site_row_payload(const std::string& plan, const SiteRow& row, bool done,
                             const std::string& reason, const std::vector<std::string>& steps,
                             const std::string& delivery, const std::string& delivery_note) {
  nlohmann::json j = {{"plan", plan},
                      {"row", row.row},
                      {"name", row.name},
                      {"target", row_target(row)},
                      {"outcome", done ? "done" : "failed"},
                      {"reason", reason},
                      {"steps", steps}};
  if (!delivery.empty()) j["delivery"] = delivery;
  if (!delivery_note.empty()) j["delivery_note"] = delivery_note;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qv
