// The ledger as `qorvemo history` shows it: one line per event, oldest first, or a JSON array.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger.h"

namespace qv {

// "2026-12-16T01:49:40Z  north-yard   seen               0012ab34  RSSI 200, firmware ...":
// the time to the second, the site ("-": none), the kind, the address ("-": none) and a short
// summary of the payload.
std::string history_line(const LedgerEvent& event);
// The summary alone.
std::string history_summary(const LedgerEvent& event);
// The event's time as the history shows it: "2026-12-16T01:49:40Z".
std::string history_time(const LedgerEvent& event);
// The events as a JSON array of objects with every field, the payload as an object.
std::string history_json(const std::vector<LedgerEvent>& events);

// A --since value: "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM[:SS]" (UTC). None when it is neither.
std::optional<std::string> parse_history_since(std::string_view text);

}  // namespace qv
