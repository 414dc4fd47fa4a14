// The configurator's command line: "-port=", "-pin=", "-chnl=" and "-expert", and where the
// window records: "-ledger=PATH" and "-no-ledger".
//
// The options are found by a plain, case-sensitive substring search over the whole text, in
// any order; only the first occurrence of a form counts. The "=" form of an option is looked
// for first; the ":" form only when "=" does not occur anywhere, so a malformed "-pin=" is not
// rescued by a later "-pin:". A value starts after the option, past any white space, and runs
// to the next white space (so a ledger path holds none). "-expert" and "-no-ledger" are
// substring tests too, so "-experts" switches expert mode on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

inline constexpr size_t kMaxPortNameLength = 255;     // longer port words are cut
inline constexpr size_t kMaxOptionValueLength = 79;   // longer "-pin" / "-chnl" words are cut

struct CommandLine {
  std::optional<std::string> port;  // a "-port" with no value counts as absent
  std::optional<int32_t> pin;       // taken as given, no range check
  std::optional<uint8_t> channel;   // low 8 bits of the number: 300 -> 44, -1 -> 255
  bool expert = false;
  std::optional<std::string> ledger;  // the record's file instead of its default place
  bool no_ledger = false;             // the window records nothing
};

// Evaluates one command-line text.
CommandLine parse_command_line(std::string_view text);

// The value word of an option ("-pin" finds "-pin=" else "-pin:"), or none when the option is
// absent or has no value. The word is cut to max_length characters.
std::optional<std::string> find_option_value(std::string_view text, std::string_view option,
                                             size_t max_length);

// A decimal integer at the start of a text: optional sign, then digits; whatever follows is
// ignored. Both views of the number are kept because the two users want different things:
// command-line values take its low bits (no range check), stored values a range check that a
// huge number must not slip through by wrapping.
struct LeadingInteger {
  uint32_t low_bits = 0;   // the number modulo 2^32, sign applied
  int64_t value = 0;       // the number, clamped to the int64 range
  bool clamped = false;    // the number did not fit in int64

  int32_t as_int32() const { return static_cast<int32_t>(low_bits); }
  bool in_range(int64_t lo, int64_t hi) const { return !clamped && value >= lo && value <= hi; }
};

// The white space that ends a value and is skipped before it: what isspace() accepts in the C
// locale, without the locale dependence.
constexpr bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// None when the text does not start with a sign or digit followed by at least one digit.
// No white space is skipped here.
std::optional<LeadingInteger> leading_integer(std::string_view text);

// Joins argv[1..] with single spaces into the one text a Windows program receives.
std::string join_arguments(int argc, const char* const* argv);

// The values typed by a user wherever they come from (the command line, a site plan):
// A SensorAddress as the user writes it: exactly eight hexadecimal digits, either case.
std::optional<uint32_t> parse_sensor_address(std::string_view text);
// A number as the input dialogs take it: decimal digits only (no sign, no white space), at
// most max. None otherwise.
std::optional<uint32_t> parse_bounded_number(std::string_view text, uint32_t max);

}  // namespace qv
