// The commissioning certificate's record, built by walking the events once, oldest first: what
// a later event says replaces what an earlier one said, and the summary gathers who, where and
// when along the way. Writing a file atomically lives here too; the formats are in
// report_text.cpp and report_pdf.cpp.
#include "ledger/report.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "ledger/ledger_payload.h"
#include "platform/files.h"
#include "platform/version.h"

namespace qv {

namespace {

using Json = LedgerJson;

// Keeps the order of first appearance and drops empty values, so joined() never yields a stray
// separator.
void add_once(std::vector<std::string>& list, const std::string& value) {
  if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end())
    list.push_back(value);
}

std::string joined(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& s : list) text += (text.empty() ? "" : ", ") + s;
  return text;
}

// Readers that never throw (ledger_payload.h): a payload of another shape (a newer program's,
// a damaged one) gives nothing rather than an exception.
const Json& member(const Json& p, const char* key) { return payload_member(p, key); }

int int_or(const Json& p, const char* key, int otherwise) { return payload_int(p, key, otherwise); }

bool flag(const Json& p, const char* key) { return payload_flag(p, key); }

std::optional<int32_t> number(const Json& object, std::string_view key) {
  const std::optional<int64_t> v = payload_integer(object, key);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::string text(const Json& p, const char* key) { return payload_text(p, key); }

// Anything but "advanced", a missing part included, counts as basic.
SettingsPart part_of(const Json& p) {
  return text(p, "part") == "advanced" ? SettingsPart::kAdvanced : SettingsPart::kBasic;
}

// What the walk knows of one sensor's settings: per row of kSettingsRows, the value, the
// default and the last change, each once something recorded it.
struct SettingsState {
  // The three arrays share the index of kSettingsRows; an empty optional means nothing has
  // recorded that entry yet.
  std::array<std::optional<int32_t>, kSettingsRows.size()> value;
  std::array<std::optional<int32_t>, kSettingsRows.size()> default_value;
  std::array<std::optional<ReportChange>, kSettingsRows.size()> change;

  void read(const Json& p) {
    const Json& fields = member(p, "fields");
    for (size_t i = 0; i < kSettingsRows.size(); ++i) {
      const SettingsRow& r = kSettingsRows[i];
      if (r.part != part_of(p)) continue;
      // A field this read lacks keeps the value known before.
      if (const auto v = number(fields, r.name)) value[i] = v;
      if (!r.default_name.empty()) {
        if (const auto d = number(fields, r.default_name)) default_value[i] = d;
      }
    }
  }

  // A write's "before" is what the run last read; without one, what the ledger last knew.
  void written(const Json& p, const std::string& time) {
    for (size_t i = 0; i < kSettingsRows.size(); ++i) {
      const SettingsRow& r = kSettingsRows[i];
      const auto after = number(member(p, "after"), r.name);
      if (r.part != part_of(p) || !after) continue;
      const auto recorded = number(member(p, "before"), r.name);
      const std::optional<int32_t> before = recorded ? recorded : value[i];
      // Before 10 and after 20 records the change 10 to 20. Writing the value already there, or
      // one whose predecessor is unknown, records none and leaves an older change standing.
      if (before && *before != *after) change[i] = ReportChange{*before, *after, time};
      value[i] = after;
    }
  }

  // The sensor took its defaults: a value whose default is known becomes it (a change where
  // it differed); one without a known default is unknown until the next read.
  void reset(const std::string& time) {
    // Runs over the rows of both parts. A value of 30 with default 20 becomes 20 and records the
    // change 30 to 20.
    for (size_t i = 0; i < kSettingsRows.size(); ++i) {
      if (!value[i]) continue;
      if (!default_value[i]) {
        value[i].reset();
        continue;
      }
      if (*value[i] != *default_value[i])
        change[i] = ReportChange{*value[i], *default_value[i], time};
      value[i] = default_value[i];
    }
  }

  std::vector<ReportSetting> settings() const {
    std::vector<ReportSetting> out;
    for (size_t i = 0; i < kSettingsRows.size(); ++i) {
      // A row without a value is left out, even when a default or a change is known for it.
      if (!value[i]) continue;
      out.push_back({&kSettingsRows[i], *value[i], default_value[i], change[i]});
    }
    return out;
  }
};

ReportFlash flash_of(const LedgerEvent& e, const Json& p) {
  ReportFlash f;
  f.time = e.time;
  f.host = e.host;
  f.user = e.user;
  f.file = text(p, "file");
  const Json& size = member(p, "size");
  // A missing, negative or non-integer size becomes 0.
  f.size = size.is_number_unsigned() ? size.get<uint64_t>() : 0;
  f.crc32 = text(p, "crc32");
  f.code = int_or(p, "code", 0);
  f.broadcast = !e.address;
  return f;
}

class Walk {
 public:
  void take(size_t index, const LedgerEvent& e) {
    const Json p = parse_ledger_payload(e.payload);
    if (!p.is_object()) return;
    if (e.kind == "flash" && !e.address) {
      broadcast_ = flash_of(e, p);
      broadcast_index_ = index;
      return;
    }
    if (!e.address) return;
    Sensor& s = sensors_[*e.address];
    ReportSensor& r = s.report;
    r.address = *e.address;
    if (r.first_time.empty()) r.first_time = e.time;
    r.last_time = e.time;
    add_once(r.users, e.user);
    add_once(r.hosts, e.host);
    const bool ok = int_or(p, "code", 0) == 0;
    if (e.kind == "seen") {
      const int rssi = int_or(p, "rssi", 0);
      if (!r.rssi_install) r.rssi_install = rssi;
      r.rssi_last = rssi;
      r.channel = int_or(p, "channel", 0);
      r.firmware = text(p, "firmware");
      r.rf = text(p, "rf");
      r.bootloader = flag(p, "bootloader");
    } else if (e.kind == "settings-read" && ok) {
      s.settings.read(p);
    } else if (e.kind == "settings-write" && ok) {
      s.settings.written(p, e.time);
    } else if (e.kind == "flash") {
      // A repair: the update before it reached this sensor by broadcast (or was a repair
      // itself) and did not bring it up; or a broadcast went out since this sensor's last own
      // update and left it in its bootloader.
      const bool broadcast_later =
          broadcast_index_ && (!s.flash_index || *broadcast_index_ > *s.flash_index);
      const bool repair =
          (r.flash && (r.flash->broadcast || r.flash->repair) && r.flash->outcome != "confirmed") ||
          (broadcast_later && r.bootloader);
      r.flash = flash_of(e, p);
      r.flash->repair = repair;
      s.flash_index = index;
    } else if (e.kind == "flash-confirmation") {
      confirmed(s, e, p);
    } else if (e.kind == "command" && ok && text(p, "command") == "reset-defaults") {
      s.settings.reset(e.time);
    } else if (e.kind == "channel-change" && ok && text(p, "target") == "sensor") {
      r.channel = int_or(p, "channel", 0);
    }
  }

  std::vector<ReportSensor> sensors() const {
    std::vector<ReportSensor> out;
    // The map is ordered by address, so the sensors come out in ascending address order, not in
    // order of appearance.
    for (const auto& [address, s] : sensors_) {
      out.push_back(s.report);
      out.back().settings = s.settings.settings();
    }
    return out;
  }

 private:
  struct Sensor {
    ReportSensor report;
    SettingsState settings;
    std::optional<size_t> flash_index;
  };

  // A confirmation judges the latest update that reached the sensor: one addressed to it, or
  // a broadcast sent after that.
  void confirmed(Sensor& s, const LedgerEvent& e, const Json& p) {
    // With the sensor's own update at index 4 and a broadcast at 7, the broadcast is judged; with
    // its own at 9, that one is.
    const bool broadcast_later =
        broadcast_index_ && (!s.flash_index || *broadcast_index_ > *s.flash_index);
    if (broadcast_later) {
      // A copy, so each sensor gets its own outcome for the same broadcast. Storing the index too
      // makes a second confirmation update this copy rather than fetch a fresh one.
      s.report.flash = broadcast_;
      s.flash_index = broadcast_index_;
    }
    // A confirmation with no update before it among the events is dropped.
    if (!s.report.flash) return;
    ReportFlash& f = *s.report.flash;
    f.outcome = text(p, "outcome");
    f.confirmed_time = e.time;
    f.firmware_before = text(p, "firmware_before");
    f.firmware_after = text(p, "firmware_after");
  }

  std::map<uint32_t, Sensor> sensors_;
  ReportFlash broadcast_;
  std::optional<size_t> broadcast_index_;
};

}  // namespace

// Counts sensors with an update on record, whether or not it succeeded; confirmed() asks for the
// outcome as well.
size_t CommissioningReport::flashed() const {
  return static_cast<size_t>(std::count_if(
      sensors.begin(), sensors.end(), [](const ReportSensor& s) { return s.flash.has_value(); }));
}

size_t CommissioningReport::confirmed() const {
  return static_cast<size_t>(std::count_if(
      sensors.begin(), sensors.end(),
      [](const ReportSensor& s) { return s.flash && s.flash->outcome == "confirmed"; }));
}

CommissioningReport build_report(const std::vector<LedgerEvent>& events, const LedgerQuery& query) {
  CommissioningReport report;
  report.tool = version_line("qor.vemo Configurator");
  report.since = query.since.value_or("");
  std::vector<std::string> sites;
  Walk walk;
  for (size_t i = 0; i < events.size(); ++i) {
    const LedgerEvent& e = events[i];
    if (report.first_time.empty()) report.first_time = e.time;
    report.last_time = e.time;
    add_once(report.technicians, e.user);
    add_once(report.hosts, e.host);
    add_once(sites, e.site);
    walk.take(i, e);
  }
  // The site asked for is named even when no event matched; otherwise all sites met are joined.
  report.site = query.site ? *query.site : joined(sites);
  report.sensors = walk.sensors();
  return report;
}

// Text too short or without the "T" at index 10 is returned unchanged; fractions of a second are
// cut.
std::string report_time(const std::string& event_time) {
  // "2026-12-16T01:49:40.123Z" -> "2026-12-16 01:49:40 UTC"
  if (event_time.size() < 19 || event_time[10] != 'T') return event_time;
  return event_time.substr(0, 10) + " " + event_time.substr(11, 8) + " UTC";
}

std::optional<ReportFormat> report_format_of(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  // The dot must belong to the file name: "v1.2/report" has no extension, while "v1.2/report.PDF"
  // gives kPdf.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::nullopt;
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "pdf") return ReportFormat::kPdf;
  if (ext == "html" || ext == "htm") return ReportFormat::kHtml;
  if (ext == "csv") return ReportFormat::kCsv;
  return std::nullopt;
}

bool report_format_written(ReportFormat format) {
  const std::vector<ReportFormat> formats = report_formats();
  return std::find(formats.begin(), formats.end(), format) != formats.end();
}

std::string_view report_extension(ReportFormat format) {
  switch (format) {
    case ReportFormat::kPdf:
      return "pdf";
    case ReportFormat::kHtml:
      return "html";
    case ReportFormat::kCsv:
      return "csv";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

std::string report_outcome_text(const CommissioningReport& report) {
  const size_t n = report.sensors.size();
  if (n == 0) return std::string(kReportEmpty);
  // One sensor, flashed but not confirmed, gives "1 sensor, 1 flashed, 0 confirmed".
  return std::to_string(n) + (n == 1 ? " sensor" : " sensors") + ", " +
         std::to_string(report.flashed()) + " flashed, " + std::to_string(report.confirmed()) +
         " confirmed";
}

std::string write_report(const CommissioningReport& report, ReportFormat format,
                         const std::string& path) {
  switch (format) {
    case ReportFormat::kCsv:
      return write_file_atomically(path, report_csv(report));
    case ReportFormat::kHtml:
      return write_file_atomically(path, report_html(report));
    case ReportFormat::kPdf: {
      // A build without cairo answers with why (report_pdf_off.cpp).
      std::string problem;
      const std::string bytes = report_pdf(report, &problem);
      // The PDF is complete in memory before the file is touched, so a failed rendering leaves
      // whatever stands at `path` as it was.
      return problem.empty() ? write_file_atomically(path, bytes) : problem;
    }
  }
  return "unknown format";
}

}  // namespace qv
