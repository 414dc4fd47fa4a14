// The technician's ledger: an append-only record of every sensor the configurator touched.
//
// An event is never changed or removed once written. Each carries a globally unique id (a random
// 128-bit UUID as text), so ledgers kept on several laptops can later be joined with a team's
// without anything being merged by hand: a side takes the events whose ids it lacks.
//
// Ledger is the store's interface, with two backends of the same schema: SQLite
// (sqlite_ledger.cpp), a file at default_ledger_path() unless the user names another, and a
// team's PostgreSQL server (pg_ledger.cpp) named by a URL; open_ledger chooses. A store that
// fails says why in a text and never throws: the ledger must never fail the operation it
// records. A text that names a server shows its URL without the password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct LedgerEvent {
  std::string id;                   // "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", random
  std::string time;                 // UTC, "2026-12-16T01:49:40.123Z"
  std::string host;                 // the computer's name
  std::string user;                 // the login that ran the command
  std::string stick_serial;         // as `info` shows them: "%lx"
  std::string stick_firmware;       // "%u.%u.%u"
  std::string site;                 // empty: no site was named
  std::string kind;                 // "scan", "seen", "settings-read", ... (ledger_recorder.h)
  std::optional<uint32_t> address;  // the sensor, where there is one
  std::string payload;              // a JSON object; what the kind records
};

// A row of the store that no reader can use: whoever may write the store may write anything
// (every technician may INSERT into a team's, and a file can be edited by hand), and such a row
// can never be taken out again. Reading leaves it out and says which and why, so that one odd
// row costs its own event and nothing else (ledger_payload.h has the rules).
struct UnreadableEvent {
  std::string id;
  std::string why;  // "its address \"pole-7\" is not eight hexadecimal digits"
};
// What a reader tells of the rows it left out, once: "3 events of the ledger could not be read
// and were left out (the first, ID: WHY)". Empty when none was.
std::string unreadable_events_text(const std::vector<UnreadableEvent>& unreadable);

// The text with every byte sequence that is no UTF-8 as U+FFFD, the rest as it is: how every
// text goes into a store (a site typed in another encoding, a file name; PostgreSQL refuses
// such bytes) and into a page or a JSON document. The rule is nlohmann::json's own
// (error_handler_t::replace), the one the command line's JSON output follows.
std::string valid_utf8(std::string_view text);

// Which events to read: all, or those of one sensor, one site, from a time on (an ISO text
// compared with the event's time: "2026-12-16" takes that day and later).
struct LedgerQuery {
  std::optional<uint32_t> address;
  std::optional<std::string> site;
  std::optional<std::string> since;
};

class Ledger {
 public:
  virtual ~Ledger() = default;
  // Appends the events in one transaction, all or none. An event whose id the ledger holds
  // already is left out: it is the same event (events never change), so a repeated append or
  // two sides sending the same event leave one copy. *added: how many were new. Empty on
  // success, else why not.
  virtual std::string append(const std::vector<LedgerEvent>& events, size_t* added) = 0;
  std::string append(const std::vector<LedgerEvent>& events) {
    size_t added = 0;
    return append(events, &added);
  }
  // The events the query matches, oldest first; the rows among them that no reader can use
  // go to *unreadable instead. Empty on success, else why not.
  virtual std::string read(const LedgerQuery& query, std::vector<LedgerEvent>* events,
                           std::vector<UnreadableEvent>* unreadable) = 0;
  // The ids of the events the query matches, oldest first: what a side compares with the
  // other's before it sends. Empty on success, else why not.
  virtual std::string read_ids(const LedgerQuery& query, std::vector<std::string>* ids) = 0;
  // Those of the events with these ids that the ledger holds, oldest first; unusable rows go
  // to *unreadable, as with read.
  virtual std::string read_by_ids(const std::vector<std::string>& ids,
                                  std::vector<LedgerEvent>* events,
                                  std::vector<UnreadableEvent>* unreadable) = 0;

  // The same for a caller that has nobody to tell of the rows left out.
  std::string read(const LedgerQuery& query, std::vector<LedgerEvent>* events) {
    std::vector<UnreadableEvent> unreadable;
    return read(query, events, &unreadable);
  }
  std::string read_by_ids(const std::vector<std::string>& ids, std::vector<LedgerEvent>* events) {
    std::vector<UnreadableEvent> unreadable;
    return read_by_ids(ids, events, &unreadable);
  }
};

// The schema's versions: version n is reached by step n - 1 of the backend's step table
// (sqlite_ledger.cpp, pg_ledger.cpp: the same tables in each one's SQL). A store of version 0
// (new or empty) is brought up to kLedgerSchemaVersion when opened; a store of a newer version
// is refused (a newer program wrote it).
inline constexpr int kLedgerSchemaVersion = 2;
// The SQL of step n (bringing version n to n + 1), for tests that build an older store.
std::string_view ledger_migration_sql(int from_version);
std::string_view pg_ledger_migration_sql(int from_version);
// PostgreSQL keeps the version in a table of its own: SQL that records version n, for tests.
std::string pg_ledger_version_sql(int version);

// How long an append waits for another program that holds the file's write lock before it
// gives up: short, since the operation it records waits meanwhile, yet long enough for a dozen
// programs recording at once on a loaded machine (under Wine a commit of one of them was seen
// to hold the lock past 100 ms) to take turns. What is not written in time is kept and tried
// again with the next event (ledger_recorder.h).
inline constexpr int kLedgerBusyTimeoutMs = 500;

struct LedgerOpen {
  std::unique_ptr<Ledger> ledger;  // none when the file cannot be used
  std::string problem;             // why not
};
// Opens the SQLite ledger at path. With create, for writing: a missing file (and its folder) is
// made, and the file is migrated to kLedgerSchemaVersion, safely against any number of programs
// creating or migrating it at once. Without, for reading only (`history` creates and changes
// nothing): the file is opened read-only, so a ledger in a folder the user may not write, on a
// read-only mount or a full disk reads as well as any; it is not migrated (every version from 1
// on has the events table that reading needs); a missing file gives an empty ledger.
LedgerOpen open_sqlite_ledger(const std::string& path, bool create);

// Opens the team ledger on a PostgreSQL server and migrates it. location: a URL
// ("postgresql://user:password@host:port/db?sslmode=require") or a libpq connection string
// ("service=team" reads ~/.pg_service.conf or $PGSERVICEFILE); what it leaves out comes from
// libpq's environment (PGHOST, PGPASSWORD, ~/.pgpass, ...). TLS is used when the server offers
// it (libpq's sslmode=prefer) unless the location asks otherwise. Connecting gives up after
// kLedgerConnectTimeoutS unless the location or PGCONNECT_TIMEOUT says otherwise: a server that
// is down costs the operation that one wait. Without create, a server without the schema gives
// an empty ledger that is never written. A build without libpq says so in problem.
//
// recording: the connection records what a command did, which must not wait long on a slow
// server: every statement gives up after kLedgerRecordingStatementTimeoutS (a push or pull,
// which moves many events, has a minute), and what is not written in time is kept
// (ledger_recorder.h).
LedgerOpen open_pg_ledger(const std::string& location, bool create, bool recording = false);
inline constexpr int kLedgerConnectTimeoutS = 5;
inline constexpr int kLedgerRecordingStatementTimeoutS = 5;

// The ledger at location: a PostgreSQL server when it names one (is_ledger_server), else the
// SQLite file at that path. What every reader and writer of the ledger opens it with. A server
// location that cannot be used (ledger_server_problem) is refused without connecting.
LedgerOpen open_ledger(const std::string& location, bool create, bool recording = false);
// True for "postgresql://...", "postgres://..." and libpq connection strings ("service=team",
// "host=db dbname=ledger": the first word a libpq keyword and "="), and for what was meant as a
// URL and is none that libpq takes ("postgressql://...", "postgresql:/...", "mysql://...": a
// word and ":/", or PostgreSQL's scheme misspelt), so that a mistyped URL never becomes a file
// and folders named after its password. A file whose name looks like one is named
// "./service=x".
bool is_ledger_server(const std::string& location);
// True for "postgresql://..." and "postgres://...".
bool is_ledger_url(const std::string& location);
// Why a server location cannot be used, for the user: a URL that libpq would read otherwise
// than plainly meant (a '/' or '@' in the password not percent-encoded as %2F or %40, a port
// that is no number, a bad '%'), a URL of another scheme, or a connection string that does not
// parse. It starts with the location as shown_ledger_location gives it. Empty when usable (and
// for a file path).
std::string ledger_server_problem(const std::string& location);
// The location as it may be shown: a URL's or connection string's password replaced by "***"
// ("postgresql://tech:***@host/db"), taken from the location as libpq reads it; a URL that
// cannot be read has everything between the user name's ':' and the last '@', and after any
// "password=", masked. A file path as it is.
std::string shown_ledger_location(const std::string& location);

// Asks the user for a team ledger's password when the server wants one and none came from the
// location, PGPASSWORD, a service file or ~/.pgpass. shown: the location as
// shown_ledger_location gives it. nullopt when nobody can answer. A front end that can ask
// (qorvemo on a terminal) sets one for as long as it runs; by default there is none, and the
// server's refusal is the outcome.
using LedgerPasswordPrompt = std::function<std::optional<std::string>(const std::string& shown)>;
void set_ledger_password_prompt(LedgerPasswordPrompt prompt);
// The set prompt's answer; nullopt without a prompt.
std::optional<std::string> ask_ledger_password(const std::string& shown);

// The SQLite library's version, "3.40.1".
std::string ledger_sqlite_version();
// libpq's version, "15.18"; empty in a build without it.
std::string ledger_libpq_version();

// The file the ledger lives in unless the user names another. On Linux
// $XDG_DATA_HOME/qorvemo/ledger.db, else $HOME/.local/share/qorvemo/ledger.db; on Windows
// %LOCALAPPDATA%\qorvemo\ledger.db (UTF-8, as every path the ledger takes). Empty when the
// system names no such folder.
std::string default_ledger_path();

// Whether nothing is at path (true only when the system says so: a path it cannot look up is
// not missing, and opening it tells why).
bool ledger_file_missing(const std::string& path);
// Makes the folders of path's parent, like mkdir -p, for the user only: the ledger says where
// the technician was. Empty on success, else "FOLDER: why not".
std::string make_ledger_folders(const std::string& path);

// Who and where: the computer's name and the login name ("unknown" when the system cannot say).
std::string ledger_host_name();
std::string ledger_user_name();

// A fresh random event id (version 4 UUID text).
std::string new_event_id();
// The current time in UTC, to the millisecond.
std::string ledger_time_now();

}  // namespace qv
