// The commissioning certificate: its record built from recorded events (times fixed, so the
// CSV is pinned as text), the HTML's values and escaping, and the PDF read back the way a
// person gets it: its text through pdftotext, its first page as a picture through pdftoppm.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ledger/report.h"
#include "platform/version.h"

namespace qv {
namespace {

// ---- recorded events ----------------------------------------------------------------------

constexpr uint32_t kNear = 0x0012AB34;
// Reports print an address as eight lower-case hex digits: this one reads cafe0001, and kNear
// reads 0012ab34 with its leading zeros kept.
constexpr uint32_t kFar = 0xCAFE0001;

// Collects events in the order they are added. The user, host and site are stamped on each event
// at the moment of add(), so a test changes technician midway by assigning them, and events
// already collected keep their old values.
struct Visit {
  std::vector<LedgerEvent> events;
  std::string user = "tech";
  std::string host = "laptop";
  std::string site = "north-yard";

  // The time is only the clock part: "08:02:05" becomes "2026-12-16T08:02:05.000Z". The fixed date
  // lets the tests compare whole report texts, while the id is new in each run and so must not be
  // compared.
  void add(const std::string& time, const std::string& kind, std::optional<uint32_t> address,
           const std::string& payload) {
    LedgerEvent e;
    e.id = new_event_id();
    e.time = "2026-12-16T" + time + ".000Z";
    e.host = host;
    e.user = user;
    e.stick_serial = "a1b2c3";
    e.stick_firmware = "2.1.0";
    e.site = site;
    e.kind = kind;
    e.address = address;
    e.payload = payload;
    events.push_back(e);
  }

  // The firmware text is spliced into the JSON unescaped, so it must hold no quote or backslash.
  // The channel is fixed at 0, which is what the CSV's channel column shows for sensors added this
  // way.
  void seen(const std::string& time, uint32_t address, int rssi, const std::string& firmware) {
    add(time, "seen", address,
        R"({"scan":"x","channel":0,"rssi":)" + std::to_string(rssi) + R"(,"firmware":")" +
            firmware + R"(","rf":"1.2.3","bootloader":false})");
  }
};

// The two sensitivities come with defaults (8 against 9, 10 against 11) and the two enables come
// without. The tests depend on this mix: a setting without a default never counts as differing,
// and a reset leaves it unknown.
constexpr const char* kBasicRead =
    R"({"part":"basic","code":0,"fields":{"right_enable":1,"left_enable":1,"right_sensitivity":8,)"
    R"("left_sensitivity":10,"right_sensitivity_default":9,"left_sensitivity_default":11}})";

// Two technicians at one site: tech scans, reads and changes a setting of the near sensor and
// flashes it; anna comes back later, sees it again, and broadcasts an image the far sensor
// does not take.
Visit two_visits() {
  // The order of these calls matters: a flash has to precede its confirmation, and the read has to
  // precede the write that changes what it found.
  Visit v;
  v.add("08:00:00", "scan", std::nullopt, R"({"channel":0,"code":0,"sensors":2})");
  v.seen("08:00:00", kNear, 200, "4.5.6_313");
  v.seen("08:00:00", kFar, 100, "4.5.6_313");
  v.add("08:01:00", "settings-read", kNear, kBasicRead);
  // The same values read a second time are no change: the only change the certificate lists for
  // this sensor is the write that follows.
  v.add("08:02:00", "settings-read", kNear, kBasicRead);
  // All four fields are written but only right_sensitivity moves, 8 to 12, so it alone gets a last
  // change.
  v.add("08:02:05", "settings-write", kNear,
        R"({"part":"basic","code":0,"before":{"right_enable":1,"left_enable":1,)"
        R"("right_sensitivity":8,"left_sensitivity":10},"after":{"right_enable":1,)"
        R"("left_enable":1,"right_sensitivity":12,"left_sensitivity":10}})");
  v.add("08:03:00", "flash", kNear,
        R"({"file":"/tmp/app.vfw","size":640,"crc32":"3caee6ed","code":0})");
  v.add("08:03:40", "flash-confirmation", kNear,
        R"({"outcome":"confirmed","firmware_before":"4.5.6_313","firmware_after":"3.4.0_320",)"
        R"("scan_code":0})");
  // From here on every event is anna's, on van-2. The reports then name both technicians and both
  // hosts for each sensor, since both visits saw both sensors.
  v.user = "anna";
  v.host = "van-2";
  v.add("09:00:00", "scan", std::nullopt, R"({"channel":0,"code":0,"sensors":2})");
  v.seen("09:00:00", kNear, 180, "3.4.0_320");
  v.seen("09:00:00", kFar, 90, "4.5.6_313");
  // No address means a broadcast. The event belongs to no sensor by itself, and it reaches a
  // sensor's record only through a confirmation that follows for that sensor.
  v.add("09:10:00", "flash", std::nullopt,
        R"({"file":"/tmp/b.vfw","size":1280,"crc32":"0badf00d","code":0})");
  // Only the far sensor is judged after the broadcast, so the near one keeps its own flash of
  // 08:03:00. That makes two flashed sensors, of which one is confirmed.
  v.add("09:10:30", "flash-confirmation", kFar,
        R"({"outcome":"unchanged","firmware_before":"4.5.6_313","firmware_after":"4.5.6_313",)"
        R"("scan_code":0})");
  return v;
}

// Sets nothing but the site and leaves the query's other members at their defaults. The report
// takes its site name from here, which is how an empty selection can still say which site was
// asked for.
LedgerQuery site_query(const std::string& site) {
  LedgerQuery q;
  q.site = site;
  return q;
}

// ---- the record -----------------------------------------------------------------------------

TEST(Report, TheRecordTakesWhatTheLastEventsSay) {
  const CommissioningReport r = build_report(two_visits().events, site_query("north-yard"));
  EXPECT_EQ(r.site, "north-yard");
  EXPECT_EQ(r.first_time, "2026-12-16T08:00:00.000Z");
  EXPECT_EQ(r.last_time, "2026-12-16T09:10:30.000Z");
  // Names appear once each, in the order they first occur: tech comes before anna, so the list is
  // not sorted by name.
  EXPECT_EQ(r.technicians, (std::vector<std::string>{"tech", "anna"}));
  EXPECT_EQ(r.hosts, (std::vector<std::string>{"laptop", "van-2"}));
  EXPECT_EQ(r.tool, version_line("qor.vemo Configurator"));
  // Sensors with a flash are counted, not flash events: the HTML test adds a third flash, to the
  // far sensor, and still expects 2.
  EXPECT_EQ(r.flashed(), 2u);
  EXPECT_EQ(r.confirmed(), 1u);
  ASSERT_EQ(r.sensors.size(), 2u);

  const ReportSensor& near = r.sensors[0];
  EXPECT_EQ(near.address, kNear);
  EXPECT_EQ(near.firmware, "3.4.0_320");  // the last scan's
  // The RSSI at installation is the first scan's (200) and stays fixed, while the last one follows
  // the newest scan (180).
  EXPECT_EQ(near.rssi_install, 200);
  EXPECT_EQ(near.rssi_last, 180);
  EXPECT_EQ(near.users, (std::vector<std::string>{"tech", "anna"}));
  // The basic part only, in row order; the write after the read is what the sensor holds.
  ASSERT_EQ(near.settings.size(), 4u);
  EXPECT_EQ(near.settings[0].row->name, "right_enable");
  // The read gave no default for this setting, so there is nothing to differ from and differs() is
  // false instead of guessing.
  EXPECT_FALSE(near.settings[0].default_value);
  EXPECT_FALSE(near.settings[0].differs());
  const ReportSetting& right = near.settings[2];
  EXPECT_EQ(right.row->name, "right_sensitivity");
  EXPECT_EQ(right.value, 12);
  EXPECT_EQ(right.default_value, 9);
  EXPECT_TRUE(right.differs());
  ASSERT_TRUE(right.last_change);
  EXPECT_EQ(report_change_text(*right.last_change), "8 -> 12 (2026-12-16 08:02:05 UTC)");
  EXPECT_FALSE(near.settings[3].last_change);  // written with the value it had
  EXPECT_TRUE(near.settings[3].differs());     // 10 against 11
  ASSERT_TRUE(near.flash);
  EXPECT_FALSE(near.flash->broadcast);  // the broadcast was not confirmed for it
  EXPECT_EQ(near.flash->outcome, "confirmed");
  EXPECT_EQ(near.flash->firmware_after, "3.4.0_320");

  // The broadcast becomes the flash of the sensor judged after it.
  const ReportSensor& far = r.sensors[1];
  // This sensor was seen and flashed but its settings were never read, so the list is empty; the
  // CSV leaves the matching columns blank.
  EXPECT_TRUE(far.settings.empty());
  ASSERT_TRUE(far.flash);
  EXPECT_TRUE(far.flash->broadcast);
  EXPECT_EQ(far.flash->crc32, "0badf00d");
  EXPECT_EQ(far.flash->user, "anna");
  EXPECT_EQ(far.flash->outcome, "unchanged");
}

// A write whose run read nothing before compares with what the ledger knew; an addressed
// flash after a broadcast is the one a later confirmation judges; a failed read or write
// changes nothing; a sensor's channel change moves it.
TEST(Report, WritesFlashesAndChannelChangesInTheirOrder) {
  Visit v;
  v.add("10:00:00", "settings-read", kNear, kBasicRead);
  // With "before" null the old value has to come from the read at 10:00:00. That read had
  // right_enable at 1, hence the change text "1 -> 0".
  v.add("10:01:00", "settings-write", kNear,
        R"({"part":"basic","code":0,"before":null,"after":{"right_enable":0,"left_enable":1,)"
        R"("right_sensitivity":8,"left_sensitivity":10}})");
  // A code other than 0 is a failed write. Were it applied, right_sensitivity would end at 17 and
  // right_enable would be back at 1; the checks below expect 8 and 0.
  v.add("10:02:00", "settings-write", kNear,
        R"({"part":"basic","code":41,"before":null,"after":{"right_enable":1,"left_enable":0,)"
        R"("right_sensitivity":17,"left_sensitivity":10}})");
  // A failed read carries no "fields" member at all. It must neither break the build of the report
  // nor add advanced rows, so the sensor still has four settings.
  v.add("10:03:00", "settings-read", kNear, R"({"part":"advanced","code":99})");
  v.add("10:04:00", "flash", std::nullopt, R"({"file":"b.vfw","size":1,"crc32":"1","code":0})");
  // Addressed to this sensor and later than the broadcast, so the confirmation at 10:06:00 judges
  // a.vfw and b.vfw never shows up for it.
  v.add("10:05:00", "flash", kNear, R"({"file":"a.vfw","size":2,"crc32":"2","code":0})");
  v.add("10:06:00", "flash-confirmation", kNear,
        R"({"outcome":"bootloader","firmware_before":"1","firmware_after":null,"scan_code":0})");
  v.add("10:07:00", "channel-change", kNear,
        R"({"command":"set-channel","target":"sensor","configurator_follows":false,)"
        R"("saved":false,"code":0,"channel":17})");
  // This change failed (code 49), so the channel stays at the 17 set a minute earlier and does not
  // become 3.
  v.add("10:08:00", "channel-change", kNear,
        R"({"command":"set-channel","target":"sensor","configurator_follows":false,)"
        R"("saved":false,"code":49,"channel":3})");
  const CommissioningReport r = build_report(v.events, {});
  ASSERT_EQ(r.sensors.size(), 1u);
  const ReportSensor& s = r.sensors[0];
  ASSERT_EQ(s.settings.size(), 4u);  // the advanced read failed
  EXPECT_EQ(s.settings[0].value, 0);
  ASSERT_TRUE(s.settings[0].last_change);
  EXPECT_EQ(report_change_text(*s.settings[0].last_change), "1 -> 0 (2026-12-16 10:01:00 UTC)");
  EXPECT_EQ(s.settings[2].value, 8);  // the failed write left it
  ASSERT_TRUE(s.flash);
  EXPECT_EQ(s.flash->file, "a.vfw");
  EXPECT_EQ(s.flash->outcome, "bootloader");
  // A null firmware_after, as for a sensor that stayed in its bootloader, becomes an empty text.
  EXPECT_EQ(s.flash->firmware_after, "");
  EXPECT_EQ(s.channel, 17);
  EXPECT_EQ(r.site, "north-yard");  // no site asked for: the events' sites
  // Only the outcome "confirmed" counts here; "bootloader" is a judged flash but not a confirmed
  // one.
  EXPECT_EQ(r.confirmed(), 0u);
}

// A reset to the defaults sets what has a known default to it; what has none is unknown until
// the next read. Another command, or a reset that failed, changes nothing.
TEST(Report, AResetTakesTheDefaultsItKnows) {
  Visit v;
  v.add("10:00:00", "settings-read", kNear, kBasicRead);
  v.add("10:01:00", "command", kNear, R"({"command":"identify","code":0})");
  v.add("10:02:00", "command", kNear, R"({"command":"reset-defaults","code":49})");
  // The report is built once before the successful reset, to show that neither the identify
  // command nor the failed reset dropped any of the four settings.
  ASSERT_EQ(build_report(v.events, {}).sensors[0].settings.size(), 4u);
  v.add("10:03:00", "command", kNear, R"({"command":"reset-defaults","code":0})");
  const CommissioningReport r = build_report(v.events, {});
  const std::vector<ReportSetting>& settings = r.sensors[0].settings;
  // The enables have no known default and drop out, so the sensitivities move up to index 0 and 1.
  // They now hold their defaults: 8 became 9 and 10 became 11.
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings[0].row->name, "right_sensitivity");
  EXPECT_EQ(settings[0].value, 9);
  EXPECT_FALSE(settings[0].differs());
  ASSERT_TRUE(settings[0].last_change);
  EXPECT_EQ(report_change_text(*settings[0].last_change), "8 -> 9 (2026-12-16 10:03:00 UTC)");
  EXPECT_EQ(settings[1].value, 11);
}

// The extension is what follows the last dot of the last path component, compared without regard
// to case. So "a.b/site.html" is HTML, "a.pdf/site" has no extension, and "site.pdf.gz" counts as
// gz, which is no format.
TEST(Report, FormatFollowsTheExtension) {
  struct Case {
    const char* path;
    std::optional<ReportFormat> format;
  };
  // clang-format off
  const Case cases[] = {
      {"site.pdf",          ReportFormat::kPdf},
      {"/tmp/x/Site.PDF",   ReportFormat::kPdf},
      {"a.b/site.html",     ReportFormat::kHtml},
      {"site.htm",          ReportFormat::kHtml},
      {"site.csv",          ReportFormat::kCsv},
      {"site.txt",          std::nullopt},
      {"site",              std::nullopt},
      {"a.pdf/site",        std::nullopt},
      {"C:\\a.pdf\\site",   std::nullopt},  // a Windows folder's dot is no extension
      {"C:\\x\\site.CSV",   ReportFormat::kCsv},
      {"site.pdf.gz",       std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(report_format_of(c.path), c.format) << c.path;
}

// ---- CSV ------------------------------------------------------------------------------------

TEST(Report, CsvIsOneRowPerSensorWithEveryField) {
  const std::string csv = report_csv(build_report(two_visits().events, {}));
  // The columns are fixed whatever was read: 11 for the sensor, 26 for settings (6 basic, 20
  // advanced, each part with its values before its defaults), 2 for differences and changes, 8 for
  // the flash and 4 for its confirmation. A new setting shifts everything after it and the runs of
  // commas below.
  const std::string header =
      "address,firmware,rf,bootloader,channel,rssi_install,rssi_last,first_event,last_event,"
      "users,hosts,right_enable,left_enable,right_sensitivity,left_sensitivity,"
      "right_sensitivity_default,left_sensitivity_default,flag_bit0,switch_out,"
      "vibration_detection,volume_control,peak_limit,speed_level,sample_time_low,"
      "sample_time_high,special_mode,approaching_only,flag_bit0_default,switch_out_default,"
      "vibration_detection_default,volume_control_default,peak_limit_default,"
      "speed_level_default,sample_time_low_default,sample_time_high_default,"
      "special_mode_default,approaching_only_default,differs_from_default,last_changes,"
      "flash_time,flash_file,flash_size,flash_crc32,flash_code,flash_broadcast,flash_user,"
      "flash_host,confirmation,confirmation_time,firmware_before,firmware_after\r\n";
  // Times lose their milliseconds here. The near sensor's last event is the scan of 09:00:00,
  // because the later broadcast has no address; the far sensor's is its confirmation at 09:10:30.
  // With no settings read, the far row leaves 28 columns blank in a row.
  EXPECT_EQ(csv,
            header +
                "0012ab34,3.4.0_320,1.2.3,0,0,200,180,2026-12-16T08:00:00Z,2026-12-16T09:00:00Z,"
                "\"tech, anna\",\"laptop, van-2\",1,1,12,10,9,11,,,,,,,,,,,,,,,,,,,,,"
                "right_sensitivity left_sensitivity,"
                "right_sensitivity 8 -> 12 2026-12-16T08:02:05Z,"
                "2026-12-16T08:03:00Z,/tmp/app.vfw,640,3caee6ed,0,0,tech,laptop,confirmed,"
                "2026-12-16T08:03:40Z,4.5.6_313,3.4.0_320\r\n"
                "cafe0001,4.5.6_313,1.2.3,0,0,100,90,2026-12-16T08:00:00Z,2026-12-16T09:10:30Z,"
                "\"tech, anna\",\"laptop, van-2\",,,,,,,,,,,,,,,,,,,,,,,,,,,,,"
                "2026-12-16T09:10:00Z,/tmp/b.vfw,1280,0badf00d,0,1,anna,van-2,unchanged,"
                "2026-12-16T09:10:30Z,4.5.6_313,4.5.6_313\r\n");

  // Quotes, commas and line breaks in a field are quoted, quotes doubled; an empty selection
  // is the header alone.
  Visit v;
  v.user = "o\"neil, j";
  // Inside the raw string \n is a JSON escape, so the file name holds a real line break once the
  // payload is parsed. That is what the quoted cell is searched for.
  v.add("10:00:00", "flash", kNear, R"({"file":"a\nb.vfw","size":1,"crc32":"1","code":0})");
  const std::string quoted = report_csv(build_report(v.events, {}));
  EXPECT_NE(quoted.find(",\"o\"\"neil, j\",laptop,"), std::string::npos) << quoted;
  EXPECT_NE(quoted.find(",\"a\nb.vfw\","), std::string::npos) << quoted;
  EXPECT_EQ(report_csv(build_report({}, {})), header);
}

// A file name, a user and a host name are outside input: a spreadsheet opening the certificate
// shows them as text, never runs them.
TEST(Report, CsvCellsThatStartAFormulaAreText) {
  Visit v;
  v.user = "@SUM(A1)";
  v.host = "+cmd";
  v.seen("08:00:00", kNear, 200, "3.4.0_320");
  v.add("10:00:00", "flash", kNear,
        R"({"file":"=SUM(1+1)+app.vfw","size":1,"crc32":"1","code":0})");
  // A cell beginning with =, @ or + gets an apostrophe in front, which makes a spreadsheet take it
  // as text. The last check makes sure that no cell still begins with the bare formula.
  const std::string csv = report_csv(build_report(v.events, {}));
  EXPECT_NE(csv.find(",'=SUM(1+1)+app.vfw,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",'@SUM(A1),'+cmd,"), std::string::npos) << csv;
  EXPECT_EQ(csv.find(",=SUM"), std::string::npos) << csv;
}

// ---- HTML -----------------------------------------------------------------------------------

size_t count_of(const std::string& text, const std::string& part) {
  // The search resumes one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Report, HtmlIsOneSelfContainedPageWithEveryTextEscaped) {
  Visit v = two_visits();
  // Only the events collected so far get the new site; v.site stays as it was, so the flash added
  // below still carries north-yard. Its file name is expected in the page all the same: the report
  // shows the events it is handed, and its title comes from the query.
  for (LedgerEvent& e : v.events) e.site = "Yard <A&B> \"north\"";
  v.user = "<script>alert(1)</script>";
  // The JSON escapes are an é and a surrogate pair, which must come out as one character, U+1F600.
  // The payload also has no CRC-32, which must not stop the page from being made.
  v.add("11:00:00", "flash", kFar, R"({"file":"x\u00e9\ud83d\ude00.vfw","size":1,"code":0})");
  // A lone 0xFF byte is never valid UTF-8. The page has to stay valid, so it shows the replacement
  // character U+FFFD in its place.
  v.events.back().host = std::string("bad\xff host");  // no UTF-8
  const std::string html = report_html(build_report(v.events, site_query(v.events[0].site)));

  for (const char* part : {
           "<title>Commissioning certificate - Yard &lt;A&amp;B&gt; &quot;north&quot;</title>",
           "<tr><th>Site</th><td>Yard &lt;A&amp;B&gt; &quot;north&quot;</td></tr>",
           "<tr><th>Sensors</th><td>2</td></tr>",
           "<tr><th>Flashed</th><td>2, confirmed 1</td></tr>",
           "<tr><th>Technicians</th><td>tech, anna, &lt;script&gt;alert(1)&lt;/script&gt;</td>",
           "<td>0012ab34</td><td>3.4.0_320</td><td>1.2.3</td><td>0</td><td>200</td><td>180</td>",
           "<tr class=\"differs\"><td>right_sensitivity</td><td>12</td><td>9</td><td>*</td>"
           "<td>8 -&gt; 12 (2026-12-16 08:02:05 UTC)</td></tr>",
           "<tr><td>right_enable</td><td>1</td><td>-</td><td></td><td></td></tr>",
           "Last flash: /tmp/app.vfw, 640 bytes, CRC-32 3caee6ed, 2026-12-16 08:03:00 UTC by tech",
           "Confirmation: confirmed (firmware 4.5.6_313 -&gt; 3.4.0_320), 2026-12-16 08:03:40 UTC",
           "x\u00e9\U0001F600.vfw",
           "bad\uFFFD host",
       })
    EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
  // Finding the escaped forms above does not rule out a second, raw copy elsewhere in the page, so
  // the raw forms are searched for as well.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("<A&B>"), std::string::npos);
  // Nothing is fetched: no links, scripts, pictures or style sheets from elsewhere.
  for (const char* outside : {"http:", "https:", "src=", "href=", "<link", "<script", "url("})
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  EXPECT_EQ(count_of(html, "<h2>Sensor "), 2u);

  const std::string empty = report_html(build_report({}, site_query("south-yard")));
  EXPECT_NE(empty.find("<p>No sensor in this selection.</p>"), std::string::npos) << empty;
  EXPECT_NE(empty.find("<td>no events</td>"), std::string::npos) << empty;
}

// ---- PDF ------------------------------------------------------------------------------------

bool have(const char* tool) {
  // The shell's own "command -v" exits with 0 only when it finds the tool, and its output is
  // thrown away to keep the test log readable.
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns what the command wrote to its standard output. The exit status is not looked at: a
// command that fails gives an empty or partial text, and the caller's checks on that text then
// fail.
std::string output_of(const std::string& command) {
  std::string text;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
    ::pclose(p);
  }
  return text;
}

class Folder {
 public:
  Folder() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/qv-report-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~Folder() { std::system(("rm -rf " + path_).c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string path_;
};

class ReportPdf : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp keeps the test body from running, so a machine without these tools
    // reports a skip and not a failure.
    if (!have("pdftotext") || !have("pdftoppm") || !have("pdfinfo"))
      GTEST_SKIP() << "poppler-utils (pdftotext, pdftoppm, pdfinfo) are not installed";
  }

  // The report written as a PDF: its path.
  std::string pdf_of(const CommissioningReport& report) {
    // The name can be fixed because each test gets its own fixture and so its own folder; a second
    // call within one test overwrites the first PDF.
    const std::string path = folder_.file("report.pdf");
    EXPECT_EQ(write_report(report, ReportFormat::kPdf, path), "");
    return path;
  }
  std::string text_of(const std::string& pdf, int page = 0) {
    // Page 0 stands for the whole document; any other number sets both the first and the last page
    // to it.
    const std::string pages =
        page ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    // With -layout, cells side by side on the page stay on one line of text, and the final "-"
    // sends the text to standard output.
    return output_of("pdftotext -layout" + pages + " '" + pdf + "' -");
  }
  int pages_of(const std::string& pdf) {
    const std::string info = output_of("pdfinfo '" + pdf + "'");
    const size_t at = info.find("Pages:");
    // Skips the six characters of "Pages:"; atoi then passes over the blanks before the number. If
    // pdfinfo said nothing usable the result is 0, which fails the callers' checks.
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
  }
  // The first page at 50 dpi: the share of pixels that are not white.
  double ink_of_first_page(const std::string& pdf) {
    const std::string stem = folder_.file("page");
    // With -singlefile pdftoppm adds no page number to the name, so the picture is exactly
    // page.png.
    output_of("pdftoppm -png -r 50 -f 1 -l 1 -singlefile '" + pdf + "' '" + stem + "'");
    QImage page(QString::fromStdString(stem + ".png"));
    EXPECT_FALSE(page.isNull());
    // ASSERT macros cannot be used in a function that returns a value, so a missing picture
    // returns 0 here, which is below the share that the callers demand.
    if (page.isNull()) return 0;
    EXPECT_NEAR(page.width(), 413, 2);  // A4 at 50 dpi: 8.27 x 11.69 inches
    EXPECT_NEAR(page.height(), 585, 2);
    // A pixel counts when its gray value is below 200 of 255, so very pale shading is treated like
    // white paper.
    size_t ink = 0;
    for (int y = 0; y < page.height(); ++y)
      for (int x = 0; x < page.width(); ++x) ink += qGray(page.pixel(x, y)) < 200;
    return static_cast<double>(ink) / (page.width() * page.height());
  }

  Folder folder_;
};

TEST_F(ReportPdf, TextHoldsTheSummaryTheSensorsAndTheChanges) {
  const std::string pdf = pdf_of(build_report(two_visits().events, site_query("north-yard")));
  const std::string text = text_of(pdf);
  for (const char* part : {
           "Commissioning certificate",
           "Site: north-yard",
           "Period: 2026-12-16 08:00:00 UTC to 2026-12-16 09:10:30 UTC",
           "Sensors: 2",
           "Flashed: 2, confirmed 1",
           "Technicians: tech, anna",
           "Hosts: laptop, van-2",
           "0012ab34",
           "cafe0001",
           "3.4.0_320",
           "4.5.6_313",
           "3caee6ed",
           "0badf00d",
           "unchanged",
           "8 -> 12 (2026-12-16 08:02:05 UTC)",
           "Page 1 of 1",
       })
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  EXPECT_NE(text.find(version_line("qor.vemo Configurator")), std::string::npos) << text;
  EXPECT_EQ(pages_of(pdf), 1);
  // A page that holds text yet was drawn blank would pass the checks above. At about 413 x 585
  // pixels, 0.02 asks for some 4,800 dark ones.
  EXPECT_GT(ink_of_first_page(pdf), 0.02);
}

// 25 sensors, each read and changed: the tables run over pages, each continuing under its
// header again, and every page is numbered.
TEST_F(ReportPdf, ManySensorsRunOverPagesWithTheHeaderRepeated) {
  Visit v;
  for (uint32_t i = 0; i < 25; ++i) {
    // The addresses run from 10000000 to 10000018 in hex, all distinct and eight digits long, so
    // none is part of another when they are counted below.
    const uint32_t address = 0x10000000 + i;
    v.seen("08:00:00", address, 100 + static_cast<int>(i), "4.5.6_313");
    v.add("08:01:00", "settings-read", address,
          R"({"part":"advanced","code":0,"fields":{"flag_bit0":0,"switch_out":1,)"
          R"("vibration_detection":0,"volume_control":1,"peak_limit":-45,"speed_level":50,)"
          R"("sample_time_low":1000,"sample_time_high":200,"special_mode":1,)"
          R"("approaching_only":1,"flag_bit0_default":0,"switch_out_default":1,)"
          R"("vibration_detection_default":0,"volume_control_default":0,)"
          R"("peak_limit_default":-50,"speed_level_default":60,"sample_time_low_default":1000,)"
          R"("sample_time_high_default":250,"special_mode_default":0,)"
          R"("approaching_only_default":0}})");
  }
  const std::string pdf = pdf_of(build_report(v.events, {}));
  const int pages = pages_of(pdf);
  // Without a second page the loop below would run zero times and prove nothing, so the test stops
  // here.
  ASSERT_GE(pages, 2);
  EXPECT_GT(ink_of_first_page(pdf), 0.02);
  for (int page = 2; page <= pages; ++page) {
    SCOPED_TRACE(page);
    const std::string text = text_of(pdf, page);
    EXPECT_NE(text.find("Page " + std::to_string(page) + " of " + std::to_string(pages)),
              std::string::npos)
        << text;
    // A page that continues a table starts with its header.
    const bool sensors = text.find("RSSI install") != std::string::npos;
    // "RSSI install" is taken from the sensors table's header and "Last change" from the settings
    // table's; a following page must show at least one of them.
    const bool settings = text.find("Last change") != std::string::npos;
    EXPECT_TRUE(sensors || settings) << text;
    EXPECT_EQ(text.find("Site:"), std::string::npos);  // the summary is on the first only
  }
  const std::string all = text_of(pdf);
  for (uint32_t i = 0; i < 25; ++i) {
    // Eight hex digits and the terminating zero.
    char address[9];
    std::snprintf(address, sizeof address, "%08x", 0x10000000 + i);
    EXPECT_GE(count_of(all, address), 2u) << address;  // in the sensors table and its section
  }
  // Once per sensor exactly. "peak_limit_default" would match as well, so this also shows that a
  // default is a column of its setting's row and not a row of its own.
  EXPECT_EQ(count_of(all, "peak_limit"), 25u);
}

TEST_F(ReportPdf, AnEmptySelectionSaysSo) {
  const std::string text = text_of(pdf_of(build_report({}, site_query("south-yard"))));
  EXPECT_NE(text.find("Site: south-yard"), std::string::npos) << text;
  EXPECT_NE(text.find("No sensor in this selection."), std::string::npos) << text;
  EXPECT_NE(text.find("Sensors: 0"), std::string::npos) << text;
}

// ---- writing ------------------------------------------------------------------------------

// The file appears complete or not at all: a failed write leaves the old one and no temporary
// file behind.
TEST(Report, FilesAreReplacedWhole) {
  Folder folder;
  const std::string path = folder.file("site.csv");
  // The temporary stream is closed at the end of the statement, so the old content is on disk
  // before the report replaces it.
  std::ofstream(path) << "old";
  // Fixes the mask that the permission check below depends on, whatever the caller's was. It
  // applies to the whole process and is not put back.
  umask(022);
  const CommissioningReport report = build_report(two_visits().events, {});
  ASSERT_EQ(write_report(report, ReportFormat::kCsv, path), "");
  std::stringstream written;
  written << std::ifstream(path).rdbuf();
  EXPECT_EQ(written.str(), report_csv(report));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // A new file of mode 0666 under umask 022 ends as 0644, and 0644 & 0044 is 0044; a file left at
  // 0600 would give 0.
  EXPECT_EQ(st.st_mode & 0044, 0044u);  // readable by others (umask 022), not mkstemp's 0600

  const std::string missing = folder.file("none/site.csv");
  EXPECT_EQ(write_report(report, ReportFormat::kCsv, missing),
            missing + ": No such file or directory");
  // Over a folder: the rename fails, the temporary file goes again.
  const std::string folder_path = folder.file("dir.csv");
  // A plain file cannot be renamed over a folder, so the write gets as far as its last step and
  // fails there, with the temporary file already written.
  ASSERT_EQ(mkdir(folder_path.c_str(), 0755), 0);
  EXPECT_NE(write_report(report, ReportFormat::kCsv, folder_path), "");
  // ls sorts the names, so dir.csv comes first. The list also shows that the failed write to
  // none/site.csv did not create the folder "none".
  EXPECT_EQ(output_of("ls '" + folder.path_ + "'"), "dir.csv\nsite.csv\n");
}

}  // namespace
}  // namespace qv
