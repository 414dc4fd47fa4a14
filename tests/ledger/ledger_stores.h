// The ledger tests' stores: a folder of their own, sample events, and the Store fixture that
// gives a test fresh stores of one backend (TEST_P over "sqlite" and "postgresql"; the latter
// skips without the test run's server).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ledger/ledger.h"
#include "ledger/pg_test_server.h"

namespace qv::ledger_test {

// A folder of its own that an unprivileged user may enter, removed with its files.
class Folder {
 public:
  Folder() {
    char name[] = "/tmp/qv-ledger-XXXXXX";
    path_ = mkdtemp(name);
    chmod(path_.c_str(), 0755);
  }
  ~Folder() { std::system(("chmod -R u+w " + path_ + " && rm -rf " + path_).c_str()); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline LedgerEvent sample_event(std::string kind) {
  LedgerEvent e;
  e.id = new_event_id();
  e.time = ledger_time_now();
  e.host = "laptop";
  e.user = "tech";
  e.stick_serial = "1a2b";
  e.stick_firmware = "1.2.3";
  e.kind = std::move(kind);
  e.address = 0x0012AB34;
  e.payload = R"({"code":0})";
  return e;
}

inline int sql(const std::string& path, const std::string& text, std::string* error = nullptr) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
  if (error && message) *error = message;
  sqlite3_free(message);
  sqlite3_close(db);
  return rc;
}

inline void create_ledger(const std::string& path) {
  LedgerOpen opened = open_sqlite_ledger(path, true);
  ASSERT_EQ(opened.problem, "");
  ASSERT_EQ(opened.ledger->append({sample_event("scan")}), "");
}

// ---- a store of each backend ----------------------------------------------------------------

// Fresh stores of one backend: SQLite files in a folder, or databases on the test run's
// PostgreSQL server; and SQL run on a store behind the ledger's back.
class Store : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (pg()) {
      QV_NEED_PG(admin);
      admin_ = admin;
    }
  }

  bool pg() const { return GetParam() == "postgresql"; }

  // A store that does not exist yet (SQLite: `name` in the folder; PostgreSQL: an empty
  // database, as a server's administrator hands it out).
  std::string fresh(const std::string& name = "ledger.db") {
    if (!pg()) return folder_.file(name);
    databases_.push_back(std::make_unique<test::PgDatabase>(admin_));
    EXPECT_EQ(databases_.back()->problem(), "");
    return databases_.back()->url();
  }

  // The SQL of the backend's migration step n, and SQL recording version n.
  std::string step_sql(int n) const {
    return std::string(pg() ? pg_ledger_migration_sql(n) : ledger_migration_sql(n));
  }
  std::string version_sql(int n) const {
    return pg() ? pg_ledger_version_sql(n) : "PRAGMA user_version = " + std::to_string(n) + ";";
  }

  // Runs SQL on the store; empty on success, else what the store said.
  std::string raw(const std::string& location, const std::string& text) {
    if (pg()) return test::pg_exec(location, text);
    std::string error;
    if (sql(location, text, &error) != SQLITE_OK && error.empty()) error = "failed";
    return error;
  }

  Folder folder_;
  std::string admin_;
  std::vector<std::unique_ptr<test::PgDatabase>> databases_;
};

inline std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  return info.param;
}

#ifdef QV_TEST_PG
#define QV_STORE_SUITE(suite)                                                          \
  INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::Values("sqlite", "postgresql"), \
                           ::qv::ledger_test::test_name)
#else
#define QV_STORE_SUITE(suite)                                            \
  INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::Values("sqlite"), \
                           ::qv::ledger_test::test_name)
#endif

inline std::vector<LedgerEvent> read_all_at(const std::string& location) {
  LedgerOpen opened = open_ledger(location, false);
  EXPECT_EQ(opened.problem, "");
  std::vector<LedgerEvent> events;
  if (opened.ledger) {
    EXPECT_EQ(opened.ledger->read({}, &events), "");
  }
  return events;
}

}  // namespace qv::ledger_test
