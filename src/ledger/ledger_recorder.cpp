/*
 * Turns each operation of a stick session into ledger events and writes them, telling of a failed
 * write through a callback instead of returning it to the operation. The operation methods fill a
 * common header from event(), add a JSON payload through text_of and call record(). That appends
 * to pending_ and runs try_to_write(), which calls write_kept() unless a pause is on. Events leave
 * pending_ only after an append has succeeded, here or in keep_locally(), so what fails waits in
 * order for the next try. settings_read also remembers what it read, which settings_written needs
 * for its "before" values.
 */
#include "ledger/ledger_recorder.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/flash_confirmation.h"
#include "app/stick_session.h"
#include "firmware/firmware.h"
#include "sensor/device_list.h"

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

// A payload's text. A file name is bytes, not necessarily UTF-8: what is no UTF-8 becomes
// U+FFFD rather than an exception in the middle of the operation being recorded.
std::string text_of(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* part_name(SettingsPart part) {
  return part == SettingsPart::kBasic ? "basic" : "advanced";
}

// The part's fields, read field by field through the descriptor rows; the sensor's defaults
// only with defaults.
Json fields_of(const SensorSettings& settings, SettingsPart part, bool defaults) {
  Json j = Json::object();
  for (const SettingsField& f : kSettingsFields) {
    // Fields marked is_default are left out unless asked for: a read records them, a write does
    // not.
    if (f.part != part || (f.is_default && !defaults)) continue;
    j[std::string(f.name)] = settings.*f.member;
  }
  return j;
}

const char* target_word(const ValueChange& change) {
  // No target means that the change was made to the configurator itself.
  return change.target ? "sensor" : "configurator";
}

Json value_change(const ValueChange& change) {
  return {{"command", change.command},
          {"target", target_word(change)},
          {"configurator_follows", change.follow_configurator},
          {"saved", change.save},
          {"code", change.code}};
}

std::string hex_text(uint32_t value) {
  char text[12];
  // Not padded, so 0x2a gives "2a", unlike address_text below. The cast matches %lx whatever type
  // uint32_t is on the platform.
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(value));
  return text;
}

std::string version_text(uint32_t v) {
  char text[16];
  // One byte for each part and the top byte is dropped: 0x00010203 gives "1.2.3". The longest
  // text, "255.255.255", fits the buffer.
  std::snprintf(text, sizeof text, "%u.%u.%u", (v >> 16) & 0xFFu, (v >> 8) & 0xFFu, v & 0xFFu);
  return text;
}

// A sensor's address as the command line takes it.
std::string address_text(uint32_t address) {
  char text[12];
  // Padded to eight digits, so 0x2a gives "0000002a".
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(address));
  return text;
}

std::optional<uint32_t> address_of(const DeviceRecord* target) {
  return target ? std::optional<uint32_t>(target->address) : std::nullopt;
}

Json firmware_of(const std::optional<DeviceRecord>& record) {
  // Without a record the version is null, which the payload checks accept as "not recorded".
  return record ? Json(record->firmware_version.data()) : Json(nullptr);
}

}  // namespace

LedgerRecorder::LedgerRecorder(LedgerRunContext context,
                               std::function<void(const std::string&)> tell)
    : context_(std::move(context)), tell_(std::move(tell)) {}

// Writes nothing: events still in pending_ are lost with the recorder unless flush() or
// keep_locally() has stored them before.
LedgerRecorder::~LedgerRecorder() = default;

LedgerEvent LedgerRecorder::event(const StickSession& session, std::string kind,
                                  std::optional<uint32_t> address) const {
  const LinkContext& link = session.stick.link_context;
  LedgerEvent e;
  e.id = new_event_id();
  // The time is taken when the operation is recorded, so an event that has to wait in pending_
  // keeps the time it happened and not the time it was written.
  e.time = ledger_time_now();
  e.host = context_.host;
  e.user = context_.user;
  e.stick_serial = hex_text(link.stick_serial);
  e.stick_firmware = version_text(link.stick_firmware);
  e.site = context_.site;
  e.kind = std::move(kind);
  e.address = address;
  return e;
}

void LedgerRecorder::record_event(const StickSession& session, std::string kind,
                                  std::optional<uint32_t> address, std::string payload,
                                  const std::string& what) {
  LedgerEvent e = event(session, std::move(kind), address);
  e.payload = std::move(payload);
  record({e}, what);
}

std::string LedgerRecorder::write_kept() {
  // Returned as a problem like any other, so the events stay in pending_ and keep_locally() or a
  // later try finds them there.
  if (context_.path.empty())
    return "it has no place: neither XDG_DATA_HOME nor HOME is set; give --ledger PATH";
  // Opened on the first write and kept open for the next ones. When opening fails ledger_ stays
  // empty, and the next try opens it again.
  if (!ledger_) {
    LedgerOpen opened = open_ledger(context_.path, true, true);
    if (!opened.problem.empty()) return opened.problem;
    ledger_ = std::move(opened.ledger);
  }
  // One transaction: the kept events go in whole or not at all, so none is written twice.
  std::string problem = ledger_->append(pending_);
  if (problem.empty()) {
    pending_.clear();
  } else {
    ledger_.reset();  // opened afresh next time: the file may have been replaced or repaired
  }
  return problem;
}

std::string LedgerRecorder::try_to_write() {
  using Clock = std::chrono::steady_clock;
  // A steady clock, so setting the system time neither shortens nor stretches the pause.
  const Clock::time_point start = Clock::now();
  // The text only has to be non-empty so that failing_ stays set. Nobody is shown it, because
  // record() tells of a problem only when the try before it had succeeded.
  if (failing_ && start < next_try_) return "not tried again yet";
  std::string problem = write_kept();
  // A try that failed only after a long wait (a server that does not answer) is not repeated
  // at once: the events of the next minute are kept without a try, so a dead server costs the
  // work one timeout a minute, not one per event.
  const Clock::time_point end = Clock::now();
  // After a success or a quick failure the next try may follow at once; only a failure that took
  // longer than kSlowTry starts the pause.
  next_try_ = !problem.empty() && end - start > kSlowTry ? end + kSlowTryPause : end;
  return problem;
}

void LedgerRecorder::record(const std::vector<LedgerEvent>& events, const std::string& what) {
  // Added before the try, behind the events already waiting, so one append writes old and new in
  // the order they were recorded.
  pending_.insert(pending_.end(), events.begin(), events.end());
  // Read before the try overwrites it: the change from working to failing is what gets told, once
  // for each run of failures.
  const bool was_failing = failing_;
  const std::string problem = try_to_write();
  failing_ = !problem.empty();
  if (failing_ && !was_failing && tell_) {
    tell_("the ledger could not record the " + what + " (" + problem +
          "); the operation goes on, and what is not recorded is kept and written with the "
          "next event the ledger takes");
  }
  // Called while the ledger fails and once more when it recovers, as pending_ changes in both
  // cases. A write that follows another good one calls nothing.
  if ((failing_ || was_failing) && on_change_) on_change_();
}

bool LedgerRecorder::flush() {
  if (pending_.empty()) return true;
  // Goes through try_to_write() and so respects its pause: during one, flush() returns false
  // without touching the ledger. The problem itself is not told here.
  failing_ = !try_to_write().empty();
  if (on_change_) on_change_();
  return pending_.empty();
}

std::string LedgerRecorder::local_path() const {
  // Empty when the ledger is no server, and then keep_locally() has nowhere else to put the
  // events.
  return is_ledger_server(context_.path) ? default_ledger_path() : std::string();
}

size_t LedgerRecorder::keep_locally() {
  const std::string local = local_path();
  if (pending_.empty() || local.empty()) return 0;
  // A second ledger, opened for this one append; ledger_ goes on standing for the server.
  const LedgerOpen opened = open_sqlite_ledger(local, true);
  // If either step fails pending_ is left as it was, so the events can still go to the server
  // later.
  if (!opened.problem.empty() || !opened.ledger->append(pending_).empty()) return 0;
  // Counted before the list is cleared, since the count is the result.
  const size_t moved = pending_.size();
  pending_.clear();
  // With this reset the next event is tried at once, even within the pause, and a new failure is
  // told again.
  failing_ = false;
  if (on_change_) on_change_();
  return moved;
}

std::string unrecorded_event_text(const LedgerEvent& e) {
  std::string text = e.time + " " + e.kind;
  if (e.address) text += " " + hex_address(*e.address);
  return text;
}

void LedgerRecorder::scanned(const StickSession& session, int code) {
  const DeviceList& list = session.device_list;
  const int channel = session.stick.ConfiguratorChannel;
  std::vector<LedgerEvent> events;
  // Created first because each "seen" event names this event's id as its scan. It is copied into
  // the list, not moved, so that the id can still be read in the loop.
  LedgerEvent scan = event(session, "scan", std::nullopt);
  scan.payload = text_of({{"channel", channel}, {"code", code}, {"sensors", list.count}});
  events.push_back(scan);
  for (size_t i = 0; i < list.count; ++i) {
    const DeviceRecord& r = list.records[i];
    LedgerEvent seen = event(session, "seen", r.address);
    seen.payload = text_of({{"scan", scan.id},
                            {"channel", channel},
                            {"rssi", r.rssi},
                            {"firmware", r.firmware_version.data()},
                            {"rf", r.rf_version.data()},
                            {"bootloader", r.in_bootloader != 0}});
    events.push_back(std::move(seen));
  }
  // One call for the whole scan, so three sensors make four events that are written together or
  // kept together.
  record(events, "scan");
}

void LedgerRecorder::settings_read(const StickSession& session, const DeviceRecord& target,
                                   SettingsPart part, int code) {
  LedgerEvent e = event(session, "settings-read", target.address);
  Json j{{"part", part_name(part)}, {"code", code}};
  // After a failed read the payload has no "fields" and the remembered settings stay as they were.
  if (code == 0) {
    j["fields"] = fields_of(session.sensor_settings, part, true);
    // Parts read one after the other add up to what the sensor holds.
    if (read_address_ != target.address) read_settings_ = {};
    // Set only after the comparison above, which drops what was remembered of another sensor.
    read_address_ = target.address;
    // Copies only the fields of the part just read, so a basic read leaves the advanced fields of
    // the same sensor in place.
    for (const SettingsField& f : kSettingsFields)
      if (f.part == part) read_settings_.*f.member = session.sensor_settings.*f.member;
  }
  e.payload = text_of(j);
  record({e}, "settings read");
}

void LedgerRecorder::settings_written(const StickSession& session, const DeviceRecord& target,
                                      SettingsPart part, int code) {
  LedgerEvent e = event(session, "settings-write", target.address);
  // The remembered settings count only for the sensor that was read last; for another one "before"
  // is null instead of a different sensor's values.
  const bool known = read_address_ == target.address;
  e.payload = text_of({{"part", part_name(part)},
                       {"code", code},
                       {"before", known ? fields_of(read_settings_, part, false) : Json(nullptr)},
                       {"after", fields_of(session.sensor_settings, part, false)}});
  // A successful write becomes the next "before": a field read as 5, then written as 7 and later
  // as 9, is recorded as 5 to 7 and 7 to 9. After a failed write the remembered values stay.
  if (code == 0 && known) {
    for (const SettingsField& f : kSettingsFields)
      if (f.part == part && !f.is_default)
        read_settings_.*f.member = session.sensor_settings.*f.member;
  }
  record({e}, "settings write");
}

void LedgerRecorder::firmware_flashed(const StickSession& session, const DeviceRecord* target,
                                      const FlashRecord& flash) {
  LedgerEvent e = event(session, "flash", address_of(target));
  char crc[12];
  // Eight digits and the closing zero fit the buffer. With no bytes the number is worked out but
  // not used, and the payload gets null.
  std::snprintf(crc, sizeof crc, "%08lx", static_cast<unsigned long>(firmware_crc32(flash.bytes)));
  e.payload = text_of({{"file", flash.path},
                       {"size", flash.bytes.size()},
                       {"crc32", flash.bytes.empty() ? Json(nullptr) : Json(crc)},
                       {"code", flash.code}});
  record({e}, "firmware update");
}

void LedgerRecorder::flash_confirmed(const StickSession& session,
                                     const std::vector<FlashedSensor>& sensors, int scan_code) {
  std::vector<LedgerEvent> events;
  // One event for each sensor, all with the code of the same scan. They go to record() in a single
  // call, so they are stored or kept as a group.
  for (const FlashedSensor& s : sensors) {
    LedgerEvent e = event(session, "flash-confirmation", s.address);
    e.payload = text_of({{"outcome", flash_outcome_name(s.outcome)},
                         {"firmware_before", firmware_of(s.before)},
                         {"firmware_after", firmware_of(s.after)},
                         {"scan_code", scan_code}});
    events.push_back(std::move(e));
  }
  record(events, "flash confirmation");
}

void LedgerRecorder::pin_changed(const StickSession& session, const ValueChange& change) {
  LedgerEvent e = event(session, "pin-change", address_of(change.target));
  // The payload is just the members shared with channel_changed; no value is added to it here.
  e.payload = text_of(value_change(change));
  record({e}, "PIN change");
}

void LedgerRecorder::channel_changed(const StickSession& session, const ValueChange& change,
                                     uint8_t channel) {
  LedgerEvent e = event(session, "channel-change", address_of(change.target));
  Json j = value_change(change);
  // Added after the shared members. The uint8_t is stored as a JSON number, as the type check for
  // this kind expects.
  j["channel"] = channel;
  e.payload = text_of(j);
  record({e}, "channel change");
}

void LedgerRecorder::logged(const StickSession& session, const DeviceRecord& target,
                            const std::string& path, unsigned lines, int code) {
  LedgerEvent e = event(session, "logging", target.address);
  e.payload = text_of({{"file", path}, {"lines", lines}, {"code", code}});
  record({e}, "logging run");
}

void LedgerRecorder::command_sent(const StickSession& session, std::string_view command,
                                  const DeviceRecord* target, int code) {
  LedgerEvent e = event(session, "command", address_of(target));
  // The code is recorded whatever it is, so a command that failed leaves an event too.
  e.payload = text_of({{"command", command}, {"code", code}});
  record({e}, std::string(command) + " command");
}

void LedgerRecorder::channel_scanned(const StickSession& session, const ChannelScanResult& result,
                                     int code) {
  // Made an array from the start, so a scan that heard nothing is recorded as an empty list and
  // not as null.
  Json channels = Json::array();
  for (size_t i = 0; i < result.count; ++i) {
    const ChannelTally& t = result.channels[i];
    channels.push_back({{"channel", t.channel},
                        {"replies", t.replies},
                        {"strongest", address_text(t.strongest)},
                        {"rssi", t.rssi}});
  }
  LedgerEvent e = event(session, "channel-scan", std::nullopt);
  // "untuned" is null when the result does not hold one, so a reader can tell that from a recorded
  // zero.
  e.payload = text_of({{"code", code},
                       {"channel", session.stick.ConfiguratorChannel},
                       {"channels", channels},
                       {"untuned", result.untuned ? Json(*result.untuned) : Json(nullptr)}});
  record({e}, "RF channel scan");
}

void LedgerRecorder::loggings_killed(const StickSession& session, int code) {
  // No single sensor is meant, so the event has no address.
  LedgerEvent e = event(session, "kill-loggings", std::nullopt);
  e.payload = text_of({{"code", code}});
  record({e}, "kill-loggings broadcast");
}

}  // namespace qv
