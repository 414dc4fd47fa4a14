// The test run's private PostgreSQL server (tests/ledger/pg_cluster.sh, started by the CTest
// fixture ledger_pg): its URL from $QV_TEST_PG_URL or the fixture's file, and a fresh database
// for each test that needs one, dropped at its end.
//
// Without a server a test that needs one skips (QV_NEED_PG); with QV_REQUIRE_PG=1 (CI) it fails.
// A build without the PostgreSQL client (QV_TEST_PG undefined) has no server to offer.
#pragma once

#include <gtest/gtest.h>
#ifdef QV_TEST_PG
#include <libpq-fe.h>
#endif

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace qv::test {


// The server's superuser URL ("postgresql://qv:...@127.0.0.1:PORT/postgres"), empty when the
// run has none.
inline std::string pg_admin_url() {
#ifdef QV_TEST_PG
  if (const char* url = std::getenv("QV_TEST_PG_URL"); url && url[0]) return url;
  std::ifstream in(QV_PG_URL_FILE);
  std::string url;
  std::getline(in, url);
  return url;
#else
  return "";
#endif
}

inline bool pg_required() {
  const char* required = std::getenv("QV_REQUIRE_PG");
  return required && std::string(required) == "1";
}

// The URL with another database in place of its path's.
inline std::string pg_url_of(const std::string& url, const std::string& database) {
  const size_t slash = url.find('/', url.find("://") + 3);
  const size_t query = url.find('?', slash);
  return url.substr(0, slash) + "/" + database +
         (query == std::string::npos ? "" : url.substr(query));
}

// The URL's password, and the URL with another in its place.
inline std::string pg_password_of(const std::string& url) {
  const size_t colon = url.find(':', url.find("://") + 3);
  return url.substr(colon + 1, url.find('@') - colon - 1);
}
inline std::string pg_url_with_password(std::string url, const std::string& password) {
  const size_t colon = url.find(':', url.find("://") + 3);
  return url.replace(colon + 1, url.find('@') - colon - 1, password);
}

// Runs SQL on a connection to url; empty on success, else the server's message.
inline std::string pg_exec(const std::string& url, const std::string& sql) {
#ifndef QV_TEST_PG
  (void)url;
  (void)sql;
  return "this build has no PostgreSQL client";
#else
  PGconn* conn = PQconnectdb(url.c_str());
  std::string problem;
  if (PQstatus(conn) != CONNECTION_OK) {
    problem = PQerrorMessage(conn);
  } else {
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    PGresult* r = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
      problem = primary ? primary : PQerrorMessage(conn);
    }
    PQclear(r);
  }
  PQfinish(conn);
  return problem;
#endif
}

// A database of its own on the test server, dropped with the object.
class PgDatabase {
 public:
  explicit PgDatabase(std::string admin) : admin_(std::move(admin)) {
    static std::mt19937_64 bits{std::random_device{}()};
    name_ = "qv_test_" + std::to_string(bits() % 1000000000000ULL);
    problem_ = pg_exec(admin_, "CREATE DATABASE " + name_);
  }
  ~PgDatabase() {
    if (problem_.empty()) pg_exec(admin_, "DROP DATABASE " + name_ + " WITH (FORCE)");
  }
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  const std::string& problem() const { return problem_; }
  const std::string& name() const { return name_; }
  std::string url() const { return pg_url_of(admin_, name_); }

 private:
  std::string admin_;
  std::string name_;
  std::string problem_;
};

}  // namespace qv::test

// In a test or its SetUp: the server's admin URL into `url`, or skip (fail under CI).
#define QV_NEED_PG(url)                                                            \
  const std::string url = ::qv::test::pg_admin_url();                              \
  if (url.empty()) {                                                               \
    if (::qv::test::pg_required()) FAIL() << "QV_REQUIRE_PG=1 and no test server"; \
    GTEST_SKIP() << "no PostgreSQL test server (tests/ledger/pg_cluster.sh)";      \
  }
