/*
 * Turns the joined argument text into a CommandLine by looking each option up on its own; text
 * that matches no option is ignored. For the numeric options the value word from find_option_value
 * goes on to leading_integer, and a failure in either leaves the field unset instead of reporting
 * an error. The two parsers at the end are stricter than that path: one stray character refuses
 * the whole text. No function here keeps state between calls.
 */
#include "app/command_line.h"

#include <limits>

namespace qv {

namespace {

// Where the option's value starts: after "option=" if that occurs anywhere, else after
// "option:". npos when neither form occurs.
size_t value_start(std::string_view text, std::string_view option) {
  // The whole text is searched for one form before the other is tried, so "-pin:1 -pin=2" gives 2.
  for (char form : {'=', ':'}) {
    std::string key(option);
    key += form;
    size_t at = text.find(key);
    if (at != std::string_view::npos) return at + key.size();
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> find_option_value(std::string_view text, std::string_view option,
                                             size_t max_length) {
  size_t pos = value_start(text, option);
  if (pos == std::string_view::npos) return std::nullopt;
  while (pos < text.size() && is_white_space(text[pos])) ++pos;
  // The skip above can run into the next option: "-port= -pin=5" gives the port value "-pin=5".
  size_t end = pos;
  while (end < text.size() && !is_white_space(text[end])) ++end;
  if (end == pos) return std::nullopt;  // the option stands at the end with nothing after it
  return std::string(text.substr(pos, std::min(end - pos, max_length)));
}

std::optional<LeadingInteger> leading_integer(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // A sign with no digit after it, such as "-" or "+x", is no number.
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;

  LeadingInteger n;
  uint64_t magnitude = 0;
  // Largest magnitude that still fits: INT64_MAX, or INT64_MAX + 1 for a negative number.
  const uint64_t limit =
      uint64_t{std::numeric_limits<int64_t>::max()} + (negative ? 1u : 0u);
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Goes on after clamping, because unsigned wrapping keeps the low 32 bits right for a number
    // of any length.
    n.low_bits = n.low_bits * 10u + digit;
    if (!n.clamped) {
      // Tests magnitude * 10 + digit > limit without computing the product, which could wrap. With
      // the positive limit 9223372036854775807 and digit 8 the quotient is 922337203685477579, so
      // a magnitude of 922337203685477580 clamps; with digit 7 it still fits.
      if (magnitude > (limit - digit) / 10) {
        n.clamped = true;
        magnitude = limit;
      } else {
        magnitude = magnitude * 10 + digit;
      }
    }
  }
  if (negative) {
    n.low_bits = 0u - n.low_bits;
    // The magnitude of INT64_MIN has no positive int64_t, so it is chosen directly instead of
    // being negated.
    n.value = magnitude == limit && limit > uint64_t{std::numeric_limits<int64_t>::max()}
                  ? std::numeric_limits<int64_t>::min()
                  : -static_cast<int64_t>(magnitude);
  } else {
    n.value = static_cast<int64_t>(magnitude);
  }
  return n;
}

CommandLine parse_command_line(std::string_view text) {
  CommandLine cl;
  cl.port = find_option_value(text, "-port", kMaxPortNameLength);
  if (auto word = find_option_value(text, "-pin", kMaxOptionValueLength)) {
    if (auto n = leading_integer(*word)) cl.pin = n->as_int32();
  }
  if (auto word = find_option_value(text, "-chnl", kMaxOptionValueLength)) {
    if (auto n = leading_integer(*word)) cl.channel = static_cast<uint8_t>(n->low_bits & 0xFF);
  }
  cl.expert = text.find("-expert") != std::string_view::npos;
  cl.ledger = find_option_value(text, "-ledger", kMaxPortNameLength);
  cl.no_ledger = text.find("-no-ledger") != std::string_view::npos;
  return cl;
}

std::string join_arguments(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    if (i > 1) text += ' ';
    // Arguments are not quoted, so one that holds a space reads as two words afterwards.
    text += argv[i];
  }
  return text;
}

std::optional<uint32_t> parse_sensor_address(std::string_view text) {
  constexpr size_t kDigits = 8;
  // Eight digits of four bits fill the 32 bits exactly, so the shift below loses nothing.
  if (text.size() != kDigits) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value << 4 | digit;
  }
  return value;
}

std::optional<uint32_t> parse_bounded_number(std::string_view text, uint32_t max) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // value is at most max before this step, so the product fits easily in 64 bits. Leading zeros
    // are accepted: "007" gives 7.
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > max) return std::nullopt;  // also keeps a long text from overflowing
  }
  return static_cast<uint32_t>(value);
}

}  // namespace qv
