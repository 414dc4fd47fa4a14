// What the team-ledger tests on Linux share besides the server: a scoped environment variable
// and the parts of a connection URL as libpq reads them.
#pragma once

#include <libpq-fe.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace qv::test {

// A scoped environment variable: set (or unset, with nullopt) until the end of the scope.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The test server's connection parameters, parsed from its URL.
inline std::map<std::string, std::string> url_parts(const std::string& url) {
  std::map<std::string, std::string> parts;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), nullptr);
  for (PQconninfoOption* o = options; o && o->keyword; ++o)
    if (o->val) parts[o->keyword] = o->val;
  PQconninfoFree(options);
  return parts;
}

}  // namespace qv::test
