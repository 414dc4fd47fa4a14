/*
 * Connects the window to the ledger at one path: the session's events go in through a recorder,
 * and history, undo lookup and reports come back out through one shared read step. The
 * string-returning queries give an empty string on success and otherwise the text of the problem,
 * with results in out-parameters. Undo takes two calls: last_write finds the recorded write, then
 * plan_undo compares it with the sensor's present settings.
 */
#include "ledger/window_record.h"

#include <utility>
#include <vector>

#include "ledger/history.h"
#include "ledger/ledger.h"
#include "ledger/ledger_recorder.h"
#include "ledger/recorded_settings.h"
#include "ledger/report.h"

namespace qv {

// recorder_ is built from path_, which works because the class declares path_ first. path_ can
// still end up empty when no default place exists; read() checks for that.
LedgerWindowRecord::LedgerWindowRecord(const RecordPlace& place)
    : path_(place.path.empty() ? default_ledger_path() : place.path),
      tell_(place.tell),
      recorder_(LedgerRunContext{path_, ledger_host_name(), ledger_user_name(), ""}, place.tell) {}

void LedgerWindowRecord::set_site(const std::string& site) { recorder_.set_site(site); }

// The rows are cleared before reading, so a failed read leaves an empty list and not the previous
// sensor's rows.
std::string LedgerWindowRecord::history(uint32_t address, std::vector<HistoryRow>* rows) {
  rows->clear();
  LedgerQuery query;
  query.address = address;
  std::vector<LedgerEvent> events;
  if (std::string problem = read(query, &events); !problem.empty()) return problem;
  for (const LedgerEvent& e : events)
    rows->push_back({history_time(e), e.site.empty() ? "-" : e.site, e.kind, history_summary(e)});
  return "";
}

std::string LedgerWindowRecord::last_write(uint32_t address, std::optional<RecordedWrite>* write,
                                           std::string* why) {
  write->reset();
  LedgerQuery query;
  query.address = address;
  std::vector<LedgerEvent> events;
  // On this return *write is already empty and *why is untouched; the reason is in the returned
  // text.
  if (std::string problem = read(query, &events); !problem.empty()) return problem;
  *write = last_settings_write(events, why);
  return "";
}

UndoPlan LedgerWindowRecord::plan_undo(const std::optional<RecordedWrite>& write,
                                       const SensorSettings& now) {
  // The qv:: is needed: an unqualified call would find this member and recurse without end.
  return qv::plan_undo(write, now);
}

std::vector<std::string> LedgerWindowRecord::report_extensions() {
  std::vector<std::string> extensions;
  for (const ReportFormat f : report_formats()) extensions.emplace_back(report_extension(f));
  return extensions;
}

std::string LedgerWindowRecord::write_report(const std::string& site, const std::string& path,
                                             std::string* outcome) {
  // The format is settled from the file name first, so an unusable name is refused before the
  // ledger is opened.
  const std::optional<ReportFormat> format = report_format_of(path);
  if (!format) return "the file name must end in .pdf, .html or .csv";
  if (!report_format_written(*format)) return std::string(kReportNoPdf);
  LedgerQuery query;
  if (!site.empty()) query.site = site;
  std::vector<LedgerEvent> events;
  if (std::string problem = read(query, &events); !problem.empty()) return problem;
  const CommissioningReport report = build_report(events, query);
  if (std::string problem = qv::write_report(report, *format, path); !problem.empty())
    return problem;
  *outcome = report_outcome_text(report);
  return "";
}

std::string LedgerWindowRecord::keep_locally() {
  // Here an empty result means nothing was left over. With kept == 1 the text reads "1 event ...
  // it is kept", with 2 "2 events ... they are kept".
  const size_t kept = recorder_.keep_locally();
  if (kept == 0) return "";
  return "The team ledger did not take " + std::to_string(kept) +
         (kept == 1 ? " event" : " events") + " of this session in time; " +
         (kept == 1 ? "it is" : "they are") + " kept in the local ledger " +
         recorder_.local_path() + ", and `qorvemo ledger push " + shown_ledger_location(path_) +
         "` sends " + (kept == 1 ? "it" : "them") + ".";
}

std::vector<std::string> LedgerWindowRecord::unrecorded() const {
  std::vector<std::string> lines;
  for (const LedgerEvent& e : recorder_.unrecorded()) lines.push_back(unrecorded_event_text(e));
  return lines;
}

std::string LedgerWindowRecord::read(const LedgerQuery& query, std::vector<LedgerEvent>* events) {
  if (path_.empty()) return "the ledger has no place: neither XDG_DATA_HOME nor HOME is set";
  const LedgerOpen opened = open_ledger(path_, false);
  if (!opened.problem.empty()) return opened.problem;
  std::vector<UnreadableEvent> unreadable;
  if (std::string problem = opened.ledger->read(query, events, &unreadable); !problem.empty())
    return problem;
  // Unreadable events do not fail the read. tell_ is tested because calling an empty std::function
  // throws.
  if (!unreadable.empty() && tell_) tell_(unreadable_events_text(unreadable));
  return "";
}

std::unique_ptr<RecordAccess> open_ledger_record(const RecordPlace& place) {
  return std::make_unique<LedgerWindowRecord>(place);
}

}  // namespace qv
