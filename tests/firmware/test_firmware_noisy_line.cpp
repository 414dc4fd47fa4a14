// Whole addressed updates of a 128 KiB image over a noisy serial line, in virtual time, seeded,
// through the Flash Firmware command every front end runs, and through Flash Firmware with its
// confirmation: what the sensor runs after its restart, read from the simulator, against what
// the update, or its confirmation, reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/flash_confirmation.h"
#include "app/operations.h"
#include "firmware/update_bench.h"

using namespace qv;
using namespace qv::firmware_test;

namespace {

constexpr uint16_t kBlocks = 1024;

// Under AddressSanitizer a run costs about 25 times as much: the long series runs fewer seeds.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLongSeries = 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kLongSeries = 20;
#else
constexpr int kLongSeries = 100;
#endif
#else
constexpr int kLongSeries = 100;
#endif

// One seeded update and what it came to.
struct UpdateRun {
  int code = 0;
  bool runs_the_file = false;
  bool refused_a_damaged_image = false;  // in its bootloader over a flash unlike the file
  std::string box;                       // the failure's box
};

UpdateRun run_update(uint64_t seed, double line_noise) {
  Bench b(Conditions{.seed = seed, .line_noise = line_noise, .blocks = kBlocks});
  DeviceRecord target;
  target.address = kSensor;
  UpdateRun run;
  run.code = command_flash_firmware(b.sim.session, &target, b.file.path.string());
  EXPECT_EQ(b.sim.stick().DumpSuppressMask, 0);
  if (run.code == 0) {
    EXPECT_EQ(b.ui.boxes, std::vector<std::string>{"Info: Firmware update completed"});
  } else {
    expect_one_box_for(b, run.code);
    if (!b.ui.boxes.empty()) run.box = b.ui.boxes.front();
  }
  b.let_the_sensor_restart();
  run.runs_the_file = b.runs_the_file();
  run.refused_a_damaged_image = b.sensor().in_bootloader() && !b.flash_holds_the_file();
  return run;
}

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// The tally of a series of seeded runs, printed (and recorded as properties) so the figures can
// be quoted.
struct Tally {
  int runs = 0;
  int succeeded = 0;             // 0, and the sensor runs the file
  int failed = 0;                // a failure's code and box
  int false_successes = 0;       // 0, but the sensor does not run the file
  int over_a_damaged_image = 0;  // of the false successes: the sensor refused what it got

  void add(uint64_t seed, const UpdateRun& run, bool print) {
    ++runs;
    if (run.code != 0) {
      ++failed;
    } else if (run.runs_the_file) {
      ++succeeded;
    } else {
      ++false_successes;
      if (run.refused_a_damaged_image) ++over_a_damaged_image;
    }
    if (!print) return;
    std::printf("  seed %3llu: code %d, %s%s%s\n", static_cast<unsigned long long>(seed), run.code,
                run.runs_the_file ? "runs the file" : "does not run the file",
                run.box.empty() ? "" : ": ", one_line(run.box).c_str());
  }
  void record(const char* name) const {
    testing::Test::RecordProperty("runs", runs);
    testing::Test::RecordProperty("succeeded", succeeded);
    testing::Test::RecordProperty("failed", failed);
    testing::Test::RecordProperty("false_successes", false_successes);
    std::printf(
        "%s: %d runs, %d succeeded with the sensor running the file, %d failed with their box, "
        "%d reported success without it (%d over a damaged image the sensor refused)\n",
        name, runs, succeeded, failed, false_successes, over_a_damaged_image);
  }
};

Tally run_series(double line_noise, int seeds, bool print) {
  Tally tally;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    tally.add(static_cast<uint64_t>(seed), run_update(static_cast<uint64_t>(seed), line_noise),
              print);
  }
  return tally;
}

}  // namespace

// 0.2 % of the bytes damaged: a block request (144 bytes on the line) arrives whole three
// times in four, so the blocks' eight attempts carry them; the steps sent once get over a lost
// request or acknowledgement by their recovery, and with these seeds every update ends with
// the sensor running the file.
TEST(FirmwareNoisyLine, AtTwoPerMilleTheseTenUpdatesAllEndWithTheSensorRunningTheFile) {
  const Tally tally = run_series(0.002, 10, true);
  tally.record("0.2 % line noise, seeds 1..10");
  EXPECT_EQ(tally.succeeded, 10);
}

// The same line over more seeds, for the figures. Some updates end with 0 over a damaged
// image: two bytes of a block request damaged alike pass the line's XOR check, the sensor
// writes the damaged block and acknowledges it, and only the sensor's CRC check at its restart
// finds out (FirmwareStressNoisyLine shows one such case); the confirmation after the update
// finds the sensor in its bootloader. What must hold: such a sensor stays in its bootloader,
// and nothing else ends with 0 without the sensor running the file.
TEST(FirmwareNoisyLine, AtTwoPerMilleOverManySeedsASuccessWithoutTheFileIsADamagedImage) {
  const Tally tally = run_series(0.002, kLongSeries, false);
  tally.record("0.2 % line noise, many seeds");
  EXPECT_EQ(tally.false_successes, tally.over_a_damaged_image);
}

// 1 % of the bytes damaged: a block request arrives whole about one time in four and a block
// fails all eight attempts about one time in seven, so an update of 1024 blocks hardly gets
// through. What must hold: an update that reports success leaves the sensor running the file,
// and every other reports its failure with its code and one box.
TEST(FirmwareNoisyLine, AtOnePercentOnlyAnUpdateThatGotThroughReportsSuccess) {
  const Tally tally = run_series(0.01, 10, true);
  tally.record("1 % line noise, seeds 1..10");
  EXPECT_EQ(tally.false_successes, 0);
}

namespace {

// One seeded Flash Firmware with its confirmation, as the front ends run it, and what it came
// to.
struct ConfirmedRun {
  bool confirmed = false;  // reported so: every update completed and the scan saw the file run
  FlashOutcome outcome = FlashOutcome::kNotChecked;
  int update = 0;
  int scan = 0;
  bool runs_the_file = false;
};

ConfirmedRun run_confirmed_update(uint64_t seed, double line_noise) {
  Bench b(Conditions{.seed = seed, .line_noise = line_noise, .blocks = kBlocks});
  DeviceRecord target;
  target.address = kSensor;
  std::vector<FlashedSensor> sensors = flash_targets(b.sim.session.device_list, &target, false);
  const FlashRunResult result =
      flash_firmware_confirmed(b.sim.session, &target, b.file.path.string(), sensors, FlashRun{});
  EXPECT_EQ(b.sim.stick().DumpSuppressMask, 0);
  ConfirmedRun run;
  run.update = result.update;
  run.scan = result.scan;
  run.outcome = sensors.front().outcome;
  run.confirmed = result.update == 0 && result.scan == 0 && all_confirmed(sensors);
  b.let_the_sensor_restart();
  run.runs_the_file = b.runs_the_file();
  return run;
}

// The tally of a series of confirmed updates: what the sensor runs at the end against what was
// reported.
struct ConfirmedTally {
  int runs = 0;
  int running_the_file = 0;       // at the end, whatever was reported
  int confirmed = 0;              // reported confirmed
  int confirmed_without = 0;      // reported confirmed, but the sensor does not run the file
  int not_confirmed = 0;          // reported not confirmed: any of the four below
  int update_failed = 0;          // an update's failure (its box)
  int scan_failed = 0;            // a confirming scan's failure
  int in_bootloader = 0;          // after the re-sends
  int missing = 0;                // after the rescans
  int not_confirmed_running = 0;  // of the not confirmed: the sensor runs the file all the same

  void add(const ConfirmedRun& run) {
    ++runs;
    if (run.runs_the_file) ++running_the_file;
    if (run.confirmed) {
      ++confirmed;
      if (!run.runs_the_file) ++confirmed_without;
      return;
    }
    ++not_confirmed;
    if (run.runs_the_file) ++not_confirmed_running;
    if (run.update != 0) {
      ++update_failed;
    } else if (run.scan != 0) {
      ++scan_failed;
    } else if (run.outcome == FlashOutcome::kInBootloader) {
      ++in_bootloader;
    } else if (run.outcome == FlashOutcome::kMissing) {
      ++missing;
    }
  }
  void record(const char* name) const {
    testing::Test::RecordProperty("runs", runs);
    testing::Test::RecordProperty("running_the_file", running_the_file);
    testing::Test::RecordProperty("confirmed", confirmed);
    testing::Test::RecordProperty("not_confirmed", not_confirmed);
    testing::Test::RecordProperty("confirmed_without_the_file", confirmed_without);
    std::printf(
        "%s: %d runs, %d end with the sensor running the file; %d reported confirmed (%d of them "
        "without the file), %d not confirmed (%d update failed, %d scan failed, %d in the "
        "bootloader, %d missing; %d of them running the file all the same)\n",
        name, runs, running_the_file, confirmed, confirmed_without, not_confirmed, update_failed,
        scan_failed, in_bootloader, missing, not_confirmed_running);
  }
};

}  // namespace

// The same line through Flash Firmware with its confirmation, as the command line, the window
// and the site run have it: a sensor left in its bootloader by a damaged block gets the image
// again, and one a damaged scan reply hides is looked for again. What must hold: nothing is
// reported confirmed unless the sensor runs the file.
TEST(FirmwareNoisyLine, AtTwoPerMilleThroughTheConfirmationNothingIsConfirmedWithoutTheFile) {
  ConfirmedTally tally;
  for (int seed = 1; seed <= kLongSeries; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    tally.add(run_confirmed_update(static_cast<uint64_t>(seed), 0.002));
  }
  tally.record("0.2 % line noise, with the confirmation");
  EXPECT_EQ(tally.confirmed_without, 0);
  // After an addressed update every sensor not confirmed has one of these reasons.
  EXPECT_EQ(tally.update_failed + tally.scan_failed + tally.in_bootloader + tally.missing,
            tally.not_confirmed);
}
