// What the ledger's events say of a sensor's settings: which events make up the last write
// (the one an undo takes back), what an undo would do given what the sensor holds now, and the
// last read of each part.
#include "ledger/recorded_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// A settings event as the recorder writes it; code 0 unless said.
LedgerEvent event(const char* kind, const std::string& payload, const char* time = "T") {
  // The address is the same on each event, so a list of these events reads as the history of one
  // sensor. What is not set here keeps LedgerEvent's defaults.
  LedgerEvent e;
  e.kind = kind;
  e.time = time;
  e.address = 0x0012AB34;
  e.payload = payload;
  return e;
}

// An event that is no settings event. It shows that sightings are passed over, and it stands
// between two writes to keep them apart.
LedgerEvent seen() { return event("seen", R"({"rssi": 200})"); }

// Only right_sensitivity varies. The other values are fixed, among them the default 9 that the
// last test finds again in the reads.
LedgerEvent read_basic(int right_sensitivity, const char* time = "T") {
  return event("settings-read",
               R"({"part": "basic", "code": 0, "fields": {"right_enable": 1, "left_enable": 1,
                   "right_sensitivity": )" +
                   std::to_string(right_sensitivity) +
                   R"(, "left_sensitivity": 10, "right_sensitivity_default": 9,
                   "left_sensitivity_default": 11}})",
               time);
}

// A write of one field: right_sensitivity in the basic part, peak_limit in the advanced one.
LedgerEvent write(const char* part, int before, int after, int code = 0,
                  const char* time = "T") {
  // Any part other than "basic" gets peak_limit, so a misspelt part name would still build a
  // payload.
  const std::string field = std::string(part) == "basic" ? "right_sensitivity" : "peak_limit";
  auto fields = [&](int v) { return "{\"" + field + "\": " + std::to_string(v) + "}"; };
  // A before of 0 stands for "not known" and becomes null, so 0 cannot be used as a real earlier
  // value. write("basic", 8, 12) gives part "basic", code 0, before {"right_sensitivity": 8} and
  // after {"right_sensitivity": 12}.
  return event("settings-write",
               "{\"part\": \"" + std::string(part) + "\", \"code\": " + std::to_string(code) +
                   ", \"before\": " + (before == 0 ? "null" : fields(before)) +
                   ", \"after\": " + fields(after) + "}",
               time);
}

// Two writes count as one command only when they are of different parts and nothing lies between
// them. A sighting and a read in between leave just the advanced write, and a second write of the
// same part stands alone with before 12, not 8. Failed writes and unreadable payloads are skipped,
// so the search goes on to the older write. A last write without its before values is not skipped:
// it ends the search with a reason of its own.
TEST(LastSettingsWrite, IsTheLastSuccessfulWriteWithTheOtherPartsWriteDirectlyBeforeIt) {
  struct Case {
    const char* what;
    std::vector<LedgerEvent> events;
    bool found;
    bool basic;
    bool advanced;
    // 0 when the basic part is not in the write: the value is compared in any case, so a part left
    // out must keep the settings' initial 0.
    int basic_before;  // right_sensitivity before (when the basic part is in it)
    int advanced_before;  // peak_limit before
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {"nothing", {}, false, false, false, 0, 0, "no settings write of the sensor is recorded"},
      {"reads only", {seen(), read_basic(8)}, false, false, false, 0, 0, "no settings write of the sensor is recorded"},
      {"one part", {seen(), read_basic(8), write("basic", 8, 12)}, true, true, false, 8, 0, ""},
      {"both parts of one command", {read_basic(8), write("basic", 8, 12), write("advanced", -45, -40)}, true, true, true, 8, -45, ""},
      {"two commands", {write("basic", 8, 12), seen(), read_basic(12), write("advanced", -45, -40)}, true, false, true, 0, -45, ""},
      {"the same part twice in a row", {write("basic", 8, 12), write("basic", 12, 14)}, true, true, false, 12, 0, ""},
      {"a failed write after it", {write("basic", 8, 12), write("advanced", -45, -40, 99)}, true, true, false, 8, 0, ""},
      {"only failed writes", {write("basic", 8, 12, 41)}, false, false, false, 0, 0, "no settings write of the sensor is recorded"},
      {"before unknown", {write("basic", 0, 12)}, false, false, false, 0, 0, "the last settings write of the sensor was recorded without what it replaced"},
      {"a payload this build cannot read", {write("basic", 8, 12), event("settings-write", "{not json")}, true, true, false, 8, 0, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    // A failed ASSERT leaves the whole test, not just this round; the trace names the case it
    // happened in.
    SCOPED_TRACE(c.what);
    std::string why;
    const std::optional<RecordedWrite> w = last_settings_write(c.events, &why);
    ASSERT_EQ(w.has_value(), c.found);
    EXPECT_EQ(why, c.why);
    // The cases with nothing found end here, after their reason was compared; below, w is
    // dereferenced.
    if (!w) continue;
    EXPECT_EQ(w->parts.basic, c.basic);
    EXPECT_EQ(w->parts.advanced, c.advanced);
    EXPECT_EQ(w->before.right_sensitivity, c.basic_before);
    EXPECT_EQ(w->before.peak_limit, c.advanced_before);
  }
}

// The write: right_sensitivity 8 -> 12 (basic) and peak_limit -45 -> -40 (advanced).
RecordedWrite both_parts_written() {
  // Before and after differ in one field of each part. All other fields hold the same initial
  // values on both sides, so a plan built from this write has exactly two fields to take back.
  RecordedWrite w;
  w.parts.add(SettingsPart::kBasic);
  w.parts.add(SettingsPart::kAdvanced);
  w.before.right_sensitivity = 8;
  w.before.peak_limit = -45;
  w.after.right_sensitivity = 12;
  w.after.peak_limit = -40;
  return w;
}

TEST(PlanUndo, StillAsWrittenTakesBackWhatTheWriteChanged) {
  // The sensor holds exactly what the write left, which is what makes the state kStillAsWritten.
  SensorSettings now = both_parts_written().after;
  now.right_sensitivity_default = 9;  // the sensor's own defaults play no part
  const UndoPlan plan = plan_undo(both_parts_written(), now);
  EXPECT_EQ(plan.state, UndoState::kStillAsWritten);
  ASSERT_EQ(plan.changes.fields.size(), 2u);
  EXPECT_EQ(plan.changes.fields[0].field->name, "right_sensitivity");
  // a is the value held now and b the one the undo would write, so the change reads 12 -> 8, the
  // reverse of the recorded write.
  EXPECT_EQ(plan.changes.fields[0].a, 12);
  EXPECT_EQ(plan.changes.fields[0].b, 8);
  EXPECT_EQ(plan.changes.fields[1].field->name, "peak_limit");
  EXPECT_TRUE(plan.writes.basic && plan.writes.advanced);
  EXPECT_EQ(plan.target.right_sensitivity, 8);
  EXPECT_EQ(plan.target.peak_limit, -45);
  // The target starts from what the sensor holds now, with only the written parts' settings put
  // back; the default 9 comes through from now.
  EXPECT_EQ(plan.target.right_sensitivity_default, 9);
}

// Each case starts from the written state and changes one field. speed_level was not changed by
// the write but belongs to its advanced part, so it is shown as a third field. With peak_limit
// already back at -45 the advanced part needs no write, yet the state is still kChangedSince and
// both fields are still shown. A changed default alone does not count as a change.
TEST(PlanUndo, AChangeSinceInAWrittenPartIsShownInThreeStates) {
  struct Case {
    const char* what;
    // A pointer to member, so that one loop can set a different field for each case.
    int32_t SensorSettings::*changed;
    int32_t value;
    UndoState state;
    size_t fields;  // shown
    bool writes_advanced;
  };
  // clang-format off
  const Case cases[] = {
      {"a field the write changed", &SensorSettings::right_sensitivity, 14, UndoState::kChangedSince, 2, true},
      {"another field of a written part", &SensorSettings::speed_level, 60, UndoState::kChangedSince, 3, true},
      {"the written value put back by hand", &SensorSettings::peak_limit, -45, UndoState::kChangedSince, 2, false},
      {"a default only", &SensorSettings::peak_limit_default, -50, UndoState::kStillAsWritten, 2, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SensorSettings now = both_parts_written().after;
    now.*c.changed = c.value;
    const UndoPlan plan = plan_undo(both_parts_written(), now);
    EXPECT_EQ(plan.state, c.state);
    EXPECT_EQ(plan.fields.size(), c.fields);
    EXPECT_EQ(plan.writes.advanced, c.writes_advanced);
    EXPECT_EQ(plan.target.peak_limit, -45);
    // The field descriptor carries a pointer to member too, so the value shown as "now" is checked
    // against the very field it names.
    for (const UndoField& f : plan.fields) EXPECT_EQ(f.now, now.*f.field->member);
  }
}

TEST(PlanUndo, AChangeOutsideTheWrittenPartsIsNoneOfItsBusiness) {
  RecordedWrite basic_only;
  basic_only.parts.add(SettingsPart::kBasic);
  basic_only.before.right_sensitivity = 8;
  basic_only.after.right_sensitivity = 12;
  SensorSettings now = basic_only.after;
  // peak_limit belongs to the advanced part, which this write did not touch. The undo must neither
  // report it nor write it, and the target keeps -30.
  now.peak_limit = -30;
  const UndoPlan plan = plan_undo(basic_only, now);
  EXPECT_EQ(plan.state, UndoState::kStillAsWritten);
  EXPECT_FALSE(plan.writes.advanced);
  EXPECT_EQ(plan.target.peak_limit, -30);
  // Without a recorded write there is nothing to compare with, whatever the sensor holds.
  EXPECT_EQ(plan_undo(std::nullopt, now).state, UndoState::kNothingRecorded);
}

// The two parts are followed separately: basic comes from t3, which replaces t1, and advanced from
// t2, though it is older. The read at t4 failed with code 41 and carries no fields, so it moves
// neither the values nor the time.
TEST(LastSettingsReads, AreTheLastSuccessfulReadOfEachPart) {
  const std::vector<LedgerEvent> events = {
      read_basic(8, "t1"),
      event("settings-read", R"({"part": "advanced", "code": 0, "fields": {"peak_limit": -45}})",
            "t2"),
      read_basic(12, "t3"),
      event("settings-read", R"({"part": "basic", "code": 41})", "t4"),
  };
  const RecordedReads reads = last_settings_reads(events);
  EXPECT_TRUE(reads.parts.basic && reads.parts.advanced);
  EXPECT_EQ(reads.settings.right_sensitivity, 12);
  EXPECT_EQ(reads.settings.right_sensitivity_default, 9);
  EXPECT_EQ(reads.settings.peak_limit, -45);
  EXPECT_EQ(reads.basic_time, "t3");
  EXPECT_EQ(reads.advanced_time, "t2");
  // With no read in the list no part is marked, which tells "never read" from settings that happen
  // to be 0.
  EXPECT_TRUE(last_settings_reads({seen()}).parts.empty());
}

}  // namespace
}  // namespace qv
