// Where a ledger lives: a file path or a PostgreSQL server, told apart by the text alone, and
// that text as it may be shown (no password).
#include <regex>
#include <string>

#include "ledger/ledger.h"

namespace qv {

namespace {

bool starts_with_url_scheme(const std::string& location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

// "?a=1&password=x&b=2" -> "?a=1&password=***&b=2".
std::string without_query_password(const std::string& query) {
  static const std::regex kPassword("([?&]password=)[^&]*");
  return std::regex_replace(query, kPassword, "$1***");
}

std::string shown_url(const std::string& url) {
  const size_t authority = url.find("://") + 3;
  size_t end = url.find_first_of("/?", authority);
  if (end == std::string::npos) end = url.size();
  std::string shown = url.substr(0, authority);
  // The user information ends at the authority's last '@' (one inside the password is
  // percent-encoded, but be generous to a typed one).
  const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at != std::string::npos && at >= authority) {
    const std::string user_info = url.substr(authority, at - authority);
    const size_t colon = user_info.find(':');
    shown += colon == std::string::npos ? user_info : user_info.substr(0, colon) + ":***";
    shown += url.substr(at, end - at);
  } else {
    shown += url.substr(authority, end - authority);
  }
  return shown + without_query_password(url.substr(end));
}

// "host=db password='a b' user=x" -> "host=db password=*** user=x".
std::string shown_connection_string(const std::string& text) {
  static const std::regex kPassword(R"((\bpassword\s*=\s*)('(?:[^'\\]|\\.)*'|\S+))");
  return std::regex_replace(text, kPassword, "$1***");
}

}  // namespace

bool is_ledger_server(const std::string& location) {
  static const std::regex kConnectionString(R"(^\s*[A-Za-z_]+\s*=)");
  return starts_with_url_scheme(location) || std::regex_search(location, kConnectionString);
}

std::string shown_ledger_location(const std::string& location) {
  if (starts_with_url_scheme(location)) return shown_url(location);
  if (is_ledger_server(location)) return shown_connection_string(location);
  return location;
}

LedgerOpen open_ledger(const std::string& location, bool create) {
  return is_ledger_server(location) ? open_pg_ledger(location, create)
                                    : open_sqlite_ledger(location, create);
}

}  // namespace qv
