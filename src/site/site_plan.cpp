#include "site/site_plan.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <unordered_map>

#include "app/command_line.h"
#include "firmware/firmware.h"
#include "link/link.h"
#include "platform/csv.h"
#include "platform/files.h"
#include "sensor/device_list.h"

namespace qv {

namespace {

using Json = nlohmann::json;

// The columns a plan knows, in the order `site export` writes them.
constexpr std::string_view kColumns[] = {"address",  "name",    "channel", "profile",
                                         "firmware", "version", "pin"};
// CSV checks these once, against the header, and leaves an empty cell to take_row; JSON has no
// header, so json_rows checks them in each row.
constexpr std::string_view kRequiredColumns[] = {"address", "channel"};

// One row's cells by column name, and where each row stands for the errors.
struct RawRow {
  unsigned row = 0;
  std::vector<std::pair<std::string, std::string>> cells;
  // A column that is absent and a cell that is empty both give "", so the take_ functions treat
  // them alike.
  std::string cell(std::string_view column) const {
    for (const auto& [name, value] : cells)
      if (name == column) return value;
    return {};
  }
};

struct RawRows {
  std::vector<RawRow> rows;
  std::string error;
};

std::string place(unsigned row, std::string_view column) {
  return "row " + std::to_string(row) + ", column " + std::string(column) + ": ";
}

bool known_column(std::string_view name) {
  return std::find(std::begin(kColumns), std::end(kColumns), name) != std::end(kColumns);
}

// Taking '\r' as blank lets lines that end in CR LF work. The early return matters: substr at npos
// would throw.
std::string trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r") - b + 1));
}

// The cells of one CSV line; quoted cells may hold commas and doubled quotes. The apostrophe
// that keeps a spreadsheet from running a cell as a formula is taken off (platform/csv.h). A line break
// inside quotes is not taken (no plan needs one), which keeps row numbers equal to lines.
std::optional<std::vector<std::string>> csv_cells(std::string_view line) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  bool was_quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"' && trimmed(cell).empty()) {
      quoted = was_quoted = true;
      cell.clear();
    } else if (c == ',') {
      cells.push_back(csv_cell_text(was_quoted ? cell : trimmed(cell)));
      cell.clear();
      was_quoted = false;
    } else {
      cell += c;
    }
  }
  if (quoted) return std::nullopt;
  cells.push_back(csv_cell_text(was_quoted ? cell : trimmed(cell)));
  return cells;
}

// stopped(n): asked with the number of lines or rows read so far; true ends the reading.
using StopCheck = std::function<bool(size_t done)>;

RawRows csv_rows(std::string_view text, const StopCheck& stopped) {
  RawRows out;
  std::vector<std::string> header;
  unsigned line_number = 0;
  size_t at = 0;
  while (at <= text.size()) {
    if (stopped(line_number)) {
      out.error = kSitePlanStopped;
      return out;
    }
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    if (trimmed(line).empty()) {
      if (end == text.size()) break;
      continue;
    }
    const std::optional<std::vector<std::string>> cells = csv_cells(line);
    if (!cells) {
      out.error = "row " + std::to_string(line_number) + ": a quote is not closed";
      return out;
    }
    if (header.empty()) {
      for (const std::string& c : *cells) {
        std::string name = c;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (!known_column(name)) {
          out.error = "row " + std::to_string(line_number) + ": unknown column \"" + c +
                      "\" (the columns are address, name, channel, profile, firmware, pin, "
                      "version)";
          return out;
        }
        if (std::find(header.begin(), header.end(), name) != header.end()) {
          out.error = "row " + std::to_string(line_number) + ": column " + name + " twice";
          return out;
        }
        header.push_back(name);
      }
      for (std::string_view required : kRequiredColumns)
        if (std::find(header.begin(), header.end(), required) == header.end()) {
          out.error = "row " + std::to_string(line_number) + ": no column " + std::string(required);
          return out;
        }
      continue;
    }
    if (cells->size() > header.size()) {
      out.error = "row " + std::to_string(line_number) + ": " + std::to_string(cells->size()) +
                  " cells, the header names " + std::to_string(header.size());
      return out;
    }
    RawRow row{line_number, {}};
    for (size_t i = 0; i < cells->size(); ++i) row.cells.emplace_back(header[i], (*cells)[i]);
    out.rows.push_back(std::move(row));
  }
  if (header.empty()) out.error = "row 1: no header (address,name,channel,profile,firmware,pin)";
  return out;
}

RawRows json_rows(std::string_view text, const StopCheck& stopped) {
  RawRows out;
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    out.error = "not valid JSON";
    return out;
  }
  const Json* rows = &doc;
  if (doc.is_object()) {
    if (!doc.contains("rows")) {
      out.error = "no \"rows\"";
      return out;
    }
    rows = &doc.at("rows");
  }
  if (!rows->is_array()) {
    out.error = "\"rows\" must be an array";
    return out;
  }
  unsigned n = 0;
  for (const Json& r : *rows) {
    if (stopped(n)) {
      out.error = kSitePlanStopped;
      return out;
    }
    ++n;
    if (!r.is_object()) {
      out.error = "row " + std::to_string(n) + ": must be an object";
      return out;
    }
    RawRow row{n, {}};
    for (const auto& [key, value] : r.items()) {
      if (!known_column(key)) {
        out.error = place(n, key) + "unknown";
        return out;
      }
      if (value.is_string()) {
        row.cells.emplace_back(key, value.get<std::string>());
      } else if (value.is_number_unsigned()) {
        row.cells.emplace_back(key, std::to_string(value.get<uint64_t>()));
      } else if (!value.is_null()) {
        out.error = place(n, key) + "must be a text or a whole number";
        return out;
      }
    }
    for (std::string_view required : kRequiredColumns)
      if (row.cell(required).empty()) {
        out.error = place(n, required) + "missing";
        return out;
      }
    out.rows.push_back(std::move(row));
  }
  return out;
}

// With the plan at plans/a8.csv, "p.json" becomes plans/p.json. A plan path without a folder
// leaves the name as it is, relative to the working directory.
std::string resolved(const std::string& plan_path, const std::string& name) {
  const std::filesystem::path p(name);
  if (p.is_absolute()) return name;
  const std::filesystem::path folder = std::filesystem::path(plan_path).parent_path();
  return folder.empty() ? name : (folder / p).generic_string();
}

// Why a file named as a profile is none, without a byte of what it holds: a plan may name any
// file the user can read (profile=/etc/shadow), and its error must not become a way to show
// one. Only a file that says it is a profile ("format": "qorvemo-profile") has its own error
// told, which names its fields and values.
std::string profile_refusal(const std::string& text, const std::string& profile_error) {
  try {
    const Json doc = Json::parse(text);
    if (!doc.is_object()) return "not a JSON object";
    const auto format = doc.find("format");
    if (format == doc.end() || *format != kProfileFormat)
      return "not a profile (it lacks \"format\": \"" + std::string(kProfileFormat) + "\")";
    return profile_error;
  } catch (const Json::parse_error& e) {
    // The place only: nlohmann's own text quotes the last byte it read. e.byte counts the
    // bytes read, the one it stopped at included.
    const size_t at = std::min<size_t>(e.byte == 0 ? 0 : e.byte - 1, text.size());
    const std::string_view before = std::string_view(text).substr(0, at);
    const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    const size_t newline = before.rfind('\n');
    const size_t column = newline == std::string_view::npos ? at + 1 : at - newline;
    return "not JSON (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
  }
}

// The row's profile, read and checked; empty on success, else the error.
std::string take_profile(const RawRow& raw, const std::string& plan_path,
                         const SitePlanSources& sources, SiteRow* row) {
  const std::string name = raw.cell("profile");
  if (name.empty()) return "";
  row->profile_path = resolved(plan_path, name);
  std::string why;
  const std::optional<std::string> text = sources.read_file(row->profile_path, &why);
  if (!text) return place(raw.row, "profile") + "cannot read " + row->profile_path + ": " + why;
  ProfileParse parsed = parse_profile(*text);
  if (!parsed.document)
    return place(raw.row, "profile") + row->profile_path +
           " is no usable profile: " + profile_refusal(*text, parsed.error);
  if (!parsed.document->problems.empty()) {
    const ProfileProblem& p = parsed.document->problems.front();
    return place(raw.row, "profile") + row->profile_path + ": " + p.place + ": " + p.text;
  }
  row->profile = std::move(*parsed.document);
  return "";
}

std::string take_firmware(const RawRow& raw, const std::string& plan_path,
                          const SitePlanSources& sources, SiteRow* row) {
  const std::string name = raw.cell("firmware");
  if (name.empty()) return "";
  row->firmware_path = resolved(plan_path, name);
  std::string why;
  const std::optional<std::string> text = sources.read_file(row->firmware_path, &why);
  if (!text) return place(raw.row, "firmware") + "cannot read " + row->firmware_path + ": " + why;
  // A view into the buffer of text, not a copy, so text has to outlive both the check and the CRC.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text->data()),
                                       text->size());
  FirmwareImage image = firmware_image_of(bytes);
  std::string error;
  if (firmware_check(image, row->firmware_path, &error) != 0)
    return place(raw.row, "firmware") + error;
  // Computed over the whole file. This number links the row to the ledger's flash events and to
  // the versions a run learns. The bytes themselves are not kept; the run later flashes by path.
  row->firmware_crc = firmware_crc32(bytes);
  row->firmware_size = text->size();
  return "";
}

// "3.4.0_320": three numbers with dots, an underscore and the build, as the scan shows it.
bool version_like(std::string_view v) {
  // digit_before demands a digit ahead of each separator and at the end. "3.4.0_320" ends with
  // dots 2, unders 1 and a digit, so it passes; "3..4" fails at its second dot, "3.4_0" at the
  // underscore because only one dot came before, and "3.4.0_" at the final test.
  int dots = 0, unders = 0;
  bool digit_before = false;
  for (const char c : v) {
    if (c >= '0' && c <= '9') {
      digit_before = true;
      continue;
    }
    if (!digit_before) return false;
    if (c == '.' && unders == 0) {
      ++dots;
    } else if (c == '_' && dots == 2 && unders == 0) {
      ++unders;
    } else {
      return false;
    }
    digit_before = false;
  }
  return digit_before && dots == 2 && unders == 1;
}

// An empty cell leaves row->pin unset, which makes RowPin keep the PIN in effect; a PIN of 0 is
// set like any other. Errors name the variable or the range and leave the value out.
std::string take_pin(const RawRow& raw, const SitePlanSources& sources, SiteRow* row) {
  const std::string text = raw.cell("pin");
  if (text.empty()) return "";
  std::string digits = text;
  if (text.front() == '$') {
    const std::optional<std::string> value = sources.environment(text.substr(1));
    if (!value)
      return place(raw.row, "pin") + "the environment variable " + text.substr(1) + " is not set";
    digits = *value;
  }
  // The value itself is never repeated: it may be a PIN with a typo.
  const std::optional<uint32_t> pin = parse_bounded_number(digits, kMaxPin);
  if (!pin)
    return place(raw.row, "pin") + "must be a whole number 0.." + std::to_string(kMaxPin) +
           (text.front() == '$' ? " (in " + text.substr(1) + ")" : "");
  row->pin = static_cast<int32_t>(*pin);
  return "";
}

// One row from its cells; empty on success, else the error.
std::string take_row(const RawRow& raw, const std::string& plan_path,
                     const SitePlanSources& sources, SiteRow* row) {
  row->row = raw.row;
  const std::string address = raw.cell("address");
  const std::optional<uint32_t> a = parse_sensor_address(address);
  if (!a)
    return place(raw.row, "address") + "must be eight hexadecimal digits (got \"" + address + "\")";
  row->address = *a;
  row->name = raw.cell("name");
  const std::string channel = raw.cell("channel");
  const std::optional<uint32_t> c = parse_bounded_number(channel, kMaxChannel);
  if (!c)
    return place(raw.row, "channel") + "must be a whole number 0.." + std::to_string(kMaxChannel) +
           " (got \"" + channel + "\")";
  row->channel = static_cast<uint8_t>(*c);
  row->version = raw.cell("version");
  if (!row->version.empty() && !version_like(row->version))
    return place(raw.row, "version") +
           "must be written as the scan shows it, e.g. 3.4.0_320 "
           "(got \"" +
           row->version + "\")";
  // These run after the checks that need no file, so a bad address or channel is told without
  // reading one. The order also decides which error is told when a row has several.
  if (std::string e = take_pin(raw, sources, row); !e.empty()) return e;
  if (std::string e = take_profile(raw, plan_path, sources, row); !e.empty()) return e;
  if (std::string e = take_firmware(raw, plan_path, sources, row); !e.empty()) return e;
  // Has to follow take_firmware, which fills in firmware_path.
  if (!row->version.empty() && row->firmware_path.empty())
    return place(raw.row, "version") + "a version needs a firmware file";
  return "";
}

}  // namespace

// Rows on channels 5, 7, 5 give {5, 7}; the run visits the channels in this order.
std::vector<uint8_t> SitePlan::channels() const {
  std::vector<uint8_t> out;
  for (const SiteRow& r : rows)
    if (std::find(out.begin(), out.end(), r.channel) == out.end()) out.push_back(r.channel);
  return out;
}

// The pointer leads into rows, so it is good only until rows changes. Null when no row has the
// address.
const SiteRow* SitePlan::row_of(uint32_t address) const {
  for (const SiteRow& r : rows)
    if (r.address == address) return &r;
  return nullptr;
}

SitePlanSources system_plan_sources() {
  SitePlanSources s;
  s.read_file = read_regular_file;
  s.environment = [](const std::string& name) -> std::optional<std::string> {
    // Null means unset and becomes nullopt, while a variable set to nothing gives an empty string.
    // The copy is needed because later changes to the environment may invalidate the pointer.
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
  return s;
}

namespace {

// The plan's files, each read once: a plan of many rows names the same profile and firmware
// in each.
SitePlanSources reading_each_file_once(const SitePlanSources& sources) {
  struct Read {
    std::optional<std::string> text;
    std::string why;
  };
  auto files = std::make_shared<std::unordered_map<std::string, Read>>();
  SitePlanSources once = sources;
  once.read_file = [files, read = sources.read_file](const std::string& path,
                                                     std::string* why) {
    auto at = files->find(path);
    if (at == files->end()) {
      Read r;
      r.text = read(path, &r.why);
      at = files->emplace(path, std::move(r)).first;
    }
    *why = at->second.why;
    return at->second.text;
  };
  return once;
}

// How many rows are read between two questions whether to stop.
constexpr size_t kRowsBetweenStopChecks = 4096;

}  // namespace

SitePlanParse parse_site_plan(std::string_view text, const std::string& plan_path,
                              const SitePlanSources& plan_sources) {
  SitePlanParse out;
  const SitePlanSources sources = reading_each_file_once(plan_sources);
  auto stopped = [&sources](size_t done) {
    return sources.stop_requested && done % kRowsBetweenStopChecks == 0 &&
           sources.stop_requested();
  };
  // A byte order mark (as editors on Windows save UTF-8) stands before either form.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const size_t first = text.find_first_not_of(" \t\r\n");
  const bool json = first != std::string_view::npos && (text[first] == '{' || text[first] == '[');
  // The splitting into rows asks too: it is most of the time a long plan takes.
  const RawRows raw = json ? json_rows(text, stopped) : csv_rows(text, stopped);
  if (!raw.error.empty()) {
    out.error = raw.error;
    return out;
  }
  SitePlan plan;
  plan.path = plan_path;
  plan.rows.reserve(raw.rows.size());
  std::unordered_map<uint32_t, unsigned> planned_in;  // address -> its row
  planned_in.reserve(raw.rows.size());
  for (const RawRow& r : raw.rows) {
    if (stopped(plan.rows.size())) {
      out.error = kSitePlanStopped;
      return out;
    }
    SiteRow row;
    if (std::string e = take_row(r, plan_path, sources, &row); !e.empty()) {
      out.error = e;
      return out;
    }
    if (const auto [twice, first] = planned_in.emplace(row.address, row.row); !first) {
      out.error = place(r.row, "address") + hex_address(row.address) + " is planned in row " +
                  std::to_string(twice->second) + " already";
      return out;
    }
    plan.rows.push_back(std::move(row));
  }
  if (plan.rows.empty()) {
    out.error = "the plan has no rows";
    return out;
  }
  out.plan = std::move(plan);
  return out;
}

SitePlanParse load_site_plan(const std::string& plan_path, const SitePlanSources& sources) {
  std::string why;
  const std::optional<std::string> text = sources.read_file(plan_path, &why);
  if (!text) return {std::nullopt, "cannot read " + plan_path + ": " + why};
  return parse_site_plan(*text, plan_path, sources);
}

// Address and channel are digits and need no quoting; the text cells go through csv_cell. The
// paths are written as the rows hold them, already resolved.
std::string site_plan_csv(const std::vector<SiteRow>& rows) {
  std::string csv = "address,name,channel,profile,firmware,version\n";
  for (const SiteRow& r : rows) {
    csv += hex_address(r.address) + "," + csv_cell(r.name) + "," + std::to_string(r.channel) + "," +
           csv_cell(r.profile_path) + "," + csv_cell(r.firmware_path) + "," + csv_cell(r.version) +
           "\n";
  }
  return csv;
}

}  // namespace qv
