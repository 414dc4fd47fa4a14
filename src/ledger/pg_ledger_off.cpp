// A build without libpq: a team ledger's location is understood, and refused with the reason.
#include "ledger/ledger.h"

namespace qv {

std::string_view pg_ledger_migration_sql(int) { return {}; }

std::string pg_ledger_version_sql(int) { return {}; }

LedgerOpen open_pg_ledger(const std::string& location, bool, bool) {
  return {nullptr, shown_ledger_location(location) +
                       ": this build cannot reach a team ledger (it has no PostgreSQL client)"};
}

std::string ledger_libpq_version() { return ""; }

}  // namespace qv
