// The Basic and Advanced Settings dialog models against a simulated sensor in virtual time:
// what the controls show when a dialog opens, what Save, Defaults and Cancel make of the
// controls, what reaches the sensor, and the typing filters.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/operations.h"
#include "app/recording_ui.h"
#include "app/settings_dialogs.h"
#include "app/settings_test_sensor.h"
#include "platform/trace.h"
#include "serial/serial.h"
#include "sim/sensor_model.h"
#include "sim/sim_port.h"
#include "support/settings_controls_print.h"
#include "support/sim_stick.h"

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::RecordingUi;

constexpr uint32_t kAddress = 0x00D1A105;
constexpr uint64_t kUsPerMs = 1000;

// The simulated sensors, with every payload they were sent on record.
class RecordedSensors final : public sim::RadioMedium {
 public:
  explicit RecordedSensors(const std::vector<sim::SensorConfig>& sensors) : sensors_(sensors, 7) {}

  void on_request(const sim::RadioRequest& req, sim::RadioSink& sink) override {
    payloads.push_back(req.payload);
    sensors_.on_request(req, sink);
  }
  void on_transparent(const sim::TransparentData& data, sim::RadioSink& sink) override {
    sensors_.on_transparent(data, sink);
  }
  std::optional<uint64_t> next_event_us() const override { return sensors_.next_event_us(); }
  void advance_to(uint64_t t_us, sim::RadioSink& sink) override { sensors_.advance_to(t_us, sink); }

  const sim::SimSensor& sensor() const { return *sensors_.find(kAddress); }
  // The payloads of one request type, in the order sent.
  std::vector<Bytes> sent(uint8_t type) const {
    std::vector<Bytes> out;
    for (const Bytes& p : payloads) {
      if (!p.empty() && p[0] == type) out.push_back(p);
    }
    return out;
  }

  std::vector<Bytes> payloads;

 private:
  sim::SensorMedium sensors_;
};

sim::SensorConfig test_sensor() { return testing::settings_test_sensor(kAddress); }

sim::FaultRule rule_for(uint8_t type, uint32_t count = 0, uint8_t status = 0) {
  sim::FaultRule r;
  r.enabled = true;
  r.requests = {sim::RequestMatch{type, std::nullopt}};
  r.count = count;
  r.status = status;
  return r;
}

// A ready stick with the one sensor behind it, the stick port open, and the part read into the
// session's sensor_settings as the Basic or Advanced Settings command reads it before the
// dialog opens.
class SettingsDialogs : public ::testing::Test {
 protected:
  void start(const sim::SensorConfig& sensor, SettingsPart part) {
    auto medium = std::make_unique<RecordedSensors>(std::vector<sim::SensorConfig>{sensor});
    radio = medium.get();
    sim.emplace(test::ready_scenario(), std::move(medium));
    ASSERT_NE(sim->port, nullptr);
    target.address = kAddress;
    ASSERT_EQ(command_read_settings(session(), target, part), 0);
    ui.boxes.clear();
    ui.status.clear();
    radio->payloads.clear();
  }

  StickSession& session() { return sim->session; }
  SensorSettings& settings() { return sim->session.sensor_settings; }
  uint64_t now_ms() const { return sim->now_ms(); }
  // Save succeeded as the user sees it.
  void expect_saved_ok() {
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Saved ok.");
    EXPECT_EQ(ui.boxes[0].caption, "Info");
    EXPECT_EQ(ui.boxes[0].icon, BoxIcon::Information);
    EXPECT_EQ(ui.status[kActivityPart], "Saved Ok");
  }
  void expect_saving_error(int code) {
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Saving error " + std::to_string(code));
    EXPECT_EQ(ui.boxes[0].caption, "Error");
    EXPECT_EQ(ui.boxes[0].icon, BoxIcon::Error);
    EXPECT_EQ(ui.boxes[0].buttons, BoxButtons::Ok);
    EXPECT_EQ(ui.status[kActivityPart], "Error " + std::to_string(code));
  }

  RecordingUi ui;
  TraceCapture trace;
  std::optional<test::SimStick> sim;
  RecordedSensors* radio = nullptr;
  DeviceRecord target;
};

// A comparison that fails shows the controls by the fields they show, not the object's bytes.
TEST(SettingsControlsPrint, NamesEachControlByItsFieldOrDefault) {
  SettingsControls controls;
  controls.checked(2001) = true;
  controls.checked(2002) = false;
  controls.text(2003) = "100";
  controls.text(2013) = "90";
  controls.entry(3017) = 2;
  controls.text(1) = "x";  // no field's
  EXPECT_EQ(::testing::PrintToString(controls),
            "{checks: right_enable (2001) ticked, left_enable (2002) unticked; texts: control 1 "
            "(1) \"x\", right_sensitivity (2003) \"100\", right_sensitivity_default (2013) "
            "\"90\"; entries: special_mode (3017) 2}");
  EXPECT_EQ(::testing::PrintToString(SettingsControls{}),
            "{checks: none; texts: none; entries: none}");
}

// ---- basic -------------------------------------------------------------------------------

TEST_F(SettingsDialogs, BasicOpensWithPercentTextsAndEmptyBoxesForCodesWithoutOne) {
  start(test_sensor(), SettingsPart::kBasic);
  BasicSettingsControls expected;
  expected.checked(2001) = true;
  expected.checked(2002) = false;
  expected.text(2003) = "100";
  expected.text(2004) = "60";
  expected.text(2013) = "90";
  expected.text(2014) = "";  // code 5
  EXPECT_EQ(basic_settings_open(settings()), expected);

  struct Case {
    int32_t code;
    const char* shown;
  };
  const Case cases[] = {{7, "110"}, {8, "100"}, {12, "60"}, {17, "10"},
                        {6, ""},    {18, ""},   {0, ""},    {-1, ""}};
  for (const Case& c : cases) {
    settings().left_sensitivity = c.code;
    EXPECT_EQ(basic_settings_open(settings()).text(2004), c.shown) << c.code;
  }
}

// What is typed into a sensitivity box, the code that reaches the sensor and what the box
// shows afterwards.
TEST_F(SettingsDialogs, BasicSaveRoundsThePercentDownAndTakesAnythingElseAsHundred) {
  start(test_sensor(), SettingsPart::kBasic);
  struct Case {
    const char* typed;
    uint8_t code;
    const char* shown;
  };
  // clang-format off
  const Case cases[] = {
      {"45", 14, "40"},   {"115", 7, "110"}, {"119", 7, "110"}, {"10", 17, "10"},
      {"100", 8, "100"},  {"109", 8, "100"}, {"9", 8, "100"},   {"120", 8, "100"},
      {"", 8, "100"},     {"abc", 8, "100"}, {"-50", 8, "100"}, {" 70%", 11, "70"},
      {"+30", 15, "30"},  {"1234567890", 8, "100"},
      {"0000000095", 8, "100"},  // only "000000009" is read: 9, not 95
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ui.boxes.clear();
    radio->payloads.clear();
    BasicSettingsControls now = basic_settings_open(settings());
    now.text(2003) = c.typed;
    const auto step = basic_settings_command(session(), kIdSave, now, target);
    EXPECT_EQ(step.write_code, 0);
    EXPECT_FALSE(step.closes);
    EXPECT_EQ(step.controls.text(2003), c.shown);
    EXPECT_EQ(step.controls.text(2004), "60");
    EXPECT_EQ(settings().right_sensitivity, c.code);
    // Right on, left off; left stays 12.
    EXPECT_EQ(radio->sent(0x0C),
              std::vector<Bytes>{Bytes({0x0C, 0x40, 0x01, 0x00, c.code, 0x00, 0x0C})});
    EXPECT_EQ(radio->sensor().settings().right_sensitivity, c.code);
    expect_saved_ok();
  }
}

TEST_F(SettingsDialogs, BasicEmptyBoxOfAnUnknownCodeSavesHundredPercent) {
  sim::SensorConfig sensor = test_sensor();
  sensor.settings.right_sensitivity = 5;
  start(sensor, SettingsPart::kBasic);
  BasicSettingsControls now = basic_settings_open(settings());
  EXPECT_EQ(now.text(2003), "");
  now.checked(2002) = true;
  const auto step = basic_settings_command(session(), kIdSave, now, target);
  EXPECT_EQ(step.controls.text(2003), "100");
  EXPECT_EQ(radio->sent(0x0C),
            std::vector<Bytes>{Bytes({0x0C, 0x40, 0x03, 0x00, 0x08, 0x00, 0x0C})});
  EXPECT_TRUE(radio->sensor().settings().left_enable);
}

TEST_F(SettingsDialogs, BasicDefaultsFillTheControlsAndSendNothingUntilSave) {
  start(test_sensor(), SettingsPart::kBasic);
  const SensorSettings before = settings();
  BasicSettingsControls now = basic_settings_open(settings());
  now.checked(2001) = false;
  now.text(2003) = "30";
  now.text(2004) = "";

  const auto defaults = basic_settings_command(session(), kIdDefaults, now, target);
  EXPECT_FALSE(defaults.closes);
  EXPECT_FALSE(defaults.write_code.has_value());
  EXPECT_TRUE(defaults.controls.checked(2001));
  EXPECT_TRUE(defaults.controls.checked(2002));
  EXPECT_EQ(defaults.controls.text(2003), "90");
  EXPECT_EQ(defaults.controls.text(2004), "");  // the default code 5 has no percent
  EXPECT_EQ(defaults.controls.text(2013), "90");
  EXPECT_TRUE(radio->payloads.empty());
  EXPECT_EQ(settings().right_enable, before.right_enable);
  EXPECT_EQ(settings().right_sensitivity, before.right_sensitivity);
  EXPECT_TRUE(ui.boxes.empty());

  // Cancel after Defaults sends nothing either.
  const auto cancel = basic_settings_command(session(), kIdCancel, defaults.controls, target);
  EXPECT_TRUE(cancel.closes);
  EXPECT_TRUE(radio->payloads.empty());

  // Save after Defaults: both sides on, right 9, the empty left box 100 %.
  const auto save = basic_settings_command(session(), kIdSave, defaults.controls, target);
  EXPECT_EQ(save.controls.text(2004), "100");
  EXPECT_EQ(radio->sent(0x0C),
            std::vector<Bytes>{Bytes({0x0C, 0x40, 0x03, 0x00, 0x09, 0x00, 0x08})});
  expect_saved_ok();
}

// A refused or unanswered write is reported with its code; the record keeps what Save took
// and the dialog stays open for another try.
TEST_F(SettingsDialogs, BasicFailedWriteShowsSavingErrorAndTheNextSaveGoesThrough) {
  sim::SensorConfig sensor = test_sensor();
  sensor.faults.lose_requests = rule_for(0x0C, 1);
  start(sensor, SettingsPart::kBasic);
  BasicSettingsControls now = basic_settings_open(settings());
  now.checked(2002) = true;
  now.text(2004) = "20";
  const uint64_t start_ms = now_ms();
  const auto step = basic_settings_command(session(), kIdSave, now, target);
  EXPECT_EQ(step.write_code, 41);
  EXPECT_FALSE(step.closes);
  EXPECT_GE(now_ms() - start_ms, 2000u);
  expect_saving_error(41);
  EXPECT_EQ(settings().left_enable, 1);
  EXPECT_EQ(settings().left_sensitivity, 16);
  EXPECT_EQ(step.controls.text(2004), "20");
  EXPECT_EQ(radio->sensor().settings().left_sensitivity, 12);

  ui.boxes.clear();
  EXPECT_EQ(basic_settings_command(session(), kIdSave, step.controls, target).write_code, 0);
  expect_saved_ok();
  EXPECT_EQ(radio->sensor().settings().left_sensitivity, 16);
  EXPECT_TRUE(radio->sensor().settings().left_enable);
}

// ---- advanced ----------------------------------------------------------------------------

TEST_F(SettingsDialogs, AdvancedOpensWithSignedAndUnsignedTextsAndNamedModes) {
  start(test_sensor(), SettingsPart::kAdvanced);
  AdvancedSettingsControls expected;
  expected.checked(3003) = true;
  expected.checked(3005) = false;
  expected.checked(3007) = true;
  expected.checked(3004) = false;
  expected.checked(3006) = true;
  expected.checked(3008) = false;
  expected.text(3009) = "-45";
  expected.text(3010) = "-60";  // FF C4 from the sensor
  expected.text(3011) = "50";
  expected.text(3012) = "110";
  expected.text(3013) = "1000";
  expected.text(3014) = "500";
  expected.text(3015) = "200";
  expected.text(3016) = "65535";
  expected.entry(3017) = 1;
  expected.text(3018) = "";  // 5 has no name
  expected.checked(3019) = true;
  expected.checked(3020) = true;
  EXPECT_EQ(advanced_settings_open(settings()), expected);

  // Values outside 16 bits show their low 16 bits in the box's form.
  settings().peak_limit = 0x1FFC4;
  settings().speed_level = -1;
  settings().special_mode_default = 1;
  const AdvancedSettingsControls c = advanced_settings_open(settings());
  EXPECT_EQ(c.text(3009), "-60");
  EXPECT_EQ(c.text(3011), "65535");
  EXPECT_EQ(c.text(3018), "ZarizER");
}

// What is typed into a number box, the value that reaches the sensor and what the box shows.
TEST_F(SettingsDialogs, AdvancedSaveClampsEachBoxToItsRange) {
  start(test_sensor(), SettingsPart::kAdvanced);
  struct Case {
    int box;  // the edit box's id
    const char* typed;
    int32_t SensorSettings::*field;
    int32_t saved;
    const char* shown;
  };
  const Case cases[] = {
      {3009, "-100", &SensorSettings::peak_limit, -60, "-60"},
      {3009, "-45.5", &SensorSettings::peak_limit, -45, "-45"},
      {3009, "", &SensorSettings::peak_limit, -30, "-30"},
      {3009, "abc", &SensorSettings::peak_limit, -30, "-30"},
      {3009, "-20", &SensorSettings::peak_limit, -30, "-30"},
      {3009, " -33x", &SensorSettings::peak_limit, -33, "-33"},
      {3011, "200", &SensorSettings::speed_level, 110, "110"},
      {3011, "-5", &SensorSettings::speed_level, 0, "0"},
      {3011, "", &SensorSettings::speed_level, 0, "0"},
      {3013, "70000", &SensorSettings::sample_time_low, 65535, "65535"},
      {3013, "65535", &SensorSettings::sample_time_low, 65535, "65535"},
      {3015, "0000000070000", &SensorSettings::sample_time_high, 7, "7"},
      {3015, "1234567890", &SensorSettings::sample_time_high, 65535, "65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ui.boxes.clear();
    radio->payloads.clear();
    AdvancedSettingsControls now = advanced_settings_open(settings());
    now.text(c.box) = c.typed;
    const auto step = advanced_settings_command(session(), kIdSave, now, target);
    EXPECT_EQ(step.write_code, 0);
    EXPECT_EQ(step.controls.text(c.box), c.shown);
    EXPECT_EQ(settings().*c.field, c.saved);
    // The record went out whole, as the sensor stores it.
    const sim::SensorValues& v = radio->sensor().settings();
    EXPECT_EQ(v.peak_limit, settings().peak_limit);
    EXPECT_EQ(v.speed_level, settings().speed_level);
    EXPECT_EQ(v.sample_time_low, settings().sample_time_low);
    EXPECT_EQ(v.sample_time_high, settings().sample_time_high);
    expect_saved_ok();
  }
}

// Save puts what it took into the boxes before it writes: the "Saved ok." box that follows
// stands under the values that went to the sensor, not under what was typed.
TEST_F(SettingsDialogs, SaveShowsTheTakenValuesBeforeItWrites) {
  struct Case {
    SettingsPart part;
    int box;
    const char* typed;
    const char* shown;
  };
  const Case cases[] = {
      {SettingsPart::kBasic, 2003, "115", "110"},
      {SettingsPart::kAdvanced, 3011, "200", "110"},
      {SettingsPart::kAdvanced, 3009, "-100", "-60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    start(test_sensor(), c.part);
    const bool basic = c.part == SettingsPart::kBasic;
    SettingsControls now = basic ? basic_settings_open(settings()) : advanced_settings_open(settings());
    now.text(c.box) = c.typed;
    std::vector<std::string> shown;
    size_t payloads_when_shown = 0, boxes_when_shown = 0;
    const ShowControls show = [&](const SettingsControls& controls) {
      shown.push_back(controls.text(c.box));
      payloads_when_shown = radio->payloads.size();
      boxes_when_shown = ui.boxes.size();
    };
    radio->payloads.clear();
    const auto step = basic ? basic_settings_command(session(), kIdSave, now, target, show)
                            : advanced_settings_command(session(), kIdSave, now, target, show);
    EXPECT_EQ(shown, std::vector<std::string>{c.shown});
    EXPECT_EQ(payloads_when_shown, 0u);
    EXPECT_EQ(boxes_when_shown, 0u);
    EXPECT_EQ(step.write_code, 0);
    EXPECT_FALSE(radio->payloads.empty());
    expect_saved_ok();
  }
}

// The write of a whole advanced part from what the user typed, byte by byte.
TEST_F(SettingsDialogs, AdvancedSaveWritesTheControlsAndFlagBit0AsRead) {
  start(test_sensor(), SettingsPart::kAdvanced);
  AdvancedSettingsControls now = advanced_settings_open(settings());
  now.checked(3005) = true;
  now.checked(3007) = false;
  now.text(3009) = "-50";
  now.text(3011) = "80";
  now.text(3013) = "4660";
  now.text(3015) = "300";
  now.entry(3017) = 0;
  now.checked(3019) = false;
  advanced_settings_command(session(), kIdSave, now, target);
  // flags: flag_bit0 as read (1), switch out, vibration; peak FF CE, speed 00 50, low 12 34,
  // high 01 2C; mode 0.
  EXPECT_EQ(radio->sent(0x0F),
            std::vector<Bytes>{Bytes({0x0F, 0x40, 0x00, 0x07, 0x00, 0xFF, 0xCE, 0x00, 0x50, 0x12,
                                      0x34, 0x01, 0x2C, 0x00})});
  expect_saved_ok();
  EXPECT_EQ(radio->sensor().settings().flags, 0x07);
}

TEST_F(SettingsDialogs, AdvancedDefaultsFillTheControlsAndSetFlagBit0AtOnce) {
  start(test_sensor(), SettingsPart::kAdvanced);
  ASSERT_EQ(settings().flag_bit0, 1);
  ASSERT_EQ(settings().flag_bit0_default, 0);
  const AdvancedSettingsControls opened = advanced_settings_open(settings());

  const auto defaults = advanced_settings_command(session(), kIdDefaults, opened, target);
  EXPECT_FALSE(defaults.closes);
  EXPECT_FALSE(defaults.write_code.has_value());
  AdvancedSettingsControls expected = opened;
  expected.checked(3003) = false;
  expected.checked(3005) = true;
  expected.checked(3007) = false;
  expected.text(3009) = "-60";
  expected.text(3011) = "110";
  expected.text(3013) = "500";
  expected.text(3015) = "65535";
  expected.entry(3017) = 0;  // the default 5 has no entry
  expected.checked(3019) = true;
  EXPECT_EQ(defaults.controls, expected);
  EXPECT_EQ(settings().flag_bit0, 0);   // the one field without a control
  EXPECT_EQ(settings().switch_out, 1);  // the rest waits for Save
  EXPECT_EQ(settings().peak_limit, -45);
  EXPECT_TRUE(radio->payloads.empty());

  // Save: the defaults go out, flag_bit0 now 0, the peak limit as FF C4.
  advanced_settings_command(session(), kIdSave, defaults.controls, target);
  EXPECT_EQ(radio->sent(0x0F),
            std::vector<Bytes>{Bytes({0x0F, 0x40, 0x00, 0x04, 0x00, 0xFF, 0xC4, 0x00, 0x6E, 0x01,
                                      0xF4, 0xFF, 0xFF, 0x10})});
  expect_saved_ok();
}

TEST_F(SettingsDialogs, AdvancedDefaultsSelectANamedDefaultMode) {
  sim::SensorConfig sensor = test_sensor();
  sensor.defaults.mode = 0x01;
  sensor.settings.mode = 0x00;
  start(sensor, SettingsPart::kAdvanced);
  const AdvancedSettingsControls opened = advanced_settings_open(settings());
  EXPECT_EQ(opened.entry(3017), 0);
  EXPECT_EQ(opened.text(3018), "ZarizER");
  const auto defaults = advanced_settings_command(session(), kIdDefaults, opened, target);
  EXPECT_EQ(defaults.controls.entry(3017), 1);
  EXPECT_FALSE(defaults.controls.checked(3019));
  advanced_settings_command(session(), kIdSave, defaults.controls, target);
  EXPECT_EQ(radio->sensor().settings().mode, 0x01);
}

TEST_F(SettingsDialogs, AdvancedSpecialModeWithoutANameShowsNoneAndSavesZero) {
  sim::SensorConfig sensor = test_sensor();
  sensor.settings.mode = 0x15;  // special mode 5, approaching only
  start(sensor, SettingsPart::kAdvanced);
  ASSERT_EQ(settings().special_mode, 5);
  const AdvancedSettingsControls opened = advanced_settings_open(settings());
  EXPECT_EQ(opened.entry(3017), 0);
  EXPECT_EQ(kSpecialModeNames[static_cast<size_t>(opened.entry(3017))], "none");
  advanced_settings_command(session(), kIdSave, opened, target);
  EXPECT_EQ(settings().special_mode, 0);
  ASSERT_EQ(radio->sent(0x0F).size(), 1u);
  EXPECT_EQ(radio->sent(0x0F)[0].back(), 0x10);
  EXPECT_EQ(radio->sensor().settings().mode, 0x10);
}

TEST_F(SettingsDialogs, AdvancedRefusedWriteShowsSavingError99AndKeepsWhatSaveTook) {
  sim::SensorConfig sensor = test_sensor();
  sensor.faults.deny = {rule_for(0x0F, 0, 2)};
  start(sensor, SettingsPart::kAdvanced);
  AdvancedSettingsControls now = advanced_settings_open(settings());
  now.text(3011) = "500";
  const auto step = advanced_settings_command(session(), kIdSave, now, target);
  EXPECT_EQ(step.write_code, 99);
  EXPECT_FALSE(step.closes);
  EXPECT_EQ(step.controls.text(3011), "110");
  EXPECT_EQ(settings().speed_level, 110);
  expect_saving_error(99);
  EXPECT_EQ(radio->sensor().settings().speed_level, 50);
}

// ---- what closes and what does nothing ---------------------------------------------------

// No default button: Enter and every other command id leave the controls as they are and
// send nothing; Cancel (also Escape and the close box) ends the dialog and sends nothing.
TEST_F(SettingsDialogs, OnlyCancelClosesAndOnlySaveSends) {
  start(test_sensor(), SettingsPart::kBasic);
  BasicSettingsControls basic = basic_settings_open(settings());
  basic.text(2003) = "30";
  AdvancedSettingsControls advanced;
  advanced.text(3009) = "-100";
  advanced.entry(3017) = 1;
  const SensorSettings before = settings();
  for (const int id : {kIdEnter, 0, 2001, 2013, 3009, 3017, 1023, -1}) {
    SCOPED_TRACE(id);
    const auto b = basic_settings_command(session(), id, basic, target);
    EXPECT_EQ(b.controls, basic);
    EXPECT_FALSE(b.closes);
    EXPECT_FALSE(b.write_code.has_value());
    const auto a = advanced_settings_command(session(), id, advanced, target);
    EXPECT_EQ(a.controls, advanced);
    EXPECT_FALSE(a.closes);
    EXPECT_FALSE(a.write_code.has_value());
  }
  const auto b = basic_settings_command(session(), kIdCancel, basic, target);
  EXPECT_TRUE(b.closes);
  EXPECT_EQ(b.controls, basic);
  EXPECT_TRUE(advanced_settings_command(session(), kIdCancel, advanced, target).closes);
  EXPECT_TRUE(radio->payloads.empty());
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(settings().right_sensitivity, before.right_sensitivity);
  EXPECT_EQ(settings().peak_limit, before.peak_limit);
  EXPECT_EQ(settings().flag_bit0, before.flag_bit0);
}

// ---- typing ------------------------------------------------------------------------------

TEST(SettingsDialogTyping, EachFilterLetsItsCharactersThrough) {
  struct Case {
    char32_t typed;
    bool digit_filter;  // the peak limit box
    bool digits_only;   // the other number boxes
  };
  // clang-format off
  const Case cases[] = {
      {U'0', true, true},    {U'5', true, true},    {U'9', true, true},
      {U'-', true, false},   {U'.', true, false},   {U'\r', true, true},
      {U'\b', true, true},   {U'a', false, false},  {U'E', false, false},
      {U'+', false, false},  {U',', false, false},  {U' ', false, false},
      {U'/', false, false},  {U':', false, false},
      {U'\x16', false, true},     // Ctrl+V
      {U'\x03', false, true},     // Ctrl+C
      {U'\u0663', false, false},  // ARABIC-INDIC DIGIT THREE
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.typed));
    EXPECT_EQ(digit_filter_passes(c.typed), c.digit_filter);
    EXPECT_EQ(edit_passes(EditFilter::kDigitFilter, c.typed), c.digit_filter);
    EXPECT_EQ(edit_passes(EditFilter::kDigitsOnly, c.typed), c.digits_only);
    EXPECT_TRUE(edit_passes(EditFilter::kNone, c.typed));
  }
}

// The boxes' reading rule: nine characters, leading white space and a sign, then digits.
TEST(SettingsDialogTyping, NumberBoxesReadTheLeadingNumberOfNineCharacters) {
  struct Case {
    const char* text;
    long long number;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"- 5", 0},
      {"42", 42},
      {"  \t-17kg", -17},
      {"+8", 8},
      {"12.9", 12},
      {"123456789", 123456789},
      {"1234567890", 123456789},
      {"-99999999999", -99999999},
      {"        7", 7},
      {"         7", 0},  // the digit is the tenth character
      {"\u00A05", 0},     // a no-break space is not white space here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dialog_number(c.text), c.number) << c.text;
  }
  // The cut counts characters, not bytes, and never splits one.
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += "\u00E9";
  EXPECT_EQ(dialog_text(nine + "xyz"), nine);
  EXPECT_EQ(dialog_text("12345678\u00E9xyz"), "12345678\u00E9");
}

}  // namespace
}  // namespace qv
