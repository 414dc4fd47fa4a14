// `qorvemo report` run in-process over a ledger that commands against the simulated stick
// filled (virtual time): the certificate in each format says what was done, its options are
// checked before anything is read, and a file that cannot be written is an error of its own.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/exit_codes.h"

namespace qv::cli_test {
namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

constexpr const char* kSite = "Yard <A&B> \"north\"";

class ReportCli : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    ledger_ = dir_.path().toStdString() + "/ledger.db";
    firmware_ = dir_.path().toStdString() + "/app.vfw";
    std::ofstream(firmware_, std::ios::binary) << five_block_firmware();
    sim::SensorConfig near = test_sensor(kNear);
    near.rssi = 200;
    near.erase_ms = 800;
    near.images = {{std::nullopt, 0x070809, 400}};
    rig_with({near, test_sensor(kFar)});
  }

  Result run_logged(std::vector<std::string> args) {
    args.insert(args.begin(), {"--ledger", ledger_});
    return run(std::move(args));
  }

  // A scan, both parts of the near sensor read, a sensitivity changed, and a confirmed flash,
  // all at kSite.
  void commission() {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"scan"},
          {"settings", "0012ab34", "--advanced", "--no-scan"},
          {"settings", "0012ab34", "--no-scan", "--set", "right_sensitivity=12"},
          {"flash", firmware_, "0012ab34", "--restart-wait", "1"}}) {
      std::vector<std::string> at_site = args;
      at_site.insert(at_site.end(), {"--site", kSite});
      const Result r = run_logged(at_site);
      ASSERT_EQ(r.rc, 0) << r.err;
    }
  }

  std::string out(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }

  std::string ledger_;
  std::string firmware_;
};

TEST_F(ReportCli, EachFormatHoldsWhatWasDoneAtTheSite) {
  commission();
  const std::string html_path = out("site.html");
  const size_t wire = rig_->stick.wire_log().size();
  const Result r = run_logged({"report", "--site", kSite, "--out", html_path});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, html_path + ": 2 sensors, 1 flashed, 1 confirmed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(rig_->stick.wire_log().size(), wire);  // no radio
  const std::string html = file_text(html_path);
  for (const char* part : {
           "<tr><th>Site</th><td>Yard &lt;A&amp;B&gt; &quot;north&quot;</td></tr>",
           "<td>0012ab34</td><td>7.8.9_400</td><td>1.2.3</td><td>0</td><td>200</td><td>200</td>",
           "<td>cafe0001</td><td>4.5.6_313</td><td>1.2.3</td>",
           "CRC-32 3caee6ed",
           "confirmed (firmware 4.5.6_313 -&gt; 7.8.9_400)",
           "<tr class=\"differs\"><td>right_sensitivity</td><td>12</td><td>9</td><td>*</td>"
           "<td>8 -&gt; 12 (",
           "<tr class=\"differs\"><td>peak_limit</td><td>-45</td><td>-50</td><td>*</td><td></td>",
           "<tr><td>sample_time_low</td><td>1000</td><td>1000</td><td></td><td></td></tr>",
       })
    EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
  EXPECT_EQ(html.find(kSite), std::string::npos);

  // The CSV: the header and a row per sensor, the near sensor's values field by field.
  const std::string csv_path = out("site.csv");
  ASSERT_EQ(run_logged({"report", "--out", csv_path, "--site", kSite}).rc, 0);
  const std::string csv = file_text(csv_path);
  EXPECT_EQ(count_of(csv, "\r\n"), 3u) << csv;
  EXPECT_NE(csv.find("\r\n0012ab34,7.8.9_400,1.2.3,0,0,200,200,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",1,1,12,10,9,11,0,1,0,1,-45,50,1000,200,1,1,0,1,0,0,-50,60,1000,250,0,0,"),
            std::string::npos)
      << csv;

  // The PDF, read back as text.
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  const std::string pdf_path = out("site.pdf");
  ASSERT_EQ(run_logged({"report", "--out", pdf_path, "--site", kSite}).rc, 0);
  std::string text;
  if (std::FILE* p = ::popen(("pdftotext -layout '" + pdf_path + "' -").c_str(), "r")) {
    for (int c = std::fgetc(p); c != EOF; c = std::fgetc(p)) text += static_cast<char>(c);
    ::pclose(p);
  }
  for (const char* part : {"Site: Yard <A&B> \"north\"", "Sensors: 2", "Flashed: 1, confirmed 1",
                           "0012ab34", "cafe0001", "7.8.9_400", "3caee6ed", "8 -> 12 ("})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

// Another site's certificate, or a ledger never written, says it holds no sensor; the ledger
// is not made by reading it.
TEST_F(ReportCli, AnEmptySelectionIsACertificateThatSaysSo) {
  commission();
  const std::string path = out("other.html");
  const Result r = run_logged({"report", "--site", "south-yard", "--out", path});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, path + ": No sensor in this selection.\n");
  EXPECT_NE(file_text(path).find("No sensor in this selection."), std::string::npos);

  const std::string none = dir_.path().toStdString() + "/none/ledger.db";
  const Result fresh = run({"report", "--ledger", none, "--out", out("fresh.csv")});
  ASSERT_EQ(fresh.rc, 0) << fresh.err;
  EXPECT_EQ(count_of(file_text(out("fresh.csv")), "\r\n"), 1u);
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/none"));
}

TEST_F(ReportCli, OptionsAreCheckedAndAFileThatCannotBeWrittenFails) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* says;
  };
  const std::string bad_folder = out("missing/site.pdf");
  // clang-format off
  const Case cases[] = {
      {{"report"},                                       kExitUsage,  "report: --out FILE is required"},
      {{"report", "--out", ""},                          kExitUsage,  "report: --out FILE is required"},
      {{"report", "--out", "site.txt"},                  kExitUsage,  "--out takes a file ending in .pdf, .html or .csv (got \"site.txt\")"},
      {{"report", "--out", "a.csv", "--since", "today"}, kExitUsage,  "report: --since takes YYYY-MM-DD"},
      {{"report", "--out", bad_folder},                  kExitOutput, "report: cannot write "},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const Result r = run_logged(c.args);
    EXPECT_EQ(r.rc, c.rc) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(port_untouched());
  }
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(out("a.csv"))));
}

}  // namespace
}  // namespace qv::cli_test
