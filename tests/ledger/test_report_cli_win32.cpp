// `qorvemo report` in the Windows build, which has no cairo: the certificate is written as
// HTML and CSV, and a PDF is refused with why before the ledger is read. In-process over a
// ledger that a scan against the simulated stick filled, in the CLI tests' Windows sandbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/exit_codes.h"

namespace qv::cli_test {
namespace {

class ReportCliWin32 : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    ledger_ = folder() + "\\ledger.db";
    sim::SensorConfig near = test_sensor(kNear);
    near.rssi = 200;
    rig_with({near, test_sensor(kFar)});
    const Result scan = run_logged({"scan", "--site", "Köln Süd"});
    ASSERT_EQ(scan.rc, 0) << scan.err;
  }
  Result run_logged(std::vector<std::string> args) {
    args.insert(args.begin(), {"--ledger", ledger_});
    return run(std::move(args));
  }
  std::string ledger_;
};

TEST_F(ReportCliWin32, HtmlAndCsvAreWrittenAndPdfIsRefusedWithWhy) {
  const std::string html = folder() + "\\site.html";
  const Result r = run_logged({"report", "--out", html});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, html + ": 2 sensors, 0 flashed, 0 confirmed\n");
  const std::string page = file_text(html);
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << page.substr(0, 80);
  for (const char* part : {"<td>0012ab34</td>", "<td>cafe0001</td>", "Köln Süd"})
    EXPECT_NE(page.find(part), std::string::npos) << part;

  const std::string csv = folder() + "\\site.csv";
  ASSERT_EQ(run_logged({"report", "--out", csv}).rc, 0);
  EXPECT_NE(file_text(csv).find("0012ab34"), std::string::npos);

  const std::string pdf = folder() + "\\site.pdf";
  const Result refused = run_logged({"report", "--out", pdf});
  EXPECT_EQ(refused.rc, kExitUsage);
  EXPECT_EQ(refused.err,
            "qorvemo: report: this build writes HTML and CSV certificates, not PDF "
            "(got \"" +
                pdf + "\")\n");
  EXPECT_FALSE(std::filesystem::exists(pdf));
  // No temporary file is left beside them.
  for (const auto& entry : std::filesystem::directory_iterator(folder()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
        << entry.path().string();
}

}  // namespace
}  // namespace qv::cli_test
