// The certificate as a PDF, drawn with cairo on A4 in DejaVu Sans (fonts-dejavu-core, found
// through fontconfig). The page, top to bottom: the title and the site summary (first page
// only), the sensors table (one row per sensor), then per sensor its details and its settings
// table. A table that runs over a page continues on the next under its header again; the foot
// of every page says "Page n of m". The pages are laid out twice: the first pass only counts
// them, so the second knows m.
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <numeric>

#include "ledger/report.h"

namespace qv {

namespace {

constexpr double kPageWidth = 595.28;  // A4 in points
constexpr double kPageHeight = 841.89;
constexpr double kMargin = 42;
constexpr double kBottom = kPageHeight - 56;  // where the body ends; the foot is below
constexpr double kTableFont = 7.5;
constexpr double kRowHeight = 11.5;
constexpr double kCellPad = 3;
constexpr const char* kFont = "DejaVu Sans";

struct Table {
  std::vector<std::string> headings;
  std::vector<double> widths;
};

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

class Pages {
 public:
  Pages(cairo_t* cr, int total, std::string foot)
      : cr_(cr), total_(total), foot_(std::move(foot)) {}

  int count() const { return page_; }
  double width() const { return kPageWidth - 2 * kMargin; }

  void font(double size, bool bold) {
    cairo_select_font_face(cr_, kFont, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
  }

  double text_width(const std::string& text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr_, text.c_str(), &e);
    return e.x_advance;
  }

  // The widths of a table's columns: each as wide as its widest text, the room left shared
  // out evenly; too wide a table gives up room from its widest column first.
  Table table(std::vector<std::string> headings,
              const std::vector<std::vector<std::string>>& rows) {
    std::vector<double> w(headings.size(), 0);
    font(kTableFont, true);
    for (size_t i = 0; i < headings.size(); ++i) w[i] = text_width(headings[i]) + 2 * kCellPad;
    font(kTableFont, false);
    for (const auto& row : rows)
      for (size_t i = 0; i < row.size() && i < w.size(); ++i)
        w[i] = std::max(w[i], text_width(row[i]) + 2 * kCellPad + 1);
    double total = std::accumulate(w.begin(), w.end(), 0.0);
    while (total > width() + 0.01) {
      auto widest = std::max_element(w.begin(), w.end());
      const double cut = std::min(total - width(), *widest / 2);
      *widest -= cut;
      total -= cut;
    }
    for (double& x : w) x += (width() - total) / static_cast<double>(w.size());
    return {std::move(headings), std::move(w)};
  }

  void text_at(double x, double baseline, const std::string& text) {
    cairo_move_to(cr_, x, baseline);
    cairo_show_text(cr_, text.c_str());
  }

  // A line of text across the page, in the current font.
  void line(const std::string& text, double size, bool bold, double after = 0) {
    room_for(size * 1.45);
    font(size, bold);
    text_at(kMargin, y_ + size, fitted(text, width()));
    y_ += size * 1.45 + after;
  }

  // Text wrapped at spaces to the page's width.
  void paragraph(const std::string& text, double size, bool bold) {
    font(size, bold);
    std::string current;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find(' ', at);
      if (end == std::string::npos) end = text.size();
      const std::string word = text.substr(at, end - at);
      const std::string longer = current.empty() ? word : current + " " + word;
      if (!current.empty() && text_width(longer) > width()) {
        line(current, size, bold);
        font(size, bold);
        current = word;
      } else {
        current = longer;
      }
      at = end + 1;
    }
    if (!current.empty()) line(current, size, bold);
  }

  void gap(double points) { y_ += points; }

  // Room for `points` below the current line, else a new page (with the table's header again).
  void room_for(double points) {
    if (y_ + points <= kBottom) return;
    next_page();
  }

  void begin_table(const Table* t, double keep_with_header) {
    table_ = nullptr;
    room_for(kRowHeight * 2 + keep_with_header);
    table_ = t;
    header();
  }
  void end_table() {
    table_ = nullptr;
    gap(kRowHeight / 2);
  }

  void row(const std::vector<std::string>& cells, bool marked) {
    room_for(kRowHeight);
    if (marked) {
      cairo_set_source_rgb(cr_, 1.0, 0.95, 0.8);
      cairo_rectangle(cr_, kMargin, y_, width(), kRowHeight);
      cairo_fill(cr_);
      cairo_set_source_rgb(cr_, 0, 0, 0);
    }
    font(kTableFont, marked);
    cells_at(cells);
    rule(0.3, 0.75);
  }

  void finish() {
    foot();
    cairo_show_page(cr_);
  }

 private:
  void header() {
    cairo_set_source_rgb(cr_, 0.9, 0.9, 0.9);
    cairo_rectangle(cr_, kMargin, y_, width(), kRowHeight);
    cairo_fill(cr_);
    cairo_set_source_rgb(cr_, 0, 0, 0);
    font(kTableFont, true);
    cells_at(table_->headings);
    rule(0.6, 0);
  }

  void cells_at(const std::vector<std::string>& cells) {
    double x = kMargin;
    for (size_t i = 0; i < cells.size() && i < table_->widths.size(); ++i) {
      const double w = table_->widths[i];
      text_at(x + kCellPad, y_ + kRowHeight - 3, fitted(cells[i], w - 2 * kCellPad));
      x += w;
    }
    y_ += kRowHeight;
  }

  void rule(double thickness, double grey) {
    cairo_set_source_rgb(cr_, grey, grey, grey);
    cairo_set_line_width(cr_, thickness);
    cairo_move_to(cr_, kMargin, y_);
    cairo_line_to(cr_, kMargin + width(), y_);
    cairo_stroke(cr_);
    cairo_set_source_rgb(cr_, 0, 0, 0);
  }

  // The text cut to the width with an ellipsis when it does not fit.
  std::string fitted(const std::string& text, double w) {
    if (text_width(text) <= w) return text;
    std::string cut = text;
    while (!cut.empty() && text_width(cut + "\u2026") > w) {
      cut.pop_back();
      while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80)
        cut.pop_back();  // a whole UTF-8 sequence at a time
      if (!cut.empty() && static_cast<unsigned char>(cut.back()) >= 0xC0) cut.pop_back();
    }
    return cut + "\u2026";
  }

  void foot() {
    font(7.5, false);
    cairo_set_source_rgb(cr_, 0.3, 0.3, 0.3);
    const double baseline = kPageHeight - 30;
    text_at(kMargin, baseline, fitted(foot_, width() * 0.7));
    const std::string number =
        "Page " + std::to_string(page_) + " of " + std::to_string(std::max(total_, page_));
    text_at(kMargin + width() - text_width(number), baseline, number);
    cairo_set_source_rgb(cr_, 0, 0, 0);
  }

  void next_page() {
    finish();
    ++page_;
    y_ = kMargin;
    if (table_) header();
  }

  cairo_t* cr_;
  int total_;
  std::string foot_;
  int page_ = 1;
  double y_ = kMargin;
  const Table* table_ = nullptr;
};

std::vector<std::string> utf8(std::vector<std::string> texts) {
  for (std::string& t : texts) t = report_utf8(t);
  return texts;
}

void draw(Pages& p, const CommissioningReport& report) {
  p.line("Commissioning certificate", 16, true, 6);
  for (const ReportLine& l : report_summary(report))
    p.paragraph(l.label + ": " + report_utf8(l.text), 9, false);
  p.gap(8);
  if (report.sensors.empty()) {
    p.line(std::string(kReportEmpty), 10, true);
    return;
  }

  std::vector<std::vector<std::string>> sensor_rows;
  for (const ReportSensor& s : report.sensors) sensor_rows.push_back(utf8(report_sensor_cells(s)));
  const Table sensors = p.table(report_sensor_headings(), sensor_rows);
  p.line("Sensors", 11, true, 2);
  p.begin_table(&sensors, 0);
  for (const auto& row : sensor_rows) p.row(row, false);
  p.end_table();

  std::vector<std::vector<std::string>> setting_rows;
  for (const ReportSensor& s : report.sensors)
    for (const ReportSetting& set : s.settings)
      setting_rows.push_back(utf8(report_setting_cells(set)));
  const Table settings = p.table(report_setting_headings(), setting_rows);
  p.line("Settings and updates per sensor", 11, true, 0);
  p.line(std::string(kReportDiffersLegend), 7.5, false, 2);
  for (const ReportSensor& s : report.sensors) {
    const std::vector<std::string> details = utf8(report_sensor_details(s));
    // The sensor's lines stay on one page with the start of its table.
    p.room_for(static_cast<double>(details.size()) * 8.5 * 1.45 + 3 * kRowHeight + 6);
    p.gap(4);
    p.paragraph(details.front(), 8.5, true);
    for (size_t i = 1; i < details.size(); ++i) p.paragraph(details[i], 8, false);
    if (s.settings.empty()) continue;
    p.begin_table(&settings, kRowHeight);
    for (const ReportSetting& set : s.settings)
      p.row(utf8(report_setting_cells(set)), set.differs());
    p.end_table();
  }
}

// One pass over the pages: their count, or 0 with *problem set when cairo fails.
int render(const CommissioningReport& report, int total, std::string* bytes, std::string* problem) {
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(append_bytes, bytes, kPageWidth, kPageHeight);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Commissioning certificate");
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, report.tool.c_str());
  cairo_t* cr = cairo_create(surface);
  const std::string site = report.site.empty() ? "" : " - " + report_utf8(report.site);
  Pages pages(cr, total, "Commissioning certificate" + site);
  draw(pages, report);
  pages.finish();
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    *problem = std::string("cannot draw the PDF: ") + cairo_status_to_string(status);
    return 0;
  }
  return pages.count();
}

}  // namespace

std::string report_pdf(const CommissioningReport& report, std::string* problem) {
  std::string counted;
  const int total = render(report, 0, &counted, problem);
  if (total == 0) return "";
  std::string bytes;
  render(report, total, &bytes, problem);
  return problem->empty() ? bytes : "";
}

std::vector<ReportFormat> report_formats() {
  return {ReportFormat::kPdf, ReportFormat::kHtml, ReportFormat::kCsv};
}

}  // namespace qv
