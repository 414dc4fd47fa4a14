// The settings dialogs' binding between a layout and its controls, over a fake control access:
// what each kind of control shows and reads back, what the binding leaves alone, and the round
// of a command -- the controls read into the model, its answer shown, the dialog ended when the
// model says so.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dialog_binding.h"
#include "app/settings_dialogs.h"
#include "app/stick_session.h"
#include "support/settings_controls_print.h"

namespace qv {
namespace {

// The controls of one dialog as plain values, with every access on record as "kind id" in the
// order made.
class FakeControls final : public ControlAccess {
 public:
  void set_checked(int id, bool checked) override {
    log.push_back("set check " + std::to_string(id));
    checks[id] = checked;
  }
  bool checked(int id) const override {
    log.push_back("get check " + std::to_string(id));
    return checks.count(id) != 0 && checks.at(id);
  }
  void set_text(int id, std::string_view text) override {
    log.push_back("set text " + std::to_string(id));
    texts[id] = std::string(text);
    shown_texts.emplace_back(text);
  }
  std::string text(int id) const override {
    log.push_back("get text " + std::to_string(id));
    return texts.count(id) != 0 ? texts.at(id) : std::string();
  }
  void set_entry(int id, int entry) override {
    log.push_back("set entry " + std::to_string(id));
    entries[id] = entry;
  }
  int entry(int id) const override {
    log.push_back("get entry " + std::to_string(id));
    return entries.count(id) != 0 ? entries.at(id) : 0;
  }

  std::map<int, bool> checks;
  std::map<int, std::string> texts;
  std::map<int, int> entries;
  std::vector<std::string> shown_texts;  // every text set, in order
  mutable std::vector<std::string> log;
};

SettingsControls with_check(int id, bool checked) {
  SettingsControls c;
  c.checked(id) = checked;
  return c;
}
SettingsControls with_text(int id, std::string text) {
  SettingsControls c;
  c.text(id) = std::move(text);
  return c;
}
SettingsControls with_entry(int id, int entry) {
  SettingsControls c;
  c.entry(id) = entry;
  return c;
}

// One control of a layout, what it is shown, and how the fake holds it afterwards.
struct ShowCase {
  std::string_view name;
  DialogControl control;
  SettingsControls shown;
  std::string access;  // the one call that shows it
};

// A case goes by its name in the test's name and in failures.
void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name; }

class SettingsDialogBindingKinds : public testing::TestWithParam<ShowCase> {};

TEST_P(SettingsDialogBindingKinds, ShowsEachControlByItsKindAndReadsItBack) {
  const ShowCase& c = GetParam();
  const DialogControl controls[] = {c.control};
  const DialogTemplate layout{"One control", 100, 50, controls};
  FakeControls fake;

  show_controls(fake, layout, c.shown);
  EXPECT_EQ(fake.log, std::vector<std::string>{c.access});

  fake.log.clear();
  EXPECT_EQ(read_controls(fake, layout), c.shown);
  EXPECT_EQ(fake.log.size(), 1u);
}

// clang-format off
const ShowCase kShowCases[] = {
    {"Ticked", {2002, ControlKind::kCheckBox, "Left", {0, 0, 80, 14}},
     with_check(2002, true), "set check 2002"},
    {"Unticked", {2001, ControlKind::kCheckBox, "Right", {0, 0, 80, 14}},
     with_check(2001, false), "set check 2001"},
    {"Number", {2004, ControlKind::kEdit, "", {0, 0, 30, 12}, 0, EditFilter::kDigitsOnly},
     with_text(2004, "70"), "set text 2004"},
    {"NegativeNumber", {2003, ControlKind::kEdit, "", {0, 0, 30, 12}, 0, EditFilter::kDigitFilter},
     with_text(2003, "-12"), "set text 2003"},
    {"DefaultBox", {2014, ControlKind::kEdit, "", {0, 0, 30, 12}, kDefaultBox},
     with_text(2014, "100"), "set text 2014"},
    {"EmptyText", {2013, ControlKind::kEdit, "", {0, 0, 30, 12}},
     with_text(2013, ""), "set text 2013"},
    {"NonAsciiText", {2013, ControlKind::kEdit, "", {0, 0, 30, 12}},
     with_text(2013, "\xC3\xA4nderung"), "set text 2013"},
    {"FirstEntry", {3000, ControlKind::kDropDownList, "", {0, 0, 50, 50}},
     with_entry(3000, 0), "set entry 3000"},
    {"SecondEntry", {3000, ControlKind::kDropDownList, "", {0, 0, 50, 50}},
     with_entry(3000, 1), "set entry 3000"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Kinds, SettingsDialogBindingKinds, testing::ValuesIn(kShowCases),
                         [](const testing::TestParamInfo<ShowCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SettingsDialogBinding, LeavesLabelsButtonsAndThePictureAlone) {
  const DialogControl controls[] = {
      {kNoControlId, ControlKind::kLabel, "Sensitivity", {0, 0, 100, 14}},
      {kNoControlId, ControlKind::kPicture, "", {0, 20, 100, 40}},
      {kIdSave, ControlKind::kButton, "Save", {0, 70, 50, 14}},
  };
  const DialogTemplate layout{"No values", 100, 90, controls};
  SettingsControls shown = with_text(kIdSave, "Save");
  shown.checked(kNoControlId) = true;
  FakeControls fake;

  show_controls(fake, layout, shown);
  EXPECT_EQ(read_controls(fake, layout), SettingsControls{});
  EXPECT_EQ(fake.log, std::vector<std::string>{});
}

// Each dialog's controls show what it opens with and read it back as it was shown: every
// control the model opens has a control of its kind in the layout.
TEST(SettingsDialogBinding, OpeningShowsWhatEachModelOpensWith) {
  for (const SettingsDialogModel* model : {&kBasicSettingsModel, &kAdvancedSettingsModel}) {
    SCOPED_TRACE(std::string(model->layout.caption));
    StickSession session;
    FakeControls fake;

    show_opening(*model, fake, session);
    EXPECT_EQ(read_controls(fake, model->layout), model->open(session.sensor_settings));
  }
}

// ---- a command's round -----------------------------------------------------------------------

// What the fake model's command was handed, and what it shows while it works.
struct CommandSeen {
  int id = 0;
  SettingsControls now;
};
CommandSeen& seen() {
  static CommandSeen s;
  return s;
}

constexpr int kBox = 2004;
constexpr DialogControl kOneBox[] = {
    {kBox, ControlKind::kEdit, "", {0, 0, 30, 12}, 0, EditFilter::kDigitsOnly},
    {kIdSave, ControlKind::kButton, "Save", {0, 20, 50, 14}},
    {kIdCancel, ControlKind::kButton, "Cancel", {60, 20, 50, 14}},
};
constexpr DialogTemplate kOneBoxDialog{"One box", 120, 40, kOneBox};

SettingsControls open_one_box(const SensorSettings&) { return with_text(kBox, "5"); }

// Save shows "taken" at once, then answers "saved"; Cancel ends the dialog with what shows.
DialogStep<SettingsControls> one_box_command(StickSession&, int id, const SettingsControls& now,
                                             const DeviceRecord&, const ShowControls& show) {
  seen() = {id, now};
  if (id == kIdSave) {
    show(with_text(kBox, "taken"));
    return {with_text(kBox, "saved")};
  }
  return {now, id == kIdCancel};
}

constexpr SettingsDialogModel kOneBoxModel{kOneBoxDialog, open_one_box, one_box_command};

TEST(SettingsDialogBinding, CancelHandsTheControlsToTheModelAndEndsTheDialog) {
  StickSession session;
  FakeControls fake;
  show_opening(kOneBoxModel, fake, session);
  fake.texts[kBox] = "typed";

  EXPECT_TRUE(run_dialog_command(kOneBoxModel, fake, session, kIdCancel, DeviceRecord{}));
  EXPECT_EQ(seen().id, kIdCancel);
  EXPECT_EQ(seen().now, with_text(kBox, "typed"));
  EXPECT_EQ(fake.texts[kBox], "typed");
}

TEST(SettingsDialogBinding, SaveShowsWhatTheModelShowsThenItsAnswerAndStaysOpen) {
  StickSession session;
  FakeControls fake;
  show_opening(kOneBoxModel, fake, session);
  fake.texts[kBox] = "7";

  EXPECT_FALSE(run_dialog_command(kOneBoxModel, fake, session, kIdSave, DeviceRecord{}));
  EXPECT_EQ(seen().now, with_text(kBox, "7"));
  EXPECT_EQ(fake.shown_texts, (std::vector<std::string>{"5", "taken", "saved"}));
}

TEST(SettingsDialogBinding, EnterLeavesTheDialogOpenAsItShows) {
  StickSession session;
  FakeControls fake;
  show_opening(kOneBoxModel, fake, session);
  fake.texts[kBox] = "typed";

  EXPECT_FALSE(run_dialog_command(kOneBoxModel, fake, session, kIdEnter, DeviceRecord{}));
  EXPECT_EQ(seen().id, kIdEnter);
  EXPECT_EQ(fake.texts[kBox], "typed");
}

// The dialogs' own models: Cancel ends either, Enter ends neither.
TEST(SettingsDialogBinding, TheDialogsEndOnCancelOnly) {
  for (const SettingsDialogModel* model : {&kBasicSettingsModel, &kAdvancedSettingsModel}) {
    SCOPED_TRACE(std::string(model->layout.caption));
    StickSession session;
    FakeControls fake;
    show_opening(*model, fake, session);
    const SettingsControls opened = read_controls(fake, model->layout);

    EXPECT_FALSE(run_dialog_command(*model, fake, session, kIdEnter, DeviceRecord{}));
    EXPECT_EQ(read_controls(fake, model->layout), opened);
    EXPECT_TRUE(run_dialog_command(*model, fake, session, kIdCancel, DeviceRecord{}));
    EXPECT_EQ(read_controls(fake, model->layout), opened);
  }
}

}  // namespace
}  // namespace qv
