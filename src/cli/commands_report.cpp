// `qorvemo report`: the commissioning certificate of what the ledger holds, written to the
// file --out names in the format its extension names. No stick: the ledger is only read. A
// build without cairo (Windows) writes HTML and CSV and says so when asked for a PDF.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_ledger.h"
#include "cli/exit_codes.h"
#include "ledger/ledger.h"
#include "ledger/report.h"

namespace qv {

namespace {

int usage(const CliContext& cx, const std::string& problem) {
  cx.ui.finish();
  std::fprintf(cx.io.err, "qorvemo: report: %s\n", problem.c_str());
  std::fflush(cx.io.err);
  return kExitUsage;
}

}  // namespace

std::string report_out_problem(const std::string& path) {
  const std::optional<ReportFormat> format = report_format_of(path);
  if (!format) return "--out takes a file ending in .pdf, .html or .csv (got \"" + path + "\")";
  if (!report_format_written(*format)) return std::string(kReportNoPdf) + " (got \"" + path + "\")";
  return "";
}

int cmd_report(const CliContext& cx) {
  const CliArgs& a = cx.args;
  if (!a.out_file || a.out_file->empty())
    return usage(cx, "--out FILE is required: a file ending in .pdf, .html or .csv");
  if (const std::string problem = report_out_problem(*a.out_file); !problem.empty())
    return usage(cx, problem);
  const ReportFormat format = *report_format_of(*a.out_file);
  LedgerQuery query;
  if (const int rc = ledger_selection(cx, "report", &query)) return rc;
  std::vector<LedgerEvent> events;
  if (const int rc = read_ledger_events(cx, "report", query, &events)) return rc;

  const CommissioningReport report = build_report(events, query);
  if (const std::string problem = write_report(report, format, *a.out_file); !problem.empty()) {
    std::fprintf(cx.io.err, "qorvemo: report: cannot write %s\n", problem.c_str());
    std::fflush(cx.io.err);
    return kExitOutput;
  }
  print_result(cx, *a.out_file + ": " + report_outcome_text(report) + "\n");
  return kExitOk;
}

}  // namespace qv
