// Undo, profiles and diff from the command line, against the simulated stick: what the sensors
// hold afterwards, what went out on the radio, and the texts the technician reads.
#include <gtest/gtest.h>

#include <QDir>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/exit_codes.h"
#include "app/settings_profile.h"
#include "settings/settings.h"

namespace qv::cli_test {
namespace {

// The ledger's times in a text become TIME.
std::string without_times(const std::string& text) {
  // The pattern is not anchored to the start of a line and requires milliseconds, so every ledger
  // time inside a sentence is replaced, as in "basic TIME, advanced TIME". Being static, the
  // expression is compiled once for all calls.
  static const std::regex kTime("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z");
  return std::regex_replace(text, kTime, "TIME");
}

// Fixture for the commands that work from earlier runs: each test gets one ledger path, one
// profile path and two simulated sensors, kNear (0012ab34) and kFar (cafe0001). Tests first build
// up a ledger through run_logged() or ok(), then check a later command by its texts, by held() and
// by writes().
class Looking : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    // All runs of one test share this file; undo, diff and history find there what the earlier
    // commands recorded.
    ledger_ = dir_.path().toStdString() + "/ledger.db";
    profile_ = dir_.path().toStdString() + "/site.json";
    // The far sensor differs from the near one in two basic fields.
    sim::SensorConfig near = test_sensor(kNear);
    near.rssi = 200;  // first in the list
    sim::SensorConfig far = test_sensor(kFar);
    // Against the near sensor's left_enable 1 and right_sensitivity 8 these give exactly two
    // differences, both in the basic part. The expected texts of the profile and diff tests rest
    // on that.
    far.settings.left_enable = false;
    far.settings.right_sensitivity = 12;
    rig_with({near, far});
  }

  // qorvemo --ledger LEDGER ARGS... (stdin no terminal).
  Result run_logged(std::vector<std::string> args) {
    // The pair goes in front of everything, ahead of the subcommand and of other leading options
    // such as --pin.
    args.insert(args.begin(), {"--ledger", ledger_});
    return run(std::move(args));
  }

  // For preparing steps that must succeed. ASSERT_EQ leaves only this function, so after a failed
  // step the test is marked failed but its remaining lines still run.
  void ok(const std::vector<std::string>& args) {
    const Result r = run_logged(args);
    ASSERT_EQ(r.rc, 0) << r.err;
  }

  // Reads the simulated sensor's own state, not what a command printed, so a wrong report and a
  // wrong write are told apart.
  const sim::SensorValues& held(uint32_t address) const {
    return radio_->sensor(address).settings();
  }
  // Counts the payloads sent to one sensor with the given request code. Despite the name it serves
  // for reads as well: tests pass kRequestReadAdvanced to show that a part was not even asked for.
  size_t writes(uint32_t address, uint8_t request) const {
    return radio_->payloads_to(address, request).size();
  }

  std::string ledger_;
  std::string profile_;
};

// ---- undo --------------------------------------------------------------------------------------

TEST_F(Looking, UndoTakesBackBothPartsOfTheLastWriteAndAnUndoIsUndoneAgain) {
  // One field of each part, so a single command leads to a basic and an advanced write, and undo
  // has to treat the two as one change. The sensor starts with 8 and -45.
  ok({"settings", "0012ab34", "--set", "right_sensitivity=12", "--set", "peak_limit=-40"});
  // Without this check an undo that did nothing could pass, as the sensor would still hold its
  // starting value 8.
  ASSERT_EQ(held(kNear).right_sensitivity, 12);

  const Result r = run_logged({"undo", "0012ab34", "--yes"});
  ASSERT_EQ(r.rc, 0) << r.err;
  // The left value is what the sensor holds now, the right one what it gets back. Percentages run
  // against the raw number: 8 is 100 %, 12 is 60 %, 14 is 40 %, so ten points less for each step
  // up.
  EXPECT_EQ(without_times(r.out),
            "Undo the last settings write of sensor 0012ab34 (TIME), now -> before:\n"
            "  basic     right_sensitivity    12 (60 %) -> 8 (100 %)\n"
            "  advanced  peak_limit           -40 -> -45\n"
            "Sensor 0012ab34 holds the settings from before that write again\n");
  // The question and its automatic answer go to stderr, which keeps stdout to the result alone.
  EXPECT_NE(r.err.find("Undo: Write these values back to sensor 0012ab34 ? [y/N] y (--yes)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(held(kNear).right_sensitivity, 8);
  EXPECT_EQ(held(kNear).peak_limit, -45);

  // The undo was recorded as a write like any other, so it can be taken back in turn.
  const Result again = run_logged({"undo", "0012ab34", "--yes"});
  ASSERT_EQ(again.rc, 0) << again.err;
  // The latest recorded write is now the undo itself, 12 -> 8 and -40 -> -45. Taking that back
  // gives 12 and -40, so undo swaps between the last two states and does not walk further into the
  // past.
  EXPECT_EQ(held(kNear).right_sensitivity, 12);
  EXPECT_EQ(held(kNear).peak_limit, -40);
}

// A write of one part is taken back in that part alone: the other is neither read nor written.
TEST_F(Looking, UndoOfABasicWriteLeavesTheAdvancedPartAlone) {
  ok({"settings", "0012ab34", "--set", "left_sensitivity=15"});
  ok({"undo", "0012ab34", "--yes"});
  EXPECT_EQ(held(kNear).left_sensitivity, 10);
  // One basic write from the settings command and one from the undo.
  EXPECT_EQ(writes(kNear, kRequestWriteBasic), 2u);
  EXPECT_EQ(writes(kNear, kRequestReadAdvanced), 0u);
  EXPECT_EQ(writes(kNear, kRequestWriteAdvanced), 0u);
}

// Another tool (here a run that records nothing) changed the sensor after the recorded write:
// the three states are shown and nothing is written, unless --force.
TEST_F(Looking, UndoOfASensorChangedSinceShowsThreeStatesAndWritesOnlyWithForce) {
  ok({"settings", "0012ab34", "--set", "right_sensitivity=12"});
  // The ledger still ends with 8 -> 12 while the sensor now holds 14, which makes BEFORE, AFTER
  // and NOW three different values.
  ASSERT_EQ(run({"settings", "0012ab34", "--no-ledger", "--set", "right_sensitivity=14"}).rc, 0);
  // Taken after both preparing writes, so the later comparison counts only what the undo itself
  // sends.
  const size_t written = writes(kNear, kRequestWriteBasic);

  const Result r = run_logged({"undo", "0012ab34", "--yes"});
  // --yes answers the question but does not stand in for --force: a sensor that no longer holds
  // the recorded result is refused with an exit status of its own.
  EXPECT_EQ(r.rc, kExitChangedSince);
  EXPECT_EQ(without_times(r.out),
            "The sensor 0012ab34 was changed since its last recorded settings write (TIME):\n"
            "  PART      FIELD                BEFORE        AFTER         NOW\n"
            "  basic     right_sensitivity    8 (100 %)     12 (60 %)     14 (40 %)\n");
  EXPECT_NE(r.err.find("nothing is written (--force writes"), std::string::npos) << r.err;
  EXPECT_EQ(writes(kNear, kRequestWriteBasic), written);
  EXPECT_EQ(held(kNear).right_sensitivity, 14);

  const Result forced = run_logged({"undo", "0012ab34", "--yes", "--force"});
  ASSERT_EQ(forced.rc, 0) << forced.err;
  // The forced undo starts from the 14 the sensor really holds, not from the recorded 12, and
  // still goes to the recorded value before the write, 8.
  EXPECT_NE(forced.out.find("  basic     right_sensitivity    14 (40 %) -> 8 (100 %)\n"),
            std::string::npos)
      << forced.out;
  EXPECT_EQ(held(kNear).right_sensitivity, 8);
}

// Refusals before the stick is touched.
TEST_F(Looking, UndoWithoutARecordedWriteOrAnAnswerTouchesNothing) {
  // Leaves reads of this sensor in the ledger, so its case below shows that recorded reads are not
  // enough for an undo.
  ok({"settings", "cafe0001", "--advanced"});  // reads only
  // Gives this sensor a write that could be undone. Its two cases are therefore refused for the
  // missing answer and for --no-ledger, not for want of a record.
  ok({"settings", "0012ab34", "--set", "right_sensitivity=12"});
  // The two commands above used the port, so port_untouched() needs a new rig. The ledger file
  // stays as it is, and with it the recorded write.
  rig_with({test_sensor(kNear), test_sensor(kFar)});  // a fresh wire log
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* says;
  };
  // clang-format off
  const Case cases[] = {
      {{"undo", "cafe0001", "--yes"}, kExitNoRecord, "qorvemo: undo: sensor cafe0001: no settings write of the sensor is recorded; there is nothing to undo\n"},
      {{"undo", "00000001", "--yes"}, kExitNoRecord, "qorvemo: undo: sensor 00000001: no settings write of the sensor is recorded; there is nothing to undo\n"},
      {{"undo", "0012ab34"}, kExitUsage, "qorvemo: undo: it asks before it writes and there is no terminal to answer: add --yes to confirm\n"},
      {{"undo", "0012ab34", "--yes", "--no-ledger"}, kExitUsage, "qorvemo: undo: it works from the ledger, and --no-ledger leaves it out\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // run_logged() puts --ledger in front here too, so the last case carries both --ledger and
    // --no-ledger and must still be refused.
    const Result r = run_logged(c.args);
    EXPECT_EQ(r.rc, c.rc) << c.args[1];
    EXPECT_EQ(r.err, c.says);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(port_untouched());
}

// ---- profiles ----------------------------------------------------------------------------------

TEST_F(Looking, ProfileSaveWritesEveryWritableFieldAndNothingThatNamesTheSensor) {
  // The PIN is given on the command line so that the command knows it; only then does the search
  // for it in the document below prove anything.
  const Result r = run_logged({"--pin", "7654321", "profile", "save", "0012ab34", profile_});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "The settings of sensor 0012ab34 are saved in " + profile_ + "\n");
  const std::string document = file_text(profile_);
  // Compared byte for byte, so field order, indentation and the final newline are part of the
  // format. The two sensitivity defaults are absent because they are not writable.
  EXPECT_EQ(document, R"({
  "format": "qorvemo-profile",
  "version": 1,
  "basic": {
    "right_enable": 1,
    "left_enable": 1,
    "right_sensitivity": 8,
    "left_sensitivity": 10
  },
  "advanced": {
    "flag_bit0": 0,
    "switch_out": 1,
    "vibration_detection": 0,
    "volume_control": 1,
    "peak_limit": -45,
    "speed_level": 50,
    "sample_time_low": 1000,
    "sample_time_high": 200,
    "special_mode": 1,
    "approaching_only": 1
  }
}
)");
  // The address is looked for in both letter cases and as a decimal number (0x0012ab34 is
  // 1223476), the PIN in decimal and in hex (7654321 is 0x74cbb1). Leaving off the leading zeros
  // finds the address with or without them.
  for (const char* secret : {"12ab34", "12AB34", "1223476", "7654321", "74cbb1"})
    EXPECT_EQ(document.find(secret), std::string::npos) << secret;

  // An existing file is kept, without a word on the radio; --force replaces it.
  rig_with({test_sensor(kNear), test_sensor(kFar)});
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // command looks at the file. Its content shows later whether the file was touched.
  std::ofstream(profile_) << "mine";
  const Result kept = run_logged({"profile", "save", "0012ab34", profile_});
  EXPECT_EQ(kept.rc, kExitProfileFile);
  EXPECT_EQ(kept.err,
            "qorvemo: profile save: " + profile_ + " exists; it is kept (--force replaces it)\n");
  EXPECT_EQ(file_text(profile_), "mine");
  EXPECT_TRUE(port_untouched());
  ASSERT_EQ(run_logged({"profile", "save", "0012ab34", profile_, "--force"}).rc, 0);
  // The same sensor settings give the same bytes again, here from a run without --pin.
  EXPECT_EQ(file_text(profile_), document);
  // The filter keeps every listed name that contains "site.json", so a leftover with a suffix
  // added to that name would make the count 2.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).filter("site.json").size(), 1)
      << "no temporary file is left beside it";
}

TEST_F(Looking, ProfileApplyWritesOnlyThePartThatDiffersAndTabulatesTheOutcomes) {
  // The profile is taken from the near sensor, so that one must come out unchanged and only the
  // far one has something to apply.
  ok({"profile", "save", "0012ab34", profile_});
  const Result r = run_logged({"profile", "apply", profile_, "--all-scanned", "--yes"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out,
            "Sensor 0012ab34: already as the profile\n"
            "Sensor cafe0001: 2 fields differ (now -> profile)\n"
            "  basic     left_enable          0 -> 1\n"
            "  basic     right_sensitivity    12 (60 %) -> 8 (100 %)\n"
            "\n"
            "SENSOR    FIELDS  RESULT\n"
            "0012ab34  0       unchanged\n"
            "cafe0001  2       applied\n");
  EXPECT_TRUE(held(kFar).left_enable);
  EXPECT_EQ(held(kFar).right_sensitivity, 8);
  // Both differing fields belong to the basic part and travel in one write. The advanced part
  // equals the profile and is not sent.
  EXPECT_EQ(writes(kFar, kRequestWriteBasic), 1u);
  EXPECT_EQ(writes(kFar, kRequestWriteAdvanced), 0u);
  EXPECT_EQ(writes(kNear, kRequestWriteBasic), 0u);

  // The ledger holds the write with exactly those two fields changed.
  const Result history = run_logged({"history", "cafe0001"});
  // The ledger shows the raw numbers, without the percentages of the command's own output.
  EXPECT_NE(history.out.find("settings-write     cafe0001  basic part: left_enable 0 -> 1, "
                             "right_sensitivity 12 -> 8\n"),
            std::string::npos)
      << history.out;
}

TEST_F(Looking, ProfileApplyDryRunShowsTheDifferenceAndWritesNothing) {
  ok({"profile", "save", "0012ab34", profile_});
  // 0badf00d is not in the rig, so one run covers both a sensor that would change and one that
  // cannot be reached.
  const Result r =
      run_logged({"profile", "apply", profile_, "cafe0001", "0badf00d", "--dry-run"});
  EXPECT_EQ(r.rc, kExitNotApplied);  // one sensor was not found
  EXPECT_EQ(r.out,
            "Sensor cafe0001: 2 fields differ (now -> profile)\n"
            "  basic     left_enable          0 -> 1\n"
            "  basic     right_sensitivity    12 (60 %) -> 8 (100 %)\n"
            "\n"
            "SENSOR    FIELDS  RESULT\n"
            "cafe0001  2       would change (dry run)\n"
            "0badf00d  0       not found by the scan\n");
  // Only writes are ruled out; the dry run still has to read the sensor to list the differences.
  EXPECT_EQ(writes(kFar, kRequestWriteBasic) + writes(kFar, kRequestWriteAdvanced), 0u);
  EXPECT_EQ(held(kFar).right_sensitivity, 12);
}

// What a profile may hold: a document that is no profile stops everything before the stick;
// a field that cannot be used is told and left out while the rest is applied.
TEST_F(Looking, ProfilesThatCannotBeUsedWhollyOrInPart) {
  // Each case is a whole file content with the outcome it must have. Positions in messages count
  // from 1: in the first document the second comma of the second line is its column 15. The number
  // 18446744073709551615 is 2^64-1, which a signed 64-bit integer would turn into -1, so the
  // message must quote it unchanged.
  struct Case {
    const char* document;
    int rc;
    const char* says;       // on stderr, after "qorvemo: profile apply: PROFILE"
    // False also covers documents that are accepted but have no usable field left, such as
    // right_sensitivity 18 outside 7..17: the exit status is kExitNotApplied and the sensor keeps
    // 8.
    bool right_sens_to_14;  // the usable rest was applied
  };
  // The common start of a profile. It ends after a comma, so a case supplies the remaining keys
  // and the closing brace.
  constexpr const char* kHead = R"({"format": "qorvemo-profile", "version": 1, )";
  // clang-format off
  const Case cases[] = {
      {"{\"format\": \"qorvemo-profile\",\n \"version\": 1,,}", kExitProfileFile, " is no usable profile: line 2, column 15: syntax error while parsing object key - unexpected ','; expected string literal\n", false},
      {"[1, 2]", kExitProfileFile, " is no usable profile: the profile must be a JSON object\n", false},
      // Any file may be named: what it holds is never quoted back.
      {"root:$6$secret:19000:0:99999:7:::\n", kExitProfileFile, " is no usable profile: line 1, column 1: syntax error while parsing value - invalid literal\n", false},
      {R"({"format": "other", "version": 1, "basic": {}})", kExitProfileFile, " is no usable profile: \"format\": must be \"qorvemo-profile\" (is \"other\")\n", false},
      {R"({"format": "qorvemo-profile", "basic": {}})", kExitProfileFile, " is no usable profile: \"version\": must be a whole number (missing)\n", false},
      {R"({"format": "qorvemo-profile", "version": 2, "basic": {}})", kExitProfileFile, " is no usable profile: \"version\": 2 is not a version this build reads (1)\n", false},
      {R"({"format": "qorvemo-profile", "version": 1})", kExitProfileFile, " is no usable profile: the profile holds neither \"basic\" nor \"advanced\" settings\n", false},
      {"HEAD\"colour\": {}}", kExitProfileFile, " is no usable profile: \"colour\": not a key of a profile (format, version, basic, advanced)\n", false},
      {"HEAD\"basic\": [8]}", kExitProfileFile, " is no usable profile: \"basic\": must be an object of fields\n", false},
      {"HEAD\"basic\": {\"right_sensitivity\": \"14\"}}", kExitProfileFile, " is no usable profile: basic.right_sensitivity: \"14\" is not a whole number\n", false},
      {"HEAD\"basic\": {\"right_sensitivity\": 14.5}}", kExitProfileFile, " is no usable profile: basic.right_sensitivity: 14.5 is not a whole number\n", false},
      {"HEAD\"basic\": {\"right_sensitivity\": 14, \"tilt\": 3}}", kExitNotApplied, ": basic.tilt: no such field in this build; left out\n", true},
      {"HEAD\"basic\": {\"right_sensitivity\": 14, \"right_sensitivity_default\": 9}}", kExitNotApplied, ": basic.right_sensitivity_default: the sensor's own default, never written; left out\n", true},
      {"HEAD\"basic\": {\"right_sensitivity\": 14, \"peak_limit\": -40}}", kExitNotApplied, ": basic.peak_limit: a field of the advanced part; left out\n", true},
      {"HEAD\"basic\": {\"right_sensitivity\": 14}, \"advanced\": {\"peak_limit\": -20}}", kExitNotApplied, ": advanced.peak_limit: -20 lies outside -60..-30; left out\n", true},
      {"HEAD\"basic\": {\"right_sensitivity\": 18}}", kExitNotApplied, ": basic.right_sensitivity: 18 lies outside 7..17; left out\n", false},
      {"HEAD\"advanced\": {\"sample_time_low\": 18446744073709551615}}", kExitNotApplied, ": advanced.sample_time_low: 18446744073709551615 lies outside 0..65535; left out\n", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::string document = c.document;
    // rfind with position 0 can match only at the very start, which makes it a prefix test. The
    // four letters HEAD give way to kHead; documents without them are used as written.
    if (document.rfind("HEAD", 0) == 0) document.replace(0, 4, kHead);
    SCOPED_TRACE(document);
    // A new rig for each case puts right_sensitivity back to 8 and empties the wire log, so an
    // applied 14 or a used port cannot carry over into the next case.
    rig_with({test_sensor(kNear), test_sensor(kFar)});
    std::ofstream(profile_, std::ios::trunc) << document;
    const Result r = run_logged({"profile", "apply", profile_, "0012ab34", "--yes"});
    EXPECT_EQ(r.rc, c.rc);
    const std::string says = "qorvemo: profile apply: " + profile_ + c.says;
    // A document refused as a whole ends the run, so stderr is exactly this one message. With a
    // field merely left out the run goes on and may say more, so only the start of stderr is
    // compared.
    if (c.rc == kExitProfileFile) {
      EXPECT_EQ(r.err, says);
      EXPECT_TRUE(port_untouched());
    } else {
      EXPECT_EQ(r.err.rfind(says, 0), 0u) << r.err;  // told before the stick is brought up
      EXPECT_EQ(writes(kNear, kRequestWriteAdvanced), 0u);
    }
    EXPECT_EQ(held(kNear).right_sensitivity, c.right_sens_to_14 ? 14 : 8);
  }
  // A file that does not exist ends with the same exit status as one that holds no profile; only
  // the message differs.
  const Result missing = run_logged({"profile", "apply", dir_.path().toStdString() + "/none.json",
                                     "0012ab34", "--yes"});
  EXPECT_EQ(missing.rc, kExitProfileFile);
  EXPECT_NE(missing.err.find("none.json: no such file"), std::string::npos) << missing.err;
}

TEST_F(Looking, ProfileApplyRefusesUnclearTargetsAndUnansweredQuestions) {
  // The document has the right format and version, so the refusals below come from the arguments
  // and not from the profile.
  std::ofstream(profile_) << R"({"format": "qorvemo-profile", "version": 1, "basic": {}})";
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // clang-format off
  const Case cases[] = {
      {{"--yes"}, "give the sensors' ADDRESS... or --all-scanned"},
      {{"0012ab34", "--all-scanned", "--yes"}, "give either ADDRESS... or --all-scanned, not both"},
      {{"12ab34", "--yes"}, "ADDRESS must be exactly eight hexadecimal digits, e.g. 0012ab34 (got \"12ab34\")"},
      {{"0012ab34"}, "it asks before it writes each sensor and there is no terminal to answer: add --yes to confirm (or --dry-run to see what would change)"},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::vector<std::string> args{"profile", "apply", profile_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run_logged(args);
    EXPECT_EQ(r.rc, kExitUsage);
    // The whole of stderr is compared, so each refusal is a single line without further usage
    // text.
    EXPECT_EQ(r.err, "qorvemo: profile apply: " + std::string(c.says) + "\n");
  }
  EXPECT_TRUE(port_untouched());
}

// Every writable field survives a profile at both ends of its range; defaults stay out.
TEST(ProfileDocument, ReadsBackWhatItWasMadeOf) {
  // One round sets every writable field to its minimum, the other to its maximum, so a range check
  // that shut out its own limits would show up as a problem.
  for (const bool low : {true, false}) {
    SensorSettings settings;
    // Defaults get 5, a value that must not reach the document. Had it been encoded, it would turn
    // up among the problems or in the target, where 0 is expected.
    for (const SettingsField& f : kSettingsFields)
      settings.*f.member = f.is_default ? 5 : (low ? f.min : f.max);
    const ProfileParse parsed = parse_profile(encode_profile(settings));
    // A fatal check, because the following lines dereference the document.
    ASSERT_TRUE(parsed.document) << parsed.error;
    EXPECT_TRUE(parsed.document->problems.empty());
    size_t writable = 0;
    for (const SettingsField& f : kSettingsFields) writable += f.is_default ? 0 : 1;
    // Catches a writable field missing from the document even where its limit equals the value a
    // fresh SensorSettings holds, which the comparison of targets could not tell.
    ASSERT_EQ(parsed.document->values.size(), writable);
    // Planning against fresh settings means that a value other than the initial one in the target
    // can only come from the document.
    const ProfileApplyPlan plan = plan_profile_apply(*parsed.document, SensorSettings{});
    for (const SettingsField& f : kSettingsFields)
      EXPECT_EQ(plan.target.*f.member, f.is_default ? 0 : settings.*f.member) << f.name;
  }
}

// ---- diff --------------------------------------------------------------------------------------

TEST_F(Looking, DiffComparesTheLastReadsOfTwoSensorsFieldByField) {
  // With --advanced both parts are read and recorded; the plain command for the other sensor
  // records the basic part alone. That leaves one part that cannot be compared.
  ok({"settings", "0012ab34", "--advanced"});
  ok({"settings", "cafe0001"});
  const Result r = run_logged({"diff", "0012ab34", "cafe0001"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(without_times(r.out),
            "Sensor 0012ab34 last read: basic TIME, advanced TIME\n"
            "Sensor cafe0001 last read: basic TIME\n"
            "PART      FIELD                      0012ab34      cafe0001\n"
            "basic     left_enable                1             0\n"
            "basic     right_sensitivity          8 (100 %)     12 (60 %)\n");
  // A part missing on one side is a note on stderr, not a failure: the exit status stays 0 and the
  // basic part is still compared.
  EXPECT_EQ(r.err,
            "qorvemo: diff: the advanced part of sensor cafe0001 was never read; that part is "
            "not compared\n");

  const Result json = run_logged({"diff", "0012ab34", "cafe0001", "--json"});
  ASSERT_EQ(json.rc, 0) << json.err;
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(json.out);
  // The loop variable refers into the document, so the assignment changes j itself. Only strings
  // are replaced; the null of a part that was never read stays and is checked below.
  for (auto& s : j["sensors"])
    for (auto& [part, time] : s["read"].items())
      if (time.is_string()) time = "TIME";
  // Each pair of values follows the order of the addresses on the command line: left_enable is 1
  // on 0012ab34 and 0 on cafe0001.
  EXPECT_EQ(j, nlohmann::ordered_json::parse(R"({
    "sensors": [{"address": "0012ab34", "read": {"basic": "TIME", "advanced": "TIME"}},
                {"address": "cafe0001", "read": {"basic": "TIME", "advanced": null}}],
    "differences": [{"part": "basic", "field": "left_enable", "values": [1, 0]},
                    {"part": "basic", "field": "right_sensitivity", "values": [8, 12]}]})"))
      << j.dump(1);

  // The last read is the one compared (a write is no read).
  ok({"settings", "cafe0001", "--set", "left_enable=1", "--set", "right_sensitivity=8"});
  EXPECT_NE(run_logged({"diff", "cafe0001", "0012ab34"}).out.find("left_enable"),
            std::string::npos);
  // This read records 1 and 8, and from here on the two basic parts agree.
  ok({"settings", "cafe0001"});
  EXPECT_EQ(without_times(run_logged({"diff", "cafe0001", "0012ab34"}).out),
            "Sensor cafe0001 last read: basic TIME\n"
            "Sensor 0012ab34 last read: basic TIME, advanced TIME\n"
            "The settings last read are the same\n");
}

TEST_F(Looking, DiffSaysWhichSensorHasNoRecordedRead) {
  ok({"settings", "0012ab34"});
  const Result r = run_logged({"diff", "0012ab34", "cafe0001"});
  EXPECT_EQ(r.rc, kExitNoRecord);
  // The sensor that does have a read is not shown on its own; without both sides there is no
  // output at all.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qorvemo: diff: sensor cafe0001 has no recorded settings read\n");
}

}  // namespace
}  // namespace qv::cli_test
