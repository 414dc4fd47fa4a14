/*
 * Guards text against being run as a formula, then quotes it as one CSV cell; the reverse function
 * removes only the guard.
 */
#include "platform/csv.h"

namespace qv {
namespace {

constexpr char kTextMark = '\'';

bool starts_formula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign, digits, and at most one decimal point between digits.
bool plain_number(std::string_view text) {
  size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  const size_t first = i;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i])) continue;
    // "3.5" passes, but "-.5", "5." and "1.2.3" do not, so "-.5" gets the apostrophe.
    if (text[i] != '.' || point || i == first || i + 1 == text.size()) return false;
    point = true;
  }
  // False when no digit followed the sign, so a lone "-" is guarded too.
  return i > first;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool needs_quotes(std::string_view text) {
  return text.find_first_of(",\"\r\n") != std::string_view::npos ||
         (!text.empty() && (is_space(text.front()) || is_space(text.back())));
}

}  // namespace

std::string csv_cell(std::string_view text) {
  std::string cell;
  if (starts_formula(text) && !plain_number(text)) cell += kTextMark;
  cell += text;
  // Judged on the guarded cell: a leading tab now sits behind the apostrophe and no longer calls
  // for quotes by itself.
  if (!needs_quotes(cell)) return cell;
  std::string quoted = "\"";
  for (const char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string csv_cell_text(std::string_view cell) {
  // "'=A1" becomes "=A1", while "'abc" and a lone apostrophe stay whole.
  if (cell.size() >= 2 && cell.front() == kTextMark && starts_formula(cell.substr(1)))
    cell.remove_prefix(1);
  return std::string(cell);
}

}  // namespace qv
