// A ledger's location as the user typed it: a file or a server, how it is shown, and which
// server locations are refused before anything connects (libpq would misread them and quote
// the misread part, or the text would become a file and folders named after the password).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ledger/ledger.h"
#include "ledger/ledger_fixture.h"

namespace qv::ledger_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs in `folder` as the working directory until the end of the scope: where a location taken
// for a relative path would be created.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  return names;
}

#ifdef QV_TEST_PG
// Port 1 of loopback takes no connection: a location that is used goes as far as libpq's
// connection attempt.
constexpr const char* kConnected = "Connection refused";
#else
constexpr const char* kConnected = "this build cannot reach a team ledger";
#endif

// Each location is opened for writing in an empty working directory. refused: the reason the
// location is refused with before anything connects; empty when it is used (and the attempt
// reaches libpq, which finds nothing listening). secrets: what must never be shown.
TEST(LedgerLocation, AServerLocationIsShownMaskedFromItsReadingAndRefusedWhenLibpqWouldMisreadIt) {
  struct Case {
    std::string location;
    std::string shown;
    std::string refused;
    std::vector<std::string> secrets;
  };
  // clang-format off
  const std::vector<Case> cases = {
      // A '/' or '@' typed in the password: libpq would take "sl" for a port, "ss@..." for a
      // host.
      {"postgresql://ro:sl/ash@127.0.0.1:1/db",   "postgresql://ro:***@127.0.0.1:1/db",
       "a '/' or '@' in the user name or password is written %2F or %40", {"sl/", "ash"}},
      {"postgresql://tech:p@ss@127.0.0.1:1/db",   "postgresql://tech:***@127.0.0.1:1/db",
       "is written %2F or %40",                                           {"p@ss", "ss@"}},
      {"postgresql://ro:sl%2Fash@127.0.0.1:1/db", "postgresql://ro:***@127.0.0.1:1/db",  "",
       {"sl%2Fash", "sl/ash"}},
      {"postgresql://t%40x:p%40ss@127.0.0.1:1/db", "postgresql://t%40x:***@127.0.0.1:1/db", "",
       {"p%40ss", "p@ss"}},
      {"postgres://tech:a%zz@127.0.0.1:1/db",     "postgres://tech:***@127.0.0.1:1/db",
       "a '%' is followed by two hexadecimal digits",                     {"a%zz"}},
      {"postgresql://tech:a%00b@127.0.0.1:1/db",  "postgresql://tech:***@127.0.0.1:1/db",
       "a '%' is followed by two hexadecimal digits",                     {"a%00b"}},
      {"postgresql://tech:x@127.0.0.1:port/db",   "postgresql://tech:***@127.0.0.1:port/db",
       "the port after a host's ':' is a number",                         {":x@"}},
      {"postgresql://tech:x@[::1/db",             "postgresql://tech:***@[::1/db",
       "lacks its ']'",                                                   {":x@"}},
      // A password of one letter is masked where it stands, and only there.
      {"postgresql://tech:e@127.0.0.1:1/db",      "postgresql://tech:***@127.0.0.1:1/db",  "",
       {"tech:e"}},
      {"postgresql://tech@127.0.0.1:1/db",        "postgresql://tech@127.0.0.1:1/db",      "", {}},
      {"postgresql://127.0.0.1:1,127.0.0.1:1/db?user=tech&password=s3cret&sslmode=prefer",
       "postgresql://127.0.0.1:1,127.0.0.1:1/db?user=tech&password=***&sslmode=prefer",   "",
       {"s3cret"}},
      {"postgresql://127.0.0.1:1/db?pass%77ord=s3cret", "postgresql://127.0.0.1:1/db?pass%77ord=***",
       "",                                                                {"s3cret"}},
      // A '&' in a password of the query would make its rest a parameter of its own.
      {"postgresql://127.0.0.1:1/db?password=s3&cret", "postgresql://127.0.0.1:1/db?password=***",
       "each parameter after '?' is NAME=VALUE",                          {"s3", "cret"}},
      // Meant as a URL, and none: never a file.
      {"postgressql://tech:PW@127.0.0.1:1/db",    "postgressql://tech:***@127.0.0.1:1/db",
       "not a postgresql:// or postgres:// URL",                          {"PW"}},
      {"postgresql:/tech:PW@127.0.0.1:1/db",      "postgresql:/tech:***@127.0.0.1:1/db",
       "not a postgresql:// or postgres:// URL",                          {"PW"}},
      {"PostgreSQL://tech:PW@127.0.0.1:1/db",     "PostgreSQL://tech:***@127.0.0.1:1/db",
       "not a postgresql:// or postgres:// URL",                          {"PW"}},
      {"postgresql:tech:PW@127.0.0.1:1/db",       "postgresql:tech:***@127.0.0.1:1/db",
       "not a postgresql:// or postgres:// URL",                          {"PW"}},
      {"mysql://tech:PW@127.0.0.1/db?password=PX", "mysql://tech:***@127.0.0.1/db?password=***",
       "not a postgresql:// or postgres:// URL",                          {"PW", "PX"}},
      // Connection strings, read as libpq reads them.
      {"host=127.0.0.1 port=1 password='s3 cret' user=tech",
       "host=127.0.0.1 port=1 password=*** user=tech",                    "", {"s3", "cret"}},
      {"host=127.0.0.1 port=1 password=s3 cret",  "host=127.0.0.1 port=1 password=*** ...",
       "a value with spaces is written in single quotes",                 {"s3", "cret"}},
      {"host=127.0.0.1 password='s3cret",         "host=127.0.0.1 ...",
       "a quoted value lacks its closing quote",                          {"s3cret"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_TRUE(is_ledger_server(c.location));
    EXPECT_EQ(shown_ledger_location(c.location), c.shown);
    Folder folder;
    LedgerOpen opened;
    {
      const WorkingDirectory in(folder.path());
      opened = open_ledger(c.location, true);
    }
    EXPECT_EQ(opened.ledger, nullptr);
    EXPECT_THAT(opened.problem, HasSubstr(c.shown + ": "));
    EXPECT_THAT(opened.problem, HasSubstr(c.refused.empty() ? kConnected : c.refused));
    if (!c.refused.empty()) {
      EXPECT_THAT(opened.problem, Not(HasSubstr(kConnected)));
    }
    for (const std::string& secret : c.secrets) EXPECT_THAT(opened.problem, Not(HasSubstr(secret)));
    EXPECT_THAT(entries(folder.path()), ::testing::IsEmpty());
  }
}

// What names a file stays a file, however close it comes to a URL.
TEST(LedgerLocation, PathsThatResembleAUrlStayFiles) {
  for (const char* path : {"ledger.db", "/home/tech/ledger.db", "C:/ledger/qv.db", "C:\\qv.db",
                           "postgres/ledger.db", "./postgresql://x", "./service=team",
                           "postgresql.db", "tech@host.db"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(is_ledger_server(path));
    EXPECT_EQ(shown_ledger_location(path), path);
  }
}

}  // namespace
}  // namespace qv::ledger_test
