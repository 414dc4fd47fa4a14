// Where a ledger lives: a file path or a PostgreSQL server, told apart by the text alone, and
// that text as it may be shown (no password).
//
// A URL is read here as libpq reads it (fe-connect.c's URI parser): the user information up to
// the first '@' that comes before any '/', the hosts up to the next '/' or '?', the database up
// to '?', then NAME=VALUE parameters joined by '&'. A URL that libpq would read differently
// from what was plainly meant is refused before libpq sees it: libpq's message would quote the
// misread part ("invalid integer value "sl" for connection option "port"" for a password with a
// '/'), and that part is often the password. The password is masked from this reading, never
// by looking for its text elsewhere.
#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger.h"

namespace qv {

namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

constexpr const char* kEncodeHint =
    "a '/' or '@' in the user name or password is written %2F or %40";

size_t scheme_size(std::string_view location) {
  for (std::string_view scheme : kSchemes)
    if (location.substr(0, scheme.size()) == scheme) return scheme.size();
  return 0;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The word a URL's scheme would be: letters, digits, '+', '-', '.' from the start.
std::string_view leading_word(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && (std::isalnum(static_cast<unsigned char>(text[n])) ||
                             text[n] == '+' || text[n] == '-' || text[n] == '.'))
    ++n;
  return text.substr(0, n);
}

// "postgressql", "Postgres", "postgrsql": a hand that meant PostgreSQL's scheme.
bool near_postgres_scheme(std::string_view word) {
  return word.size() >= 6 &&
         (edit_distance(word, "postgresql") <= 2 || edit_distance(word, "postgres") <= 2);
}

// Text that was meant as a URL: a scheme word and ":/" ("mysql://", "postgresql:/x"; a single
// letter is a Windows drive, "C:/ledger.db"), or PostgreSQL's scheme misspelt before ':' or
// "//".
bool looks_like_url(std::string_view location) {
  const std::string_view word = leading_word(location);
  const std::string_view after = location.substr(word.size());
  if (word.size() >= 2 && after.substr(0, 2) == ":/") return true;
  return near_postgres_scheme(word) &&
         (after.substr(0, 1) == ":" || after.substr(0, 2) == "//");
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int hex_value(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : lower(c) - 'a' + 10;
}

// libpq refuses a '%' without two hexadecimal digits and %00, quoting the token it was in.
bool percent_encoding_usable(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
    if (text[i + 1] == '0' && text[i + 2] == '0') return false;
    i += 2;
  }
  return true;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// Why one "host[:port]" of the host list would not be read as meant; empty when it would.
std::string host_problem(std::string_view host) {
  std::string_view port;
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return "an IPv6 address in [ ] lacks its ']'";
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return "a host in [ ] is followed by ':PORT' or nothing";
    port = rest.substr(rest.empty() ? 0 : 1);
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
  }
  if (!all_digits(port)) return "the port after a host's ':' is a number";
  return "";
}

// A URL as libpq reads it: how it may be shown, and why it is refused (empty: usable).
struct UrlReading {
  std::string shown;
  std::string problem;
};

UrlReading read_url(std::string_view url, size_t scheme) {
  UrlReading r;
  r.shown = std::string(url.substr(0, scheme));
  size_t at = scheme;
  // The user information: up to the first '@', as long as no '/' comes before it.
  if (const size_t stop = url.find_first_of("@/", at);
      stop != std::string_view::npos && url[stop] == '@') {
    const std::string_view info = url.substr(at, stop - at);
    const size_t colon = info.find(':');
    r.shown += colon == std::string_view::npos ? std::string(info)
                                               : std::string(info.substr(0, colon)) + ":***";
    r.shown += '@';
    at = stop + 1;
  }
  size_t path = url.find_first_of("/?", at);
  if (path == std::string_view::npos) path = url.size();
  const std::string_view hosts = url.substr(at, path - at);
  size_t query = url.find('?', path);
  if (query == std::string_view::npos) query = url.size();
  const std::string_view database = url.substr(path, query - path);
  r.shown += std::string(hosts) + std::string(database);
  // An '@' past the user information was the user information's own: libpq would take what
  // stands before it for a host, or for the database's name.
  if (hosts.find('@') != std::string_view::npos || database.find('@') != std::string_view::npos) {
    r.problem = kEncodeHint;
    return r;
  }
  for (std::string_view host : split(hosts, ',')) {
    if (std::string p = host_problem(host); !p.empty()) {
      r.problem = p;
      return r;
    }
  }
  if (query < url.size()) {
    r.shown += '?';
    bool first = true;
    for (std::string_view parameter : split(url.substr(query + 1), '&')) {
      if (!first) r.shown += '&';
      first = false;
      const size_t equals = parameter.find('=');
      if (equals == std::string_view::npos) {
        // libpq would quote it, and it may be the part of a password after a '&'.
        r.shown += "...";
        if (!parameter.empty()) {
          r.problem = "each parameter after '?' is NAME=VALUE, joined by '&' (a '&' in a value "
                      "is written %26)";
          return r;
        }
        continue;
      }
      const std::string_view name = parameter.substr(0, equals);
      r.shown += std::string(parameter.substr(0, equals + 1));
      r.shown += percent_decoded(name) == "password" ? "***"
                                                     : std::string(parameter.substr(equals + 1));
    }
  }
  if (!percent_encoding_usable(url))
    r.problem = "a '%' is followed by two hexadecimal digits, not 00 (a '%' itself is %25)";
  return r;
}

// A text that was meant as a URL but cannot be read as one, masked generously: whatever stands
// between the first ':' of the user information and the last '@' is taken for a password, and
// so is everything after a "password=".
std::string roughly_masked(std::string_view text) {
  const std::string_view word = leading_word(text);
  size_t start = word.size();
  while (start < text.size() && (text[start] == ':' || text[start] == '/')) ++start;
  std::string shown(text);
  if (const size_t at = text.rfind('@'); at != std::string_view::npos && at >= start) {
    const std::string_view info = text.substr(start, at - start);
    if (const size_t colon = info.find(':'); colon != std::string_view::npos)
      shown = std::string(text.substr(0, start + colon)) + ":***" + std::string(text.substr(at));
  }
  if (const size_t password = shown.find("password="); password != std::string::npos)
    shown = shown.substr(0, password) + "password=***";
  return shown;
}

// A libpq connection string ("host=db password='a b' user=x") read as libpq reads it: NAME =
// VALUE pairs apart by white space, a value in single quotes with backslash escapes.
struct ConnectionStringReading {
  std::string shown;
  std::string problem;
};

ConnectionStringReading read_connection_string(std::string_view text) {
  ConnectionStringReading r;
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t i = 0;
  auto skip_space = [&] {
    while (i < text.size() && space(text[i])) ++i;
  };
  auto refuse = [&](const char* why) {
    // What follows is not shown: it may be the rest of a password.
    r.shown += r.shown.empty() ? "..." : " ...";
    r.problem = why;
    return r;
  };
  for (skip_space(); i < text.size(); skip_space()) {
    const size_t name_start = i;
    while (i < text.size() && text[i] != '=' && !space(text[i])) ++i;
    const std::string_view name = text.substr(name_start, i - name_start);
    skip_space();
    if (i >= text.size() || text[i] != '=')
      return refuse("a connection string is NAME=VALUE pairs; a value with spaces is written in "
                    "single quotes ('...')");
    ++i;
    skip_space();
    const size_t value_start = i;
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i)
        if (text[i] == '\\') ++i;
      if (i >= text.size()) return refuse("a quoted value lacks its closing quote");
      ++i;
    } else {
      for (; i < text.size() && !space(text[i]); ++i)
        if (text[i] == '\\') ++i;
    }
    if (!r.shown.empty()) r.shown += ' ';
    r.shown += std::string(name) + "=" +
               (name == "password" ? std::string("***")
                                   : std::string(text.substr(value_start, i - value_start)));
  }
  return r;
}

bool is_connection_string(std::string_view location) {
  size_t i = 0;
  while (i < location.size() && std::isspace(static_cast<unsigned char>(location[i]))) ++i;
  const size_t name = i;
  while (i < location.size() && (std::isalpha(static_cast<unsigned char>(location[i])) ||
                                 location[i] == '_'))
    ++i;
  if (i == name) return false;
  while (i < location.size() && std::isspace(static_cast<unsigned char>(location[i]))) ++i;
  return i < location.size() && location[i] == '=';
}

LedgerPasswordPrompt& password_prompt() {
  static LedgerPasswordPrompt prompt;
  return prompt;
}

std::mutex& password_prompt_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool is_ledger_url(const std::string& location) { return scheme_size(location) > 0; }

bool is_ledger_server(const std::string& location) {
  return is_ledger_url(location) || looks_like_url(location) || is_connection_string(location);
}

std::string shown_ledger_location(const std::string& location) {
  if (const size_t scheme = scheme_size(location)) {
    UrlReading r = read_url(location, scheme);
    return r.problem.empty() ? r.shown : roughly_masked(location);
  }
  if (looks_like_url(location)) return roughly_masked(location);
  if (is_connection_string(location)) return read_connection_string(location).shown;
  return location;
}

std::string ledger_server_problem(const std::string& location) {
  if (const size_t scheme = scheme_size(location)) {
    const UrlReading r = read_url(location, scheme);
    return r.problem.empty() ? "" : roughly_masked(location) + ": not a usable URL: " + r.problem;
  }
  if (looks_like_url(location))
    return roughly_masked(location) + ": not a postgresql:// or postgres:// URL";
  if (is_connection_string(location)) {
    const ConnectionStringReading r = read_connection_string(location);
    return r.problem.empty() ? "" : r.shown + ": not a usable connection string: " + r.problem;
  }
  return "";
}

void set_ledger_password_prompt(LedgerPasswordPrompt prompt) {
  std::lock_guard lock(password_prompt_mutex());
  password_prompt() = std::move(prompt);
}

std::optional<std::string> ask_ledger_password(const std::string& shown) {
  LedgerPasswordPrompt prompt;
  {
    std::lock_guard lock(password_prompt_mutex());
    prompt = password_prompt();
  }
  if (!prompt) return std::nullopt;
  return prompt(shown);
}

LedgerOpen open_ledger(const std::string& location, bool create, bool recording) {
  if (!is_ledger_server(location)) return open_sqlite_ledger(location, create);
  if (std::string problem = ledger_server_problem(location); !problem.empty())
    return {nullptr, problem};
  return open_pg_ledger(location, create, recording);
}

}  // namespace qv
