// The ledger's PostgreSQL backend: a team's server holding the same events table as the SQLite
// file, written by INSERT only, which the server itself enforces (a trigger refuses UPDATE,
// DELETE and TRUNCATE whatever client connects).
//
// The schema's version is the one row of qorvemo_ledger_schema (no table: version 0). kSteps
// holds the migration steps in order, as in sqlite_ledger.cpp; the steps a server lacks run in
// one transaction under an advisory lock, so two programs opening a new server at once migrate
// it once, and a server is at one version or the next, never between.
//
// Every text this file returns names the server by shown_ledger_location(); where libpq's
// message may quote the location, that echo is replaced by the shown one.
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger.h"
#include "ledger/ledger_payload.h"

namespace qv {

namespace {

constexpr auto kSteps = std::to_array<std::string_view>({
    // 0 -> 1: the events. seq keeps the order of appending; id is the event's global identity.
    // "user" is a reserved word here. Times compare as bytes (COLLATE "C"), as in SQLite.
    "CREATE TABLE events ("
    " seq bigserial PRIMARY KEY,"
    " id text NOT NULL UNIQUE,"
    " time text COLLATE \"C\" NOT NULL,"
    " host text NOT NULL,"
    " \"user\" text NOT NULL,"
    " stick_serial text NOT NULL,"
    " stick_firmware text NOT NULL,"
    " site text,"
    " kind text NOT NULL,"
    " address text,"
    " payload text NOT NULL);"
    "CREATE INDEX events_by_address ON events(address, seq);",
    // 1 -> 2: append-only is kept by the server itself, whatever program connects.
    "CREATE FUNCTION events_refuse_change() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " IF TG_OP = 'UPDATE' THEN RAISE EXCEPTION 'ledger events are never changed'; END IF;"
    " RAISE EXCEPTION 'ledger events are never removed'; END $$;"
    "CREATE TRIGGER events_no_update BEFORE UPDATE ON events"
    " FOR EACH ROW EXECUTE FUNCTION events_refuse_change();"
    "CREATE TRIGGER events_no_delete BEFORE DELETE ON events"
    " FOR EACH ROW EXECUTE FUNCTION events_refuse_change();"
    "CREATE TRIGGER events_no_truncate BEFORE TRUNCATE ON events"
    " FOR EACH STATEMENT EXECUTE FUNCTION events_refuse_change();",
});
static_assert(kSteps.size() == kLedgerSchemaVersion);

constexpr const char* kSchemaTable = "qorvemo_ledger_schema";
// Taken by the migration's transaction: one program migrates at a time.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7102026001)";

constexpr const char* kColumns =
    "id, time, host, \"user\", stick_serial, stick_firmware, site, kind, address, payload";
constexpr int kColumnCount = 10;
// Rows a single INSERT carries: ten parameters each, well below the protocol's 65535.
constexpr size_t kRowsAStatement = 1000;
// How long the statements of a connection wait for a lock another client holds, and how long
// sent data may stay unacknowledged before the connection counts as lost: the recorder's
// operation must not hang on a server that stopped answering.
constexpr const char* kSessionSettings = "SET lock_timeout = '5s'; SET statement_timeout = '60s'";
// A recording's: kLedgerRecordingStatementTimeoutS for every statement and lock wait.
const std::string kRecordingSessionSettings =
    "SET lock_timeout = '" + std::to_string(kLedgerRecordingStatementTimeoutS) +
    "s'; SET statement_timeout = '" + std::to_string(kLedgerRecordingStatementTimeoutS) + "s'";
constexpr const char* kTcpUserTimeoutMs = "10000";

std::string address_text(uint32_t address) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(address));
  return text;
}

// libpq's messages run over lines with tabs: one line.
std::string one_line(std::string text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// libpq quotes a location it cannot read whole in some of its messages: that exact echo is
// replaced by the location as shown. Nothing else of a message is touched; a password is
// masked where the location is read (shown_ledger_location), never by looking for its letters.
std::string without_location_echo(std::string text, const std::string& location,
                                  const std::string& shown) {
  if (location.empty() || location == shown) return text;
  for (size_t at = text.find(location); at != std::string::npos;
       at = text.find(location, at + shown.size()))
    text.replace(at, location.size(), shown);
  return text;
}

// A query's result, cleared with its scope.
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

class PgLedger final : public Ledger {
 public:
  PgLedger(PGconn* conn, std::string location)
      : conn_(conn), location_(std::move(location)), shown_(shown_ledger_location(location_)) {
    // The server's notices ("relation ... already exists, skipping") are no one's business on
    // the command line; libpq would print them on stderr.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
  }
  ~PgLedger() override { PQfinish(conn_); }

  // "LOCATION: what the server or libpq says".
  std::string why(const std::string& said) const {
    return shown_ + ": " + one_line(without_location_echo(said, location_, shown_));
  }
  std::string why_connection() const { return why(PQerrorMessage(conn_)); }

  // Brings the server to kLedgerSchemaVersion (without create, a server without the schema is
  // left alone and reads as empty). Empty on success, else why not.
  std::string open(bool create, bool recording) {
    if (PQstatus(conn_) != CONNECTION_OK) return why_connection();
    if (std::string p = exec(recording ? kRecordingSessionSettings.c_str() : kSessionSettings);
        !p.empty())
      return p;
    int version = 0;
    if (std::string p = schema_version(&version); !p.empty()) return p;
    if (version == kLedgerSchemaVersion) return "";
    if (version == 0 && !create) {
      empty_ = true;
      return "";
    }
    if (std::string p = exec("BEGIN"); !p.empty()) return p;
    std::string problem = migrate_locked();
    if (problem.empty()) problem = exec("COMMIT");
    if (!problem.empty()) exec("ROLLBACK");
    return problem;
  }

  using Ledger::append;
  std::string append(const std::vector<LedgerEvent>& events, size_t* added) override {
    *added = 0;
    if (events.empty()) return "";
    if (empty_) return "the ledger is read-only";
    // One statement is one transaction; more take an explicit one, so all or none land.
    const bool several = events.size() > kRowsAStatement;
    if (several) {
      if (std::string p = exec("BEGIN"); !p.empty()) return p;
    }
    size_t inserted = 0;
    std::string problem;
    for (size_t from = 0; from < events.size() && problem.empty(); from += kRowsAStatement)
      problem = insert(events, from, std::min(events.size(), from + kRowsAStatement), &inserted);
    if (several && problem.empty()) problem = exec("COMMIT");
    if (!problem.empty()) {
      if (several) exec("ROLLBACK");
      return problem;
    }
    *added = inserted;
    return "";
  }

  using Ledger::read;
  std::string read(const LedgerQuery& q, std::vector<LedgerEvent>* events,
                   std::vector<UnreadableEvent>* unreadable) override {
    if (empty_) return "";
    return select_events(std::string("SELECT ") + kColumns + " FROM events" + where_query(),
                         query_params(q), events, unreadable);
  }

  std::string read_ids(const LedgerQuery& q, std::vector<std::string>* ids) override {
    if (empty_) return "";
    const std::vector<std::optional<std::string>> params = query_params(q);
    Result r = run(std::string("SELECT id FROM events") + where_query(), params);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return why_result(r.get());
    for (int row = 0; row < PQntuples(r.get()); ++row)
      ids->emplace_back(PQgetvalue(r.get(), row, 0));
    return "";
  }

  using Ledger::read_by_ids;
  std::string read_by_ids(const std::vector<std::string>& ids, std::vector<LedgerEvent>* events,
                          std::vector<UnreadableEvent>* unreadable) override {
    if (empty_ || ids.empty()) return "";
    // The ids as one array literal's elements, each quoted: one statement whatever their
    // number or bytes.
    std::string array = "{";
    for (const std::string& given : ids) {
      const std::string id = valid_utf8(given);  // the server takes no other text
      if (array.size() > 1) array += ',';
      array += '"';
      for (char c : id) {
        if (c == '"' || c == '\\') array += '\\';
        array += c;
      }
      array += '"';
    }
    array += '}';
    return select_events(
        std::string("SELECT ") + kColumns + " FROM events WHERE id = ANY($1::text[]) ORDER BY seq",
        {array}, events, unreadable);
  }

 private:
  static std::string where_query() {
    return " WHERE ($1::text IS NULL OR address = $1) AND ($2::text IS NULL OR site = $2)"
           " AND ($3::text IS NULL OR time >= $3) ORDER BY seq";
  }

  static std::vector<std::optional<std::string>> query_params(const LedgerQuery& q) {
    // A site as the stores keep it (valid_utf8), so that the one typed matches the one recorded.
    return {q.address ? std::optional(address_text(*q.address)) : std::nullopt,
            q.site ? std::optional(valid_utf8(*q.site)) : std::nullopt,
            q.since ? std::optional(valid_utf8(*q.since)) : std::nullopt};
  }

  // The query with text parameters (none: NULL), its rows as text.
  Result run(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    return Result(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0),
                  &PQclear);
  }

  // A statement without parameters or rows. Empty on success, else why not.
  std::string exec(const char* sql) {
    Result r(PQexec(conn_, sql), &PQclear);
    const ExecStatusType status = PQresultStatus(r.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? "" : why_result(r.get());
  }

  // The server's own message ("ledger events are never changed"), or libpq's when the
  // connection went away.
  std::string why_result(const PGresult* r) const {
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    if (primary && primary[0] && PQstatus(conn_) == CONNECTION_OK) return why(primary);
    return why_connection();
  }

  std::string schema_version(int* version) {
    *version = 0;
    // Asked of the catalog table itself, with this statement's snapshot: a lookup by name may
    // answer from a cache that has not yet seen the table another program just created.
    Result exists = run(std::string("SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_tables WHERE"
                                    " schemaname = current_schema() AND tablename = '") +
                            kSchemaTable + "')",
                        {});
    if (PQresultStatus(exists.get()) != PGRES_TUPLES_OK) return why_result(exists.get());
    if (std::string_view(PQgetvalue(exists.get(), 0, 0)) != "t") return "";
    Result r = run(std::string("SELECT coalesce(max(version), 0) FROM ") + kSchemaTable, {});
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return why_result(r.get());
    *version = std::atoi(PQgetvalue(r.get(), 0, 0));
    return "";
  }

  // Inside the migration's transaction: the version again under the lock (another program
  // may have migrated meanwhile), then the steps it lacks.
  std::string migrate_locked() {
    if (std::string p = exec(kMigrationLock); !p.empty()) return p;
    int version = 0;
    if (std::string p = schema_version(&version); !p.empty()) return p;
    if (version > kLedgerSchemaVersion)
      return why("schema version " + std::to_string(version) + " is newer than this program's (" +
                 std::to_string(kLedgerSchemaVersion) + ")");
    if (version == kLedgerSchemaVersion) return "";
    for (; version < kLedgerSchemaVersion; ++version) {
      if (std::string p = exec(std::string(kSteps[static_cast<size_t>(version)]).c_str());
          !p.empty())
        return p;
    }
    return exec(pg_ledger_version_sql(kLedgerSchemaVersion).c_str());
  }

  std::string insert(const std::vector<LedgerEvent>& events, size_t from, size_t to,
                     size_t* inserted) {
    std::string sql = std::string("INSERT INTO events (") + kColumns + ") VALUES ";
    std::vector<std::optional<std::string>> params;
    params.reserve((to - from) * kColumnCount);
    for (size_t i = from; i < to; ++i) {
      // The server refuses text that is no UTF-8 (a site typed in another encoding, recorded in
      // a file before): sent as valid_utf8 makes it, as the file now keeps it.
      const LedgerEvent e = with_valid_utf8(events[i]);
      sql += i == from ? "(" : ",(";
      for (int c = 0; c < kColumnCount; ++c) {
        sql += (c ? ",$" : "$") + std::to_string(params.size() + static_cast<size_t>(c) + 1);
      }
      sql += ')';
      params.insert(
          params.end(),
          {e.id, e.time, e.host, e.user, e.stick_serial, e.stick_firmware,
           e.site.empty() ? std::nullopt : std::optional(e.site), e.kind,
           e.address ? std::optional(address_text(*e.address)) : std::nullopt, e.payload});
    }
    sql += " ON CONFLICT (id) DO NOTHING";
    Result r = run(sql, params);
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return why_result(r.get());
    *inserted += std::strtoul(PQcmdTuples(r.get()), nullptr, 10);
    return "";
  }

  std::string select_events(const std::string& sql,
                            const std::vector<std::optional<std::string>>& params,
                            std::vector<LedgerEvent>* events,
                            std::vector<UnreadableEvent>* unreadable) {
    Result r = run(sql, params);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return why_result(r.get());
    const PGresult* rows = r.get();
    for (int row = 0; row < PQntuples(rows); ++row) {
      auto text = [&](int c) { return std::string(PQgetvalue(rows, row, c)); };
      LedgerEvent e;
      e.id = text(0);
      e.time = text(1);
      e.host = text(2);
      e.user = text(3);
      e.stick_serial = text(4);
      e.stick_firmware = text(5);
      e.site = text(6);  // NULL reads as ""
      e.kind = text(7);
      e.payload = text(9);
      std::optional<std::string> address;
      if (!PQgetisnull(rows, row, 8)) address = text(8);
      take_ledger_row(std::move(e), address, events, unreadable);
    }
    return "";
  }

  PGconn* conn_;
  std::string location_;
  std::string shown_;
  bool empty_ = false;  // no schema, opened for reading
};

}  // namespace

std::string_view pg_ledger_migration_sql(int from_version) {
  return kSteps.at(static_cast<size_t>(from_version));
}

std::string pg_ledger_version_sql(int version) {
  return std::string("CREATE TABLE IF NOT EXISTS ") + kSchemaTable +
         " (version integer NOT NULL); DELETE FROM " + kSchemaTable + "; INSERT INTO " +
         kSchemaTable + " VALUES (" + std::to_string(version) + ");";
}

namespace {

// A connection to location, waited for. password: one the user typed, which wins over the
// location's (that has none: libpq asked for one).
PGconn* connect(const std::string& location, const std::optional<std::string>& password) {
  // Defaults stand before dbname, which libpq expands from the location: what the location
  // says wins over them. The connection timeout yields to PGCONNECT_TIMEOUT too.
  const std::string timeout = std::to_string(kLedgerConnectTimeoutS);
  std::vector<const char*> keys, values;
  const char* env_timeout = std::getenv("PGCONNECT_TIMEOUT");
  if (!env_timeout || !env_timeout[0]) {
    keys.push_back("connect_timeout");
    values.push_back(timeout.c_str());
  }
  keys.insert(keys.end(), {"tcp_user_timeout", "fallback_application_name", "dbname"});
  values.insert(values.end(), {kTcpUserTimeoutMs, "qorvemo", location.c_str()});
  if (password) {
    keys.push_back("password");
    values.push_back(password->c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  return PQconnectdbParams(keys.data(), values.data(), 1);
}

// Why libpq cannot read location (a parameter it does not know, say); empty when it can.
// libpq's message quotes the part it could not read: kept only when the location has no
// password for it to quote.
std::string location_unreadable(const std::string& location, const std::string& shown) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(location.c_str(), &error);
  if (options) {
    PQconninfoFree(options);
    return "";
  }
  std::string said = error ? one_line(without_location_echo(error, location, shown)) : "";
  PQfreemem(error);
  if (said.empty() || shown != location)
    said = "libpq cannot read it (check the parameters' names and the quoting)";
  return shown + ": " + said;
}

}  // namespace

LedgerOpen open_pg_ledger(const std::string& location, bool create, bool recording) {
  const std::string shown = shown_ledger_location(location);
  LedgerOpen result;
  if (std::string problem = location_unreadable(location, shown); !problem.empty()) {
    result.problem = problem;
    return result;
  }
  PGconn* conn = connect(location, std::nullopt);
  // libpq found no password in the location, PGPASSWORD, the service file or ~/.pgpass: the
  // user may type one.
  if (conn && PQstatus(conn) != CONNECTION_OK && PQconnectionNeedsPassword(conn)) {
    if (std::optional<std::string> password = ask_ledger_password(shown)) {
      PQfinish(conn);
      conn = connect(location, password);
    }
  }
  if (!conn) {
    result.problem = shown + ": out of memory";
    return result;
  }
  auto ledger = std::make_unique<PgLedger>(conn, location);
  if (std::string problem = ledger->open(create, recording); !problem.empty()) {
    result.problem = problem;
    return result;
  }
  result.ledger = std::move(ledger);
  return result;
}

std::string ledger_libpq_version() {
  const int v = PQlibVersion();  // 150018: 15.18
  return std::to_string(v / 10000) + "." + std::to_string(v % 10000);
}

}  // namespace qv
