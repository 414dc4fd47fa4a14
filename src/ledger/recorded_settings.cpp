/*
 * Turns a sensor's recorded events back into settings: the last write as before and after values,
 * an undo plan built from it, and the latest values read per part. Both searches pick events
 * through settings_event and copy values out with fields_into. The ledger-reading plan_undo
 * fetches one address's events, passes them to last_settings_write and hands the result to the
 * other plan_undo, which only compares values. Order matters throughout, because position in the
 * list, not the time stamp, decides what is latest.
 */
#include "ledger/recorded_settings.h"

#include "ledger/ledger_payload.h"

namespace qv {

namespace {

using Json = LedgerJson;

// The payload of a successful settings event of that kind, and its part; none otherwise (an
// event of another kind, a failed exchange, a payload this build cannot read).
struct SettingsEvent {
  Json payload;
  SettingsPart part = SettingsPart::kBasic;
};
std::optional<SettingsEvent> settings_event(const LedgerEvent& e, std::string_view kind) {
  if (e.kind != kind) return std::nullopt;
  Json p = parse_ledger_payload(e.payload);
  // A payload without a result code reads as -1 and is skipped like a failed exchange.
  if (!p.is_object() || payload_int(p, "code", -1) != 0) return std::nullopt;
  const std::optional<SettingsPart> named = settings_part_named(payload_text(p, "part"));
  if (!named) return std::nullopt;
  return SettingsEvent{std::move(p), *named};
}

// The part's fields the object holds into `settings` (values and, where recorded, defaults).
// False when it is no object.
bool fields_into(const Json& object, SettingsPart part, SensorSettings* settings) {
  if (!object.is_object()) return false;
  for (const SettingsField& f : kSettingsFields) {
    if (f.part != part) continue;
    // A missing or out-of-range value leaves the field as it was and does not make the function
    // fail.
    if (const std::optional<int64_t> v = payload_integer(object, f.name);
        v && *v >= INT32_MIN && *v <= INT32_MAX)
      settings->*f.member = static_cast<int32_t>(*v);
  }
  return true;
}

const Json& member(const Json& payload, const char* key) { return payload_member(payload, key); }

}  // namespace

std::optional<RecordedWrite> last_settings_write(const std::vector<LedgerEvent>& events,
                                                 std::string* why) {
  auto tell = [why](const char* text) {
    if (why) *why = text;
    return std::nullopt;
  };
  // Ends as the index of the write found: with five events and the write at index 3, two steps
  // leave it at 3.
  size_t last = events.size();
  std::optional<SettingsEvent> found;
  while (last > 0 && !found) found = settings_event(events[--last], "settings-write");
  if (!found) return tell("no settings write of the sensor is recorded");

  RecordedWrite write;
  write.time = events[last].time;
  // The write of the other part that came directly before it, by the same command.
  std::vector<SettingsEvent> group{*found};
  if (last > 0) {
    // Two writes of the same part in a row are separate commands, so only the later one is taken.
    std::optional<SettingsEvent> earlier = settings_event(events[last - 1], "settings-write");
    if (earlier && earlier->part != found->part) group.push_back(std::move(*earlier));
  }
  for (const SettingsEvent& e : group) {
    // One event without "before" rejects the whole group, so half a command is never offered for
    // undo.
    if (!fields_into(member(e.payload, "before"), e.part, &write.before))
      return tell("the last settings write of the sensor was recorded without what it replaced");
    fields_into(member(e.payload, "after"), e.part, &write.after);
    write.parts.add(e.part);
  }
  return write;
}

UndoPlan plan_undo(const std::optional<RecordedWrite>& write, const SensorSettings& now) {
  UndoPlan plan;
  // Starting from the current values means parts the write did not touch produce no change.
  plan.target = now;
  if (!write) {
    plan.why = "no settings write of the sensor is recorded";
    return plan;
  }
  plan.write = write;
  const SettingsDifference since = settings_difference(write->after, now);
  bool changed = false;
  for (const FieldDifference& d : since.fields) changed = changed || write->parts.has(d.field->part);
  plan.state = changed ? UndoState::kChangedSince : UndoState::kStillAsWritten;

  for (const SettingsField& f : kSettingsFields) {
    if (f.is_default || !write->parts.has(f.part)) continue;
    plan.target.*f.member = write->before.*f.member;
    const UndoField field{&f, write->before.*f.member, write->after.*f.member, now.*f.member};
    const bool all_equal = field.before == field.after && field.after == field.now;
    // With before 8, after 12 and now 8, the field is listed if something changed since, though it
    // needs no writing.
    if (changed ? !all_equal : field.now != field.before) plan.fields.push_back(field);
  }
  plan.changes = settings_difference(now, plan.target);
  for (const FieldDifference& d : plan.changes.fields) plan.writes.add(d.field->part);
  return plan;
}

UndoPlan plan_undo(Ledger& ledger, uint32_t address, const SensorSettings& now,
                   std::string* problem) {
  LedgerQuery query;
  query.address = address;
  std::vector<LedgerEvent> events;
  *problem = ledger.read(query, &events);
  if (!problem->empty()) {
    UndoPlan plan;
    plan.target = now;
    plan.why = "the ledger could not be read";
    return plan;
  }
  std::string why;
  const std::optional<RecordedWrite> write = last_settings_write(events, &why);
  UndoPlan plan = plan_undo(write, now);
  // The inner plan_undo sees only an empty write, so the precise reason replaces its general one.
  if (!write) plan.why = why;
  return plan;
}

RecordedReads last_settings_reads(const std::vector<LedgerEvent>& events) {
  RecordedReads reads;
  for (const LedgerEvent& e : events) {
    const std::optional<SettingsEvent> read = settings_event(e, "settings-read");
    // A read without a "fields" object leaves the part's earlier values and time standing.
    if (!read || !fields_into(member(read->payload, "fields"), read->part, &reads.settings)) continue;
    reads.parts.add(read->part);
    (read->part == SettingsPart::kBasic ? reads.basic_time : reads.advanced_time) = e.time;
  }
  return reads;
}

}  // namespace qv
