// Flash Firmware with its confirmation, as the command line, the window and the site run have
// it, in virtual time: an addressed sensor that comes back in its bootloader is sent the image
// again (a bounded number of times), a sensor the confirming scan misses is looked for again,
// and a broadcast goes once whatever the scan shows. Pinned: the status texts, the trace, what
// the ledger is told, and what the sensor runs at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/command_record.h"
#include "app/flash_confirmation.h"
#include "firmware/update_bench.h"
#include "platform/trace.h"

using namespace qv;
using namespace qv::firmware_test;

namespace {

constexpr uint16_t kBlocks = 4;

// What a ledger is told of the updates and their confirmations, in order, joined by " | ":
// "scan 0", "flash 0" (the update's code), "confirm bootloader" (each sensor's outcome).
class FlashEvents final : public CommandRecorder {
 public:
  void scanned(const StickSession&, int code) override { add("scan " + std::to_string(code)); }
  void settings_read(const StickSession&, const DeviceRecord&, SettingsPart, int) override {}
  void settings_written(const StickSession&, const DeviceRecord&, SettingsPart, int) override {}
  void firmware_flashed(const StickSession&, const DeviceRecord*, const FlashRecord& f) override {
    add("flash " + std::to_string(f.code));
  }
  void flash_confirmed(const StickSession&, const std::vector<FlashedSensor>& sensors,
                       int) override {
    std::string outcomes;
    for (const FlashedSensor& s : sensors)
      outcomes += " " + std::string(flash_outcome_name(s.outcome));
    add("confirm" + outcomes);
  }
  void pin_changed(const StickSession&, const ValueChange&) override {}
  void channel_changed(const StickSession&, const ValueChange&, uint8_t) override {}
  void logged(const StickSession&, const DeviceRecord&, const std::string&, unsigned,
              int) override {}
  void command_sent(const StickSession&, std::string_view, const DeviceRecord*, int) override {}
  void channel_scanned(const StickSession&, const ChannelScanResult&, int) override {}
  void loggings_killed(const StickSession&, int) override {}

  std::string text;

 private:
  void add(const std::string& event) { text += (text.empty() ? "" : " | ") + event; }
};

// The lines of the trace that this flow writes ("Flash: ..."), joined by " | ".
std::string flash_trace(const std::string& trace) {
  std::string lines;
  size_t at = 0;
  while ((at = trace.find("Flash: sensor", at)) != std::string::npos) {
    const size_t end = trace.find('\n', at);
    if (!lines.empty()) lines += " | ";
    lines += trace.substr(at, end - at);
    at = end;
  }
  return lines;
}

struct Case {
  const char* name;
  std::string faults;  // the sensor's
  bool broadcast;
  FlashOutcome outcome;
  bool runs_the_file;   // at the end
  const char* resends;  // the status texts of the re-sends and rescans ("Sending again: ...")
  const char* events;   // what the ledger is told
  const char* trace;    // the flow's trace lines
};

// Block 1 lands damaged (past the line's check) in the first update only, or in every one.
const std::string kDamagedOnce = R"({"damage_blocks": {"blocks": [1], "count": 1}})";
const std::string kDamagedAlways = R"({"damage_blocks": {"blocks": [1]}})";
const std::string kScanMissedOnce = R"({"lose_replies": {"requests": ["0x01"], "count": 1}})";
const std::string kScanMissedTwice = R"({"lose_replies": {"requests": ["0x01"], "count": 2}})";
const std::string kScanMissedAlways = R"({"lose_replies": {"requests": ["0x01"]}})";
const std::string kDamagedOnceThenMissedOnce =
    R"({"damage_blocks": {"blocks": [1], "count": 1},)"
    R"( "lose_replies": {"requests": ["0x01"], "count": 1}})";

// clang-format off
const Case kCases[] = {
    {"runs the file at once", "{}", false, FlashOutcome::kConfirmed, true, "",
     "flash 0 | scan 0 | confirm confirmed", ""},
    {"in its bootloader once, then runs the file", kDamagedOnce, false, FlashOutcome::kConfirmed, true,
     "Sending again: sensor 10203040 is in its bootloader after the update: flashing it again (1 of 2)",
     "flash 0 | scan 0 | confirm bootloader | flash 0 | scan 0 | confirm confirmed",
     "Flash: sensor 10203040 in its bootloader after the update, sending again 1 of 2"},
    {"in its bootloader every time", kDamagedAlways, false, FlashOutcome::kInBootloader, false,
     "Sending again: sensor 10203040 is in its bootloader after the update: flashing it again (1 of 2) | "
     "Sending again: sensor 10203040 is in its bootloader after the update: flashing it again (2 of 2)",
     "flash 0 | scan 0 | confirm bootloader | flash 0 | scan 0 | confirm bootloader | "
     "flash 0 | scan 0 | confirm bootloader",
     "Flash: sensor 10203040 in its bootloader after the update, sending again 1 of 2 | "
     "Flash: sensor 10203040 in its bootloader after the update, sending again 2 of 2"},
    {"the confirming scan misses it once", kScanMissedOnce, false, FlashOutcome::kConfirmed, true,
     "Looking again: for sensor 10203040 (2 of 3)",
     "flash 0 | scan 0 | scan 0 | confirm confirmed",
     "Flash: sensor 10203040 not found after the update, scan 2 of 3"},
    {"the confirming scan misses it twice", kScanMissedTwice, false, FlashOutcome::kConfirmed, true,
     "Looking again: for sensor 10203040 (2 of 3) | Looking again: for sensor 10203040 (3 of 3)",
     "flash 0 | scan 0 | scan 0 | scan 0 | confirm confirmed",
     "Flash: sensor 10203040 not found after the update, scan 2 of 3 | "
     "Flash: sensor 10203040 not found after the update, scan 3 of 3"},
    {"every scan misses it", kScanMissedAlways, false, FlashOutcome::kMissing, true,
     "Looking again: for sensor 10203040 (2 of 3) | Looking again: for sensor 10203040 (3 of 3)",
     "flash 0 | scan 0 | scan 0 | scan 0 | confirm missing",
     "Flash: sensor 10203040 not found after the update, scan 2 of 3 | "
     "Flash: sensor 10203040 not found after the update, scan 3 of 3"},
    {"damaged once, and then missed once", kDamagedOnceThenMissedOnce, false,
     FlashOutcome::kConfirmed, true,
     "Looking again: for sensor 10203040 (2 of 3) | "
     "Sending again: sensor 10203040 is in its bootloader after the update: flashing it again (1 of 2)",
     "flash 0 | scan 0 | scan 0 | confirm bootloader | flash 0 | scan 0 | confirm confirmed",
     "Flash: sensor 10203040 not found after the update, scan 2 of 3 | "
     "Flash: sensor 10203040 in its bootloader after the update, sending again 1 of 2"},
    {"a broadcast that leaves it in its bootloader goes once", kDamagedOnce, true,
     FlashOutcome::kInBootloader, false, "",
     "flash 0 | scan 0 | confirm bootloader", ""},
    {"a broadcast the scan misses is not looked for again", kScanMissedOnce, true,
     FlashOutcome::kMissing, true, "",
     "flash 0 | scan 0 | confirm missing", ""},
};
// clang-format on

// A UI that keeps, besides the bench's boxes and details, the texts of a re-send or a rescan:
// the activity with the detail that follows it.
class FlowUi final : public Ui {
 public:
  BoxAnswer message_box(std::string_view text, std::string_view caption, BoxIcon,
                        BoxButtons) override {
    boxes.push_back(std::string(caption) + ": " + std::string(text));
    return BoxAnswer::Ok;
  }
  void set_status(StatusPart part, std::string_view text) override {
    if (part == kActivityPart) activity_ = text;
    if (part != kDetailPart || text.empty()) return;
    if (activity_ != "Sending again" && activity_ != "Looking again") return;
    if (!again.empty()) again += " | ";
    again += activity_ + ": " + std::string(text);
  }
  void peek() override {}
  void set_wait_cursor(bool) override {}

  std::vector<std::string> boxes;
  std::string again;

 private:
  std::string activity_;
};

}  // namespace

TEST(FlashResend, AnAddressedSensorLeftInItsBootloaderIsSentAgainAndAMissedOneLookedForAgain) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bench b(Conditions{.sensor_faults = c.faults, .erase_ms = 0, .blocks = kBlocks});
    FlowUi ui;
    const ScopedUi installed(ui);
    FlashEvents events;
    b.sim.session.recorder = &events;
    DeviceRecord target;
    target.address = kSensor;
    const DeviceRecord* to = c.broadcast ? nullptr : &target;
    // The broadcast's sensors: those the scan afterwards finds (no scan before).
    std::vector<FlashedSensor> sensors = c.broadcast
                                             ? std::vector<FlashedSensor>{{kSensor, {}, {}}}
                                             : flash_targets(b.sim.session.device_list, to, false);
    int resends_told = 0;
    FlashRun run;
    run.resending = [&](int resend) { EXPECT_EQ(resend, ++resends_told); };
    const FlashRunResult result =
        flash_firmware_confirmed(b.sim.session, to, b.file.path.string(), sensors, run);

    EXPECT_EQ(result.update, 0);
    EXPECT_EQ(result.scan, 0);
    ASSERT_EQ(sensors.size(), 1u);
    EXPECT_EQ(sensors[0].outcome, c.outcome) << flash_outcome_name(sensors[0].outcome);
    EXPECT_EQ(ui.again, c.resends);
    EXPECT_EQ(events.text, c.events);
    EXPECT_EQ(flash_trace(b.trace.text()), c.trace);
    // Every update completed, each with its box; nothing else is shown (the caller tells the
    // outcome).
    const size_t updates = static_cast<size_t>(1 + resends_told);
    EXPECT_EQ(ui.boxes, std::vector<std::string>(updates, "Info: Firmware update completed"));
    b.let_the_sensor_restart();
    EXPECT_EQ(b.runs_the_file(), c.runs_the_file);
    EXPECT_EQ(b.sensor().in_bootloader(), c.outcome == FlashOutcome::kInBootloader);
    // A re-send starts in the bootloader: the switch went out once, with the first update.
    EXPECT_EQ(b.sensor().commands_done(0x32), 1u);
  }
}
