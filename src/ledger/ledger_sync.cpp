/*
 * Compares the ids both ledgers return for one query, then reads the missing events from the
 * source and appends them to the target batch by batch, stopping at the first problem.
 */
#include "ledger/ledger_sync.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace qv {

std::string copy_missing_events(Ledger& source, Ledger& target, const LedgerQuery& query,
                                LedgerCopyCount* count, const LedgerCopyOptions& options) {
  *count = {};
  std::vector<std::string> source_ids, target_ids;
  if (std::string p = source.read_ids(query, &source_ids); !p.empty()) return p;
  if (std::string p = target.read_ids(query, &target_ids); !p.empty()) return p;
  const std::unordered_set<std::string> held(target_ids.begin(), target_ids.end());
  std::vector<std::string> missing;
  // Walking the source's list, not the set, keeps its order in missing.
  for (std::string& id : source_ids) {
    if (held.count(id))
      ++count->already;
    else
      missing.push_back(std::move(id));
  }
  count->missing = missing.size();
  // A batch of 0 would never advance the loop below.
  const size_t batch = std::max<size_t>(options.batch, 1);
  size_t batches = 0;
  for (size_t from = 0; from < missing.size(); from += batch) {
    // 1200 missing ids in batches of 500 go as 500, 500 and 200.
    const std::vector<std::string> ids(
        missing.begin() + static_cast<std::ptrdiff_t>(from),
        missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), from + batch)));
    std::vector<LedgerEvent> events;
    if (std::string p = source.read_by_ids(ids, &events, &count->refused); !p.empty()) return p;
    size_t added = 0;
    if (std::string p = target.append(events, &added); !p.empty()) return p;
    // 500 events read and 497 added leave 3 for already; refused ones are in neither number.
    count->copied += added;
    // Another side sent some of them meanwhile: they were there all the same.
    count->already += events.size() - added;
    if (options.after_batch) options.after_batch(++batches);
  }
  return "";
}

}  // namespace qv
