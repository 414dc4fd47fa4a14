// A site as one job on the command line: `site check` and `site run` against a plan (the work
// is src/site's; here it is shown and asked about), `site export` (a plan of what the ledger
// knows) and `site channels` (the channels the recorded surveys found least used).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/operations.h"
#include "app/settings_profile.h"
#include "app/site_window.h"
#include "cli/cli_context.h"
#include "cli/cli_ledger.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "ledger/ledger_recorder.h"
#include "ledger/recorded_settings.h"
#include "ledger/report.h"
#include "platform/files.h"
#include "sensor/channel.h"
#include "site/site_check.h"
#include "site/site_ledger.h"
#include "site/site_plan.h"
#include "site/site_run.h"

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

// Tells the problem under the name of the command and gives the status to return, so a check can
// end in a single return statement.
int usage(const CliContext& cx, const char* command, const std::string& problem) {
  tell(cx, std::string(command) + ": " + problem);
  return kExitUsage;
}

// The plan at FILE, or the exit status after telling why not. A stop signal ends the reading
// of a long plan as it ends a run.
int load_plan(const CliContext& cx, const char* command, SitePlan* plan) {
  SitePlanSources sources = system_plan_sources();
  sources.stop_requested = [&cx] { return cx.ui.stop_requested(); };
  SitePlanParse parsed = load_site_plan(*cx.args.file, sources);
  if (!parsed.plan) {
    const bool stopped = parsed.error == kSitePlanStopped;
    tell(cx, std::string(command) + ": " + *cx.args.file + ": " + parsed.error +
                 (stopped ? " (nothing was done)" : ""));
    return kExitSitePlan;
  }
  *plan = std::move(*parsed.plan);
  return kExitOk;
}

// The site's events (--site), none with --no-ledger; the exit status when the ledger cannot
// be read.
int site_events(const CliContext& cx, const char* command, std::vector<LedgerEvent>* events) {
  // Success with the list left empty: check and run then go on as they would with a ledger that
  // holds nothing for the site.
  if (cx.args.no_ledger) return kExitOk;
  LedgerQuery query;
  query.site = cx.args.site;
  return read_ledger_events(cx, command, query, events);
}

// Cuts or pads the text to exactly width bytes, with "~" marking a cut: "Corridor north wing" at
// 16 becomes "Corridor north ~". The width must be at least 1.
std::string cell(std::string text, size_t width) {
  if (text.size() > width) text = text.substr(0, width - 1) + "~";
  text.resize(width, ' ');
  return text;
}

// ---- check ----------------------------------------------------------------------------------

std::string check_table(const SiteCheck& check) {
  std::string t =
      "ROW  ADDRESS   NAME             CH  FOUND    RSSI  FIRMWARE"
      "                           SETTINGS\n";
  // A planned sensor that was not found still gets its row, with "missing" and "-" for the RSSI,
  // so the table lists the whole plan.
  for (const RowCheck& c : check.rows) {
    char line[512];
    std::snprintf(line, sizeof line, "%-4u %s  %s %-3u %-8s %-5s %s %s\n", c.row->row,
                  hex_address(c.row->address).c_str(), cell(c.row->name, 16).c_str(),
                  c.row->channel, c.found ? "found" : "missing",
                  c.found ? std::to_string(c.found->rssi).c_str() : "-",
                  cell(check_firmware_text(c), 34).c_str(), check_settings_text(c).c_str());
    t += line;
  }
  // The records and their channels are two lists walked by one index, so entry i of one must
  // belong to entry i of the other.
  for (size_t i = 0; i < check.unplanned.size(); ++i) {
    const DeviceRecord& r = check.unplanned[i];
    t += "Not in the plan: " + hex_address(r.address) + " on channel " +
         std::to_string(check.unplanned_channels[i]) + ", RSSI " + std::to_string(r.rssi) +
         ", firmware " + r.firmware_version.data() + "\n";
  }
  return t;
}

// Null for kNone, which has no name to show. check_json tests for kNone first, so the null does
// not reach the document.
const char* source_name(VersionSource s) {
  switch (s) {
    case VersionSource::kPlan:
      return "plan";
    case VersionSource::kLedger:
      return "ledger";
    case VersionSource::kUnknown:
      return "unknown";
    case VersionSource::kNone:
      break;
  }
  return nullptr;
}

// Null marks what could not be known or was not asked: a sensor not found has a null RSSI,
// firmware and state, while a row without planned firmware or without a profile has null for that
// whole entry.
Json check_json(const SitePlan& plan, const SiteCheck& check) {
  Json rows = Json::array();
  for (const RowCheck& c : check.rows) {
    Json row = {{"row", c.row->row},
                {"address", hex_address(c.row->address)},
                {"name", c.row->name},
                {"channel", c.row->channel},
                {"found", c.found.has_value()},
                {"rssi", c.found ? Json(c.found->rssi) : Json(nullptr)}};
    if (c.planned.source == VersionSource::kNone) {
      row["firmware"] = nullptr;
    } else {
      row["firmware"] = {
          {"now", c.found ? Json(c.found->firmware_version.data()) : Json(nullptr)},
          {"planned", c.planned.version.empty() ? Json(nullptr) : Json(c.planned.version)},
          {"source", source_name(c.planned.source)},
          {"state", c.found ? Json(firmware_state_word(c.firmware)) : Json(nullptr)}};
    }
    if (!c.row->profile) {
      row["settings"] = nullptr;
    } else {
      Json fields = Json::array();
      for (const FieldDifference& d : c.settings.fields)
        fields.push_back({{"part", settings_part_name(d.field->part)},
                          {"field", d.field->name},
                          {"sensor", d.a},
                          {"profile", d.b}});
      // The order of the tests matters. A read that failed may leave no differences, so the code
      // is tested before the empty list; otherwise such a row would be shown as "equal".
      const char* state = !c.found || !c.settings_read ? "not-read"
                          : c.read_code != 0           ? "read-failed"
                          : c.settings.empty()         ? "equal"
                                                       : "differs";
      row["settings"] = {{"state", state}, {"fields", fields}};
      // The code is added only on failure, so its presence alone tells a script that the read went
      // wrong.
      if (c.read_code != 0) row["settings"]["code"] = c.read_code;
    }
    row["at_target"] = c.at_target();
    rows.push_back(row);
  }
  Json unplanned = Json::array();
  for (size_t i = 0; i < check.unplanned.size(); ++i) {
    const DeviceRecord& r = check.unplanned[i];
    unplanned.push_back({{"address", hex_address(r.address)},
                         {"channel", check.unplanned_channels[i]},
                         {"rssi", r.rssi},
                         {"firmware", r.firmware_version.data()}});
  }
  return {{"plan", plan.path},
          {"rows", rows},
          {"unplanned", unplanned},
          {"all_at_target", check.all_at_target()}};
}

// ---- run ------------------------------------------------------------------------------------

std::string run_line(const RowStatus& s) {
  // One row as text without a line end. The live table, the progress lines and the final table all
  // use it, so its column widths have to stay in step with kRunHeader.
  const std::string what = row_status_text(s);
  char line[512];
  std::snprintf(line, sizeof line, "%-4u %s  %s %-3u %-12s %s", s.row->row,
                hex_address(s.row->address).c_str(), cell(s.row->name, 16).c_str(), s.row->channel,
                std::string(row_state_word(s.state)).c_str(), what.c_str());
  return line;
}

constexpr const char* kRunHeader = "ROW  ADDRESS   NAME             CH  STATE        STEP\n";

// The rows as a run changes them: on a terminal a table redrawn in place, otherwise a line per
// state reached and step done. Stops when a stop signal came.
class RunDisplay final : public SiteRunObserver {
 public:
  // quiet: nothing while the run goes on (--json prints the outcome at the end).
  RunDisplay(const CliContext& cx, bool live, bool quiet = false)
      : cx_(cx), live_(live), quiet_(quiet) {}

  void row_changed(size_t index, const std::vector<RowStatus>& rows) override {
    if (quiet_) return;
    if (live_) return redraw(rows);
    const RowStatus& s = rows[index];
    const size_t steps = s.steps.size();
    if (shown_.size() < rows.size()) shown_.resize(rows.size(), {RowState::kPending, 0});
    if (shown_[index].first == s.state && shown_[index].second == steps) return;
    shown_[index] = {s.state, steps};
    print_result(cx_, run_line(s) + "\n");
  }
  bool stop_requested() override { return cx_.ui.stop_requested(); }

  // On a terminal the table stays as the last redraw left it; otherwise it is printed whole.
  void finish(const std::vector<RowStatus>& rows) {
    // The live table is drawn once more so that it shows the final rows. In the other mode the
    // progress lines are scattered, so a complete table follows them after an empty line.
    if (live_) return redraw(rows);
    std::string table = std::string("\n") + kRunHeader;
    for (const RowStatus& s : rows) table += run_line(s) + "\n";
    print_result(cx_, table);
  }

 private:
  // Moves the cursor up over the previous drawing, then clears and rewrites each line. With 3 rows
  // the first drawing writes 4 lines, header included, and leaves the cursor below them; the next
  // one goes up 4 lines and lands on the header again. This relies on each row taking one line on
  // the terminal and on nothing else being printed between two drawings.
  void redraw(const std::vector<RowStatus>& rows) {
    std::string text;
    if (drawn_ > 0) text += "\x1b[" + std::to_string(drawn_) + "A";
    text += std::string("\r\x1b[2K") + kRunHeader;
    for (const RowStatus& s : rows) text += "\r\x1b[2K" + run_line(s) + "\n";
    drawn_ = rows.size() + 1;
    print_result(cx_, text);
  }

  const CliContext& cx_;
  bool live_;
  bool quiet_;
  // Lines of the last drawing, header included; 0 before the first, which then moves the cursor
  // nowhere.
  size_t drawn_ = 0;
  // Per row, the state and number of steps last printed. Used only when the display is not live.
  std::vector<std::pair<RowState, size_t>> shown_;
};

// The run's outcome as --json gives it: per row its state, steps, reason and how its image
// came.
Json run_json(const SitePlan& plan, const SiteRunResult& r) {
  Json rows = Json::array();
  for (const RowStatus& s : r.rows) {
    const std::string_view delivery = firmware_delivery_word(s.delivery);
    rows.push_back(
        {{"row", s.row->row},
         {"address", hex_address(s.row->address)},
         {"name", s.row->name},
         {"channel", s.row->channel},
         {"state", row_state_word(s.state)},
         {"done_before", s.done_before},
         {"firmware_by", delivery.empty() ? Json(nullptr) : Json(delivery)},
         {"firmware_note", s.delivery_note.empty() ? Json(nullptr) : Json(s.delivery_note)},
         {"reason", s.reason.empty() ? Json(nullptr) : Json(s.reason)},
         {"steps", s.steps}});
  }
  const char* end = r.end == SiteRunEnd::kStopped       ? "stopped"
                    : r.end == SiteRunEnd::kMaxFailures ? "max-failures"
                                                        : "finished";
  return {{"plan", plan.path},
          {"rows", rows},
          {"end", end},
          {"summary", site_run_counts(r)},
          {"all_done", r.all_done()}};
}

// The counts, followed by the reason when the run ended early; other endings add nothing.
std::string run_summary(const SiteRunResult& r) {
  std::string text = site_run_counts(r);
  if (r.end == SiteRunEnd::kStopped) text += " (stopped)";
  if (r.end == SiteRunEnd::kMaxFailures) text += " (stopped after --max-failures failures)";
  return text + "\n";
}

// ---- export ---------------------------------------------------------------------------------

// Per sensor of the events, what a plan row can say: the last channel and firmware seen, the
// last confirmed flash's file and the version it brought, the last settings reads.
struct KnownSensor {
  // Kept in the order they came, because last_confirmed_flash depends on a flash standing before
  // its confirmation.
  std::vector<LedgerEvent> events;
  std::optional<int> channel;
};

// Groups the events by sensor and leaves out those without an address. A later "seen" event
// replaces the channel of an earlier one, so the events must come oldest first for the latest
// channel to win. The map sorts by address, which also sets the order of the exported rows.
std::map<uint32_t, KnownSensor> known_sensors(const std::vector<LedgerEvent>& events) {
  std::map<uint32_t, KnownSensor> known;
  for (const LedgerEvent& e : events) {
    if (!e.address) continue;
    KnownSensor& k = known[*e.address];
    k.events.push_back(e);
    if (e.kind == "seen") {
      // The false argument turns parse exceptions off: a damaged payload becomes a discarded
      // value, fails is_object() and is passed over.
      const nlohmann::json j = nlohmann::json::parse(e.payload, nullptr, false);
      if (j.is_object() && j.contains("channel") && j.at("channel").is_number_integer())
        k.channel = j.at("channel").get<int>();
    }
  }
  return known;
}

// The file of the sensor's last good flash that a confirmation followed, and the version.
std::pair<std::string, std::string> last_confirmed_flash(const std::vector<LedgerEvent>& events) {
  // pending is the file of a good flash still waiting for its confirmation; file and version
  // change together, only once that confirmation comes.
  std::string file, pending;
  std::string version;
  for (const LedgerEvent& e : events) {
    const nlohmann::json j = nlohmann::json::parse(e.payload, nullptr, false);
    if (!j.is_object()) continue;
    if (e.kind == "flash") {
      // Every flash replaces pending, and a failed one, or one without a code, empties it. If
      // a.bin is flashed and confirmed and b.bin then fails, a later confirmation finds nothing
      // pending and a.bin stays the answer.
      pending = j.value("code", -1) == 0 && j.contains("file") && j.at("file").is_string()
                    ? j.at("file").get<std::string>()
                    : std::string();
    } else if (e.kind == "flash-confirmation" && !pending.empty() &&
               j.value("outcome", "") == "confirmed" && j.contains("firmware_after") &&
               j.at("firmware_after").is_string()) {
      file = pending;
      version = j.at("firmware_after").get<std::string>();
      // Cleared so that one flash is matched by one confirmation at most.
      pending.clear();
    }
  }
  return {file, version};
}

// ---- the certificate at the end of a run ----------------------------------------------------

// PLAN-certificate.pdf beside the plan (.html where the build writes no PDF).
std::string certificate_beside(const std::string& plan_path) {
  const ReportFormat format =
      report_format_written(ReportFormat::kPdf) ? ReportFormat::kPdf : ReportFormat::kHtml;
  const std::filesystem::path plan(plan_path);
  // For "plans/hall.csv" this gives "hall-certificate.pdf", which is then placed in "plans". A
  // plan named without a folder gets its certificate in the current directory.
  const std::string name =
      plan.stem().string() + "-certificate." + std::string(report_extension(format));
  return (plan.parent_path() / name).generic_string();
}

// The site's certificate (--site; every site when none), as `report --out` writes it, after
// the run's events went into the ledger; said on the output unless `say` is off.
int write_site_certificate(const CliContext& cx, const std::string& path, bool say) {
  LedgerQuery query;
  query.site = cx.args.site;
  std::vector<LedgerEvent> events;
  if (const int rc = read_ledger_events(cx, "site run", query, &events)) return rc;
  const CommissioningReport report = build_report(events, query);
  if (const std::string problem = write_report(report, *report_format_of(path), path);
      !problem.empty()) {
    tell(cx, "site run: cannot write the certificate " + problem);
    return kExitOutput;
  }
  if (say)
    print_result(cx, "The certificate is in " + path + ": " + report_outcome_text(report) + "\n");
  return kExitOk;
}

}  // namespace

// Loads the plan only to find its errors early and then drops it; the command loads the file again
// when it runs.
int prepare_site_plan(const CliContext& cx) {
  SitePlan plan;
  if (const int rc = load_plan(cx, "site", &plan)) return rc;
  const CliArgs& a = cx.args;
  // 0 is refused because cmd_site_run passes 0 on when the option was not given, and the two could
  // not be told apart.
  if (cx.args.max_failures && *a.max_failures == 0)
    return usage(cx, "site run", "--max-failures must be 1 or more");
  return kExitOk;
}

// Goes from the plan to the certificate's path to the confirmation, so a run that could not name
// its certificate or ask its question ends here, before cmd_site_run starts.
int prepare_site_run(const CliContext& cx) {
  if (const int rc = prepare_site_plan(cx)) return rc;
  const CliArgs& a = cx.args;
  if (a.out_file) {
    if (const std::string problem = report_out_problem(*a.out_file); !problem.empty())
      return usage(cx, "site run", problem);
  }
  // A dry run is let through because cmd_site_run asks no question for it.
  if (!a.dry_run && !a.yes && !cx.io.in_is_terminal)
    return usage(cx, "site run",
                 "it asks before it writes and flashes and there is no terminal to "
                 "answer: add --yes to confirm (or --dry-run to see what it would do)");
  return kExitOk;
}

// Loads the plan and the ledger's events, checks the sensors against both and prints what was
// found before the exit status is chosen.
int cmd_site_check(const CliContext& cx) {
  SitePlan plan;
  if (const int rc = load_plan(cx, "site check", &plan)) return rc;
  std::vector<LedgerEvent> events;
  if (const int rc = site_events(cx, "site check", &events)) return rc;
  const SiteCheck check = check_site(cx.session, plan, events);
  print_result(cx, cx.args.json ? json_text(check_json(plan, check)) : check_table(check));
  // A failure of the check itself outranks the state of the site: an incomplete check must not end
  // as kExitSiteNotDone, which says that the check ran and some row is not at its target.
  if (check.code != 0) return exit_code_for(check.code);
  return check.all_at_target() ? kExitOk : kExitSiteNotDone;
}

int cmd_site_run(const CliContext& cx) {
  SitePlan plan;
  if (const int rc = load_plan(cx, "site run", &plan)) return rc;
  std::vector<LedgerEvent> events;
  if (const int rc = site_events(cx, "site run", &events)) return rc;
  const CliArgs& a = cx.args;
  if (!a.dry_run) {
    const std::string question = site_run_question(plan.rows.size());
    if (cx.ui.message_box(question, "Site", BoxIcon::Question, BoxButtons::YesNo) != BoxAnswer::Yes)
      return kExitDeclined;
  }
  SiteRunOptions options;
  options.dry_run = a.dry_run;
  options.broadcast = a.broadcast;
  options.max_failures = a.max_failures.value_or(0);
  cx.ui.finish();
  RunDisplay display(cx, cx.io.out_is_terminal && !a.json, a.json);
  auto* recorder = dynamic_cast<LedgerRecorder*>(cx.session.recorder);
  const SiteRunResult result = run_site(cx.session, plan, events, recorder, options, display);
  // --json: one document at the end, the certificate's file in it.
  Json json = a.json ? run_json(plan, result) : Json();
  const auto print_json = [&](const std::optional<std::string>& certificate) {
    if (!a.json) return;
    json["certificate"] = certificate ? Json(*certificate) : Json(nullptr);
    print_result(cx, json_text(json));
  };
  if (!a.json) {
    display.finish(result.rows);
    print_result(cx, run_summary(result));
  }
  const int done = result.all_done() ? kExitOk : kExitSiteNotDone;
  if (a.dry_run || a.no_ledger) {
    print_json(std::nullopt);
    return done;
  }
  // A certificate is made only from a record that holds everything the run did: one made while
  // the ledger failed would show a sensor at its old firmware that runs the new one.
  if (recorder && !recorder->flush()) {
    print_json(std::nullopt);
    tell(cx,
         "site run: no certificate is written: the ledger could not record everything this run "
         "did (the events are named below); the sensors are as the table shows them");
    return kExitLedger;
  }
  const std::string certificate = a.out_file.value_or(certificate_beside(plan.path));
  const int written = write_site_certificate(cx, certificate, !a.json);
  print_json(written == kExitOk ? std::optional<std::string>(certificate) : std::nullopt);
  return done != kExitOk ? done : written;
}

int cmd_site_export(const CliContext& cx) {
  const std::string& out = *cx.args.out_file;
  std::vector<LedgerEvent> events;
  LedgerQuery query;
  query.site = cx.args.site;
  if (const int rc = read_ledger_events(cx, "site export", query, &events)) return rc;
  const std::filesystem::path folder = std::filesystem::path(out).parent_path();
  // The files to write, the plan last: nothing is written before every one of them is known
  // to be new (or --force replaces them), so a refusal leaves the old plan and its profiles
  // together.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<SiteRow> rows;
  for (const auto& [address, known] : known_sensors(events)) {
    if (!known.channel) continue;  // never seen by a scan: no channel to plan
    SiteRow row;
    row.row = static_cast<unsigned>(rows.size() + 2);
    row.address = address;
    row.channel = static_cast<uint8_t>(*known.channel);
    std::tie(row.firmware_path, row.version) = last_confirmed_flash(known.events);
    const RecordedReads reads = last_settings_reads(known.events);
    if (!reads.parts.empty()) {
      // The settings last read, as a profile beside the plan: the parts the ledger holds.
      nlohmann::ordered_json profile =
          nlohmann::ordered_json::parse(encode_profile(reads.settings));
      for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced})
        if (!reads.parts.has(part)) profile.erase(settings_part_name(part));
      const std::string name = "profile-" + hex_address(address) + ".json";
      files.emplace_back((folder / name).generic_string(), profile.dump(2) + "\n");
      row.profile_path = name;
    }
    rows.push_back(std::move(row));
  }
  if (rows.empty()) {
    tell(cx, "site export: the ledger knows no sensor" +
                 (cx.args.site ? " of site " + *cx.args.site : std::string()));
    return kExitNoRecord;
  }
  files.emplace_back(out, site_plan_csv(rows));
  // The plan is named first when it exists: the file the user typed.
  std::vector<std::string> checked = {out};
  for (size_t i = 0; i + 1 < files.size(); ++i) checked.push_back(files[i].first);
  for (const std::string& path : checked) {
    const FileKind kind = file_kind(path);
    if (kind == FileKind::kMissing) continue;
    if (kind != FileKind::kRegular) {
      tell(cx, "site export: " + path + " is " + std::string(file_kind_text(kind)) +
                   ", not a file to write into");
      return kExitProfileFile;
    }
    if (cx.args.force) continue;
    tell(cx, "site export: " + path + " exists; it is kept (--force replaces it)");
    return kExitProfileFile;
  }
  for (const auto& [path, text] : files) {
    if (const std::string why = write_file_atomically(path, text); !why.empty()) {
      tell(cx, "site export: cannot write " + why);
      return kExitOutput;
    }
  }
  print_result(cx, "The plan of " + std::to_string(rows.size()) + " sensors is in " + out + "\n");
  return kExitOk;
}

// Ranks the channels by how little the recorded scans heard on them. It reads only the ledger and
// starts no scan of its own.
int cmd_site_channels(const CliContext& cx) {
  std::vector<LedgerEvent> events;
  LedgerQuery query;
  query.site = cx.args.site;
  if (const int rc = read_ledger_events(cx, "site channels", query, &events)) return rc;
  // Per channel the most sensors any survey heard there and the strongest RSSI.
  struct Use {
    // Both zeros also stand for a channel that no survey has an entry for.
    unsigned sensors = 0;
    int rssi = 0;
  };
  std::map<int, Use> use;
  unsigned surveys = 0;
  for (const LedgerEvent& e : events) {
    if (e.kind != "channel-scan") continue;
    const nlohmann::json j = nlohmann::json::parse(e.payload, nullptr, false);
    // A survey that failed, has no code or lists no channels is left out of the count as well as
    // the figures.
    if (!j.is_object() || j.value("code", -1) != 0 || !j.contains("channels")) continue;
    ++surveys;
    for (const auto& c : j.at("channels")) {
      // Keeps the highest figures and does not add them up, since repeated surveys hear the same
      // sensors again: 3 sensors in one and 5 in the next give 5.
      Use& u = use[c.value("channel", 0)];
      u.sensors = std::max(u.sensors, c.value("replies", 0u));
      u.rssi = std::max(u.rssi, c.value("rssi", 0));
    }
  }
  // Without a single usable survey every channel would rank as unused, so the user is told to scan
  // first and no table is printed.
  if (surveys == 0) {
    tell(cx, "site channels: no RF channel scan is recorded" +
                 (cx.args.site ? " for site " + *cx.args.site : std::string()) + "; run `qorvemo" +
                 (cx.args.site ? " --site " + *cx.args.site : std::string()) +
                 " channel-scan` there first");
    return kExitNoRecord;
  }
  // Channel 0 and 22 tune the stick alike; 0 is the default every new sensor starts on.
  std::vector<int> channels;
  for (int c = 1; c < kChannelCount; ++c)
    if (c != kSkippedChannel) channels.push_back(c);
  // Fewer sensors come first, then the weaker strongest signal. With nothing on channel 3, two
  // sensors at RSSI 40 on 5 and two at 30 on 7, the order is 3, 7, 5. The sort is stable, so equal
  // channels stay in ascending order.
  std::stable_sort(channels.begin(), channels.end(), [&](int a, int b) {
    const Use ua = use.count(a) ? use.at(a) : Use{};
    const Use ub = use.count(b) ? use.at(b) : Use{};
    return ua.sensors != ub.sensors ? ua.sensors < ub.sensors : ua.rssi < ub.rssi;
  });
  std::string text = "From " + std::to_string(surveys) + (surveys == 1 ? " survey" : " surveys") +
                     ", least used first:\n"
                     "CHANNEL  SENSORS  STRONGEST RSSI\n";
  for (const int c : channels) {
    const Use u = use.count(c) ? use.at(c) : Use{};
    char line[80];
    // With no sensors heard there is no signal to show, so "-" stands in place of a misleading 0.
    std::snprintf(line, sizeof line, "%-8d %-8u %s\n", c, u.sensors,
                  u.sensors ? std::to_string(u.rssi).c_str() : "-");
    text += line;
  }
  // Channel 0 is told below the table and only when a survey listed it, as it takes no part in the
  // ranking.
  if (use.count(0))
    text += "(channel 0, the default: " + std::to_string(use.at(0).sensors) + " sensors)\n";
  print_result(cx, text);
  return kExitOk;
}

}  // namespace qv
