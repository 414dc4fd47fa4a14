// A build without cairo (the Windows build: Debian has no cairo for mingw-w64) writes the
// certificate as HTML and CSV; a PDF is answered with why not.
#include "ledger/report.h"

namespace qv {

std::string report_pdf(const CommissioningReport&, std::string* problem) {
  *problem = std::string(kReportNoPdf);
  return "";
}

std::vector<ReportFormat> report_formats() { return {ReportFormat::kHtml, ReportFormat::kCsv}; }

}  // namespace qv
