// The commissioning certificate: what the ledger says was done to each sensor of a site, as a
// record (CommissioningReport, built from the events alone, no radio) and the three files a
// technician hands over: PDF (A4, for the customer), HTML (one self-contained page) and CSV
// (one row per sensor, for a spreadsheet). Nothing here prints; the command line and the
// window write the same bytes.
//
// Per sensor the record holds the address, firmware and RF versions and channel of the last
// `seen`, the RSSI of the first `seen` in the selection (at install) and of the last, every
// setting of the parts read (settings-read) or written since (settings-write; a reset to the
// defaults counts too), each against the sensor's own default and with its last change, and
// the last flash with its confirmation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger.h"
#include "settings/settings.h"

namespace qv {

// A field's last recorded change: a successful write whose value differed from the one before.
struct ReportChange {
  int32_t before = 0;
  int32_t after = 0;
  std::string time;  // the write's
};

struct ReportSetting {
  const SettingsRow* row = nullptr;  // the field (kSettingsRows)
  int32_t value = 0;                 // the last read, or written (or reset to the default) after it
  std::optional<int32_t> default_value;  // the sensor's, when it has one and a read gave it
  std::optional<ReportChange> last_change;
  bool differs() const { return default_value && *default_value != value; }
};

struct ReportFlash {
  std::string time;  // when the image went out
  std::string host;
  std::string user;
  std::string file;
  uint64_t size = 0;
  std::string crc32;  // the image's CRC-32, "3caee6ed"; empty for an empty file
  int code = 0;       // the update's result code
  bool broadcast = false;
  // Addressed, after a broadcast that did not bring this sensor up (it was not confirmed
  // after it, or the scan before this update saw it in its bootloader): the broadcast's repair.
  bool repair = false;
  // The confirmation after the update: "confirmed", "missing", "bootloader", "unchanged",
  // "unknown"; empty when none was recorded (--no-confirm).
  std::string outcome;
  std::string confirmed_time;
  std::string firmware_before;
  std::string firmware_after;
};

struct ReportSensor {
  uint32_t address = 0;
  std::string firmware;  // the last `seen`'s; empty when the sensor was never seen
  std::string rf;
  std::optional<int> channel;       // the last `seen`'s, or the last channel change it took
  std::optional<int> rssi_install;  // the first `seen` in the selection
  std::optional<int> rssi_last;
  bool bootloader = false;
  std::string first_time;  // its first and last event
  std::string last_time;
  std::vector<std::string> users;  // who worked on it, and from where, in order of appearance
  std::vector<std::string> hosts;
  std::vector<ReportSetting> settings;  // in kSettingsRows order; only the parts recorded
  std::optional<ReportFlash> flash;
};

struct CommissioningReport {
  std::string site;        // the site asked for, else the sites of the events ("a, b"); empty: none
  std::string since;       // the selection's start as asked; empty: from the first event
  std::string first_time;  // the period the events span; empty without events
  std::string last_time;
  std::vector<std::string> technicians;  // users, in order of appearance
  std::vector<std::string> hosts;
  std::string tool;                   // "qor.vemo Configurator 0.1.0 (git 9e4ba8a1b2c3)"
  std::vector<ReportSensor> sensors;  // by address

  size_t flashed() const;    // sensors with a recorded flash
  size_t confirmed() const;  // ... whose confirmation says "confirmed"
};

// The record of the events a ledger read returned for `query` (oldest first); the query is only
// shown (site, since). Events of no sensor (a scan, a broadcast flash) count for the summary,
// and a broadcast flash becomes the flash of each sensor confirmed after it.
CommissioningReport build_report(const std::vector<LedgerEvent>& events, const LedgerQuery& query);

// ---- what every format shows alike -------------------------------------------------------

// The time as the report shows it: "2026-12-16 01:49:40 UTC".
std::string report_time(const std::string& event_time);

// The text with every byte that is no UTF-8 as U+FFFD (a file name, a site typed in another
// encoding), so that a page or a font never meets a broken sequence.
std::string report_utf8(std::string_view text);

// The summary at the top, one (label, text) a line: site, period, sensors, flashed and
// confirmed, technicians, hosts, the tool.
struct ReportLine {
  std::string label;
  std::string text;
};
std::vector<ReportLine> report_summary(const CommissioningReport& report);

// The sensors table: its column headings and a sensor's cells (address, firmware, RF,
// channel, RSSI at install and last, last flash, CRC-32, confirmation).
std::vector<std::string> report_sensor_headings();
std::vector<std::string> report_sensor_cells(const ReportSensor& sensor);
// A sensor's lines above its settings: its versions, when and by whom it was worked on, its
// last flash.
std::vector<std::string> report_sensor_details(const ReportSensor& sensor);

// The settings table: headings and a setting's cells (field, value, default, the mark of a
// value that differs from the default, the last change).
std::vector<std::string> report_setting_headings();
std::vector<std::string> report_setting_cells(const ReportSetting& setting);
// "8 -> 12 (2026-12-16 01:49:40 UTC)"
std::string report_change_text(const ReportChange& change);
inline constexpr std::string_view kReportDiffersMark = "*";
inline constexpr std::string_view kReportDiffersLegend = "* differs from the sensor's default";
inline constexpr std::string_view kReportEmpty = "No sensor in this selection.";

enum class ReportFormat { kPdf, kHtml, kCsv };
// By the file name's extension (.pdf, .html or .htm, .csv, in any case); none for another.
std::optional<ReportFormat> report_format_of(std::string_view path);
// The extension a file of that format is given: "pdf", "html", "csv".
std::string_view report_extension(ReportFormat format);

// The files' bytes. A report without sensors says so ("No sensor in this selection.").
std::string report_csv(const CommissioningReport& report);
std::string report_html(const CommissioningReport& report);
// A4 pages with the summary on the first, the sensor tables' header repeated on each page and
// "Page n of m" at the foot. Empty with *problem set when cairo fails, or kReportNoPdf in a
// build without cairo.
std::string report_pdf(const CommissioningReport& report, std::string* problem);

// The report in that format written to path atomically (platform/files.h: a temporary file
// beside it, renamed over it once complete), so a reader never sees half a certificate. Empty
// on success, else why not (the old file, if any, is left as it was).
std::string write_report(const CommissioningReport& report, ReportFormat format,
                         const std::string& path);

// The formats this build writes, PDF first where it has cairo (the Windows build has none).
std::vector<ReportFormat> report_formats();
bool report_format_written(ReportFormat format);
inline constexpr std::string_view kReportNoPdf =
    "this build writes HTML and CSV certificates, not PDF";

// What the command line and the window say of a written report: "3 sensors, 2 flashed, 1
// confirmed", or kReportEmpty.
std::string report_outcome_text(const CommissioningReport& report);

}  // namespace qv
