// The certificate's texts that every format shows alike, and the two text formats: CSV (cells
// as platform/csv.h writes them, CRLF line ends) and one self-contained HTML page (inline CSS, nothing fetched, every text escaped).
#include <cstdio>

#include "ledger/report.h"
#include "platform/csv.h"
#include "sensor/device_list.h"

namespace qv {

namespace {

// The separator goes in only once some text is there, so {"ann", "bob"} gives "ann, bob" and an
// empty list gives "", which report_summary turns into "-". Empty entries at the front leave no
// separator behind.
std::string joined(const std::vector<std::string>& list, const char* separator = ", ") {
  std::string text;
  for (const std::string& s : list) text += (text.empty() ? "" : separator) + s;
  return text;
}

std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

// Only a missing number becomes "-"; a 0 that was read is shown as "0".
std::string number_or_dash(const std::optional<int>& n) { return n ? std::to_string(*n) : "-"; }

// "2026-12-16T01:49:40.123Z" -> "2026-12-16T01:49:40Z": the CSV keeps ISO times.
std::string iso_seconds(const std::string& time) {
  // The first 19 characters reach to the seconds, and whatever follows them is replaced by "Z", so
  // the time must already be UTC. A shorter text, the empty one included, passes unchanged.
  return time.size() >= 19 ? time.substr(0, 19) + "Z" : time;
}

std::string firmware_text(const ReportSensor& s) {
  return or_dash(s.firmware) + (s.bootloader ? " (bootloader)" : "");
}

// "confirmed", and how the image came where a broadcast had a part in it.
std::string confirmation_text(const ReportFlash& f) {
  // Broadcast is tested first: a flash with both flags set shows "(broadcast)" here, while
  // flash_text names both.
  const std::string how = f.broadcast ? " (broadcast)" : f.repair ? " (repaired)" : "";
  return (f.outcome.empty() ? "not checked" : f.outcome) + how;
}

// "app.vfw, 640 bytes, CRC-32 3caee6ed, 2026-... UTC by tech on laptop" (and its error).
std::string flash_text(const ReportFlash& f) {
  // The std::string around the first choice makes the + signs join strings; two plain literals
  // could not be added.
  std::string text = std::string(f.broadcast ? "broadcast " : "") +
                     (f.repair ? "addressed repair of a broadcast it missed: " : "") +
                     or_dash(f.file) + ", " +
                     std::to_string(f.size) + " bytes";
  if (!f.crc32.empty()) text += ", CRC-32 " + f.crc32;
  // Code 0 counts as no error and is not mentioned here, though the CSV writes it in its
  // flash_code column.
  if (f.code != 0) text += ", error " + std::to_string(f.code);
  return text + ", " + report_time(f.time) + " by " + f.user + " on " + f.host;
}

std::string confirmation_detail(const ReportFlash& f) {
  // Without an outcome there are no firmware versions or check time worth showing. This is the
  // same test as in confirmation_text, so the table and the details agree.
  if (f.outcome.empty()) return "not checked";
  return f.outcome + " (firmware " + or_dash(f.firmware_before) + " -> " +
         or_dash(f.firmware_after) + "), " + report_time(f.confirmed_time);
}

std::string value_text(const std::optional<int32_t>& v) { return v ? std::to_string(*v) : "-"; }

}  // namespace

// ---- shared texts -------------------------------------------------------------------------

std::vector<ReportLine> report_summary(const CommissioningReport& r) {
  // An empty first_time stands for a report without events, and last_time is then not looked at.
  std::string period = r.first_time.empty()
                           ? "no events"
                           : report_time(r.first_time) + " to " + report_time(r.last_time);
  if (!r.since.empty()) period += " (events since " + r.since + ")";
  return {
      {"Site", r.site.empty() ? "(none named)" : r.site},
      {"Period", period},
      {"Sensors", std::to_string(r.sensors.size())},
      {"Flashed", std::to_string(r.flashed()) + ", confirmed " + std::to_string(r.confirmed())},
      {"Technicians", or_dash(joined(r.technicians))},
      {"Hosts", or_dash(joined(r.hosts))},
      {"Tool", r.tool},
  };
}

// The headings pair with the cells of report_sensor_cells by position alone, nine of each. A cell
// added there without a heading here would be missing from the PDF, which draws no more cells than
// the table has widths.
std::vector<std::string> report_sensor_headings() {
  return {"Address",   "Firmware",   "RF",     "Channel",     "RSSI install",
          "RSSI last", "Last flash", "CRC-32", "Confirmation"};
}

std::vector<std::string> report_sensor_cells(const ReportSensor& s) {
  // Points into the caller's sensor, so nothing is copied; null when no flash is recorded, which
  // puts "-" in the last three cells.
  const ReportFlash* f = s.flash ? &*s.flash : nullptr;
  return {hex_address(s.address),
          firmware_text(s),
          or_dash(s.rf),
          number_or_dash(s.channel),
          number_or_dash(s.rssi_install),
          number_or_dash(s.rssi_last),
          f ? report_time(f->time) : "-",
          f ? or_dash(f->crc32) : "-",
          f ? confirmation_text(*f) : "-"};
}

// The first line serves as the sensor's heading: the PDF prints it bold through front(), so the
// list must never be empty. The PDF also reserves room by the number of lines. A flashed sensor
// without settings has five, which asks for 5 * 8.5 * 1.45 = 61.6 points plus the fixed part for
// the table's start.
std::vector<std::string> report_sensor_details(const ReportSensor& s) {
  std::vector<std::string> lines;
  lines.push_back("Sensor " + hex_address(s.address) + ": firmware " + firmware_text(s) + ", RF " +
                  or_dash(s.rf) + ", channel " + number_or_dash(s.channel) + ", RSSI " +
                  number_or_dash(s.rssi_install) + " at install, " + number_or_dash(s.rssi_last) +
                  " last");
  lines.push_back("Worked on " + report_time(s.first_time) + " to " + report_time(s.last_time) +
                  " by " + joined(s.users) + " on " + joined(s.hosts));
  if (s.flash) {
    lines.push_back("Last flash: " + flash_text(*s.flash));
    lines.push_back("Confirmation: " + confirmation_detail(*s.flash));
  } else {
    lines.push_back("Last flash: none recorded");
  }
  // The PDF and the HTML both leave out the settings table when there are no settings, so this
  // line is what tells the reader why.
  if (s.settings.empty()) lines.push_back("Settings: none read");
  return lines;
}

std::vector<std::string> report_setting_headings() {
  return {"Field", "Value", "Default", std::string(kReportDiffersMark), "Last change"};
}

// The cells follow the order of report_setting_headings. The setting's row is dereferenced
// unchecked, so it must be set. A missing default shows "-", while the mark and the last change
// stay blank.
std::vector<std::string> report_setting_cells(const ReportSetting& s) {
  return {std::string(s.row->name), std::to_string(s.value), value_text(s.default_value),
          s.differs() ? std::string(kReportDiffersMark) : "",
          s.last_change ? report_change_text(*s.last_change) : ""};
}

// The PDF needs this for text from outside: cairo puts its context into an error state on invalid
// UTF-8, and render would then give no PDF at all.
std::string report_utf8(std::string_view text) { return valid_utf8(text); }

std::string report_change_text(const ReportChange& c) {
  return std::to_string(c.before) + " -> " + std::to_string(c.after) + " (" + report_time(c.time) +
         ")";
}

// ---- CSV ----------------------------------------------------------------------------------

namespace {

// The comma depends on the position, not on the text as in joined, so an empty field still keeps
// its column.
std::string csv_row(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + csv_cell(fields[i]);
  return line + "\r\n";
}

// The order here is a contract with report_csv: 11 fixed columns, one for each entry of
// kSettingsFields, 2 from the end of add_settings and 12 from add_flash. A column added in one
// place has to be added in the other, or the cells after it slide under the wrong headings.
std::vector<std::string> csv_headings() {
  std::vector<std::string> h = {"address",    "firmware",     "rf",        "bootloader",
                                "channel",    "rssi_install", "rssi_last", "first_event",
                                "last_event", "users",        "hosts"};
  for (const SettingsField& f : kSettingsFields) h.emplace_back(f.name);
  for (const char* name :
       {"differs_from_default", "last_changes", "flash_time", "flash_file", "flash_size",
        "flash_crc32", "flash_code", "flash_broadcast", "flash_user", "flash_host", "confirmation",
        "confirmation_time", "firmware_before", "firmware_after"})
    h.emplace_back(name);
  return h;
}

// A missing number is an empty cell in the CSV, not the "-" of the tables meant for reading.
std::string optional_text(const std::optional<int>& n) { return n ? std::to_string(*n) : ""; }

// The settings columns, one per field of kSettingsFields (values and defaults), then the
// fields that differ from their default and the last changes.
void add_settings(std::vector<std::string>& row, const ReportSensor& s) {
  // The loop runs over the fixed fields, not the sensor's own settings, so each row has the same
  // columns. A field the sensor has no setting for gets an empty cell.
  for (const SettingsField& f : kSettingsFields) {
    std::string cell;
    for (const ReportSetting& set : s.settings) {
      // Compares the rows themselves, not their names, so both sides must refer to the same table
      // entry. A setting's value and its default are two fields with the same row, told apart by
      // is_default.
      if (set.row != f.row) continue;
      if (!f.is_default) cell = std::to_string(set.value);
      if (f.is_default && set.default_value) cell = std::to_string(*set.default_value);
    }
    row.push_back(cell);
  }
  std::vector<std::string> differing;
  std::vector<std::string> changes;
  for (const ReportSetting& set : s.settings) {
    if (set.differs()) differing.emplace_back(set.row->name);
    if (set.last_change) {
      const ReportChange& c = *set.last_change;
      changes.push_back(std::string(set.row->name) + " " + std::to_string(c.before) + " -> " +
                        std::to_string(c.after) + " " + iso_seconds(c.time));
    }
  }
  // Names are parted by a space and changes by "; ", since a change contains spaces itself, as in
  // "name 3 -> 5 2026-12-16T01:49:40Z".
  row.push_back(joined(differing, " "));
  row.push_back(joined(changes, "; "));
}

void add_flash(std::vector<std::string>& row, const std::optional<ReportFlash>& flash) {
  if (!flash) {
    // As many blanks as the list below has cells; the two must change together.
    row.insert(row.end(), 12, "");
    return;
  }
  const ReportFlash& f = *flash;
  // The list's type is deduced from its elements, so each must be a std::string; that is why the
  // "1" or "0" is wrapped.
  for (const std::string& cell :
       {iso_seconds(f.time), f.file, std::to_string(f.size), f.crc32, std::to_string(f.code),
        std::string(f.broadcast ? "1" : "0"), f.user, f.host, f.outcome,
        f.confirmed_time.empty() ? std::string() : iso_seconds(f.confirmed_time), f.firmware_before,
        f.firmware_after})
    row.push_back(cell);
}

}  // namespace

std::string report_csv(const CommissioningReport& report) {
  // The headings are written even when the report has no sensors.
  std::string text = csv_row(csv_headings());
  for (const ReportSensor& s : report.sensors) {
    std::vector<std::string> row = {hex_address(s.address),
                                    s.firmware,
                                    s.rf,
                                    s.bootloader ? "1" : "0",
                                    optional_text(s.channel),
                                    optional_text(s.rssi_install),
                                    optional_text(s.rssi_last),
                                    iso_seconds(s.first_time),
                                    iso_seconds(s.last_time),
                                    joined(s.users),
                                    joined(s.hosts)};
    // Settings come before the flash because csv_headings lists them so.
    add_settings(row, s);
    add_flash(row, s.flash);
    text += csv_row(row);
  }
  return text;
}

// ---- HTML ---------------------------------------------------------------------------------

namespace {

// Text as HTML shows it, valid UTF-8.
std::string escaped(const std::string& text) {
  std::string out;
  // One pass over the bytes, so the "&" of an entity just written is not escaped again. The five
  // characters are ASCII and cannot occur inside a longer UTF-8 sequence, whose bytes go through
  // the default case untouched.
  for (const char c : report_utf8(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The texts are escaped but the tag is not, so it must be a literal such as "th" or "td".
// add_sensor_section relies on the row starting with exactly "<tr>".
std::string cells(const std::vector<std::string>& texts, const char* tag) {
  std::string row = "<tr>";
  for (const std::string& t : texts)
    row += std::string("<") + tag + ">" + escaped(t) + "</" + tag + ">";
  return row + "</tr>\n";
}

// Goes into the page unescaped. The class names summary, differs, detail and legend must match
// those written by report_html and add_sensor_section.
constexpr const char* kStyle =
    R"(body{font-family:"DejaVu Sans",sans-serif;font-size:10pt;margin:2em;color:#000}
h1{font-size:16pt;margin-bottom:.3em}h2{font-size:12pt;margin:1.2em 0 .3em}
table{border-collapse:collapse;margin:.3em 0}th,td{border:1px solid #999;padding:2px 6px;text-align:left}
th{background:#e8e8e8}table.summary th{background:none;border:none;padding-right:1.5em}
table.summary td{border:none}tr.differs td{background:#fff2cc;font-weight:bold}
p.detail{margin:.1em 0}p.legend{font-size:9pt;color:#444}
)";

void add_sensor_section(std::string& html, const ReportSensor& s) {
  html += "<h2>Sensor " + escaped(hex_address(s.address)) + "</h2>\n";
  for (const std::string& line : report_sensor_details(s))
    html += "<p class=\"detail\">" + escaped(line) + "</p>\n";
  if (s.settings.empty()) return;
  html += "<table class=\"settings\">\n" + cells(report_setting_headings(), "th");
  for (const ReportSetting& set : s.settings) {
    const std::string row = cells(report_setting_cells(set), "td");
    // substr(4) drops the plain "<tr>" so that one with the class can take its place:
    // "<tr><td>5</td></tr>" becomes "<tr class="differs"><td>5</td></tr>".
    html += set.differs() ? "<tr class=\"differs\">" + row.substr(4) : row;
  }
  html += "</table>\n";
}

}  // namespace

std::string report_html(const CommissioningReport& report) {
  // Kept raw here and escaped once where it is put into the title element; escaping the site here
  // as well would show "&amp;" to the reader.
  const std::string title =
      "Commissioning certificate" + (report.site.empty() ? "" : " - " + report.site);
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>" +
      escaped(title) + "</title>\n<style>\n" + kStyle +
      "</style>\n</head>\n<body>\n<h1>Commissioning certificate</h1>\n"
      "<table class=\"summary\">\n";
  for (const ReportLine& line : report_summary(report))
    html += "<tr><th>" + escaped(line.label) + "</th><td>" + escaped(line.text) + "</td></tr>\n";
  html += "</table>\n";
  if (report.sensors.empty()) {
    html += "<p>" + escaped(std::string(kReportEmpty)) + "</p>\n";
  } else {
    html += "<h2>Sensors</h2>\n<table class=\"sensors\">\n" + cells(report_sensor_headings(), "th");
    for (const ReportSensor& s : report.sensors) html += cells(report_sensor_cells(s), "td");
    html +=
        "</table>\n<p class=\"legend\">" + escaped(std::string(kReportDiffersLegend)) + "</p>\n";
    // A second pass in the same order, so the sections follow the rows of the table above.
    for (const ReportSensor& s : report.sensors) add_sensor_section(html, s);
  }
  return html + "</body>\n</html>\n";
}

}  // namespace qv
