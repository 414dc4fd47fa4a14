// A site run with broadcast: the rows of a channel that need the same image get it in one
// broadcast on a quiet channel, only when a scan there finds them and nobody else; whoever
// missed it is repaired addressed; every sensor ends on its planned channel. The simulator's
// twenty-sensor site (three old sensors on channel 0, three on 5, two on 12), with strangers and
// faults added per case, in virtual time, each case with a ledger of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/operations.h"
#include "app/sensor_commands.h"
#include "ledger/ledger.h"
#include "ledger/ledger_recorder.h"
#include "ledger/report.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "sim/sensor_model.h"
#include "site/site_broadcast.h"
#include "site/site_plan.h"
#include "site/site_radio.h"
#include "site/site_run.h"
#include "support/sim_stick.h"
#include "support/site_scenario.h"
#include "support/temp_folder.h"

namespace qv {
namespace {

using test::kScenarios;
using Json = nlohmann::json;
using Delivery = FirmwareDelivery;

constexpr uint8_t kCommandErase = 0x33;
constexpr uint32_t kNew = 0x030400;  // 3.4.0, what the plan's image runs as
constexpr uint32_t kMissingSensor = 0x5100000A;
constexpr uint32_t kDropsOut = 0x51120002;
// Sensors of no row: a neighbour's, with an image of its own it would run (so a flash shows),
// and one that hears everything and answers nothing.
constexpr uint32_t kStranger = 0x5200FFF1;
constexpr uint32_t kListener = 0x5200FFF2;
const std::vector<uint32_t> kChannel0Old = {0x51000001, 0x51000003, 0x51000005};
const std::vector<uint32_t> kOld = {0x51000001, 0x51000003, 0x51000005, 0x51050001,
                                    0x51050002, 0x51050004, 0x51120001, 0x51120003};

std::string hex(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", a);
  return text;
}

Json& sensor_json(sim::Scenario& s, uint32_t address) {
  for (Json& j : s.sensors)
    if (j.at("address").get<std::string>() == hex(address)) return j;
  throw std::runtime_error("no sensor " + hex(address));
}

void add_stranger(sim::Scenario& s, uint32_t address, uint8_t channel, Json faults = {}) {
  Json j = {{"address", hex(address)},
            {"channel", channel},
            {"firmware", "3.2.1"},
            {"build", 272},
            {"images", Json::array({{{"crc", "*"}, {"firmware", "9.9.9"}}})}};
  if (!faults.is_null()) j["faults"] = faults;
  s.sensors.push_back(j);
}

class BroadcastSite {
 public:
  explicit BroadcastSite(const sim::Scenario& scenario) : sim_(scenario) {
    const SitePlanParse parsed =
        load_site_plan(kScenarios + "/site/plan.csv", system_plan_sources());
    EXPECT_TRUE(parsed.plan) << parsed.error;
    if (parsed.plan) plan = *parsed.plan;
    sim_.session.stick.ConfiguratorChannel = 0;
    new_recorder();
  }

  void new_recorder() {
    recorder_ = std::make_unique<LedgerRecorder>(
        LedgerRunContext{ledger_path_, "host", "tech", "ring-road"},
        [](const std::string& text) { ADD_FAILURE() << text; });
    sim_.session.recorder = recorder_.get();
  }

  std::vector<LedgerEvent> events() {
    LedgerOpen opened = open_ledger(ledger_path_, false);
    std::vector<LedgerEvent> out;
    if (opened.ledger) {
      EXPECT_EQ(opened.ledger->read({}, &out), "");
    }
    return out;
  }

  SiteRunResult run(bool broadcast = true, bool dry = false, SiteRunObserver* observer = nullptr) {
    new_recorder();
    SiteRunOptions options;
    options.broadcast = broadcast;
    options.dry_run = dry;
    struct Never final : SiteRunObserver {
      void row_changed(size_t, const std::vector<RowStatus>&) override {}
      bool stop_requested() override { return false; }
    } never;
    return run_site(sim_.session, plan, events(), recorder_.get(), options,
                    observer ? *observer : never);
  }

  // Moves a sensor found on `from` to channel `to` as a run does it (recorded).
  void move(uint32_t address, uint8_t from, uint8_t to) {
    ASSERT_EQ(visit_channel(sim_.session, from), 0);
    const std::optional<DeviceRecord> found = scanned_record(sim_.session, address);
    ASSERT_TRUE(found) << hex(address);
    const auto row = std::find_if(
        kSensorCommands.begin(), kSensorCommands.end(),
        [](const SensorCommand& c) { return c.kind == SensorCommandKind::kSetChannel; });
    ASSERT_EQ(command_sensor(sim_.session, *row, &*found, {to, false}), 0);
  }

  const sim::SimSensor& sensor(uint32_t address) const { return *sim_.rig.sensor(address); }
  size_t broadcasts() {
    const std::vector<LedgerEvent> all = events();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const LedgerEvent& e) {
      return e.kind == "flash" && !e.address;
    }));
  }
  test::SimStick& sim() { return sim_; }

  SitePlan plan;

 private:
  const ScopedTraceSink quiet_{trace_sink_discard()};
  test::TempFolder folder_;
  std::string ledger_path_ = folder_.file("ledger.db");
  test::SimStick sim_;
  std::unique_ptr<LedgerRecorder> recorder_;
};

sim::Scenario steady_site() {
  sim::Scenario s = test::site_scenario();
  sensor_json(s, kDropsOut).erase("faults");  // no sensor leaves the air here
  return s;
}

// One row of the scope table: the site changed so, perhaps something done before the run; how
// each old sensor's image must come (the rest: addressed), and why a group went addressed.
struct ScopeCase {
  const char* what;
  std::function<void(sim::Scenario&)> scenario;
  std::function<void(BroadcastSite&)> before;  // the plan changed, work before the run
  std::map<uint32_t, Delivery> delivery;       // old sensors not named: kBroadcast
  std::string addressed_because;               // a note of the rows flashed addressed
  size_t broadcasts;
  std::map<uint32_t, std::string> step = {};  // a step these rows must have taken
};

const Json kLosesBlock5 = {{"lose_requests", {{"requests", {"0x09"}}, {"blocks", {5}}}}};

const std::vector<ScopeCase> kScopeCases = {
    {"one broadcast per channel", {}, {}, {}, "", 3},
    {"strangers on the group's channel: one answers, one only hears",
     [](sim::Scenario& s) {
       add_stranger(s, kStranger, 0);
       add_stranger(s, kListener, 0, {{"lose_replies", 1.0}});
     },
     {},
     {},
     "",
     3},
    {"a stranger on the quiet channel that the survey missed",
     [](sim::Scenario& s) {
       add_stranger(s, kStranger, 1, {{"lose_requests", {{"requests", {"0x21"}}}}});
     },
     {},
     {{0x51000001, Delivery::kAddressed},
      {0x51000003, Delivery::kAddressed},
      {0x51000005, Delivery::kAddressed},
      {0x51050001, Delivery::kAddressed},
      {0x51050002, Delivery::kAddressed},
      {0x51050004, Delivery::kAddressed},
      {0x51120001, Delivery::kAddressed},
      {0x51120003, Delivery::kAddressed}},
     "sensor 5200fff1, not in the group, answers on channel 1",
     0},
    {"mixed PINs: two groups on channel 0, one of them a single sensor",
     [](sim::Scenario& s) {
       for (const uint32_t a : {0x51000001u, 0x51000003u}) sensor_json(s, a)["pin"] = 1234;
     },
     [](BroadcastSite& site) {
       for (SiteRow& r : site.plan.rows)
         if (r.address == 0x51000001u || r.address == 0x51000003u) r.pin = 1234;
     },
     {{0x51000005, Delivery::kAddressed}},
     "",
     3},
    {"one sensor refuses the move",
     [](sim::Scenario& s) {
       sensor_json(s, 0x51000003)["faults"] = {{"deny", {{"0x0A", 3}}}};
     },
     {},
     {{0x51000003, Delivery::kAddressed}},
     "not found on channel 1 after its move",
     3},
    {"a sensor misses a block and its first repair fails",
     [](sim::Scenario& s) {
       Json faults = kLosesBlock5;
       faults["block_status"] = Json::array({{{"blocks", 5}, {"status", 7}, {"count", 8}}});
       sensor_json(s, 0x51000005)["faults"] = faults;
     },
     {},
     {{0x51000005, Delivery::kRepaired}},
     "",
     3},
    {"a repair that leaves its sensor in its bootloader once is sent again",
     [](sim::Scenario& s) {
       Json faults = kLosesBlock5;
       faults["damage_blocks"] = {{"requests", {"0x08"}}, {"blocks", {5}}, {"count", 1}};
       sensor_json(s, 0x51000005)["faults"] = faults;
     },
     {},
     {{0x51000005, Delivery::kRepaired}},
     "",
     3,
     {{0x51000005, "in its bootloader after the update: flashing it again (1 of 2)"}}},
    {"an addressed update that leaves its sensor in its bootloader once is sent again",
     [](sim::Scenario& s) {
       sensor_json(s, 0x51000003)["faults"] = {
           {"deny", {{"0x0A", 3}}},
           {"damage_blocks", {{"requests", {"0x08"}}, {"blocks", {3}}, {"count", 1}}}};
     },
     {},
     {{0x51000003, Delivery::kAddressed}},
     "not found on channel 1 after its move",
     3,
     {{0x51000003, "in its bootloader after the update: flashing it again (1 of 2)"}}},
    {"an interrupted move: a sensor left on channel 1",
     {},
     [](BroadcastSite& site) { site.move(0x51000001, 0, 1); },
     {},
     "",
     3},
    {"an interrupted broadcast: one left in its bootloader on channel 1",
     [](sim::Scenario& s) { sensor_json(s, 0x51000003)["faults"] = kLosesBlock5; },
     [](BroadcastSite& site) {
       site.move(0x51000001, 0, 1);
       site.move(0x51000003, 0, 1);
       ASSERT_EQ(visit_channel(site.sim().session, 1), 0);
       ASSERT_EQ(command_flash_firmware(site.sim().session, nullptr,
                                        site.plan.row_of(0x51000001)->firmware_path),
                 0);
       sleep_ms(kRestartWaitS * 1000);
       ASSERT_TRUE(site.sensor(0x51000003).in_bootloader());
       ASSERT_EQ(site.sensor(0x51000001).firmware(), kNew);
       ASSERT_EQ(tune_back(site.sim().session, 0), 0);
     },
     // Both are brought home by the run (the second repaired on channel 1 first); only the
     // two other groups are broadcast.
     {{0x51000001, Delivery::kNone},
      {0x51000003, Delivery::kRepaired},
      {0x51000005, Delivery::kAddressed}},
     "",
     2},
};

TEST(SiteBroadcast, EverySensorEndsOnItsChannelAtItsTargetAndNobodyElseIsTouched) {
  for (const ScopeCase& c : kScopeCases) {
    SCOPED_TRACE(c.what);
    sim::Scenario scenario = steady_site();
    if (c.scenario) c.scenario(scenario);
    BroadcastSite site(scenario);
    if (c.before) c.before(site);
    const size_t broadcasts_before = site.broadcasts();
    const SiteRunResult r = site.run();
    ASSERT_EQ(r.end, SiteRunEnd::kFinished);
    const std::vector<LedgerEvent> recorded = site.events();
    // The certificate's confirmation column tells a broadcast from its repair.
    const CommissioningReport report = build_report(recorded, {});
    const auto certified = [&report](uint32_t a) {
      for (const ReportSensor& rs : report.sensors)
        if (rs.address == a) return report_sensor_cells(rs).back();
      return std::string("(no sensor)");
    };
    for (const RowStatus& s : r.rows) {
      const uint32_t a = s.row->address;
      SCOPED_TRACE(hex(a) + ": " + row_status_text(s));
      const sim::SimSensor& sensor = site.sensor(a);
      EXPECT_EQ(sensor.channel(), s.row->channel) << "not back on its planned channel";
      if (a == kMissingSensor) continue;
      EXPECT_EQ(s.state, RowState::kDone);
      EXPECT_FALSE(sensor.in_bootloader());
      EXPECT_EQ(sensor.firmware(), kNew);
      const bool old = std::count(kOld.begin(), kOld.end(), a) == 1;
      const auto named = c.delivery.find(a);
      const Delivery wanted = named != c.delivery.end() ? named->second
                              : old                     ? Delivery::kBroadcast
                                                        : Delivery::kNone;
      EXPECT_EQ(firmware_delivery_word(s.delivery), firmware_delivery_word(wanted));
      const std::map<Delivery, std::string> cell = {{Delivery::kBroadcast, "confirmed (broadcast)"},
                                                    {Delivery::kRepaired, "confirmed (repaired)"}};
      if (cell.count(wanted)) {
        EXPECT_EQ(certified(a), cell.at(wanted));
      }
      if (wanted == Delivery::kBroadcast) {
        // Away and back, each recorded: an interrupted run finds it from these.
        const auto moves = std::count_if(
            recorded.begin(), recorded.end(),
            [a](const LedgerEvent& e) { return e.kind == "channel-change" && e.address == a; });
        EXPECT_GE(moves, 2);
        EXPECT_NE(std::find(s.steps.begin(), s.steps.end(),
                            "firmware 3.2.1_272 -> 3.4.0_320 by broadcast"),
                  s.steps.end());
      }
    }
    for (const auto& [a, step] : c.step) {
      const auto row = std::find_if(r.rows.begin(), r.rows.end(),
                                    [a](const RowStatus& s) { return s.row->address == a; });
      ASSERT_NE(row, r.rows.end());
      EXPECT_NE(std::find(row->steps.begin(), row->steps.end(), step), row->steps.end())
          << hex(a) << ": " << ::testing::PrintToString(row->steps);
    }
    if (!c.addressed_because.empty()) {
      const bool told = std::any_of(r.rows.begin(), r.rows.end(), [&c](const RowStatus& s) {
        return s.delivery_note.find(c.addressed_because) != std::string::npos;
      });
      EXPECT_TRUE(told) << c.addressed_because;
    }
    EXPECT_EQ(site.broadcasts() - broadcasts_before, c.broadcasts);
    for (const uint32_t a : {kStranger, kListener}) {
      if (!site.sim().rig.sensor(a)) continue;
      SCOPED_TRACE(hex(a));
      EXPECT_EQ(site.sensor(a).commands_done(kCommandErase), 0u) << "a stranger was erased";
      EXPECT_EQ(site.sensor(a).firmware(), 0x030201u);
    }
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Twenty sensors of one channel that all need the image: the scan on the quiet channel fills
// the list, so nobody can say who else would hear, and each is flashed addressed.
TEST(SiteBroadcast, AGroupThatFillsTheListIsFlashedAddressed) {
  sim::Scenario scenario = steady_site();
  scenario.sensors = Json::array();
  for (uint32_t k = 1; k <= 20; ++k)
    scenario.sensors.push_back(
        {{"address", hex(0x53000000 + k)}, {"channel", 3}, {"firmware", "3.2.1"}, {"build", 272}});
  BroadcastSite site(scenario);
  const SiteRow model = site.plan.rows.front();
  site.plan.rows.clear();
  for (uint32_t k = 1; k <= 20; ++k) {
    SiteRow row = model;
    row.row = k + 1;
    row.address = 0x53000000 + k;
    row.channel = 3;
    site.plan.rows.push_back(row);
  }
  const SiteRunResult r = site.run();
  for (const RowStatus& s : r.rows) {
    SCOPED_TRACE(hex(s.row->address));
    EXPECT_EQ(s.state, RowState::kDone) << s.reason;
    EXPECT_EQ(s.delivery, Delivery::kAddressed);
    EXPECT_EQ(s.delivery_note, "the scan of channel 1 filled the list: others may hear it");
    EXPECT_EQ(site.sensor(s.row->address).channel(), 3);
  }
  EXPECT_EQ(site.broadcasts(), 0u);
}

// A dry run says which rows a broadcast would serve and sends nothing.
TEST(SiteBroadcast, ADryRunShowsTheGroupsAndChangesNothing) {
  BroadcastSite site(steady_site());
  const SiteRunResult r = site.run(true, true);
  for (const RowStatus& s : r.rows) {
    const uint32_t a = s.row->address;
    SCOPED_TRACE(hex(a));
    EXPECT_EQ(site.sensor(a).settings_writes(), 0u);
    EXPECT_EQ(site.sensor(a).commands_done(kCommandErase), 0u);
    if (std::count(kChannel0Old.begin(), kChannel0Old.end(), a) == 1) {
      EXPECT_EQ(s.steps.back(),
                "would flash 3.2.1_272 -> 3.4.0_320 by broadcast with 2 others, on a quiet channel "
                "an RF channel scan finds");
    }
  }
}

// The quiet channel: never the plan's (0 and 22 are one), never a neighbour's the ledger saw,
// never 22; the least busy of the rest, the lowest of equals; none without a survey.
TEST(SiteBroadcast, TheQuietChannelAvoidsThePlanAndTheNeighboursAndPrefersSilence) {
  SitePlan plan;
  for (const uint8_t c : {0, 1, 2}) {
    SiteRow row;
    row.channel = c;
    plan.rows.push_back(row);
  }
  const auto seen_on = [](int channel) {
    LedgerEvent e;
    e.kind = "seen";
    e.address = 0x12345678;
    e.payload = "{\"channel\": " + std::to_string(channel) + "}";
    return e;
  };
  ChannelUse silent;
  silent.known = true;
  ChannelUse busy = silent;
  busy.replies[3] = 2;
  busy.replies[4] = 1;
  for (uint8_t c = 5; c < kChannelCount; ++c) busy.replies[c] = 1;
  struct Case {
    const char* what;
    std::vector<LedgerEvent> events;
    ChannelUse use;
    std::optional<uint8_t> quiet;
  };
  const std::vector<Case> cases = {
      {"all silent: the lowest free", {}, silent, 3},
      {"a neighbour seen on 3", {seen_on(3)}, silent, 4},
      {"the least busy", {}, busy, 4},
      {"no survey", {}, ChannelUse{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(quiet_channel(plan, c.events, c.use), c.quiet);
  }
  // A survey counts only when it heard the whole band: one a stop or a failed tuning ended is
  // no survey at all.
  ChannelScanResult survey;
  EXPECT_TRUE(channel_use_of(survey).known);
  survey.probed = 17;
  EXPECT_FALSE(channel_use_of(survey).known);
  survey.probed = kChannelCount;
  survey.untuned = 30;
  EXPECT_FALSE(channel_use_of(survey).known);
  // 22 shares its stick channel with 0, a plan's channel here: never chosen, even when silent.
  ChannelUse only22 = busy;
  for (uint8_t c = 3; c < kChannelCount; ++c) only22.replies[c] = c == 22 ? 0 : 5;
  EXPECT_NE(quiet_channel(plan, {}, only22), std::optional<uint8_t>(22));
}

// A stop asked while the group is on its way to the quiet channel: the broadcast is not made,
// the sensors already moved come home, the group's rows are left for the next run, which
// then broadcasts to them.
TEST(SiteBroadcast, AStopWhileTheGroupMovesBringsItHomeFirst) {
  BroadcastSite site(steady_site());
  struct StopAtTheMove final : SiteRunObserver {
    void row_changed(size_t i, const std::vector<RowStatus>& rows) override {
      moving = moving || rows[i].step.rfind("moving to channel", 0) == 0;
    }
    bool stop_requested() override { return moving; }
    bool moving = false;
  } stop;
  const SiteRunResult stopped = site.run(true, false, &stop);
  EXPECT_EQ(stopped.end, SiteRunEnd::kStopped);
  for (const RowStatus& s : stopped.rows) {
    SCOPED_TRACE(hex(s.row->address));
    EXPECT_EQ(site.sensor(s.row->address).channel(), s.row->channel);
    EXPECT_EQ(site.sensor(s.row->address).commands_done(kCommandErase), 0u);
  }
  EXPECT_EQ(site.broadcasts(), 0u);
  const SiteRunResult again = site.run();
  for (const uint32_t a : kChannel0Old) {
    SCOPED_TRACE(hex(a));
    EXPECT_EQ(site.sensor(a).firmware(), kNew);
    EXPECT_EQ(site.sensor(a).channel(), 0);
  }
  EXPECT_EQ(site.broadcasts(), 3u);
}

}  // namespace
}  // namespace qv
