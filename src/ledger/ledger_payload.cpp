/*
 * Decides which rows of a ledger store can be used as events and reads the members of their JSON
 * payloads. A row enters at take_ledger_row, which decodes its address text first and then asks
 * ledger_event_problem about the payload: nesting depth, parse, the types listed for its kind, and
 * for two kinds the elements of a list. An empty problem text means the row is usable, and the
 * first problem found ends the check. The checks and the typed readers both go through
 * payload_member, so a missing member and a null one look the same to them.
 */
#include "ledger/ledger_payload.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qv {

namespace {

// True when the text opens more than `limit` arrays or objects at once. Counted on the bytes
// (outside strings), before any parse: the parser would build the whole nest first.
bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  // Surplus closers take the depth below zero, which does no harm: the parser stops at the first
  // closer that has no opener.
  for (const char c : text) {
    if (in_string) {
      // The byte after a backslash is skipped whatever it is, so an escaped quote does not end the
      // string and a bracket behind it is still not counted.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 64 the 64th open bracket passes and the 65th ends the count at once,
      // without reading the rest.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Null has no entry here because members_problem accepts it for a member of each type.
enum class Type : uint8_t { kInteger, kText, kFlag, kObject, kArray };

struct Member {
  std::string_view name;
  Type type;
};

struct KindMembers {
  // Views of the string literals in the table below, which live as long as the program.
  std::string_view kind;
  std::vector<Member> members;
};

// The members each kind's readers read, with the type the recorder writes (ledger_recorder.h).
const std::vector<KindMembers>& kind_members() {
  using enum Type;
  // Built on the first call and then shared, so the iterator ledger_event_problem finds in it
  // stays valid. A payload member that changes its type in the recorder has to change here too, or
  // the new rows are turned away as unreadable.
  static const std::vector<KindMembers> kinds = {
      {"scan", {{"channel", kInteger}, {"code", kInteger}, {"sensors", kInteger}}},
      {"seen",
       {{"scan", kText},
        {"channel", kInteger},
        {"rssi", kInteger},
        {"firmware", kText},
        {"rf", kText},
        {"bootloader", kFlag}}},
      {"settings-read", {{"part", kText}, {"code", kInteger}, {"fields", kObject}}},
      {"settings-write",
       {{"part", kText}, {"code", kInteger}, {"before", kObject}, {"after", kObject}}},
      {"flash", {{"file", kText}, {"size", kInteger}, {"crc32", kText}, {"code", kInteger}}},
      {"flash-confirmation",
       {{"outcome", kText},
        {"firmware_before", kText},
        {"firmware_after", kText},
        {"scan_code", kInteger}}},
      {"pin-change",
       {{"command", kText},
        {"target", kText},
        {"configurator_follows", kFlag},
        {"saved", kFlag},
        {"code", kInteger}}},
      {"channel-change",
       {{"command", kText},
        {"target", kText},
        {"configurator_follows", kFlag},
        {"saved", kFlag},
        {"code", kInteger},
        {"channel", kInteger}}},
      {"logging", {{"file", kText}, {"lines", kInteger}, {"code", kInteger}}},
      {"command", {{"command", kText}, {"code", kInteger}}},
      {"channel-scan",
       {{"code", kInteger}, {"channel", kInteger}, {"channels", kArray}, {"untuned", kInteger}}},
      {"kill-loggings", {{"code", kInteger}}},
      {"site-row",
       {{"plan", kText},
        {"row", kInteger},
        {"name", kText},
        {"target", kText},
        {"outcome", kText},
        {"reason", kText},
        {"steps", kArray}}},
  };
  return kinds;
}

// The members of one heard channel in a channel scan's "channels".
constexpr std::array<Member, 4> kHeardChannel = {{{"channel", Type::kInteger},
                                                   {"replies", Type::kInteger},
                                                   {"strongest", Type::kText},
                                                   {"rssi", Type::kInteger}}};

bool has_type(const LedgerJson& v, Type type) {
  switch (type) {
    case Type::kInteger:
      // True for signed and unsigned integers alike; a number written as 5.0 is parsed as a float
      // and fails.
      return v.is_number_integer();
    case Type::kText:
      return v.is_string();
    case Type::kFlag:
      return v.is_boolean();
    case Type::kObject:
      return v.is_object();
    case Type::kArray:
      return v.is_array();
  }
  return false;
}

const char* type_text(Type type) {
  switch (type) {
    case Type::kInteger:
      return "an integer";
    case Type::kText:
      return "a text";
    case Type::kFlag:
      return "true or false";
    case Type::kObject:
      return "an object";
    case Type::kArray:
      return "an array";
  }
  return "";
}

// "its payload's "code" is not an integer", or empty when each member that is there (and not
// null) has its type. where: how the object is named ("its payload").
std::string members_problem(const LedgerJson& object, const std::vector<Member>& members,
                            const std::string& where) {
  for (const Member& m : members) {
    // Gives null for a member that is missing, so the one null test below covers both cases.
    const LedgerJson& v = payload_member(object, m.name);
    if (!v.is_null() && !has_type(v, m.type))
      return where + " \"" + std::string(m.name) + "\" is not " + type_text(m.type);
  }
  return "";
}

// A channel scan's list: each element an object of kHeardChannel's types.
std::string channels_problem(const LedgerJson& p) {
  const LedgerJson& channels = payload_member(p, "channels");
  // Only null or a missing list gets here as something other than an array, since members_problem
  // has already checked the type of "channels".
  if (!channels.is_array()) return "";
  // members_problem takes a vector, so the fixed array is copied once for the whole list.
  const std::vector<Member> heard(kHeardChannel.begin(), kHeardChannel.end());
  for (size_t i = 0; i < channels.size(); ++i) {
    // For the third element with a text as its rssi the message reads: its payload's
    // "channels"[2]'s "rssi" is not an integer.
    const std::string where = "its payload's \"channels\"[" + std::to_string(i) + "]";
    if (!channels[i].is_object()) return where + " is not an object";
    if (std::string problem = members_problem(channels[i], heard, where + "'s"); !problem.empty())
      return problem;
  }
  return "";
}

std::string steps_problem(const LedgerJson& p) {
  const LedgerJson& steps = payload_member(p, "steps");
  // As in channels_problem, a list that is null or missing is no problem.
  if (!steps.is_array()) return "";
  for (const LedgerJson& s : steps)
    if (!s.is_string()) return "its payload's \"steps\" holds something that is not a text";
  return "";
}

// A text of the row as a message shows it: valid UTF-8, and not too long to read.
std::string shown(std::string_view text) {
  constexpr size_t kShown = 40;
  // The cut counts bytes and may split a character; valid_utf8 then replaces the broken rest. A
  // text of 41 bytes is shown as its first 40 and three dots.
  std::string t = valid_utf8(text.substr(0, kShown));
  return text.size() > kShown ? t + "..." : t;
}

}  // namespace

std::string valid_utf8(std::string_view text) {
  // Pure ASCII is valid UTF-8 already and skips the round trip through JSON below.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(text);
  // The JSON writer does the repair: with the replace handler it puts U+FFFD where bytes are no
  // UTF-8 instead of throwing, and parsing the quoted text again removes the quotes and escapes.
  const std::string quoted = nlohmann::json(std::string(text))
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const nlohmann::json back = nlohmann::json::parse(quoted, nullptr, false);
  return back.is_string() ? back.get<std::string>() : std::string();
}

LedgerJson parse_ledger_payload(std::string_view text) {
  if (nests_deeper_than(text, kLedgerPayloadDepth)) return LedgerJson(LedgerJson::value_t::discarded);
  // The last argument turns exceptions off, so a text that is no JSON comes back as a discarded
  // value.
  return LedgerJson::parse(text.begin(), text.end(), nullptr, false);
}

const LedgerJson& payload_member(const LedgerJson& p, std::string_view key) {
  // One shared null to refer to when there is no member. Otherwise the reference points into p, so
  // it must not be used after p is gone or changed.
  static const LedgerJson kNone;
  if (!p.is_object()) return kNone;
  const auto it = p.find(key);
  return it == p.end() ? kNone : *it;
}

std::optional<int64_t> payload_integer(const LedgerJson& p, std::string_view key) {
  const LedgerJson& v = payload_member(p, key);
  // Unsigned has to be tested first, because is_number_integer is true for it as well. A value
  // above INT64_MAX is held at that limit rather than turning negative in the cast.
  if (v.is_number_unsigned())
    return static_cast<int64_t>(std::min<uint64_t>(v.get<uint64_t>(), INT64_MAX));
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

int payload_int(const LedgerJson& p, std::string_view key, int otherwise) {
  const std::optional<int64_t> v = payload_integer(p, key);
  if (!v) return otherwise;
  // Clamped, not truncated: 3000000000 becomes 2147483647.
  return static_cast<int>(std::clamp<int64_t>(*v, INT32_MIN, INT32_MAX));
}

std::string payload_text(const LedgerJson& p, std::string_view key, std::string_view otherwise) {
  const LedgerJson& v = payload_member(p, key);
  return v.is_string() ? v.get<std::string>() : std::string(otherwise);
}

bool payload_flag(const LedgerJson& p, std::string_view key) {
  const LedgerJson& v = payload_member(p, key);
  // Only a JSON true counts; the number 1 and the text "true" both give false.
  return v.is_boolean() && v.get<bool>();
}

std::string ledger_event_problem(const LedgerEvent& event) {
  // Counted apart from parse_ledger_payload, whose discarded value could not tell a nest too deep
  // from a text that is no JSON.
  if (nests_deeper_than(event.payload, kLedgerPayloadDepth))
    return "its payload nests deeper than " + std::to_string(kLedgerPayloadDepth) + " levels";
  const LedgerJson p = LedgerJson::parse(event.payload, nullptr, false);
  if (!p.is_object()) return "its payload is not a JSON object";
  const auto& kinds = kind_members();
  const auto kind = std::find_if(kinds.begin(), kinds.end(),
                                 [&](const KindMembers& k) { return k.kind == event.kind; });
  if (kind == kinds.end()) return "";  // a newer program's kind: shown as it is
  if (std::string problem = members_problem(p, kind->members, "its payload's"); !problem.empty())
    return problem;
  // These two run after members_problem because they rely on the list being an array, null or
  // missing.
  if (event.kind == "channel-scan") return channels_problem(p);
  if (event.kind == "site-row") return steps_problem(p);
  return "";
}

std::optional<uint32_t> ledger_row_address(std::string_view text) {
  // Eight digits of four bits fill the 32 bits exactly, so the shifts below lose nothing.
  if (text.size() != 8) return std::nullopt;
  uint32_t address = 0;
  for (const char c : text) {
    // The character functions are undefined for negative values, which a plain char above 0x7F may
    // have.
    const auto u = static_cast<unsigned char>(c);
    if (!std::isxdigit(u)) return std::nullopt;
    const uint32_t digit = std::isdigit(u) ? u - '0' : static_cast<uint32_t>(std::tolower(u) - 'a' + 10);
    // Each digit moves the earlier ones up by four bits: "0000002a" reaches 2, then 2 * 16 + 10 =
    // 42.
    address = address << 4 | digit;
  }
  return address;
}

void take_ledger_row(LedgerEvent event, std::optional<std::string_view> address,
                     std::vector<LedgerEvent>* events, std::vector<UnreadableEvent>* unreadable) {
  // A NULL address is no fault; the event goes on with its address unset.
  if (address) {
    event.address = ledger_row_address(*address);
    if (!event.address) {
      unreadable->push_back(
          {event.id, "its address \"" + shown(*address) + "\" is not eight hexadecimal digits"});
      return;
    }
  }
  if (std::string why = ledger_event_problem(event); !why.empty()) {
    unreadable->push_back({event.id, std::move(why)});
    return;
  }
  // Moved only here, at the end, as the branches above still need the event's id.
  events->push_back(std::move(event));
}

LedgerEvent with_valid_utf8(const LedgerEvent& e) {
  LedgerEvent v = e;
  // The address is no text and stays as it is. A new text field of LedgerEvent needs a place in
  // this list to be repaired too.
  for (std::string* text : {&v.id, &v.time, &v.host, &v.user, &v.stick_serial, &v.stick_firmware,
                            &v.site, &v.kind, &v.payload})
    *text = valid_utf8(*text);
  return v;
}

std::string unreadable_events_text(const std::vector<UnreadableEvent>& unreadable) {
  if (unreadable.empty()) return "";
  const size_t n = unreadable.size();
  const UnreadableEvent& first = unreadable.front();
  // Only the first reason is given, however many rows there are. Three rows read as "3 events of
  // the ledger could not be read and were left out (the first, ...)".
  return std::to_string(n) + (n == 1 ? " event" : " events") +
         " of the ledger could not be read and " + (n == 1 ? "was" : "were") + " left out (" +
         (n == 1 ? "" : "the first, ") + shown(first.id) + ": " + first.why + ")";
}

}  // namespace qv
