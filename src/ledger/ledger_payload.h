// Reading what a ledger holds without trusting it. A store's rows come from whoever may write
// it: this program's recorder, an older or newer one, a technician's own INSERT into the team's
// server, a file edited by hand. A row that nothing can read stays in the store for good (events
// are never removed), so every reader must take it in its stride:
//
// - the stores hand over as events only the rows that pass ledger_event_problem(), and the
//   others as UnreadableEvent (take_ledger_row), which the readers count and tell once;
// - a payload is parsed by parse_ledger_payload alone, which never throws and refuses a nest
//   deeper than kLedgerPayloadDepth before parsing (a deep one would take the stack of every
//   recursive walk over it: a dump, a comparison);
// - its members are read by the typed readers below, which give the default for a member that is
//   missing, null or of another type: nlohmann's own value() throws on another type, and
//   operator[] on a const object that lacks the key is undefined.
//
// Internal to the ledger and the layers above it that read payloads (src/site).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger.h"

namespace qv {

using LedgerJson = nlohmann::ordered_json;

// How deep a payload may nest. The recorder's go three levels deep (a channel scan's list of
// channels); this leaves room for what a newer program may add.
inline constexpr int kLedgerPayloadDepth = 64;

// The payload as JSON; a discarded value (is_discarded()) when it is no JSON or nests deeper
// than kLedgerPayloadDepth.
LedgerJson parse_ledger_payload(std::string_view text);

// The member at key of an object; null when p is no object or has no such member.
const LedgerJson& payload_member(const LedgerJson& p, std::string_view key);
// The member as an integer, text or flag; `otherwise` when it is missing or of another type.
std::optional<int64_t> payload_integer(const LedgerJson& p, std::string_view key);
int payload_int(const LedgerJson& p, std::string_view key, int otherwise);
std::string payload_text(const LedgerJson& p, std::string_view key,
                         std::string_view otherwise = "");
bool payload_flag(const LedgerJson& p, std::string_view key);

// Why no reader can use the event, empty when every reader can: its payload is no JSON
// object, nests too deep, or holds a member that the readers of its kind read with another
// type than the recorder writes (ledger_recorder.h lists them; null is always allowed and
// means "not recorded", a member that is missing is the same). Members the readers do not know
// are allowed: a newer program may add some.
std::string ledger_event_problem(const LedgerEvent& event);

// The sensor address of a row as the stores keep it: eight hexadecimal digits. None for
// another text.
std::optional<uint32_t> ledger_row_address(std::string_view text);

// A row a store read: the event (its address still unset) and its address column's text (none:
// NULL). Goes to *events when it can be used, else to *unreadable with why not.
void take_ledger_row(LedgerEvent event, std::optional<std::string_view> address,
                     std::vector<LedgerEvent>* events, std::vector<UnreadableEvent>* unreadable);

// The event with each of its texts as valid_utf8 makes it: what a store writes.
LedgerEvent with_valid_utf8(const LedgerEvent& event);

}  // namespace qv
