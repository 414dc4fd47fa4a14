// The ledger's SQLite backend: one table of events, written by INSERT only.
//
// The schema's version is the file's PRAGMA user_version. kSteps holds the migration steps in
// order; step n brings a file of version n to n + 1. The steps a file lacks run in one
// transaction that first takes the write lock and then reads the version, so a file is at one
// version or another, never between, and programs that create or migrate the same file at once
// do it one after the other: the first runs the steps, the others find them done. A new version
// is one more step, never a change of what an old one makes: files written by earlier programs
// pass through every step. (IF NOT EXISTS makes a step harmless to run where its objects are
// there already, whatever left them.)
//
// A reader opens the file read-only and never migrates it.
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ledger/ledger.h"
#include "ledger/ledger_payload.h"

namespace qv {

namespace {

constexpr auto kSteps = std::to_array<std::string_view>({
    // 0 -> 1: the events. seq keeps the order of appending; id is the event's global identity.
    "CREATE TABLE IF NOT EXISTS events ("
    " seq INTEGER PRIMARY KEY,"
    " id TEXT NOT NULL UNIQUE,"
    " time TEXT NOT NULL,"
    " host TEXT NOT NULL,"
    " user TEXT NOT NULL,"
    " stick_serial TEXT NOT NULL,"
    " stick_firmware TEXT NOT NULL,"
    " site TEXT,"
    " kind TEXT NOT NULL,"
    " address TEXT,"
    " payload TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS events_by_address ON events(address, seq);",
    // 1 -> 2: append-only is kept by the file itself, whatever program opens it.
    "CREATE TRIGGER IF NOT EXISTS events_no_update BEFORE UPDATE ON events"
    " BEGIN SELECT RAISE(ABORT, 'ledger events are never changed'); END;"
    "CREATE TRIGGER IF NOT EXISTS events_no_delete BEFORE DELETE ON events"
    " BEGIN SELECT RAISE(ABORT, 'ledger events are never removed'); END;",
});
static_assert(kSteps.size() == kLedgerSchemaVersion);

std::string address_text(uint32_t address) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(address));
  return text;
}

// A prepared statement, finalized with its scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  sqlite3_stmt* get() const { return st_; }
  void text(int i, const std::string& v) {
    sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void null(int i) { sqlite3_bind_null(st_, i); }

 private:
  sqlite3_stmt* st_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

std::string column(sqlite3_stmt* st, int i) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return t ? std::string(t) : std::string();
}

// "PATH: what SQLite says". (Its record of the system's errno is not kept across the rollback
// and names the last probe, not the failure, so it is left out.)
std::string problem_text(sqlite3* db, const std::string& path) {
  return path + ": " + (db ? sqlite3_errmsg(db) : "cannot open");
}

// How long a program waits for another that is making the same file ready (its schema, its
// write-ahead log), once a file: its commits sync to disk, which on a busy machine takes longer
// than an append may wait.
constexpr int kCreationBusyTimeoutMs = 5000;

// A file a newer program wrote is left alone.
std::string newer_schema(int version) {
  return "schema version " + std::to_string(version) + " is newer than this program's (" +
         std::to_string(kLedgerSchemaVersion) + ")";
}

class SqliteLedger final : public Ledger {
 public:
  SqliteLedger(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {
    sqlite3_busy_handler(db_, &SqliteLedger::busy, this);
  }
  // close_v2: the file is closed once the member statements are finalized after this body.
  ~SqliteLedger() override { sqlite3_close_v2(db_); }

  sqlite3* handle() const { return db_; }

  // While it lives, the connection waits kCreationBusyTimeoutMs for a lock.
  class CreationWait {
   public:
    explicit CreationWait(SqliteLedger* ledger) : ledger_(ledger) {
      ledger_->busy_timeout_ms_ = kCreationBusyTimeoutMs;
    }
    ~CreationWait() { ledger_->busy_timeout_ms_ = kLedgerBusyTimeoutMs; }
    CreationWait(const CreationWait&) = delete;
    CreationWait& operator=(const CreationWait&) = delete;

   private:
    SqliteLedger* ledger_;
  };

  // The file's schema version. Empty on success, else why not.
  std::string schema_version(int* version) {
    Statement st(db_, "PRAGMA user_version");
    if (!st.ok() || sqlite3_step(st.get()) != SQLITE_ROW) return why();
    *version = sqlite3_column_int(st.get(), 0);
    return "";
  }

  // Brings the file to kLedgerSchemaVersion. Empty on success, else why not.
  std::string migrate() {
    const CreationWait wait(this);
    int version = 0;
    if (std::string p = schema_version(&version); !p.empty()) return p;
    if (version == kLedgerSchemaVersion) return "";  // the usual case: no lock taken
    if (version > kLedgerSchemaVersion) return newer_schema(version);
    // The version read above may be stale by now: another program that found the same fresh
    // file may be running the steps. Under the write lock (waiting for that program as long as
    // the busy timeout allows) the version is the one the steps start from.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return why();
    std::string problem = schema_version(&version);
    if (problem.empty() && version > kLedgerSchemaVersion) problem = newer_schema(version);
    for (; problem.empty() && version < kLedgerSchemaVersion; ++version) {
      const std::string sql = std::string(kSteps[static_cast<size_t>(version)]) +
                              "PRAGMA user_version = " + std::to_string(version + 1) + ";";
      if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) problem = why();
    }
    if (problem.empty() && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      problem = why();
    if (!problem.empty()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return problem;
  }

  using Ledger::append;
  std::string append(const std::vector<LedgerEvent>& events, size_t* added) override {
    *added = 0;
    if (events.empty()) return "";
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return why();
    size_t inserted = 0;
    std::string problem = insert_all(events, &inserted);
    if (problem.empty() && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      problem = why();
    if (!problem.empty()) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return problem;
    }
    *added = inserted;
    return "";
  }

  using Ledger::read;
  std::string read(const LedgerQuery& q, std::vector<LedgerEvent>* events,
                   std::vector<UnreadableEvent>* unreadable) override {
    Statement st(db_, (std::string("SELECT ") + kColumns + " FROM events" + kWhereQuery).c_str());
    if (!st.ok()) return why();
    bind_query(st, q);
    return read_rows(st, events, unreadable);
  }

  std::string read_ids(const LedgerQuery& q, std::vector<std::string>* ids) override {
    Statement st(db_, (std::string("SELECT id FROM events") + kWhereQuery).c_str());
    if (!st.ok()) return why();
    bind_query(st, q);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) ids->push_back(column(st.get(), 0));
    return rc == SQLITE_DONE ? "" : why();
  }

  using Ledger::read_by_ids;
  std::string read_by_ids(const std::vector<std::string>& ids, std::vector<LedgerEvent>* events,
                          std::vector<UnreadableEvent>* unreadable) override {
    if (ids.empty()) return "";
    // The ids as one JSON array: one statement whatever their number.
    Statement st(db_, (std::string("SELECT ") + kColumns +
                       " FROM events WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY seq")
                          .c_str());
    if (!st.ok()) return why();
    st.text(1, nlohmann::json(ids).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return read_rows(st, events, unreadable);
  }

 private:
  static constexpr const char* kColumns =
      "id, time, host, user, stick_serial, stick_firmware, site, kind, address, payload";
  static constexpr const char* kWhereQuery =
      " WHERE (?1 IS NULL OR address = ?1) AND (?2 IS NULL OR site = ?2)"
      " AND (?3 IS NULL OR time >= ?3) ORDER BY seq";

  static void bind_query(Statement& st, const LedgerQuery& q) {
    if (q.address)
      st.text(1, address_text(*q.address));
    else
      st.null(1);
    if (q.site)
      st.text(2, valid_utf8(*q.site));  // as the site was kept, so the two match
    else
      st.null(2);
    if (q.since)
      st.text(3, *q.since);
    else
      st.null(3);
  }

  // The rows of a statement selecting kColumns, as events (or as unreadable).
  std::string read_rows(Statement& st, std::vector<LedgerEvent>* events,
                        std::vector<UnreadableEvent>* unreadable) {
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
      LedgerEvent e;
      sqlite3_stmt* s = st.get();
      e.id = column(s, 0);
      e.time = column(s, 1);
      e.host = column(s, 2);
      e.user = column(s, 3);
      e.stick_serial = column(s, 4);
      e.stick_firmware = column(s, 5);
      e.site = column(s, 6);
      e.kind = column(s, 7);
      e.payload = column(s, 9);
      std::optional<std::string> address;
      if (sqlite3_column_type(s, 8) != SQLITE_NULL) address = column(s, 8);
      take_ledger_row(std::move(e), address, events, unreadable);
    }
    return rc == SQLITE_DONE ? "" : why();
  }

  std::string insert_all(const std::vector<LedgerEvent>& events, size_t* inserted) {
    // Prepared once a connection: the parse would be most of an append's time.
    if (!insert_) {
      insert_ = std::make_unique<Statement>(
          db_,
          "INSERT INTO events (id, time, host, user, stick_serial, stick_firmware, site,"
          " kind, address, payload) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
          " ON CONFLICT (id) DO NOTHING");
    }
    Statement& st = *insert_;
    if (!st.ok()) return why();
    for (const LedgerEvent& given : events) {
      // What comes from elsewhere (a pull, a site typed in another encoding) is kept as UTF-8.
      const LedgerEvent e = with_valid_utf8(given);
      sqlite3_reset(st.get());
      st.text(1, e.id);
      st.text(2, e.time);
      st.text(3, e.host);
      st.text(4, e.user);
      st.text(5, e.stick_serial);
      st.text(6, e.stick_firmware);
      if (e.site.empty())
        st.null(7);
      else
        st.text(7, e.site);
      st.text(8, e.kind);
      if (e.address)
        st.text(9, address_text(*e.address));
      else
        st.null(9);
      st.text(10, e.payload);
      if (sqlite3_step(st.get()) != SQLITE_DONE) return why();
      *inserted += static_cast<size_t>(sqlite3_changes(db_));
    }
    return "";
  }

  std::string why() const { return problem_text(db_, path_); }

  // Waits for another program's lock for kLedgerBusyTimeoutMs (kCreationBusyTimeoutMs while the
  // file is made ready), trying again each millisecond.
  // (SQLite's own busy timeout sleeps ever longer between tries, up to 100 ms at a time: with a
  // dozen programs recording at once, one of them sleeps through every moment the lock was free
  // and gives up although it was free most of the time.) count: the tries so far.
  static int busy(void* self, int count) {
    auto& since = static_cast<SqliteLedger*>(self)->busy_since_;
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) since = now;
    const int timeout_ms = static_cast<SqliteLedger*>(self)->busy_timeout_ms_;
    if (now - since >= std::chrono::milliseconds(timeout_ms)) return 0;
    sqlite3_sleep(1);
    return 1;
  }

  sqlite3* db_;
  std::string path_;
  std::unique_ptr<Statement> insert_;
  std::chrono::steady_clock::time_point busy_since_;
  int busy_timeout_ms_ = kLedgerBusyTimeoutMs;
};

// A ledger file that does not exist yet, read without creating it: no events.
class EmptyLedger final : public Ledger {
 public:
  using Ledger::append;
  std::string append(const std::vector<LedgerEvent>&, size_t* added) override {
    *added = 0;
    return "the ledger is read-only";
  }
  using Ledger::read;
  std::string read(const LedgerQuery&, std::vector<LedgerEvent>*,
                   std::vector<UnreadableEvent>*) override {
    return "";
  }
  std::string read_ids(const LedgerQuery&, std::vector<std::string>*) override { return ""; }
  using Ledger::read_by_ids;
  std::string read_by_ids(const std::vector<std::string>&, std::vector<LedgerEvent>*,
                          std::vector<UnreadableEvent>*) override {
    return "";
  }
};

// A connection to the file, with its busy handler; none with *problem set.
std::unique_ptr<SqliteLedger> open_connection(const std::string& name, const std::string& path,
                                              int flags, std::string* problem) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    *problem = problem_text(db, path);
    sqlite3_close(db);
    return nullptr;
  }
  return std::make_unique<SqliteLedger>(db, path);
}

// The file as an SQLite URI that says it does not change ("immutable"): read without locks and
// without the write-ahead log's shared-memory file.
std::string immutable_uri(const std::string& path) {
  std::string uri = "file:";
  if (path.size() >= 2 && path[1] == ':') uri += '/';  // "C:\x" -> "file:/C:/x"
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      uri += '/';
    } else if (std::isalnum(u) || std::strchr("/-._~:", c)) {
      uri += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", u);
      uri += escaped;
    }
  }
  return uri + "?immutable=1";
}

// The file for reading. A file in write-ahead-log mode is read through its shared-memory file,
// which the first reader creates beside it; where none can be made (a folder the reader may not
// write, a full disk) no program has the file open (the last one removes it on closing), so the
// file holds every event and is read as it is, as immutable.
std::unique_ptr<SqliteLedger> open_for_reading(const std::string& path, int* version,
                                               std::string* problem) {
  std::unique_ptr<SqliteLedger> ledger = open_connection(path, path, SQLITE_OPEN_READONLY, problem);
  if (ledger) *problem = ledger->schema_version(version);
  if (!ledger || problem->empty()) return ledger;
  // Only where the shared-memory file is what failed: a file locked by a writer is not read
  // behind its back.
  const int failed = sqlite3_errcode(ledger->handle()) & 0xFF;
  if (failed != SQLITE_READONLY && failed != SQLITE_CANTOPEN && failed != SQLITE_IOERR &&
      failed != SQLITE_FULL)
    return nullptr;
  std::string ignored;
  std::unique_ptr<SqliteLedger> as_is = open_connection(
      immutable_uri(path), path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, &ignored);
  if (!as_is || !as_is->schema_version(version).empty()) return nullptr;  // the first problem
  problem->clear();
  return as_is;
}

}  // namespace

std::string_view ledger_migration_sql(int from_version) {
  return kSteps.at(static_cast<size_t>(from_version));
}

LedgerOpen open_sqlite_ledger(const std::string& path, bool create) {
  LedgerOpen result;
  if (!create) {
    // A reader asks for nothing it does not need: a file it may not write (a colleague's
    // folder, a read-only mount) or cannot grow (a full disk) reads all the same, and a file
    // that is not there is no events, not a file made.
    if (ledger_file_missing(path)) {
      result.ledger = std::make_unique<EmptyLedger>();
      return result;
    }
    int version = 0;
    std::unique_ptr<SqliteLedger> ledger = open_for_reading(path, &version, &result.problem);
    if (!ledger) return result;
    if (version > kLedgerSchemaVersion) {
      result.problem = path + ": " + newer_schema(version);
      return result;
    }
    // Version 0: a file nothing was recorded into (another program made it empty).
    if (version == 0)
      result.ledger = std::make_unique<EmptyLedger>();
    else
      result.ledger = std::move(ledger);
    return result;
  }
  if (std::string problem = make_ledger_folders(path); !problem.empty()) {
    result.problem = problem;
    return result;
  }
  std::unique_ptr<SqliteLedger> ledger =
      open_connection(path, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &result.problem);
  if (!ledger) return result;
  sqlite3* db = ledger->handle();
  if (std::string problem = ledger->migrate(); !problem.empty()) {
    result.problem = problem;
    return result;
  }
  // Write-ahead log, synced at checkpoints only: an append costs no fsync, so the ledger stays
  // a small share of the operation it records. A power cut may lose the last appends but never
  // damages the file. (Asked once a connection; a file that cannot take it keeps its journal.)
  // Switched once the schema is there: on a new file, still empty, the switch would race with
  // the other programs creating it at the same moment.
  {
    const SqliteLedger::CreationWait wait(ledger.get());  // once a file; a no-op after
    sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  result.ledger = std::move(ledger);
  return result;
}

std::string ledger_sqlite_version() { return sqlite3_libversion(); }

}  // namespace qv
