// The technician's ledger: an append-only record of every sensor the configurator touched.
//
// An event is never changed or removed once written. Each carries a globally unique id (a random
// 128-bit UUID as text), so ledgers kept on several laptops can later be joined with a team's
// without anything being merged by hand: a side takes the events whose ids it lacks.
//
// Ledger is the store's interface; SQLite is its one backend (sqlite_ledger.cpp), a file at
// default_ledger_path() unless the user names another. A store that fails says why in
// a text and never throws: the ledger must never fail the operation it records.
#pragma once

#include <cstdint>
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
  // Appends the events in one transaction, all or none. Empty on success, else why not.
  virtual std::string append(const std::vector<LedgerEvent>& events) = 0;
  // The events the query matches, oldest first. Empty on success, else why not.
  virtual std::string read(const LedgerQuery& query, std::vector<LedgerEvent>* events) = 0;
};

// The schema's versions: version n is reached by step n - 1 of sqlite_ledger.cpp's step table.
// A file of version 0 (new or empty) is brought up to kLedgerSchemaVersion when opened; a file
// of a newer version is refused (a newer program wrote it).
inline constexpr int kLedgerSchemaVersion = 2;
// The SQL of step n (bringing version n to n + 1), for tests that build an older file.
std::string_view ledger_migration_sql(int from_version);

// How long an append waits for another program that holds the file's write lock before it
// gives up: short, since the operation it records does not wait.
inline constexpr int kLedgerBusyTimeoutMs = 100;

struct LedgerOpen {
  std::unique_ptr<Ledger> ledger;  // none when the file cannot be used
  std::string problem;             // why not
};
// Opens the SQLite ledger at path and migrates it. With create, a missing file (and its
// folder) is made; without, a missing file gives an empty ledger that is never written (for
// reading only: `history` creates nothing).
LedgerOpen open_sqlite_ledger(const std::string& path, bool create);

// The SQLite library's version, "3.40.1".
std::string ledger_sqlite_version();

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
