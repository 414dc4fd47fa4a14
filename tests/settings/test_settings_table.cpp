// The field table against the simulated sensor: every row's value goes out through
// settings_encode, lands where the simulator's own decoding puts it, and comes back through
// settings_decode; every default the simulated sensor keeps arrives in the row's default. The
// simulator lays out its messages on its own, so each side checks the other: a row with a
// wrong offset, bit or width shows here even when encode and decode agree with each other.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/stick.h"
#include "platform/trace.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "sim/sensor_model.h"
#include "sim/sim_port.h"
#include "support/sim_stick.h"

namespace qv {
namespace {

constexpr uint32_t kAddress = 0x00FEED01;

using V = sim::SensorValues;

uint8_t with_bits(uint8_t byte, unsigned shift, unsigned width, int32_t value) {
  const auto mask = static_cast<uint8_t>(((1u << width) - 1) << shift);
  return static_cast<uint8_t>((byte & ~mask) | ((static_cast<unsigned>(value) << shift) & mask));
}
int32_t bits_of(uint8_t byte, unsigned shift, unsigned width) {
  return (byte >> shift) & ((1 << width) - 1);
}

// Where the simulated sensor keeps each row's value (and its default, in the config's
// defaults): the simulator's own record, read and set by hand.
struct SimField {
  std::string_view name;
  int32_t (*get)(const V&);
  void (*set)(V&, int32_t);
};

// clang-format off
const SimField kSimFields[] = {
    {"right_enable", [](const V& v) -> int32_t { return v.right_enable; }, [](V& v, int32_t x) { v.right_enable = x != 0; }},
    {"left_enable", [](const V& v) -> int32_t { return v.left_enable; }, [](V& v, int32_t x) { v.left_enable = x != 0; }},
    {"right_sensitivity", [](const V& v) -> int32_t { return v.right_sensitivity; }, [](V& v, int32_t x) { v.right_sensitivity = static_cast<uint16_t>(x); }},
    {"left_sensitivity", [](const V& v) -> int32_t { return v.left_sensitivity; }, [](V& v, int32_t x) { v.left_sensitivity = static_cast<uint16_t>(x); }},
    {"flag_bit0", [](const V& v) { return bits_of(v.flags, 0, 1); }, [](V& v, int32_t x) { v.flags = with_bits(v.flags, 0, 1, x); }},
    {"switch_out", [](const V& v) { return bits_of(v.flags, 1, 1); }, [](V& v, int32_t x) { v.flags = with_bits(v.flags, 1, 1, x); }},
    {"vibration_detection", [](const V& v) { return bits_of(v.flags, 2, 1); }, [](V& v, int32_t x) { v.flags = with_bits(v.flags, 2, 1, x); }},
    {"volume_control", [](const V& v) { return bits_of(v.flags, 3, 1); }, [](V& v, int32_t x) { v.flags = with_bits(v.flags, 3, 1, x); }},
    {"peak_limit", [](const V& v) -> int32_t { return v.peak_limit; }, [](V& v, int32_t x) { v.peak_limit = static_cast<int16_t>(x); }},
    {"speed_level", [](const V& v) -> int32_t { return v.speed_level; }, [](V& v, int32_t x) { v.speed_level = static_cast<uint16_t>(x); }},
    {"sample_time_low", [](const V& v) -> int32_t { return v.sample_time_low; }, [](V& v, int32_t x) { v.sample_time_low = static_cast<uint16_t>(x); }},
    {"sample_time_high", [](const V& v) -> int32_t { return v.sample_time_high; }, [](V& v, int32_t x) { v.sample_time_high = static_cast<uint16_t>(x); }},
    {"special_mode", [](const V& v) { return bits_of(v.mode, 0, 4); }, [](V& v, int32_t x) { v.mode = with_bits(v.mode, 0, 4, x); }},
    {"approaching_only", [](const V& v) { return bits_of(v.mode, 4, 1); }, [](V& v, int32_t x) { v.mode = with_bits(v.mode, 4, 1, x); }},
};
// clang-format on

const SimField* sim_field(std::string_view name) {
  for (const SimField& f : kSimFields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// A value of the row's range for round `round`: round 0 takes every row's minimum, round 1 its
// maximum, later rounds spread the rows over their ranges so that neighbours differ -- a value
// landing in its neighbour's place shows.
int32_t value_for(size_t row, int round) {
  const SettingsRow& r = kSettingsRows[row];
  const auto span = static_cast<uint32_t>(r.max - r.min) + 1;
  if (round == 0) return r.min;
  if (round == 1) return r.max;
  const uint32_t mixed =
      (static_cast<uint32_t>(row) * 2654435761u) ^ (static_cast<uint32_t>(round) * 40503u);
  return r.min + static_cast<int32_t>((mixed >> (round % 7)) % span);
}
constexpr int kRounds = 12;

// One simulated sensor behind a ready stick, its port open.
class SettingsTable : public ::testing::Test {
 protected:
  void start(const sim::SensorConfig& sensor) {
    sim.reset();  // the earlier stick goes before the next one takes the name
    auto medium = std::make_unique<sim::SensorMedium>(std::vector<sim::SensorConfig>{sensor}, 7);
    sensors = medium.get();
    sim.emplace(test::ready_scenario(), std::move(medium));
    ASSERT_NE(sim->port, nullptr);
    target.address = kAddress;
  }
  Stick& stick() { return sim->stick(); }
  const V& stored() const { return sensors->find(kAddress)->settings(); }

  static sim::SensorConfig sensor() {
    sim::SensorConfig c;
    c.address = kAddress;
    c.reply_delay_us = {{4000, 4000}};
    return c;
  }

  TraceCapture trace;
  std::optional<test::SimStick> sim;
  sim::SensorMedium* sensors = nullptr;
  DeviceRecord target;
};

int write_part(Stick& stick, SettingsPart part, const DeviceRecord& target, SensorSettings& s) {
  return part == SettingsPart::kBasic ? settings_write_basic(stick, target, s)
                                      : settings_write_advanced(stick, target, s);
}
int read_part(Stick& stick, SettingsPart part, const DeviceRecord& target, SensorSettings& s) {
  return part == SettingsPart::kBasic ? settings_read_basic(stick, target, s)
                                      : settings_read_advanced(stick, target, s);
}

}  // namespace

TEST(SettingsRows, EveryRowIsKnownToTheSimulator) {
  for (const SettingsRow& r : kSettingsRows) EXPECT_NE(sim_field(r.name), nullptr) << r.name;
}

TEST(SettingsRows, ValuesAndDefaultsAreOneFieldEachInPartOrder) {
  // The derived list names each member once: values first, then the defaults, per part.
  std::vector<int32_t SensorSettings::*> seen;
  for (const SettingsField& f : kSettingsFields) {
    for (const auto m : seen) EXPECT_NE(m, f.member) << f.name;
    seen.push_back(f.member);
    EXPECT_EQ(f.member, f.is_default ? f.row->default_member : f.row->member) << f.name;
    EXPECT_EQ(f.name, f.is_default ? f.row->default_name : f.row->name);
  }
  EXPECT_EQ(sizeof(SensorSettings), seen.size() * sizeof(int32_t));
}

// Every row, in every round, written by the configurator and decoded by the simulated sensor,
// then read back from it.
TEST_F(SettingsTable, EveryValueRoundTripsThroughTheSimulatedSensor) {
  for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(::testing::Message() << "part " << static_cast<int>(part) << " round " << round);
      start(sensor());
      SensorSettings sent{};
      for (size_t i = 0; i < kSettingsRows.size(); ++i) {
        if (kSettingsRows[i].part == part) sent.*kSettingsRows[i].member = value_for(i, round);
      }
      ASSERT_EQ(write_part(stick(), part, target, sent), 0);
      for (const SettingsRow& r : kSettingsRows) {
        if (r.part != part) continue;
        EXPECT_EQ(sim_field(r.name)->get(stored()), sent.*r.member) << r.name;
      }
      SensorSettings back{};
      ASSERT_EQ(read_part(stick(), part, target, back), 0);
      for (const SettingsRow& r : kSettingsRows) {
        if (r.part != part) continue;
        EXPECT_EQ(back.*r.member, sent.*r.member) << r.name;
      }
    }
  }
}

// Every default the simulated sensor keeps reaches the row's default member and nothing else.
TEST_F(SettingsTable, EveryDefaultArrivesFromTheSimulatedSensor) {
  for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(::testing::Message() << "part " << static_cast<int>(part) << " round " << round);
      sim::SensorConfig c = sensor();
      for (size_t i = 0; i < kSettingsRows.size(); ++i) {
        const SettingsRow& r = kSettingsRows[i];
        if (r.part != part) continue;
        sim_field(r.name)->set(c.settings, value_for(i, round));
        // The defaults take another round's values, so a default read into its value shows.
        sim_field(r.name)->set(c.defaults, value_for(i, round + 1));
      }
      start(c);
      SensorSettings got{};
      ASSERT_EQ(read_part(stick(), part, target, got), 0);
      for (size_t i = 0; i < kSettingsRows.size(); ++i) {
        const SettingsRow& r = kSettingsRows[i];
        if (r.part != part) continue;
        EXPECT_EQ(got.*r.member, value_for(i, round)) << r.name;
        if (!r.default_member) continue;
        EXPECT_EQ(got.*r.default_member, value_for(i, round + 1)) << r.default_name;
      }
    }
  }
}

}  // namespace qv
